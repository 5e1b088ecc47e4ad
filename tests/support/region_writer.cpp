/*
 * Builds region files in memory and writes them out, together with the compressed streams their
 * chunks hold. Chunk data passes through compressed_bytes into put_raw, which keeps one record per
 * index; bytes() then lays the records out in sectors and fills the tables. Overrides are kept
 * apart from the records and applied last, so a test can make the tables contradict the data. The
 * stream helpers also stand alone, for input that is malformed on purpose.
 */
#include "tests/support/region_writer.hpp"

#include <lz4.h>
#include <xxhash.h>
#include <zlib.h>

#include <stdexcept>

#include "tests/support/nbt_writer.hpp"
#include "tests/support/temp_dir.hpp"

namespace strandel::testing {

namespace {

constexpr std::size_t kSector = 4096;

// window_bits 15 writes a zlib stream, 31 a gzip member, -15 raw deflate data.
std::string deflate_bytes(std::string_view data, int window_bits) {
  z_stream z{};
  if (deflateInit2(&z, Z_DEFAULT_COMPRESSION, Z_DEFLATED, window_bits, 8, Z_DEFAULT_STRATEGY) != Z_OK) {
    throw std::runtime_error("deflateInit2 failed");
  }
  // The bound lets a single deflate call with Z_FINISH complete, so no output loop is needed; the
  // string is cut to the real size afterwards.
  std::string out(deflateBound(&z, data.size()) + 64, '\0');
  z.next_in = reinterpret_cast<Bytef*>(const_cast<char*>(data.data()));
  z.avail_in = static_cast<uInt>(data.size());
  z.next_out = reinterpret_cast<Bytef*>(out.data());
  z.avail_out = static_cast<uInt>(out.size());
  int rc = deflate(&z, Z_FINISH);
  out.resize(z.total_out);
  deflateEnd(&z);
  // Checked only after deflateEnd, so that the stream's memory is released before the throw.
  if (rc != Z_STREAM_END) throw std::runtime_error("deflate did not finish");
  return out;
}

void put_be32(std::string& out, std::size_t at, std::uint32_t v) { out.replace(at, 4, be32(v)); }

std::string le32(std::uint32_t v) {
  return {char(v & 0xFF), char((v >> 8) & 0xFF), char((v >> 16) & 0xFF), char((v >> 24) & 0xFF)};
}

// log2(block size) - 10 of the least block size that holds `bytes`.
std::uint8_t lz4_level(std::size_t bytes) {
  // Doubles from 1024 until the size fits: 65536 bytes give 6 because 1024 << 6 is 65536, while
  // 1025 bytes already need 1.
  std::uint8_t level = 0;
  while ((std::size_t(1024) << level) < bytes) ++level;
  return level;
}

std::string lz4_end_block(std::uint8_t level) {
  return "LZ4Block" + std::string(1, char(0x10 | level)) + le32(0) + le32(0) + le32(0);
}

// One block of the Java LZ4 library's stream.
std::string lz4_block(std::string_view original, std::uint8_t token_level, bool stored) {
  std::string body;
  std::uint8_t method = 0x10;
  // Empty input is kept in the stored form even when compression was asked for.
  if (!stored && !original.empty()) {
    body.resize(static_cast<std::size_t>(LZ4_compressBound(static_cast<int>(original.size()))));
    const int n = LZ4_compress_default(original.data(), body.data(), static_cast<int>(original.size()),
                                       static_cast<int>(body.size()));
    if (n <= 0) throw std::runtime_error("LZ4_compress_default failed");
    body.resize(static_cast<std::size_t>(n));
    method = 0x20;
  } else {
    body = std::string(original);
  }
  // The checksum covers the original bytes, not the compressed body, so a reader can verify it
  // only after decompressing.
  const std::uint32_t check =
      original.empty() ? 0 : static_cast<std::uint32_t>(XXH32(original.data(), original.size(), 0x9747b28c)) & 0x0FFFFFFF;
  return "LZ4Block" + std::string(1, char(method | token_level)) + le32(static_cast<std::uint32_t>(body.size())) +
         le32(static_cast<std::uint32_t>(original.size())) + le32(check) + body;
}

}  // namespace

std::string gzip_bytes(std::string_view data) { return deflate_bytes(data, 31); }
std::string zlib_bytes(std::string_view data) { return deflate_bytes(data, 15); }

std::string zlib_bytes_wrong_checksum(std::string_view data) {
  std::string stored = zlib_bytes(data);
  // The last byte belongs to the Adler-32 trailer, so flipping one bit there leaves the deflate
  // data intact.
  stored.back() = static_cast<char>(stored.back() ^ 1);
  return stored;
}

std::string gzip_bytes_flagged(std::string_view data, std::uint8_t flags) {
  std::string header = {'\x1f', '\x8b', 8, char(flags), 0, 0, 0, 0, 0, 3};
  // The explicit length keeps the zero bytes, which would end a plain C string. They encode a
  // field length of 4, then the subfield id XY with length 0. The optional fields must follow in
  // this order: extra, name, comment, header checksum.
  if (flags & 0x04) header += std::string("\x04\x00XY\x00\x00", 6);  // one subfield, empty
  if (flags & 0x08) header += std::string("chunk.nbt") + '\0';
  if (flags & 0x10) header += std::string("written by hand") + '\0';
  if (flags & 0x02) {
    // Taken over all header bytes written so far, so this step has to come last; only the low 16
    // bits are stored.
    const uLong check = crc32(0, reinterpret_cast<const Bytef*>(header.data()), static_cast<uInt>(header.size()));
    header += {char(check & 0xFF), char((check >> 8) & 0xFF)};
  }
  const uLong check = crc32(0, reinterpret_cast<const Bytef*>(data.data()), static_cast<uInt>(data.size()));
  // Raw deflate is used because the gzip header and the trailer, CRC-32 and length, are written by
  // hand here.
  return header + deflate_bytes(data, -15) + le32(static_cast<std::uint32_t>(check)) +
         le32(static_cast<std::uint32_t>(data.size()));
}

std::string gzip_members(std::string_view data, int count) {
  const std::string member = gzip_bytes(data);
  std::string stored;
  for (int i = 0; i < count; ++i) stored += member;
  return stored;
}

std::string lz4_block_bytes(std::string_view data, bool stored, std::size_t block_size) {
  const std::uint8_t level = lz4_level(block_size);
  std::string out;
  // Every block carries the level of block_size, even a shorter last one: 100000 bytes at 65536
  // make blocks of 65536 and 34464, both level 6. Empty data gives the end block alone.
  for (std::size_t at = 0; at < data.size(); at += block_size) out += lz4_block(data.substr(at, block_size), level, stored);
  return out + lz4_end_block(level);
}

std::string lz4_block_claiming(std::string_view body, std::uint32_t original) {
  const std::uint8_t level = lz4_level(original);
  return "LZ4Block" + std::string(1, char(0x20 | level)) + le32(static_cast<std::uint32_t>(body.size())) +
         le32(original) + le32(0) + std::string(body) + lz4_end_block(level);
}

std::string compressed_bytes(std::string_view data, ChunkCompression compression) {
  switch (compression) {
    case ChunkCompression::gzip: return gzip_bytes(data);
    case ChunkCompression::zlib: return zlib_bytes(data);
    case ChunkCompression::lz4: return lz4_block_bytes(data);
    case ChunkCompression::none: break;
  }
  return std::string(data);
}

std::string region_file_name(std::int32_t region_x, std::int32_t region_z) {
  return "r." + std::to_string(region_x) + "." + std::to_string(region_z) + ".mca";
}

// Masking also wraps negative coordinates into the region: chunk (-1, -1) gives 31 * 32 + 31 =
// 1023, and chunk (33, 2) gives 65.
int chunk_index(std::int32_t chunk_x, std::int32_t chunk_z) { return (chunk_z & 31) * 32 + (chunk_x & 31); }

RegionWriter& RegionWriter::put(int index, std::string_view nbt, ChunkCompression compression) {
  return put_raw(index, static_cast<std::uint8_t>(compression), compressed_bytes(nbt, compression));
}

RegionWriter& RegionWriter::put_external(int index, std::string_view nbt, ChunkCompression compression) {
  return put_external_raw(index, compression, compressed_bytes(nbt, compression));
}

RegionWriter& RegionWriter::put_external_raw(int index, ChunkCompression compression, std::string stored) {
  // put_raw goes first because it checks the index; when it throws, no external bytes are kept.
  // The empty body makes the record's length 1.
  put_raw(index, static_cast<std::uint8_t>(128 + static_cast<int>(compression)), "");
  external_[index] = std::move(stored);
  return *this;
}

RegionWriter& RegionWriter::put_raw(int index, std::uint8_t compression_byte, std::string stored) {
  if (index < 0 || index >= 1024) throw std::out_of_range("chunk index outside 0..1023");
  // Replaces the whole record, so a length set earlier for this index is dropped; set_length has
  // to follow the put.
  records_[index] = Record{compression_byte, std::move(stored), std::nullopt};
  return *this;
}

RegionWriter& RegionWriter::set_location(int index, std::uint32_t sector_offset, std::uint32_t sector_count) {
  // The offset fills the upper 24 bits and the count the low 8: offset 2 with count 1 becomes 513.
  locations_[index] = (sector_offset << 8) | (sector_count & 0xFF);
  return *this;
}

RegionWriter& RegionWriter::set_length(int index, std::uint32_t length) {
  // at() throws std::out_of_range when the index has no record yet.
  records_.at(index).length = length;
  return *this;
}

RegionWriter& RegionWriter::set_timestamp(int index, std::uint32_t seconds) {
  timestamps_[index] = seconds;
  return *this;
}

std::string RegionWriter::bytes() const {
  std::string out(2 * kSector, '\0');
  for (const auto& [index, record] : records_) {
    std::size_t at = out.size();
    // The length counts the compression byte besides the stored bytes, hence the 1; an override
    // changes only this field, not the space the record takes.
    std::uint32_t length = record.length.value_or(static_cast<std::uint32_t>(record.stored.size() + 1));
    out += be32(length);
    out += char(record.compression);
    out += record.stored;
    // Rounds up to whole sectors, including the 5 bytes before the body: 4091 stored bytes fill
    // one sector, 4092 take two.
    std::size_t sectors = (out.size() - at + kSector - 1) / kSector;
    out.resize(at + sectors * kSector, '\0');
    put_be32(out, 4 * std::size_t(index), static_cast<std::uint32_t>(((at / kSector) << 8) | (sectors & 0xFF)));
  }
  // Written after the layout loop so that overrides replace the computed entries.
  for (const auto& [index, entry] : locations_) put_be32(out, 4 * std::size_t(index), entry);
  for (const auto& [index, seconds] : timestamps_) put_be32(out, kSector + 4 * std::size_t(index), seconds);
  return out;
}

std::filesystem::path RegionWriter::write(const std::filesystem::path& folder, std::int32_t region_x,
                                          std::int32_t region_z, std::optional<std::size_t> size) const {
  std::string data = bytes();
  // A size beyond the built data pads the file with zeros instead of cutting it.
  if (size) data.resize(*size, '\0');
  auto path = folder / region_file_name(region_x, region_z);
  write_file(path, data);
  for (const auto& [index, stored] : external_) {
    // Reverses chunk_index in 64 bits, so extreme region numbers do not overflow: index 65 in
    // region (-1, -1) is chunk (-31, -30).
    const std::int64_t chunk_x = std::int64_t(region_x) * 32 + index % 32;
    const std::int64_t chunk_z = std::int64_t(region_z) * 32 + index / 32;
    write_file(folder / ("c." + std::to_string(chunk_x) + "." + std::to_string(chunk_z) + ".mcc"), stored);
  }
  return path;
}

}  // namespace strandel::testing
