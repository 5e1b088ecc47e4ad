/*
 * Turns a base surface height into mountain relief for one integer column. from_json overlays the
 * given values on the default config, and shape combines several layers of value_noise with a
 * field of hashed peak points. A belt weight derived from the mountain input then blends the
 * lightly textured base into the capped peak height. The noise comes from hashing the seed, a salt
 * and lattice coordinates, and shape stores nothing between calls, so columns can be evaluated in
 * any order.
 */
#include "worldgen_core/relief_shaper.hpp"

#include <array>
#include <cmath>
#include <limits>
#include <string_view>

namespace strandel::worldgen::vantrel_relief {

namespace {

// Both multipliers are odd, so multiplying modulo 2^64 maps distinct coordinates to distinct
// products. Changing either one changes the generated relief.
constexpr std::uint64_t kG = 0x9E3779B97F4A7C15ULL;
constexpr std::uint64_t kC = 0xC2B2AE3D27D4EB4FULL;

// Ties a JSON group and key to the config member they fill, so one loop can read the whole table.
struct ConfigKey {
  std::string_view group;
  std::string_view key;
  double VantrelReliefConfig::*field;
};

// Reading order, which decides which fault is reported first.
constexpr std::array<ConfigKey, 28> kReadingOrder{{
    {"peaks", "cell", &VantrelReliefConfig::peaks_cell},
    {"peaks", "taper", &VantrelReliefConfig::peaks_taper},
    {"peaks", "jagScale", &VantrelReliefConfig::peaks_jag_scale},
    {"peaks", "warp", &VantrelReliefConfig::peaks_warp},
    {"summitBand", "maxPeak", &VantrelReliefConfig::summit_max_peak},
    {"summitBand", "highBandMin", &VantrelReliefConfig::summit_high_band_min},
    {"summitBand", "envelopeLow", &VantrelReliefConfig::summit_envelope_low},
    {"summitBand", "envelopeHigh", &VantrelReliefConfig::summit_envelope_high},
    {"summitBand", "valleyRelief", &VantrelReliefConfig::summit_valley_relief},
    {"rangeVariation", "groupScale", &VantrelReliefConfig::range_group_scale},
    {"rangeVariation", "groupRelief", &VantrelReliefConfig::range_group_relief},
    {"gorges", "scale", &VantrelReliefConfig::gorges_scale},
    {"gorges", "threshold", &VantrelReliefConfig::gorges_threshold},
    {"gorges", "depth", &VantrelReliefConfig::gorges_depth},
    {"gorges", "floor", &VantrelReliefConfig::gorges_floor},
    {"belt", "threshold", &VantrelReliefConfig::belt_threshold},
    {"belt", "width", &VantrelReliefConfig::belt_width},
    {"surface", "grainScale", &VantrelReliefConfig::surface_grain_scale},
    {"surface", "grainBase", &VantrelReliefConfig::surface_grain_base},
    {"surface", "grainGain", &VantrelReliefConfig::surface_grain_gain},
    {"surface", "slopeGrainGain", &VantrelReliefConfig::surface_slope_grain_gain},
    {"surface", "microAmplitude", &VantrelReliefConfig::surface_micro_amplitude},
    {"surface", "microScale", &VantrelReliefConfig::surface_micro_scale},
    {"surface", "rollingRoughAmplitude", &VantrelReliefConfig::surface_rolling_rough_amplitude},
    {"surface", "rollingScale", &VantrelReliefConfig::surface_rolling_scale},
    {"surface", "faceAmplitude", &VantrelReliefConfig::surface_face_amplitude},
    {"surface", "faceScale", &VantrelReliefConfig::surface_face_scale},
    {"limits", "buildCeiling", &VantrelReliefConfig::build_ceiling},
}};

// A missing or null group or key yields the fallback; a group that is no object or a value that is
// no number is an error.
std::expected<double, std::string> number(const json& config, std::string_view group, std::string_view key,
                                          double fallback) {
  auto g = config.find(group);
  if (g == config.end() || g->is_null()) return fallback;
  if (!g->is_object())
    return std::unexpected("Vantrel terrain config group '" + std::string(group) + "' must be an object.");
  auto v = g->find(key);
  if (v == g->end() || v->is_null()) return fallback;
  if (!v->is_number())
    return std::unexpected("Vantrel terrain config value '" + std::string(group) + "." + std::string(key) +
                           "' must be a number.");
  return v->get<double>();
}

// floor as a 32-bit lattice index: saturating, NaN gives 0.
std::int32_t floor_to_i32(double v) {
  if (std::isnan(v)) return 0;
  const double f = std::floor(v);
  // Converting an out-of-range double to an integer is undefined in C++, so the limits are handled
  // before the cast.
  if (f <= static_cast<double>(std::numeric_limits<std::int32_t>::min())) return std::numeric_limits<std::int32_t>::min();
  if (f >= static_cast<double>(std::numeric_limits<std::int32_t>::max())) return std::numeric_limits<std::int32_t>::max();
  return static_cast<std::int32_t>(f);
}

// Lattice coordinates wrap like 32-bit integers and enter products sign-extended.
std::int32_t wrapping_add(std::int32_t a, std::int32_t b) {
  // The addition is done unsigned because signed overflow is undefined; the largest index plus 1
  // becomes the smallest.
  return static_cast<std::int32_t>(static_cast<std::uint32_t>(a) + static_cast<std::uint32_t>(b));
}
std::uint64_t widen(std::int32_t a) { return static_cast<std::uint64_t>(static_cast<std::int64_t>(a)); }

// NaN stays NaN.
double clamp01(double v) {
  if (std::isnan(v)) return v;
  return v < 0.0 ? 0.0 : (v > 1.0 ? 1.0 : v);
}

// Maps 0 to 0, 0.5 to 0.5 and 0.25 to 0.15625. Its slope is 0 at both ends, so neighbouring noise
// cells join without a crease.
double smooth(double t) { return (3.0 - 2.0 * t) * (t * t); }

// Stretches the hashed unit value u to 2u - 1, so 0.75 becomes 0.5.
double lattice(std::uint64_t k, std::int32_t a, std::int32_t b) {
  return 2.0 * unit_interval((widen(a) * kG) ^ k ^ (widen(b) * kC)) - 1.0;
}

}  // namespace

std::expected<VantrelReliefConfig, std::string> VantrelReliefConfig::from_json(const json& value) {
  if (!value.is_object()) return std::unexpected(std::string("Vantrel terrain config must be a JSON object."));
  VantrelReliefConfig config;
  for (const auto& entry : kReadingOrder) {
    // The member still holds its default at this point, which makes it the fallback. Keys outside
    // the table are ignored.
    auto v = number(value, entry.group, entry.key, config.*entry.field);
    if (!v) return std::unexpected(std::move(v.error()));
    config.*entry.field = *v;
  }
  return config;
}

// Blends the values of the four surrounding lattice points. With x = 25 and scale 10, fx is 2.5,
// so the result lies halfway between columns 2 and 3.
double VantrelReliefShaper::value_noise(std::uint64_t seed, std::int32_t x, std::int32_t z, std::uint32_t salt,
                                        double scale) {
  const double fx = static_cast<double>(x) / scale;
  const double fz = static_cast<double>(z) / scale;
  // Rounding down instead of towards zero keeps the fraction non-negative: x = -5 at scale 10
  // gives index -1 and fraction 0.5.
  const std::int32_t ix = floor_to_i32(fx);
  const std::int32_t iz = floor_to_i32(fz);
  const double tx = fx - static_cast<double>(ix);
  const double tz = fz - static_cast<double>(iz);
  const double sx = smooth(tx);
  const double sz = smooth(tz);
  // The salt shifts the seed, so layers at the same position draw different patterns.
  const std::uint64_t k = seed + salt;
  const std::int32_t ix1 = wrapping_add(ix, 1), iz1 = wrapping_add(iz, 1);
  const double v00 = lattice(k, ix, iz), v10 = lattice(k, ix1, iz);
  const double v01 = lattice(k, ix, iz1), v11 = lattice(k, ix1, iz1);
  const double p = v00 + (v10 - v00) * sx;
  const double q = v01 + (v11 - v01) * sx;
  return p + (q - p) * sz;
}

double VantrelReliefShaper::shape(std::int32_t x, std::int32_t z, double surface, double mountain, double roughness,
                                  double slope) const {
  const VantrelReliefConfig& c = config;
  auto noise = [&](std::uint32_t salt, double scale) { return value_noise(seed, x, z, salt, scale); };

  const double m = clamp01(mountain);
  const double ro = clamp01(roughness);
  // Negative and NaN slopes both become 0, because the comparison fails for them.
  const double sl = slope > 0.0 ? slope : 0.0;
  // The belt weight rises from 0 at the threshold to 1 at threshold plus width. With 0.4 and 0.2,
  // a mountain value of 0.5 gives 0.5.
  const double belt = smooth(clamp01((m - c.belt_threshold) / c.belt_width));
  const double grain_amp = clamp01(0.8 * belt + sl * c.surface_slope_grain_gain) * c.surface_grain_gain +
                           c.surface_grain_base;

  // Three octaves, each at half the scale and weight of the one before. Dividing by 1.75, the sum
  // of the weights, keeps the result within the amplitude. Successive octave salts differ by
  // 40503, here and in the rolling and face layers.
  double s = c.surface_micro_scale;
  const double micro =
      (((noise(0x1111, s) + 0.0) + noise(0xaf48, s * 0.5) * 0.5) + noise(0x14d7f, s * 0.25) * 0.25) / 1.75 *
      c.surface_micro_amplitude;
  const double grain = noise(0x7777, c.surface_grain_scale) * grain_amp;
  s = c.surface_rolling_scale;
  const double rolling = ((((noise(0x2222, s) + 0.0) + noise(0xc059, s * 0.5) * 0.5) + noise(0x15e90, s * 0.25) * 0.25) +
                          noise(0x1fcc7, s * 0.125) * 0.125) /
                         1.875;
  const double rolling_term = ((ro * c.surface_rolling_rough_amplitude) * rolling) * belt;
  const double base = ((surface + grain) + micro) + rolling_term;
  // With a belt weight of 0 the final blend would contribute nothing, so the peak work is skipped.
  if (belt <= 0.0) return base;

  // Warped cellular peak field: the strongest of the nine nearest feature points.
  const double wx = noise(0x91a3, 220.0) * c.peaks_warp + static_cast<double>(x);
  const double wz = noise(0x2fd7, 220.0) * c.peaks_warp + static_cast<double>(z);
  const double cell = c.peaks_cell;
  const std::int32_t cx = floor_to_i32(wx / cell);
  const std::int32_t cz = floor_to_i32(wz / cell);
  double best = 0.0;
  for (std::int32_t di = -1; di <= 1; ++di) {
    const std::int32_t i = wrapping_add(cx, di);
    for (std::int32_t dj = -1; dj <= 1; ++dj) {
      const std::int32_t j = wrapping_add(cz, dj);
      // The hash depends on the cell and not on the column asking, so neighbouring columns see the
      // same feature points.
      const std::uint64_t h = (widen(j) * kC) ^ (widen(i) * kG);
      const double u1 = unit_interval(h ^ (seed + 0x1111));
      const double u2 = unit_interval(h ^ (seed + 0x2222));
      const double u3 = unit_interval(h ^ (seed + 0x3333));
      const double u4 = unit_interval(h ^ (seed + 0x4444));
      const double px = (u1 + static_cast<double>(i)) * cell;
      const double pz = (u2 + static_cast<double>(j)) * cell;
      // With u4 between 0 and 1 the reach is 0.55 to 0.9 of a cell. Staying below one cell is what
      // makes the 3 x 3 search sufficient; a longer reach would need more cells or peaks would be
      // cut off.
      const double reach = (u4 * 0.35 + 0.55) * cell;
      double f = 1.0 - std::hypot(wx - px, wz - pz) / reach;
      // The negated test also turns NaN into 0, and std::pow never receives a negative base.
      if (!(f > 0.0)) f = 0.0;
      const double w = (u3 * 0.45 + 0.55) * std::pow(f, c.peaks_taper);
      if (w > best) best = w;
    }
  }
  // Absolute noise has creases where it crosses 0, which gives jagged ridges. For a and b from 0
  // to 1 the factor runs from 0.71 to 1.07, hence the clamp.
  const double a = std::fabs(noise(0x6c1f, c.peaks_jag_scale));
  const double b = std::fabs(noise(0x7a3e, c.peaks_jag_scale * 0.45));
  const double peak = clamp01(best * (((1.0 - a) * 0.22 + 0.78) + ((1.0 - b) - 0.5) * 0.14));

  const double e = clamp01((surface - c.summit_envelope_low) / (c.summit_envelope_high - c.summit_envelope_low));
  const double g = std::fabs(noise(0x2a71, c.range_group_scale));
  // Higher base surfaces raise the top from the high band minimum towards the maximum peak, and
  // the group noise lowers it again. Regrouping such sums can change the last bits of the result.
  const double top = ((c.summit_max_peak - c.summit_high_band_min) * e + c.summit_high_band_min) -
                     ((g - 1.0) + 1.0) * c.range_group_relief;
  const double valley = top - c.summit_valley_relief;
  // Peak 0 gives the valley and peak 1 the top. With a top of 300 and a valley relief of 120, peak
  // 0.5 gives 240.
  const double height = peak * (top - valley) + valley;

  s = c.surface_face_scale;
  const double face = ((((noise(0x6666, s) + 0.0) + noise(0x1049d, s * 0.5) * 0.5) + noise(0x1a2d4, s * 0.25) * 0.25) +
                       noise(0x2410b, s * 0.125) * 0.125) /
                      1.875 * c.surface_face_amplitude;
  const double n = std::fabs(noise(0x5e12, c.gorges_scale));
  // Gorges follow the lines where the noise is near 0. With threshold 0.9, n = 0.05 gives half the
  // depth, and n of 0.1 or more gives no cut.
  const double cut =
      (smooth(clamp01(((1.0 - n) - c.gorges_threshold) / (1.0 - c.gorges_threshold))) * c.gorges_depth) * belt;
  // fmax and fmin take the number when one side is NaN.
  const double floored = std::fmax(height - cut, c.gorges_floor);
  // The gorge floor applies before face and grain are added, the ceiling after them.
  const double capped = std::fmin(face + (grain + floored), c.build_ceiling);
  // Base 100 and capped height 200 at belt 0.25 give 125. Grain is part of both sides, so it does
  // not fade across the belt.
  return base + (capped - base) * belt;
}

}  // namespace strandel::worldgen::vantrel_relief
