/*
 * Checks how the relief settings are read from JSON and how the shaper turns them, a seed and
 * per-column inputs into a height. The reader tests look at which values survive a partial
 * document and which fault is reported first. The shaper tests go from the static noise function
 * up to whole heights: outside the belt, under a low ceiling, with NaN settings and under
 * different seeds. Every shaper is built from a config and a seed, and the tests share no state,
 * so they can run in any order.
 */
#include "worldgen_core/relief_shaper.hpp"

#include <cmath>
#include <limits>

#include <gtest/gtest.h>

namespace strandel::worldgen::vantrel_relief {
namespace {

TEST(VantrelReliefConfig, DefaultsAndOverrides) {
  const VantrelReliefConfig defaults;
  EXPECT_EQ(defaults.peaks_cell, 340.0);
  EXPECT_EQ(defaults.build_ceiling, 940.0);
  EXPECT_EQ(VantrelReliefConfig::from_json(json::object()).value(), defaults);
  // A null group and an unknown key both leave the defaults in place, the same as if they were
  // absent.
  EXPECT_EQ(VantrelReliefConfig::from_json(json{{"peaks", nullptr}, {"_schema", "x"}}).value(), defaults);

  // Overrides work value by value: a null grainBase keeps its 0.2 although faceScale in the same
  // group is replaced.
  auto read = VantrelReliefConfig::from_json(
      json{{"limits", {{"buildCeiling", 900}}}, {"surface", {{"faceScale", 12.5}, {"grainBase", nullptr}}}});
  ASSERT_TRUE(read.has_value()) << read.error();
  EXPECT_EQ(read->build_ceiling, 900.0);
  EXPECT_EQ(read->surface_face_scale, 12.5);
  EXPECT_EQ(read->surface_grain_base, 0.2);
}

// The reader stops at the first fault in its own fixed order. That order is neither the one
// written in the JSON nor the alphabetical one: "belt" sorts before "gorges", yet gorges is
// reported.
TEST(VantrelReliefConfig, FaultsInReadingOrder) {
  struct Case {
    json value;
    std::string message;
  };
  const Case cases[] = {
      {json::array(), "Vantrel terrain config must be a JSON object."},
      {json{{"peaks", json::array()}}, "Vantrel terrain config group 'peaks' must be an object."},
      {json{{"peaks", {{"cell", "wide"}}}}, "Vantrel terrain config value 'peaks.cell' must be a number."},
      // gorges is read after peaks, summitBand and rangeVariation, before belt.
      {json{{"gorges", 5}, {"belt", 5}}, "Vantrel terrain config group 'gorges' must be an object."},
      {json{{"gorges", 5}, {"rangeVariation", {{"groupRelief", true}}}},
       "Vantrel terrain config value 'rangeVariation.groupRelief' must be a number."},
      {json{{"limits", {{"buildCeiling", "high"}}}, {"surface", {{"faceScale", "x"}}}},
       "Vantrel terrain config value 'surface.faceScale' must be a number."},
  };
  for (const auto& c : cases) {
    SCOPED_TRACE(c.value.dump());
    auto read = VantrelReliefConfig::from_json(c.value);
    ASSERT_FALSE(read.has_value());
    EXPECT_EQ(read.error(), c.message);
  }
}

TEST(VantrelReliefShaper, ValueNoiseLatticeAndContinuity) {
  const std::uint64_t seed = 0x1234;
  // On lattice points the noise is the lattice value itself, whatever the scale.
  EXPECT_EQ(VantrelReliefShaper::value_noise(seed, 30, -20, 0x77, 10.0),
            VantrelReliefShaper::value_noise(seed, 15, -10, 0x77, 5.0));
  // At scale 10 the block (30, -20) is lattice point (3, -2). Each coordinate is multiplied by its
  // own constant, with -2 wrapping to 2^64 - 2, and mixed with seed plus salt. 2u - 1 then maps
  // the unit interval to -1..1.
  const double expected = 2.0 * unit_interval((static_cast<std::uint64_t>(3) * 0x9E3779B97F4A7C15ULL) ^
                                              (seed + 0x77) ^
                                              (static_cast<std::uint64_t>(std::int64_t{-2}) * 0xC2B2AE3D27D4EB4FULL)) -
                          1.0;
  EXPECT_EQ(VantrelReliefShaper::value_noise(seed, 30, -20, 0x77, 10.0), expected);

  // Both start at the opposite end of the range, so the first sample replaces them.
  double lowest = 1.0, highest = -1.0;
  // Steps of 7 and 11 share no factor with the scale of 64, so the samples land at many offsets
  // within the cells.
  for (std::int32_t x = -300; x <= 300; x += 7) {
    for (std::int32_t z = -300; z <= 300; z += 11) {
      const double v = VantrelReliefShaper::value_noise(seed, x, z, 0x2222, 64.0);
      lowest = std::min(lowest, v);
      highest = std::max(highest, v);
    }
  }
  EXPECT_GE(lowest, -1.0);
  EXPECT_LT(highest, 1.0);
  EXPECT_LT(lowest, -0.3);  // the range is actually used
  EXPECT_GT(highest, 0.3);
  // Across a cell border (x = 128) neighbouring blocks stay close.
  const double left = VantrelReliefShaper::value_noise(seed, 127, 5, 0x2222, 64.0);
  // 128 is 2 * 64, a lattice line. A straight blend between -1 and 1 could move 2/64 = 0.031 per
  // block, so the 0.01 limits ask for a gentler change than that worst case.
  const double border = VantrelReliefShaper::value_noise(seed, 128, 5, 0x2222, 64.0);
  const double right = VantrelReliefShaper::value_noise(seed, 129, 5, 0x2222, 64.0);
  EXPECT_LT(std::fabs(border - left), 0.01);
  EXPECT_LT(std::fabs(right - border), 0.01);
}

TEST(VantrelReliefShaper, OutsideTheBeltOnlyFineRelief) {
  const VantrelReliefShaper shaper{VantrelReliefConfig{}, 99};
  // These settings differ strongly from the defaults, so the exact equality below shows that none
  // of them is used at belt 0. Even a ceiling of 0 does not cut the height near 80.
  VantrelReliefConfig other_peaks;
  other_peaks.peaks_cell = 50.0;
  other_peaks.summit_max_peak = 10.0;
  other_peaks.gorges_depth = 500.0;
  other_peaks.build_ceiling = 0.0;
  const VantrelReliefShaper other{other_peaks, 99};
  for (std::int32_t x = -100; x <= 100; x += 25) {
    // Mountain influence at the threshold gives belt 0: no peak field and no
    // rolling relief, only grain and micro relief around the surface.
    const double a = shaper.shape(x, 3 * x, 80.0, 0.3, 1.0, 0.2);
    EXPECT_EQ(a, other.shape(x, 3 * x, 80.0, 0.3, 1.0, 0.2));
    EXPECT_EQ(a, shaper.shape(x, 3 * x, 80.0, 0.0, 0.0, 0.2));
    EXPECT_LT(std::fabs(a - 80.0), 4.0);
  }
}

TEST(VantrelReliefShaper, TheBeltIsCappedAndNaNGivesTheCeiling) {
  VantrelReliefConfig low_ceiling;
  low_ceiling.build_ceiling = 120.0;
  const VantrelReliefShaper shaper{low_ceiling, 7};
  // Keeps the cap check meaningful: a shaper that returned only low heights would satisfy the
  // limit without ever coming near it.
  bool raised = false;
  for (std::int32_t x = -2000; x <= 2000; x += 97) {
    for (std::int32_t z = -2000; z <= 2000; z += 89) {
      const double h = shaper.shape(x, z, 700.0, 1.0, 0.5, 0.0);
      EXPECT_LE(h, 120.0 + 1e-9) << x << "," << z;
      raised = raised || h > 100.0;
    }
  }
  EXPECT_TRUE(raised);

  // With a NaN summit and a NaN floor the peak sum is NaN, which the ceiling replaces.
  VantrelReliefConfig broken;
  broken.summit_max_peak = std::numeric_limits<double>::quiet_NaN();
  broken.gorges_floor = std::numeric_limits<double>::quiet_NaN();
  const VantrelReliefShaper nan_peaks{broken, 7};
  const double h = nan_peaks.shape(10, 20, 300.0, 1.0, 0.0, 0.0);
  // Only the two NaN fields were changed, so the ceiling is still 940. A NaN height would fail
  // here, since a comparison with NaN is false.
  EXPECT_NEAR(h, broken.build_ceiling, 1e-9);
}

TEST(VantrelReliefShaper, DeterministicPerSeed) {
  // a and b are separate objects with equal inputs, so their heights must match exactly; c differs
  // in the seed alone.
  const VantrelReliefShaper a{VantrelReliefConfig{}, 5}, b{VantrelReliefConfig{}, 5}, c{VantrelReliefConfig{}, 6};
  EXPECT_EQ(a.shape(333, -77, 420.0, 0.8, 0.4, 0.3), b.shape(333, -77, 420.0, 0.8, 0.4, 0.3));
  EXPECT_NE(a.shape(333, -77, 420.0, 0.8, 0.4, 0.3), c.shape(333, -77, 420.0, 0.8, 0.4, 0.3));
}

}  // namespace
}  // namespace strandel::worldgen::vantrel_relief
