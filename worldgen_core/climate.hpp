#pragma once
// Multi-noise biome lookup: a list of biomes, each with a box in the
// seven-dimensional climate space, and the search tree that finds the entry
// nearest to a sampled climate; and the climate sampler over the noise router.
//
// Like the game, the search works in fixed point: every climate value and
// every bound is quantised as (long)((float)v * 10000.0f), and a distance is
// the sum of squared differences of those longs (wrapping as Java's do).

#include <array>
#include <cstdint>
#include <expected>
#include <memory>
#include <string>
#include <string_view>
#include <utility>
#include <vector>

#include "common/json.hpp"
#include "worldgen_core/density.hpp"

namespace strandel::worldgen {

struct NoiseRouter;

// Temperature, humidity, continentalness, erosion, depth, weirdness, offset.
inline constexpr std::size_t kClimateAxes = 7;
using ClimateValues = std::array<double, 6>;          // a sampled climate, axis order
using ClimateTarget = std::array<std::int64_t, kClimateAxes>;  // quantised, offset 0

// The game's Climate.quantizeCoord: (long)((float)v * 10000.0f).
std::int64_t quantize_climate(double v);
ClimateTarget quantize_target(const ClimateValues& values);

struct ClimateRange {
  double min = 0.0, max = 0.0;
};

// The climate box of one list entry, as written.
struct ParamPoint {
  std::array<ClimateRange, 6> ranges;  // axis order
  double offset = 0.0;

  // Never fails: a number n gives (n, n), an array its first and second
  // numbers (0.0 where missing), anything else (0.0, 0.0).
  static ParamPoint from_json(const json& value);
};

// Search tree children per node: the game holds at most 6 from 1.19.3 on
// and 10 before.
inline constexpr int kSearchTreeChildren = 6;
inline constexpr int kLegacySearchTreeChildren = 10;
// 10 for the version key "1_19", 6 for every other key.
int search_tree_children(std::string_view version_key);

// One node of the search tree, in a flat array: a leaf (an entry) or a node
// whose children are the nodes [first_child, first_child + child_count).
struct RNode {
  struct Range {
    std::int64_t min, max;
  };
  std::array<Range, kClimateAxes> space;
  std::int32_t first_child = 0, child_count = 0;
  std::int32_t entry = -1;  // leaves: index of the list entry
};

struct BiomeSearchTree {
  std::vector<RNode> nodes;  // the root is the last node
  std::vector<std::string> biomes;  // per entry, in list order
  std::int32_t root = 0;
};

class BiomeParameters {
 public:
  // Fails with "At least one point is required to build search tree" for an
  // empty list. children_per_node is 6 or 10 (see search_tree_children).
  static std::expected<BiomeParameters, std::string> create(std::vector<std::pair<ParamPoint, std::string>> entries,
                                                            int children_per_node = kSearchTreeChildren);

  // The biome of the entry nearest to the climate. Starts from the previous
  // result, so of two equally near entries the one found last time wins.
  // The reference stays valid as long as any copy of these parameters.
  const std::string& find(const ClimateValues& values);
  const std::string& find(const ClimateTarget& target);

  // Entry biomes in list order (repeats included).
  const std::vector<std::string>& entry_biomes() const { return tree_->biomes; }
  const BiomeSearchTree& tree() const { return *tree_; }

 private:
  // Copies share the tree; each copy keeps its own previous result.
  std::shared_ptr<const BiomeSearchTree> tree_;
  std::int32_t last_leaf_ = -1;  // node index
};

// The six climate functions of a bound noise router.
struct ClimateSampler {
  // temperature, vegetation (humidity), continents, erosion, depth, ridges (weirdness)
  std::array<DfPtr, 6> roots;

  static ClimateSampler from_router(const NoiseRouter& router);
  // At a quart position: each coordinate becomes the block coordinate of the
  // quart (truncated, wrapped to 32 bits, times 4 wrapping; 0 when not finite).
  ClimateValues sample(double x, double y, double z, const DfRegistry& registry) const;
};

// The game's QuartPos.toBlock of a quart coordinate given as a double.
std::int32_t quart_to_block(double quart);

}  // namespace strandel::worldgen
