#include "pregen/server_files.hpp"

#include <gtest/gtest.h>

#include "pregen/launch_arguments.hpp"
#include "pregen/managed_paths.hpp"
#include "tests/pregen/pregen_fixtures.hpp"

namespace strandel::pregen {
namespace {

using testing::read_file;
using testing::TempDir;
using testing::write_file;

TEST(ServerFiles, EulaAcceptance) {
  struct Case {
    std::string text;
    bool accepted;
  } cases[] = {
      {"EULA=TRUE\n", true},          {"  eula=true \n", true},        {"x=1\r\neula=true\r\n", true},
      {"eula=true\neula=false\n", true}, {"eula = true\n", false},      {"#eula=true\n", false},
      {"eula=true # yes\n", false},   {"eula=true\xff\n", false},
  };
  TempDir dir;
  for (const auto& c : cases) {
    write_file(dir / "eula.txt", c.text);
    EXPECT_EQ(eula_accepted(dir / "eula.txt"), c.accepted) << c.text;
  }
  EXPECT_FALSE(eula_accepted(dir / "missing.txt"));
  ASSERT_TRUE(write_accepted_eula(dir.path()));
  EXPECT_EQ(read_file(dir / "eula.txt"), kAcceptedEulaContent);
  EXPECT_TRUE(eula_accepted(dir / "eula.txt"));
}

TEST(ServerFiles, PropertiesRewrite) {
  const std::string lockdown = "server-ip=127.0.0.1\nwhite-list=true\nenforce-whitelist=true\n";
  const std::string settings =
      "max-tick-time=-1\nsync-chunk-writes=false\nonline-mode=false\nview-distance=10\nsimulation-distance=4\n" +
      lockdown;
  struct Case {
    std::string before;
    std::string after;
  } cases[] = {
      {"", settings},
      {"view-distance = 12\n", "view-distance=10\nmax-tick-time=-1\nsync-chunk-writes=false\nonline-mode=false\n"
                               "simulation-distance=4\n" + lockdown},
      {"#view-distance=12\r\nmotd=x", "#view-distance=12\nmotd=x\n" + settings},
      {"view-distance=12\nview-distance=12\n",
       "view-distance=10\nview-distance=12\nmax-tick-time=-1\nsync-chunk-writes=false\nonline-mode=false\n"
       "simulation-distance=4\n" + lockdown},
      {"view-distance:12\n", "view-distance:12\n" + settings},
      {"online-mode\n\nlevel-name=\xe9t\xe9\n",
       "online-mode=false\n\nlevel-name=\xe9t\xe9\nmax-tick-time=-1\nsync-chunk-writes=false\nview-distance=10\n"
       "simulation-distance=4\n" + lockdown},
      {"server-ip=0.0.0.0\r\nwhite-list=false\r\nmotd=\xa7" "a\r\n",
       "server-ip=127.0.0.1\nwhite-list=true\nmotd=\xa7" "a\nmax-tick-time=-1\nsync-chunk-writes=false\n"
       "online-mode=false\nview-distance=10\nsimulation-distance=4\nenforce-whitelist=true\n"},
  };
  for (const auto& c : cases) {
    TempDir dir;
    if (!c.before.empty()) write_file(dir / "server.properties", c.before);
    ASSERT_TRUE(write_pregen_server_properties(dir.path()));
    EXPECT_EQ(read_file(dir / "server.properties"), c.after) << c.before;
    // Written by rename: nothing is left beside it.
    EXPECT_EQ(std::distance(std::filesystem::directory_iterator(dir.path()), {}), 1) << c.before;
  }
  TempDir dir;
  std::filesystem::create_directories(dir / "server.properties/x");
  auto failed = write_pregen_server_properties(dir.path());
  ASSERT_FALSE(failed);
  EXPECT_TRUE(failed.error().starts_with("could not write server.properties: ")) << failed.error();
  EXPECT_TRUE(std::filesystem::exists(dir / "server.properties/x"));
  std::filesystem::create_directories(dir / "eula.txt/x");
  auto eula = write_accepted_eula(dir.path());
  EXPECT_TRUE(!eula && eula.error().starts_with("could not write eula.txt: "));
}

TEST(ServerFiles, SafeJoinAndLaunchArguments) {
  EXPECT_EQ(*safe_join("/srv/a", "mods/x.jar"), "/srv/a/mods/x.jar");
  EXPECT_EQ(*safe_join("/srv/a/", "./mods/x.jar"), "/srv/a/./mods/x.jar");
  for (auto bad : {"mods/../x.jar", "/etc/passwd", "../x"}) {
    EXPECT_EQ(safe_join("/srv/a", bad).error(), "managed runtime path escaped server root") << bad;
  }
  auto args = build_launch_arguments({ServerLaunch::Kind::launch_args_file, "/srv/mc/server/args.txt"}, 4096,
                                     "/srv/mc/worlds/main");
  ASSERT_TRUE(args);
  EXPECT_EQ(*args, (std::vector<std::string>{"-Xmx4096M", "@/srv/mc/server/args.txt", "nogui", "--universe",
                                             "/srv/mc/worlds", "--world", "main"}));
  auto jar = build_launch_arguments({ServerLaunch::Kind::server_jar, "/s/server.jar"}, 512, "/w/x/");
  ASSERT_TRUE(jar);
  EXPECT_EQ(*jar, (std::vector<std::string>{"-Xmx512M", "-jar", "/s/server.jar", "nogui", "--universe", "/w",
                                            "--world", "x"}));
  EXPECT_EQ(build_launch_arguments({}, 512, "/").error(), "managed world root has no parent directory");
  EXPECT_EQ(build_launch_arguments({}, 512, "/w/\xff").error(), "managed world root has no folder name");
}

}  // namespace
}  // namespace strandel::pregen
