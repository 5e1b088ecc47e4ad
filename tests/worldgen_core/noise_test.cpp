/*
 * Checks the noise generators mostly by building the same noise a second time by hand from an
 * equally seeded generator and comparing the results exactly. Octave noises are built from single
 * improved noises, and normal and blended noises from octave noises, so the number and order of
 * random draws at the bottom decides everything above. Most comparisons are therefore exact, down
 * to the bits, and reordering draws or floating-point operations can break them. The blended-noise
 * tests at the end work differently: they compute or sample the largest values and check them
 * against the bounds and ranges the code claims.
 */
#include "worldgen_core/noise.hpp"

#include <gtest/gtest.h>

#include <algorithm>
#include <cmath>
#include <limits>

#include "worldgen_core/blended_noise.hpp"

namespace strandel::worldgen {
namespace {

// Exact equality is intended: two noises match only if their permutation and offsets came from the
// same draws.
bool same_noise(const ImprovedNoise& a, const ImprovedNoise& b) {
  return a.p == b.p && a.xo == b.xo && a.yo == b.yo && a.zo == b.zo;
}

// Steps a legacy generator takes to build one ImprovedNoise (262 unless a
// bounded draw was rejected).
bool construction_takes_262_steps(std::int64_t seed) {
  // The noise itself is dropped; only the generator's final state counts. Three offsets at two
  // steps each and 256 bounded draws make 6 + 256 = 262, and a rejected draw leaves built further
  // along than stepped.
  LegacyRandom built(seed), stepped(seed);
  ImprovedNoise::create(built);
  stepped.consume(262);
  return built.seed == stepped.seed;
}

TEST(PerlinNoise, ZeroAmplitudeLevelIsAbsent) {
  // Runs with both kinds of generator. The level keeps its slot as an empty optional, so indices
  // still line up with the amplitudes.
  for (SeededRandom random : {SeededRandom(XoroshiroRandom::from_seed(5)), SeededRandom(LegacyRandom(5))}) {
    const PerlinNoise noise = PerlinNoise::create(random, 0, {0.0});
    ASSERT_EQ(noise.levels.size(), 1u);
    EXPECT_FALSE(noise.levels[0].has_value());
    EXPECT_EQ(noise.max_value, 0.0);
    EXPECT_EQ(noise.sample(12.5, -3.0, 7.25), 0.0);
  }
}

TEST(PerlinNoise, EmptyAmplitudes) {
  SeededRandom random = XoroshiroRandom::from_seed(1);
  const PerlinNoise perlin = PerlinNoise::create(random, 0, {});
  // The factor for n amplitudes is 2^(n-1) / (2^n - 1), which for n = 0 is 0.5 / 0. The sample
  // must still be 0.0, so the infinity may not be multiplied with an empty sum, which would give
  // NaN.
  EXPECT_EQ(perlin.value_factor, std::numeric_limits<double>::infinity());
  EXPECT_TRUE(perlin.levels.empty());
  EXPECT_EQ(perlin.sample(1.0, 2.0, 3.0), 0.0);

  const NormalNoise normal = NormalNoise::create(random, NoiseParameters{0, {}});
  // This is about 0.16667 / 0.1: without a non-zero amplitude the 1 / w term used in
  // ValueFactorAndMaxValue adds nothing, and the factor stays finite.
  EXPECT_EQ(normal.value_factor, 1.6666666666666665);
  EXPECT_EQ(normal.sample(1.0, 2.0, 3.0), 0.0);
}

TEST(PerlinNoise, PositionalOctavesAreNamedByOctaveNumber) {
  XoroshiroRandom base = XoroshiroRandom::from_seed(77);
  // A copy, so that base can take the same steps separately.
  SeededRandom random = base;
  const PerlinNoise noise = PerlinNoise::create(random, -3, {1.0, 0.0, 0.5});
  // to_positional advances base by its draws, which makes base the reference for the final
  // generator state compared below.
  const XoroshiroPositionalRandom factory = to_positional(base);
  XoroshiroRandom o3 = factory.from_hash_of("octave_-3");
  XoroshiroRandom o1 = factory.from_hash_of("octave_-1");
  // Level i belongs to octave -3 + i, so the zero amplitude removes octave -2. Because octaves are
  // seeded by name, its absence does not shift the draws of octave -1.
  ASSERT_TRUE(noise.levels[0] && !noise.levels[1] && noise.levels[2]);
  EXPECT_TRUE(same_noise(*noise.levels[0], ImprovedNoise::create(o3)));
  EXPECT_TRUE(same_noise(*noise.levels[2], ImprovedNoise::create(o1)));
  // The lowest octave sets the input factor, 2^-3 = 0.125, and three amplitudes give 2^2 / (2^3 -
  // 1) = 4/7. The zero amplitude counts towards that three.
  EXPECT_EQ(noise.input_factor, 0.125);
  EXPECT_EQ(noise.value_factor, 4.0 / 7.0);
  // Only the generator's two factory words were drawn.
  XoroshiroRandom after = std::get<XoroshiroRandom>(random);
  EXPECT_EQ(after.lo, base.lo);
  EXPECT_EQ(after.hi, base.hi);
}

TEST(PerlinNoise, LegacyGeneratorForksPositionallyWithStringHash) {
  // The game's noise constructor forks every generator positionally; the
  // legacy factory seeds from String.hashCode.
  LegacyRandom base(2024);
  SeededRandom random = base;
  // A positive octave is accepted here, even with a legacy generator; only create_legacy refuses
  // it.
  const PerlinNoise noise = PerlinNoise::create(random, 2, {1.0});
  const LegacyPositionalRandom factory = to_positional(base);
  LegacyRandom octave = factory.from_hash_of("octave_2");
  ASSERT_TRUE(noise.levels[0]);
  EXPECT_TRUE(same_noise(*noise.levels[0], ImprovedNoise::create(octave)));
}

TEST(PerlinNoise, LegacySequentialOctaves) {
  // Looks for a seed whose first construction has no rejected draw. The octave-0 noise is really
  // built and then dropped, so only with such a seed can it be counted as a plain skip of 262
  // steps.
  std::int64_t seed = 0;
  while (!construction_takes_262_steps(seed)) ++seed;
  // First octave -7, two amplitudes: octaves 0 and -1 are levels 1 and 0,
  // built in that order after 6 x 262 steps for octaves -7 .. -2.
  LegacyRandom random(seed);
  auto noise = PerlinNoise::create_legacy(random, -7, {1.0, 1.0});
  ASSERT_TRUE(noise.has_value());
  LegacyRandom manual(seed);
  manual.consume(6 * 262);
  // Higher levels are built first, so level 1 takes the earlier draws. Swapping these two lines
  // would exchange the noises.
  const ImprovedNoise level1 = ImprovedNoise::create(manual);
  const ImprovedNoise level0 = ImprovedNoise::create(manual);
  EXPECT_TRUE(same_noise(*noise->levels[1], level1));
  EXPECT_TRUE(same_noise(*noise->levels[0], level0));
  // Equal seeds show that nothing more is drawn once level 0 is built.
  EXPECT_EQ(random.seed, manual.seed);

  LegacyRandom r1(seed);
  auto positive = PerlinNoise::create_legacy(r1, 1, {1.0});
  // The highest octave is first + count - 1. With one amplitude that is 1 and is refused; with
  // none it is 0, so the empty list below is accepted.
  ASSERT_FALSE(positive.has_value());
  EXPECT_EQ(positive.error(), "Positive octaves are not allowed when using LegacyRandom");
  LegacyRandom r2(seed);
  auto none = PerlinNoise::create_legacy(r2, 1, {});
  ASSERT_TRUE(none.has_value());
  EXPECT_TRUE(none->levels.empty());
}

TEST(PerlinNoise, SkippedLegacyOctaveZeroIsDrawnAsAConstruction) {
  // Where a bounded draw is rejected, a construction takes more than 262
  // steps. The game always builds the octave-0 noise, kept or not, so the
  // octaves below it start after a full construction.
  std::int64_t seed = 0;
  while (construction_takes_262_steps(seed)) ++seed;
  LegacyRandom random(seed);
  auto noise = PerlinNoise::create_legacy(random, -1, {1.0, 0.0});  // octave 0 has amplitude 0
  ASSERT_TRUE(noise.has_value());
  EXPECT_FALSE(noise->levels[1]);
  LegacyRandom manual(seed);
  // Built only for its steps. A consume(262) here would stop short by the rejected draws, and
  // level 0 would no longer match.
  ImprovedNoise::create(manual);
  EXPECT_TRUE(same_noise(*noise->levels[0], ImprovedNoise::create(manual)));
}

TEST(PerlinNoise, FixedYUsesMinusTheOctavesOwnOffset) {
  SeededRandom random = XoroshiroRandom::from_seed(3);
  const PerlinNoise noise = PerlinNoise::create(random, -4, {1.0, 1.0});
  // With the flag set, y is replaced by minus the octave's offset, which cancels when the offset
  // is added, so 100 and -5 must agree exactly. The line below is the control: without the flag, y
  // matters.
  EXPECT_EQ(noise.sample(true, 10.0, 100.0, 20.0, 0.0, 0.0), noise.sample(true, 10.0, -5.0, 20.0, 0.0, 0.0));
  EXPECT_NE(noise.sample(false, 10.0, 100.0, 20.0, 0.0, 0.0), noise.sample(false, 10.0, -5.0, 20.0, 0.0, 0.0));
}

TEST(ImprovedNoise, LatticePointsAreZeroAndYScaleZeroIgnoresYMax) {
  XoroshiroRandom r = XoroshiroRandom::from_seed(11);
  ImprovedNoise n = ImprovedNoise::create(r);
  // A y scale of 0 switches the stepping off, and y_max is then never used.
  EXPECT_EQ(n.sample(0.3, 0.7, 0.1, 0.0, 0.5), n.sample(0.3, 0.7, 0.1, 0.0, 100.0));
  // With zero offsets, whole coordinates fall exactly on lattice points. The corner there has full
  // weight but zero distance, and the other corners have weight 0.
  n.xo = n.yo = n.zo = 0.0;
  EXPECT_EQ(n.sample(1.0, 2.0, 3.0, 0.0, 0.0), 0.0);
  EXPECT_EQ(n.sample(-7.0, 250.0, 3.0, 0.0, 0.0), 0.0);
}

TEST(ImprovedNoise, YScaleStepAddsTheFloatEpsilon) {
  // The step is floor(fy / y_scale + 1.0E-7F): between 1e-7 and
  // 1.0000000116860974e-7 below 1 it already rounds up.
  XoroshiroRandom r = XoroshiroRandom::from_seed(12);
  ImprovedNoise n = ImprovedNoise::create(r);
  // Makes the fraction fy equal to y itself, so the two values below hit the threshold exactly as
  // written.
  n.yo = 0.0;
  const double inside = 1.0 - 1.000000005e-7;  // within the float epsilon of 1
  const double outside = 1.0 - 1.0000002e-7;  // beyond it
  // The y_max of -1.0 is negative and so does not limit fy. At y scale 1 the step for inside is 1
  // and shifts the offset; for outside it is 0, and the result equals the unstepped sample with y
  // scale 0.
  EXPECT_NE(n.sample(0.4, inside, 0.6, 1.0, -1.0), n.sample(0.4, inside, 0.6, 0.0, 0.0));
  EXPECT_EQ(n.sample(0.4, outside, 0.6, 1.0, -1.0), n.sample(0.4, outside, 0.6, 0.0, 0.0));
}

TEST(PerlinNoise, WrapKeepsCoordinatesNearTheOrigin) {
  // The period is 2^25 = 33554432, and the wrap subtracts floor(x / 2^25 + 0.5) periods. Three
  // periods and 5 leave 5; at 2^24 the sum is exactly 1, so a whole period is taken off.
  EXPECT_EQ(wrap_coordinate(33554432.0 * 3 + 5.0), 5.0);
  EXPECT_EQ(wrap_coordinate(-33554432.0 * 2 - 5.0), -5.0);
  EXPECT_EQ(wrap_coordinate(16777216.0), -16777216.0);  // half rounds up
  EXPECT_TRUE(std::isnan(wrap_coordinate(std::nan(""))));
  EXPECT_EQ(wrap_coordinate(std::numeric_limits<double>::infinity()), std::numeric_limits<double>::infinity());
  // Java's lfloor wraps below the long range: -2^89 loses 2^88 instead of gaining it.
  EXPECT_EQ(wrap_coordinate(-0x1p89), -0x1.8p89);
}

TEST(PerlinNoise, WrapIsExactAroundItsShortCut) {
  // The quotient is 0.5 - 2^-54; adding 0.5 gives a tie that rounds to 1.0. A short cut returning
  // every coordinate below 2^24 unchanged would therefore be wrong for this one.
  const double below_2_24 = std::nextafter(16777216.0, 0.0);
  EXPECT_EQ(wrap_coordinate(below_2_24), below_2_24 - 33554432.0);  // the quotient's sum rounds up to 1
  EXPECT_EQ(wrap_coordinate(std::nextafter(8388608.0, 0.0)), std::nextafter(8388608.0, 0.0));
  EXPECT_EQ(wrap_coordinate(-8388608.0), -8388608.0);
  // The sign of zero has to survive, which a comparison with == would not notice.
  EXPECT_TRUE(std::signbit(wrap_coordinate(-0.0)));
}

TEST(JavaMath, FastFloorIsJavaFloor) {
  const double inf = std::numeric_limits<double>::infinity();
  // The values gather where a fast floor can differ: negative fractions, both zeros, the
  // neighbours of both ends of the 32-bit range, and inputs with no 32-bit result, such as NaN and
  // the infinities.
  for (double v : {0.0, -0.0, 0.5, -0.5, 1e-300, -1e-300, 3.0, -3.0, 2147483646.5, 2147483647.0, 2147483647.5,
                   2147483648.0, -2147483647.5, -2147483648.0, -2147483648.5, -2147483649.0, 1e300, -1e300, inf, -inf,
                   std::nan(""), std::nextafter(-2147483648.0, 0.0), std::nextafter(-2147483648.0, -inf)}) {
    EXPECT_EQ(java_floor_i32_fast(v), java_floor_i32(v)) << v;
  }
}

TEST(ImprovedNoise, WholeYScalesNeverStepAnOffsetBelowOne) {
  // The float is widened, not written as the double 1e-7, because the step adds this slightly
  // larger value.
  const double eps = static_cast<double>(1.0E-7f);
  const double threshold = noise_detail::kWholeYScale;
  for (double t : {0.0, 0.5, 0.9999998, std::nextafter(1.0, 0.0)}) {
    for (double scale : {threshold, std::nextafter(threshold, 2.0), 1.5, 1e300}) {
      EXPECT_EQ(java_floor_i32(t / scale + eps), 0) << t << " " << scale;
    }
  }
  // Just under the threshold the step can come.
  EXPECT_EQ(java_floor_i32(std::nextafter(1.0, 0.0) / 1.0000001 + eps), 1);
}

TEST(ImprovedNoise, PairedSamplesAreTheSingleSamplesBitForBit) {
  XoroshiroRandom r = XoroshiroRandom::from_seed(77);
  const ImprovedNoise first = ImprovedNoise::create(r), second = ImprovedNoise::create(r);
  const double inf = std::numeric_limits<double>::infinity();
  struct YInput {
    double y, y_scale, y_max;
  };
  // Covers scales of zero, below one, at and just under 1.0000002, huge, infinite, negative and
  // subnormal, with NaN in y and y_max. Each entry is paired with each other and with itself, so
  // the two halves of a pair often take different paths.
  const YInput inputs[] = {
      {0.25, 0.0, 0.0},       {-17.75, 0.0, 3.0},         {3.5, 0.125, 0.3},      {3.5, 0.125, -1.0},
      {100.9, 1.0, 2.0},      {100.9, 1.0000002, 2.0},    {100.9, 1.00000019, 2.0}, {7.0, 5000.0, 0.1},
      {7.0, inf, 0.1},        {7.0, -0.5, 0.2},           {7.0, 0.3, std::nan("")}, {std::nan(""), 0.5, 0.5},
      {4e9, 0.0, 0.0},        {-4e9, 0.7, 0.0},           {inf, 0.0, 0.0},        {1e-320, 1e-320, 1e-320},
  };
  const double xs[] = {0.0, -3.25, 1000.5, 2e9};
  for (const double x : xs) {
    // A column holds the work that depends on x and z alone and is reused for every y below.
    const ImprovedNoise::Column c0 = first.column(x, x * 0.5 + 0.1), c1 = second.column(x + 7.0, -x);
    for (const YInput& a : inputs) {
      for (const YInput& b : inputs) {
        double g0 = 0.0, g1 = 0.0;
        sample_pair(first, c0, a.y, a.y_scale, a.y_max, second, c1, b.y, b.y_scale, b.y_max, g0, g1);
        const double e0 = first.sample(c0, a.y, a.y_scale, a.y_max), e1 = second.sample(c1, b.y, b.y_scale, b.y_max);
        // Comparing bits also separates -0.0 from 0.0. NaN results are matched as NaN, since their
        // payload bits may differ.
        EXPECT_TRUE(double_bits(g0) == double_bits(e0) || (std::isnan(g0) && std::isnan(e0))) << a.y << " " << x;
        EXPECT_TRUE(double_bits(g1) == double_bits(e1) || (std::isnan(g1) && std::isnan(e1))) << b.y << " " << x;
      }
    }
  }
}

TEST(NormalNoise, ValueFactorAndMaxValue) {
  SeededRandom random = XoroshiroRandom::from_seed(9);
  const NormalNoise noise = NormalNoise::create(random, NoiseParameters{-3, {0.0, 1.0, 0.0, 1.0, 0.0}});
  // Non-zero amplitudes at indices 1 and 3: w = 3.
  EXPECT_EQ(noise.value_factor, 0.16666666666666666 / ((1.0 / 3.0 + 1.0) * 0.1));
  EXPECT_EQ(noise.max_value, (noise.first.max_value + noise.second.max_value) * noise.value_factor);
  const double x = 13.7, y = -2.25, z = 1000.5;
  const double k = 1.0181268882175227;
  // The second half is read at coordinates stretched by k. The halves are added before the factor
  // is applied; multiplying each one first could change the last bit.
  EXPECT_EQ(noise.sample(x, y, z), (noise.first.sample(x, y, z) + noise.second.sample(x * k, y * k, z * k)) *
                                       noise.value_factor);
}

TEST(NormalNoise, LegacyHalvesAreSequential) {
  LegacyRandom random(8);
  auto noise = NormalNoise::create_legacy(random, NoiseParameters{-7, {1.0, 1.0}});
  ASSERT_TRUE(noise.has_value());
  // One generator serves both halves, so the second starts where the first stopped. A fresh
  // generator for each half would make them identical.
  LegacyRandom manual(8);
  auto first = PerlinNoise::create_legacy(manual, -7, {1.0, 1.0});
  auto second = PerlinNoise::create_legacy(manual, -7, {1.0, 1.0});
  EXPECT_TRUE(same_noise(*noise->first.levels[0], *first->levels[0]));
  EXPECT_TRUE(same_noise(*noise->second.levels[1], *second->levels[1]));
}

TEST(SimplexNoise, DrawsOffsetsThenPermutation) {
  LegacyRandom a(4), b(4);
  const SimplexNoise s = SimplexNoise::create(a);
  const ImprovedNoise i = ImprovedNoise::create(b);
  // Equal zo and p show that a y offset is drawn here too. Without that draw, zo would take the
  // value that belongs to yo, and the permutation would shift.
  EXPECT_EQ(s.p, i.p);
  EXPECT_EQ(s.xo, i.xo);
  EXPECT_EQ(s.zo, i.zo);
}

TEST(BlendedNoise, ConstructionOrderAndScaling) {
  for (bool legacy : {false, true}) {
    SCOPED_TRACE(legacy);
    LegacyRandom lr(31);
    XoroshiroRandom xr = XoroshiroRandom::from_seed(31);
    // Both branches are cast to the base class, so the same code runs on either generator through
    // the common interface. The generators stay separate locals because g and m only refer to
    // them.
    Random& g = legacy ? static_cast<Random&>(lr) : static_cast<Random&>(xr);
    LegacyRandom lm(31);
    XoroshiroRandom xm = XoroshiroRandom::from_seed(31);
    Random& m = legacy ? static_cast<Random&>(lm) : static_cast<Random&>(xm);

    const BlendedNoise noise = BlendedNoise::create(g, 1.0, 1.0, 80.0, 160.0, 8.0);
    // The draw order is minimum limit, maximum limit, then main: twice 16 octaves from -15 to 0,
    // then 8 from -7 to 0. Moving any of these lines changes the noises drawn after it.
    auto min_limit = PerlinNoise::create_legacy(m, -15, std::vector<double>(16, 1.0));
    auto max_limit = PerlinNoise::create_legacy(m, -15, std::vector<double>(16, 1.0));
    auto main = PerlinNoise::create_legacy(m, -7, std::vector<double>(8, 1.0));
    EXPECT_TRUE(same_noise(*noise.min_limit_noise.levels[3], *min_limit->levels[3]));
    EXPECT_TRUE(same_noise(*noise.max_limit_noise.levels[0], *max_limit->levels[0]));
    EXPECT_TRUE(same_noise(*noise.main_noise.levels[7], *main->levels[7]));
    EXPECT_EQ(noise.xz_multiplier, 684.412);
    // The smear is the y multiplier times the last argument: 684.412 * 8 = 5475.296.
    EXPECT_EQ(noise.y_multiplier * noise.smear_scale_multiplier, 5475.296);

    double weights = 0.0, v = noise.min_limit_noise.value_factor;
    // Level 0 weighs the most and each next level half as much. The terms are added in this order
    // because the comparison below is exact.
    for (int i = 0; i < 16; ++i, v /= 2.0) weights += 1.0 * (noise.y_multiplier + 2.0) * v;
    EXPECT_EQ(noise.max_value, weights);
  }
}

TEST(BlendedNoise, BlendOfTheLimitNoises) {
  XoroshiroRandom r = XoroshiroRandom::from_seed(6);
  BlendedNoise noise = BlendedNoise::create(r, 1.0, 1.0, 80.0, 160.0, 8.0);
  const double x = 37.0, y = 64.0, z = -91.0;
  // Without main octaves the blend factor is 0.5.
  for (auto& level : noise.main_noise.levels) level.reset();
  const double both = noise.sample(x, y, z);
  BlendedNoise only_min = noise;
  for (auto& level : only_min.max_limit_noise.levels) level.reset();
  BlendedNoise only_max = noise;
  for (auto& level : only_max.min_limit_noise.levels) level.reset();
  // With the maximum octaves gone, hi is 0 and a blend of 0.5 returns half of a, divided by 128.
  // Multiplying by 128 and 2 gives a back, and the same holds for b.
  const double a = only_min.sample(x, y, z) * 128.0 * 2.0;  // lo / 512
  const double b = only_max.sample(x, y, z) * 128.0 * 2.0;  // hi / 512
  EXPECT_DOUBLE_EQ(both, (a + 0.5 * (b - a)) / 128.0);
  // Guards against an empty check: if a and b were equal, any blend factor would pass.
  EXPECT_NE(a, b);
}

// The largest |value| an improved-noise octave can take at a point of its
// cell, when the y offset that enters the dot products is s: the smoothstep
// weights of the corners times the largest dot product each corner's
// gradient can give, the sum of the two largest distances to it.
double octave_reach(double fx, double fy, double fz, double s) {
  auto smooth = [](double t) { return t * t * t * (t * (t * 6.0 - 15.0) + 10.0); };
  const double u = smooth(fx), v = smooth(fy), w = smooth(fz);
  double sum = 0.0;
  for (int c = 0; c < 8; ++c) {
    // The bits of c pick the corner: c = 5 is x = 1, y = 0, z = 1.
    const int cx = c & 1, cy = (c >> 1) & 1, cz = c >> 2;
    const double weight = (cx ? u : 1.0 - u) * (cy ? v : 1.0 - v) * (cz ? w : 1.0 - w);
    const double a = std::fabs(fx - cx), b = std::fabs(s - cy), d = std::fabs(fz - cz);
    // Taking the smallest distance off the sum leaves the two largest. In the middle of the cell
    // with s = 0.5 each corner gives 1.0, and so does the whole; with s = 0 the lower corners give
    // 1.0 and the upper ones 1.5, together 1.25.
    sum += weight * (a + b + d - std::min({a, b, d}));
  }
  return sum;
}

TEST(BlendedNoise, OctaveBoundsCoverTheWholeCell) {
  // The maximum over a grid of the cell, plus what the function can gain
  // between grid points: its slope is at most 1.875 + 1 along each axis.
  // The offset s lies between about 0 and the y fraction, and the reach is
  // convex in s, so its two ends cover it.
  constexpr int n = 160;
  double plain = 0.0, smeared = 0.0;
  for (int i = 0; i <= n; ++i) {
    for (int j = 0; j <= n; ++j) {
      for (int k = 0; k <= n; ++k) {
        const double fx = i / double(n), fy = j / double(n), fz = k / double(n);
        plain = std::max(plain, octave_reach(fx, fy, fz, fy));
        smeared = std::max(smeared, octave_reach(fx, fy, fz, 0.0));
      }
    }
  }
  // A point is at most half a grid step, 1 / (2n), from a grid point along each of three axes: 3 *
  // 2.875 / 320 is about 0.027. A coarser grid raises this margin and can make the checks fail.
  const double between = 2.875 * 1.5 / n;
  EXPECT_NEAR(plain, 1.0363, 1e-3);  // the known maximum of improved noise
  EXPECT_LE(plain + between, kOctaveBound);
  // The extra 1e-6 allows for s ending slightly below 0, since the step's epsilon can round it
  // past fy.
  EXPECT_LE(std::max(plain, smeared) + between + 1e-6, kSmearedOctaveBound);
}

TEST(BlendedNoise, SamplesStayWithinTheirBounds) {
  XoroshiroRandom r = XoroshiroRandom::from_seed(77);
  // Sample points come from their own generator, so changing their number does not alter the
  // noises drawn from r.
  LegacyRandom points(5);
  // The game's terrain settings, and the older ones at full scale.
  const double scales[][5] = {{0.25, 0.125, 80.0, 160.0, 8.0}, {1.0, 1.0, 80.0, 160.0, 8.0},
                              {1.0, 3.0, 80.0, 60.0, 8.0}, {0.5, 0.0, 80.0, 160.0, 4.0}};
  for (const auto& s : scales) {
    const BlendedNoise noise = BlendedNoise::create(r, s[0], s[1], s[2], s[3], s[4]);
    EXPECT_LT(noise.bound, 1.6);
    double seen = 0.0;
    for (int i = 0; i < 200000; ++i) {
      const double x = points.next_double() * 60000.0 - 30000.0;
      const double y = points.next_double() * 4200.0 - 2100.0;
      const double z = points.next_double() * 60000.0 - 30000.0;
      seen = std::max(seen, std::fabs(noise.sample(x, y, z)));
    }
    EXPECT_LE(seen, noise.bound);
    // Keeps the bound from being uselessly wide: the samples must reach more than a quarter of it.
    EXPECT_GT(seen, noise.bound / 4.0);
  }
  // Octaves one at a time, smeared by every kind of y scale and y maximum.
  const ImprovedNoise octave = ImprovedNoise::create(r);
  for (int i = 0; i < 400000; ++i) {
    const double x = points.next_double() * 512.0, y = points.next_double() * 512.0 - 256.0;
    const double z = points.next_double() * 512.0;
    // Every third sample has no smear. The others get a fraction times 2^-8 to 2^4, so scales
    // below 16 on both sides of 1.
    const double y_scale = i % 3 == 0 ? 0.0 : std::ldexp(points.next_double(), (i % 13) - 8);
    const double y_max = points.next_double() * 2.0 - 0.5;
    // At scale 0 or from 1.0000002 up no step is ever taken, so the tighter bound applies; in
    // between, the wider one is needed.
    const double bound = (y_scale == 0.0 || y_scale >= 1.0000002) ? kOctaveBound : kSmearedOctaveBound;
    ASSERT_LE(std::fabs(octave.sample(x, y, z, y_scale, y_max)), bound) << x << " " << y << " " << z;
  }
  // A negative y scale moves the offset past the cell: no bound is claimed.
  EXPECT_EQ(blended_noise_bound(BlendedNoise::create(r, 1.0, 1.0, 80.0, 160.0, 8.0).min_limit_noise, -1.0),
            std::numeric_limits<double>::infinity());
}

TEST(BlendedNoise, RangesHoldAlongStretches) {
  XoroshiroRandom r = XoroshiroRandom::from_seed(78);
  LegacyRandom points(6);
  const double scales[][5] = {{0.25, 0.125, 80.0, 160.0, 8.0}, {1.0, 1.0, 80.0, 160.0, 8.0},
                              {1.0, 3.0, 80.0, 60.0, 8.0}};
  for (const auto& s : scales) {
    const BlendedNoise noise = BlendedNoise::create(r, s[0], s[1], s[2], s[3], s[4]);
    double width = 0.0;
    for (int i = 0; i < 3000; ++i) {
      const double x = std::floor(points.next_double() * 20000.0 - 10000.0);
      const double z = std::floor(points.next_double() * 20000.0 - 10000.0);
      const double top = std::floor(points.next_double() * 800.0 - 400.0);
      // Stretches span 0 to 39 blocks, so a single position, with bottom equal to top, is covered
      // too.
      const double bottom = top - std::floor(points.next_double() * 40.0);
      const ValueRange range = noise.range(x, z, bottom, top);
      width += range.hi - range.lo;
      // Half steps also test heights between whole blocks, which the range has to cover as well.
      for (double y = bottom; y <= top; y += 0.5) {
        const double v = noise.sample(x, y, z);
        ASSERT_GE(v, range.lo) << x << " " << y << " " << z;
        ASSERT_LE(v, range.hi) << x << " " << y << " " << z;
      }
    }
    // With the game's terrain settings, far narrower than the bound of every
    // position.
    if (s[1] == 0.125) {
      // A range from -bound to bound would be twice as wide as the bound, so the mean width has to
      // be less than half of that.
      EXPECT_LT(width / 3000.0, noise.bound);
    }
  }
}

}  // namespace
}  // namespace strandel::worldgen
