// Chunk reads from region files written by the test helpers: locations,
// lengths, compressions and the inflate cap, over real files.

#include "world_observatory/region_file.hpp"

#include <gtest/gtest.h>
#include <sys/socket.h>
#include <sys/stat.h>
#include <sys/un.h>
#include <unistd.h>

#include <cstring>

#include "tests/support/nbt_writer.hpp"
#include "tests/support/region_writer.hpp"
#include "tests/support/temp_dir.hpp"

namespace strandel {
namespace {

namespace fs = std::filesystem;
using testing::ChunkCompression;
using testing::Nbt;
using testing::RegionWriter;

// Writes region files into a temporary world, reads chunks back through the production readers,
// and compares payloads byte for byte and failures by code and, in many cases, by full message. A
// test writes a file under region coordinates and then reads it with chunk coordinates, 32 chunks
// to a region side, so chunk x 64 lands in region 2. A read has three outcomes that the tests keep
// apart: an error, an absent chunk, or bytes. Some tests skip the region file and hand compressed
// bytes straight to the decompressor. The last few check text and path helpers and touch no files.
std::string small_chunk(std::int32_t marker) {
  return testing::encode_nbt(Nbt::compound().set("xPos", Nbt::int_(marker)).set("Status", Nbt::string("minecraft:full")));
}

// Converts to unsigned bytes so that expected text compares directly with a decoded payload;
// embedded zero bytes are kept, as the view carries its own length.
std::vector<std::uint8_t> as_bytes(std::string_view s) { return {s.begin(), s.end()}; }

// GoogleTest builds a new fixture for each test, so region files do not carry over between tests.
// Within one test they do, which is why loops rewrite or remove them.
class RegionRead : public ::testing::Test {
 protected:
  // The root is made canonical first, so a symlink on the way to the temporary directory is
  // already resolved before paths are compared with it or quoted in expected messages.
  RegionRead() : root(fs::canonical(tmp.path())), region(root / "region") { fs::create_directories(region); }

  // The outer layer holds an error, the inner one is empty for a chunk that does not exist. Check
  // the outer layer before the inner one, and both before taking the bytes with a double
  // dereference.
  std::expected<std::optional<std::vector<std::uint8_t>>, SurfaceDecodeError> read(std::int32_t x, std::int32_t z) {
    return read_selected_chunk_payload(root, region, x, z);
  }
  // Takes region coordinates, not chunk coordinates. Error messages quote this path, so expected
  // texts are built from it.
  std::string region_path(std::int32_t rx, std::int32_t rz) {
    return (region / testing::region_file_name(rx, rz)).string();
  }

  // Members are initialized in declaration order: root is computed from tmp and region from root,
  // so this order must stay.
  testing::TempDir tmp;
  fs::path root;
  fs::path region;
};

TEST_F(RegionRead, ChunksAreFoundInTheirRegionAtTheirIndex) {
  // Chunk (-1, -1) belongs to region (-1, -1), since the division rounds down; rounding toward
  // zero would pick region 0. Its place inside is (31, 31), and 31 + 31 * 32 = 1023.
  RegionWriter().put(1023, small_chunk(-1), ChunkCompression::gzip).write(region, -1, -1);
  RegionWriter().put(0, small_chunk(32), ChunkCompression::zlib).write(region, 1, 0);
  RegionWriter().put(5, small_chunk(5), ChunkCompression::none).write(region, 0, 0);

  // Each marker ends up in the chunk's xPos, so reading the wrong slot or the wrong region gives
  // different bytes and fails the comparison.
  struct Case {
    std::int32_t x, z;
    std::int32_t marker;
  } cases[] = {{-1, -1, -1}, {32, 0, 32}, {5, 0, 5}};
  for (const auto& c : cases) {
    auto payload = read(c.x, c.z);
    ASSERT_TRUE(payload.has_value()) << c.x << "," << c.z << ": " << payload.error().message;
    ASSERT_TRUE(payload->has_value()) << c.x << "," << c.z;
    EXPECT_EQ(**payload, as_bytes(small_chunk(c.marker))) << c.x << "," << c.z;
  }
}

// Absence is a successful read with nothing in it, not an error. The four cases reach that result
// at different stages: folder, file, header and location entry.
TEST_F(RegionRead, NeverGeneratedChunksAreAbsent) {
  // Region 2 is the file that chunk x 64 maps to below. It has no header at all, yet counts as
  // empty and not as damaged.
  testing::write_file(region / "r.2.0.mca", "");
  RegionWriter().put(0, small_chunk(0)).write(region, 0, 0);
  struct Case {
    const char* what;
    fs::path folder;
    std::int32_t x, z;
  } cases[] = {
      {"no region file", region, 100, 100},
      {"no region folder", root / "DIM-1" / "region", 0, 0},
      {"an empty region file", region, 64, 0},
      {"a zero location entry", region, 1, 0},
  };
  for (const auto& c : cases) {
    auto payload = read_selected_chunk_payload(root, c.folder, c.x, c.z);
    ASSERT_TRUE(payload.has_value()) << c.what << ": " << payload.error().message;
    EXPECT_FALSE(payload->has_value()) << c.what;
  }
}

TEST_F(RegionRead, BrokenLayoutsFailWithTheirCodes) {
  // 32 MiB, the largest decompressed size accepted. Zeros compress so well that the record stays
  // far below the limit on stored records, so the inflate limit is the one that is hit.
  const std::string big_zero(33'554'432, '\0');
  struct Case {
    const char* what;
    RegionWriter writer;
    // When set, the file is given this length after its content is laid out, which cuts it short;
    // otherwise the writer's own length stands.
    std::optional<std::size_t> size;
    std::int32_t x;
    SurfaceDecodeError expected;
  };
  std::vector<Case> cases;
  // Location entries take 4 bytes each, so the entry of chunk 31 lies at bytes 124 to 127, past
  // the cut at 100. Chunk 0 would still find its entry in such a file.
  cases.push_back({"a header cut at 100 bytes", RegionWriter(), 100, 31,
                   {"REGION_HEADER_INVALID",
                    "Could not read chunk location from " + region_path(0, 0) + ": unexpected end of file"}});
  // The header fills sectors 0 and 1 of 4096 bytes each, so 2 is the lowest offset a record can
  // have.
  cases.push_back({"sector offset 1", RegionWriter().set_location(0, 1, 1), std::nullopt, 0,
                   {"CHUNK_LOCATION_INVALID", "Chunk location points inside the Anvil header or has no sectors."}});
  // The offset is valid here and the entry is not zero as a whole, so this is a broken location
  // and not an absent chunk.
  cases.push_back({"sector count 0", RegionWriter().set_location(0, 2, 0), std::nullopt, 0,
                   {"CHUNK_LOCATION_INVALID", "Chunk location points inside the Anvil header or has no sectors."}});
  // Offset 2 plus 2 sectors ends at 4 * 4096 = 16,384, beyond the 12,287 bytes the file has.
  cases.push_back({"sectors outside the file", RegionWriter().put(0, small_chunk(0)).set_location(0, 2, 2), 12'287, 0,
                   {"CHUNK_LOCATION_INVALID", "Chunk location extends beyond the Anvil file."}});
  // The length counts the compression byte, so 0 and 1 leave no payload. One sector has room for
  // 4096 - 4 = 4092 bytes after the length field, so 4093 is one too many, and 16,777,217 is one
  // byte over 16 MiB.
  for (std::uint32_t length : {0u, 1u, 4093u, 16'777'217u}) {
    cases.push_back({"length out of range", RegionWriter().put(0, small_chunk(0)).set_length(0, length), std::nullopt,
                     0, {"CHUNK_LENGTH_INVALID", "Chunk payload length is outside its allocated sectors."}});
  }
  // Types 1 to 4 are supported, so 0 and 5 sit just outside that range. 127 is the largest value
  // without the high bit, which marks a chunk kept in a separate file.
  for (std::uint8_t compression : {0, 5, 127}) {
    cases.push_back({"compression byte", RegionWriter().put_raw(0, compression, "abc"), std::nullopt, 0,
                     {"UNSUPPORTED_COMPRESSION",
                      "Unsupported Anvil compression type " + std::to_string(compression) + "."}});
  }
  cases.push_back({"an LZ4 stream that is not one", RegionWriter().put_raw(0, 4, "not LZ4 at all, no header"),
                   std::nullopt, 0,
                   {"CHUNK_DECOMPRESSION_FAILED",
                    "Could not decompress chunk payload: LZ4 block at byte 0 does not start with LZ4Block"}});
  // A zlib header read as a 16-bit number must be a multiple of 31. The letters "no" give 0x6E6F =
  // 28,271, which leaves 30, so inflating stops before any output.
  cases.push_back({"a zlib stream that is not one", RegionWriter().put_raw(0, 2, "not zlib at all"), std::nullopt, 0,
                   {"CHUNK_DECOMPRESSION_FAILED", "Could not decompress chunk payload: incorrect header check"}});
  {
    std::string cut = testing::gzip_bytes(small_chunk(7));
    // The gzip trailer is 8 bytes, so cutting 12 also removes the last 4 bytes of the compressed
    // data.
    cut.resize(cut.size() - 12);
    cases.push_back({"a gzip stream cut before its end", RegionWriter().put_raw(0, 1, cut), std::nullopt, 0,
                     {"CHUNK_DECOMPRESSION_FAILED",
                      "Could not decompress chunk payload: compressed data is damaged or ends before its end marker"}});
  }
  cases.push_back({"a gzip stream that is not one", RegionWriter().put_raw(0, 1, "not gzip at all"), std::nullopt, 0,
                   {"CHUNK_DECOMPRESSION_FAILED", "Could not decompress chunk payload: incorrect header check"}});
  {
    // The content inflates completely here; the failure comes from the check that follows it, so
    // decoded bytes must not be returned before that check has passed.
    std::string flipped = testing::zlib_bytes(small_chunk(7));
    flipped[flipped.size() - 1] ^= 1;  // the Adler-32 of the content
    cases.push_back({"a zlib stream whose check fails", RegionWriter().put_raw(0, 2, flipped), std::nullopt, 0,
                     {"CHUNK_DECOMPRESSION_FAILED",
                      "Could not decompress chunk payload: compressed data is damaged or ends before its end marker"}});
  }
  {
    // The gzip trailer's size is only a hint for the first try, and is
    // checked once the content is out.
    std::string lying = testing::gzip_bytes(small_chunk(7));
    // The size field is little-endian, so these bytes claim 0x7FFFFFFF, about 2 GiB. The expected
    // error is a damaged stream and not a chunk that is too large, because the claim alone does
    // not count against the limit.
    lying.replace(lying.size() - 4, 4, std::string("\xff\xff\xff\x7f", 4));
    cases.push_back({"a gzip trailer whose size lies", RegionWriter().put_raw(0, 1, lying), std::nullopt, 0,
                     {"CHUNK_DECOMPRESSION_FAILED",
                      "Could not decompress chunk payload: compressed data is damaged or ends before its end marker"}});
  }
  // One byte over the limit is tried with gzip and then with the writer's default compression, as
  // both must stop at the same size.
  cases.push_back({"32 MiB and one byte as gzip", RegionWriter().put(0, big_zero + "x", ChunkCompression::gzip),
                   std::nullopt, 0, {"CHUNK_TOO_LARGE", "Decompressed chunk exceeds the Surface Truth limit."}});
  cases.push_back({"32 MiB and one byte", RegionWriter().put(0, big_zero + "x"), std::nullopt, 0,
                   {"CHUNK_TOO_LARGE", "Decompressed chunk exceeds the Surface Truth limit."}});

  for (auto& c : cases) {
    // The cases share one file name, so the previous layout is removed before the next one is
    // written.
    fs::remove(region / "r.0.0.mca");
    c.writer.write(region, 0, 0, c.size);
    auto payload = read(c.x, 0);
    // Stops the test before error() is called on a result that holds a value, which is undefined
    // behaviour.
    ASSERT_FALSE(payload.has_value()) << c.what;
    EXPECT_EQ(payload.error(), c.expected) << c.what << ": " << payload.error().code << " " << payload.error().message;
  }
}

TEST_F(RegionRead, BoundariesThatStillRead) {
  const std::string exact(33'554'432, '\0');
  // A one-sector record holds at most 4092 bytes after the length field.
  RegionWriter().put_raw(0, 3, std::string(4091, 'a')).write(region, 0, 0);
  // 4091 bytes plus the compression byte make 4092, and with the 4-byte length field the record
  // fills its 4096-byte sector exactly.
  auto full = read(0, 0);
  ASSERT_TRUE(full.has_value()) << full.error().message;
  EXPECT_EQ((*full)->size(), 4091u);

  // A 100-byte file still holds the entry of chunk (0, 0): zero, absent.
  RegionWriter().write(region, 1, 0, 100);
  auto early = read(32, 0);
  ASSERT_TRUE(early.has_value());
  EXPECT_FALSE(early->has_value());

  // Offset 2, count 2 in a 16,384-byte file reads.
  RegionWriter().put(0, small_chunk(3)).set_location(0, 2, 2).write(region, 2, 0, 16'384);
  // The record ends exactly where the file does, which is allowed. The second sector is padding:
  // the length field, not the sector count, decides how much is payload.
  auto fits = read(64, 0);
  ASSERT_TRUE(fits.has_value()) << fits.error().message;
  EXPECT_EQ(**fits, as_bytes(small_chunk(3)));

  // Exactly 32 MiB must pass in both formats. The same content with one more byte is refused in
  // BrokenLayoutsFailWithTheirCodes.
  for (auto compression : {ChunkCompression::zlib, ChunkCompression::gzip}) {
    RegionWriter().put(0, exact, compression).write(region, 3, 0);
    auto big = read(96, 0);
    ASSERT_TRUE(big.has_value()) << big.error().message;
    EXPECT_EQ((*big)->size(), exact.size());
  }
}

TEST_F(RegionRead, TrailingBytesAfterAGzipMemberAreIgnored) {
  std::string stored = testing::gzip_bytes(small_chunk(9)) + "trailing garbage";
  // Type 1 is gzip. The bytes go straight to the decompressor, so no sector or length rule is
  // involved.
  auto out = decompress_chunk(1, as_bytes(stored));
  ASSERT_TRUE(out.has_value()) << out.error().message;
  EXPECT_EQ(*out, as_bytes(small_chunk(9)));
}

// As Java's GZIPInputStream (17 and 21), which the game reads chunks with,
// reads them: a header's reserved flag bits ignored and its checksum,
// when flagged, checked; every member, one after another, all within the
// one cap; bytes that start no member, a header whose checksum fails among
// them, end the stream.
TEST_F(RegionRead, GzipHeadersAndMembersAreReadAsJavaReadsThem) {
  const std::string nbt = small_chunk(7) + std::string(3000, 'x');
  // The content is split after 10 bytes, so a result tells whether the second member was read:
  // either the whole text comes back or just its first 10 bytes.
  const std::string first = testing::gzip_bytes(nbt.substr(0, 10)), second = testing::gzip_bytes(nbt.substr(10));
  std::string damaged = second;
  // The last 8 bytes of a member are the CRC and then the size, 4 bytes each. The sixth byte from
  // the end is inside the CRC, and the size stays correct.
  damaged[damaged.size() - 6] ^= 1;  // the CRC of the second member
  // Two halves reach the limit exactly, which shows that it applies to the sum of the members and
  // not to each one.
  const std::string half(kMaxChunkBytes / 2, '\0');
  auto header_check_fails = [](std::string member) {
    // The fixed header is 10 bytes long. Byte 10 belongs to the checksum just when no other
    // optional field is flagged, so use this with flag 0x02 alone. The member is passed by value,
    // so the caller's string is unchanged.
    member[10] ^= 1;  // the header checksum, right after the fixed header
    return member;
  };
  // In the flag byte, 0x02 announces the header checksum and 0xE0 covers the three reserved bits;
  // 0xFE sets those plus the extra field, name and comment. A failing header checksum is an error
  // in the first member but ends the stream quietly in a later one, whereas damage after a valid
  // later header fails the whole read.
  struct Case {
    const char* what;
    std::string stored;
    std::string read;  // the bytes, or "CODE: message"
  } cases[] = {
      {"two members", first + second, nbt},
      {"three members, the last empty", first + second + testing::gzip_bytes(""), nbt},
      {"two members and trailing bytes", first + second + "trailing garbage", nbt},
      {"a reserved flag bit", testing::gzip_bytes_flagged(nbt, 0x20), nbt},
      {"every reserved flag bit and every field", testing::gzip_bytes_flagged(nbt, 0xFE), nbt},
      {"a header checksum that holds", testing::gzip_bytes_flagged(nbt, 0x02), nbt},
      {"a header checksum that fails", header_check_fails(testing::gzip_bytes_flagged(nbt, 0x02)),
       "CHUNK_DECOMPRESSION_FAILED: Could not decompress chunk payload: header crc mismatch"},
      {"a second member with reserved flag bits", first + testing::gzip_bytes_flagged(nbt.substr(10), 0xE0), nbt},
      {"a second member whose header checksum fails",
       first + header_check_fails(testing::gzip_bytes_flagged(nbt.substr(10), 0x02)), nbt.substr(0, 10)},
      {"a second member damaged", first + damaged,
       "CHUNK_DECOMPRESSION_FAILED: Could not decompress chunk payload: compressed data is damaged or ends before its "
       "end marker"},
      {"two members of 16 MiB", testing::gzip_bytes(half) + testing::gzip_bytes(half), half + half},
      {"two members one byte over 32 MiB", testing::gzip_bytes(half) + testing::gzip_bytes(half + "x"),
       "CHUNK_TOO_LARGE: Decompressed chunk exceeds the Surface Truth limit."},
  };
  for (const auto& c : cases) {
    RegionWriter().put_raw(0, 1, c.stored).write(region, 0, 0);
    auto payload = read(0, 0);
    // Folds bytes and errors into one string so that a single comparison covers both kinds of
    // case.
    const std::string got = !payload ? std::string(payload.error().code) + ": " + payload.error().message
                                     : std::string((*payload)->begin(), (*payload)->end());
    // A plain boolean check keeps GoogleTest from printing strings of up to 32 MiB when they
    // differ; the message shows the first 200 bytes.
    EXPECT_TRUE(got == c.read) << c.what << ": " << got.substr(0, 200);
  }
}

// Uncompressed data is held to the same limit. A region record stops at 16 MiB and could not carry
// this much, so the decompressor is called directly.
TEST_F(RegionRead, StoredPayloadsAboveTheLimitAreTooLarge) {
  std::vector<std::uint8_t> big(kMaxChunkBytes + 1);
  EXPECT_EQ(decompress_chunk(3, big).error().code, std::string_view("CHUNK_TOO_LARGE"));
  // Dropping one byte brings the input to exactly the limit, which is accepted.
  big.pop_back();
  EXPECT_TRUE(decompress_chunk(3, big).has_value());
}

// What a payload came to is told for a refused one too, so a scan can
// charge it: the bytes its decoder wrote before it failed or passed the
// limit, never the room the reused buffer had from the chunks before.
TEST_F(RegionRead, ARefusedPayloadTellsHowFarItWasInflated) {
  const std::string exact(kMaxChunkBytes, '\0');
  // Stored 64 KiB blocks have a 21-byte header each, so the second header starts at 21 + 65,536
  // and its checksum 17 bytes further on. That block is written out before its checksum is
  // compared, so all 128 KiB count.
  std::string lz4_second_block_damaged = testing::lz4_block_bytes(std::string(128 * 1024, 'x'), true);
  lz4_second_block_damaged[21 + 65536 + 17] ^= 1;  // the second block's checksum
  // One LZ4 block whose header claims 32 MiB: 16 KiB compressed to a few
  // dozen bytes, and 1,000 literals followed by a match reaching back
  // before the block's start.
  const std::string lz4_of_16_kib = testing::lz4_block_bytes(std::string(16 * 1024, 'x'));
  // Removes the 21-byte block header in front and the 21-byte end block behind, leaving the bare
  // compressed data to be wrapped in a header with a false size.
  const std::string lz4_claiming_32_mib =
      testing::lz4_block_claiming(lz4_of_16_kib.substr(21, lz4_of_16_kib.size() - 42), kMaxChunkBytes);
  // The first byte asks for 15 literals and more: 15 + 3 * 255 + 0xDC (220) = 1000. The match that
  // follows has offset 0xFFFF = 65,535 with just 1000 bytes written so far, so decoding fails
  // there.
  const std::string lz4_breaking_after_1000 = testing::lz4_block_claiming(
      "\xF0\xFF\xFF\xFF\xDC" + std::string(1000, 'y') + "\xFF\xFF\x50" + "abcde", kMaxChunkBytes);
  std::string gzip_claiming_more = testing::gzip_bytes(small_chunk(1));
  // Bit 0x40 in the third byte of the little-endian size adds 0x400000. The claim stays below the
  // limit, so it could serve as a buffer size, but the count must still be what was really
  // written.
  gzip_claiming_more[gzip_claiming_more.size() - 2] ^= 0x40;  // the trailer's size, 4 MiB more
  // The case of 32 members holds 1 MiB + 4096 bytes in each. After 31 members 32,632,832 bytes are
  // out, still under the limit, and the last member passes it. A wrong zlib header gives 0, since
  // nothing was decoded.
  struct Case {
    const char* what;
    std::uint8_t compression;
    std::string stored;
    const char* code;  // "" when it reads
    std::size_t inflated;
  } cases[] = {
      {"zlib", 2, testing::zlib_bytes(small_chunk(1)), "", small_chunk(1).size()},
      {"stored", 3, small_chunk(1), "", small_chunk(1).size()},
      {"zlib past the limit", 2, testing::zlib_bytes(exact + "x"), "CHUNK_TOO_LARGE", kMaxChunkBytes + 1},
      {"exactly the limit with a wrong checksum", 2, testing::zlib_bytes_wrong_checksum(exact),
       "CHUNK_DECOMPRESSION_FAILED", kMaxChunkBytes},
      {"32 gzip members past the limit", 1, testing::gzip_members(std::string((1u << 20) + 4096, '\0'), 32),
       "CHUNK_TOO_LARGE", kMaxChunkBytes + 1},
      {"LZ4 failing in its second block", 4, lz4_second_block_damaged, "CHUNK_DECOMPRESSION_FAILED", 128 * 1024},
      // The buffer now has 32 MiB of room.
      {"zlib with a wrong checksum", 2, testing::zlib_bytes_wrong_checksum(small_chunk(1)),
       "CHUNK_DECOMPRESSION_FAILED", small_chunk(1).size()},
      {"gzip whose trailer claims more", 1, gzip_claiming_more, "CHUNK_DECOMPRESSION_FAILED", small_chunk(1).size()},
      {"zlib whose header is wrong", 2, "\x78\x9d" + testing::zlib_bytes(small_chunk(1)).substr(2),
       "CHUNK_DECOMPRESSION_FAILED", 0},
      {"LZ4 of 16 KiB claiming 32 MiB", 4, lz4_claiming_32_mib, "CHUNK_DECOMPRESSION_FAILED", 16 * 1024},
      {"LZ4 claiming 32 MiB that breaks after 1,000 bytes", 4, lz4_breaking_after_1000, "CHUNK_DECOMPRESSION_FAILED",
       1000},
  };
  // Shared by all cases on purpose, so their order matters: the 32 MiB cases come before the small
  // failing ones, which would report the leftover room if the count were taken from the buffer.
  std::vector<std::uint8_t> buffer;
  for (const auto& c : cases) {
    std::size_t inflated = 0;
    auto out = decompress_chunk_into(c.compression, as_bytes(c.stored), buffer, &inflated);
    // The string_view on one side makes this a comparison of text and not of pointers.
    EXPECT_EQ(out ? "" : out.error().code, std::string_view(c.code)) << c.what;
    // The limit's byte more tells "too large".
    EXPECT_GE(inflated, c.inflated) << c.what;
    // Together the bounds leave one byte of slack: 16,384 may be told as 16,385, but the 32 MiB
    // that the header claims would fail.
    EXPECT_LE(inflated, c.inflated + 1) << c.what;
  }
}

TEST_F(RegionRead, ARegionLinkedOutsideTheWorldEscapes) {
  testing::TempDir outside;
  auto target = RegionWriter().put(0, small_chunk(1)).write(outside.path(), 0, 0);
  // The target is a readable region with a valid chunk, so the refusal can come just from where
  // the link leads. The message names the link, not its target.
  fs::create_symlink(target, region / "r.0.0.mca");
  auto payload = read(0, 0);
  ASSERT_FALSE(payload.has_value());
  EXPECT_EQ(payload.error(),
            (SurfaceDecodeError{"REGION_PATH_ESCAPE", "Anvil region escapes the selected world: " + region_path(0, 0)}));

  // A link loop cannot be resolved; metadata fails first, so it is absent.
  fs::create_symlink(region / "r.1.0.mca", region / "r.1.0.mca");
  // Unlike the link above, this one has no target to judge, so the outcome is absence and not an
  // escape.
  auto loop = read(32, 0);
  ASSERT_TRUE(loop.has_value());
  EXPECT_FALSE(loop->has_value());

  // A region that is a folder opens but cannot be read.
  fs::create_directories(region / "r.2.0.mca");
  // Chunk x 64 maps to the folder. Opening a directory for reading succeeds on Linux and the first
  // read fails, so the error is about the header and not about opening.
  auto folder = read(64, 0);
  ASSERT_FALSE(folder.has_value());
  EXPECT_STREQ(folder.error().code, "REGION_HEADER_INVALID");
}

TEST_F(RegionRead, ThingsThatAreNoRegionFileFailOrReadAsEmpty) {
  // A socket cannot be opened as a file.
  int sock = ::socket(AF_UNIX, SOCK_STREAM, 0);
  ASSERT_GE(sock, 0);
  sockaddr_un address{};
  address.sun_family = AF_UNIX;
  const std::string socket_path = region_path(0, 0);
  // sun_path is a small fixed array, so the temporary path must fit with its terminating zero
  // before it is copied in.
  ASSERT_LT(socket_path.size(), sizeof(address.sun_path));
  std::strcpy(address.sun_path, socket_path.c_str());
  // Binding creates the socket's entry in the file system, under the name the reader will look
  // for. Closing the descriptor later does not remove it.
  ASSERT_EQ(::bind(sock, reinterpret_cast<sockaddr*>(&address), sizeof(address)), 0);
  auto opened = read(0, 0);
  ::close(sock);
  ASSERT_FALSE(opened.has_value());
  EXPECT_EQ(opened.error(), (SurfaceDecodeError{"REGION_READ_FAILED", "Could not open Anvil region " + socket_path +
                                                                           ": No such device or address (os error 6)"}));

  // A FIFO without a writer reads as an empty file instead of blocking.
  ASSERT_EQ(::mkfifo((region / "r.1.0.mca").c_str(), 0600), 0);
  // A plain blocking open would wait here for a writer and hang the test. With no writer the read
  // returns end of file at once, which is treated like an empty region.
  auto fifo = read(32, 0);
  ASSERT_TRUE(fifo.has_value());
  EXPECT_FALSE(fifo->has_value());
}

TEST_F(RegionRead, LZ4BlockStreamsAsTheGameWritesThem) {
  // The 5000 repeated letters make the content compressible and long enough to span several blocks
  // of 1 KiB.
  const std::string nbt = small_chunk(42) + std::string(5000, 'x');
  struct Case {
    const char* what;
    std::string stored;
  } cases[] = {
      {"one compressed block", testing::lz4_block_bytes(nbt)},
      {"one stored block", testing::lz4_block_bytes(nbt, /*stored=*/true)},
      {"compressed blocks of 1 KiB", testing::lz4_block_bytes(nbt, false, 1024)},
      {"stored blocks of 1 KiB and trailing bytes", testing::lz4_block_bytes(nbt, true, 1024) + "after the end"},
  };
  for (const auto& c : cases) {
    RegionWriter().put_raw(0, 4, c.stored).write(region, 0, 0);
    auto payload = read(0, 0);
    ASSERT_TRUE(payload.has_value()) << c.what << ": " << payload.error().message;
    EXPECT_EQ(**payload, as_bytes(nbt)) << c.what;
  }
  // The cases above store prepared streams as type 4; here the writer compresses the chunk and
  // sets the type itself.
  RegionWriter().put(0, nbt, ChunkCompression::lz4).write(region, 0, 0);
  EXPECT_EQ(**read(0, 0), as_bytes(nbt));

  // Damage the stream: a checksum, the end block, a length, the limit.
  auto failure = [&](std::string stored) {
    auto out = decompress_chunk(4, as_bytes(stored));
    // An unexpected success becomes the text "decoded", so it fails the comparison with a readable
    // message.
    return out ? std::string("decoded") : std::string(out.error().code) + ": " + out.error().message;
  };
  std::string bad_check = testing::lz4_block_bytes(nbt);
  // A block header is 8 bytes of magic, 1 token byte and three 4-byte fields: compressed length,
  // original length and checksum. The checksum therefore starts at byte 17.
  bad_check[17] ^= 1;
  EXPECT_EQ(failure(bad_check), "CHUNK_DECOMPRESSION_FAILED: Could not decompress chunk payload: LZ4 block at byte 0 "
                                "fails its checksum");
  std::string no_end = testing::lz4_block_bytes(nbt);
  // The end block is a bare 21-byte header, so the data blocks stay whole and just the end marker
  // is gone.
  no_end.resize(no_end.size() - 21);
  EXPECT_EQ(failure(no_end), "CHUNK_DECOMPRESSION_FAILED: Could not decompress chunk payload: compressed stream ended "
                             "before its end marker");
  std::string too_long = testing::lz4_block_bytes(nbt, true, 1024);
  // Bytes 13 to 16 hold the original length, lowest byte first. The content is untouched, so the
  // header has to be rejected on its numbers, before the checksum is looked at.
  too_long[13] = char(0xFF);  // original length 1279 in a 1 KiB block
  too_long[14] = char(0x04);
  EXPECT_EQ(failure(too_long), "CHUNK_DECOMPRESSION_FAILED: Could not decompress chunk payload: LZ4 block at byte 0 "
                               "has an invalid header");
  const std::string exact(kMaxChunkBytes, '\0');
  // Eight blocks of 4 MiB reach the limit exactly; the extra byte in the next check needs a ninth
  // block.
  EXPECT_EQ(decompress_chunk(4, as_bytes(testing::lz4_block_bytes(exact, false, 4u << 20)))->size(), exact.size());
  EXPECT_EQ(failure(testing::lz4_block_bytes(exact + "x", false, 4u << 20)),
            "CHUNK_TOO_LARGE: Decompressed chunk exceeds the Surface Truth limit.");
}

TEST_F(RegionRead, ExternalChunksAreReadFromBesideTheirRegion) {
  // Uncompressed must stay last: the size checks further down replace the external file but keep
  // the region record from the final round, and they count on its bytes being taken as they are.
  for (auto compression : {ChunkCompression::zlib, ChunkCompression::gzip, ChunkCompression::lz4,
                           ChunkCompression::none}) {
    fs::remove_all(region);
    // Chunk (-3, 2) is in region (-1, 0) at place (29, 2), so its index is 29 + 2 * 32 = 93. The
    // external file is named after the chunk's own coordinates.
    RegionWriter().put_external(testing::chunk_index(-3, 2), small_chunk(-3), compression).write(region, -1, 0);
    ASSERT_TRUE(fs::exists(region / "c.-3.2.mcc"));
    auto payload = read(-3, 2);
    ASSERT_TRUE(payload.has_value()) << payload.error().message;
    EXPECT_EQ(**payload, as_bytes(small_chunk(-3)));
  }

  auto failure = [&] {
    // The same chunk is read for each failure below. Its region file stays as it is, and what lies
    // under the external file's name changes.
    auto payload = read(-3, 2);
    return payload ? std::string("read") : std::string(payload.error().code) + ": " + payload.error().message;
  };
  const std::string mcc = (region / "c.-3.2.mcc").string();
  // The region still says that the chunk exists, so a missing external file is an error and not an
  // absent chunk.
  fs::remove(region / "c.-3.2.mcc");
  EXPECT_EQ(failure(), "EXTERNAL_CHUNK_MISSING: Chunk is stored in " + mcc +
                           " beside its region file, but that file cannot be read: No such file or directory (os error 2)");
  // Stored uncompressed (the last record written above): 16 MiB is a
  // payload, one byte more is not.
  testing::write_file(region / "c.-3.2.mcc", std::string(kMaxChunkRecordLength, 'x'));
  auto exact = read(-3, 2);
  ASSERT_TRUE(exact.has_value()) << exact.error().message;
  EXPECT_EQ((*exact)->size(), kMaxChunkRecordLength);
  testing::write_file(region / "c.-3.2.mcc", std::string(kMaxChunkRecordLength + 1, 'x'));
  EXPECT_EQ(failure(), "CHUNK_LENGTH_INVALID: External chunk " + mcc +
                           " holds 16777217 bytes; a chunk payload holds 1 byte to 16 MiB.");
  testing::write_file(region / "c.-3.2.mcc", "");
  EXPECT_EQ(failure(), "CHUNK_LENGTH_INVALID: External chunk " + mcc +
                           " holds 0 bytes; a chunk payload holds 1 byte to 16 MiB.");
  // Something under the file's name that is no file is named for what it is.
  fs::remove(region / "c.-3.2.mcc");
  // A FIFO in place of a region file reads as empty, but here the region promises a payload, so it
  // is refused by kind.
  ASSERT_EQ(::mkfifo((region / "c.-3.2.mcc").c_str(), 0600), 0);
  EXPECT_EQ(failure(), "REGION_READ_FAILED: Could not open external chunk " + mcc +
                           ": it is a FIFO (named pipe), not a chunk file.");
  fs::remove(region / "c.-3.2.mcc");
  fs::create_directories(region / "c.-3.2.mcc");
  EXPECT_EQ(failure(), "REGION_READ_FAILED: Could not open external chunk " + mcc + ": it is a folder, not a chunk file.");
  fs::remove(region / "c.-3.2.mcc");
  testing::TempDir outside;
  testing::write_file(outside.path() / "c.-3.2.mcc", testing::zlib_bytes(small_chunk(-3)));
  // The name had to be freed first, as creating a symlink fails when something is already there.
  // The outside file is readable, so the refusal rests on its location.
  fs::create_symlink(outside.path() / "c.-3.2.mcc", region / "c.-3.2.mcc");
  EXPECT_EQ(failure(), "REGION_PATH_ESCAPE: External chunk escapes the selected world: " + mcc);
}

TEST_F(RegionRead, EntriesThatShareSectorsAreRefused) {
  // Three slots pointing at sector 2 (entry 0x201), as a damaged header has them.
  RegionWriter shared;
  shared.put(0, small_chunk(0));
  // An entry is the sector offset shifted left by 8 bits plus the count: 2 * 256 + 1 = 0x201. The
  // record itself is intact; just the sharing makes it unusable.
  for (int index : {1, 2}) shared.set_location(index, 2, 1);
  shared.write(region, 0, 0);
  // The message names the first other chunk in index order that shares the sectors, so chunk 0 is
  // told about chunk 1, and chunks 1 and 2 are told about chunk 0.
  for (auto [x, other] : {std::pair{0, "1, 0"}, std::pair{1, "0, 0"}, std::pair{2, "0, 0"}}) {
    auto payload = read(x, 0);
    ASSERT_FALSE(payload.has_value()) << x;
    EXPECT_EQ(payload.error(), (SurfaceDecodeError{"CHUNK_SECTORS_OVERLAP",
                                                   std::string("Chunk record shares its sectors with chunk ") + other +
                                                       "; the region header is damaged."}))
        << x << ": " << payload.error().message;
  }

  // A record reaching into the next one taints both; the others still read.
  RegionWriter overlapping;
  for (int index : {0, 1, 2}) overlapping.put(index, small_chunk(index));
  // The three records lie in sectors 2, 3 and 4. Stretching the first to two sectors makes it
  // cover sector 3, so chunk 1 is refused although its own entry is correct.
  overlapping.set_location(0, 2, 2).write(region, 0, 0);
  EXPECT_STREQ(read(0, 0).error().code, "CHUNK_SECTORS_OVERLAP");
  EXPECT_STREQ(read(1, 0).error().code, "CHUNK_SECTORS_OVERLAP");
  EXPECT_EQ(**read(2, 0), as_bytes(small_chunk(2)));
}

TEST(TransportMessage, JoinsCodeAndMessage) {
  EXPECT_EQ(transport_message({"CHUNK_LENGTH_INVALID", "unexpected end of file"}),
            "CHUNK_LENGTH_INVALID: unexpected end of file");
}

// Surrounding blanks are trimmed, while an inner "." and a trailing slash are kept as written. A
// leading "." is refused, and so is "..", even where the path would stay inside. The last name
// must be exactly "region", in lower case.
TEST(RegionRoot, OnlySafeRelativePathsEndingInRegionPass) {
  struct Case {
    std::string text;
    std::string expected;  // the path, or the message
    bool ok;
  } cases[] = {
      {"region", "region", true},
      {"DIM-1/region", "DIM-1/region", true},
      {"dimensions/minecraft/the_end/region", "dimensions/minecraft/the_end/region", true},
      {"a/./region", "a/./region", true},
      {"region/", "region/", true},
      {"  region \t", "region", true},
      {"", kRegionRootNotRelativeText, false},
      {"   ", kRegionRootNotRelativeText, false},
      {"/abs/region", kRegionRootNotRelativeText, false},
      {"./region", kRegionRootEscapesText, false},
      {"../region", kRegionRootEscapesText, false},
      {"dimensions/../region", kRegionRootEscapesText, false},
      {"regions", kRegionRootEndText, false},
      {"DIM-1/regionX", kRegionRootEndText, false},
      {"DIM-1/Region", kRegionRootEndText, false},
  };
  for (const auto& c : cases) {
    auto result = validate_region_root(c.text);
    // Must stop the test on a mismatch, because the next line reads the value or the error
    // depending on c.ok.
    ASSERT_EQ(result.has_value(), c.ok) << "'" << c.text << "'";
    EXPECT_EQ(c.ok ? result->string() : result.error(), c.expected) << "'" << c.text << "'";
  }
}

TEST(RegionRoot, ForwardSlashFormKeepsPlainNames) {
  // Doubled slashes, "." parts and the trailing slash disappear, unlike in validate_region_root,
  // which keeps the text's form.
  EXPECT_EQ(path_to_forward_slashes("a//b/./region/"), "a/b/region");
  EXPECT_EQ(path_to_forward_slashes("region"), "region");
  // 0xFF cannot occur in UTF-8, so it is replaced by U+FFFD, whose encoding is EF BF BD.
  EXPECT_EQ(path_to_forward_slashes(fs::path("bad\xff/region")), "bad\xef\xbf\xbd/region");
}

}  // namespace
}  // namespace strandel
