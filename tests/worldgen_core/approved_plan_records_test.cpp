/*
 * Checks how an approved plan is read from JSON and how its terrain samples are validated
 * afterwards. Reading turns a document into records or returns a message with the path of the
 * member at fault. The grid and category checks then work on records already in memory, so their
 * tests build samples directly and change one property at a time. The two stages are separate: a
 * document can have the right types and still describe a grid that does not add up.
 */
#include "worldgen_core/approved_plan_records.hpp"

#include <cmath>
#include <limits>

#include <gmock/gmock.h>
#include <gtest/gtest.h>

#include "tests/support/vantrel_plan_fixture.hpp"

namespace strandel::worldgen::vantrel_approved {
namespace {

// The plan's 12 samples at a width of 4 make three rows. The facade is read by its own function
// and has its own, larger set of samples.
TEST(ApprovedPlanRecords, ReadsTheFixture) {
  auto plan = read_approved_plan(testing::vantrel_plan_document(-7));
  ASSERT_TRUE(plan.has_value()) << plan.error();
  EXPECT_EQ(plan->schema, kApprovedPlanSchema);
  EXPECT_EQ(plan->approval.status, "approved");
  EXPECT_EQ(plan->terrain_samples.width, 4u);
  EXPECT_EQ(plan->terrain_samples.samples.size(), 12u);
  EXPECT_EQ(plan->terrain_samples.bounds.max_z_exclusive, 64);
  ASSERT_TRUE(plan->materializer.has_value());
  EXPECT_EQ(plan->materializer->world_seed, -7);
  ASSERT_TRUE(plan->geography.has_value());
  EXPECT_EQ(plan->geography->reserves.at(1).id, "leaning-shard-spawn");
  EXPECT_EQ(plan->geography->reserves.at(1).radius_blocks, 24);

  auto facade = read_terrain_facade(testing::vantrel_facade());
  ASSERT_TRUE(facade.has_value()) << facade.error();
  EXPECT_EQ(facade->samples.size(), 48u);
  // The member is optional, so this passes only if flags are present with the value 0. Zero must
  // not be taken for missing.
  EXPECT_EQ(facade->samples[5].flags, 0);
}

// A null optional member reads as absent, and a record may be given as an array with its members
// in declaration order. The bounds show that order: the second element, -32, is the minimum Z. A
// sample in this form still lists every optional place, using null for those without a value.
TEST(ApprovedPlanRecords, NullOptionalsAndTheArrayForm) {
  json plan = testing::vantrel_plan();
  plan["geography"] = nullptr;
  plan["materializer"] = nullptr;
  // Bounds as an array in declaration order; a sample as an array with its
  // optional members present as null; unknown members anywhere are skipped.
  plan["terrainSamples"]["bounds"] = json::array({-64, -32, 64, 64});
  plan["terrainSamples"]["samples"][0] =
      json::array({-64, -32, 70, nullptr, "minecraft:plains", nullptr, nullptr, nullptr, nullptr, nullptr, nullptr});
  plan["terrainSamples"]["samples"][1]["notes"] = "hand-edited";
  auto read = read_approved_plan(plan);
  ASSERT_TRUE(read.has_value()) << read.error();
  EXPECT_FALSE(read->geography.has_value());
  EXPECT_FALSE(read->materializer.has_value());
  EXPECT_EQ(read->terrain_samples.bounds.min_z, -32);
  const TerrainSample& first = read->terrain_samples.samples[0];
  EXPECT_EQ(first.surface_y, 70.0);  // an integer reads as a double
  EXPECT_FALSE(first.water_surface_y.has_value());
  EXPECT_FALSE(first.region_id.has_value());
}

// Numbers convert in one direction only: an integer is accepted for a double, but 4.0 is refused
// for an integer although it has no fraction. A fault at the top level has no path after its
// message.
TEST(ApprovedPlanRecords, ReaderFaultsNameTheMember) {
  struct Case {
    const char* name;
    void (*edit)(json&);
    const char* message;
  };
  const Case cases[] = {
      {"step with a fraction", [](json& p) { p["terrainSamples"]["step"] = 4.0; },
       "invalid type: floating point `4`, expected i64 at `terrainSamples.step`"},
      {"negative width", [](json& p) { p["terrainSamples"]["width"] = -1; },
       "invalid value: integer `-1`, expected u64 at `terrainSamples.width`"},
      {"first missing member in declaration order",
       [](json& p) {
         // Both members are removed, and the report names the one declared first. Neither the
         // order of removal nor alphabetical order would pick `bundleFingerprint`, so the reader
         // must look members up in declaration order.
         p.erase("approval");
         p.erase("bundleFingerprint");
       },
       "missing field `bundleFingerprint`"},
      {"sample of the wrong type", [](json& p) { p["terrainSamples"]["samples"][2]["surfaceY"] = "high"; },
       "invalid type: string \"high\", expected f64 at `terrainSamples.samples[2].surfaceY`"},
      {"record of the wrong type", [](json& p) { p["approval"] = "approved"; },
       "invalid type: string \"approved\", expected struct Approval at `approval`"},
      {"array of the wrong length", [](json& p) { p["terrainSamples"]["bounds"] = json::array({1, 2, 3}); },
       "invalid length 3, expected struct Bounds with 4 elements at `terrainSamples.bounds`"},
      {"seed beyond 64 bits", [](json& p) { p["materializer"] = {{"worldSeed", 18446744073709551615ull}, {"revisionFingerprint", "x"}}; },
       "invalid value: integer `18446744073709551615`, expected i64 at `materializer.worldSeed`"},
      {"plan that is no object", [](json& p) { p = 5; }, "invalid type: integer `5`, expected struct ApprovedPlan"},
  };
  for (const auto& c : cases) {
    SCOPED_TRACE(c.name);
    // Every case edits a fresh copy, so that one fault can't hide the next.
    json plan = testing::vantrel_plan();
    c.edit(plan);
    auto read = read_approved_plan(plan);
    ASSERT_FALSE(read.has_value());
    EXPECT_EQ(read.error(), c.message);
  }
}

// Samples with X running fastest, so column i of row j is at index j * width + i. For 3 by 2 with
// step 8 the order is (0,0), (8,0), (16,0), (0,8), (8,8), (16,8). Only the position and the biome
// are set, which is all the grid check needs to pass.
std::vector<TerrainSample> row_major(std::int64_t min_x, std::int64_t min_z, std::int64_t step, std::uint64_t width,
                                     std::uint64_t depth) {
  std::vector<TerrainSample> out;
  for (std::uint64_t j = 0; j < depth; ++j)
    for (std::uint64_t i = 0; i < width; ++i) {
      TerrainSample s;
      s.x = min_x + static_cast<std::int64_t>(i) * step;
      s.z = min_z + static_cast<std::int64_t>(j) * step;
      s.biome_id = "minecraft:plains";
      out.push_back(s);
    }
  return out;
}

TEST(ApprovedPlanRecords, GridCheck) {
  // With step 8 these bounds give 24 / 8 = 3 columns and 16 / 8 = 2 rows. The wider case has 32 /
  // 8 = 4 columns against a stated width of 3.
  const Bounds bounds{0, 0, 24, 16};
  const std::string inconsistent = "Plan grid dimensions are inconsistent.";
  const std::string order = "Plan samples are not canonical row-major data.";
  struct Case {
    const char* name;
    Bounds bounds;
    std::int64_t step;
    std::uint64_t width, depth;
    std::vector<TerrainSample> samples;
    std::string message;  // empty: valid
  };
  auto column_major = row_major(0, 0, 8, 3, 2);
  // Puts (0,8) where (8,0) belongs. The count, step and bounds still agree, so only comparing each
  // sample's position finds it.
  std::swap(column_major[1], column_major[3]);
  auto no_biome = row_major(0, 0, 8, 3, 2);
  no_biome[4].biome_id.clear();
  // 2^33 * 2^33 is 2^66, which wraps to 0 in 64 bits. An unchecked product would then equal the
  // size of the empty sample list.
  const std::uint64_t huge = std::uint64_t{1} << 33;
  const Case cases[] = {
      {"consistent", bounds, 8, 3, 2, row_major(0, 0, 8, 3, 2), ""},
      {"step 0", bounds, 0, 3, 2, row_major(0, 0, 8, 3, 2), inconsistent},
      {"width 0", bounds, 8, 0, 2, {}, inconsistent},
      {"a sample short", bounds, 8, 3, 2, row_major(0, 0, 8, 3, 1), inconsistent},
      {"bounds wider than the grid", Bounds{0, 0, 32, 16}, 8, 3, 2, row_major(0, 0, 8, 3, 2), inconsistent},
      {"overflowing sample count", bounds, 8, huge, huge, {}, inconsistent},
      {"column by column", bounds, 8, 3, 2, column_major, order},
      {"empty biome", bounds, 8, 3, 2, no_biome, order},
  };
  for (const auto& c : cases) {
    SCOPED_TRACE(c.name);
    auto valid = validate_grid(c.bounds, c.step, c.width, c.depth, c.samples, "Plan");
    if (c.message.empty()) {
      EXPECT_TRUE(valid.has_value()) << valid.error();
    } else {
      ASSERT_FALSE(valid.has_value());
      EXPECT_EQ(valid.error(), c.message);
    }
  }
}

// The base sample has every optional member that the facade check requires, so each case fails for
// its one change alone. The limits 0 and 1 are themselves allowed. NaN needs care because it
// compares false with both limits, so a test for "below 0 or above 1" would let it through.
TEST(ApprovedPlanRecords, FacadeCategories) {
  auto full = [](double mountain) {
    TerrainSample s;
    s.x = 16;
    s.z = -32;
    s.biome_id = "minecraft:plains";
    s.region_id = "dulmere";
    s.surface_class = "rough";
    s.mountain_influence = mountain;
    s.roughness = 0.5;
    s.transition_influence = 0.5;
    s.flags = 3;
    return s;
  };
  struct Case {
    const char* name;
    TerrainSample sample;
    std::string message;
  };
  std::vector<Case> cases{{"zero", full(0.0), ""}, {"one", full(1.0), ""},
                          {"above one", full(1.0000001), "Incomplete terrain facade semantics at 16,-32."},
                          {"NaN", full(std::nan("")), "Incomplete terrain facade semantics at 16,-32."}};
  TerrainSample no_flags = full(0.5);
  no_flags.flags.reset();
  cases.push_back({"no flags", no_flags, "Incomplete terrain facade semantics at 16,-32."});
  // The class "ocean" passes in another region and is refused in Dulmere, so the class has to be
  // judged together with the region. The Dulmere sample is complete, hence the different message.
  TerrainSample ocean = full(0.5);
  ocean.region_id = "outer_sea";
  ocean.surface_class = "ocean";
  cases.push_back({"other region, other class", ocean, ""});
  TerrainSample dulmere_ocean = full(0.5);
  dulmere_ocean.surface_class = "ocean";
  cases.push_back({"Dulmere ocean", dulmere_ocean, "Unknown Dulmere surface class at 16,-32."});
  for (const auto& c : cases) {
    SCOPED_TRACE(c.name);
    auto valid = validate_facade_categories(std::vector{c.sample});
    if (c.message.empty()) {
      EXPECT_TRUE(valid.has_value()) << valid.error();
    } else {
      ASSERT_FALSE(valid.has_value());
      EXPECT_EQ(valid.error(), c.message);
    }
  }
  EXPECT_TRUE(validate_facade_categories({}).has_value());
}

}  // namespace
}  // namespace strandel::worldgen::vantrel_approved
