/*
 * Checks how a server folder is test-booted and how mods that stop the boot are found and moved
 * away, with a fake Java program playing the server. The fixture installs that server, and a test
 * picks its behaviour by writing fake-server.json or placing jars in mods before it calls
 * validate(). The BootProbe tests run a single boot and look at the log it collects. The
 * CrashReports tests call the steps between two boots on their own: finding the newest report,
 * reading jar names from it and moving those jars.
 */
#include "pregen/boot_validation.hpp"

#include <gtest/gtest.h>
#include <unistd.h>

#include <csignal>

#include "tests/pregen/pregen_fixtures.hpp"

namespace strandel::pregen {
namespace {

namespace fs = std::filesystem;
using namespace std::chrono_literals;
using testing::install_fake_server;
using testing::kFakeJava;
using testing::read_file;
using testing::TempDir;
using testing::write_client_only_jar;
using testing::write_file;
using testing::write_mod_jar;

class BootValidation : public ::testing::Test {
 protected:
  BootValidation() : root(dir / "server") {
    // The program ignores SIGPIPE: asking a server that is gone to stop fails, it does not kill.
    std::signal(SIGPIPE, SIG_IGN);
    args = install_fake_server(root, "21.1.77");
  }
  // The true stands for an accepted EULA; with false the validation refuses to begin. A server
  // that fails to boot is still a result, with ok false and a message, while the error side is for
  // validations that could not be carried out.
  std::expected<ServerModValidation, std::string> validate(const BootLimits& limits = {}) {
    return validate_server_mods(root.string(), kFakeJava.string(), args, true, limits);
  }
  // Members are initialized in the order they are declared, and root is built from dir, so dir has
  // to stay above it.
  TempDir dir;
  fs::path root;
  // The launch arguments file, as a path relative to root.
  std::string args;
};

TEST_F(BootValidation, ReadyAtOnce) {
  write_mod_jar(root / "mods/server-mod.jar");
  auto result = validate();
  ASSERT_TRUE(result) << result.error();
  EXPECT_TRUE(result->ok);
  EXPECT_TRUE(result->disabled.empty());
  EXPECT_EQ(result->message, "All installed mods run on the server.");
  // No such entry may stay behind in the server folder, whether the boot succeeds, as here, or
  // fails, as with the four jars below.
  EXPECT_FALSE(fs::exists(root / "qrn-validation"));
  EXPECT_EQ(read_file(root / "eula.txt").find("eula=true") != std::string::npos, true);
  EXPECT_TRUE(fs::exists(root / "server.properties"));
}

TEST_F(BootValidation, ClientOnlyJarIsMovedThenTheServerBoots) {
  write_mod_jar(root / "mods/server-mod.jar");
  write_client_only_jar(root / "mods/client-mod-1.0.jar");
  auto result = validate();
  ASSERT_TRUE(result) << result.error();
  EXPECT_TRUE(result->ok);
  EXPECT_EQ(result->disabled, std::vector<std::string>{"client-mod-1.0.jar"});
  EXPECT_EQ(result->message, "1 client-only mod was disabled so the server can run.");
  EXPECT_TRUE(fs::exists(root / "mods/disabled/client-mod-1.0.jar"));
  EXPECT_TRUE(fs::exists(root / "mods/server-mod.jar"));
}

TEST_F(BootValidation, ThreeFailedBoots) {
  // Each of the four jars is client-only, but the validation gives up once three are moved, so
  // d.jar stays in mods and the result is not ok.
  for (auto name : {"a.jar", "b.jar", "c.jar", "d.jar"}) write_client_only_jar(root / "mods" / name);
  auto result = validate();
  ASSERT_TRUE(result) << result.error();
  EXPECT_FALSE(result->ok);
  EXPECT_EQ(result->disabled, (std::vector<std::string>{"a.jar", "b.jar", "c.jar"}));
  EXPECT_EQ(result->message,
            "The server still refuses to finish loading after disabling 3 mods. Check the server's logs folder.");
  EXPECT_TRUE(fs::exists(root / "mods/d.jar"));
  EXPECT_FALSE(fs::exists(root / "qrn-validation"));
}

TEST_F(BootValidation, DoneWhileLoadingModsIsNoBoot) {
  write_file(root / "fake-server.json", R"({"mode":"done-then-die"})");
  auto result = validate();
  ASSERT_TRUE(result) << result.error();
  EXPECT_FALSE(result->ok);
  EXPECT_EQ(result->message,
            "The server stopped before it finished loading, for a reason other than client-only mods. Check the "
            "server's logs folder.");
}

TEST_F(BootValidation, AReadyLineCountsOnlyFromAServerThatStillRunsOrStopsCleanly) {
  // Neither mode may pass on the strength of its output alone: how the server ends counts too, and
  // both get the message for a stop that no client-only mod explains.
  for (const char* mode : {"forged-ready", "fails-on-stop"}) {
    write_file(root / "fake-server.json", std::string(R"({"mode":")") + mode + R"("})");
    auto result = validate();
    ASSERT_TRUE(result) << mode << ": " << result.error();
    EXPECT_FALSE(result->ok) << mode;
    EXPECT_EQ(result->message,
              "The server stopped before it finished loading, for a reason other than client-only mods. Check the "
              "server's logs folder.")
        << mode;
  }
}

TEST_F(BootValidation, SilenceEndsAtTheLimit) {
  write_file(root / "fake-server.json", R"({"mode":"silence"})");
  BootLimits limits;
  // A server that prints nothing gives no other sign to end the wait, so the short limit also
  // bounds the length of this test.
  limits.boot_limit = 500ms;
  auto result = validate(limits);
  ASSERT_TRUE(result) << result.error();
  EXPECT_FALSE(result->ok);
}

TEST_F(BootValidation, RelativeServerRootAndJava) {
  write_mod_jar(root / "mods/server-mod.jar");
  const fs::path before = fs::current_path();
  // Both "server" and "java" below are relative to this folder. If java were looked up only after
  // a change into the server folder, the copy made here would not be found.
  fs::current_path(dir.path());
  fs::path java_copy = dir / "java";
  fs::copy_file(kFakeJava, java_copy);
  auto result = validate_server_mods("server", "java", args, true);
  // The working folder belongs to the whole process. It is put back before the assertions because
  // a failed ASSERT_TRUE returns at once and would leave later tests in a folder that is about to
  // be removed.
  fs::current_path(before);
  ASSERT_TRUE(result) << result.error();
  EXPECT_TRUE(result->ok) << result->message;
}

TEST_F(BootValidation, RefusalsBeforeAnythingIsWritten) {
  EXPECT_EQ(validate_server_mods(root.string(), kFakeJava.string(), args, false).error(),
            "the Minecraft EULA must be accepted by the operator");
  EXPECT_EQ(validate_server_mods((dir / "none").string(), kFakeJava.string(), args, true).error(),
            "provision the server before validating its mods");
  EXPECT_EQ(validate_server_mods(root.string(), kFakeJava.string(), "../" + args, true).error(),
            "managed runtime path escaped server root");
  // Checked after all three refusals, so none of them may have written the file before finding its
  // fault.
  EXPECT_FALSE(fs::exists(root / "eula.txt"));
}

TEST(BootProbe, StderrIsDrainedAndFollowsStdout) {
  TempDir dir;
  auto root = dir / "server";
  auto args_file = install_fake_server(root, "1");
  write_file(root / "fake-server.json", R"({"stderrBytes":1048576})");
  auto probe = probe_server_boot(kFakeJava, root,
                                 {"@" + (root / args_file).string(), "nogui", "--universe", "u", "--world", "w"});
  ASSERT_TRUE(probe) << probe.error();
  EXPECT_TRUE(probe->booted);
  EXPECT_TRUE(probe->log.starts_with("[main/INFO]: Starting fake NeoForge server\n")) << probe->log.substr(0, 80);
  // 1u << 20 is the 1048576 bytes asked for above, so the log is the first stdout line plus all of
  // stderr, with nothing lost. That is more than a pipe holds by default on Linux, so an undrained
  // stderr would block the server.
  EXPECT_EQ(probe->log.size(), std::string("[main/INFO]: Starting fake NeoForge server\n").size() + (1u << 20));
  EXPECT_EQ(probe->log.back(), '\n');
}

TEST(BootProbe, ALineWithoutAnEndIsCutAtTheLineCap) {
  TempDir dir;
  auto root = dir / "server";
  auto args_file = install_fake_server(root, "1");
  write_file(root / "fake-server.json", R"({"mode":"long-line","longLineBytes":8388608})");
  BootLimits limits;
  limits.line_cap = 1000;
  auto probe = probe_server_boot(kFakeJava, root,
                                 {"@" + (root / args_file).string(), "nogui", "--universe", "u", "--world", "w"}, limits);
  ASSERT_TRUE(probe) << probe.error();
  EXPECT_TRUE(probe->booted);
  const std::string first = "[main/INFO]: Starting fake NeoForge server\n";
  // Of the 8 MiB line, 1000 bytes and one newline are kept. The boot still counts, so reading must
  // go on past the cut to what the server prints later.
  EXPECT_EQ(probe->log, first + std::string(1000, 'x') + "\n");
}

TEST(BootProbe, StartFailure) {
  TempDir dir;
  auto probe = probe_server_boot(dir / "no-java", dir.path(), {});
  ASSERT_FALSE(probe);
  EXPECT_TRUE(probe.error().starts_with("could not start the server for validation: ")) << probe.error();
}

TEST(CrashReports, AttributionRules) {
  // The jar is taken from the closest "Mod file:" line above the failure, so /a.jar followed by
  // /b.jar gives b.jar. Only the part after the last slash or backslash counts, it must end in
  // .jar in either case, and a jar blamed twice is listed once. A failure with no usable name
  // gives an empty list.
  struct Case {
    std::string text;
    std::vector<std::string> names;
  } cases[] = {
      {"Mod file: /srv/x/mods/client-mod-1.0.jar\nother\n  Failure: invalid dist DEDICATED_SERVER\n",
       {"client-mod-1.0.jar"}},
      {"Mod file: C:\\mods\\win.jar\ninvalid dist DEDICATED_SERVER\n", {"win.jar"}},
      {"Mod file: /a.jar\nMod file: /b.jar\ninvalid dist DEDICATED_SERVER\n", {"b.jar"}},
      {"invalid dist DEDICATED_SERVER\n", {}},
      {"Mod file: /m/Foo.JAR\r\ninvalid dist DEDICATED_SERVER\r\n", {"Foo.JAR"}},
      {"Mod file: /m/readme.txt\ninvalid dist DEDICATED_SERVER\n", {}},
      {"Mod file: /m/\ninvalid dist DEDICATED_SERVER\n", {}},
      {"Mod file: a.jar\ninvalid dist DEDICATED_SERVER\nMod file: a.jar\ninvalid dist DEDICATED_SERVER\n", {"a.jar"}},
  };
  for (const auto& c : cases) EXPECT_EQ(client_only_mods_from_crash_report(c.text), c.names) << c.text;
  // A ready line needs both the "Done" part and the help text; the two lines after this one each
  // have only one of them.
  EXPECT_TRUE(is_ready_line("[Server thread/INFO]: Done (12.5s)! For help, type \"help\""));
  EXPECT_FALSE(is_ready_line("Mod loading Done (42 mods)"));
  EXPECT_FALSE(is_ready_line("For help, type"));
}

TEST(CrashReports, NewestTextFileAndUnsafeNames) {
  TempDir dir;
  EXPECT_FALSE(latest_crash_report(dir.path()));
  write_file(dir / "crash-reports/a.txt", "old");
  write_file(dir / "crash-reports/b.txt", "new");
  write_file(dir / "crash-reports/c.TXT", "upper");
  write_file(dir / "crash-reports/d.log", "log");
  // The times are set by hand because files written moments apart may not differ reliably. The two
  // newest, c.TXT and d.log, must be passed over: unlike .jar above, the .txt ending is matched by
  // case.
  auto now = fs::file_time_type::clock::now();
  fs::last_write_time(dir / "crash-reports/a.txt", now - 10s);
  fs::last_write_time(dir / "crash-reports/b.txt", now - 5s);
  fs::last_write_time(dir / "crash-reports/c.TXT", now);
  fs::last_write_time(dir / "crash-reports/d.log", now);
  EXPECT_EQ(latest_crash_report(dir.path()), "new");

  write_file(dir / "mods/x.jar", "");
  // Names are handled in order: x.jar is moved, the absent gone.jar is skipped, and a..b.jar ends
  // the call with an error. The first move is not undone, so an error does not mean that nothing
  // changed.
  auto moved = disable_server_mods(dir.path(), {"x.jar", "gone.jar", "a..b.jar"});
  ASSERT_FALSE(moved);
  EXPECT_EQ(moved.error(), "unsafe mod file name: a..b.jar");
  EXPECT_TRUE(fs::exists(dir / "mods/disabled/x.jar"));
}

}  // namespace
}  // namespace strandel::pregen
