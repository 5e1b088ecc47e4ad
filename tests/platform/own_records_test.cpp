// The program's own records: obeyed only while no one else could have
// written them or a folder holding them, and read through the descriptor
// that was checked, so a folder exchanged for another tree right after the
// check is never what is read.

#include "platform/own_records.hpp"

#include <fcntl.h>
#include <stdio.h>
#include <sys/stat.h>
#include <sys/xattr.h>
#include <unistd.h>

#include <cerrno>
#include <functional>

#include <gtest/gtest.h>

#include "tests/support/file_attributes.hpp"
#include "tests/support/temp_dir.hpp"

namespace strandel {
namespace {

namespace fs = std::filesystem;
using testing::TempDir;

constexpr std::string_view kAdvice = "Check it, or remove it.";

std::string refusal(const fs::path& at, const std::string& reason) {
  return at.string() + " is not private: " + reason +
         ", so another user could have changed what it holds, and making it private now would not make that "
         "trustworthy; nothing was changed. Check it, or remove it.";
}

std::expected<std::string, std::string> read_record(const fs::path& own, const fs::path& record) {
  auto file = open_own_record_file(own, record, kAdvice);
  if (!file) return std::unexpected(file.error());
  if (!*file) return std::string("(none)");
  auto bytes = read_open_file((*file)->fd.get(), 1 << 20);
  if (!bytes) return std::unexpected(bytes.error().message());
  return *bytes;
}

// Who may have written a record or a folder above it: another owner, others,
// a group other than the user's own, a user or group its ACL names, or a
// link where a record should be. Each is refused in words that say its
// content may have been changed, whatever is done about it now.
TEST(OwnRecordsTest, ARecordIsReadOnlyWhileNoOneElseCouldHaveWrittenIt) {
  TempDir dir;
  const fs::path own = dir / "config", folder = own / "store", record = folder / "job.json";
  testing::write_file(record, "mine");
  auto reset = [&] {
    for (const auto& [path, mode] : {std::pair{own, 0700}, std::pair{folder, 0700}, std::pair{record, 0600}}) {
      ASSERT_TRUE(::removexattr(path.c_str(), std::string(testing::kAclAccess).c_str()) == 0 || errno == ENODATA);
      ASSERT_EQ(::chown(path.c_str(), ::geteuid(), ::getegid()), 0);
      ASSERT_EQ(::chmod(path.c_str(), mode), 0);
    }
  };
  ASSERT_NO_FATAL_FAILURE(reset());
  EXPECT_EQ(read_record(own, record), "mine");
  EXPECT_EQ(read_record(own, folder / "missing.json"), "(none)");
  EXPECT_EQ(read_record(own, own / "gone" / "job.json"), "(none)");

  const bool root = ::geteuid() == 0;
  struct Case {
    const char* name;
    bool needs_root;
    std::function<void()> make;
    std::string refusal;  // empty: read
  };
  const Case cases[] = {
      {"others may write the record", false, [&] { ::chmod(record.c_str(), 0602); },
       refusal(record, "its mode 0602 lets its group or others write it")},
      {"others may write a folder above it", false, [&] { ::chmod(folder.c_str(), 0777); },
       refusal(folder, "its mode 0777 lets its group or others write it")},
      {"its ACL names a user who may write it", false,
       [&] { testing::set_attribute(record, testing::kAclAccess, testing::posix_acl_access(0600, {{1234, 6}})); },
       refusal(record, "its ACL lets user 1234 write it")},
      {"its ACL names a group that may write it, but its mask does not let them", false,
       [&] { testing::set_attribute(record, testing::kAclAccess, testing::posix_acl_access(0600, {}, {{1234, 6}}, 4)); },
       ""},
      {"a group with another member may write it", true,
       [&] {
         ::chown(folder.c_str(), 0, 65534);  // nogroup: nobody's primary group
         ::chmod(folder.c_str(), 0770);
       },
       refusal(folder, "its mode 0770 lets its group or others write it")},
      // root's group has no other member here: a 0775 folder of root:root,
      // as umask 002 makes them, is root's own.
      {"the user's personal group may write it", true, [&] { ::chmod(own.c_str(), 0775); }, ""},
      {"another user owns it", true, [&] { ::chown(record.c_str(), 1234, 1234); },
       refusal(record, "it belongs to uid 1234, not to uid 0 that runs the program")},
      {"a link stands in for a folder", false,
       [&] {
         fs::rename(folder, dir / "moved");
         fs::create_directory_symlink(dir / "moved", folder);
       },
       refusal(folder, "it is a symbolic link, which the program never makes there")},
  };
  for (const auto& c : cases) {
    SCOPED_TRACE(c.name);
    if (c.needs_root && !root) continue;
    c.make();
    const auto read = read_record(own, record);
    if (c.refusal.empty()) {
      EXPECT_EQ(read, "mine");
    } else {
      ASSERT_FALSE(read);
      EXPECT_EQ(read.error(), c.refusal);
    }
    if (fs::is_symlink(folder)) {
      fs::remove(folder);
      fs::rename(dir / "moved", folder);
    }
    ASSERT_NO_FATAL_FAILURE(reset());
  }
  if (root) {
    EXPECT_TRUE(is_personal_group(0, 0));
    EXPECT_FALSE(is_personal_group(65534, 0)) << "nogroup is nobody's";
  }
}

#ifdef STRANDEL_TEST_SEAMS
// Another user who may rename entries in the folder holding the program's
// folder exchanges a checked folder for a tree of their own right after its
// check (renameat2 with RENAME_EXCHANGE): what is read is still what was
// checked, whichever folder on the way was exchanged.
TEST(OwnRecordsTest, AFolderExchangedRightAfterItsCheckIsNeverRead) {
  for (const char* exchanged : {"config", "store"}) {
    SCOPED_TRACE(exchanged);
    TempDir dir;
    const fs::path own = dir / "config";
    testing::write_file(own / "store" / "job.json", "mine");
    testing::write_file(dir / "theirs" / "store" / "job.json", "theirs");
    const fs::path mine = std::string(exchanged) == "config" ? own : own / "store";
    const fs::path other = std::string(exchanged) == "config" ? dir / "theirs" : dir / "theirs" / "store";
    int exchanges = 0;
    set_record_checked_hook([&](const fs::path& checked) {
      if (checked != mine || exchanges > 0) return;
      ASSERT_EQ(::renameat2(AT_FDCWD, mine.c_str(), AT_FDCWD, other.c_str(), RENAME_EXCHANGE), 0);
      ++exchanges;
    });
    const auto read = read_record(own, own / "store" / "job.json");
    set_record_checked_hook(nullptr);
    EXPECT_EQ(exchanges, 1);
    EXPECT_EQ(read, "mine") << "the exchanged tree was read";
    EXPECT_EQ(testing::read_file(own / "store" / "job.json"), "theirs") << "the exchange did not happen";
  }
}
#endif

// Folders made below a checked folder are private as they are made; records
// replaced there go through the folder's descriptor, a link at the name
// replaced rather than followed.
TEST(OwnRecordsTest, RecordsAreWrittenThroughTheCheckedFolder) {
  TempDir dir;
  const fs::path own = dir / "config";
  testing::write_file(dir / "elsewhere", "kept");
  const mode_t mask = ::umask(0);
  testing::set_attribute(dir.path(), testing::kAclDefault, testing::posix_acl_access(0777, {{1234, 7}}));
  fs::create_directory(own);
  ::chmod(own.c_str(), 0700);
  ASSERT_EQ(::removexattr(own.c_str(), std::string(testing::kAclDefault).c_str()) == 0 || errno == ENODATA, true);
  ASSERT_EQ(::removexattr(own.c_str(), std::string(testing::kAclAccess).c_str()) == 0 || errno == ENODATA, true);
  auto opened = open_own_folder(own, kAdvice);
  ASSERT_TRUE(opened && *opened) << (opened ? "" : opened.error());
  auto made = make_record_folder(**opened, "a/b", kAdvice, true);
  ::umask(mask);
  ASSERT_TRUE(made) << made.error();
  EXPECT_EQ(made->shown, own / "a" / "b");
  fs::create_symlink(dir / "elsewhere", own / "a" / "b" / "record.json");
  ASSERT_TRUE(replace_record_at(*made, "record.json", "{}"));
  EXPECT_EQ(testing::read_file(dir / "elsewhere"), "kept");
  EXPECT_EQ(read_record(own, own / "a" / "b" / "record.json"), "{}");
  for (const auto& path : {own / "a", own / "a" / "b", own / "a" / "b" / "record.json"}) {
    struct stat st{};
    ASSERT_EQ(::lstat(path.c_str(), &st), 0);
    EXPECT_EQ(st.st_mode & 07777, S_ISDIR(st.st_mode) ? 0700u : 0600u) << path;
    EXPECT_TRUE(testing::attributes_at(path).empty()) << path;
  }
  // A folder already there is checked, never changed.
  ::chmod((own / "a").c_str(), 0777);
  auto again = make_record_folder(**opened, "a/b", kAdvice);
  ASSERT_FALSE(again);
  EXPECT_EQ(again.error(), refusal(own / "a", "its mode 0777 lets its group or others write it"));
}

}  // namespace
}  // namespace strandel
