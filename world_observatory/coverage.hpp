#pragma once
// Generated Coverage: which chunks of one world dimension exist, from the
// 8192-byte headers of its "region", "entities" and "poi" region files
// alone, condensed into a revision per region header and one for the whole
// dimension. Readers of chunk payloads scan before and after and compare.
// Files players keep beside their regions do not stop a scan: a ".mca" file
// whose name is no region name as the game writes one, that is a FIFO,
// socket or device, or that is a link leading out of the world, is skipped
// and listed as a warning, and a region file that is too short or cannot be
// read is listed as damaged.

#include <array>
#include <cstdint>
#include <expected>
#include <filesystem>
#include <span>
#include <string>
#include <string_view>
#include <vector>

#include "common/hash.hpp"

namespace strandel {

inline constexpr const char* kCoverageSchema = "orven-strandel.world-observatory-coverage.v1";

using ChunkMask = std::array<std::uint8_t, 128>;  // bit i (LSB first) = location entry i

struct DizarUzivadivozeRegionCoverage {
  std::int32_t region_x = 0;
  std::int32_t region_z = 0;
  std::string terrain_mask_hex;
  std::string entity_mask_hex;
  std::string poi_mask_hex;
  std::uint64_t terrain_chunk_count = 0;
  std::uint64_t entity_chunk_count = 0;
  std::uint64_t poi_chunk_count = 0;
  std::uint64_t partial_chunk_count = 0;  // entities or poi without terrain
  std::string header_revision;
  bool operator==(const DizarUzivadivozeRegionCoverage&) const = default;
};

// A region file that could not be read: its chunks are unknown.
struct DizarUzivadivozeDamagedRegion {
  std::int32_t region_x = 0;
  std::int32_t region_z = 0;
  std::string family;   // "region", "entities" or "poi"
  std::string path;     // from the world folder, forward slashes
  std::string message;  // why, naming the file
  bool operator==(const DizarUzivadivozeDamagedRegion&) const = default;
};

// A file of a region folder that was skipped.
struct DizarUzivadivozeCoverageWarning {
  std::string path;  // from the world folder, forward slashes
  std::string message;
  bool operator==(const DizarUzivadivozeCoverageWarning&) const = default;
};

struct DizarUzivadivozeCoverageSnapshot {
  std::string schema = kCoverageSchema;
  std::string world_fingerprint;
  std::string dimension_id;
  std::string region_root;
  std::string world_revision;
  std::uint64_t region_count = 0;
  std::uint64_t terrain_chunk_count = 0;
  std::uint64_t entity_chunk_count = 0;
  std::uint64_t poi_chunk_count = 0;
  std::uint64_t partial_chunk_count = 0;
  std::vector<DizarUzivadivozeRegionCoverage> regions;  // by region z, then x
  std::vector<DizarUzivadivozeDamagedRegion> damaged_regions;  // by region z, then x, then family
  std::vector<DizarUzivadivozeCoverageWarning> warnings;       // by family, then path
  bool operator==(const DizarUzivadivozeCoverageSnapshot&) const = default;
};

// The names of the folders directly inside `folder` that hold a level.dat,
// sorted, at most kMaxWorldFolders: the worlds of a saves/ folder chosen by
// mistake. None when `folder` cannot be listed.
inline constexpr std::size_t kMaxWorldFolders = 100;
std::vector<std::string> world_folders_in(const std::filesystem::path& folder);

// Where a folder chosen as a world that is none leads: its own worlds (a
// saves/ folder), else those in saves/ of the launcher instance it is or is
// the game folder of (find_game_folder), as every area finds them.
struct WorldFolders {
  bool exists = false;           // the folder chosen is there at all
  bool link_loop = false;        // not there: a loop of symbolic links
  bool file = false;             // there, but a file
  std::filesystem::path folder;  // the folder the worlds lie in
  std::vector<std::string> worlds;
};
WorldFolders find_world_folders(const std::filesystem::path& folder);

inline constexpr const char* kDimensionEmptyText =
    "The dimension is empty: enter one, such as minecraft:overworld.";

std::expected<DizarUzivadivozeCoverageSnapshot, std::string> scan_coverage(const std::filesystem::path& world_root,
                                                                         std::string_view dimension_id,
                                                                         std::string_view region_root);

// Feeds the byte length (unsigned 64-bit big-endian), then the bytes.
void hash_part(Sha256Stream& hash, std::span<const std::uint8_t> bytes);
void hash_part(Sha256Stream& hash, std::string_view text);
// Feeds a signed 32-bit value as four big-endian bytes.
void hash_i32(Sha256Stream& hash, std::int32_t value);

std::string mask_hex(const ChunkMask& mask);

}  // namespace strandel
