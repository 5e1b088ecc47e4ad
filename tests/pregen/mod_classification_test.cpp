/*
 * Checks how the entries of a mods folder are sorted into server-side, client-only and skipped,
 * and where an instance keeps that folder. Each test builds its input in a TempDir with the
 * fixture writers, runs the classifier and compares the verdicts by file name. Reasons and errors
 * are matched word for word, so rewording one in the classifier means changing it here too.
 */
#include "pregen/mod_classification.hpp"

#include <gtest/gtest.h>
#include <sys/stat.h>

#include <map>

#include "tests/pregen/pregen_fixtures.hpp"

namespace strandel::pregen {
namespace {

using testing::TempDir;
using testing::write_file;
using testing::write_mod_jar;

const std::string kNeo = "META-INF/neoforge.mods.toml";
const std::string kForge = "META-INF/mods.toml";

TEST(ModClassification, MetadataThenNames) {
  struct Case {
    std::string file;
    std::string entry;
    std::string metadata;
    bool server_side;
    std::string reason;
  } cases[] = {
      {"client.jar", kNeo, "clientSideOnly = true\n", false, "The mod declares itself client-only."},
      {"sodium-extra.jar", kNeo, "[[mods]]\nmodId='s'\nclientSideOnly = false\n", true,
       "The mod declares server support."},
      {"second.jar", kNeo, "[[mods]]\nmodId='a'\n[[mods]]\nmodId='b'\nclientSideOnly = true\n", true,
       "Treated as server-side."},
      {"forge.jar", kForge, "clientSideOnly = true\n", false, "The mod declares itself client-only."},
      {"stringly.jar", kNeo, "clientSideOnly = \"true\"\n", true, "Treated as server-side."},
      {"broken.jar", kNeo, "clientSideOnly = = \n", true, "Treated as server-side."},
      {"Iris-1.7.jar", "", "", false, "Known client-side mod (iris); would stop the server from booting."},
      {"worldedit.jar", "", "", true, "Treated as server-side."},
  };
  TempDir dir;
  for (const auto& c : cases) write_mod_jar(dir / c.file, c.entry, c.metadata);
  // Both files: the first is read even though it declares nothing.
  testing::write_zip(dir / "both.jar", {{kNeo, "modLoader='javafml'\n"}, {kForge, "clientSideOnly = true\n"}});
  // The upper-case suffix still gets this file listed, while the .disabled and .txt files below
  // are left out of the result altogether.
  write_file(dir / "Xaero.JAR", "not a zip");
  write_file(dir / "mod.jar.disabled", "");
  write_file(dir / "notes.txt", "");
  auto mods = classify_mods(dir.path());
  ASSERT_TRUE(mods) << mods.error();
  ASSERT_EQ(mods->size(), std::size(cases) + 2);
  // Strictly ascending also rules out duplicates. The order goes by character code, so
  // Iris-1.7.jar comes before client.jar.
  for (std::size_t i = 1; i < mods->size(); ++i) EXPECT_LT((*mods)[i - 1].file_name, (*mods)[i].file_name);
  auto find = [&](const std::string& name) {
    for (const auto& m : *mods) {
      if (m.file_name == name) return m;
    }
    // An ASSERT macro cannot return from a lambda that yields a value, so the miss is recorded and
    // an empty candidate handed back.
    ADD_FAILURE() << name;
    return ModCandidate{};
  };
  for (const auto& c : cases) {
    EXPECT_EQ(find(c.file).server_side, c.server_side) << c.file;
    EXPECT_EQ(find(c.file).reason, c.reason) << c.file;
  }
  EXPECT_EQ(find("both.jar").reason, "Treated as server-side.");
  EXPECT_EQ(find("Xaero.JAR").reason, "Skipped: it is not a ZIP archive, so it cannot be a mod.");
  EXPECT_TRUE(find("Xaero.JAR").skipped);
  EXPECT_FALSE(find("Xaero.JAR").server_side);
}

TEST(ModClassification, EntriesThatAreNoModAreSkippedWithTheReason) {
  TempDir dir;
  // real-mod.jar and notes.txt lie outside the scanned folder, so the result can reach them
  // through the links alone.
  const auto mods = dir / "mods";
  write_mod_jar(dir / "real-mod.jar");
  write_file(dir / "notes.txt", "a text file");
  std::filesystem::create_directories(mods / "folder.jar");
  ASSERT_EQ(::mkfifo((mods / "pipe.jar").c_str(), 0600), 0);
  std::filesystem::create_symlink(dir / "notes.txt", mods / "text-link.jar");
  std::filesystem::create_symlink(dir / "nowhere.jar", mods / "dangling.jar");
  std::filesystem::create_symlink(mods / "folder.jar", mods / "folder-link.jar");
  std::filesystem::create_symlink(dir / "real-mod.jar", mods / "linked-mod.jar");
  auto found = classify_mods(mods);  // a pipe is never opened, so this returns
  ASSERT_TRUE(found) << found.error();
  std::map<std::string, std::pair<bool, std::string>> verdicts;
  for (const auto& m : *found) {
    verdicts[m.file_name] = {m.skipped, m.reason};
    if (m.skipped) {
      EXPECT_FALSE(m.server_side) << m.file_name;
    }
  }
  // Links are judged by their target but listed under their own name. Comparing whole maps also
  // catches an entry that is missing or unexpected.
  const std::map<std::string, std::pair<bool, std::string>> expected = {
      {"dangling.jar", {true, "Skipped: it is a link that leads nowhere."}},
      {"folder-link.jar", {true, "Skipped: it is a link to something that is not a file."}},
      {"folder.jar", {true, "Skipped: it is a folder, not a mod file."}},
      {"linked-mod.jar", {false, "Treated as server-side."}},
      {"pipe.jar", {true, "Skipped: it is a named pipe, not a mod file."}},
      {"text-link.jar", {true, "Skipped: it is not a ZIP archive, so it cannot be a mod."}},
  };
  EXPECT_EQ(verdicts, expected);
}

TEST(ModClassification, OversizedMetadataCountsAsUnreadable) {
  TempDir dir;
  // Deflates to about 100 KiB and inflates to 100 MiB.
  std::string bomb = "clientSideOnly = true\n" + std::string(100u << 20, ' ');
  write_mod_jar(dir / "big.jar", kNeo, bomb);
  bomb.clear();
  bomb.shrink_to_fit();
  auto mods = classify_mods(dir.path());
  ASSERT_TRUE(mods);
  ASSERT_EQ(mods->size(), 1u);
  // The declaration fills the first 22 bytes, so classifying a cut-off prefix would give
  // client-only. The fallback verdict shows that oversized text is dropped as a whole.
  EXPECT_TRUE((*mods)[0].server_side);
  EXPECT_EQ((*mods)[0].reason, "Treated as server-side.");
}

TEST(ModClassification, FoldersAndTheInstanceRule) {
  TempDir dir;
  EXPECT_EQ(classify_mods(dir / "none").error(), "mods folder does not exist: " + (dir / "none").string());
  // The link points at itself, so following it cannot end; this must not be reported as a missing
  // folder.
  std::filesystem::create_symlink(dir / "loop", dir / "loop");
  EXPECT_EQ(classify_mods(dir / "loop").error(),
            "mods folder is a link loop (too many levels of links): " + (dir / "loop").string());
  std::filesystem::remove(dir / "loop");
  // Without a game folder of its own the instance folder holds the mods;
  // launcher files with a .minecraft/ or a minecraft/ put them there.
  EXPECT_EQ(instance_mods_folder(dir.path()), dir / "mods");
  std::filesystem::create_directories(dir / "mods");
  EXPECT_EQ(instance_mods_folder(dir.path()), dir / "mods");
  // With a launcher file and a minecraft folder present, the game folder wins even though dir/mods
  // still exists.
  testing::write_file(dir / "mmc-pack.json", "{}");
  std::filesystem::create_directories(dir / "minecraft");
  EXPECT_EQ(instance_mods_folder(dir.path()), dir / "minecraft" / "mods");
  EXPECT_EQ(instance_mods_folder(dir / "minecraft"), dir / "minecraft" / "mods");
  // An existing folder without mods is a success with an empty list, not an error.
  auto empty = classify_mods(dir / "mods");
  ASSERT_TRUE(empty);
  EXPECT_TRUE(empty->empty());
}

}  // namespace
}  // namespace strandel::pregen
