#pragma once
// Small graph builders for the worldgen tests.

#include <bit>
#include <memory>
#include <string>

#include "worldgen_core/density.hpp"
#include "worldgen_core/parse.hpp"

namespace strandel::worldgen::test {

inline DfPtr constant(double v) { return make_df(df::Constant{v, v, v}); }

// Evaluating or bounding this node throws: it shows that a branch was skipped.
inline DfPtr missing() { return make_df(df::Reference{"minecraft:missing"}); }

inline DfPtr parsed(const char* text) {
  auto node = parse_df(json::parse(text));
  if (!node) throw std::runtime_error(node.error());
  return *node;
}

inline NormalNoisePtr normal_noise(std::int64_t seed, std::int32_t first_octave = -4) {
  SeededRandom random = XoroshiroRandom::from_seed(seed);
  return std::make_shared<const NormalNoise>(NormalNoise::create(random, NoiseParameters{first_octave, {1.0, 1.0}}));
}

// A position-dependent leaf: a bound noise node.
inline DfPtr noise_node(std::int64_t seed = 1) {
  return make_df(df::Noise{1.0, 1.0, normal_noise(seed), std::make_shared<const NoiseHolder>()});
}

inline std::uint64_t bits(double v) { return std::bit_cast<std::uint64_t>(v); }

inline double eval(const DfPtr& node, double x, double y, double z, const DfRegistry& registry = {}) {
  return Df::compute(*node, Position{x, y, z}, registry);
}

}  // namespace strandel::worldgen::test
