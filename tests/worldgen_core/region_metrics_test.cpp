// Region metrics computed from hand-made grids: counts, shares, histogram,
// roughness and the spatial classes at their boundaries.

#include "worldgen_core/region_metrics.hpp"

#include <gtest/gtest.h>

#include <limits>

namespace strandel::worldgen::region_metrics_test {
namespace {

// Marks a sample without a value: infinite heights count as failed and stay out of the minimum,
// maximum and mean, and infinite terrain values are left out likewise.
constexpr double kInf = std::numeric_limits<double>::infinity();

// A grid of n x n cells from heights and biomes, x-major.
RegionGrid grid_of(const std::vector<double>& heights, const std::vector<std::string>& biomes = {},
                   const std::vector<double>& terrain = {}) {
  // The grid carries no side length, so heights must hold grid_size * grid_size values of the
  // request it is used with, and biomes and terrain, when given, at least as many entries as
  // heights.
  RegionGrid grid;
  // Steps count quarts of 4 blocks: 2.0 and 3.0 are reported as 8 and 12 blocks. Being different,
  // they would reveal swapped axes.
  grid.step_x = 2.0;
  grid.step_z = 3.0;
  for (std::size_t k = 0; k < heights.size(); ++k) {
    grid.cells.push_back(TileCell{biomes.empty() ? "minecraft:plains" : biomes[k], std::nullopt, heights[k],
                                  terrain.empty() ? kInf : terrain[k], 0, 0});
  }
  return grid;
}

// The bounds are the same for any n and do not set the reported step, which comes from the grid.
// Level limits stay unset, which leaves the clipping counts at 0.
RegionMetricsRequest request_of(std::int32_t n, std::uint64_t top_n = 5, double sea = 63) {
  RegionMetricsRequest r;
  r.revision = "k:1";
  r.min_block_x = -8;
  r.min_block_z = 16;
  r.max_block_x = 8;
  r.max_block_z = 40;
  r.grid_size = n;
  r.top_n = top_n;
  r.sea_level = sea;
  return r;
}

TEST(RegionMetrics, OneSample) {
  auto m = region_metrics_from_grid(request_of(1), grid_of({70}));
  EXPECT_EQ(m.samples.total, 1u);
  EXPECT_EQ(m.samples.finite_surface, 1u);
  EXPECT_EQ(m.sample_step_blocks_x, 8.0);
  EXPECT_EQ(m.sample_step_blocks_z, 12.0);
  EXPECT_EQ(m.roughness.gradient_pairs, 0u);
  EXPECT_EQ(m.roughness.local_relief_cells, 0u);
  EXPECT_FALSE(m.roughness.mean_abs_gradient.has_value());
  // Lowest and highest are equal here, so one bin takes everything instead of sixteen bins of zero
  // width.
  ASSERT_EQ(m.surface.histogram.size(), 1u);
  EXPECT_EQ(m.surface.histogram[0].min, 70);
  EXPECT_EQ(m.surface.histogram[0].max, 70);
  EXPECT_EQ(m.surface.histogram[0].samples, 1u);

  // ordered_json keeps insertion order, so the key order is part of the checked output; a metric
  // without data becomes null rather than a number.
  const ordered_json j = region_metrics_json(m);
  std::vector<std::string> keys;
  for (const auto& [key, value] : j.items()) keys.push_back(key);
  EXPECT_EQ(keys, (std::vector<std::string>{"schema", "revision", "bounds", "gridSize", "sampleStepBlocksX",
                                            "sampleStepBlocksZ", "samples", "biomeShares", "surface", "landOcean",
                                            "terrain", "roughness", "spatial"}));
  EXPECT_EQ(j["schema"], "orven-strandel.region-metrics.v1");
  EXPECT_EQ(j["bounds"].dump(), R"({"minBlockX":-8.0,"minBlockZ":16.0,"maxBlockX":8.0,"maxBlockZ":40.0})");
  EXPECT_TRUE(j["roughness"]["meanAbsGradient"].is_null());
  EXPECT_TRUE(j["terrain"]["mean"].is_null());
}

TEST(RegionMetrics, BiomeSharesSortAndLimit) {
  const std::vector<std::string> biomes = {"b", "a", "c", "a", "b", "d", "a", "c", "b"};
  const RegionGrid grid = grid_of(std::vector<double>(9, 64), biomes);
  // A limit of 0 still lists one biome. The counts are a 3, b 3, c 2 and d 1, so the rest adds up
  // to 6, and percentages are of all nine samples.
  auto top1 = region_metrics_from_grid(request_of(3, 0), grid).biome_shares;
  ASSERT_EQ(top1.top.size(), 1u);
  EXPECT_EQ(top1.top[0].id, "a");  // a and b tie at 3: ascending id
  EXPECT_EQ(top1.top[0].samples, 3u);
  EXPECT_DOUBLE_EQ(top1.top[0].percent, 100.0 / 3.0);
  EXPECT_EQ(top1.other.id, "other");
  EXPECT_EQ(top1.other.samples, 6u);

  auto all = region_metrics_from_grid(request_of(3, 10), grid).biome_shares;
  ASSERT_EQ(all.top.size(), 4u);
  EXPECT_EQ(all.top[1].id, "b");
  EXPECT_EQ(all.top[2].id, "c");
  EXPECT_EQ(all.top[3].id, "d");
  EXPECT_EQ(all.other.samples, 0u);
  EXPECT_EQ(all.other.percent, 0.0);
  EXPECT_EQ(all.total_samples, 9u);
}

TEST(RegionMetrics, SurfaceTerrainAndClipping) {
  RegionMetricsRequest r = request_of(2);
  r.level_min_y = -64;
  r.level_max_y = 320;
  auto m = region_metrics_from_grid(r, grid_of({319, -70, kInf, 63}, {}, {0.0, -0.5, kInf, 2.0}));
  EXPECT_EQ(m.samples.finite_surface, 3u);
  EXPECT_EQ(m.samples.failed_surface, 1u);
  // 319 already counts as clipped under a maximum of 320, and -70 lies below the minimum of -64.
  EXPECT_EQ(m.samples.clipped_high, 1u);
  EXPECT_EQ(m.samples.clipped_low, 1u);
  EXPECT_EQ(m.surface.min, -70);
  EXPECT_EQ(m.surface.max, 319);
  EXPECT_DOUBLE_EQ(*m.surface.mean, (319 - 70 + 63) / 3.0);
  EXPECT_EQ(m.land_ocean.land_samples, 2u);  // exactly at sea level is land
  EXPECT_EQ(m.land_ocean.ocean_samples, 1u);
  EXPECT_EQ(m.terrain.finite, 3u);
  EXPECT_EQ(m.terrain.open_or_negative, 1u);
  EXPECT_EQ(m.terrain.solid_or_positive, 2u);  // 0 counts as solid
  EXPECT_DOUBLE_EQ(*m.terrain.mean, 0.5);
  // Pairs with both sides finite: (0,0)-(0,1) and (0,1)-(1,1).
  EXPECT_EQ(m.roughness.gradient_pairs, 2u);
  // The plain height difference 319 - (-70), not divided by the 8 or 12 blocks between samples;
  // the other pair gives 133.
  EXPECT_EQ(*m.roughness.max_abs_gradient, 389);
  EXPECT_EQ(m.roughness.local_relief_cells, 0u);

  auto plain = region_metrics_from_grid(request_of(2), grid_of({319, -70, kInf, 63}));
  EXPECT_EQ(plain.samples.clipped_high, 0u);
  EXPECT_EQ(plain.samples.clipped_low, 0u);
}

TEST(RegionMetrics, HistogramOfSixteenBins) {
  std::vector<double> heights;
  for (int k = 0; k < 16; ++k) heights.push_back(k * 10.0);  // 0 .. 150
  auto m = region_metrics_from_grid(request_of(4), grid_of(heights));
  ASSERT_EQ(m.surface.histogram.size(), 16u);
  EXPECT_EQ(m.surface.histogram[0].min, 0);
  EXPECT_DOUBLE_EQ(m.surface.histogram[0].max, 150 * 0.0625);
  EXPECT_EQ(m.surface.histogram[15].max, 150);
  std::uint64_t counted = 0;
  for (const auto& bin : m.surface.histogram) counted += bin.samples;
  EXPECT_EQ(counted, 16u);
  // Width 9.375: 140 lands in bin 14, the maximum is capped into bin 15.
  EXPECT_EQ(m.surface.histogram[14].samples, 1u);
  // For the maximum, 150 / 9.375 = 16 is one past the last bin, hence the cap. The lower heights k
  // * 10 fall in bin k, so each bin receives one sample.
  EXPECT_EQ(m.surface.histogram[15].samples, 1u);
  EXPECT_EQ(m.surface.histogram[1].samples, 1u);
}

TEST(RegionMetrics, SpatialClassesAtTheirBoundaries) {
  // Everything below sea level.
  auto sunk = region_metrics_from_grid(request_of(3), grid_of(std::vector<double>(9, 10)));
  EXPECT_EQ(sunk.land_ocean.land_percent, 0.0);
  EXPECT_EQ(sunk.land_ocean.ocean_percent, 100.0);
  // Ocean excludes the land classes: this level sea bed has a range of 0 and still adds nothing to
  // flatland.
  EXPECT_EQ(sunk.spatial.ocean_percent, 100.0);
  EXPECT_EQ(sunk.spatial.coast_percent + sunk.spatial.lowland_percent + sunk.spatial.highland_percent +
                sunk.spatial.mountain_percent + sunk.spatial.flatland_percent,
            0.0);

  // One row each: ocean / lowland next to it / highland at exactly +40.
  const double sea = 63;
  auto rows = region_metrics_from_grid(request_of(3), grid_of({sea - 1, sea - 1, sea - 1, sea, sea, sea, sea + 40,
                                                               sea + 40, sea + 40}));
  EXPECT_DOUBLE_EQ(rows.spatial.ocean_percent, 100.0 / 3);
  // Classes overlap: the middle row is coast and lowland at once, so these four shares add up to a
  // third more than 100.
  EXPECT_DOUBLE_EQ(rows.spatial.coast_percent, 100.0 / 3);  // the row at sea level
  EXPECT_DOUBLE_EQ(rows.spatial.lowland_percent, 100.0 / 3);
  EXPECT_DOUBLE_EQ(rows.spatial.highland_percent, 100.0 / 3);
  // The 3 x 3 range of the land rows reaches 41: nothing is flat.
  EXPECT_EQ(rows.spatial.flatland_percent, 0.0);

  // Mountains: at +96 always; at +48 with a range of exactly 24.
  EXPECT_EQ(region_metrics_from_grid(request_of(1), grid_of({sea + 96})).spatial.mountain_percent, 100.0);
  EXPECT_EQ(region_metrics_from_grid(request_of(1), grid_of({sea + 95})).spatial.mountain_percent, 0.0);
  auto peaks = region_metrics_from_grid(request_of(2), grid_of({sea + 48, sea + 48, sea + 48, sea + 24}));
  // In a 2 x 2 grid each cell's 3 x 3 neighbourhood covers the whole grid, so the range is 48 - 24
  // = 24. Three cells pass; the fourth has the range but not the height. Raising it to +25 leaves
  // a range of 23 and no mountain.
  EXPECT_DOUBLE_EQ(peaks.spatial.mountain_percent, 75.0);
  auto low = region_metrics_from_grid(request_of(2), grid_of({sea + 48, sea + 48, sea + 48, sea + 25}));
  EXPECT_DOUBLE_EQ(low.spatial.mountain_percent, 0.0);

  // Flat land: a range of exactly 6 is flat; away from mountains only
  // beyond 4 cells.
  std::vector<double> plateau(100, sea + 10);
  plateau[1] = sea + 16;
  plateau[9 * 10 + 9] = sea + 200;  // one mountain in the far corner
  // With 100 cells, each is one percent. Distance to the mountain is measured as a square, not a
  // circle, so 25 cells are too close; 4 of them are not flat anyway, and 96 - 21 = 75.
  auto flat = region_metrics_from_grid(request_of(10), grid_of(plateau));
  EXPECT_DOUBLE_EQ(flat.spatial.mountain_percent, 1.0);
  // Not flat: the mountain and its 3 neighbours in the corner.
  EXPECT_DOUBLE_EQ(flat.spatial.flatland_percent, 96.0);
  // Within 4 cells of the mountain: a 5 x 5 corner, of which 21 cells are flat.
  EXPECT_DOUBLE_EQ(flat.spatial.flatland_away_from_mountains_percent, 75.0);
}

TEST(RegionMetrics, RiverBiomesIgnoreCase) {
  // Matching finds river anywhere in the id, so x:RiVeRbank counts as well: three of four cells.
  auto m = region_metrics_from_grid(
      request_of(2), grid_of({70, 70, 70, 70}, {"minecraft:river", "x:FROZEN_RIVER", "x:RiVeRbank", "minecraft:plains"}));
  EXPECT_DOUBLE_EQ(m.spatial.river_biome_percent, 75.0);
}

TEST(RegionMetrics, GridSizeBounds) {
  // Both ends, 1 and 1024, are accepted; nullopt means no complaint, while a string gives the
  // reason for refusal.
  EXPECT_EQ(check_region_grid_size(0), "grid_size must be positive");
  EXPECT_EQ(check_region_grid_size(1025), "grid_size must be <= 1024");
  EXPECT_EQ(check_region_grid_size(1), std::nullopt);
  EXPECT_EQ(check_region_grid_size(1024), std::nullopt);
}

}  // namespace
}  // namespace strandel::worldgen::region_metrics_test
