// Completing preview stack payloads from the embedded vanilla data, the seed
// rule and the messages of sampler building.

#include "worldgen_core/stack_normalize.hpp"

#include <gtest/gtest.h>

#include <limits>

#include "vanilla_data/vanilla_preview_resources.hpp"
#include "tests/worldgen_core/preview_payload.hpp"

namespace strandel::worldgen {
namespace {

// Takes its argument by value: normalizing works in place, and the shared constants must stay
// unchanged between tests.
json normalized(json payload) {
  normalize_preview_stack(payload);
  return payload;
}

// The smallest payload that is completed. The schema text selects it; other schemas are left
// alone, as a later test shows.
const json kSchemaOnly = {{"schema", "orven-strandel-next.preview-stack.v1"}, {"seed", "1"}};

TEST(StackNormalize, ASchemaAndSeedGainTheTwelveMembers) {
  // Const, so reading a member cannot insert it as null and hide that it is missing.
  const json p = normalized(kSchemaOnly);
  // The payload names neither version nor dimension, so it must match the 1_21_1 overworld data.
  auto resources = load_internal_vanilla_preview_resources("1_21_1");
  ASSERT_TRUE(resources.has_value());
  EXPECT_EQ(p.size(), 14u);
  EXPECT_EQ(p["densityFunctions"].size(), resources->density_functions.size());
  EXPECT_EQ(p["noises"].size(), resources->noises.size());
  EXPECT_EQ(p["noiseGeneratorSettingsJson"], resources->noise_generator_settings.at("minecraft:overworld"));
  EXPECT_EQ(p["biomeSourceJson"]["type"], "minecraft:multi_noise");
  // The biome source arrives with its full list of entries and not just a preset name, which
  // sampler building could not use.
  EXPECT_EQ(p["biomeSourceJson"]["biomes"].size(), 7593u);
  EXPECT_EQ(p["surfaceDensityFunctionId"], "<none>");
  // The vanilla final density is an inline object.
  EXPECT_EQ(p["terrainDensityFunctionId"], "minecraft:overworld/sloped_cheese");
  EXPECT_EQ(p["y"], 320);
  EXPECT_EQ(p["project_down"], true);
  EXPECT_EQ(p["surface_biomes"], true);
  EXPECT_EQ(p["cave_view"], "off");
  EXPECT_EQ(p["levelMinY"], -64);
  EXPECT_EQ(p["levelMaxY"], 320);
  // JSON numbers compare by value, so -64.0 would pass the check above; this one demands an
  // integer.
  EXPECT_TRUE(p["levelMinY"].is_number_integer());
}

TEST(StackNormalize, PresentMembersAndOtherPayloadsStayAsTheyAre) {
  json with_members = kSchemaOnly;
  // A member counts as present whatever its type: the text here and the null below are both kept.
  with_members["y"] = "high";
  with_members["surfaceDensityFunctionId"] = nullptr;
  with_members["levelMinY"] = 0;
  const json p = normalized(with_members);
  EXPECT_EQ(p["y"], "high");
  EXPECT_TRUE(p["surfaceDensityFunctionId"].is_null());
  EXPECT_EQ(p["levelMinY"], 0);
  // Each bound is filled in by itself, so a given minimum does not stop the maximum from being
  // added.
  EXPECT_EQ(p["levelMaxY"], 320);

  // No schema, another schema, a schema that is not text, and payloads that are not objects: all
  // come back unchanged and without an exception.
  for (const json& other : {json::object(), json{{"schema", "something-else"}, {"seed", "1"}},
                            json{{"schema", 1}}, json::array(), json(5)}) {
    EXPECT_EQ(normalized(other), other);
  }
  // The writer's own payload gains nothing.
  const json vanilla = json::parse(testing::vanilla_preview_payload_text());
  EXPECT_EQ(normalized(vanilla), vanilla);
}

TEST(StackNormalize, VersionsAndDimensions) {
  json unknown_version = kSchemaOnly;
  unknown_version["minecraftVersion"] = "1_22";
  // An unknown version falls back to the same biomes as no version at all.
  EXPECT_EQ(normalized(unknown_version)["biomeSourceJson"], normalized(kSchemaOnly)["biomeSourceJson"]);

  json older = kSchemaOnly;
  older["minecraftVersion"] = "1_19";
  const json p119 = normalized(older);
  // Searching the serialized text finds the biome at whatever depth it is listed.
  const std::string biomes = p119["biomeSourceJson"].dump();
  EXPECT_EQ(biomes.find("minecraft:cherry_grove"), std::string::npos);

  json nether = kSchemaOnly;
  nether["dimension"] = "minecraft:the_nether";
  const json pn = normalized(nether);
  // The bounds come from the dimension's own noise settings: minimum 0 plus height 128 gives 128.
  EXPECT_EQ(pn["levelMinY"], 0);
  EXPECT_EQ(pn["levelMaxY"], 128);
  EXPECT_EQ(pn["noiseGeneratorSettingsJson"]["noise"]["height"], 128);

  json unknown_dimension = kSchemaOnly;
  unknown_dimension["dimension"] = "example:nowhere";
  // An unknown dimension ends at the overworld's top, not at the Nether's 128.
  EXPECT_EQ(normalized(unknown_dimension)["levelMaxY"], 320);
}

// White space is trimmed, including the wide U+3000, and what remains is read as a signed 64-bit
// number. Other text is hashed as Java hashes a string, h = 31 h + unit over UTF-16 units in 32
// bits, so large results wrap and can be negative. "4 2" gives (52 * 31 + 32) * 31 + 50 = 51014,
// and a lone sign gives its character code.
TEST(StackNormalize, SeedsFromText) {
  struct Case {
    const char* text;
    std::int64_t seed;
  };
  const Case cases[] = {
      {" 42 ", 42},
      {"+42", 42},
      {"-42", -42},
      {"-9223372036854775808", std::numeric_limits<std::int64_t>::min()},
      {"9223372036854775807", std::numeric_limits<std::int64_t>::max()},
      {"9223372036854775808", -1773151197},  // hashed, one above the largest
      {"+", 43},
      {"-", 45},
      {"", 0},
      {" \t\u3000", 0},
      {"abc", 96354},
      {"4 2", 51014},
      {"\U0001F600", 1772899},  // two surrogate units
  };
  for (const Case& c : cases) {
    SCOPED_TRACE(c.text);
    EXPECT_EQ(preview_seed(c.text), c.seed);
  }
}

TEST(StackNormalize, BuildingMessages) {
  EXPECT_EQ(build_sampler(json::array()).error(), "update.seed (string) is required");
  EXPECT_EQ(build_sampler(json{{"seed", 5}}).error(), "update.seed (string) is required");
  // No "biomes" list: the multi-noise source cannot build its tree.
  json unexpanded = {{"seed", "1"}, {"biomeSourceJson", {{"type", "minecraft:multi_noise"}, {"preset", "x"}}}};
  EXPECT_EQ(build_sampler(unexpanded).error(), "At least one point is required to build search tree");
  // A surface function naming nothing registered.
  json missing = {{"seed", "1"}, {"surfaceDensityFunctionId", "example:missing"}};
  EXPECT_EQ(build_sampler(missing).error(), "missing density function 'example:missing' in registry");
  // A payload without resources still builds: every function reads as zero.
  auto bare = build_sampler(json{{"seed", "1"}});
  ASSERT_TRUE(bare.has_value()) << bare.error();
  EXPECT_TRUE(std::holds_alternative<std::unique_ptr<TileSampler>>(bare->sampler));
  // An approved plan needs its sampler installed.
  install_approved_plan_sampler_factory(nullptr);
  // The key alone selects the plan path, even with a null value. It is looked at before the seed,
  // whose absence would otherwise give the first message.
  EXPECT_EQ(build_sampler(json{{"orvenVantrelApprovedPlan", nullptr}}).error(),
            "Approved terrain plans cannot be sampled: no approved-plan sampler is installed.");
}

}  // namespace
}  // namespace strandel::worldgen
