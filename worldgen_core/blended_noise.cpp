#include "worldgen_core/blended_noise.hpp"

#include <algorithm>
#include <cmath>
#include <limits>
#include <optional>
#include <utility>

#include "worldgen_core/java_math.hpp"

namespace strandel::worldgen {

namespace {

// The octave's y offset is a whole number of y scales at most the fraction
// plus 1e-7 of a scale, which leaves it the fraction itself once the scale
// passes 1 by more than that.
constexpr double kWholeOffset = noise_detail::kWholeYScale;

PerlinNoise all_octaves(Random& random, std::int32_t first_octave) {
  // Every amplitude is 1 and no octave lies above 0, so this cannot fail.
  return std::move(*PerlinNoise::create_legacy(random, first_octave,
                                               std::vector<double>(static_cast<std::size_t>(1 - first_octave), 1.0)));
}

// The sum over the first `count` octaves of sample(wrap(y * o), y_scale * o,
// y * o) / o, o = 2^-r, in octave order, two octaves at a time. Dividing by
// o, a power of two, is multiplying by its exact inverse.
double octave_sum(const PerlinNoise& noise, const ImprovedNoise::Column* columns, std::size_t count, double y,
                  double y_scale) {
  double sum = 0.0;
  double o = 1.0, inverse = 1.0;
  for (std::size_t r = 0; r < count; ++r) {
    const ImprovedNoise* octave = noise.octave(r);
    const ImprovedNoise* next = r + 1 < count ? noise.octave(r + 1) : nullptr;
    if (octave && next) {
      const double o1 = o / 2.0;
      double g0, g1;
      sample_pair(*octave, columns[r], wrap_coordinate(y * o), y_scale * o, y * o, *next, columns[r + 1],
                  wrap_coordinate(y * o1), y_scale * o1, y * o1, g0, g1);
      sum += g0 * inverse;
      sum += g1 * (inverse * 2.0);
      o = o1 / 2.0;
      inverse *= 4.0;
      ++r;
      continue;
    }
    if (octave) sum += octave->sample(columns[r], wrap_coordinate(y * o), y_scale * o, y * o) * inverse;
    o /= 2.0;
    inverse *= 2.0;
  }
  return sum;
}

}  // namespace

BlendedNoise BlendedNoise::create(Random& random, double xz_scale, double y_scale, double xz_factor, double y_factor,
                                  double smear_scale_multiplier) {
  BlendedNoise n;
  n.min_limit_noise = all_octaves(random, -15);
  n.max_limit_noise = all_octaves(random, -15);
  n.main_noise = all_octaves(random, -7);
  n.xz_factor = xz_factor;
  n.y_factor = y_factor;
  n.smear_scale_multiplier = smear_scale_multiplier;
  n.xz_multiplier = xz_scale * 684.412;
  n.y_multiplier = y_scale * 684.412;
  // The game's PerlinNoise.maxBrokenValue: the limit noise's edge value at y_multiplier + 2.
  const PerlinNoise& limit = n.min_limit_noise;
  const double multiplier = n.y_multiplier + 2.0;
  double sum = 0.0;
  double v = limit.value_factor;
  for (std::size_t i = 0; i < limit.levels.size(); ++i) {
    if (limit.levels[i]) sum += limit.amplitudes[i] * multiplier * v;
    v /= 2.0;
  }
  n.max_value = sum;
  const double smear = n.y_multiplier * n.smear_scale_multiplier;
  n.bound = java_max(blended_noise_bound(n.min_limit_noise, smear), blended_noise_bound(n.max_limit_noise, smear));
  return n;
}

double blended_noise_bound(const PerlinNoise& limit, double y_scale) {
  if (!(y_scale >= 0.0)) return std::numeric_limits<double>::infinity();
  double sum = 0.0, o = 1.0;
  for (std::size_t r = 0; r < 16; ++r) {
    if (limit.octave(r)) {
      const double scale = y_scale * o;
      sum += (scale == 0.0 || scale >= kWholeOffset ? kOctaveBound : kSmearedOctaveBound) / o;
    }
    o /= 2.0;
  }
  // The blend of the two limits stays between them; the margin covers the
  // rounding of the sums and lerps.
  return sum / 512.0 / 128.0 * (1.0 + 1e-9) + 1e-12;
}

double BlendedNoise::sample(double x, double y, double z) const {
  BlendedNoiseColumn column;
  return sample(x, y, z, column);
}

double BlendedNoise::sample(double x, double y, double z, BlendedNoiseColumn& column) const {
  const double d = x * xz_multiplier;
  const double e = y * y_multiplier;
  const double f = z * xz_multiplier;
  const double g = d / xz_factor;
  const double h = e / y_factor;
  const double i = f / xz_factor;
  const double j = y_multiplier * smear_scale_multiplier;
  const double k = j / y_factor;

  if (column.noise != this || column.x != double_bits(x) || column.z != double_bits(z)) {
    column.noise = this;
    column.x = double_bits(x);
    column.z = double_bits(z);
    double o = 1.0;
    for (std::size_t p = 0; p < 8; ++p) {
      if (const ImprovedNoise* octave = main_noise.octave(p)) {
        column.main[p] = octave->column(wrap_coordinate(g * o), wrap_coordinate(i * o));
      }
      o /= 2.0;
    }
    o = 1.0;
    for (std::size_t r = 0; r < 16; ++r) {
      const double sx = wrap_coordinate(d * o);
      const double sz = wrap_coordinate(f * o);
      if (const ImprovedNoise* octave = min_limit_noise.octave(r)) column.min_limit[r] = octave->column(sx, sz);
      if (const ImprovedNoise* octave = max_limit_noise.octave(r)) column.max_limit[r] = octave->column(sx, sz);
      o /= 2.0;
    }
  }

  const double n = octave_sum(main_noise, column.main, 8, h, k);

  const double q = (n / 10.0 + 1.0) / 2.0;
  const bool only_max = q >= 1.0;
  const bool only_min = q <= 0.0;
  double lo = 0.0, hi = 0.0;
  if (only_max) {
    hi = octave_sum(max_limit_noise, column.max_limit, 16, e, j);
  } else if (only_min) {
    lo = octave_sum(min_limit_noise, column.min_limit, 16, e, j);
  } else {
    // Both limits' octaves at once.
    double o = 1.0, inverse = 1.0;
    for (std::size_t r = 0; r < 16; ++r) {
      const double sy = wrap_coordinate(e * o);
      const double y_scale = j * o;
      const double y_max = e * o;
      const ImprovedNoise* min_octave = min_limit_noise.octave(r);
      const ImprovedNoise* max_octave = max_limit_noise.octave(r);
      if (min_octave && max_octave) {
        double g0, g1;
        sample_pair(*min_octave, column.min_limit[r], sy, y_scale, y_max, *max_octave, column.max_limit[r], sy,
                    y_scale, y_max, g0, g1);
        lo += g0 * inverse;
        hi += g1 * inverse;
      } else if (min_octave) {
        lo += min_octave->sample(column.min_limit[r], sy, y_scale, y_max) * inverse;
      } else if (max_octave) {
        hi += max_octave->sample(column.max_limit[r], sy, y_scale, y_max) * inverse;
      }
      o /= 2.0;
      inverse *= 2.0;
    }
  }

  const double a = lo / 512.0;
  const double b = hi / 512.0;
  double blended;
  if (q < 0.0) blended = a;
  else if (q > 1.0) blended = b;
  else blended = a + q * (b - a);
  return blended / 128.0;
}

ValueRange BlendedNoise::range(double x, double z, double y_lo, double y_hi) const {
  const ValueRange whole{-bound, bound};
  const double e0 = y_lo * y_multiplier, e1 = y_hi * y_multiplier;
  const double e_lo = std::min(e0, e1), e_hi = std::max(e0, e1);
  // Coordinates this small pass the wrap unchanged.
  if (!(std::fabs(e_lo) < 8388608.0 && std::fabs(e_hi) < 8388608.0 && y_lo <= y_hi)) return whole;
  const double d = x * xz_multiplier, f = z * xz_multiplier;
  const double j = y_multiplier * smear_scale_multiplier;
  // The coarse octaves, which carry nearly all the weight, over the
  // stretch; the fine ones by their bound, summed in the sample's order.
  constexpr std::size_t kRangedOctaves = 3;
  ValueRange limits[2];
  const PerlinNoise* noises[2] = {&min_limit_noise, &max_limit_noise};
  for (int n = 0; n < 2; ++n) {
    double lo = 0.0, hi = 0.0, o = 1.0;
    for (std::size_t r = 0; r < 16; ++r) {
      if (const ImprovedNoise* octave = noises[n]->octave(r)) {
        const double scale = j * o;
        std::optional<ValueRange> v;
        if (r + kRangedOctaves >= 16) {
          v = octave->sample_range(wrap_coordinate(d * o), e_lo * o, e_hi * o, wrap_coordinate(f * o), scale,
                                   e_lo * o, e_hi * o);
        }
        if (!v) {
          if (!(scale >= 0.0)) return whole;
          const double b = scale == 0.0 || scale >= kWholeOffset ? kOctaveBound : kSmearedOctaveBound;
          v = ValueRange{-b, b};
        }
        lo += v->lo / o;
        hi += v->hi / o;
      }
      o /= 2.0;
    }
    limits[n] = {lo / 512.0, hi / 512.0};
  }
  // The blend lies between the limits.
  const double lo = std::min(limits[0].lo, limits[1].lo) / 128.0;
  const double hi = std::max(limits[0].hi, limits[1].hi) / 128.0;
  const double margin = (std::fabs(lo) + std::fabs(hi)) * 1e-9 + 1e-12;
  return {java_max(lo - margin, -bound), java_min(hi + margin, bound)};
}

}  // namespace strandel::worldgen
