/*
 * Builds permutation-table noises from a random generator and sums their octaves into Perlin,
 * normal and simplex samples. Sequential construction depends on draw order: adding, dropping or
 * moving a draw changes the tables built after it. A normal sample adds two octave sums, the
 * second at slightly stretched coordinates, and scales the total. Each sum walks its levels in
 * level_sum, which asks a small functor for a level's inputs; the functor either computes the
 * column at the point or refers to stored columns. Sampling only reads the noise, and the one
 * state kept between samples is the caller's NormalNoiseColumn.
 */
#include "worldgen_core/noise.hpp"

#include <algorithm>
#include <cmath>
#include <limits>
#include <string>
#include <utility>

#include "common/convert.hpp"

namespace strandel::worldgen {

const char* const kPositiveLegacyOctaves = "Positive octaves are not allowed when using LegacyRandom";

using namespace noise_detail;

namespace {

// The three offsets are drawn before the shuffle, so they shift the stream that decides the
// permutation even for a noise that never reads them.
template <class Noise>
void fill_permutation(Noise& n, Random& random) {
  n.xo = random.next_double() * 256.0;
  n.yo = random.next_double() * 256.0;
  n.zo = random.next_double() * 256.0;
  for (int i = 0; i < 256; ++i) n.p[i] = static_cast<std::uint8_t>(i);
  for (int i = 0; i < 256; ++i) {
    // Picks from the entries not yet placed: at i = 250 the bound is 6, so i + j reaches 255 at
    // most. The last step, with bound 1, can only swap an entry with itself but still makes its
    // draw call.
    const int j = random.next_int_bound(256 - i);
    std::swap(n.p[i], n.p[i + j]);
  }
}

// Perlin's value factor 2^(n-1) / (2^n - 1) and the edge value of the levels.
void finish_perlin(PerlinNoise& noise, std::int32_t first_octave) {
  // Counts zero amplitudes too. With first octave -3 and four amplitudes, the input factor is
  // 0.125 and the value factor 8/15.
  const int n = static_cast<int>(noise.amplitudes.size());
  noise.input_factor = std::ldexp(1.0, first_octave);
  noise.value_factor = std::ldexp(1.0, n - 1) / (std::ldexp(1.0, n) - 1.0);
  double sum = 0.0;
  double v = noise.value_factor;
  for (std::size_t i = 0; i < noise.levels.size(); ++i) {
    // Each level is taken to reach at most 2 in size. Four amplitudes of 1 give 2 * (8 + 4 + 2 +
    // 1) / 15 = 2. The factor halves for absent levels as well, in step with level_sum.
    if (noise.levels[i]) sum += noise.amplitudes[i] * 2.0 * v;
    v /= 2.0;
  }
  noise.max_value = sum;
}

// Scales the noise by the span from the first to the last non-zero amplitude; zeros inside the
// span count, zeros outside it don't. Needs both halves finished, since it adds their maxima.
void finish_normal(NormalNoise& noise, const std::vector<double>& amplitudes) {
  std::int64_t lo = -1, hi = -1;
  for (std::size_t i = 0; i < amplitudes.size(); ++i) {
    if (amplitudes[i] != 0.0) {
      if (lo < 0) lo = static_cast<std::int64_t>(i);
      hi = static_cast<std::int64_t>(i);
    }
  }
  // Amplitudes 0, 1, 0, 1 give w = 3 and a value factor of 0.16667 / 0.13333 = 1.25. When every
  // amplitude is zero, the infinite width makes 1 / w vanish and the factor stays finite.
  const double w = lo < 0 ? -std::numeric_limits<double>::infinity() : static_cast<double>(hi - lo + 1);
  noise.value_factor = 0.16666666666666666 / ((1.0 / w + 1.0) * 0.1);
  noise.max_value = (noise.first.max_value + noise.second.max_value) * noise.value_factor;
}

}  // namespace

// ---- ImprovedNoise ----

ImprovedNoise ImprovedNoise::create(Random& random) {
  ImprovedNoise n;
  fill_permutation(n, random);
  return n;
}

// Follows the same steps as a plain sample, but carries the y offset and the y fraction as
// intervals through the corner products and the three blends. x and z stay exact, so only the
// blend along y has a ranged weight.
std::optional<ValueRange> ImprovedNoise::sample_range(double x, double y_lo, double y_hi, double z, double y_scale,
                                                      double y_max_lo, double y_max_hi) const {
  const double xs = x + xo, zs = z + zo;
  const double ys_lo = y_lo + yo, ys_hi = y_hi + yo;
  const std::int32_t i = java_floor_i32(xs), k = java_floor_i32(zs);
  const std::int32_t j = java_floor_i32(ys_lo);
  // The corner hashes depend on j, so both ends must share one cell: 4.2 to 4.9 passes, 4.9 to 5.1
  // gives none. The negated comparisons also turn away NaN bounds.
  if (java_floor_i32(ys_hi) != j || !(y_lo <= y_hi) || !(y_max_lo <= y_max_hi)) return std::nullopt;
  const double fx = xs - static_cast<double>(i);
  const double fz = zs - static_cast<double>(k);
  const double fy_lo = ys_lo - static_cast<double>(j), fy_hi = ys_hi - static_cast<double>(j);
  // The y offset: the fraction, or y_max where it lies in [0, fraction),
  // cut down to whole y scales. Each branch that can happen adds its offsets.
  double sy_lo = fy_lo, sy_hi = fy_hi;
  if (y_scale != 0.0) {
    if (!(y_scale > 0.0)) return std::nullopt;
    // Never falls as t grows, because y_scale is positive here. With a scale of 0.25, t = 0.7
    // gives two whole steps, 0.5.
    auto offset = [&](double t) { return static_cast<double>(java_floor_i32(t / y_scale + kYScaleEpsilon)) * y_scale; };
    // An empty range, so that the second branch can widen it whether or not the first one ran.
    sy_lo = std::numeric_limits<double>::infinity();
    sy_hi = -sy_lo;
    // Some y_max in the range leaves the fraction itself in use. The lowest offset pairs the
    // smallest fraction with the largest step: fractions 0.3 to 0.7 at scale 0.25 give 0.3 - 0.5 =
    // -0.2 up to 0.7 - 0.25 = 0.45.
    if (y_max_lo < 0.0 || y_max_hi >= fy_lo) {
      sy_lo = fy_lo - offset(fy_hi);
      sy_hi = fy_hi - offset(fy_lo);
    }
    // Some y_max in the range replaces the fraction. It is clipped to the part that can do so,
    // from 0 up to the largest fraction.
    if (y_max_hi >= 0.0 && y_max_lo < fy_hi) {
      sy_lo = std::min(sy_lo, fy_lo - offset(std::min(y_max_hi, fy_hi)));
      sy_hi = std::max(sy_hi, fy_hi - offset(std::max(y_max_lo, 0.0)));
    }
  }
  if (!(sy_lo <= sy_hi)) return std::nullopt;
  const std::uint32_t ui = static_cast<std::uint32_t>(i), uj = static_cast<std::uint32_t>(j),
                      uk = static_cast<std::uint32_t>(k);
  auto P = [this](std::uint32_t n) -> std::uint32_t { return p[n & 255u]; };
  const std::uint32_t a = P(ui), b = P(ui + 1u);
  const std::uint32_t aa = P(a + uj), ab = P(a + uj + 1u), ba = P(b + uj), bb = P(b + uj + 1u);
  // A corner's dot product is linear in the y offset.
  auto dot = [&](std::uint32_t index, double dx, double cy, double dz) {
    // A negative y gradient turns the interval round: with g[1] = -1, offsets 0.2 to 0.5
    // contribute -0.5 to -0.2.
    const double* g = kGradient[index & 15];
    const double lo = g[0] * dx + g[1] * (g[1] >= 0.0 ? sy_lo - cy : sy_hi - cy) + g[2] * dz;
    const double hi = g[0] * dx + g[1] * (g[1] >= 0.0 ? sy_hi - cy : sy_lo - cy) + g[2] * dz;
    return ValueRange{lo, hi};
  };
  const ValueRange d000 = dot(P(aa + uk), fx, 0.0, fz), d100 = dot(P(ba + uk), fx - 1.0, 0.0, fz);
  const ValueRange d010 = dot(P(ab + uk), fx, 1.0, fz), d110 = dot(P(bb + uk), fx - 1.0, 1.0, fz);
  const ValueRange d001 = dot(P(aa + uk + 1u), fx, 0.0, fz - 1.0), d101 = dot(P(ba + uk + 1u), fx - 1.0, 0.0, fz - 1.0);
  const ValueRange d011 = dot(P(ab + uk + 1u), fx, 1.0, fz - 1.0), d111 = dot(P(bb + uk + 1u), fx - 1.0, 1.0, fz - 1.0);
  const double u = smoothstep(fx), w = smoothstep(fz);
  const double v_lo = smoothstep(fy_lo), v_hi = smoothstep(fy_hi);
  // A blend with a fixed weight rises with both ends; with a weight in a
  // range its extremes lie at the ends of all three.
  auto fixed = [](double t, const ValueRange& m, const ValueRange& n) {
    return ValueRange{lerp(t, m.lo, n.lo), lerp(t, m.hi, n.hi)};
  };
  auto ranged = [&](const ValueRange& m, const ValueRange& n) {
    // Low ends of 1 and -1 blend to 0.5 at weight 0.25 and to -0.5 at weight 0.75, so neither
    // weight can be assumed to give the minimum.
    const double c[4] = {lerp(v_lo, m.lo, n.lo), lerp(v_hi, m.lo, n.lo), lerp(v_lo, m.hi, n.hi),
                         lerp(v_hi, m.hi, n.hi)};
    return ValueRange{std::min({c[0], c[1], c[2], c[3]}), std::max({c[0], c[1], c[2], c[3]})};
  };
  const ValueRange r = fixed(w, ranged(fixed(u, d000, d100), fixed(u, d010, d110)),
                             ranged(fixed(u, d001, d101), fixed(u, d011, d111)));
  // Blends are monotone only to the last bit or so.
  const double margin = (std::fabs(r.lo) + std::fabs(r.hi)) * 1e-12 + 1e-12;
  // The margin has an absolute part, so a range close to zero is widened too.
  return ValueRange{r.lo - margin, r.hi + margin};
}

// ---- PerlinNoise ----

PerlinNoise PerlinNoise::create(SeededRandom& random, std::int32_t first_octave, std::vector<double> amplitudes) {
  PerlinNoise noise;
  noise.amplitudes = std::move(amplitudes);
  noise.levels.resize(noise.amplitudes.size());
  // Forked once, after which each octave is seeded from its own name. Skipping a zero amplitude
  // therefore leaves the other octaves unchanged, unlike in create_legacy.
  const PositionalRandom factory = to_positional(random);
  for (std::size_t k = 0; k < noise.amplitudes.size(); ++k) {
    if (noise.amplitudes[k] == 0.0) continue;
    const std::int32_t octave = wrapping_add(first_octave, static_cast<std::int32_t>(k));
    SeededRandom octave_random = from_hash_of(factory, "octave_" + std::to_string(octave));
    noise.levels[k] = ImprovedNoise::create(as_random(octave_random));
  }
  finish_perlin(noise, first_octave);
  return noise;
}

std::expected<PerlinNoise, std::string> PerlinNoise::create_legacy(Random& random, std::int32_t first_octave,
                                                                   std::vector<double> amplitudes) {
  const std::int64_t n = static_cast<std::int64_t>(amplitudes.size());
  // Held in 64 bits so that negating the smallest int can't overflow. First octave -7 with 8
  // amplitudes gives 7 and passes; -6 with 8 gives 6 and fails, before anything is drawn.
  const std::int64_t top = -static_cast<std::int64_t>(first_octave);  // index of octave 0
  if (top < n - 1) return std::unexpected(std::string(kPositiveLegacyOctaves));
  PerlinNoise noise;
  noise.amplitudes = std::move(amplitudes);
  noise.levels.resize(noise.amplitudes.size());
  // The game always builds the octave-0 noise first, kept or not, so it draws
  // exactly what a construction draws; lower octaves it skips take 262 steps.
  ImprovedNoise octave0 = ImprovedNoise::create(random);
  // With first octave -10 and 3 amplitudes, top is 10, past the last level, so the noise is drawn
  // and dropped.
  if (top >= 0 && top < n && noise.amplitudes[top] != 0.0) noise.levels[top] = octave0;
  // Skips the octaves between octave 0 and the highest level: top = 10 and n = 3 leave indices 9
  // down to 3, seven octaves or 1834 steps.
  if (top - 1 >= n) random.consume(262u * static_cast<std::uint64_t>(top - n));
  // Runs from the highest octave down because that is the order of the stream; a zero amplitude
  // must still use up its share.
  for (std::int64_t i = std::min(top - 1, n - 1); i >= 0; --i) {
    if (noise.amplitudes[i] != 0.0) noise.levels[i] = ImprovedNoise::create(random);
    else random.consume(262);
  }
  finish_perlin(noise, first_octave);
  return noise;
}

namespace {

// What one level samples: its column and the y inputs.
template <class ColumnRef>
struct LevelInput {
  ColumnRef column;  // a stored column is referred to, not copied
  double y, y_scale, y_max;
};

// The sum of amplitude * sample * value factor over the present levels, in
// level order, with `at(l, a)` giving level l's inputs for its input factor
// a. Neighbouring levels are sampled two at a time.
template <class At>
[[gnu::always_inline]] inline double level_sum(const PerlinNoise& noise, At at) {
  double sum = 0.0;
  double a = noise.input_factor;
  double v = noise.value_factor;
  const std::size_t n = noise.levels.size();
  for (std::size_t l = 0; l < n; ++l) {
    const auto& level = noise.levels[l];
    // An absent level still moves both factors on, or the later levels would sample at the wrong
    // frequency and weight.
    if (!level) {
      a *= 2.0;
      v /= 2.0;
      continue;
    }
    if (l + 1 < n && noise.levels[l + 1]) {
      const double a1 = a * 2.0;
      const auto i0 = at(l, a);
      const auto i1 = at(l + 1, a1);
      double g0, g1;
      sample_pair(*level, i0.column, i0.y, i0.y_scale, i0.y_max, *noise.levels[l + 1], i1.column, i1.y, i1.y_scale,
                  i1.y_max, g0, g1);
      // The two products are added one after the other, not summed first, because floating-point
      // addition depends on its grouping and the result must equal the one-at-a-time sum.
      sum += noise.amplitudes[l] * g0 * v;
      v /= 2.0;
      sum += noise.amplitudes[l + 1] * g1 * v;
      a = a1 * 2.0;
      v /= 2.0;
      // Steps over the partner as well. Three present levels run as a pair and then a single one.
      ++l;
      continue;
    }
    const auto i = at(l, a);
    const double g = level->sample(i.column, i.y, i.y_scale, i.y_max);
    sum += noise.amplitudes[l] * g * v;
    a *= 2.0;
    v /= 2.0;
  }
  return sum;
}

}  // namespace

namespace {

// The inputs of each level at a point.
struct PointLevels {
  const PerlinNoise& noise;
  bool fixed_y;
  double x, y, z, y_scale, y_max;
  [[gnu::always_inline]] LevelInput<ImprovedNoise::Column> operator()(std::size_t l, double a) const {
    // Dereferenced unchecked: level_sum asks only for levels that are present.
    const ImprovedNoise& level = *noise.levels[l];
    // With fixed_y, -yo cancels the offset that sampling adds, so the lattice height is exactly 0
    // and y is ignored.
    return {level.column(wrap_coordinate(x * a), wrap_coordinate(z * a)),
            fixed_y ? -level.yo : wrap_coordinate(y * a), y_scale * a, y_max * a};
  }
};

}  // namespace

double PerlinNoise::sample(bool fixed_y, double x, double y, double z, double y_scale, double y_max) const {
  return level_sum(*this, PointLevels{*this, fixed_y, x, y, z, y_scale, y_max});
}

void PerlinNoise::columns(double x, double z, std::vector<ImprovedNoise::Column>& out) const {
  // Entries of absent levels keep whatever they held; level_sum never reads them.
  out.resize(levels.size());
  double a = input_factor;
  for (std::size_t l = 0; l < levels.size(); ++l) {
    if (const auto& level = levels[l]) out[l] = level->column(wrap_coordinate(x * a), wrap_coordinate(z * a));
    a *= 2.0;
  }
}

namespace {

// The inputs of each level at a height of a column whose parts are stored.
struct StoredLevels {
  const std::vector<ImprovedNoise::Column>& columns;
  double y;
  [[gnu::always_inline]] LevelInput<const ImprovedNoise::Column&> operator()(std::size_t l, double a) const {
    // The same products PointLevels forms for a zero y scale and y_max, so both routes hand over
    // equal inputs.
    return {columns[l], wrap_coordinate(y * a), 0.0 * a, 0.0 * a};
  }
};

}  // namespace

// The columns must come from this noise's columns(), with an entry for every level; the size isn't
// checked.
double PerlinNoise::sample(const std::vector<ImprovedNoise::Column>& columns, double y) const {
  return level_sum(*this, StoredLevels{columns, y});
}

// ---- NormalNoise ----

NormalNoise NormalNoise::create(SeededRandom& random, const NoiseParameters& parameters) {
  NormalNoise noise;
  // Both halves take the same parameters and differ only because the generator has moved on, so
  // their order matters.
  noise.first = PerlinNoise::create(random, parameters.first_octave, parameters.amplitudes);
  noise.second = PerlinNoise::create(random, parameters.first_octave, parameters.amplitudes);
  finish_normal(noise, parameters.amplitudes);
  return noise;
}

std::expected<NormalNoise, std::string> NormalNoise::create_legacy(Random& random,
                                                                   const NoiseParameters& parameters) {
  NormalNoise noise;
  auto first = PerlinNoise::create_legacy(random, parameters.first_octave, parameters.amplitudes);
  if (!first) return std::unexpected(first.error());
  noise.first = std::move(*first);
  // Continues the stream where the first half stopped. The octave check depends on the parameters
  // alone, so it passes here once it has passed above.
  auto second = PerlinNoise::create_legacy(random, parameters.first_octave, parameters.amplitudes);
  if (!second) return std::unexpected(second.error());
  noise.second = std::move(*second);
  finish_normal(noise, parameters.amplitudes);
  return noise;
}

double NormalNoise::sample(double x, double y, double z) const {
  constexpr double kInputFactor = 1.0181268882175227;
  // Moves the second half off the first one's lattice: x = 100 is sampled at about 101.81.
  const double x2 = x * kInputFactor, y2 = y * kInputFactor, z2 = z * kInputFactor;
  return (level_sum(first, PointLevels{first, false, x, y, z, 0.0, 0.0}) +
          level_sum(second, PointLevels{second, false, x2, y2, z2, 0.0, 0.0})) *
         value_factor;
}

double NormalNoise::sample(double x, double y, double z, NormalNoiseColumn& column) const {
  // Must equal the factor in the uncached overload, or the two would give different values.
  constexpr double kInputFactor = 1.0181268882175227;
  // Comparing bits keeps -0.0 and 0.0 apart and lets a NaN match itself. The key holds this
  // object's address, not its tables, so a stored column must be reset if the noise is changed in
  // place.
  if (column.noise != this || column.x != double_bits(x) || column.z != double_bits(z)) {
    column.noise = this;
    column.x = double_bits(x);
    column.z = double_bits(z);
    first.columns(x, z, column.first);
    second.columns(x * kInputFactor, z * kInputFactor, column.second);
  }
  // Both halves' level loops in line, as PerlinNoise::sample would run them.
  return (level_sum(first, StoredLevels{column.first, y}) +
          level_sum(second, StoredLevels{column.second, y * kInputFactor})) *
         value_factor;
}

// ---- SimplexNoise ----

SimplexNoise SimplexNoise::create(Random& random) {
  SimplexNoise n;
  fill_permutation(n, random);
  return n;
}

// Skews the point onto a square grid to find its cell, then adds the contributions of the three
// corners of the triangle it lies in.
double SimplexNoise::sample_2d(double x, double y) const {
  constexpr double F2 = 0.3660254037844386;
  constexpr double G2 = 0.21132486540518713;
  constexpr double G2x2 = 0.42264973081037427;
  const double s = (x + y) * F2;
  const std::int32_t i = java_floor_i32_fast(x + s);
  const std::int32_t j = java_floor_i32_fast(y + s);
  // The int sum wraps as in Java before it is widened; unskewing with it gives the cell's origin
  // in input space.
  const double t = static_cast<double>(wrapping_add(i, j)) * G2;
  const double x0 = x - (static_cast<double>(i) - t);
  const double y0 = y - (static_cast<double>(j) - t);
  std::uint32_t i1, j1;
  // Chooses the middle corner by the triangle the point is in; a tie goes to the y side.
  if (x0 > y0) { i1 = 1; j1 = 0; } else { i1 = 0; j1 = 1; }
  const double x1 = x0 - static_cast<double>(i1) + G2;
  const double y1 = y0 - static_cast<double>(j1) + G2;
  const double x2 = x0 - 1.0 + G2x2;
  const double y2 = y0 - 1.0 + G2x2;
  const std::uint32_t ui = static_cast<std::uint32_t>(i) & 255u, uj = static_cast<std::uint32_t>(j) & 255u;
  auto P = [this](std::uint32_t n) -> std::uint32_t { return p[n & 255u]; };
  // The sums can pass 255, which P masks off. The remainder keeps to the first twelve gradient
  // rows.
  const std::uint32_t g0 = P(ui + P(uj)) % 12u;
  const std::uint32_t g1 = P(ui + i1 + P(uj + j1)) % 12u;
  const std::uint32_t g2 = P(ui + 1u + P(uj + 1u)) % 12u;
  auto corner = [](std::uint32_t g, double a, double b) {
    // Falls off with squared distance: (0.3, 0.4) leaves 0.25, whose fourth power is 0.00390625.
    // At (0.5, 0.5) it reaches 0, and beyond that the corner adds nothing.
    double q = 0.5 - a * a - b * b - 0.0 * 0.0;
    if (q < 0.0) return 0.0;
    q *= q;
    return q * q * grad_dot(g, a, b, 0.0);
  };
  // At the origin the nearest corner has a zero dot product and the other two are out of reach, so
  // the sample is 0.
  return 70.0 * (corner(g0, x0, y0) + corner(g1, x1, y1) + corner(g2, x2, y2));
}

}  // namespace strandel::worldgen
