#include "worldgen_core/noise.hpp"

#include <gtest/gtest.h>

#include <cmath>
#include <limits>

#include "worldgen_core/blended_noise.hpp"

namespace strandel::worldgen {
namespace {

bool same_noise(const ImprovedNoise& a, const ImprovedNoise& b) {
  return a.p == b.p && a.xo == b.xo && a.yo == b.yo && a.zo == b.zo;
}

// Steps a legacy generator takes to build one ImprovedNoise (262 unless a
// bounded draw was rejected).
bool construction_takes_262_steps(std::int64_t seed) {
  LegacyRandom built(seed), stepped(seed);
  ImprovedNoise::create(built);
  stepped.consume(262);
  return built.seed == stepped.seed;
}

TEST(PerlinNoise, ZeroAmplitudeLevelIsAbsent) {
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
  EXPECT_EQ(perlin.value_factor, std::numeric_limits<double>::infinity());
  EXPECT_TRUE(perlin.levels.empty());
  EXPECT_EQ(perlin.sample(1.0, 2.0, 3.0), 0.0);

  const NormalNoise normal = NormalNoise::create(random, NoiseParameters{0, {}});
  EXPECT_EQ(normal.value_factor, 1.6666666666666665);
  EXPECT_EQ(normal.sample(1.0, 2.0, 3.0), 0.0);
}

TEST(PerlinNoise, PositionalOctavesAreNamedByOctaveNumber) {
  XoroshiroRandom base = XoroshiroRandom::from_seed(77);
  SeededRandom random = base;
  const PerlinNoise noise = PerlinNoise::create(random, -3, {1.0, 0.0, 0.5});
  const XoroshiroPositionalRandom factory = to_positional(base);
  XoroshiroRandom o3 = factory.from_hash_of("octave_-3");
  XoroshiroRandom o1 = factory.from_hash_of("octave_-1");
  ASSERT_TRUE(noise.levels[0] && !noise.levels[1] && noise.levels[2]);
  EXPECT_TRUE(same_noise(*noise.levels[0], ImprovedNoise::create(o3)));
  EXPECT_TRUE(same_noise(*noise.levels[2], ImprovedNoise::create(o1)));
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
  const PerlinNoise noise = PerlinNoise::create(random, 2, {1.0});
  const LegacyPositionalRandom factory = to_positional(base);
  LegacyRandom octave = factory.from_hash_of("octave_2");
  ASSERT_TRUE(noise.levels[0]);
  EXPECT_TRUE(same_noise(*noise.levels[0], ImprovedNoise::create(octave)));
}

TEST(PerlinNoise, LegacySequentialOctaves) {
  std::int64_t seed = 0;
  while (!construction_takes_262_steps(seed)) ++seed;
  // First octave -7, two amplitudes: octaves 0 and -1 are levels 1 and 0,
  // built in that order after 6 x 262 steps for octaves -7 .. -2.
  LegacyRandom random(seed);
  auto noise = PerlinNoise::create_legacy(random, -7, {1.0, 1.0});
  ASSERT_TRUE(noise.has_value());
  LegacyRandom manual(seed);
  manual.consume(6 * 262);
  const ImprovedNoise level1 = ImprovedNoise::create(manual);
  const ImprovedNoise level0 = ImprovedNoise::create(manual);
  EXPECT_TRUE(same_noise(*noise->levels[1], level1));
  EXPECT_TRUE(same_noise(*noise->levels[0], level0));
  EXPECT_EQ(random.seed, manual.seed);

  LegacyRandom r1(seed);
  auto positive = PerlinNoise::create_legacy(r1, 1, {1.0});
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
  ImprovedNoise::create(manual);
  EXPECT_TRUE(same_noise(*noise->levels[0], ImprovedNoise::create(manual)));
}

TEST(PerlinNoise, FixedYUsesMinusTheOctavesOwnOffset) {
  SeededRandom random = XoroshiroRandom::from_seed(3);
  const PerlinNoise noise = PerlinNoise::create(random, -4, {1.0, 1.0});
  EXPECT_EQ(noise.sample(true, 10.0, 100.0, 20.0, 0.0, 0.0), noise.sample(true, 10.0, -5.0, 20.0, 0.0, 0.0));
  EXPECT_NE(noise.sample(false, 10.0, 100.0, 20.0, 0.0, 0.0), noise.sample(false, 10.0, -5.0, 20.0, 0.0, 0.0));
}

TEST(ImprovedNoise, LatticePointsAreZeroAndYScaleZeroIgnoresYMax) {
  XoroshiroRandom r = XoroshiroRandom::from_seed(11);
  ImprovedNoise n = ImprovedNoise::create(r);
  EXPECT_EQ(n.sample(0.3, 0.7, 0.1, 0.0, 0.5), n.sample(0.3, 0.7, 0.1, 0.0, 100.0));
  n.xo = n.yo = n.zo = 0.0;
  EXPECT_EQ(n.sample(1.0, 2.0, 3.0, 0.0, 0.0), 0.0);
  EXPECT_EQ(n.sample(-7.0, 250.0, 3.0, 0.0, 0.0), 0.0);
}

TEST(ImprovedNoise, YScaleStepAddsTheFloatEpsilon) {
  // The step is floor(fy / y_scale + 1.0E-7F): between 1e-7 and
  // 1.0000000116860974e-7 below 1 it already rounds up.
  XoroshiroRandom r = XoroshiroRandom::from_seed(12);
  ImprovedNoise n = ImprovedNoise::create(r);
  n.yo = 0.0;
  const double inside = 1.0 - 1.000000005e-7;  // within the float epsilon of 1
  const double outside = 1.0 - 1.0000002e-7;  // beyond it
  EXPECT_NE(n.sample(0.4, inside, 0.6, 1.0, -1.0), n.sample(0.4, inside, 0.6, 0.0, 0.0));
  EXPECT_EQ(n.sample(0.4, outside, 0.6, 1.0, -1.0), n.sample(0.4, outside, 0.6, 0.0, 0.0));
}

TEST(PerlinNoise, WrapKeepsCoordinatesNearTheOrigin) {
  EXPECT_EQ(wrap_coordinate(33554432.0 * 3 + 5.0), 5.0);
  EXPECT_EQ(wrap_coordinate(-33554432.0 * 2 - 5.0), -5.0);
  EXPECT_EQ(wrap_coordinate(16777216.0), -16777216.0);  // half rounds up
  EXPECT_TRUE(std::isnan(wrap_coordinate(std::nan(""))));
  EXPECT_EQ(wrap_coordinate(std::numeric_limits<double>::infinity()), std::numeric_limits<double>::infinity());
  // Java's lfloor wraps below the long range: -2^89 loses 2^88 instead of gaining it.
  EXPECT_EQ(wrap_coordinate(-0x1p89), -0x1.8p89);
}

TEST(NormalNoise, ValueFactorAndMaxValue) {
  SeededRandom random = XoroshiroRandom::from_seed(9);
  const NormalNoise noise = NormalNoise::create(random, NoiseParameters{-3, {0.0, 1.0, 0.0, 1.0, 0.0}});
  // Non-zero amplitudes at indices 1 and 3: w = 3.
  EXPECT_EQ(noise.value_factor, 0.16666666666666666 / ((1.0 / 3.0 + 1.0) * 0.1));
  EXPECT_EQ(noise.max_value, (noise.first.max_value + noise.second.max_value) * noise.value_factor);
  const double x = 13.7, y = -2.25, z = 1000.5;
  const double k = 1.0181268882175227;
  EXPECT_EQ(noise.sample(x, y, z), (noise.first.sample(x, y, z) + noise.second.sample(x * k, y * k, z * k)) *
                                       noise.value_factor);
}

TEST(NormalNoise, LegacyHalvesAreSequential) {
  LegacyRandom random(8);
  auto noise = NormalNoise::create_legacy(random, NoiseParameters{-7, {1.0, 1.0}});
  ASSERT_TRUE(noise.has_value());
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
  EXPECT_EQ(s.p, i.p);
  EXPECT_EQ(s.xo, i.xo);
  EXPECT_EQ(s.zo, i.zo);
}

TEST(BlendedNoise, ConstructionOrderAndScaling) {
  for (bool legacy : {false, true}) {
    SCOPED_TRACE(legacy);
    LegacyRandom lr(31);
    XoroshiroRandom xr = XoroshiroRandom::from_seed(31);
    Random& g = legacy ? static_cast<Random&>(lr) : static_cast<Random&>(xr);
    LegacyRandom lm(31);
    XoroshiroRandom xm = XoroshiroRandom::from_seed(31);
    Random& m = legacy ? static_cast<Random&>(lm) : static_cast<Random&>(xm);

    const BlendedNoise noise = BlendedNoise::create(g, 1.0, 1.0, 80.0, 160.0, 8.0);
    auto min_limit = PerlinNoise::create_legacy(m, -15, std::vector<double>(16, 1.0));
    auto max_limit = PerlinNoise::create_legacy(m, -15, std::vector<double>(16, 1.0));
    auto main = PerlinNoise::create_legacy(m, -7, std::vector<double>(8, 1.0));
    EXPECT_TRUE(same_noise(*noise.min_limit_noise.levels[3], *min_limit->levels[3]));
    EXPECT_TRUE(same_noise(*noise.max_limit_noise.levels[0], *max_limit->levels[0]));
    EXPECT_TRUE(same_noise(*noise.main_noise.levels[7], *main->levels[7]));
    EXPECT_EQ(noise.xz_multiplier, 684.412);
    EXPECT_EQ(noise.y_multiplier * noise.smear_scale_multiplier, 5475.296);

    double weights = 0.0, v = noise.min_limit_noise.value_factor;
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
  const double a = only_min.sample(x, y, z) * 128.0 * 2.0;  // lo / 512
  const double b = only_max.sample(x, y, z) * 128.0 * 2.0;  // hi / 512
  EXPECT_DOUBLE_EQ(both, (a + 0.5 * (b - a)) / 128.0);
  EXPECT_NE(a, b);
}

}  // namespace
}  // namespace strandel::worldgen
