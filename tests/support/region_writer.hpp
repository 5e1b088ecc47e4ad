#pragma once
// Writes Anvil region files for tests: the 4096-byte location table, the
// 4096-byte time-stamp table and chunk records in 4096-byte sectors, each
// record a big-endian length, a compression byte and the stored bytes.
// Records are laid out one after another from sector 2 in index order;
// overrides write what a damaged or hostile file holds (locations pointing
// anywhere, lengths that lie, any compression byte, a cut file). A chunk may
// also be external, as the game stores one over 1 MiB: a record of length 1
// whose compression byte carries 128, and its stored bytes in c.<x>.<z>.mcc
// beside the region file.

#include <cstdint>
#include <filesystem>
#include <map>
#include <optional>
#include <string>
#include <string_view>

namespace strandel::testing {

enum class ChunkCompression : std::uint8_t { gzip = 1, zlib = 2, none = 3, lz4 = 4 };

std::string gzip_bytes(std::string_view data);
std::string zlib_bytes(std::string_view data);

// The stream of the Java LZ4 library the game writes for compression 4,
// made by hand from its documented layout: blocks of at most block_size
// bytes, each "LZ4Block", a token (0x20 compressed or 0x10 stored, with
// log2(block_size) - 10), the compressed and original lengths and the XXH32
// (seed 0x9747b28c, top four bits cleared) little-endian, the bytes; then an
// empty end block. Blocks are compressed with liblz4 unless `stored`.
std::string lz4_block_bytes(std::string_view data, bool stored = false, std::size_t block_size = 64 * 1024);
// One LZ4 block holding `body` as its compressed bytes whose header claims
// `original` bytes (its block size the least that holds them, its checksum
// zero), then the end block: what a damaged or hostile header gives.
std::string lz4_block_claiming(std::string_view body, std::uint32_t original);
// zlib of data with its checksum changed: refused only once all of it is
// inflated.
std::string zlib_bytes_wrong_checksum(std::string_view data);
// A gzip member of data whose header has the flag byte `flags`: each field
// a flag names filled (an extra field, the name "chunk.nbt", a comment, the
// header checksum) and the reserved bits (0xE0) kept as given.
std::string gzip_bytes_flagged(std::string_view data, std::uint8_t flags);
// `count` gzip members of data, one after another.
std::string gzip_members(std::string_view data, int count);
// The bytes of data stored as `compression` (none: unchanged).
std::string compressed_bytes(std::string_view data, ChunkCompression compression);

// "r.<x>.<z>.mca"
std::string region_file_name(std::int32_t region_x, std::int32_t region_z);
// The location index of a chunk inside its region: (z & 31) * 32 + (x & 31).
int chunk_index(std::int32_t chunk_x, std::int32_t chunk_z);

class RegionWriter {
 public:
  // The chunk's uncompressed NBT, compressed as asked.
  RegionWriter& put(int index, std::string_view nbt, ChunkCompression compression = ChunkCompression::zlib);
  // A record with any compression byte and the stored bytes as given.
  RegionWriter& put_raw(int index, std::uint8_t compression_byte, std::string stored);
  // An external chunk: the record holds only 128 + compression, the
  // compressed NBT goes to c.<x>.<z>.mcc when the region is written.
  RegionWriter& put_external(int index, std::string_view nbt, ChunkCompression compression = ChunkCompression::zlib);
  // The same with the .mcc file holding `stored` as given.
  RegionWriter& put_external_raw(int index, ChunkCompression compression, std::string stored);
  // The location entry written for index instead of the laid-out one (also
  // for an index without a record).
  RegionWriter& set_location(int index, std::uint32_t sector_offset, std::uint32_t sector_count);
  // The length field written in index's record instead of the true one.
  RegionWriter& set_length(int index, std::uint32_t length);
  RegionWriter& set_timestamp(int index, std::uint32_t seconds);

  // The file's bytes, the last sector padded to 4096 bytes.
  std::string bytes() const;
  // Writes bytes() (cut to `size` bytes when given) to folder/r.<x>.<z>.mca,
  // and the external chunks beside it, and answers its path; the folder is
  // created.
  std::filesystem::path write(const std::filesystem::path& folder, std::int32_t region_x, std::int32_t region_z,
                              std::optional<std::size_t> size = std::nullopt) const;

 private:
  struct Record {
    std::uint8_t compression = 0;
    std::string stored;
    std::optional<std::uint32_t> length;
  };
  std::map<int, Record> records_;
  std::map<int, std::string> external_;  // index -> the .mcc file's bytes
  std::map<int, std::uint32_t> locations_;
  std::map<int, std::uint32_t> timestamps_;
};

}  // namespace strandel::testing
