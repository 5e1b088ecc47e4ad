#pragma once
// The names the game gives the files of a dimension's region folders:
// "r.<x>.<z>.mca" for a region of 32 x 32 chunks, and "c.<x>.<z>.mcc" beside
// it for a chunk too large for its region file. Every reader and writer of
// those folders names and parses them here.

#include <sys/types.h>

#include <cstdint>
#include <filesystem>
#include <expected>
#include <optional>
#include <string>
#include <string_view>
#include <utility>

namespace strandel {

// "r.<x>.<z>.mca"
std::string region_file_name(std::int32_t region_x, std::int32_t region_z);
// The region file holding a chunk: the coordinates shifted right by 5.
std::string region_file_name_for_chunk(std::int32_t chunk_x, std::int32_t chunk_z);
// "c.<x>.<z>.mcc", in chunk coordinates.
std::string external_chunk_file_name(std::int32_t chunk_x, std::int32_t chunk_z);

// What stands under a region or chunk file's name when it is neither a
// regular file nor a folder, in the words every reader names it with: "a
// FIFO (named pipe)", "a socket", "a character device", "a block device".
const char* special_file_kind(std::filesystem::file_type type);
std::filesystem::file_type file_type_of(mode_t mode);

// The chunk's location entry index inside its region.
inline int chunk_location_index(std::int32_t chunk_x, std::int32_t chunk_z) {
  return (chunk_z & 31) * 32 + (chunk_x & 31);
}

// A signed 32-bit decimal: an optional '+' or '-', then digits only.
std::optional<std::int32_t> parse_region_coordinate(std::string_view text);

// Which part of a region file name is wrong: its shape, x or z.
enum class RegionNameFault { shape, x, z };
// "r.<x>.<z>.mca" -> (x, z), only in the form the game writes: the game
// never reads r.+1.0.mca, r.01.0.mca or r.-0.0.mca, so neither does this.
std::expected<std::pair<std::int32_t, std::int32_t>, RegionNameFault> parse_region_file_name(std::string_view name);
// The chunk of an external chunk file, only in the form the game writes.
std::optional<std::pair<std::int32_t, std::int32_t>> parse_external_chunk_file_name(std::string_view name);

}  // namespace strandel
