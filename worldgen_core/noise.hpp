#pragma once
// Coherent noise with the game's arithmetic: the improved (Perlin) octave, the
// octave sum, the double octave noise that density functions sample, and the
// two-dimensional simplex noise of the End islands.
//
// Every formula keeps the game's order of operations; the GPU path reproduces
// them bit for bit.

#include <array>
#include <cstdint>
#include <expected>
#include <optional>
#include <string>
#include <vector>

#include "common/convert.hpp"
#include "worldgen_core/random.hpp"

namespace strandel::worldgen {

// An inline or registered noise definition.
struct NoiseParameters {
  std::int32_t first_octave = 0;
  std::vector<double> amplitudes;
};

// Every value lies in [lo, hi] or is NaN; when both ends are finite, it is
// never NaN.
struct ValueRange {
  double lo, hi;
};

struct ImprovedNoise {
  std::array<std::uint8_t, 256> p;  // permutation of 0..255
  double xo, yo, zo;                 // in [0, 256)

  // The parts of a sample that depend only on x and z.
  struct Column {
    std::int32_t k;
    double fx, fz, u, w;
    std::uint32_t a, b;
  };

  static ImprovedNoise create(Random& random);
  double sample(double x, double y, double z, double y_scale, double y_max) const {
    return sample(column(x, z), y, y_scale, y_max);
  }
  Column column(double x, double z) const;
  // The same value as sample(x, y, z, ...) for the column of x and z.
  double sample(const Column& column, double y, double y_scale, double y_max) const;
  // Bounds of sample(x, y, z, y_scale, y_max) for y and y_max anywhere in
  // their ranges; none when the y range crosses a lattice cell or the y
  // scale is negative.
  std::optional<ValueRange> sample_range(double x, double y_lo, double y_hi, double z, double y_scale,
                                         double y_max_lo, double y_max_hi) const;
};

struct PerlinNoise {
  std::vector<std::optional<ImprovedNoise>> levels;  // absent where the amplitude is 0
  std::vector<double> amplitudes;
  double input_factor = 0.0;  // 2^first_octave
  double value_factor = 0.0;  // 2^(n-1) / (2^n - 1)
  double max_value = 0.0;

  // Octaves from a positional fork of the generator, one identifier
  // "octave_<n>" per non-zero amplitude (the game's construction for both
  // generator kinds).
  static PerlinNoise create(SeededRandom& random, std::int32_t first_octave, std::vector<double> amplitudes);
  // Sequential octaves drawn from one generator, highest octave number first
  // (the blended noise and the legacy climate noises). Fails for octaves above 0.
  static std::expected<PerlinNoise, std::string> create_legacy(Random& random, std::int32_t first_octave,
                                                               std::vector<double> amplitudes);

  double sample(bool fixed_y, double x, double y, double z, double y_scale, double y_max) const;
  double sample(double x, double y, double z) const { return sample(false, x, y, z, 0.0, 0.0); }
  // The levels' x and z parts at a column, one entry per level.
  void columns(double x, double z, std::vector<ImprovedNoise::Column>& out) const;
  // The same value as sample(x, y, z) for the column `columns` holds.
  double sample(const std::vector<ImprovedNoise::Column>& columns, double y) const;
  // Octave k counted from the coarsest: the level at index (levels - 1 - k).
  const ImprovedNoise* octave(std::size_t k) const {
    if (k >= levels.size()) return nullptr;
    const auto& level = levels[levels.size() - 1 - k];
    return level ? &*level : nullptr;
  }
};

struct NormalNoise;

// The x and z parts of every level's sample at one column, kept between
// samples of the same column.
struct NormalNoiseColumn {
  const NormalNoise* noise = nullptr;
  std::uint64_t x = 0, z = 0;  // bit patterns
  std::vector<ImprovedNoise::Column> first, second;
};

struct NormalNoise {
  PerlinNoise first, second;
  double value_factor = 0.0;
  double max_value = 0.0;

  static NormalNoise create(SeededRandom& random, const NoiseParameters& parameters);
  // Both halves built sequentially (the game's legacy nether climate noises).
  static std::expected<NormalNoise, std::string> create_legacy(Random& random, const NoiseParameters& parameters);

  double sample(double x, double y, double z) const;
  // The same value, with the column's parts taken from `column` when it holds
  // this column and stored there otherwise.
  double sample(double x, double y, double z, NormalNoiseColumn& column) const;
};

struct SimplexNoise {
  std::array<std::uint8_t, 256> p;
  double xo, yo, zo;  // drawn but unused by the two-dimensional sample

  static SimplexNoise create(Random& random);
  double sample_2d(double x, double y) const;
};

// The game's PerlinNoise.wrap: keeps coordinates within 2^25 of the origin.
inline double wrap_coordinate(double d) {
  return d - static_cast<double>(java_floor_i64(d / 33554432.0 + 0.5)) * 33554432.0;
}

extern const char* const kPositiveLegacyOctaves;  // the legacy octave-sign message

}  // namespace strandel::worldgen
