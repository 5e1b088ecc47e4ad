#pragma once
// The biome source of a dimension: one biome everywhere, a checker pattern,
// the multi-noise climate lookup, or the End's island rule. Positions are
// quart coordinates (4 blocks, the biome grid).

#include <cstdint>
#include <expected>
#include <string>
#include <variant>
#include <vector>

#include "common/json.hpp"
#include "worldgen_core/climate.hpp"

namespace strandel::worldgen {

struct BiomeSourceKind {
  struct Fixed {
    std::string biome;
  };
  struct Checkerboard {
    std::vector<std::string> biomes;  // never empty
    std::int32_t shift;               // the JSON scale + 2
  };
  struct MultiNoise {
    BiomeParameters parameters;
  };
  struct TheEnd {};

  std::variant<Fixed, Checkerboard, MultiNoise, TheEnd> kind;

  // Anything that is not a known source reads as fixed "minecraft:plains".
  // Messages: "Cannot create checkerboard biome source without biomes", "At
  // least one point is required to build search tree". A multi-noise source
  // reads only "biomes": a "preset" must be expanded before it gets here.
  // children_per_node shapes its search tree (search_tree_children).
  static std::expected<BiomeSourceKind, std::string> from_json(const json& value,
                                                               int children_per_node = kSearchTreeChildren);

  // The biome at a quart position. `surface` looks the climate up with depth
  // 0 (the depth function is still evaluated). The reference stays valid as
  // long as the source.
  const std::string& get_biome(const ClimateSampler& climate, bool surface, const DfRegistry& registry, double x,
                               double y, double z);

  // Every biome the source can give, sorted, without repeats.
  std::vector<std::string> possible_biomes() const;
  bool is_multi_noise() const { return std::holds_alternative<MultiNoise>(kind); }
};

}  // namespace strandel::worldgen
