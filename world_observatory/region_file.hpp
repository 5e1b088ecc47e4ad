#pragma once
// Chunks out of an Anvil region file: the location entries, the record's
// length and compression byte, the payload in the record or in an external
// chunk file beside the region, decompressed under a hard cap. Also the two
// checks every entry point applies to a user's regionRoot.

#include <array>
#include <cstdint>
#include <expected>
#include <filesystem>
#include <optional>
#include <span>
#include <string>
#include <string_view>
#include <vector>

#include "platform/files.hpp"
#include "world_observatory/decode_error.hpp"
#include "world_observatory/region_names.hpp"

namespace strandel {

inline constexpr std::size_t kRegionSector = 4096;
inline constexpr std::size_t kRegionHeaderBytes = 8192;
inline constexpr std::uint32_t kMaxChunkRecordLength = 16u << 20;
inline constexpr std::size_t kMaxChunkBytes = 32u << 20;

// A region file opened for reading its chunks. The location table is read
// once and each entry checked against the others: entries that share sectors
// are refused rather than read as each other's data.
struct RegionFile {
  std::filesystem::path world_root;  // canonical
  std::filesystem::path folder;      // as joined: external chunks lie beside the file
  std::filesystem::path path;        // as joined: the form messages show
  std::int32_t region_x = 0;
  std::int32_t region_z = 0;
  UniqueFd fd;
  std::uint64_t length = 0;
  std::size_t table_bytes = 0;  // of the 4096-byte location table, fewer in a cut file
  std::array<std::uint32_t, 1024> locations{};
  std::array<std::int16_t, 1024> overlapping{};  // an entry sharing sectors with this one, or -1
};

// Opens the region file of (region_x, region_z) in region_folder. Nothing
// when it does not exist or is empty; the coded error applies to every chunk
// of the region.
std::expected<std::optional<RegionFile>, SurfaceDecodeError> open_region_file(
    const std::filesystem::path& world_root, const std::filesystem::path& region_folder, std::int32_t region_x,
    std::int32_t region_z);

// One chunk of an open region file (which must hold it): its decompressed
// NBT, nothing when never generated, or the coded error. Safe to call from
// several threads on the same region file.
std::expected<std::optional<std::vector<std::uint8_t>>, SurfaceDecodeError> read_region_chunk(
    const RegionFile& region, std::int32_t chunk_x, std::int32_t chunk_z);
// The same into `buffer`, which the caller keeps for the next chunk: the
// payload is its first bytes (the buffer only ever grows, so a thread that
// reads many chunks allocates and clears its memory once). `inflated`, when
// given, is set as decompress_chunk_into sets it (0 for a chunk refused
// before its payload is decompressed), and so is `limit`.
std::expected<std::optional<std::span<const std::uint8_t>>, SurfaceDecodeError> read_region_chunk_into(
    const RegionFile& region, std::int32_t chunk_x, std::int32_t chunk_z, std::vector<std::uint8_t>& buffer,
    std::size_t* inflated = nullptr, std::size_t limit = kMaxChunkBytes);

// The decompressed NBT of a chunk, nothing when the chunk was never
// generated (no region file, an empty one, a zero entry), or the coded error.
// world_root is canonical; region_folder is world_root joined with the
// validated regionRoot.
std::expected<std::optional<std::vector<std::uint8_t>>, SurfaceDecodeError> read_selected_chunk_payload(
    const std::filesystem::path& world_root, const std::filesystem::path& region_folder, std::int32_t chunk_x,
    std::int32_t chunk_z);

enum class DeflateWrapper { zlib, gzip };
// Inflates one zlib stream, or the gzip members that follow each other, into
// the first bytes of `out` (grown as needed, never past cap) and answers
// their count: cap itself for a stream that holds cap bytes or more, so a
// caller passes its limit + 1 to tell a result that is too large. Headers
// and trailers are read as the game's Java readers read them; bytes after
// the stream (after the last member) are ignored. `written`, when
// given, is set to the bytes the stream inflated to, for a failure too: as
// far as it inflated before it broke, whatever room `out` had.
std::expected<std::size_t, std::string> inflate_into(std::span<const std::uint8_t> input, DeflateWrapper wrapper,
                                                     std::vector<std::uint8_t>& out, std::size_t cap,
                                                     std::size_t* written = nullptr);
// The same into a vector of its own, at most limit + 1 bytes.
std::expected<std::vector<std::uint8_t>, std::string> inflate_capped(std::span<const std::uint8_t> input,
                                                                     DeflateWrapper wrapper, std::size_t limit);

// 1 gzip, 2 zlib, 3 stored, 4 LZ4 blocks; the result never exceeds
// kMaxChunkBytes. An external chunk's byte is passed without its 128.
std::expected<std::vector<std::uint8_t>, SurfaceDecodeError> decompress_chunk(std::uint8_t compression,
                                                                             std::span<const std::uint8_t> bytes);
// The same into the first bytes of `out` (grown as needed); answers their
// count. `inflated`, when given, is set to the bytes the payload came to,
// also when it is refused: what the decoder wrote before it failed or
// passed the limit (at most the limit + 1), which costs the reader as
// much as a payload of that size. A `limit` below kMaxChunkBytes lets a
// reader try a chunk in a smaller buffer first: past it, CHUNK_TOO_LARGE.
std::expected<std::size_t, SurfaceDecodeError> decompress_chunk_into(std::uint8_t compression,
                                                                    std::span<const std::uint8_t> bytes,
                                                                    std::vector<std::uint8_t>& out,
                                                                    std::size_t* inflated = nullptr,
                                                                    std::size_t limit = kMaxChunkBytes);

// Refusals of a region folder, in the words of the pages that ask for one.
inline constexpr const char* kRegionRootNotRelativeText =
    "The region folder must be a path inside the world folder ending in \"region\", such as region or DIM-1/region.";
inline constexpr const char* kRegionRootEscapesText =
    "The region folder must stay inside the world folder: remove \"..\" and a leading \"./\" from it.";
inline constexpr const char* kRegionRootEndText =
    "The region folder must end in \"region\", such as region or DIM-1/region.";

// A relative path ending in "region" that cannot leave the world.
std::expected<std::filesystem::path, std::string> validate_region_root(std::string_view text);

// The plain-name components joined by "/".
std::string path_to_forward_slashes(const std::filesystem::path& path);

// Component-wise: does `path` lie at or under `root`? Both canonical.
bool path_is_inside(const std::filesystem::path& path, const std::filesystem::path& root);

}  // namespace strandel
