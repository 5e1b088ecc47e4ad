#pragma once
// Coherent noise with the game's arithmetic: the improved (Perlin) octave, the
// octave sum, the double octave noise that density functions sample, and the
// two-dimensional simplex noise of the End islands.
//
// Every formula keeps the game's order of operations; the GPU path reproduces
// them bit for bit.

#include <array>
#include <cmath>
#include <cstdint>
#include <expected>
#include <limits>
#include <optional>
#include <string>
#include <vector>

#include "common/convert.hpp"
#include "worldgen_core/java_math.hpp"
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

  // The parts that depend on y: the gradient indices of the cell's eight
  // corners (x fastest, then y, then z), the y fraction and the y distance
  // to the lower corners.
  struct Corners {
    std::uint32_t h[8];
    double fy, sy;
  };

  static ImprovedNoise create(Random& random);
  double sample(double x, double y, double z, double y_scale, double y_max) const {
    return sample(column(x, z), y, y_scale, y_max);
  }
  Column column(double x, double z) const;
  Corners corners(const Column& column, double y, double y_scale, double y_max) const;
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
// Below 2^23 the rounded quotient is 0 and d - 0.0 is d, -0.0 included.
inline double wrap_coordinate(double d) {
  if (std::fabs(d) < 8388608.0) return d;
  return d - static_cast<double>(java_floor_i64(d / 33554432.0 + 0.5)) * 33554432.0;
}

namespace noise_detail {

// Gradient rows as doubles so that every product is the game's int-times-double.
inline constexpr double kGradient[16][3] = {
    {1, 1, 0}, {-1, 1, 0}, {1, -1, 0}, {-1, -1, 0}, {1, 0, 1}, {-1, 0, 1}, {1, 0, -1}, {-1, 0, -1},
    {0, 1, 1}, {0, -1, 1}, {0, 1, -1}, {0, -1, -1}, {1, 1, 0}, {0, -1, 1}, {-1, 1, 0}, {0, -1, -1},
};

// The game's y-scale step adds the float constant 1.0E-7F, widened.
inline constexpr double kYScaleEpsilon = static_cast<double>(1.0E-7f);

// A y scale from here up (and finite) makes the step of any offset in [0, 1)
// zero: the quotient stays below 1 - 1.9e-7 and the epsilon adds 1.2e-7.
inline constexpr double kWholeYScale = 1.0000002;

inline double grad_dot(std::uint32_t index, double x, double y, double z) {
  const double* g = kGradient[index & 15];
  return g[0] * x + g[1] * y + g[2] * z;
}

inline double smoothstep(double t) { return t * t * t * (t * (t * 6.0 - 15.0) + 10.0); }

inline double lerp(double t, double a, double b) { return a + t * (b - a); }

}  // namespace noise_detail

// Inline: the octave loops call it once per level of every column.
[[gnu::always_inline]] inline ImprovedNoise::Column ImprovedNoise::column(double x, double z) const {
  const double xs = x + xo, zs = z + zo;
  const std::int32_t i = java_floor_i32_fast(xs), k = java_floor_i32_fast(zs);
  const double fx = xs - static_cast<double>(i);
  const double fz = zs - static_cast<double>(k);
  // Index arithmetic wraps like Java ints; only the low eight bits are used.
  const std::uint32_t ui = static_cast<std::uint32_t>(i);
  return Column{k, fx, fz, noise_detail::smoothstep(fx), noise_detail::smoothstep(fz), p[ui & 255u],
                p[(ui + 1u) & 255u]};
}

// Inline so that the octave loops of the callers overlap their samples.
[[gnu::always_inline]] inline ImprovedNoise::Corners ImprovedNoise::corners(const Column& c, double y, double y_scale,
                                                                            double y_max) const {
  using namespace noise_detail;
  const double ys = y + yo;
  const std::int32_t j = java_floor_i32_fast(ys);
  const double fy = ys - static_cast<double>(j);
  double off = 0.0;
  if (y_scale != 0.0) {
    const double t = (y_max >= 0.0 && y_max < fy) ? y_max : fy;
    if (!(t >= 0.0 && t < 1.0 && y_scale >= kWholeYScale && y_scale < std::numeric_limits<double>::infinity())) {
      off = static_cast<double>(java_floor_i32_fast(t / y_scale + kYScaleEpsilon)) * y_scale;
    }
  }
  const std::uint32_t uj = static_cast<std::uint32_t>(j), uk = static_cast<std::uint32_t>(c.k);
  const std::uint8_t* perm = p.data();
  auto P = [perm](std::uint32_t n) -> std::uint32_t { return perm[n & 255u]; };
  const std::uint32_t a = c.a, b = c.b;
  const std::uint32_t aa = P(a + uj), ab = P(a + uj + 1u), ba = P(b + uj), bb = P(b + uj + 1u);
  return Corners{{P(aa + uk), P(ba + uk), P(ab + uk), P(bb + uk), P(aa + uk + 1u), P(ba + uk + 1u), P(ab + uk + 1u),
                  P(bb + uk + 1u)},
                 fy,
                 fy - off};
}

namespace noise_detail {

// The trilinear blend of the corners' gradient dot products.
[[gnu::always_inline]] inline double blend(const ImprovedNoise::Column& c, const ImprovedNoise::Corners& k) {
  const double fx = c.fx, fz = c.fz, sy = k.sy;
  const double d000 = grad_dot(k.h[0], fx, sy, fz);
  const double d100 = grad_dot(k.h[1], fx - 1.0, sy, fz);
  const double d010 = grad_dot(k.h[2], fx, sy - 1.0, fz);
  const double d110 = grad_dot(k.h[3], fx - 1.0, sy - 1.0, fz);
  const double d001 = grad_dot(k.h[4], fx, sy, fz - 1.0);
  const double d101 = grad_dot(k.h[5], fx - 1.0, sy, fz - 1.0);
  const double d011 = grad_dot(k.h[6], fx, sy - 1.0, fz - 1.0);
  const double d111 = grad_dot(k.h[7], fx - 1.0, sy - 1.0, fz - 1.0);
  const double u = c.u, v = smoothstep(k.fy), w = c.w;
  return lerp(w, lerp(v, lerp(u, d000, d100), lerp(u, d010, d110)),
              lerp(v, lerp(u, d001, d101), lerp(u, d011, d111)));
}

#if defined(__SSE2__)
// Gradient rows of two corners side by side, one vector per axis, indexed by
// both gradient indices.
struct GradientPairs {
  alignas(16) double g[256][3][2];
};
inline constexpr GradientPairs kGradientPairs = [] {
  GradientPairs t{};
  for (int first = 0; first < 16; ++first) {
    for (int second = 0; second < 16; ++second) {
      for (int axis = 0; axis < 3; ++axis) {
        t.g[first * 16 + second][axis][0] = kGradient[first][axis];
        t.g[first * 16 + second][axis][1] = kGradient[second][axis];
      }
    }
  }
  return t;
}();
#endif

// blend() of two samples at once. Each lane runs its sample's operations in
// the same order, and a lane of a vector operation rounds as the scalar one
// does, so each value is the one blend() gives.
[[gnu::always_inline]] inline void blend_pair(const ImprovedNoise::Column& c0, const ImprovedNoise::Corners& k0,
                                              const ImprovedNoise::Column& c1, const ImprovedNoise::Corners& k1,
                                              double& r0, double& r1) {
#if defined(__SSE2__)
  const __m128d one = _mm_set1_pd(1.0);
  const __m128d fx = _mm_set_pd(c1.fx, c0.fx), sy = _mm_set_pd(k1.sy, k0.sy), fz = _mm_set_pd(c1.fz, c0.fz);
  const __m128d fx1 = _mm_sub_pd(fx, one), sy1 = _mm_sub_pd(sy, one), fz1 = _mm_sub_pd(fz, one);
  auto dot = [&](int corner, __m128d x, __m128d y, __m128d z) {
    const auto& g = kGradientPairs.g[(k0.h[corner] & 15u) * 16u + (k1.h[corner] & 15u)];
    return _mm_add_pd(_mm_add_pd(_mm_mul_pd(_mm_load_pd(g[0]), x), _mm_mul_pd(_mm_load_pd(g[1]), y)),
                      _mm_mul_pd(_mm_load_pd(g[2]), z));
  };
  auto lerp2 = [](__m128d t, __m128d a, __m128d b) { return _mm_add_pd(a, _mm_mul_pd(t, _mm_sub_pd(b, a))); };
  const __m128d d000 = dot(0, fx, sy, fz), d100 = dot(1, fx1, sy, fz);
  const __m128d d010 = dot(2, fx, sy1, fz), d110 = dot(3, fx1, sy1, fz);
  const __m128d d001 = dot(4, fx, sy, fz1), d101 = dot(5, fx1, sy, fz1);
  const __m128d d011 = dot(6, fx, sy1, fz1), d111 = dot(7, fx1, sy1, fz1);
  const __m128d t = _mm_set_pd(k1.fy, k0.fy);
  const __m128d v = _mm_mul_pd(
      _mm_mul_pd(_mm_mul_pd(t, t), t),
      _mm_add_pd(_mm_mul_pd(t, _mm_sub_pd(_mm_mul_pd(t, _mm_set1_pd(6.0)), _mm_set1_pd(15.0))), _mm_set1_pd(10.0)));
  const __m128d u = _mm_set_pd(c1.u, c0.u), w = _mm_set_pd(c1.w, c0.w);
  const __m128d r = lerp2(w, lerp2(v, lerp2(u, d000, d100), lerp2(u, d010, d110)),
                          lerp2(v, lerp2(u, d001, d101), lerp2(u, d011, d111)));
  r0 = _mm_cvtsd_f64(r);
  r1 = _mm_cvtsd_f64(_mm_unpackhi_pd(r, r));
#else
  r0 = blend(c0, k0);
  r1 = blend(c1, k1);
#endif
}

}  // namespace noise_detail

[[gnu::always_inline]] inline double ImprovedNoise::sample(const Column& c, double y, double y_scale,
                                                           double y_max) const {
  return noise_detail::blend(c, corners(c, y, y_scale, y_max));
}

// Two octave samples at once, each the value its sample() gives.
[[gnu::always_inline]] inline void sample_pair(const ImprovedNoise& n0, const ImprovedNoise::Column& c0, double y0,
                                               double y_scale0, double y_max0, const ImprovedNoise& n1,
                                               const ImprovedNoise::Column& c1, double y1, double y_scale1,
                                               double y_max1, double& r0, double& r1) {
  noise_detail::blend_pair(c0, n0.corners(c0, y0, y_scale0, y_max0), c1, n1.corners(c1, y1, y_scale1, y_max1), r0, r1);
}

extern const char* const kPositiveLegacyOctaves;  // the legacy octave-sign message

}  // namespace strandel::worldgen
