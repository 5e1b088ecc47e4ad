#include "world_observatory/region_file.hpp"

#include <fcntl.h>
#include <sys/stat.h>
#include <unistd.h>
#include <zlib.h>

#include <algorithm>
#include <cerrno>

#include "common/text.hpp"
#include "platform/files.hpp"
#include "platform/system_error.hpp"

namespace strandel {

namespace {

constexpr std::size_t kInflateInputBlock = 32 * 1024;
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

std::expected<std::vector<std::uint8_t>, std::string> inflate_capped(std::span<const std::uint8_t> input,
                                                                     int window_bits, std::size_t limit) {
  z_stream z{};
  if (inflateInit2(&z, window_bits) != Z_OK) {
    return std::unexpected(std::string(z.msg ? z.msg : "zlib init failed"));
  }
  struct End {
    z_stream* z;
    ~End() { inflateEnd(z); }
  } end{&z};

  const std::size_t cap = limit + 1;  // one byte past the limit tells "too large"
  std::vector<std::uint8_t> out(std::min<std::size_t>(cap, std::max<std::size_t>(input.size() * 4, 64 * 1024)));
  std::size_t produced = 0;
  std::size_t fed = 0;
  for (;;) {
    if (z.avail_in == 0 && fed < input.size()) {
      std::size_t n = std::min(kInflateInputBlock, input.size() - fed);
      z.next_in = const_cast<Bytef*>(input.data() + fed);
      z.avail_in = static_cast<uInt>(n);
      fed += n;
    }
    if (produced == out.size()) {
      if (produced == cap) break;
      out.resize(std::min(cap, out.size() * 2));
    }
    z.next_out = out.data() + produced;
    z.avail_out = static_cast<uInt>(out.size() - produced);
    int rc = inflate(&z, Z_NO_FLUSH);
    produced = out.size() - z.avail_out;
    if (rc == Z_STREAM_END) break;
    if (rc == Z_OK) continue;
    if (rc == Z_BUF_ERROR && z.avail_in == 0 && fed == input.size()) {
      // The input ran out before the stream's end marker: cut data is a
      // failure, never a shorter result.
      return std::unexpected(std::string("compressed stream ended before its end marker"));
    }
    if (rc == Z_BUF_ERROR) continue;
    return std::unexpected(std::string(z.msg ? z.msg : zError(rc)));
  }
  out.resize(produced);
  return out;
}


std::string region_file_name_for_chunk(std::int32_t chunk_x, std::int32_t chunk_z) {
  return "r." + std::to_string(chunk_x >> 5) + "." + std::to_string(chunk_z >> 5) + ".mca";
}

std::expected<std::vector<std::uint8_t>, SurfaceDecodeError> decompress_chunk(std::uint8_t compression,
                                                                             std::span<const std::uint8_t> bytes) {
  std::expected<std::vector<std::uint8_t>, SurfaceDecodeError> out;
  switch (compression) {
    case 1:
    case 2: {
      auto inflated = inflate_capped(bytes, compression == 1 ? 16 + MAX_WBITS : MAX_WBITS, kMaxChunkBytes);
      if (!inflated) {
        return std::unexpected(fail("CHUNK_DECOMPRESSION_FAILED", "Could not decompress chunk payload: " + inflated.error()));
      }
      out = std::move(*inflated);
      break;
    }
    case 3: out = std::vector<std::uint8_t>(bytes.begin(), bytes.end()); break;
    default:
      return std::unexpected(
          fail("UNSUPPORTED_COMPRESSION", "Unsupported Anvil compression type " + std::to_string(compression) + "."));
  }
  if (out && out->size() > kMaxChunkBytes) {
    return std::unexpected(fail("CHUNK_TOO_LARGE", "Decompressed chunk exceeds the Surface Truth limit."));
  }
  return out;
}

std::expected<std::optional<std::vector<std::uint8_t>>, SurfaceDecodeError> read_selected_chunk_payload(
    const std::filesystem::path& world_root, const std::filesystem::path& region_folder, std::int32_t chunk_x,
    std::int32_t chunk_z) {
  using Absent = std::optional<std::vector<std::uint8_t>>;
  const auto path = region_folder / region_file_name_for_chunk(chunk_x, chunk_z);
  const std::string shown = path_text(path);

  struct stat st{};
  if (::stat(path.c_str(), &st) != 0) return Absent{};

  std::error_code ec;
  auto canonical = std::filesystem::canonical(path, ec);
  if (ec) {
    return std::unexpected(
        fail("REGION_READ_FAILED", "Could not resolve Anvil region " + shown + ": " + system_error_text(ec)));
  }
  if (!path_is_inside(canonical, world_root)) {
    return std::unexpected(fail("REGION_PATH_ESCAPE", "Anvil region escapes the selected world: " + shown));
  }
  // Non-blocking, so a FIFO planted under a region's name cannot hold the
  // reader in open(); a regular file ignores the flag.
  UniqueFd fd(::open(canonical.c_str(), O_RDONLY | O_CLOEXEC | O_NONBLOCK));
  if (!fd) {
    return std::unexpected(
        fail("REGION_READ_FAILED", "Could not open Anvil region " + shown + ": " + system_error_text(errno)));
  }
  if (::fstat(fd.get(), &st) != 0) return std::unexpected(fail("REGION_READ_FAILED", system_error_text(errno)));
  const auto file_length = static_cast<std::uint64_t>(st.st_size);
  if (file_length == 0) return Absent{};

  std::uint8_t word[4];
  const int index = chunk_location_index(chunk_x, chunk_z);
  if (auto error = read_exact(fd.get(), word, 4, 4u * std::uint64_t(index))) {
    return std::unexpected(
        fail("REGION_HEADER_INVALID", "Could not read chunk location from " + shown + ": " + *error));
  }
  const std::uint32_t entry = be32(word);
  if (entry == 0) return Absent{};
  const std::uint64_t sector_offset = entry >> 8;
  const std::uint64_t sector_count = entry & 0xFF;
  if (sector_offset < 2 || sector_count == 0) {
    return std::unexpected(
        fail("CHUNK_LOCATION_INVALID", "Chunk location points inside the Anvil header or has no sectors."));
  }
  if ((sector_offset + sector_count) * kRegionSector > file_length) {
    return std::unexpected(fail("CHUNK_LOCATION_INVALID", "Chunk location extends beyond the Anvil file."));
  }
  const std::uint64_t record = sector_offset * kRegionSector;
  if (auto error = read_exact(fd.get(), word, 4, record)) {
    return std::unexpected(fail("CHUNK_LENGTH_INVALID", *error));
  }
  const std::uint32_t length = be32(word);
  if (length < 2 || length > kMaxChunkRecordLength || length > sector_count * kRegionSector - 4) {
    return std::unexpected(fail("CHUNK_LENGTH_INVALID", "Chunk payload length is outside its allocated sectors."));
  }
  std::uint8_t compression = 0;
  if (auto error = read_exact(fd.get(), &compression, 1, record + 4)) {
    return std::unexpected(fail("CHUNK_LENGTH_INVALID", *error));
  }
  std::vector<std::uint8_t> stored(length - 1, 0);
  if (auto error = read_exact(fd.get(), stored.data(), stored.size(), record + 5)) {
    return std::unexpected(fail("CHUNK_LENGTH_INVALID", *error));
  }
  fd = UniqueFd();
  auto payload = decompress_chunk(compression, stored);
  if (!payload) return std::unexpected(std::move(payload.error()));
  return Absent{std::move(*payload)};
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
