/*
 * Stages archives into a collection folder owned by the program and checks both what ends up there
 * and what is left beside it. A call gathers the chosen archives of the current profile plus one
 * added archive in a staging folder next to the collection, then swaps that into place, so a
 * refused archive leaves the old collection as it was. Jars go to "mods" and zips to "datapacks".
 * The fixture supplies a generated profile and some picked archives, and its helpers list the
 * collection and the data folder around it.
 */
#include "source_profiles/source_archive_collection.hpp"

#include <gmock/gmock.h>
#include <gtest/gtest.h>

#include <algorithm>

#include <sys/stat.h>
#include <sys/wait.h>
#include <unistd.h>

#include "tests/support/generated_profile.hpp"
#include "platform/archives/zip_archive.hpp"
#include "tests/support/processes.hpp"

namespace strandel {
namespace {

namespace fs = std::filesystem;
using ::testing::ElementsAre;
using ::testing::StartsWith;

// Every file under the folder, relative, sorted.
std::vector<std::string> tree(const fs::path& root) {
  std::vector<std::string> out;
  // The directory iterator throws on a missing folder; a collection that does not exist counts as
  // empty instead.
  if (!fs::exists(root)) return out;
  for (const auto& entry : fs::recursive_directory_iterator(root))
    if (entry.is_regular_file()) out.push_back(entry.path().lexically_relative(root).string());
  std::sort(out.begin(), out.end());
  return out;
}

// Members are built in the order they are declared, so tmp must stay ahead of profile and root,
// which are both made from its path.
class CollectionTest : public ::testing::Test {
 protected:
  CollectionTest() : profile(testing::write_generated_profile(tmp / "launcher", 2)) {
    // Mixed-case extensions, so that tests using these archives also show that the extension is
    // matched in any case and the name is kept as spelled.
    testing::write_zip(tmp / "picked" / "Map.JAR", {{"a", "b"}});
    testing::write_zip(tmp / "picked" / "pack.Zip", {{"a", "b"}});
    testing::write_file(tmp / "picked" / "world.tar.gz", "x");
  }
  std::expected<fs::path, std::string> stage(std::optional<std::string> current, std::vector<std::string> keys,
                                             const fs::path& added) {
    return stage_source_archive_collection_files(root, current, keys, added);
  }
  // The data folder holds nothing but the collection between calls.
  std::vector<std::string> data_folder_entries() {
    // Needs tmp/data to exist, since the iterator throws otherwise; call it after a staging has
    // created the folder.
    std::vector<std::string> out;
    for (const auto& e : fs::directory_iterator(tmp / "data")) out.push_back(e.path().filename().string());
    return out;
  }

  testing::TempDir tmp;
  testing::GeneratedProfile profile;
  fs::path root = tmp / "data" / "imported-sources";
};

// A staging killed in the middle of copying leaves its folder; the next
// staging clears what dead runs left, and only that.
TEST_F(CollectionTest, StagingFoldersOfKilledRunsGoAtTheNextStaging) {
  // 2u << 20 is 2,097,152 bytes, twice the limit given to the child process below.
  std::string noise(2u << 20, '\0');  // does not compress, so the jar is as large
  std::uint32_t state = 1;
  // A linear congruential generator: the unsigned state wraps at 32 bits, and its top byte is used
  // because the high bits vary best. The fixed start value gives the same bytes on each run.
  for (char& c : noise) c = static_cast<char>((state = state * 1664525u + 1013904223u) >> 24);
  testing::write_zip(tmp / "picked" / "big.jar", {{"data.bin", noise}});
  // Runs in a child because the staging is to be killed by a signal. The limit of 1 MiB is about
  // half the jar, so the copy is cut off midway.
  int status = testing::run_in_limited_child(
      [&] { (void)stage(std::nullopt, {}, tmp / "picked" / "big.jar"); }, 1u << 20, true);
  // Confirms that the child died from a signal; a staging that failed in the ordinary way could
  // have tidied up after itself.
  ASSERT_TRUE(WIFSIGNALED(status)) << status;
  std::vector<std::string> left = data_folder_entries();
  // Only the staging folder is left: the collection itself does not appear before the copy is
  // complete.
  ASSERT_EQ(left.size(), 1u);
  EXPECT_THAT(left[0], StartsWith(".imported-sources.staging-"));

  // The folder name carries the number of the process that made it. A child already waited for
  // gives a dead one; the test's own parent is still running.
  const std::string dead = std::to_string(testing::reaped_child_pid());
  const std::string live = std::to_string(::getppid());
  // Has an ".old" ending and a folder inside, so the clearing has to cope with both a suffix and
  // content.
  fs::create_directories(tmp / "data" / (".imported-sources.staging-" + dead + "-1-0.old") / "mods");
  fs::create_directories(tmp / "data" / (".imported-sources.staging-" + live + "-1-0"));
  // A similar name with another prefix, which must be left alone even though a dead process number
  // appears below it.
  fs::create_directories(tmp / "data" / ".other.staging-" / dead);
  // The added archive hardly matters here; any successful staging does the clearing.
  ASSERT_TRUE(stage(std::nullopt, {}, tmp / "picked" / "Map.JAR"));
  std::vector<std::string> after = data_folder_entries();
  std::sort(after.begin(), after.end());
  // Gone are the killed child's folder and the dead one; the live process's folder and the foreign
  // one stay.
  EXPECT_THAT(after, ElementsAre(".imported-sources.staging-" + live + "-1-0", ".other.staging-", "imported-sources"));
}

TEST_F(CollectionTest, AnArchiveNameThatIsNotUtf8IsCopiedUnderItsOwnBytes) {
  // E9 opens a three-byte sequence in UTF-8, but a plain "." follows, so the name cannot be
  // decoded. Turning it into text and back would change it, and the file would no longer be found.
  const std::string odd = "caf\xe9.jar";  // Latin-1, as an old archive tool may leave it
  testing::write_zip(profile.game / "mods" / odd, {{"a", "b"}});
  auto staged = stage(profile.game.string(), {}, tmp / "picked" / "Map.JAR");
  ASSERT_TRUE(staged.has_value()) << staged.error();
  EXPECT_TRUE(fs::exists(root / "mods" / odd));
  EXPECT_EQ(testing::read_file(root / "mods" / odd), testing::read_file(profile.game / "mods" / odd));
  // The odd name does not stop the other archives of the profile from being copied.
  EXPECT_TRUE(fs::exists(root / "mods" / "mod000.jar"));
}

// A FIFO nobody writes to would hold a pool thread in open() for ever.
TEST_F(CollectionTest, AFifoNamedLikeAnArchiveIsRefusedAtOnce) {
  const fs::path fifo = tmp / "picked" / "x.jar";
  ASSERT_EQ(::mkfifo(fifo.c_str(), 0600), 0);
  // Opening a FIFO for reading normally waits until a writer appears, so a staging that did so
  // would hang this test instead of failing it.
  auto staged = stage(std::nullopt, {}, fifo);
  ASSERT_FALSE(staged.has_value());
  EXPECT_EQ(staged.error(), "copy source archive " + fifo.string() + ": Invalid argument (os error 22)");
  auto archive = ZipArchive::open_file(fifo);
  ASSERT_FALSE(archive.has_value());
  // Opening it directly as an archive is refused too, and the error says that the file was not
  // opened.
  EXPECT_FALSE(archive.error().file_opened);
}

TEST_F(CollectionTest, RootComesFromTheDataFolder) {
  auto folders = app_folders_under(tmp.path());
  // The same folder the fixture uses as root, so the staging tests work on the layout the program
  // would choose.
  EXPECT_EQ(*source_archive_collection_root(folders), tmp / "data" / "imported-sources");
  // The data folder may itself be an error; its reason is then added to the message.
  folders.data = std::unexpected(std::string("no home"));
  EXPECT_EQ(source_archive_collection_root(folders).error(), "Could not resolve QRN app data directory: no home");
}

TEST_F(CollectionTest, StagesSelectedArchivesPlusTheAddedOne) {
  // The collection is the program's own: its copies are private whatever
  // mode the archives had.
  ASSERT_EQ(::chmod((tmp / "picked" / "Map.JAR").c_str(), 06777), 0);
  ASSERT_EQ(::chmod((profile.game / "mods" / "mod001.jar").c_str(), 0666), 0);
  // Two keys match and the unknown one is skipped. mod000.jar and terrain.zip are in the profile
  // but not selected, so they must be missing from the collection.
  auto staged = stage(profile.game.string(), {"mod_jar:mods/mod001.jar", "datapack_zip:datapacks/villages.zip",
                                              "mod_jar:mods/unknown.jar"},
                      tmp / "picked" / "Map.JAR");
  ASSERT_TRUE(staged.has_value()) << staged.error();
  EXPECT_EQ(*staged, root);
  // The extension decides the folder. Sorting is by bytes, which puts "Map.JAR" before
  // "mod001.jar".
  EXPECT_THAT(tree(root), ElementsAre("datapacks/villages.zip", "mods/Map.JAR", "mods/mod001.jar"));
  EXPECT_EQ(testing::read_file(root / "mods" / "mod001.jar"), testing::read_file(profile.game / "mods" / "mod001.jar"));
  // After a successful swap neither the staging folder nor the replaced collection is left behind.
  EXPECT_THAT(data_folder_entries(), ElementsAre("imported-sources"));
  for (const char* copy : {"mods/Map.JAR", "mods/mod001.jar", "datapacks/villages.zip"}) {
    // Compared for equality, so the set-user-ID and set-group-ID bits of Map.JAR must be gone too,
    // not just the rights of group and others.
    EXPECT_EQ(fs::status(root / copy).permissions(), fs::perms::owner_read | fs::perms::owner_write) << copy;
  }

  // Empty keys take every archive of the profile; the old collection is replaced.
  ASSERT_TRUE(stage(profile.game.string(), {}, tmp / "picked" / "pack.Zip").has_value());
  // Two mods and two datapacks from the profile plus pack.Zip make five. Map.JAR from the first
  // staging is gone, as the profile does not have it.
  EXPECT_THAT(tree(root), ElementsAre("datapacks/pack.Zip", "datapacks/terrain.zip", "datapacks/villages.zip",
                                      "mods/mod000.jar", "mods/mod001.jar"));
  EXPECT_THAT(data_folder_entries(), ElementsAre("imported-sources"));

  // The collection as current profile: only added to.
  ASSERT_TRUE(stage((root / "").string(), {"nothing"}, tmp / "picked" / "Map.JAR").has_value());
  // Five files plus Map.JAR. The key "nothing" would have filtered out the rest, so keys are not
  // applied when the collection is its own profile; a trailing slash does not hide that it is.
  EXPECT_EQ(tree(root).size(), 6u);
  // An added archive already at its place (also through a link) copies nothing.
  fs::create_directories(tmp / "links");
  fs::create_symlink(root / "mods" / "Map.JAR", tmp / "links" / "Map.JAR");
  // Source and target are the same file once the link is followed. Copying it onto itself could
  // destroy what is being read, so the step is skipped.
  ASSERT_TRUE(stage(root.string(), {}, tmp / "links" / "Map.JAR").has_value());
  ASSERT_TRUE(stage(root.string(), {}, root / "mods" / "Map.JAR").has_value());
  EXPECT_EQ(tree(root).size(), 6u);
  // The link must not have taken the place of the real file.
  EXPECT_FALSE(fs::is_symlink(root / "mods" / "Map.JAR"));
}

TEST_F(CollectionTest, NoOrMissingCurrentProfileKeepsOnlyTheAddedArchive) {
  ASSERT_TRUE(stage(profile.game.string(), {}, tmp / "picked" / "Map.JAR").has_value());
  // With no current profile nothing is carried over, not even from the collection that the line
  // above filled.
  ASSERT_TRUE(stage(std::nullopt, {}, tmp / "picked" / "pack.Zip").has_value());
  EXPECT_THAT(tree(root), ElementsAre("datapacks/pack.Zip"));
  // A profile path that no longer exists is treated like no profile at all, not as an error.
  ASSERT_TRUE(stage((tmp / "gone").string(), {}, tmp / "picked" / "Map.JAR").has_value());
  EXPECT_THAT(tree(root), ElementsAre("mods/Map.JAR"));
}

TEST_F(CollectionTest, RefusedArchivesLeaveTheOldCollectionIntact) {
  ASSERT_TRUE(stage(profile.game.string(), {"mod_jar:mods/mod000.jar"}, tmp / "picked" / "Map.JAR").has_value());
  const auto before = tree(root);
  struct Case {
    std::optional<std::string> current;
    fs::path added;
    std::string message;
  };
  // The extension is checked before the file: "noext" does not exist, yet it gets the message
  // about extensions and not the one about a missing file. The row with root as its profile covers
  // adding to the collection in place, which must refuse just the same.
  const Case cases[] = {
      {profile.game.string(), tmp / "picked" / "world.tar.gz",
       "Source archive must be a .jar or .zip: " + (tmp / "picked" / "world.tar.gz").string()},
      {profile.game.string(), tmp / "picked" / "noext", "Source archive must be a .jar or .zip: " + (tmp / "picked" / "noext").string()},
      {profile.game.string(), tmp / "picked" / "missing.jar",
       "copy source archive " + (tmp / "picked" / "missing.jar").string() + ": No such file or directory (os error 2)"},
      {root.string(), tmp / "picked" / "world.tar.gz",
       "Source archive must be a .jar or .zip: " + (tmp / "picked" / "world.tar.gz").string()},
      {(tmp / "gone").string(), tmp / "picked" / "folder.zip",
       "copy source archive " + (tmp / "picked" / "folder.zip").string() + ": Is a directory (os error 21)"},
  };
  // Has the right extension but is a folder, so it passes the name check and fails when copied.
  fs::create_directories(tmp / "picked" / "folder.zip");
  for (const auto& c : cases) {
    auto staged = stage(c.current, {}, c.added);
    ASSERT_FALSE(staged.has_value());
    EXPECT_EQ(staged.error(), c.message);
    // Checked after each case, because one damaged collection would otherwise be blamed on a later
    // row.
    EXPECT_EQ(tree(root), before);
    EXPECT_THAT(data_folder_entries(), ElementsAre("imported-sources"));
  }
}

TEST_F(CollectionTest, LaterSourceOfTheSameNameWinsAndClearRemovesAll) {
  const fs::path pack = tmp / "pack";
  // The jar and the zip share a stem but go to different folders, so both are kept.
  testing::write_zip(pack / "mods" / "same.jar", {{"from", "mods"}});
  testing::write_zip(pack / "datapacks" / "same.zip", {{"from", "datapacks"}});
  ASSERT_TRUE(stage(pack.string(), {}, tmp / "picked" / "Map.JAR").has_value());
  EXPECT_THAT(tree(root), ElementsAre("datapacks/same.zip", "mods/Map.JAR", "mods/same.jar"));

  // A jar of the collection as current profile is scanned before the swap.
  ASSERT_TRUE(stage((root / "mods" / "same.jar").string(), {}, tmp / "picked" / "pack.Zip").has_value());
  // The profile here is a single jar inside the collection, not the collection, so this is a
  // replacement: same.jar survives it, while Map.JAR and same.zip do not.
  EXPECT_THAT(tree(root), ElementsAre("datapacks/pack.Zip", "mods/same.jar"));

  ASSERT_TRUE(clear_source_archive_collection_files(root).has_value());
  // The collection folder itself is removed, not merely emptied.
  EXPECT_FALSE(fs::exists(root));
  ASSERT_TRUE(clear_source_archive_collection_files(root).has_value());  // missing: nothing to do
}

TEST(SameFileRule, CanonicalOrAsGiven) {
  testing::TempDir tmp;
  testing::write_file(tmp / "a" / "f.jar", "x");
  fs::create_directory_symlink(tmp / "a", tmp / "link");
  // Both paths exist, so links are resolved before comparing, and the linked folder leads to the
  // same file.
  EXPECT_TRUE(paths_refer_to_same_file(tmp / "a" / "f.jar", tmp / "link" / "f.jar"));
  EXPECT_TRUE(paths_refer_to_same_file(tmp / "a" / "" / "." / "f.jar", tmp / "a" / "f.jar"));
  // Neither path exists, so there is nothing to resolve and the components are compared as
  // written, ignoring doubled slashes, "." and a trailing slash.
  EXPECT_TRUE(paths_refer_to_same_file("x//y/./z/", "x/y/z"));
  // ".." is not folded in the written form: if x were a link, x/../y could lie somewhere other
  // than y.
  EXPECT_FALSE(paths_refer_to_same_file("x/../y", "y"));
  EXPECT_FALSE(paths_refer_to_same_file("x/y", "/x/y"));
}

}  // namespace
}  // namespace strandel
