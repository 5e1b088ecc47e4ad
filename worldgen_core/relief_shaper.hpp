#pragma once
// The fine and mountainous relief of the Vantrel dimension, laid over the
// smooth surface interpolated from an approved terrain plan. Pure functions
// of the configuration, the seed and the inputs: the same plan gives the
// same heights on every machine.

#include <cstdint>
#include <expected>
#include <string>

#include "common/json.hpp"

namespace strandel::worldgen::vantrel_relief {

// The splitmix64 finaliser, shared with the approved-plan sampler's hashes.
constexpr std::uint64_t splitmix_finalise(std::uint64_t v) {
  v ^= v >> 30;
  v *= 0xbf58476d1ce4e5b9ULL;
  v ^= v >> 27;
  v *= 0x94d049bb133111ebULL;
  v ^= v >> 31;
  return v;
}

// A double in [0, 1) from the top 53 bits of the finalised value.
constexpr double unit_interval(std::uint64_t v) {
  return static_cast<double>(splitmix_finalise(v) >> 11) * 0x1.0p-53;
}

// Brelloc's terrain configuration (the preview stack's "brellocTerrainConfig").
// Scales are in blocks, heights and depths in blocks, the rest dimensionless.
struct VantrelReliefConfig {
  double peaks_cell = 340.0;
  double peaks_taper = 1.5;
  double peaks_jag_scale = 90.0;
  double peaks_warp = 130.0;
  double gorges_scale = 175.0;
  double gorges_threshold = 0.88;
  double gorges_depth = 95.0;
  double gorges_floor = 55.0;
  double range_group_scale = 850.0;
  double range_group_relief = 180.0;
  double belt_threshold = 0.3;
  double belt_width = 0.22;
  double surface_grain_scale = 5.5;
  double surface_grain_base = 0.2;
  double surface_grain_gain = 1.6;
  double surface_slope_grain_gain = 5.0;
  double surface_micro_amplitude = 1.1;
  double surface_micro_scale = 37.0;
  double surface_rolling_rough_amplitude = 9.0;
  double surface_rolling_scale = 90.0;
  double surface_face_amplitude = 6.0;
  double surface_face_scale = 40.0;
  double summit_max_peak = 850.0;
  double summit_high_band_min = 640.0;
  double summit_envelope_low = 150.0;
  double summit_envelope_high = 800.0;
  double summit_valley_relief = 400.0;
  double build_ceiling = 940.0;

  // Missing or null groups and keys keep their defaults; other members are
  // ignored. Messages: "Vantrel terrain config must be a JSON object.",
  // "Vantrel terrain config group '<g>' must be an object.",
  // "Vantrel terrain config value '<g>.<k>' must be a number."
  static std::expected<VantrelReliefConfig, std::string> from_json(const json& value);

  bool operator==(const VantrelReliefConfig&) const = default;
};

struct VantrelReliefShaper {
  VantrelReliefConfig config;
  std::uint64_t seed = 0;

  // The shaped surface height, not rounded.
  double shape(std::int32_t x, std::int32_t z, double surface, double mountain_influence, double roughness,
               double slope) const;

  // Smooth value noise on a lattice of `scale` blocks, in [-1, 1).
  static double value_noise(std::uint64_t seed, std::int32_t x, std::int32_t z, std::uint32_t salt, double scale);
};

}  // namespace strandel::worldgen::vantrel_relief
