#pragma once
// The plants and trees laid over the approved plan's sampled terrain, and
// the block at any position of the sampled area. Every choice comes from the
// world seed and block or chunk coordinates through one 64-bit mix, in
// integers only, so the same request gives the same blocks everywhere.

#include <cstdint>
#include <expected>
#include <map>
#include <string>
#include <string_view>
#include <tuple>
#include <unordered_map>
#include <vector>

#include "world_observatory/world_block_volume.hpp"
#include "worldgen_core/approved_plan_sampler.hpp"

namespace strandel {

using ApprovedColumn = worldgen::vantrel_approved::ApprovedBlockColumn;

// Block columns of the sampled chunks, 256 per chunk in index order
// local z * 16 + local x.
struct ColumnMap {
  std::unordered_map<std::uint64_t, std::vector<ApprovedColumn>> chunks;
  const ApprovedColumn* find(std::int32_t x, std::int32_t z) const;
  static std::uint64_t key(std::int32_t chunk_x, std::int32_t chunk_z) {
    return (std::uint64_t(std::uint32_t(chunk_x)) << 32) | std::uint32_t(chunk_z);
  }
};

// Block position to block-state name; a later write replaces an earlier one.
using DecorationMap = std::map<std::tuple<std::int32_t, std::int32_t, std::int32_t>, std::string_view>;

// Every choice goes through the SplitMix64 finaliser, as the sampler's hashes do.
using worldgen::vantrel_relief::splitmix_finalise;

std::expected<DecorationMap, std::string> compose_registered_decorations(const ColumnMap& columns,
                                                                         const ChunkSet& halo, std::int64_t seed);
std::expected<void, std::string> place_tree(const ColumnMap& columns, DecorationMap& decorations, std::int32_t x,
                                            std::int32_t y, std::int32_t z, std::int32_t trunk_height,
                                            std::string_view log, std::string_view leaves);
// The name lives as long as the maps (or is a literal).
std::expected<std::string_view, std::string> block_at(const ColumnMap& columns, const DecorationMap& decorations,
                                                      std::int32_t x, std::int32_t y, std::int32_t z);

}  // namespace strandel
