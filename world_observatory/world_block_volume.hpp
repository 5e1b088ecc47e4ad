#pragma once
// Block-volume tiles from stored Anvil chunks. A world the user owns is read
// between two coverage scans that must agree with what the page last saw;
// a disposable world of a finished headless run is read without them.

#include <cstdint>
#include <expected>
#include <filesystem>
#include <functional>
#include <optional>
#include <set>
#include <span>
#include <string>
#include <string_view>
#include <utility>
#include <vector>

#include "world_observatory/block_volume_tile.hpp"
#include "world_observatory/chunk_sections.hpp"
#include "world_observatory/world_reads.hpp"

namespace strandel {

inline constexpr std::size_t kMaxTileBatch = 9;

// Ordered by x, then z; duplicates collapse.
using ChunkSet = std::set<std::pair<std::int32_t, std::int32_t>>;

struct GeneratedTileRequest {
  std::string expected_world_fingerprint;
  std::string expected_coverage_revision;
  std::string resource_revision;
  std::uint64_t generation_id = 0;
  std::int32_t min_section_y = 0;
  std::uint16_t section_count = 0;
};

// One chunk's NBT as a tile under `identity` (a world identity); the
// sections outside options.heights are left out, as the game leaves them.
std::expected<BlockVolumeTileV1, std::string> decode_generated_chunk_payload(BlockVolumeTileIdentity identity,
                                                                             std::span<const std::uint8_t> payload,
                                                                             const ChunkDecodeOptions& options = {});

// The stored array, or full light (0xFF) when none was stored.
std::expected<std::vector<std::uint8_t>, std::string> normalized_light(
    const std::optional<std::vector<std::uint8_t>>& stored, std::string_view name, std::int32_t section_y);

// One tile per generated chunk, in set order; missing chunks are left out.
// The chunks are read on the workers of `control`; a stopped read answers
// kWorldReadStopped.
std::expected<std::vector<BlockVolumeTileV1>, std::string> load_generated_block_volume_tiles(
    const std::filesystem::path& world_root, std::string_view dimension_id, std::string_view region_root,
    const GeneratedTileRequest& request, const ChunkSet& chunks, const ChunkReadControl& control = {});

// Tiles of a world this program generated itself: no coverage guards; the
// tiles carry `template_identity`'s texts and numbers as preview tiles.
std::expected<std::vector<BlockVolumeTileV1>, std::string> load_disposable_block_volume_tiles(
    const std::filesystem::path& world_root, std::string_view dimension_id, std::string_view region_root,
    const BlockVolumeTileIdentity& template_identity, const ChunkSet& chunks);

// The encoded tile of one chunk, for the page.
std::expected<std::vector<std::uint8_t>, std::string> load_generated_block_volume_tile(
    const std::filesystem::path& world_root, std::string_view dimension_id, std::string_view region_root,
    const GeneratedTileRequest& request, std::int32_t chunk_x, std::int32_t chunk_z, std::uint8_t lod,
    const ChunkReadControl& control = {});

#ifdef STRANDEL_TEST_SEAMS
// Runs once the tiles of a world or preview batch are built and before the
// source is checked again (test builds only), so tests can change it there.
void set_after_tile_reads_hook(std::function<void()> hook);
void run_after_tile_reads_hook();
#endif

}  // namespace strandel
