#include "world_observatory/region_file.hpp"

#include <fcntl.h>
#include <sys/stat.h>
#include <unistd.h>
#include <libdeflate.h>
#include <zlib.h>

#include <algorithm>
#include <array>
#include <cerrno>
#include <limits>
#include <memory>
#include <optional>

#include "common/text.hpp"
#include "platform/files.hpp"
#include "platform/system_error.hpp"
#include "world_observatory/lz4_blocks.hpp"

namespace strandel {

namespace {

constexpr std::size_t kInitialInflateBytes = 256 * 1024;
// Set in a record's compression byte when the payload lies in c.<x>.<z>.mcc.
constexpr std::uint8_t kExternalChunkBit = 0x80;
// Our own text for a read that met the end of the file first.
constexpr const char* kEndOfFileText = "unexpected end of file";

SurfaceDecodeError fail(const char* code, std::string message) { return {code, std::move(message)}; }

std::uint32_t be32(const std::uint8_t* p) {
  return (std::uint32_t(p[0]) << 24) | (std::uint32_t(p[1]) << 16) | (std::uint32_t(p[2]) << 8) | p[3];
}

// Reads exactly n bytes at offset: nothing on success, else the error text.
std::optional<std::string> read_exact(int fd, std::uint8_t* out, std::size_t n, std::uint64_t offset) {
  std::size_t done = 0;
  while (done < n) {
    ssize_t got = ::pread(fd, out + done, n - done, static_cast<off_t>(offset + done));
    if (got < 0) {
      if (errno == EINTR) continue;
      return system_error_text(errno);
    }
    if (got == 0) return std::string(kEndOfFileText);
    done += static_cast<std::size_t>(got);
  }
  return std::nullopt;
}

}  // namespace

namespace {

struct FreeDecompressor {
  void operator()(libdeflate_decompressor* d) const { libdeflate_free_decompressor(d); }
};

// One decompressor per thread, kept for the thread's life: it holds no
// stream state between calls.
libdeflate_decompressor* thread_decompressor() {
  thread_local std::unique_ptr<libdeflate_decompressor, FreeDecompressor> decompressor(
      libdeflate_alloc_decompressor());
  return decompressor.get();
}

constexpr const char* kDamagedText = "compressed data is damaged or ends before its end marker";

std::uint32_t le32(const std::uint8_t* p) {
  return std::uint32_t(p[0]) | (std::uint32_t(p[1]) << 8) | (std::uint32_t(p[2]) << 16) | (std::uint32_t(p[3]) << 24);
}

// Where the deflate data of a zlib stream or gzip member starts, after its
// header as Java reads it (the game reads chunks and level.dat with
// InflaterInputStream and GZIPInputStream), or why the header is refused,
// in zlib's words. A gzip header's reserved flag bits are ignored, its extra
// field, name and comment skipped, and its header checksum, when flagged,
// checked, as GZIPInputStream does; libdeflate's own gzip reader refuses the
// reserved bits and never checks that checksum.
std::expected<std::size_t, const char*> deflate_data_start(std::span<const std::uint8_t> member,
                                                           DeflateWrapper wrapper) {
  if (wrapper == DeflateWrapper::zlib) {
    if (member.size() < 2) return std::unexpected(kDamagedText);
    if ((member[0] * 256u + member[1]) % 31 != 0) return std::unexpected("incorrect header check");
    if ((member[0] & 0x0F) != 8) return std::unexpected("unknown compression method");
    if ((member[0] >> 4) > 7) return std::unexpected("invalid window size");
    if (member[1] & 0x20) return std::unexpected("need dictionary");
    return 2;
  }
  if (member.size() >= 2 && (member[0] != 0x1F || member[1] != 0x8B)) return std::unexpected("incorrect header check");
  if (member.size() >= 3 && member[2] != 8) return std::unexpected("unknown compression method");
  if (member.size() < 10) return std::unexpected(kDamagedText);
  const std::uint8_t flags = member[3];
  std::size_t at = 10;
  if (flags & 0x04) {  // extra field: its length, then its bytes
    if (member.size() - at < 2) return std::unexpected(kDamagedText);
    at += 2 + (member[at] | (std::size_t(member[at + 1]) << 8));
    if (at > member.size()) return std::unexpected(kDamagedText);
  }
  for (const std::uint8_t text : {0x08, 0x10}) {  // file name, comment: each up to its NUL
    if (!(flags & text)) continue;
    const auto end = std::find(member.begin() + static_cast<std::ptrdiff_t>(at), member.end(), 0);
    if (end == member.end()) return std::unexpected(kDamagedText);
    at = static_cast<std::size_t>(end - member.begin()) + 1;
  }
  if (flags & 0x02) {  // the low half of the CRC-32 of the header so far
    if (member.size() - at < 2) return std::unexpected(kDamagedText);
    const std::uint32_t check = libdeflate_crc32(0, member.data(), at) & 0xFFFF;
    if ((member[at] | (std::uint32_t(member[at + 1]) << 8)) != check) return std::unexpected("header crc mismatch");
    at += 2;
  }
  return at;
}

// The trailer's length after a stream's deflate data, when it holds for the
// `output` that data inflated to: zlib's Adler-32, or gzip's CRC-32 and
// size modulo 2^32.
std::optional<std::size_t> trailer_length(std::span<const std::uint8_t> rest, DeflateWrapper wrapper,
                                          std::span<const std::uint8_t> output) {
  if (wrapper == DeflateWrapper::zlib) {
    if (rest.size() < 4 || be32(rest.data()) != libdeflate_adler32(1, output.data(), output.size())) return {};
    return 4;
  }
  if (rest.size() < 8 || le32(rest.data()) != libdeflate_crc32(0, output.data(), output.size()) ||
      le32(rest.data() + 4) != static_cast<std::uint32_t>(output.size())) {
    return {};
  }
  return 8;
}

// What a gzip member says its content holds (its size modulo 2^32, last in
// the stream): a first guess for the output, never trusted beyond the cap,
// nor beyond what deflate can expand that input to (about 1032 to 1).
std::size_t gzip_size_hint(std::span<const std::uint8_t> input) {
  if (input.size() < 18) return 0;
  const std::size_t hint = le32(input.data() + input.size() - 4);
  return hint <= input.size() * 1032 ? hint : 0;
}

// How far deflate data that libdeflate refused inflates before it breaks, at
// most `room` bytes. libdeflate tells nothing of a failed pass (it may have
// written all its room or nothing of it), and charging the room would charge
// a damaged chunk whatever a reused buffer grew to for the chunks before, so
// zlib's streaming inflater, which counts its output as it goes, inflates it
// again into a scratch buffer up to where it breaks. Only damaged data pays
// for this second pass.
std::size_t inflated_before_failure(std::span<const std::uint8_t> data, std::size_t room) {
  z_stream stream{};
  if (inflateInit2(&stream, -15) != Z_OK) return room;  // raw deflate data
  thread_local std::array<std::uint8_t, 64 * 1024> scratch;
  stream.next_in = const_cast<Bytef*>(data.data());
  stream.avail_in = static_cast<uInt>(std::min<std::size_t>(data.size(), std::numeric_limits<uInt>::max()));
  std::size_t made = 0;
  while (made < room) {
    stream.next_out = scratch.data();
    stream.avail_out = static_cast<uInt>(std::min(scratch.size(), room - made));
    const int result = inflate(&stream, Z_NO_FLUSH);
    made += static_cast<std::size_t>(stream.next_out - scratch.data());
    if (result != Z_OK) break;  // the end, the damage, or input that ends early
  }
  inflateEnd(&stream);
  return std::min(made, room);
}

}  // namespace

std::expected<std::size_t, std::string> inflate_into(std::span<const std::uint8_t> input, DeflateWrapper wrapper,
                                                     std::vector<std::uint8_t>& out, std::size_t cap,
                                                     std::size_t* written) {
  libdeflate_decompressor* decompressor = thread_decompressor();
  if (!decompressor) return std::unexpected(std::string("out of memory for the decompressor"));
  // The output size is unknown (zlib) or only hinted (gzip): try the room at
  // hand, and on running out double it up to the cap. Chunk data inflates
  // some 5 to 20 times, so most streams fit at once.
  std::size_t want = std::max(kInitialInflateBytes, input.size() * 8);
  if (wrapper == DeflateWrapper::gzip) want = std::max(want, gzip_size_hint(input));
  want = std::min(want, cap);
  if (out.size() < want) out.resize(want);
  // The header and trailer are read here, the deflate data between them by
  // libdeflate. gzip: every member in turn, each after the last one's
  // output, all within the cap.
  std::size_t produced = 0;
  if (written) *written = 0;
  for (std::span<const std::uint8_t> member = input;;) {
    const auto start = deflate_data_start(member, wrapper);
    if (!start) {
      // As GZIPInputStream, bytes after a member that do not start another
      // end the stream quietly.
      if (member.data() != input.data()) return produced;
      return std::unexpected(std::string(start.error()));
    }
    const std::span<const std::uint8_t> data = member.subspan(*start);
    const std::size_t room = std::min(out.size(), cap) - produced;
    std::size_t consumed = 0;
    std::size_t made = 0;
    const libdeflate_result result = libdeflate_deflate_decompress_ex(
        decompressor, data.data(), data.size(), out.data() + produced, room, &consumed, &made);
    if (result == LIBDEFLATE_INSUFFICIENT_SPACE) {
      if (written) *written = produced + room;  // all of the room is filled
      if (std::min(out.size(), cap) == cap) return cap;  // at least cap bytes: the caller's "too large"
      out.resize(std::min(cap, out.size() * 2));
      continue;
    }
    if (result != LIBDEFLATE_SUCCESS) {
      if (written) *written = produced + inflated_before_failure(data, room);
      return std::unexpected(std::string(kDamagedText));
    }
    if (written) *written = produced + made;
    const std::span<const std::uint8_t> rest = data.subspan(consumed);
    const auto trailer = trailer_length(rest, wrapper, {out.data() + produced, made});
    if (!trailer) return std::unexpected(std::string(kDamagedText));
    produced += made;
    member = rest.subspan(*trailer);
    if (wrapper != DeflateWrapper::gzip || member.empty()) return produced;
  }
}

std::expected<std::vector<std::uint8_t>, std::string> inflate_capped(std::span<const std::uint8_t> input,
                                                                     DeflateWrapper wrapper, std::size_t limit) {
  std::vector<std::uint8_t> out;
  auto produced = inflate_into(input, wrapper, out, limit + 1);
  if (!produced) return std::unexpected(std::move(produced.error()));
  out.resize(*produced);
  return out;
}

std::expected<std::size_t, SurfaceDecodeError> decompress_chunk_into(std::uint8_t compression,
                                                                    std::span<const std::uint8_t> bytes,
                                                                    std::vector<std::uint8_t>& out,
                                                                    std::size_t* inflated, std::size_t limit) {
  // One byte past the limit tells "too large".
  const std::size_t cap = limit + 1;
  std::size_t written = 0;
  std::expected<std::size_t, std::string> produced;
  switch (compression) {
    case 1:
    case 2:
      produced =
          inflate_into(bytes, compression == 1 ? DeflateWrapper::gzip : DeflateWrapper::zlib, out, cap, &written);
      break;
    case 3:
      produced = bytes.size();
      if (bytes.size() > limit) break;
      if (out.size() < bytes.size()) out.resize(bytes.size());
      std::copy(bytes.begin(), bytes.end(), out.begin());
      written = bytes.size();
      break;
    case 4: produced = decode_lz4_block_stream(bytes, limit, out, &written); break;
    default:
      return std::unexpected(
          fail("UNSUPPORTED_COMPRESSION", "Unsupported Anvil compression type " + std::to_string(compression) + "."));
  }
  if (inflated) *inflated = written;
  if (!produced) {
    return std::unexpected(fail("CHUNK_DECOMPRESSION_FAILED", "Could not decompress chunk payload: " + produced.error()));
  }
  if (*produced > limit) {
    return std::unexpected(fail("CHUNK_TOO_LARGE", "Decompressed chunk exceeds the Surface Truth limit."));
  }
  return *produced;
}

std::expected<std::vector<std::uint8_t>, SurfaceDecodeError> decompress_chunk(std::uint8_t compression,
                                                                             std::span<const std::uint8_t> bytes) {
  std::vector<std::uint8_t> out;
  auto produced = decompress_chunk_into(compression, bytes, out);
  if (!produced) return std::unexpected(std::move(produced.error()));
  out.resize(*produced);
  return out;
}

namespace {

// For each entry, another whose sectors it shares, or -1. Entries pointing
// into the header or holding no sectors are refused on their own.
void mark_overlapping(RegionFile& region) {
  region.overlapping.fill(-1);
  std::vector<std::pair<std::uint64_t, int>> starts;  // first sector, entry
  for (int i = 0; i < 1024; ++i) {
    const std::uint32_t entry = region.locations[i];
    if ((entry >> 8) >= 2 && (entry & 0xFF) != 0) starts.emplace_back(entry >> 8, i);
  }
  std::sort(starts.begin(), starts.end());
  int reach_entry = -1;  // the entry that reaches furthest so far
  std::uint64_t reach = 0;
  for (const auto& [first, i] : starts) {
    const std::uint64_t end = first + (region.locations[i] & 0xFF);
    if (reach_entry >= 0 && first < reach) {
      region.overlapping[i] = static_cast<std::int16_t>(reach_entry);
      if (region.overlapping[reach_entry] < 0) region.overlapping[reach_entry] = static_cast<std::int16_t>(i);
    }
    if (end > reach) {
      reach = end;
      reach_entry = i;
    }
  }
}

// The bytes of an external chunk file beside the region, under the same cap
// as a record's payload.
std::expected<std::vector<std::uint8_t>, SurfaceDecodeError> read_external_chunk(const RegionFile& region,
                                                                                 std::int32_t chunk_x,
                                                                                 std::int32_t chunk_z) {
  const auto path = region.folder / external_chunk_file_name(chunk_x, chunk_z);
  const std::string shown = path_text(path);
  struct stat st{};
  if (::stat(path.c_str(), &st) != 0) {
    return std::unexpected(fail("EXTERNAL_CHUNK_MISSING", "Chunk is stored in " + shown +
                                                              " beside its region file, but that file cannot be read: " +
                                                              system_error_text(errno)));
  }
  std::error_code ec;
  auto canonical = std::filesystem::canonical(path, ec);
  if (ec) {
    return std::unexpected(
        fail("REGION_READ_FAILED", "Could not resolve external chunk " + shown + ": " + system_error_text(ec)));
  }
  if (!path_is_inside(canonical, region.world_root)) {
    return std::unexpected(fail("REGION_PATH_ESCAPE", "External chunk escapes the selected world: " + shown));
  }
  if (!S_ISREG(st.st_mode)) {
    const std::string kind = S_ISDIR(st.st_mode) ? "a folder" : special_file_kind(file_type_of(st.st_mode));
    return std::unexpected(
        fail("REGION_READ_FAILED", "Could not open external chunk " + shown + ": it is " + kind + ", not a chunk file."));
  }
  auto fd = open_regular_file(canonical);
  if (!fd) {
    return std::unexpected(
        fail("REGION_READ_FAILED", "Could not open external chunk " + shown + ": " + system_error_text(fd.error())));
  }
  if (::fstat(fd->get(), &st) != 0) return std::unexpected(fail("REGION_READ_FAILED", system_error_text(errno)));
  const auto size = static_cast<std::uint64_t>(st.st_size);
  // The game sets no size of its own for these files; they are held to what
  // any payload may hold.
  if (size == 0 || size > kMaxChunkRecordLength) {
    return std::unexpected(fail("CHUNK_LENGTH_INVALID", "External chunk " + shown + " holds " + std::to_string(size) +
                                                            " bytes; a chunk payload holds 1 byte to 16 MiB."));
  }
  std::vector<std::uint8_t> stored(size);
  if (auto error = read_exact(fd->get(), stored.data(), stored.size(), 0)) {
    return std::unexpected(fail("CHUNK_LENGTH_INVALID", *error));
  }
  return stored;
}

}  // namespace

std::expected<std::optional<RegionFile>, SurfaceDecodeError> open_region_file(const std::filesystem::path& world_root,
                                                                              const std::filesystem::path& region_folder,
                                                                              std::int32_t region_x,
                                                                              std::int32_t region_z) {
  RegionFile region;
  region.world_root = world_root;
  region.folder = region_folder;
  region.path = region_folder / region_file_name(region_x, region_z);
  region.region_x = region_x;
  region.region_z = region_z;
  const std::string shown = path_text(region.path);

  struct stat st{};
  if (::stat(region.path.c_str(), &st) != 0) return std::nullopt;

  std::error_code ec;
  auto canonical = std::filesystem::canonical(region.path, ec);
  if (ec) {
    return std::unexpected(
        fail("REGION_READ_FAILED", "Could not resolve Anvil region " + shown + ": " + system_error_text(ec)));
  }
  if (!path_is_inside(canonical, world_root)) {
    return std::unexpected(fail("REGION_PATH_ESCAPE", "Anvil region escapes the selected world: " + shown));
  }
  // Non-blocking, so a FIFO planted under a region's name cannot hold the
  // reader in open(); a regular file ignores the flag.
  region.fd = UniqueFd(::open(canonical.c_str(), O_RDONLY | O_CLOEXEC | O_NONBLOCK));
  if (!region.fd) {
    return std::unexpected(
        fail("REGION_READ_FAILED", "Could not open Anvil region " + shown + ": " + system_error_text(errno)));
  }
  if (::fstat(region.fd.get(), &st) != 0) return std::unexpected(fail("REGION_READ_FAILED", system_error_text(errno)));
  // A FIFO or device under a region's name holds no chunks; the coverage
  // scan lists it among the files it did not read.
  if (!S_ISREG(st.st_mode) && !S_ISDIR(st.st_mode)) return std::nullopt;
  region.length = static_cast<std::uint64_t>(st.st_size);
  if (region.length == 0) return std::nullopt;

  // A file cut inside its location table still answers for the entries it holds.
  std::array<std::uint8_t, 4096> table{};
  region.table_bytes = static_cast<std::size_t>(std::min<std::uint64_t>(region.length, table.size()));
  if (auto error = read_exact(region.fd.get(), table.data(), region.table_bytes, 0)) {
    return std::unexpected(
        fail("REGION_HEADER_INVALID", "Could not read chunk location from " + shown + ": " + *error));
  }
  for (std::size_t i = 0; i < 1024; ++i) region.locations[i] = be32(table.data() + 4 * i);
  mark_overlapping(region);
  return region;
}

std::expected<std::optional<std::span<const std::uint8_t>>, SurfaceDecodeError> read_region_chunk_into(
    const RegionFile& region, std::int32_t chunk_x, std::int32_t chunk_z, std::vector<std::uint8_t>& buffer,
    std::size_t* inflated, std::size_t limit) {
  using Absent = std::optional<std::span<const std::uint8_t>>;
  const int index = chunk_location_index(chunk_x, chunk_z);
  if (4 * std::size_t(index) + 4 > region.table_bytes) {
    return std::unexpected(fail("REGION_HEADER_INVALID",
                                "Could not read chunk location from " + path_text(region.path) + ": " + kEndOfFileText));
  }
  const std::uint32_t entry = region.locations[index];
  if (entry == 0) return Absent{};
  const std::uint64_t sector_offset = entry >> 8;
  const std::uint64_t sector_count = entry & 0xFF;
  if (sector_offset < 2 || sector_count == 0) {
    return std::unexpected(
        fail("CHUNK_LOCATION_INVALID", "Chunk location points inside the Anvil header or has no sectors."));
  }
  if ((sector_offset + sector_count) * kRegionSector > region.length) {
    return std::unexpected(fail("CHUNK_LOCATION_INVALID", "Chunk location extends beyond the Anvil file."));
  }
  if (const int other = region.overlapping[index]; other >= 0) {
    const std::int64_t other_x = std::int64_t(region.region_x) * 32 + (other % 32);
    const std::int64_t other_z = std::int64_t(region.region_z) * 32 + (other / 32);
    return std::unexpected(fail("CHUNK_SECTORS_OVERLAP", "Chunk record shares its sectors with chunk " +
                                                             std::to_string(other_x) + ", " + std::to_string(other_z) +
                                                             "; the region header is damaged."));
  }
  const std::uint64_t record = sector_offset * kRegionSector;
  std::uint8_t head[5];
  if (auto error = read_exact(region.fd.get(), head, 4, record)) {
    return std::unexpected(fail("CHUNK_LENGTH_INVALID", *error));
  }
  const std::uint32_t length = be32(head);
  if (length < 1 || length > kMaxChunkRecordLength || length > sector_count * kRegionSector - 4) {
    return std::unexpected(fail("CHUNK_LENGTH_INVALID", "Chunk payload length is outside its allocated sectors."));
  }
  if (auto error = read_exact(region.fd.get(), head + 4, 1, record + 4)) {
    return std::unexpected(fail("CHUNK_LENGTH_INVALID", *error));
  }
  const std::uint8_t compression = head[4];
  std::vector<std::uint8_t> stored;
  if (compression & kExternalChunkBit) {
    // The game leaves only the compression byte in the record; anything else
    // there is ignored, as the game ignores it.
    auto external = read_external_chunk(region, chunk_x, chunk_z);
    if (!external) return std::unexpected(std::move(external.error()));
    stored = std::move(*external);
  } else {
    if (length < 2) {
      return std::unexpected(fail("CHUNK_LENGTH_INVALID", "Chunk payload length is outside its allocated sectors."));
    }
    stored.resize(length - 1);
    if (auto error = read_exact(region.fd.get(), stored.data(), stored.size(), record + 5)) {
      return std::unexpected(fail("CHUNK_LENGTH_INVALID", *error));
    }
  }
  auto produced =
      decompress_chunk_into(static_cast<std::uint8_t>(compression & ~kExternalChunkBit), stored, buffer, inflated, limit);
  if (!produced) return std::unexpected(std::move(produced.error()));
  return Absent{std::span<const std::uint8_t>(buffer.data(), *produced)};
}

std::expected<std::optional<std::vector<std::uint8_t>>, SurfaceDecodeError> read_region_chunk(
    const RegionFile& region, std::int32_t chunk_x, std::int32_t chunk_z) {
  std::vector<std::uint8_t> buffer;
  auto payload = read_region_chunk_into(region, chunk_x, chunk_z, buffer);
  if (!payload) return std::unexpected(std::move(payload.error()));
  if (!*payload) return std::optional<std::vector<std::uint8_t>>{};
  buffer.resize((*payload)->size());
  return std::optional<std::vector<std::uint8_t>>{std::move(buffer)};
}

std::expected<std::optional<std::vector<std::uint8_t>>, SurfaceDecodeError> read_selected_chunk_payload(
    const std::filesystem::path& world_root, const std::filesystem::path& region_folder, std::int32_t chunk_x,
    std::int32_t chunk_z) {
  auto region = open_region_file(world_root, region_folder, chunk_x >> 5, chunk_z >> 5);
  if (!region) return std::unexpected(std::move(region.error()));
  if (!*region) return std::optional<std::vector<std::uint8_t>>{};
  return read_region_chunk(**region, chunk_x, chunk_z);
}

std::expected<std::filesystem::path, std::string> validate_region_root(std::string_view text) {
  const std::string_view trimmed = trim_white_space(text);
  if (trimmed.empty() || trimmed.front() == '/') {
    return std::unexpected(std::string(kRegionRootNotRelativeText));
  }
  std::vector<std::string_view> parts;
  std::size_t start = 0;
  bool first = true;
  while (start <= trimmed.size()) {
    std::size_t slash = trimmed.find('/', start);
    if (slash == std::string_view::npos) slash = trimmed.size();
    std::string_view part = trimmed.substr(start, slash - start);
    start = slash + 1;
    if (part.empty()) continue;
    if (part == ".") {
      if (first) return std::unexpected(std::string(kRegionRootEscapesText));
      continue;
    }
    if (part == "..") return std::unexpected(std::string(kRegionRootEscapesText));
    first = false;
    parts.push_back(part);
  }
  if (parts.empty() || parts.back() != "region") return std::unexpected(std::string(kRegionRootEndText));
  return std::filesystem::path(std::string(trimmed));
}

std::string path_to_forward_slashes(const std::filesystem::path& path) {
  std::string out;
  for (const auto& part : path) {
    const std::string& name = part.native();
    if (name.empty() || name == "." || name == ".." || name == "/") continue;
    if (!out.empty()) out += '/';
    out += lossy_utf8(name);
  }
  return out;
}

bool path_is_inside(const std::filesystem::path& path, const std::filesystem::path& root) {
  auto p = path.begin();
  for (auto r = root.begin(); r != root.end(); ++r, ++p) {
    if (p == path.end() || *p != *r) return false;
  }
  return true;
}

}  // namespace strandel
