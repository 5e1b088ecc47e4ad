/*
 * Checks the sampler for approved Vantrel plans from construction to finished cells. The tests
 * build a sampler from a fixture document, often after editing its JSON, then query it by
 * interpolation, by block column, by tile cell or by region. Construction either returns a sampler
 * or an error text, and the refusal tests pin that text exactly. Queries depend on whether the
 * plan is materialized: without a materializer there is no relief and there are no blocks. Many
 * expected numbers follow from the fixture's facade grid, which starts at x -64, z -32 with step
 * 16 and holds 8 columns by 6 rows, x running fastest.
 */
#include "worldgen_core/approved_plan_sampler.hpp"

#include <cmath>
#include <set>

#include <gmock/gmock.h>
#include <gtest/gtest.h>

#include "tests/support/vantrel_plan_fixture.hpp"
#include "worldgen_core/stack_normalize.hpp"

namespace strandel::worldgen::vantrel_approved {
namespace {

using ::testing::StartsWith;

VantrelApprovedSampler fixture_sampler(std::int64_t world_seed = 42) {
  // The full document carries both the materializer and the terrain facade, so the sampler is
  // materialized and uses the step 16 grid. The streamed error text is evaluated only when the
  // expectation fails, so error() is not called on a successful result.
  auto sampler = VantrelApprovedSampler::from_value(testing::vantrel_plan_document(world_seed));
  EXPECT_TRUE(sampler.has_value()) << sampler.error();
  return std::move(*sampler);
}

TEST(VantrelApprovedSampler, BuildsFromThePlanDocument) {
  const VantrelApprovedSampler s = fixture_sampler();
  EXPECT_TRUE(s.materialized);
  EXPECT_EQ(s.world_seed, 42);
  // Relief is seeded with a value derived from the world seed and the bundle fingerprint, not with
  // the world seed itself. Changing how that seed is derived would change the generated terrain of
  // existing worlds.
  EXPECT_EQ(s.materialization_seed, materialization_seed_of(42, testing::vantrel_bundle()));
  EXPECT_EQ(s.relief.seed, s.materialization_seed);
  EXPECT_EQ(s.bundle_fingerprint, testing::vantrel_bundle());
  // The facade's finer grid replaces the plan's.
  EXPECT_EQ(s.step, 16);
  // The grid spans x -64 to 64 and z -32 to 64 with exclusive maxima: 128 / 16 = 8 columns, 96 /
  // 16 = 6 rows, 48 samples.
  EXPECT_EQ(s.width, 8u);
  EXPECT_EQ(s.depth, 6u);
  EXPECT_EQ(s.samples.size(), 48u);
  ASSERT_TRUE(s.reserve.has_value());
  EXPECT_EQ(s.reserve->id, "leaning-shard-spawn");
  EXPECT_EQ(s.reserve->radius, 24);

  // The bundle is fixed here and only the world seed moves. The check after it fixes the seed and
  // pairs U+1F600 with U+F600, which is the same number cut to its low 16 bits, so a hash that
  // truncated code points would give both the same seed.
  EXPECT_NE(materialization_seed_of(42, "ab"), materialization_seed_of(43, "ab"));
  // Characters beyond the basic plane count as two UTF-16 code units.
  EXPECT_NE(materialization_seed_of(1, "\xF0\x9F\x98\x80"), materialization_seed_of(1, "\xEF\x98\x80"));

  // The bare plan has no facade to replace its grid, so the coarser step of 32 stays. It still
  // builds, only without a seed or a materializer.
  json plain = testing::vantrel_plan();
  auto unmaterialized = VantrelApprovedSampler::from_value(plain);
  ASSERT_TRUE(unmaterialized.has_value()) << unmaterialized.error();
  EXPECT_FALSE(unmaterialized->materialized);
  EXPECT_FALSE(unmaterialized->world_seed.has_value());
  EXPECT_EQ(unmaterialized->step, 32);
}

// Each case spoils one aspect of a valid document and expects the message of the check that
// catches it. The table follows the order of the checks, so moving a check in the sampler can
// change which message a doubly broken plan reports.
TEST(VantrelApprovedSampler, RefusesInConstructionOrder) {
  struct Case {
    const char* name;
    // A plain function pointer accepts only lambdas without captures, so an edit can depend on
    // nothing but the plan it is given.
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
         // Both fingerprints change together, so plan and facade still agree with each other and
         // the refusal has to come from the check on the plan's own bundle.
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
    // A fresh document for each case keeps one edit from leaking into the next.
    json plan = testing::vantrel_plan_document();
    c.edit(plan);
    auto sampler = VantrelApprovedSampler::from_value(plan);
    ASSERT_FALSE(sampler.has_value());
    // The whole text is compared, including coordinates. Facade sample 9 is row 1, column 1, so it
    // is reported at x -64 + 16 = -48, z -32 + 16 = -16.
    EXPECT_EQ(sampler.error(), c.message);
  }
}

// The relief configuration is passed apart from the plan, and its errors surface only if the plan
// has a materializer that would use it.
TEST(VantrelApprovedSampler, ReliefConfigurationOnlyForMaterializedPlans) {
  const json bad_relief{{"peaks", 5}};
  json plan = testing::vantrel_plan_document();
  // This is a copy, so it stays valid while the plan is edited further down.
  const json facade = plan["terrainFacade"];
  auto refused = VantrelApprovedSampler::from_values_with_relief_config(plan, &facade, &bad_relief);
  ASSERT_FALSE(refused.has_value());
  EXPECT_EQ(refused.error(), "Vantrel terrain config group 'peaks' must be an object.");

  const json relief{{"limits", {{"buildCeiling", 200}}}};
  auto configured = VantrelApprovedSampler::from_values_with_relief_config(plan, &facade, &relief);
  ASSERT_TRUE(configured.has_value()) << configured.error();
  EXPECT_EQ(configured->relief.config.build_ceiling, 200.0);

  // The same malformed configuration that was refused above is now accepted, because without a
  // materializer no relief is built from it.
  plan.erase("materializer");
  auto ignored = VantrelApprovedSampler::from_values_with_relief_config(plan, &facade, &bad_relief);
  ASSERT_TRUE(ignored.has_value()) << ignored.error();
  EXPECT_FALSE(ignored->materialized);
}

TEST(VantrelApprovedSampler, InterpolatesBetweenSamples) {
  const VantrelApprovedSampler s = fixture_sampler();
  // On a sample: that sample's values.
  const auto on = s.interpolate_facade(-48.0, -16.0);
  // x -48 is column 1 and z -16 is row 1, so the index is 1 * 8 + 1 = 9.
  EXPECT_EQ(on.nearest, 9u);
  EXPECT_EQ(on.surface, s.samples[9].surface_y);
  // Half way along x: the mean, and the nearest sample is the upper column.
  const auto half = s.interpolate_facade(-40.0, -16.0);
  EXPECT_DOUBLE_EQ(half.surface, (s.samples[9].surface_y + s.samples[10].surface_y) / 2);
  // The fraction is exactly one half here, (-40 + 48) / 16, and a tie goes to the higher index.
  EXPECT_EQ(half.nearest, 10u);
  EXPECT_DOUBLE_EQ(half.mountain_influence,
                   (*s.samples[9].mountain_influence + *s.samples[10].mountain_influence) / 2);
  // Beyond the last column nothing is extrapolated.
  EXPECT_EQ(s.interpolate_facade(1e9, -32.0).surface, s.samples[7].surface_y);
  // z -32 is row 0, so index 1 is column 1: a NaN x still ends on a valid sample instead of
  // indexing out of the grid.
  EXPECT_EQ(s.interpolate_facade(std::nan(""), -32.0).nearest, 1u);  // NaN takes the upper index
}

TEST(VantrelApprovedSampler, PositionHashStaysInRange) {
  const VantrelApprovedSampler s = fixture_sampler();
  std::set<std::int64_t> seen;
  // The range starts below zero because a signed remainder of a negative hash would be negative
  // and break the lower bound. It yields 271 x values, 542 hashes over both z values.
  for (std::int64_t x = -5000; x <= 5000; x += 37)
    for (std::int64_t z : {std::int64_t{-3}, std::int64_t{999999}}) {
      const std::int64_t r = s.position_hash(x, z);
      ASSERT_GE(r, 0);
      ASSERT_LT(r, 1000);
      seen.insert(r);
    }
  // An even spread of 542 draws over 1000 values would give roughly 420 distinct ones, so 200
  // leaves ample room while still catching a hash that collapses to a few values.
  EXPECT_GT(seen.size(), 200u);
}

TEST(VantrelApprovedSampler, BlockColumns) {
  const VantrelApprovedSampler s = fixture_sampler();
  // The maxima are exclusive, so x 64 is the first block outside, while on the low side z -32 is
  // still inside and -33 is not.
  auto outside = s.sample_block_column(64, 0);
  ASSERT_FALSE(outside.has_value());
  EXPECT_EQ(outside.error(), "Preview block coordinate 64,0 is outside the approved facade.");
  EXPECT_FALSE(s.sample_block_column(0, -33).has_value());

  // Sample 4 (x 0, z -32) is a wet Dulmere lake: lake blocks and its water level.
  ASSERT_EQ(*s.samples[4].surface_class, "lake");
  auto lake = s.sample_block_column(0, -32);
  ASSERT_TRUE(lake.has_value()) << lake.error();
  EXPECT_EQ(lake->fluid_y, 63);
  // std::lround sends halves away from zero, so a surface of 62.5 would become 63. Another
  // rounding mode would shift such columns by one block.
  EXPECT_EQ(lake->surface_y, static_cast<std::int32_t>(std::lround(s.samples[4].surface_y)));
  EXPECT_THAT(lake->top_block, ::testing::AnyOf("minecraft:gravel", "minecraft:sand", "minecraft:clay"));
  EXPECT_EQ(lake->biome_id, "orven_vantrel:dulmere_lake");
  EXPECT_EQ(lake->region_id, "dulmere");

  // The reserve includes its rim.
  EXPECT_TRUE(s.sample_block_column(0, 24)->in_reserve);
  // With a radius of 24, z 24 is the last block inside and z 25 the first outside.
  EXPECT_FALSE(s.sample_block_column(0, 25)->in_reserve);
  EXPECT_TRUE(s.sample_block_column(-24, 0)->in_reserve);

  auto unmaterialized = VantrelApprovedSampler::from_value(testing::vantrel_plan());
  // A block column needs the materializer and returns an error without it, whereas sample_block
  // still answers for such a sampler and leaves the block empty.
  auto refused = unmaterialized->sample_block_column(0, 0);
  ASSERT_FALSE(refused.has_value());
  EXPECT_EQ(refused.error(), "Approved Vantrel preview materializer identity is missing.");
}

// A one-sample dry plan at a chosen height: which band the column falls in.
TEST(VantrelApprovedSampler, DryColumnBands) {
  auto column_at = [](double surface) {
    json plan = testing::vantrel_plan_document();
    // With the facade gone, the sampler falls back to the plan's own grid, which the next lines
    // shrink to one sample. Bounds, step, width and depth have to change together, as the
    // construction checks compare them: (1 - 0) / 1 = 1.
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
  // The hash comes from another sampler, but one with the same world seed and bundle, so it equals
  // the one used for the column at 0,0 in column_at.
  const std::int64_t r = fixture_sampler().position_hash(0, 0);
  // The shift runs from -15 to 14. If r were 607, then 607 % 30 = 7 and the shift is -8, so a
  // surface of 788 lands exactly on S = 780. Subtracting the shift below thus hits each band's
  // edge whatever r is.
  const double shift = static_cast<double>(r % 30) - 15.0;  // S = surface + shift
  EXPECT_EQ(column_at(780 - shift).top_block, "minecraft:snow_block");
  auto stone_band = column_at(779 - shift);
  EXPECT_EQ(stone_band.under_block, "minecraft:stone");
  EXPECT_NE(stone_band.top_block, "minecraft:snow_block");
  EXPECT_EQ(column_at(560 - shift).under_block, "minecraft:stone");
  auto lower = column_at(559 - shift);
  // From S 470 up to 559 the hash decides the material, and r below 600 gives stone beneath. The
  // test has to branch on r since it does not fix its value.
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
  // Within one region and class the first argument alone picks the block: 8 gives coarse dirt here
  // and 28 gives grass.
  EXPECT_EQ(resolve_top_block(8, "dulmere", "open_land", true).value(), "minecraft:coarse_dirt");
  EXPECT_EQ(resolve_top_block(28, "dulmere", "open_land", true).value(), "minecraft:grass_block");
  EXPECT_EQ(resolve_top_block(899, "dulmere", "river", true).value(), "minecraft:sand");
  EXPECT_EQ(resolve_top_block(999, "dulmere", "mountain", true).value(), "minecraft:gravel");
  // An unknown class in Dulmere is returned as an error here. sample_block has no error result, so
  // there the same text arrives inside an exception.
  auto unknown = resolve_top_block(1, "dulmere", "", true);
  ASSERT_FALSE(unknown.has_value());
  EXPECT_EQ(unknown.error(), "Unknown Dulmere surface class: ");
}

TEST(VantrelApprovedSampler, TileCells) {
  const VantrelApprovedSampler s = fixture_sampler();
  // Out of the plan, the maximum included: ocean at 40 with gravel.
  for (auto [x, z] : {std::pair{64.0, 0.0}, std::pair{0.0, 64.0}, std::pair{-64.5, 0.0}}) {
    const TileCell out = s.sample_block(x, z);
    EXPECT_EQ(out.biome_id, "minecraft:ocean");
    EXPECT_EQ(out.top_block, "minecraft:gravel");
    EXPECT_EQ(out.surface_y, 40.0);
    EXPECT_EQ(out.terrain, 1.0);
    EXPECT_EQ(out.surface_kind, kSurfaceOcean);
    EXPECT_EQ(out.vegetation_kind, 1);
  }
  // The last sample column is at x 48, so this point lies past the samples but inside the bounds,
  // and it takes the last column's values instead of the ocean default.
  EXPECT_NE(s.sample_block(63.9, 0.0).biome_id, "minecraft:ocean");

  // The wet lake sample: its rounded surface, lake codes; the Dulmere
  // mountain: relief raises it, rounded to a whole block.
  const TileCell lake = s.sample_block(0.0, -32.0);
  EXPECT_EQ(lake.surface_y, std::round(s.samples[4].surface_y));
  EXPECT_EQ(lake.surface_kind, kSurfaceLake);
  EXPECT_EQ(lake.vegetation_kind, 1);
  ASSERT_EQ(*s.samples[2].surface_class, "mountain");
  const TileCell mountain = s.sample_block(-32.0, -32.0);
  EXPECT_EQ(mountain.surface_kind, kSurfaceMountain);
  EXPECT_EQ(mountain.surface_y, std::round(mountain.surface_y));
  // The margin of 100 shows that relief was really added, which rounding alone could not explain.
  EXPECT_GT(mountain.surface_y, s.samples[2].surface_y + 100.0);
  EXPECT_THAT(*mountain.top_block, ::testing::AnyOf("minecraft:stone", "minecraft:andesite", "minecraft:gravel"));

  // Open land in the reserve (rim included) and outside it; another region's ocean.
  ASSERT_EQ(*s.samples[3 * 8 + 4].surface_class, "open_land");  // x 0, z 16
  EXPECT_EQ(s.sample_block(0.0, 16.0).vegetation_kind, 4);
  ASSERT_EQ(*s.samples[0].surface_class, "open_land");  // x -64, z -32
  // The same class gives 3 outside the reserve and 4 inside it.
  EXPECT_EQ(s.sample_block(-64.0, -32.0).vegetation_kind, 3);
  ASSERT_EQ(*s.samples[3 * 8 + 3].region_id, "outer_sea");  // x -16, z 16
  // This point is inside the reserve too, as 16² + 16² = 512 is under 24² = 576, yet the code
  // stays 1: water takes precedence over the reserve.
  const TileCell sea = s.sample_block(-16.0, 16.0);
  EXPECT_EQ(sea.surface_kind, kSurfaceOcean);
  EXPECT_EQ(sea.vegetation_kind, 1);
  EXPECT_EQ(sea.top_block, "minecraft:gravel");

  // The same plan gives the same cells.
  const VantrelApprovedSampler again = fixture_sampler();
  // The walk begins and ends outside the plan, at -70 and about 68.7, so default cells and
  // interpolated ones are both compared.
  for (double x = -70; x < 70; x += 7.3) {
    const TileCell a = s.sample_block(x, x / 2), b = again.sample_block(x, x / 2);
    EXPECT_EQ(a.biome_id, b.biome_id);
    EXPECT_EQ(a.surface_y, b.surface_y);
    EXPECT_EQ(a.top_block, b.top_block);
  }
}

TEST(VantrelApprovedSampler, UnmaterializedCellsHaveNoReliefAndNoBlocks) {
  json plan = testing::vantrel_plan_document();
  plan.erase("materializer");
  const VantrelApprovedSampler s = VantrelApprovedSampler::from_value(plan).value();
  const TileCell between = s.sample_block(-44.0, -16.0);  // a quarter of the way between two samples
  EXPECT_FALSE(between.top_block.has_value());
  // Without a materializer the interpolated height is passed through as it is. The next check
  // makes sure this point has a fractional height, or rounding would go unnoticed.
  EXPECT_EQ(between.surface_y, s.interpolate_facade(-44.0, -16.0).surface);
  EXPECT_NE(between.surface_y, std::round(between.surface_y));
  EXPECT_FALSE(s.sample_block(1000.0, 0.0).top_block.has_value());
}

TEST(VantrelApprovedSampler, UnresolvableMaterialAborts) {
  json plan = testing::vantrel_plan_document();
  plan.erase("terrainFacade");
  plan["terrainSamples"]["samples"][0]["surfaceClass"] = "canyon";  // a plan alone is not category-checked
  // Construction succeeds despite the unknown class, so the failure appears only when a cell that
  // uses sample 0 is asked for.
  const VantrelApprovedSampler s = VantrelApprovedSampler::from_value(plan).value();
  try {
    s.sample_block(-64.0, -32.0);
    FAIL() << "no abort";
  } catch (const std::runtime_error& e) {
    EXPECT_STREQ(e.what(), "validated Vantrel surface class has a material: \"Unknown Dulmere surface class: canyon\"");
  }
}

TEST(VantrelApprovedSampler, RegionGridIsXMajor) {
  const VantrelApprovedSampler s = fixture_sampler();
  const RegionGrid grid = s.compute_region(4, -16.0, -8.0, 16.0, 16.0);
  // Steps divide by n, not n - 1: (16 + 16) / 4 = 8 and (16 + 8) / 4 = 6. The maximum edge is
  // therefore not sampled, and the last x is -16 + 3 * 8 = 8.
  EXPECT_EQ(grid.step_x, 8.0);
  EXPECT_EQ(grid.step_z, 6.0);
  EXPECT_EQ(grid.saturated, 0u);
  ASSERT_EQ(grid.cells.size(), 16u);
  // Cell (i, j) at index i * n + j, at block ((minX + i stepX) * 4, (minZ + j stepZ) * 4).
  const TileCell expected = s.sample_block((-16.0 + 2 * 8.0) * 4, (-8.0 + 1 * 6.0) * 4);
  // Cell (2, 1) is index 9 and lies at block 0, -8. Unequal i and j matter, since a z-major layout
  // would put that cell at index 6.
  EXPECT_EQ(grid.cells[2 * 4 + 1].biome_id, expected.biome_id);
  EXPECT_EQ(grid.cells[2 * 4 + 1].surface_y, expected.surface_y);
  // Zero or negative sizes give an empty grid, so the step division has no zero divisor to meet.
  EXPECT_TRUE(s.compute_region(0, 0, 0, 1, 1).cells.empty());
  EXPECT_TRUE(s.compute_region(-3, 0, 0, 1, 1).cells.empty());
}

TEST(VantrelApprovedSampler, TheSamplerServiceBuildsIt) {
  json payload{{"orvenVantrelApprovedPlan", testing::vantrel_plan_document()},
               {"brellocTerrainConfig", {{"limits", {{"buildCeiling", 100}}}}}};
  auto built = build_sampler(payload);
  ASSERT_TRUE(built.has_value()) << built.error();
  // std::get throws if the service chose another kind of sampler, so this line also checks the
  // dispatch.
  auto& plan = *std::get<std::unique_ptr<ApprovedPlanSampler>>(built->sampler);
  EXPECT_LE(plan.sample_block(-32.0, -32.0).surface_y, 100.0);  // the payload's relief configuration
  payload["orvenVantrelApprovedPlan"]["approval"]["status"] = "draft";
  EXPECT_EQ(build_sampler(payload).error(), "Selected Vantrel plan is not an approved export.");
}

}  // namespace
}  // namespace strandel::worldgen::vantrel_approved
