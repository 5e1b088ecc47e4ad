#include "platform/files.hpp"

#include <sys/stat.h>
#include <unistd.h>

#include <gtest/gtest.h>

#include "tests/support/temp_dir.hpp"

namespace strandel {
namespace {

using testing::TempDir;

TEST(FilesTest, ReadFileBytesCapsTheSize) {
  TempDir dir;
  testing::write_file(dir / "f", std::string(100, 'a'));
  EXPECT_EQ(read_file_bytes(dir / "f", 100).value(), std::string(100, 'a'));
  auto too_big = read_file_bytes(dir / "f", 99);
  ASSERT_FALSE(too_big.has_value());
  EXPECT_EQ(too_big.error(), std::errc::file_too_large);
  EXPECT_EQ(read_file_bytes(dir / "missing", 10).error(), std::errc::no_such_file_or_directory);
}

// A FIFO nobody writes to would hold a blocking open() for ever.
TEST(FilesTest, OnlyRegularFilesAreReadAndNothingBlocks) {
  TempDir dir;
  testing::write_file(dir / "file", "bytes");
  ASSERT_EQ(::mkfifo((dir / "fifo").c_str(), 0600), 0);
  std::filesystem::create_directories(dir / "folder");
  std::filesystem::create_symlink(dir / "fifo", dir / "link-to-fifo");
  std::filesystem::create_symlink(dir / "file", dir / "link-to-file");
  struct Case {
    const char* name;
    std::errc error;  // {} when read
  };
  const Case cases[] = {
      {"file", {}},
      {"link-to-file", {}},
      {"fifo", std::errc::invalid_argument},
      {"link-to-fifo", std::errc::invalid_argument},
      {"folder", std::errc::is_a_directory},
      {"missing", std::errc::no_such_file_or_directory},
  };
  for (const auto& c : cases) {
    auto opened = open_regular_file(dir / c.name);
    auto read = read_file_bytes(dir / c.name, 100);
    auto copied = copy_file_replacing(dir / c.name, dir / "copy");
    if (c.error == std::errc()) {
      EXPECT_TRUE(opened) << c.name;
      EXPECT_EQ(read.value_or(""), "bytes") << c.name;
      EXPECT_TRUE(copied) << c.name;
    } else {
      EXPECT_EQ(opened.error(), c.error) << c.name;
      EXPECT_EQ(read.error(), c.error) << c.name;
      EXPECT_EQ(copied.error(), c.error) << c.name;
    }
  }
  EXPECT_EQ(open_regular_file(dir / "link-to-file", false).error(), std::errc::too_many_symbolic_link_levels);
}

TEST(FilesTest, NewFilesReplaceLeftoversButNeverFollowLinks) {
  TempDir dir;
  testing::write_file(dir / "victim", "keep");
  std::filesystem::create_symlink(dir / "victim", dir / "temp");
  auto fd = create_new_file(dir / "temp", 0600);
  ASSERT_TRUE(fd.has_value());
  ASSERT_TRUE(write_all(fd->get(), "new").has_value());
  EXPECT_EQ(testing::read_file(dir / "victim"), "keep");
  EXPECT_FALSE(std::filesystem::is_symlink(dir / "temp"));
  EXPECT_EQ(testing::read_file(dir / "temp"), "new");

  std::filesystem::create_directories(dir / "folder");
  EXPECT_FALSE(create_new_file(dir / "folder", 0600).has_value());
}

TEST(FilesTest, ReplaceWithBackupKeepsThePreviousContent) {
  TempDir dir;
  const auto target = dir / "doc.json";
  ReplaceOptions options{.sync = true, .backup_path = dir / "doc.json.bak", .mode = 0644};
  auto first = replace_file_contents(target, "one", options);
  ASSERT_TRUE(first.has_value());
  EXPECT_FALSE(first->backed_up);
  EXPECT_FALSE(std::filesystem::exists(dir / "doc.json.bak"));

  ASSERT_EQ(::chmod(target.c_str(), 0640), 0);
  auto second = replace_file_contents(target, "two", options);
  ASSERT_TRUE(second.has_value());
  EXPECT_TRUE(second->backed_up);
  EXPECT_EQ(testing::read_file(target), "two");
  EXPECT_EQ(testing::read_file(dir / "doc.json.bak"), "one");
  struct stat st{};
  ::stat((dir / "doc.json.bak").c_str(), &st);
  EXPECT_EQ(st.st_mode & 07777, 0640u);  // the backup keeps the document's bits
  // Fresh temporary names leave nothing behind.
  EXPECT_EQ(std::distance(std::filesystem::directory_iterator(dir.path()), std::filesystem::directory_iterator()), 2);
}

TEST(FilesTest, FailedRenameLeavesTargetUntouchedAndNamesTheStep) {
  TempDir dir;
  std::filesystem::create_directories(dir / "target/child");  // a non-empty folder cannot be replaced
  auto replaced = replace_file_contents(dir / "target", "x");
  ASSERT_FALSE(replaced.has_value());
  EXPECT_EQ(replaced.error().step, ReplaceStep::rename);
  EXPECT_TRUE(std::filesystem::is_directory(dir / "target/child"));
  EXPECT_EQ(std::distance(std::filesystem::directory_iterator(dir.path()), std::filesystem::directory_iterator()), 1);

  auto blocked = replace_file_contents(dir / "doc", "x", {.temp_path = dir / "target"});
  ASSERT_FALSE(blocked.has_value());
  EXPECT_EQ(blocked.error().step, ReplaceStep::create_temp);
  EXPECT_FALSE(std::filesystem::exists(dir / "doc"));
}

}  // namespace
}  // namespace strandel
