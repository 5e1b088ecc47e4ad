/*
 * Builds small folder trees in a temporary directory and checks which instance folder and game
 * folder a picked path resolves to. The first test runs a table of layouts made of folders and
 * empty files, so only names can decide there. The second writes a real instance.cfg and also
 * checks the lookups that build on the result: the cfg and pack files, single cfg values, and the
 * launcher folder above the instance.
 */
#include "platform/game_folder.hpp"

#include <gtest/gtest.h>

#include "tests/support/temp_dir.hpp"

namespace strandel {
namespace {

namespace fs = std::filesystem;

// Lays out the entries under `root`: names ending in "/" are folders, the
// rest files.
void lay_out(const fs::path& root, const std::vector<std::string>& entries) {
  // The root is made up front, so it exists even when the entries name files only.
  fs::create_directories(root);
  for (const auto& entry : entries) {
    if (entry.ends_with('/')) fs::create_directories(root / entry);
    else testing::write_file(root / entry, "");
  }
}

// Each case picks a folder of an instance laid out in one way and names
// the instance and game folders found, relative to the instance.
TEST(GameFolder, EachLayoutOfAnInstanceFromTheInstanceOrItsGameFolder) {
  // The paths are relative to the case's own root; an empty one means the root itself.
  struct Case {
    const char* what;
    std::vector<std::string> entries;
    std::string picked, instance, game;
  };
  // Paths compare element by element, so a trailing slash counts: ".minecraft/" picked is expected
  // back as ".minecraft/", not ".minecraft".
  const Case cases[] = {
      {"game folder at the root", {"instance.cfg", "mmc-pack.json", "mods/", "saves/"}, "", "", ""},
      {"game folder in minecraft/", {"instance.cfg", "minecraft/mods/"}, "", "", "minecraft"},
      {"game folder in .minecraft/", {"mmc-pack.json", ".minecraft/mods/"}, "", "", ".minecraft"},
      {"minecraft/ picked directly", {"instance.cfg", "minecraft/mods/"}, "minecraft", "", "minecraft"},
      {".minecraft/ picked directly, with a trailing slash", {"mmc-pack.json", ".minecraft/"}, ".minecraft/", "",
       ".minecraft/"},
      {"both: .minecraft/ wins", {"instance.cfg", ".minecraft/", "minecraft/"}, "", "", ".minecraft"},
      {"the launcher's files win over the instance's own mods/", {"mmc-pack.json", "mods/", ".minecraft/mods/"}, "",
       "", ".minecraft"},
      {"launcher files without a game folder yet", {"instance.cfg", "mods/"}, "", "", ""},
      {"no launcher files: a game folder that holds mods/", {"minecraft/mods/"}, "", "", "minecraft"},
      {"no launcher files: its own mods/ first", {"mods/", ".minecraft/mods/"}, "", "", ""},
      {"no launcher files: empty game folders are no game folder", {".minecraft/", "minecraft/"}, "", "", ""},
      {"a game folder picked alone, nothing around it", {"minecraft/mods/"}, "minecraft", "minecraft", "minecraft"},
      {"a mods folder picked is its own", {"instance.cfg", "minecraft/mods/"}, "minecraft/mods", "minecraft/mods",
       "minecraft/mods"},
      {"Minecraft in capitals is no game folder name", {"instance.cfg", "Minecraft/mods/"}, "", "", ""},
  };
  testing::TempDir tmp;
  int n = 0;
  for (const auto& c : cases) {
    SCOPED_TRACE(c.what);
    // A fresh folder per case (i0, i1, ...) keeps the entries of one layout from deciding the
    // next.
    const fs::path root = tmp / ("i" + std::to_string(n++));
    lay_out(root, c.entries);
    // Joining an empty path would append a slash, and "i0/" does not equal "i0", so the root is
    // returned as it is.
    const auto under = [&](const std::string& relative) { return relative.empty() ? root : root / relative; };
    // The parentheses keep the macro from splitting the braced value at its comma.
    EXPECT_EQ(find_game_folder(under(c.picked)), (GameFolder{under(c.instance), under(c.game)}));
  }
}

TEST(GameFolder, TheLaunchersFilesAndFolder) {
  testing::TempDir tmp;
  const fs::path launcher = tmp / "launcher";
  const fs::path dotted = launcher / "instances" / "Pack";
  lay_out(dotted, {".minecraft/mods/"});
  // The lines end in CRLF, yet the values read back below carry no carriage return.
  testing::write_file(dotted / "instance.cfg", "InstanceType=OneSix\r\nJavaPath=/usr/bin/java\r\nname=My Pack\r\n");
  testing::write_file(dotted / "mmc-pack.json", "{}");
  const fs::path root = launcher / "instances" / "Flat";
  // No mmc-pack.json here, which is why the pack file lookup for this instance finds nothing.
  lay_out(root, {"instance.cfg", "mods/"});

  // Picking the instance or the game folder inside it must lead to the same files and launcher.
  for (const fs::path& picked : {dotted, dotted / ".minecraft"}) {
    SCOPED_TRACE(picked.native());
    EXPECT_EQ(instance_cfg_of(picked), dotted / "instance.cfg");
    EXPECT_EQ(instance_pack_file_of(picked), dotted / "mmc-pack.json");
    EXPECT_EQ(launcher_folder_of(find_game_folder(picked)), launcher);
  }
  EXPECT_EQ(instance_cfg_value(dotted / "instance.cfg", "name"), "My Pack");
  EXPECT_EQ(instance_cfg_value(dotted / "instance.cfg", "JavaPath"), "/usr/bin/java");
  // "Java" is only the start of the key JavaPath; a key has to match whole.
  EXPECT_EQ(instance_cfg_value(dotted / "instance.cfg", "Java"), std::nullopt);
  EXPECT_EQ(instance_pack_file_of(root), std::nullopt);
  EXPECT_EQ(launcher_folder_of(find_game_folder(root)), launcher);

  // A game folder alone still lies in its launcher; anywhere else there is none.
  lay_out(launcher / "instances" / "Bare", {"minecraft/"});
  EXPECT_EQ(launcher_folder_of(find_game_folder(launcher / "instances" / "Bare" / "minecraft")), launcher);
  // A picked mods folder counts as its own instance, so its parent is .minecraft rather than
  // instances, and no launcher is found.
  EXPECT_EQ(launcher_folder_of(find_game_folder(dotted / ".minecraft" / "mods")), std::nullopt);
  // Same depth as the instances above, but the parent folder is spelled with a capital, which does
  // not count as a launcher's instances folder.
  lay_out(tmp / "Instances" / "Other", {"minecraft/mods/"});
  EXPECT_EQ(launcher_folder_of(find_game_folder(tmp / "Instances" / "Other")), std::nullopt);
  EXPECT_EQ(instance_cfg_of(tmp / "Instances" / "Other"), std::nullopt);
}

}  // namespace
}  // namespace strandel
