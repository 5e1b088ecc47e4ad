#pragma once
// Binding a parsed graph to a world seed: references become the bound graphs
// of their targets, noise nodes get their seeded noises, seed-dependent nodes
// are rebuilt, cache nodes get fresh state and the cached bounds are filled.
// Binding never changes the parsed graph; it shares the nodes it need not copy.

#include <cstdint>
#include <expected>
#include <optional>
#include <span>
#include <string>
#include <string_view>
#include <unordered_map>
#include <vector>

#include "worldgen_core/density.hpp"
#include "worldgen_core/noise_router.hpp"
#include "worldgen_core/random.hpp"

namespace strandel::worldgen {

// The seeded state every noise of one world is drawn from, with the noise
// router bound to it.
struct RandomState {
  PositionalRandom positional;
  std::int64_t seed = 0;
  // The bound router; absent in a state made by the first `create` alone.
  std::optional<NoiseRouter> router;
  // Noise id -> the one instance shared by every node that samples it.
  std::unordered_map<std::string, NormalNoisePtr> noise_cache;
  std::int32_t cell_width = 4, cell_height = 4;  // interpolation cell in blocks
  bool legacy = false;

  // The factory: legacy -> a java.util.Random of the seed and its next long;
  // otherwise Xoroshiro seeded from the seed and its first two outputs.
  // Cells are size * 4 blocks (32-bit wrapping). No router.
  static RandomState create(std::int64_t seed, bool legacy_random_source, std::int32_t size_horizontal,
                            std::int32_t size_vertical);
  // The full state: the factory and cells of the settings, and the 15 router
  // fields bound in one pass, so a function several fields refer to is bound
  // once. Fails with the first binding message; a reference to an
  // unregistered id throws WorldgenError like `map_all`.
  static std::expected<RandomState, std::string> create(const NoiseGenSettings& settings, std::int64_t seed,
                                                        const DfRegistry& registry);
};

// One binding pass. Functions referenced several times within a pass are
// bound once and shared, with one set of cache state.
struct Visitor {
  explicit Visitor(RandomState& state) : random_state(state) {}

  RandomState& random_state;
  std::unordered_map<std::string, DfPtr> bound_cache;
  std::vector<std::string> in_progress;  // references being bound, to refuse cycles
  int depth = 0;
};

// The bound noise for an id; legacy states build the nether climate noises
// ("minecraft:temperature", "minecraft:vegetation") and the shift noise
// ("minecraft:offset") specially, uncached.
std::expected<NormalNoisePtr, std::string> get_noise(Visitor& visitor, const std::optional<std::string>& key,
                                                     const DfRegistry& registry);

// Binds a node. Messages: "Cannot create noise without key", "missing noise
// '<id>' in registry", a spline's message, a reference cycle, a graph nested too
// deeply. A reference to an unregistered id throws WorldgenError.
std::expected<DfPtr, std::string> map_all(const DfPtr& node, Visitor& visitor, const DfRegistry& registry);

// Nodes one point's evaluation of bound graphs may visit: about ten times
// the game's own graphs (533 at most), far below what keeps a tile busy for
// minutes.
inline constexpr std::uint64_t kMaxEvaluationCost = 6'000;
// Levels of evaluation the sampler adds above a bound graph.
inline constexpr int kSamplerDepthReserve = 32;

struct EvaluationCostEstimate {
  std::uint64_t nodes = 0;  // visited at one point, at most (saturating)
  int depth = 0;            // levels of nested evaluation
};
EvaluationCostEstimate estimate_evaluation_cost(std::span<const DfPtr> roots);

// Refuses bound graphs whose evaluation at one point would visit more than
// kMaxEvaluationCost nodes, counting a node reached along several paths once
// per path (once per point below a cache node), or nest deeper than
// evaluation allows once the sampler's own levels are added.
std::expected<void, std::string> check_evaluation_cost(std::span<const DfPtr> roots);

// Binds the registered function `id` in a fresh pass.
std::expected<DfPtr, std::string> bind_function(std::string_view id, RandomState& state, const DfRegistry& registry);

}  // namespace strandel::worldgen
