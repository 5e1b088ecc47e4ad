/*
 * Checks how state folders under an old identifier are carried over to the current ones. The
 * handle names just the current config and data folders; the legacy folder is looked for beside
 * each of them, under kLegacyIdentifier. The copy merges entry by entry: what the destination
 * already has wins, the source stays in place, and a repeated run is harmless. Most cases go
 * through migrate_legacy_state_roots, while some failures call the lower steps directly to reach
 * an error that the whole run would not easily produce.
 */
#include "app/legacy_migration.hpp"

#include <gtest/gtest.h>
#include <sys/stat.h>

#include "tests/support/temp_dir.hpp"

namespace strandel {
namespace {

namespace fs = std::filesystem;
using testing::TempDir;
using testing::read_file;
using testing::write_file;

AppHandle handle_over(std::shared_ptr<AppFolders> folders) {
  AppHandle app;
  app.folders = std::move(folders);
  return app;
}

// ~/.config and ~/.local/share stand-ins, each with the old and new folders.
struct Roots {
  // Has to stay the first member: the paths below are built from it, and members are initialised
  // in the order they are declared. None of those folders exists until a test writes into it.
  TempDir dir;
  fs::path config = dir / "config" / "orven.strandel";
  fs::path data = dir / "data" / "orven.strandel";
  fs::path legacy_config = dir / "config" / kLegacyIdentifier;
  fs::path legacy_data = dir / "data" / kLegacyIdentifier;
  // Builds a fresh AppFolders on each call and leaves the legacy paths out, since the migration
  // has to derive them itself.
  AppHandle app() const {
    auto folders = std::make_shared<AppFolders>();
    folders->config = config;
    folders->data = data;
    return handle_over(folders);
  }
};

// A first start with no old state must not leave empty current folders behind.
TEST(LegacyMigration, WithoutLegacyFoldersNothingHappens) {
  Roots roots;
  ASSERT_TRUE(migrate_legacy_state_roots(roots.app()));
  EXPECT_FALSE(fs::exists(roots.config));
  EXPECT_FALSE(fs::exists(roots.data));
}

TEST(LegacyMigration, CopiesOnlyWhatIsMissing) {
  Roots roots;
  write_file(roots.legacy_config / "qrn-settings.json", "old settings");
  write_file(roots.legacy_config / "themes" / "a.css", "old a");
  write_file(roots.legacy_config / "themes" / "b.css", "old b");
  write_file(roots.legacy_config / "themes" / "c.css", "old c");
  // The themes folder now exists on both sides, so the copy has to go into it and decide per file:
  // a.css and c.css are added, b.css keeps its new text.
  write_file(roots.config / "themes" / "b.css", "new b");
  write_file(roots.legacy_data / "logs" / "crash.log", "old log");
  ::chmod((roots.legacy_config / "themes" / "a.css").c_str(), 0640);

  ASSERT_TRUE(migrate_legacy_state_roots(roots.app()));
  EXPECT_EQ(read_file(roots.config / "qrn-settings.json"), "old settings");
  EXPECT_EQ(read_file(roots.config / "themes" / "a.css"), "old a");
  EXPECT_EQ(read_file(roots.config / "themes" / "b.css"), "new b");
  EXPECT_EQ(read_file(roots.config / "themes" / "c.css"), "old c");
  EXPECT_EQ(read_file(roots.data / "logs" / "crash.log"), "old log");
  // The 0640 set on the old file must arrive with the copy, not a mode made from the umask.
  EXPECT_EQ(fs::status(roots.config / "themes" / "a.css").permissions(),
            fs::perms::owner_read | fs::perms::owner_write | fs::perms::group_read);
  // The old folders stay as they were.
  EXPECT_EQ(read_file(roots.legacy_config / "themes" / "b.css"), "old b");

  // A current file stays unchanged; a second run changes nothing.
  write_file(roots.config / "qrn-settings.json", "current settings");
  ASSERT_TRUE(migrate_legacy_state_roots(roots.app()));
  EXPECT_EQ(read_file(roots.config / "qrn-settings.json"), "current settings");
}

// Entries that cannot be merged are skipped and the run still succeeds. A file sitting where a
// folder would go keeps its content, a symbolic link is neither followed nor recreated, and an
// empty folder is still made.
TEST(LegacyMigration, LeavesLinksAndFolderClashesAlone) {
  Roots roots;
  write_file(roots.legacy_config / "learning" / "store.sqlite", "db");
  write_file(roots.config / "learning", "a file where the folder would go");
  write_file(roots.dir / "outside.txt", "outside");
  fs::create_symlink(roots.dir / "outside.txt", roots.legacy_config / "linked.txt");
  fs::create_directories(roots.legacy_config / "empty");

  ASSERT_TRUE(migrate_legacy_state_roots(roots.app()));
  EXPECT_EQ(read_file(roots.config / "learning"), "a file where the folder would go");
  // symlink_status looks at the entry itself, so a copied link would be noticed even if its target
  // were missing.
  EXPECT_FALSE(fs::exists(fs::symlink_status(roots.config / "linked.txt")));
  EXPECT_TRUE(fs::is_directory(roots.config / "empty"));
}

// Both roots name one folder here, so they also share one legacy folder beside it; this must work
// without an error.
TEST(LegacyMigration, SameConfigAndDataFolderIsProcessedOnce) {
  Roots roots;
  write_file(roots.legacy_config / "qrn-settings.json", "old");
  auto folders = std::make_shared<AppFolders>();
  folders->config = roots.config;
  folders->data = roots.config;
  ASSERT_TRUE(migrate_legacy_state_roots(handle_over(folders)));
  EXPECT_EQ(read_file(roots.config / "qrn-settings.json"), "old");
}

TEST(LegacyMigration, Failures) {
  {
    Roots roots;
    auto folders = std::make_shared<AppFolders>();
    folders->config = std::unexpected(std::string("no home"));
    folders->data = roots.data;
    EXPECT_EQ(migrate_legacy_state_roots(handle_over(folders)).error(),
              "Could not resolve QRN config directory: no home");
    // Config is resolved before data, so it needs a valid value here for the data error to be
    // reached. With no legacy folder present, the config step has nothing to copy.
    folders->config = roots.config;
    folders->data = std::unexpected(std::string("no data home"));
    EXPECT_EQ(migrate_legacy_state_roots(handle_over(folders)).error(),
              "Could not resolve QRN data directory: no data home");
  }
  // In std::filesystem the parent of "/" is "/" itself, so the root has to be recognised as a case
  // of its own.
  EXPECT_EQ(migrate_legacy_beta_state("/").error(), "QRN state destination has no parent directory: /");
  {
    // The destination cannot be created: a file is in the way of a parent.
    Roots roots;
    write_file(roots.legacy_config / "x", "x");
    write_file(roots.dir / "blocked", "file");
    // A plain file as parent makes creating the folder fail. Just the start of the message is
    // compared, as the system's reason follows the colon.
    auto result = copy_missing_entries(roots.legacy_config, roots.dir / "blocked" / "orven.strandel");
    ASSERT_FALSE(result);
    EXPECT_TRUE(result.error().starts_with("Could not create QRN state directory " +
                                           (roots.dir / "blocked" / "orven.strandel").string() + ": "))
        << result.error();
  }
  {
    // The source cannot be listed.
    Roots roots;
    write_file(roots.dir / "not-a-folder", "x");
    auto result = copy_missing_entries(roots.dir / "not-a-folder", roots.config);
    ASSERT_FALSE(result);
    // Error 20 is ENOTDIR on Linux, the result of listing a plain file as a folder.
    EXPECT_EQ(result.error(), "Could not read legacy QRN state directory " + (roots.dir / "not-a-folder").string() +
                                  ": Not a directory (os error 20)");
  }
  {
    // A file cannot be copied: a dangling link at the target is left alone,
    // a folder named like the file blocks nothing (the target exists).
    Roots roots;
    write_file(roots.legacy_config / "a.json", "old");
    fs::create_directories(roots.config);
    // A check that follows links would take this target for missing, and copying through the link
    // would create the file it points to. The link itself must count as an existing entry, so
    // "missing" must not appear.
    fs::create_symlink(roots.dir / "missing", roots.config / "a.json");
    ASSERT_TRUE(migrate_legacy_state_roots(roots.app()));
    EXPECT_FALSE(fs::exists(roots.dir / "missing"));
  }
}

}  // namespace
}  // namespace strandel
