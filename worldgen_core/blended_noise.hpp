#pragma once
// The terrain noise of the game's older generators ("old_blended_noise"): a
// main noise of 8 octaves picks, per position, a blend between two limit
// noises of 16 octaves each.

#include <cstdint>

#include "worldgen_core/noise.hpp"
#include "worldgen_core/random.hpp"

namespace strandel::worldgen {

struct BlendedNoise;

// The x and z parts of every octave's sample at one column, kept between
// samples of the same column.
struct BlendedNoiseColumn {
  const BlendedNoise* noise = nullptr;
  std::uint64_t x = 0, z = 0;  // bit patterns
  ImprovedNoise::Column main[8], min_limit[16], max_limit[16];
};

struct BlendedNoise {
  PerlinNoise min_limit_noise, max_limit_noise, main_noise;
  double xz_factor = 80.0, y_factor = 160.0, smear_scale_multiplier = 8.0;
  double xz_multiplier = 684.412, y_multiplier = 684.412;
  double max_value = 0.0;  // the game's bound, which the Min/Max short cuts compare against
  // A bound of |sample| that holds at every position, far tighter than
  // max_value: the weighted sum of what each limit octave can reach.
  double bound = 0.0;

  // Draws the two limit noises, then the main noise, sequentially from one
  // generator of either kind.
  static BlendedNoise create(Random& random, double xz_scale, double y_scale, double xz_factor, double y_factor,
                             double smear_scale_multiplier);

  double sample(double x, double y, double z) const;
  // The same value, with the column's octave parts taken from `column` when
  // it holds this column and stored there otherwise.
  double sample(double x, double y, double z, BlendedNoiseColumn& column) const;
  // Bounds of sample(x, y, z) for every y in [y_lo, y_hi]: the coarse
  // octaves over the stretch, the others by their bound.
  ValueRange range(double x, double z, double y_lo, double y_hi) const;
};

// Largest |value| of one improved-noise octave: the smoothstep-weighted sum,
// over the cell's eight corners, of the largest gradient dot product a corner
// can give (the two largest distances to it). kOctaveBound holds where the
// y offset is the fraction itself (a y scale of 0 or at least 1); with a
// smaller y scale the offset may fall anywhere from 0 to the fraction,
// which kSmearedOctaveBound covers. Both are the maxima over the unit cell
// rounded up past their grid error (the tests recompute them).
inline constexpr double kOctaveBound = 1.07;
inline constexpr double kSmearedOctaveBound = 1.57;

// Bound of |sample| for limit noises whose octave r (frequency 2^-r, weight
// 2^r) is smeared over y_scale * 2^-r; +infinity for a negative scale, whose
// offset this bound does not cover.
double blended_noise_bound(const PerlinNoise& limit, double y_scale);

}  // namespace strandel::worldgen
