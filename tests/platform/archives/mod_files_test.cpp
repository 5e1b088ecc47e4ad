/*
 * Checks how a mods folder is read: which names count as mods, which entries open as ZIP archives,
 * and what is said about the rest. The main test fills one folder with good archives and several
 * kinds of bad entry, reads it once, and compares the mods, the skipped files and what the
 * callback saw.
 */
#include "platform/archives/mod_files.hpp"

#include <gtest/gtest.h>
#include <sys/stat.h>

#include "tests/support/temp_dir.hpp"
#include "tests/support/zip_writer.hpp"

namespace strandel {
namespace {

namespace fs = std::filesystem;

// The ending is matched in any case and must come last, with something before it, so ".jar" alone
// is no mod name. Folders in front of the name do not matter.
TEST(ModFiles, WhichNamesAreModNames) {
  const std::pair<const char*, bool> cases[] = {
      {"a.jar", true},       {"B.JAR", true},  {"sodium-extra.Jar", true}, {"x.jar.disabled", false},
      {".jar", false},       {"jar", false},   {"a.jarx", false},          {"a.zip", false},
      {"dir/real.jar", true}, {"a.ja", false},
  };
  for (const auto& [name, mod] : cases) EXPECT_EQ(is_mod_file_name(name), mod) << name;
}

// Every entry named like a jar, in byte order of the names: the regular
// files that open as ZIP archives are mods, seen open one by one; the others
// are skipped with their reason, a pipe without being opened.
TEST(ModFiles, OneReadingOfAModsFolder) {
  testing::TempDir dir;
  const fs::path mods = dir / "mods";
  testing::write_zip(mods / "b.jar", {{"META-INF/MANIFEST.MF", "Manifest-Version: 1.0\n"}});
  testing::write_zip(dir / "store" / "linked.jar", {{"x", "y"}});
  // The link's own name and path are what gets reported, not those of its target outside the
  // folder.
  fs::create_symlink(dir / "store" / "linked.jar", mods / "Linked.JAR");
  testing::write_file(mods / "notes.jar", "a text file");
  const std::string whole = testing::make_zip({{"x", std::string(2048, 'x')}});
  // A ZIP archive keeps its directory at the end, so the first half of one cannot be opened.
  testing::write_file(mods / "broken.jar", whole.substr(0, whole.size() / 2));
  fs::create_directories(mods / "folder.jar");
  // Opening a pipe for reading waits for a writer, and none ever comes here, so a reader that
  // opened it would hang the test.
  ASSERT_EQ(::mkfifo((mods / "pipe.jar").c_str(), 0600), 0);
  fs::create_symlink(dir / "nowhere.jar", mods / "gone.jar");
  testing::write_file(mods / "readme.txt", "not named like a mod");

  std::vector<std::string> seen;
  auto read = read_mods_folder(mods, [&](const fs::path& jar, const std::shared_ptr<const SharedZipArchive>& zip) {
    // Counting the entries proves that the archive is open and usable while the callback runs.
    seen.push_back(jar.filename().string() + ":" + std::to_string(zip->use([](const ZipArchive& a) { return a.entry_count(); })));
  });
  ASSERT_TRUE(read) << read.error();
  // Byte order puts capitals first: 'L' is 0x4c and 'b' is 0x62.
  EXPECT_EQ(seen, (std::vector<std::string>{"Linked.JAR:1", "b.jar:1"}));
  EXPECT_EQ(read->mods, (std::vector<fs::path>{mods / "Linked.JAR", mods / "b.jar"}));
  const std::string no_zip = "it is not a ZIP archive, so it cannot be a mod.";
  EXPECT_EQ(read->skipped, (std::vector<SkippedModFile>{{"broken.jar", no_zip},
                                                        {"folder.jar", "it is a folder, not a mod file."},
                                                        {"gone.jar", "it is a link that leads nowhere."},
                                                        {"notes.jar", no_zip},
                                                        {"pipe.jar", "it is a named pipe, not a mod file."}}));
  EXPECT_EQ(skipped_mod_text("mods/notes.jar", no_zip),
            "Skipped mods/notes.jar: it is not a ZIP archive, so it cannot be a mod.");
  // The two mods and the five skipped entries; readme.txt is not among them.
  EXPECT_EQ(mod_named_entries(mods).size(), 7u);  // whatever they are

  // A missing folder is an error for the full reading but just an empty list for the names.
  EXPECT_EQ(read_mods_folder(dir / "none").error(), "No such file or directory (os error 2)");
  EXPECT_TRUE(mod_named_entries(dir / "none").empty());
}

}  // namespace
}  // namespace strandel
