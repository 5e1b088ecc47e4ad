/*
 * Checks that hashing a file from disk gives the same size and SHA-256 as hashing its bytes in
 * memory, and that anything other than a regular file is answered with a specific error code.
 */
#include "platform/file_digest.hpp"

#include <sys/stat.h>

#include <gtest/gtest.h>

#include "tests/support/temp_dir.hpp"

namespace strandel {
namespace {

using testing::TempDir;

TEST(FileDigestTest, HashesWholeFilesAcrossBlockBoundaries) {
  TempDir dir;
  // Covers the empty file, a single byte, one byte either side of 131072 and a longer file that is
  // no multiple of it.
  for (std::size_t size : {std::size_t{0}, std::size_t{1}, std::size_t{131071}, std::size_t{131072},
                           std::size_t{131073}, std::size_t{400000}}) {
    std::string bytes(size, '\0');
    // Varying bytes (7, 38, 69 and so on) make dropped or shifted data change the digest, which
    // constant filler could hide.
    for (std::size_t i = 0; i < size; ++i) bytes[i] = static_cast<char>((i * 31 + 7) & 0xFF);
    testing::write_file(dir / "f", bytes);
    auto digest = sha256_of_file(dir / "f");
    ASSERT_TRUE(digest.has_value()) << size;
    EXPECT_EQ(digest->size, size);
    EXPECT_EQ(digest->sha256, sha256(std::string_view(bytes))) << size;
  }
  EXPECT_EQ(to_hex(sha256_of_file(dir / "f").value().sha256).size(), 64u);
}

TEST(FileDigestTest, RefusesWhatIsNotARegularFile) {
  TempDir dir;
  testing::write_file(dir / "f", "abc");
  std::filesystem::create_symlink(dir / "f", dir / "link");
  std::filesystem::create_directories(dir / "folder");
  ASSERT_EQ(::mkfifo((dir / "fifo").c_str(), 0600), 0);

  // Links are followed by default; with follow_final_link off, the same link is an error.
  EXPECT_TRUE(sha256_of_file(dir / "link").has_value());
  EXPECT_EQ(sha256_of_file(dir / "link", {.follow_final_link = false}).error(), std::errc::too_many_symbolic_link_levels);
  EXPECT_EQ(sha256_of_file(dir / "folder").error(), std::errc::is_a_directory);
  EXPECT_EQ(sha256_of_file(dir / "fifo").error(), std::errc::invalid_argument);  // returns, never blocks
  EXPECT_EQ(sha256_of_file(dir / "missing").error(), std::errc::no_such_file_or_directory);
}

}  // namespace
}  // namespace strandel
