#pragma once
// The terrain noise of the game's older generators ("old_blended_noise"): a
// main noise of 8 octaves picks, per position, a blend between two limit
// noises of 16 octaves each.

#include "worldgen_core/noise.hpp"
#include "worldgen_core/random.hpp"

namespace strandel::worldgen {

struct BlendedNoise {
  PerlinNoise min_limit_noise, max_limit_noise, main_noise;
  double xz_factor = 80.0, y_factor = 160.0, smear_scale_multiplier = 8.0;
  double xz_multiplier = 684.412, y_multiplier = 684.412;
  double max_value = 0.0;

  // Draws the two limit noises, then the main noise, sequentially from one
  // generator of either kind.
  static BlendedNoise create(Random& random, double xz_scale, double y_scale, double xz_factor, double y_factor,
                             double smear_scale_multiplier);

  double sample(double x, double y, double z) const;
};

}  // namespace strandel::worldgen
