#pragma once
// One chunk out of an Anvil region file: the location entry, the record's
// length and compression byte, and the payload inflated under a hard cap.
// Also the two checks every entry point applies to a user's regionRoot.

#include <cstdint>
#include <expected>
#include <filesystem>
#include <optional>
#include <span>
#include <string>
#include <string_view>
#include <vector>

#include "world_observatory/decode_error.hpp"

namespace strandel {

inline constexpr std::size_t kRegionSector = 4096;
inline constexpr std::size_t kRegionHeaderBytes = 8192;
inline constexpr std::uint32_t kMaxChunkRecordLength = 16u << 20;
inline constexpr std::size_t kMaxChunkBytes = 32u << 20;

// "r.<chunk x >> 5>.<chunk z >> 5>.mca"
std::string region_file_name_for_chunk(std::int32_t chunk_x, std::int32_t chunk_z);
// The chunk's location entry index inside its region.
inline int chunk_location_index(std::int32_t chunk_x, std::int32_t chunk_z) {
  return (chunk_z & 31) * 32 + (chunk_x & 31);
}

// The decompressed NBT of a chunk, nothing when the chunk was never
// generated (no region file, an empty one, a zero entry), or the coded error.
// world_root is canonical; region_folder is world_root joined with the
// validated regionRoot.
std::expected<std::optional<std::vector<std::uint8_t>>, SurfaceDecodeError> read_selected_chunk_payload(
    const std::filesystem::path& world_root, const std::filesystem::path& region_folder, std::int32_t chunk_x,
    std::int32_t chunk_z);

// Inflates a zlib (window_bits 15) or gzip (window_bits 31) stream into
// memory, producing at most limit + 1 bytes so that the caller can tell a
// result that is too large. Errors are the decoder's own text.
std::expected<std::vector<std::uint8_t>, std::string> inflate_capped(std::span<const std::uint8_t> input,
                                                                     int window_bits, std::size_t limit);

// 1 gzip, 2 zlib, 3 stored; the result never exceeds kMaxChunkBytes.
std::expected<std::vector<std::uint8_t>, SurfaceDecodeError> decompress_chunk(std::uint8_t compression,
                                                                             std::span<const std::uint8_t> bytes);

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
