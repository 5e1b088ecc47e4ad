/*
 * Lays out instance folders in a temporary directory and checks what scan_minecraft_instance finds
 * there: versions, mods, worlds, the Java path and whether it is a client. Some tests change a
 * file and scan the same folder again, so they rely on the scan reading the disk at each call. The
 * stray-file test also runs classify_mods on the same instance, so that the count and the mod list
 * agree on what a mod is. Damaged pack metadata leaves the versions empty, while a path that is no
 * usable folder makes the whole scan fail.
 */
#include "pregen/instance_scan.hpp"

#include <gtest/gtest.h>

#include "pregen/mod_classification.hpp"
#include "tests/pregen/pregen_fixtures.hpp"
#include "tests/support/generated_profile.hpp"

namespace strandel::pregen {
namespace {

using testing::TempDir;
using testing::write_file;

// The loader stands before the game, and the third component has a number for its uid and no
// version. The scan must find versions by uid, not by position, and pass over the odd entry
// without losing the others.
const std::string kPack = R"({"components":[{"uid":"net.neoforged","version":"21.1.77"},
                                           {"uid":"net.minecraft","version":"1.21.1"},{"uid":7}]})";

TEST(InstanceScan, PackInstanceSeenFromItsFolderAndFromItsGameFolder) {
  TempDir dir;
  auto root = dir / "pack";
  write_file(root / "mmc-pack.json", kPack);
  testing::write_mod_jar(root / ".minecraft/mods/a.jar");
  testing::write_mod_jar(root / ".minecraft/mods/B.JAR");
  write_file(root / ".minecraft/mods/c.jar.disabled", "");
  write_file(root / ".minecraft/saves/World/level.dat", "");
  // Both rounds expect the same answer. The game folder is the same in each, because world paths
  // are given below .minecraft even when the pack root was scanned.
  for (auto [scanned, game] : {std::pair{root, root / ".minecraft"},
                               std::pair{root / ".minecraft", root / ".minecraft"}}) {
    auto scan = scan_minecraft_instance(scanned);
    ASSERT_TRUE(scan) << scan.error();
    EXPECT_EQ(scan->neoforge_version, "21.1.77");
    EXPECT_EQ(scan->minecraft_version, "1.21.1");
    // a.jar and B.JAR count, so the case of the extension does not matter; c.jar.disabled does
    // not, since its name no longer ends in .jar.
    EXPECT_EQ(scan->mod_count, 2u);
    ASSERT_EQ(scan->world_candidates.size(), 1u);
    EXPECT_EQ(scan->world_candidates[0].name, "World");
    EXPECT_EQ(scan->world_candidates[0].path, (game / "saves/World").string());
    EXPECT_TRUE(scan->client_instance);
  }
}

// Mods are counted as every area reads mods/: the strays named like jars
// (a text file, a cut ZIP, a folder) are none, and the mod and the strays
// read the same in the instance's mod list.
TEST(InstanceScan, StrayModFilesAreNoMods) {
  TempDir dir;
  const auto player = testing::write_player_instance(dir.path(), dir / "client.jar");
  const auto& instance = player.profile;
  auto scan = scan_minecraft_instance(instance.instance);
  ASSERT_TRUE(scan) << scan.error();
  EXPECT_EQ(scan->mod_count, 1u);

  auto mods = classify_mods(instance_mods_folder(instance.instance));
  ASSERT_TRUE(mods) << mods.error();
  std::vector<std::pair<std::string, std::string>> skipped;
  std::vector<std::string> admitted;
  for (const auto& m : *mods) {
    // The reason starts with a fixed prefix. Cutting off its length leaves the bare reason, which
    // is what the fixture's list of pairs holds.
    if (m.skipped) skipped.emplace_back(m.file_name, m.reason.substr(std::string_view("Skipped: ").size()));
    else if (m.server_side) admitted.push_back(m.file_name);
  }
  EXPECT_EQ(admitted, std::vector<std::string>{"real-mod.jar"});
  EXPECT_EQ(skipped, testing::player_stray_mods());
  // One mod and three strays. The total also catches an entry that is neither skipped nor
  // server-side, which the loop above would pass over without a word.
  EXPECT_EQ(mods->size(), 4u);
}

// The launcher's instance.cfg names the Java, seen from the instance and its
// game folder; a name that is no existing absolute file is no Java.
TEST(InstanceScan, JavaComesFromTheInstanceCfg) {
  TempDir dir;
  auto root = dir / "pack";
  const auto java = dir / "jdk/bin/java";
  write_file(java, "");
  write_file(root / "mmc-pack.json", kPack);
  // The CRLF endings must not end up in the path, and when the key appears twice the first one
  // wins, so /other is never reported.
  write_file(root / "instance.cfg", "name=Main Pack\r\nJavaPath=" + java.string() + "\r\nJavaPath=/other\r\n");
  for (const auto& scanned : {root, root / ".minecraft"}) {
    // Nothing has created .minecraft yet, and a scan of a missing folder is an error. For the pack
    // root this call changes nothing.
    std::filesystem::create_directories(scanned);
    auto scan = scan_minecraft_instance(scanned);
    ASSERT_TRUE(scan) << scan.error();
    EXPECT_EQ(scan->java_path, java.string()) << scanned;
  }
  // Each line replaces the whole file and breaks one condition: a relative name, a missing file, a
  // folder instead of a file, and the key Java instead of JavaPath.
  for (const std::string& line : std::vector<std::string>{"JavaPath=java", "JavaPath=" + (dir / "missing").string(),
                                                         "JavaPath=" + dir.path().string(), "Java=" + java.string()}) {
    write_file(root / "instance.cfg", line + "\n");
    EXPECT_EQ(scan_minecraft_instance(root)->java_path, std::nullopt) << line;
  }
}

// In the second case the later net.neoforged entry has no version, so the result is none, not the
// "1" of the earlier entry. Text that is not JSON, or components given as an object, still lets
// the scan succeed, just without versions.
TEST(InstanceScan, VersionsFollowTheLastComponentAndBadPacksGiveNone) {
  struct Case {
    std::string pack;
    std::optional<std::string> neoforge;
    std::optional<std::string> minecraft;
  } cases[] = {
      {kPack, "21.1.77", "1.21.1"},
      {R"({"components":[{"uid":"net.neoforged","version":"1"},{"uid":"net.neoforged"}]})", std::nullopt,
       std::nullopt},
      {"not json", std::nullopt, std::nullopt},
      {R"({"components":{}})", std::nullopt, std::nullopt},
  };
  for (const auto& c : cases) {
    TempDir dir;
    write_file(dir / "mmc-pack.json", c.pack);
    auto scan = scan_minecraft_instance(dir.path());
    ASSERT_TRUE(scan);
    EXPECT_EQ(scan->neoforge_version, c.neoforge) << c.pack;
    EXPECT_EQ(scan->minecraft_version, c.minecraft) << c.pack;
  }
}

TEST(InstanceScan, WorldsSortByBytesAndAServerJarMeansNoClient) {
  TempDir dir;
  write_file(dir / "saves/b/level.dat", "");
  write_file(dir / "saves/A/level.dat", "");
  // A folder in saves/ without a level.dat is no world, so c is missing from the two candidates
  // below.
  std::filesystem::create_directories(dir / "saves/c");
  write_file(dir / "mods/x.jar", "");
  write_file(dir / "server.jar", "");
  auto scan = scan_minecraft_instance(dir.path());
  ASSERT_TRUE(scan);
  EXPECT_FALSE(scan->neoforge_version);
  ASSERT_EQ(scan->world_candidates.size(), 2u);
  // In byte order "A" (0x41) comes before "b" (0x62), whatever order the directory listing gives.
  EXPECT_EQ(scan->world_candidates[0].name, "A");
  EXPECT_EQ(scan->world_candidates[1].name, "b");
  EXPECT_FALSE(scan->client_instance);
  std::filesystem::remove(dir / "server.jar");
  std::filesystem::remove(dir / "mods/x.jar");
  // With the server jar and the one file in mods/ both gone, the worlds in saves/ alone do not
  // make this a client instance.
  EXPECT_FALSE(scan_minecraft_instance(dir.path())->client_instance);
}

// A file, nothing, or links that lead round in a loop: each said as it is.
TEST(InstanceScan, WhatIsNoInstanceIsSaidAsItIs) {
  TempDir dir;
  write_file(dir / "file", "");
  // create_symlink does not need its target to exist, so the first link can be made before the
  // second closes the circle.
  std::filesystem::create_symlink(dir / "loop-b", dir / "loop-a");
  std::filesystem::create_symlink(dir / "loop-a", dir / "loop-b");
  const std::pair<std::filesystem::path, std::string> cases[] = {
      {dir / "file", "instance folder does not exist: "},
      {dir / "none", "instance folder does not exist: "},
      {dir / "loop-a", "instance folder is a link loop (too many levels of links): "},
  };
  for (const auto& [path, words] : cases) {
    auto scan = scan_minecraft_instance(path);
    ASSERT_FALSE(scan) << path;
    // The message ends with the path as the caller gave it. The loop gets its own words, so it is
    // not mistaken for a missing folder.
    EXPECT_EQ(scan.error(), words + path.string());
  }
}

}  // namespace
}  // namespace strandel::pregen
