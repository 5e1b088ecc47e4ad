#include "worldgen_core/approved_plan_sampler.hpp"

#include <cmath>
#include <set>

#include <gmock/gmock.h>
#include <gtest/gtest.h>

#include "tests/support/vantrel_plan_fixture.hpp"

namespace strandel::worldgen::vantrel_approved {
namespace {

using ::testing::StartsWith;

VantrelApprovedSampler fixture_sampler(std::int64_t world_seed = 42) {
  auto sampler = VantrelApprovedSampler::from_value(testing::vantrel_plan_document(world_seed));
  EXPECT_TRUE(sampler.has_value()) << sampler.error();
  return std::move(*sampler);
}

TEST(VantrelApprovedSampler, BuildsFromThePlanDocument) {
  const VantrelApprovedSampler s = fixture_sampler();
  EXPECT_TRUE(s.materialized);
  EXPECT_EQ(s.world_seed, 42);
  EXPECT_EQ(s.materialization_seed, materialization_seed_of(42, testing::vantrel_bundle()));
  EXPECT_EQ(s.relief.seed, s.materialization_seed);
  EXPECT_EQ(s.bundle_fingerprint, testing::vantrel_bundle());
  // The facade's finer grid replaces the plan's.
  EXPECT_EQ(s.step, 16);
  EXPECT_EQ(s.width, 8u);
  EXPECT_EQ(s.depth, 6u);
  EXPECT_EQ(s.samples.size(), 48u);
  ASSERT_TRUE(s.reserve.has_value());
  EXPECT_EQ(s.reserve->id, "leaning-shard-spawn");
  EXPECT_EQ(s.reserve->radius, 24);

  EXPECT_NE(materialization_seed_of(42, "ab"), materialization_seed_of(43, "ab"));
  // Characters beyond the basic plane count as two UTF-16 code units.
  EXPECT_NE(materialization_seed_of(1, "\xF0\x9F\x98\x80"), materialization_seed_of(1, "\xEF\x98\x80"));

  json plain = testing::vantrel_plan();
  auto unmaterialized = VantrelApprovedSampler::from_value(plain);
  ASSERT_TRUE(unmaterialized.has_value()) << unmaterialized.error();
  EXPECT_FALSE(unmaterialized->materialized);
  EXPECT_FALSE(unmaterialized->world_seed.has_value());
  EXPECT_EQ(unmaterialized->step, 32);
}

TEST(VantrelApprovedSampler, RefusesInConstructionOrder) {
  struct Case {
    const char* name;
    void (*edit)(json& plan);
    std::string message;  // exact, or a prefix ending in ": "
  };
  const Case cases[] = {
      {"unreadable plan", [](json& p) { p.erase("terrainSamples"); },
       "Invalid approved Vantrel plan: missing field `terrainSamples`"},
      {"other schema", [](json& p) { p["schema"] = "orven.tarnvale.vantrel-approved-plan-export.v2"; },
       "Selected Vantrel plan is not an approved export."},
      {"not approved", [](json& p) { p["approval"]["status"] = "Approved"; },
       "Selected Vantrel plan is not an approved export."},
      {"other bundle",
       [](json& p) {
         p["bundleFingerprint"] = std::string(64, 'a');
         p["terrainFacade"]["sourceBundleFingerprint"] = std::string(64, 'a');
       },
       "Approved Vantrel bundle fingerprint mismatch."},
      {"materializer of another revision", [](json& p) { p["materializer"]["revisionFingerprint"] = "other"; },
       "Vantrel materializer revision fingerprint mismatch."},
      {"sample grid of another schema", [](json& p) { p["terrainSamples"]["schema"] = "x"; },
       "Approved Vantrel terrain grid metadata is invalid."},
      {"plan grid of zero width", [](json& p) { p["terrainSamples"]["width"] = 0; },
       "Approved Vantrel terrain grid metadata is invalid."},
      {"plan grid inconsistent", [](json& p) { p["terrainSamples"]["depth"] = 2; },
       "Approved Vantrel terrain grid dimensions are inconsistent."},
      {"null facade", [](json& p) { p["terrainFacade"] = nullptr; },
       "Invalid Vantrel terrain facade: invalid type: null, expected struct TerrainFacade"},
      {"facade schema", [](json& p) { p["terrainFacade"]["schema"] = "orven.tarnvale.vantrel-terrain-facade.v0"; },
       "Vantrel terrain facade schema mismatch."},
      {"facade id", [](json& p) { p["terrainFacade"]["id"] = "vantrel-terrain-facade-" + std::string(32, '0'); },
       "Vantrel terrain facade content identity mismatch."},
      {"facade digest", [](json& p) { p["terrainFacade"]["contentSha256"] = std::string(64, '0'); },
       "Vantrel terrain facade content identity mismatch."},
      {"facade of another bundle", [](json& p) { p["terrainFacade"]["sourceBundleFingerprint"] = "x"; },
       "Vantrel terrain facade binding mismatch."},
      {"facade grid out of order",
       [](json& p) { std::swap(p["terrainFacade"]["samples"][0], p["terrainFacade"]["samples"][1]); },
       "Vantrel terrain facade samples are not canonical row-major data."},
      {"facade sample without flags", [](json& p) { p["terrainFacade"]["samples"][9].erase("flags"); },
       "Incomplete terrain facade semantics at -48,-16."},
  };
  for (const auto& c : cases) {
    SCOPED_TRACE(c.name);
    json plan = testing::vantrel_plan_document();
    c.edit(plan);
    auto sampler = VantrelApprovedSampler::from_value(plan);
    ASSERT_FALSE(sampler.has_value());
    EXPECT_EQ(sampler.error(), c.message);
  }
}

TEST(VantrelApprovedSampler, ReliefConfigurationOnlyForMaterializedPlans) {
  const json bad_relief{{"peaks", 5}};
  json plan = testing::vantrel_plan_document();
  const json facade = plan["terrainFacade"];
  auto refused = VantrelApprovedSampler::from_values_with_relief_config(plan, &facade, &bad_relief);
  ASSERT_FALSE(refused.has_value());
  EXPECT_EQ(refused.error(), "Vantrel terrain config group 'peaks' must be an object.");

  const json relief{{"limits", {{"buildCeiling", 200}}}};
  auto configured = VantrelApprovedSampler::from_values_with_relief_config(plan, &facade, &relief);
  ASSERT_TRUE(configured.has_value()) << configured.error();
  EXPECT_EQ(configured->relief.config.build_ceiling, 200.0);

  plan.erase("materializer");
  auto ignored = VantrelApprovedSampler::from_values_with_relief_config(plan, &facade, &bad_relief);
  ASSERT_TRUE(ignored.has_value()) << ignored.error();
  EXPECT_FALSE(ignored->materialized);
}

TEST(VantrelApprovedSampler, InterpolatesBetweenSamples) {
  const VantrelApprovedSampler s = fixture_sampler();
  // On a sample: that sample's values.
  const auto on = s.interpolate_facade(-48.0, -16.0);
  EXPECT_EQ(on.nearest, 9u);
  EXPECT_EQ(on.surface, s.samples[9].surface_y);
  // Half way along x: the mean, and the nearest sample is the upper column.
  const auto half = s.interpolate_facade(-40.0, -16.0);
  EXPECT_DOUBLE_EQ(half.surface, (s.samples[9].surface_y + s.samples[10].surface_y) / 2);
  EXPECT_EQ(half.nearest, 10u);
  EXPECT_DOUBLE_EQ(half.mountain_influence,
                   (*s.samples[9].mountain_influence + *s.samples[10].mountain_influence) / 2);
  // Beyond the last column nothing is extrapolated.
  EXPECT_EQ(s.interpolate_facade(1e9, -32.0).surface, s.samples[7].surface_y);
  EXPECT_EQ(s.interpolate_facade(std::nan(""), -32.0).nearest, 1u);  // NaN takes the upper index
}

TEST(VantrelApprovedSampler, PositionHashStaysInRange) {
  const VantrelApprovedSampler s = fixture_sampler();
  std::set<std::int64_t> seen;
  for (std::int64_t x = -5000; x <= 5000; x += 37)
    for (std::int64_t z : {std::int64_t{-3}, std::int64_t{999999}}) {
      const std::int64_t r = s.position_hash(x, z);
      ASSERT_GE(r, 0);
      ASSERT_LT(r, 1000);
      seen.insert(r);
    }
  EXPECT_GT(seen.size(), 200u);
}

TEST(VantrelApprovedSampler, BlockColumns) {
  const VantrelApprovedSampler s = fixture_sampler();
  auto outside = s.sample_block_column(64, 0);
  ASSERT_FALSE(outside.has_value());
  EXPECT_EQ(outside.error(), "Preview block coordinate 64,0 is outside the approved facade.");
  EXPECT_FALSE(s.sample_block_column(0, -33).has_value());

  // Sample 4 (x 0, z -32) is a wet Dulmere lake: lake blocks and its water level.
  ASSERT_EQ(*s.samples[4].surface_class, "lake");
  auto lake = s.sample_block_column(0, -32);
  ASSERT_TRUE(lake.has_value()) << lake.error();
  EXPECT_EQ(lake->fluid_y, 63);
  EXPECT_EQ(lake->surface_y, static_cast<std::int32_t>(std::lround(s.samples[4].surface_y)));
  EXPECT_THAT(lake->top_block, ::testing::AnyOf("minecraft:gravel", "minecraft:sand", "minecraft:clay"));
  EXPECT_EQ(lake->biome_id, "orven_vantrel:dulmere_lake");
  EXPECT_EQ(lake->region_id, "dulmere");

  // The reserve includes its rim.
  EXPECT_TRUE(s.sample_block_column(0, 24)->in_reserve);
  EXPECT_FALSE(s.sample_block_column(0, 25)->in_reserve);
  EXPECT_TRUE(s.sample_block_column(-24, 0)->in_reserve);

  auto unmaterialized = VantrelApprovedSampler::from_value(testing::vantrel_plan());
  auto refused = unmaterialized->sample_block_column(0, 0);
  ASSERT_FALSE(refused.has_value());
  EXPECT_EQ(refused.error(), "Approved Vantrel preview materializer identity is missing.");
}

// A one-sample dry plan at a chosen height: which band the column falls in.
TEST(VantrelApprovedSampler, DryColumnBands) {
  auto column_at = [](double surface) {
    json plan = testing::vantrel_plan_document();
    plan.erase("terrainFacade");
    plan["terrainSamples"]["bounds"] = {{"minX", 0}, {"minZ", 0}, {"maxXExclusive", 1}, {"maxZExclusive", 1}};
    plan["terrainSamples"]["step"] = 1;
    plan["terrainSamples"]["width"] = 1;
    plan["terrainSamples"]["depth"] = 1;
    plan["terrainSamples"]["samples"] = json::array({{{"x", 0},
                                                      {"z", 0},
                                                      {"surfaceY", surface},
                                                      {"biomeId", "minecraft:plains"},
                                                      {"regionId", "elsewhere"},
                                                      {"surfaceClass", "open_land"}}});
    auto sampler = VantrelApprovedSampler::from_value(plan);
    EXPECT_TRUE(sampler.has_value()) << sampler.error();
    return *sampler->sample_block_column(0, 0);
  };
  const std::int64_t r = fixture_sampler().position_hash(0, 0);
  const double shift = static_cast<double>(r % 30) - 15.0;  // S = surface + shift
  EXPECT_EQ(column_at(780 - shift).top_block, "minecraft:snow_block");
  auto stone_band = column_at(779 - shift);
  EXPECT_EQ(stone_band.under_block, "minecraft:stone");
  EXPECT_NE(stone_band.top_block, "minecraft:snow_block");
  EXPECT_EQ(column_at(560 - shift).under_block, "minecraft:stone");
  auto lower = column_at(559 - shift);
  EXPECT_EQ(lower.under_block, r < 600 ? "minecraft:stone" : "minecraft:dirt");
  EXPECT_EQ(column_at(470 - shift).top_block, lower.top_block);
  auto plain = column_at(469 - shift);
  EXPECT_EQ(plain.top_block, "minecraft:grass_block");  // region table, dry, not Dulmere
  EXPECT_EQ(plain.under_block, "minecraft:dirt");
  EXPECT_EQ(plain.fluid_y, plain.surface_y);
}

TEST(VantrelApprovedSampler, TopBlocksByRegionAndClass) {
  EXPECT_EQ(resolve_top_block(5, "outer_sea", "", true).value(), "minecraft:grass_block");
  EXPECT_EQ(resolve_top_block(5, "outer_sea", "ocean", false).value(), "minecraft:gravel");
  EXPECT_EQ(resolve_top_block(7, "dulmere", "open_land", false).value(), "minecraft:gravel");
  EXPECT_EQ(resolve_top_block(8, "dulmere", "open_land", true).value(), "minecraft:coarse_dirt");
  EXPECT_EQ(resolve_top_block(28, "dulmere", "open_land", true).value(), "minecraft:grass_block");
  EXPECT_EQ(resolve_top_block(899, "dulmere", "river", true).value(), "minecraft:sand");
  EXPECT_EQ(resolve_top_block(999, "dulmere", "mountain", true).value(), "minecraft:gravel");
  auto unknown = resolve_top_block(1, "dulmere", "", true);
  ASSERT_FALSE(unknown.has_value());
  EXPECT_EQ(unknown.error(), "Unknown Dulmere surface class: ");
}

}  // namespace
}  // namespace strandel::worldgen::vantrel_approved
