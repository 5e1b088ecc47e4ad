// The tile sampler's point sampling on small graphs whose surface is known:
// the three search accuracies, the windows and their rescans, the heights
// of the biome and terrain lookups, and the accuracy words.

#include "worldgen_core/tile_sampler.hpp"

#include <gtest/gtest.h>

#include <cmath>
#include <limits>

#include "worldgen_core/stack_normalize.hpp"

namespace strandel::worldgen {
namespace {

constexpr double kInf = std::numeric_limits<double>::infinity();

// Solid up to and including `surface`, air above.
json solid_below(double surface) {
  return {{"type", "minecraft:y_clamped_gradient"}, {"from_y", surface}, {"to_y", surface + 2},
          {"from_value", 1.0}, {"to_value", -1.0}};
}

struct Graph {
  json final_density = solid_below(127);
  std::optional<double> estimate{};  // the surface function, a constant
  json extra = json::object();     // further payload members
};

std::unique_ptr<TileSampler> sampler_of(const Graph& g) {
  json payload = {
      {"seed", "1"},
      {"densityFunctions",
       {{"test:terrain", {{"type", "minecraft:y_clamped_gradient"}, {"from_y", -512}, {"to_y", 512},
                          {"from_value", -512}, {"to_value", 512}}}}},
      {"noiseGeneratorSettingsJson",
       {{"noise", {{"min_y", -64}, {"height", 384}}}, {"noise_router", {{"final_density", g.final_density}}}}},
      {"biomeSourceJson", {{"type", "minecraft:fixed"}, {"biome", "test:flat"}}},
      {"terrainDensityFunctionId", "test:terrain"},
      {"y", 320},
  };
  if (g.estimate) {
    payload["densityFunctions"]["test:surface"] = *g.estimate;
    payload["surfaceDensityFunctionId"] = "test:surface";
  }
  for (const auto& [key, value] : g.extra.items()) payload[key] = value;
  auto built = build_sampler(payload);
  if (!built) throw std::runtime_error(built.error());
  return std::move(std::get<std::unique_ptr<TileSampler>>(built->sampler));
}

TEST(TileSampler, SurfaceSearchByAccuracy) {
  using enum SurfaceAccuracy;
  struct Case {
    std::optional<double> estimate;
    SurfaceAccuracy accuracy;
    double surface;
    bool saturated;
  };
  const std::vector<Case> cases = {
      // No estimate: every accuracy scans the whole column.
      {std::nullopt, Estimate, 127, false},
      {std::nullopt, LocalRefine, 127, false},
      {std::nullopt, Exact, 127, false},
      // The estimate is returned unrounded; the windows find whole heights.
      {100.5, Estimate, 100.5, false},
      {100.5, LocalRefine, 125, false},
      {100.5, Exact, 127, false},
      // A hit at the top of the window: Exact rescans the column.
      {60, LocalRefine, 84, false},
      {60, Exact, 127, true},
      // Nothing in the window: LocalRefine keeps the estimate, Exact scans.
      {300, LocalRefine, 300, false},
      {300, Exact, 127, false},
  };
  for (const Case& c : cases) {
    SCOPED_TRACE(::testing::Message() << c.estimate.value_or(-1) << " accuracy " << int(c.accuracy));
    auto sampler = sampler_of(Graph{.estimate = c.estimate});
    const PreparedPoint p = sampler->prepare_point(c.accuracy, 3.0, -5.0);
    EXPECT_EQ(p.surface_y, c.surface);
    EXPECT_EQ(p.window_saturated, c.saturated);
  }
}

TEST(TileSampler, ColumnsWithoutSurface) {
  const json air = {{"type", "minecraft:constant"}, {"argument", -1.0}};
  EXPECT_EQ(sampler_of(Graph{.final_density = air})->prepare_point(SurfaceAccuracy::Exact, 0, 0).surface_y, kInf);
  EXPECT_EQ(sampler_of(Graph{.final_density = air})->prepare_point(SurfaceAccuracy::Estimate, 0, 0).surface_y, kInf);
  // With an estimate, an exact search that finds nothing keeps it.
  EXPECT_EQ(sampler_of(Graph{.final_density = air, .estimate = 70})->prepare_point(SurfaceAccuracy::Exact, 0, 0).surface_y,
            70);
  // The column's bounds come from the payload when it gives them.
  const json bounded = {{"levelMinY", 0}, {"levelMaxY", 100}};
  EXPECT_EQ(sampler_of(Graph{.extra = bounded})->prepare_point(SurfaceAccuracy::Exact, 0, 0).surface_y, 99);
}

TEST(TileSampler, BiomeAndTerrainHeights) {
  struct Case {
    double surface;
    json extra;
    double terrain_y;
    double biome_quart_y;
    bool surface_biome;
  };
  const std::vector<Case> cases = {
      {100, json::object(), 100, 26, true},
      {100, {{"levelMaxY", 102}}, 100, 25, true},
      {-7, json::object(), -7, -1, true},
      {-7, {{"levelMaxY", 0}}, -7, -1, true},  // 0 does not cap
      {100, {{"surface_biomes", false}}, 100, 25, false},
      {100, {{"cave_view", "layered"}}, 320, 80, false},
      {100, {{"cave_view", "full"}}, 320, 80, false},
      {100, {{"cave_view", "FULL"}}, 100, 26, true},
      {100, {{"project_down", false}}, 320, 80, false},
      {100, {{"y", 64}}, 64, 26, true},
  };
  for (const Case& c : cases) {
    SCOPED_TRACE(c.extra.dump());
    json extra = c.extra;
    // The column top follows levelMaxY: keep the surface inside it.
    auto sampler = sampler_of(Graph{.final_density = solid_below(c.surface), .extra = extra});
    const PreparedPoint p = sampler->prepare_point(SurfaceAccuracy::Exact, 1, 1);
    EXPECT_EQ(p.surface_y, c.surface);
    EXPECT_EQ(p.terrain_y, c.terrain_y);
    EXPECT_EQ(p.biome_quart_y, c.biome_quart_y);
    EXPECT_EQ(p.surface_biome, c.surface_biome);

    const TileCell cell = sampler->finish_point(p, true, nullptr, 1, 1);
    EXPECT_EQ(cell.biome_id, "test:flat");
    EXPECT_EQ(cell.surface_y, c.surface);
    EXPECT_EQ(cell.terrain, c.terrain_y);  // the terrain function is the height itself
    EXPECT_FALSE(cell.top_block.has_value());
    EXPECT_EQ(cell.surface_kind, 0);
    EXPECT_EQ(sampler->finish_point(p, false, nullptr, 1, 1).terrain, kInf);
  }
}

TEST(TileSampler, WithoutATerrainFunctionTheTerrainIsInfinite) {
  auto sampler = sampler_of(Graph{.extra = {{"terrainDensityFunctionId", "<none>"}}});
  EXPECT_EQ(sampler->terrain_function(), nullptr);
  const PreparedPoint p = sampler->prepare_point(SurfaceAccuracy::Exact, 0, 0);
  EXPECT_EQ(sampler->finish_point(p, true, nullptr, 0, 0).terrain, kInf);
  // An empty surface id is no surface function either.
  EXPECT_EQ(sampler_of(Graph{.extra = {{"surfaceDensityFunctionId", ""}}})->surface_function(), nullptr);
}

TEST(TileSampler, AccuracyWords) {
  using enum SurfaceAccuracy;
  EXPECT_EQ(surface_accuracy_from_str("estimate"), Estimate);
  EXPECT_EQ(surface_accuracy_from_str("estimate_only"), Estimate);
  EXPECT_EQ(surface_accuracy_from_str("local"), LocalRefine);
  EXPECT_EQ(surface_accuracy_from_str("local_refine"), LocalRefine);
  EXPECT_EQ(surface_accuracy_from_str("exact"), Exact);
  EXPECT_EQ(surface_accuracy_from_str("Estimate"), Exact);
  EXPECT_EQ(surface_accuracy_from_str(" estimate"), Exact);
  EXPECT_EQ(surface_accuracy_from_str(""), Exact);
}

TEST(TileSampler, HugeColumnBoundsEndTheScan) {
  // At this height a step of 4 blocks no longer changes the double.
  const json far = {{"levelMinY", -1e300}, {"levelMaxY", 1e300}};
  const json air = {{"type", "minecraft:constant"}, {"argument", -1.0}};
  EXPECT_EQ(sampler_of(Graph{.final_density = air, .extra = far})->prepare_point(SurfaceAccuracy::Exact, 0, 0).surface_y,
            kInf);
}

}  // namespace
}  // namespace strandel::worldgen
