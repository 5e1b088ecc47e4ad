/*
 * Checks the reading of ZIP archives at two levels. central_directory_mentions is a quick look for
 * names in an archive's directory, and it may answer that it cannot tell. ZipArchive opens an
 * archive in full and reads entries under a size cap given by the caller. Its errors carry a flag
 * for how far the attempt got, and the tests check that flag along with the text.
 */
#include "platform/archives/zip_archive.hpp"

#include <gmock/gmock.h>
#include <gtest/gtest.h>

#include "tests/support/temp_dir.hpp"
#include "tests/support/zip_writer.hpp"

namespace strandel {
namespace {

namespace fs = std::filesystem;
using ::testing::ElementsAre;
using ::testing::StartsWith;

// Throws when the file cannot be opened, so that case is not mixed up with nullopt, which is an
// answer of the function under test.
std::optional<std::vector<bool>> mentions(const fs::path& file, std::vector<std::string_view> names) {
  auto fd = open_read_only(file);
  if (!fd) throw std::runtime_error("open failed");
  return central_directory_mentions(fd->get(), names);
}

TEST(ZipArchive, CentralDirectoryMentions) {
  testing::TempDir tmp;
  // The second name occurs only in the content of notes.txt, so finding it would mean the search
  // went beyond the directory.
  const std::string zip = testing::make_zip({{"data/x/wanted.json", "{}"},
                                             {"notes.txt", "data/x/content-only.json is named only in content"}});
  testing::write_file(tmp / "plain.zip", zip);
  EXPECT_EQ(mentions(tmp / "plain.zip", {"data/x/wanted.json", "data/x/content-only.json"}),
            (std::vector<bool>{true, false}));

  // An archive comment, and bytes before the archive, do not hide the directory.
  std::string commented = zip;
  // The comment holds the signature of an end record, so a search from the back of the file meets
  // a false one before the real one.
  const std::string comment = "a comment that mentions data/x/other.json PK\x05\x06";
  // An archive without a comment ends in a two-byte comment length, low byte first. Setting the
  // low byte is enough for these 46 bytes and would not be for 256 or more.
  commented[commented.size() - 2] = static_cast<char>(comment.size());
  commented += comment;
  // The 17 bytes in front shift the whole archive, so the offsets stored in it no longer match
  // positions in the file.
  testing::write_file(tmp / "commented.zip", "#!/bin/sh prefix\n" + commented);
  EXPECT_EQ(mentions(tmp / "commented.zip", {"data/x/wanted.json", "data/x/other.json"}),
            (std::vector<bool>{true, false}));

  // Two bytes are too few for any end record, so the answer is a definite no; the longer text
  // below gets no answer at all.
  testing::write_file(tmp / "short.jar", "PK");
  EXPECT_EQ(mentions(tmp / "short.jar", {"a"}), (std::vector<bool>{false}));
  testing::write_file(tmp / "text.jar", std::string(100, 'x'));
  EXPECT_EQ(mentions(tmp / "text.jar", {"a"}), std::nullopt);  // libzip decides
}

TEST(ZipArchive, OpensFilesAndCapsEntries) {
  testing::TempDir tmp;
  testing::write_zip(tmp / "a.zip", {{"small.json", "{}"}, {"big.json", std::string(5000, ' ')}, {"dir/", ""}});
  auto archive = ZipArchive::open_file(tmp / "a.zip");
  ASSERT_TRUE(archive.has_value());
  EXPECT_EQ(archive->entry_count(), 3u);
  EXPECT_EQ(archive->find_entry("big.json"), 1u);
  EXPECT_EQ(archive->find_entry("BIG.json"), std::nullopt);
  EXPECT_EQ(*archive->read_text(0, 100), "{}");
  // One byte less than the entry's 5000, the tightest cap that must refuse it.
  auto capped = archive->read_bytes(1, 4999);
  ASSERT_FALSE(capped.has_value());
  EXPECT_TRUE(capped.error().opened);
  EXPECT_EQ(capped.error().message, "entry is larger than 4999 bytes");

  auto missing = ZipArchive::open_file(tmp / "missing.zip");
  // This flag tells a file that could not be opened from one that was opened but is no archive.
  EXPECT_FALSE(missing.error().file_opened);
  EXPECT_THAT(missing.error().message, StartsWith("No such file or directory"));
  testing::write_file(tmp / "text.zip", "not a zip, long enough to have no end record at all");
  auto not_zip = ZipArchive::open_file(tmp / "text.zip");
  EXPECT_TRUE(not_zip.error().file_opened);
}

// Sets the uncompressed size that both headers of the only entry declare.
std::string with_declared_size(std::string zip, std::uint32_t size) {
  auto patch = [&](std::string_view signature, std::size_t offset) {
    const auto at = zip.find(signature);
    ASSERT_NE(at, std::string::npos);
    // ZIP stores numbers low byte first, so 16 becomes 10 00 00 00 in hex.
    for (int i = 0; i < 4; ++i) zip[at + offset + i] = static_cast<char>(size >> (8 * i) & 0xff);
  };
  // The uncompressed size lies 22 bytes into the local header and 24 into the directory entry.
  // Both are patched so that they agree with each other and only the data contradicts them.
  patch(std::string_view("PK\x03\x04", 4), 22);
  patch(std::string_view("PK\x01\x02", 4), 24);
  return zip;
}

TEST(ZipArchive, AnEntryLongerThanItDeclaresIsAReadError) {
  const auto bytes = with_declared_size(testing::make_zip({{"lie.bin", std::string(4096, 'x')}}), 16);
  auto archive = ZipArchive::open_bytes({reinterpret_cast<const unsigned char*>(bytes.data()), bytes.size()});
  ASSERT_TRUE(archive) << archive.error();
  EXPECT_EQ(archive->declared_size(0), 16u);
  // The cap is far above the 4096 real bytes, so the error must come from the false size and not
  // from the cap.
  auto read = archive->read_bytes(0, 32u << 20);
  ASSERT_FALSE(read);
  EXPECT_TRUE(read.error().opened);
}

}  // namespace
}  // namespace strandel
