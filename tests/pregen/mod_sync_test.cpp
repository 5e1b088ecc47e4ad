/*
 * Checks that the chosen mods of an instance are copied into a server's mods folder without
 * disturbing what an administrator parked in mods/disabled. Each table row lays out both sides on
 * disk, runs sync_server_mods once, then compares the message or the counts and finally the folder
 * itself. Looking at the disk after refusals as well shows that a bad selection leaves the active
 * mods as they were.
 */
#include "pregen/mod_sync.hpp"

#include <gtest/gtest.h>

#include <set>

#include "tests/pregen/pregen_fixtures.hpp"

namespace strandel::pregen {
namespace {

namespace fs = std::filesystem;
using testing::read_file;
using testing::TempDir;
using testing::write_file;

// Lists one level, folders included, which is why "disabled" appears in the expected sets. The
// iterator throws if the folder does not exist.
std::set<std::string> names_in(const fs::path& folder) {
  std::set<std::string> names;
  for (const auto& e : fs::directory_iterator(folder)) names.insert(e.path().filename().string());
  return names;
}

// A parked mod beats a selected one: "disabled wins" copies nothing, counts one preserved and
// removes the active copy. Stale means an unselected jar, with the suffix matched in any case but
// the name exactly, so mod.jar goes when Mod.jar is selected. The orven_pregen jar is kept
// although nobody selected it.
TEST(ModSync, Cases) {
  struct Case {
    std::string label;
    std::vector<std::string> instance;  // files in the instance's mods folder
    std::vector<std::string> active;    // files in the server's mods folder
    std::vector<std::string> disabled;  // files in mods/disabled
    std::vector<std::string> selected;
    std::string error;                  // expected message, or empty
    ServerModSync counts;
    std::set<std::string> active_after;  // server mods folder after, folders included
  } cases[] = {
      {"copy and stale", {"a.jar", "b.jar"}, {"old.jar", "readme.txt"}, {}, {"a.jar", "b.jar"}, "",
       {2, 0, 0, 1}, {"a.jar", "b.jar", "readme.txt", "disabled"}},
      {"duplicate names", {"a.jar"}, {}, {}, {"a.jar", "a.jar"}, "", {1, 0, 0, 0}, {"a.jar", "disabled"}},
      {"disabled wins", {"a.jar"}, {"a.jar"}, {"a.jar"}, {"a.jar"}, "", {0, 1, 1, 0}, {"disabled"}},
      {"only disabled", {"a.jar"}, {}, {"a.jar"}, {"a.jar"}, "", {0, 1, 0, 0}, {"disabled"}},
      {"case of suffix", {"a.jar"}, {"Mod.JAR", "old.jar.disabled"}, {}, {"a.jar"}, "", {1, 0, 0, 1},
       {"a.jar", "old.jar.disabled", "disabled"}},
      {"not a jar", {"notes.txt"}, {}, {}, {"notes.txt"}, "", {1, 0, 0, 0}, {"notes.txt", "disabled"}},
      {"case of name", {"Mod.jar"}, {"mod.jar"}, {}, {"Mod.jar"}, "", {1, 0, 0, 1}, {"Mod.jar", "disabled"}},
      {"companion stays", {"a.jar"}, {"orven_pregen-neoforge-0.1.0.jar", "x.jar"}, {}, {"a.jar"}, "",
       {1, 0, 0, 1}, {"a.jar", "orven_pregen-neoforge-0.1.0.jar", "disabled"}},
      {"empty", {"a.jar"}, {"old.jar"}, {}, {}, "select at least one mod for the server", {}, {"old.jar", "disabled"}},
      {"parent step", {"a.jar"}, {"old.jar"}, {}, {"a.jar", "../x.jar"}, "unsafe mod file name: ../x.jar", {},
       {"old.jar", "disabled"}},
      {"sub folder", {"a.jar"}, {}, {}, {"sub/x.jar"}, "unsafe mod file name: sub/x.jar", {}, {"disabled"}},
      {"dots", {"a.jar"}, {}, {}, {"x..jar"}, "unsafe mod file name: x..jar", {}, {"disabled"}},
      {"missing first", {"b.jar"}, {}, {}, {"a.jar", "b.jar"}, "mod is missing from the instance: a.jar", {},
       {"disabled"}},
      {"missing later", {"a.jar"}, {}, {}, {"a.jar", "b.jar"}, "mod is missing from the instance: b.jar", {},
       {"disabled"}},
  };
  for (const auto& c : cases) {
    TempDir dir;
    for (const auto& f : c.instance) write_file(dir / "inst/mods" / f, "instance " + f);
    for (const auto& f : c.active) write_file(dir / "server/mods" / f, "old " + f);
    for (const auto& f : c.disabled) write_file(dir / "server/mods/disabled" / f, "parked " + f);
    // Rows without active or parked files would otherwise have no server folder, and the sync
    // refuses to run without one.
    fs::create_directories(dir / "server");
    auto sync = sync_server_mods(dir / "inst", dir / "server", c.selected);
    if (!c.error.empty()) {
      ASSERT_FALSE(sync) << c.label;
      EXPECT_EQ(sync.error(), c.error) << c.label;
    } else {
      ASSERT_TRUE(sync) << c.label << ": " << sync.error();
      EXPECT_EQ(sync->copied, c.counts.copied) << c.label;
      EXPECT_EQ(sync->preserved_disabled, c.counts.preserved_disabled) << c.label;
      EXPECT_EQ(sync->removed_active_duplicates, c.counts.removed_active_duplicates) << c.label;
      EXPECT_EQ(sync->removed_stale, c.counts.removed_stale) << c.label;
    }
    // In "missing later" a.jar is present yet not copied, so the whole selection is checked before
    // the first copy. In "parent step" old.jar survives, so stale jars are not removed before that
    // check either.
    EXPECT_EQ(names_in(dir / "server/mods"), c.active_after) << c.label;
    for (const auto& f : c.disabled) EXPECT_EQ(read_file(dir / "server/mods/disabled" / f), "parked " + f);
  }
}

TEST(ModSync, OverwritesFromTheInstanceAndReadsTheGameFolder) {
  TempDir dir;
  write_file(dir / "inst/.minecraft/mods/a.jar", "new");
  write_file(dir / "server/mods/a.jar", "old");
  auto sync = sync_server_mods(dir / "inst", dir / "server", {"a.jar"});
  ASSERT_TRUE(sync) << sync.error();
  // Replacing an existing file counts as a copy, and the old jar is not counted as stale.
  EXPECT_EQ(sync->copied, 1u);
  EXPECT_EQ(read_file(dir / "server/mods/a.jar"), "new");
}

TEST(ModSync, MissingServerFolderCreatesNothing) {
  TempDir dir;
  write_file(dir / "inst/mods/a.jar", "");
  auto sync = sync_server_mods(dir / "inst", dir / "server", {"a.jar"});
  ASSERT_FALSE(sync);
  EXPECT_EQ(sync.error(), "server folder does not exist; provision the server first");
  // The refusal has to come before the mods and disabled folders are created, or a half-made
  // server folder would be left behind.
  EXPECT_FALSE(fs::exists(dir / "server"));
}

}  // namespace
}  // namespace strandel::pregen
