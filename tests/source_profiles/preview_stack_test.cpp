/*
 * Checks how worldgen resources are turned into a preview stack and the stack into the JSON
 * payload. Resources are gathered with a label for where each came from, merged with the built-in
 * vanilla data, and assembled for one dimension, which resolves its type, noise settings, biome
 * source, density functions and vertical range. The payload tests pin member order and exact text,
 * and the assembly tests pin refusals and fallbacks on small hand-made inputs. The vanilla tests
 * then run the same path on the real data of each version.
 */
#include "source_profiles/preview_stack.hpp"

#include <gmock/gmock.h>
#include <gtest/gtest.h>

#include "source_profiles/preview_stack_assembly.hpp"
#include "vanilla_data/vanilla_preview_resources.hpp"
#include "source_profiles/vanilla_preview_stack.hpp"

namespace strandel {
namespace {

using ::testing::ElementsAre;
using ::testing::ElementsAreArray;
using ::testing::IsEmpty;

// Keys come out in the order the object holds them, which for ordered_json is insertion order, so
// comparing two such lists also compares order.
std::vector<std::string> keys_of(const ordered_json& object) {
  std::vector<std::string> out;
  for (const auto& [key, value] : object.items()) out.push_back(key);
  return out;
}
template <class Map>
std::vector<std::string> ids_of(const Map& map) {
  std::vector<std::string> out;
  for (const auto& [id, value] : map) out.push_back(id);
  return out;
}

// A refusal is recorded as a failure and an empty stack is returned, so the calling test carries
// on without reading a missing value. The streamed error() is evaluated only when the check fails,
// never on a stack that was built.
NativeSourceProfilePreviewStack vanilla(std::string_view seed, std::string_view dimension, std::string_view version) {
  auto stack = build_vanilla_preview_stack(seed, dimension, version);
  EXPECT_TRUE(stack.has_value()) << stack.error();
  return stack ? std::move(*stack) : NativeSourceProfilePreviewStack{};
}

TEST(PreviewStackPayload, MembersInRecordOrder) {
  const auto stack = vanilla("12345", "minecraft:overworld", "1_21_1");
  const ordered_json payload = preview_stack_payload(stack);
  // Without a plan there is no orvenVantrelApprovedPlan member at all, whereas a missing terrain
  // function is still written, as null.
  EXPECT_THAT(keys_of(payload),
              ElementsAre("schema", "seed", "dimension", "sourceStackFingerprint", "preset", "selectedSourceKeys",
                          "sourceProfilePath", "resourceOrigins", "densityFunctions", "noises", "dimensionTypeJson",
                          "dimensionTypeId", "noiseGeneratorSettingsJson", "noiseGeneratorSettingsId",
                          "biomeSourceJson", "surfaceDensityFunctionId", "terrainDensityFunctionId", "y",
                          "project_down", "surface_biomes", "cave_view", "levelMinY", "levelMaxY", "warnings"));
  EXPECT_THAT(keys_of(payload["resourceOrigins"]),
              ElementsAre("densityFunctions", "noises", "noiseGeneratorSettings", "dimensions", "dimensionTypes"));
  EXPECT_EQ(payload["schema"], "orven-strandel-next.preview-stack.v1");
  EXPECT_EQ(payload["selectedSourceKeys"], ordered_json::array());
  EXPECT_EQ(payload["sourceProfilePath"], "");
  EXPECT_EQ(payload["preset"], "minecraft:normal");
  EXPECT_TRUE(payload["terrainDensityFunctionId"].is_null());
  EXPECT_EQ(payload["warnings"], ordered_json::array());
  EXPECT_EQ(payload["cave_view"], "off");
  // Same ids in the same order on both sides, so every density function has an origin and no
  // origin is left without its function.
  EXPECT_EQ(keys_of(payload["resourceOrigins"]["densityFunctions"]), keys_of(payload["densityFunctions"]));

  // The text is compact and reads back to the same values; integers stay integers.
  const std::string text = write_preview_stack_payload(stack);
  // The text writer and the JSON value describe the same payload, so they have to agree byte for
  // byte; a member added to only one of them shows up here.
  EXPECT_EQ(text, payload.dump());
  EXPECT_EQ(text.find("\n"), std::string::npos);
  EXPECT_TRUE(text.starts_with(R"({"schema":"orven-strandel-next.preview-stack.v1","seed":"12345",)"));
  EXPECT_TRUE(text.ends_with(R"("cave_view":"off","levelMinY":-64,"levelMaxY":320,"warnings":[]})"));
  const json back = json::parse(text);
  // Number kinds must survive the round trip: min_y has to read back as an integer and xz_scale as
  // a float. A writer that printed them all one way would fail one of the two checks.
  EXPECT_TRUE(back["noiseGeneratorSettingsJson"]["noise"]["min_y"].is_number_integer());
  EXPECT_TRUE(back["densityFunctions"]["minecraft:overworld/temperature"]["xz_scale"].is_number_float());
}

TEST(PreviewStackPayload, PlanMemberAndByteOrder) {
  NativeSourceProfilePreviewStack stack;
  stack.preset = "orven_worldgen:vantrel";
  stack.orven_vantrel_approved_plan = json{{"b", 1}, {"a", 2}};
  // Given out of order on purpose. Ids are sorted by byte value, where capitals precede small
  // letters, so the text has ex:Ridge, then ex:ridgE, then ex:ridge.
  stack.density_functions = {{"ex:ridgE", 1}, {"ex:ridge", 2}, {"ex:Ridge", 3}};
  stack.dimension_type_json = json{{"z", 1}, {"a", 0}};
  stack.warnings = {"first", "second"};
  const std::string text = write_preview_stack_payload(stack);
  // When a plan is present it sits between preset and selectedSourceKeys, and its own members are
  // sorted: b and a went in, a and b come out.
  EXPECT_NE(text.find(R"("preset":"orven_worldgen:vantrel","orvenVantrelApprovedPlan":{"a":2,"b":1},"selectedSourceKeys")"),
            std::string::npos);
  EXPECT_NE(text.find(R"("densityFunctions":{"ex:Ridge":3,"ex:ridgE":1,"ex:ridge":2})"), std::string::npos);
  EXPECT_NE(text.find(R"("dimensionTypeJson":{"a":0,"z":1},"dimensionTypeId":null)"), std::string::npos);
  // Warnings keep the order in which they were added, unlike the sorted resource maps.
  EXPECT_TRUE(text.ends_with(R"("warnings":["first","second"]})"));
}

// A stack under assembly with one dimension of the given shape.
PreviewStackResources with_dimension(const json& dimension) {
  PreviewStackResources r;
  // Only this dimension differs between cases. The type and the noise settings below are both
  // stored as minecraft:overworld, so a case that names this id gets past the matching lookup.
  r.dimensions["ex:sky"] = dimension;
  r.dimension_types["minecraft:overworld"] = json{{"height", 384}};
  r.noise_generator_settings["minecraft:overworld"] = json{{"noise", {{"min_y", -64}, {"height", 384}}}};
  return r;
}

// Assembly looks at the dimension, then its type, the generator, the biome source and the
// settings, and stops at the first problem. The order decides which message a user sees when
// several things are wrong.
TEST(PreviewStackAssembly, RefusalsInCheckOrder) {
  const json generator{{"biome_source", {{"type", "minecraft:fixed"}, {"biome", "minecraft:plains"}}},
                       {"settings", "minecraft:overworld"}};
  struct Case {
    const char* name;
    json dimension;
    std::string dimension_id;
    std::string message;
  };
  // Some rows have two faults to fix the order. A numeric type without a generator reports the
  // type, and an empty generator reports the biome source before the settings. A biome source of
  // plain "x" gets as far as the settings check, so its content is not what is refused there.
  const Case cases[] = {
      {"no such dimension", json::object(), "sky", "Dimension 'sky' was not found in selected preview sources."},
      {"no type", json{{"generator", generator}}, "ex:sky", "Dimension 'ex:sky' does not declare a dimension type."},
      {"not an object", json::array(), "ex:sky", "Dimension 'ex:sky' does not declare a dimension type."},
      {"numeric type, no generator", json{{"type", 5}}, "ex:sky",
       "Dimension 'ex:sky' has unsupported dimension type value."},
      {"unknown type", json{{"type", "ex:void"}, {"generator", generator}}, "ex:sky",
       "Dimension type 'ex:void' referenced by dimension 'ex:sky' was not found in selected preview sources."},
      {"no generator", json{{"type", "minecraft:overworld"}, {"generator", 1}}, "ex:sky",
       "Dimension 'ex:sky' does not contain a generator object."},
      {"neither biome source nor settings", json{{"type", "minecraft:overworld"}, {"generator", json::object()}},
       "ex:sky", "Dimension 'ex:sky' does not contain generator.biome_source."},
      {"biome source, no settings",
       json{{"type", "minecraft:overworld"}, {"generator", {{"biome_source", "x"}}}}, "ex:sky",
       "Dimension 'ex:sky' does not contain generator.settings."},
      {"numeric settings",
       json{{"type", "minecraft:overworld"}, {"generator", {{"biome_source", "x"}, {"settings", 3}}}}, "ex:sky",
       "Dimension 'ex:sky' has unsupported generator.settings value."},
      {"unknown settings",
       json{{"type", "minecraft:overworld"}, {"generator", {{"biome_source", "x"}, {"settings", "ex:none"}}}},
       "ex:sky",
       "Noise settings 'ex:none' referenced by dimension 'ex:sky' were not found in selected preview sources."},
  };
  for (const auto& c : cases) {
    SCOPED_TRACE(c.name);
    auto stack = assemble_preview_stack(with_dimension(c.dimension), {}, "1", c.dimension_id, "1_21_1");
    // Must stop here if a stack was built after all, since reading error() below needs a result
    // that failed.
    ASSERT_FALSE(stack.has_value());
    EXPECT_EQ(stack.error(), c.message);
  }
}

TEST(PreviewStackAssembly, InlineDocumentsAndFallbacks) {
  // The type and the settings are written out as objects instead of naming stored ones. They are
  // used as they stand, and both id fields remain empty because there is no id to report.
  PreviewStackResources r = with_dimension(
      json{{"type", {{"height", 256}}},
           {"generator",
            {{"biome_source", {{"type", "minecraft:multi_noise"}, {"preset", "minecraft:nether"}}},
             {"settings", {{"noise", {{"min_y", 0}}}, {"noise_router", {{"final_density", "ex:final"}}}}}}}});
  r.density_functions["minecraft:snowcapped_surface"] = 1;
  r.density_functions["ex:snowcapped_surface"] = 2;  // needs a settings id to be found
  r.warnings = {"kept"};
  // The identity carries a plan, and with it the preset comes out as orven_worldgen:vantrel where
  // the plain vanilla stacks say minecraft:normal.
  PreviewStackIdentity identity{"profile:x", {"mod_jar:mods/a.jar"}, "/p", json{{"plan", true}}};
  // The resources are moved in and not read again; the identity is not moved, because its selected
  // keys are compared with the result below.
  auto stack = assemble_preview_stack(std::move(r), identity, "s", "ex:sky", "1_21_1");
  ASSERT_TRUE(stack.has_value()) << stack.error();
  EXPECT_EQ(stack->dimension_type_json, json({{"height", 256}}));
  EXPECT_FALSE(stack->dimension_type_id.has_value());
  EXPECT_FALSE(stack->noise_generator_settings_id.has_value());
  EXPECT_EQ(stack->surface_density_function_id, "minecraft:snowcapped_surface");
  EXPECT_EQ(stack->terrain_density_function_id, "ex:final");  // named though not stored
  EXPECT_EQ(stack->level_min_y, 0);
  // The settings give min_y but no height, so the top falls back to 512 and is not worked out from
  // the minimum.
  EXPECT_EQ(stack->level_max_y, 512);
  // The named nether preset is expanded into a list of five biome entries, though the input holds
  // no biomes member.
  EXPECT_EQ(stack->biome_source_json["biomes"].size(), 5u);
  EXPECT_EQ(stack->preset, "orven_worldgen:vantrel");
  EXPECT_EQ(stack->selected_source_keys, identity.selected_source_keys);
  EXPECT_THAT(stack->warnings, ElementsAre("kept"));
}

TEST(PreviewStackAssembly, DensityFunctionCandidates) {
  PreviewStackResources r;
  // Captures the resources by reference, so each call sees the functions added since the last one.
  // The test mostly adds candidates from weakest to strongest, and each new one takes over from
  // the one before.
  const auto choose = [&](std::optional<std::string_view> settings, std::string_view dim) {
    return choose_preview_density_function(r, settings, dim, "snowcapped_surface");
  };
  // Nothing is stored yet, so nothing is chosen: this function returns only candidates that exist.
  EXPECT_EQ(choose("minecraft:overworld", "minecraft:overworld"), std::nullopt);
  r.density_functions["minecraft:snowcapped_surface"] = 0;
  EXPECT_EQ(choose("minecraft:overworld", "minecraft:overworld"), "minecraft:snowcapped_surface");
  // The id is made from both names: the settings' folder noise/custom, then the last part of the
  // dimension path, an underscore and the last part of the settings path, so upper and base give
  // upper_base. The namespace is that of the settings, not the dimension's example.
  r.density_functions["minecraft:noise/custom/upper_base/snowcapped_surface"] = 0;
  EXPECT_EQ(choose("minecraft:noise/custom/base", "example:sky/upper"),
            "minecraft:noise/custom/upper_base/snowcapped_surface");
  // The settings' own path beats the form with the dimension in front, which is still stored at
  // this point.
  r.density_functions["minecraft:noise/custom/base/snowcapped_surface"] = 0;
  EXPECT_EQ(choose("minecraft:noise/custom/base", "example:sky/upper"),
            "minecraft:noise/custom/base/snowcapped_surface");
  r.density_functions["minecraft:plain_snowcapped_surface"] = 0;
  // With both the underscore and the slash form stored, the slash form is chosen.
  r.density_functions["minecraft:plain/snowcapped_surface"] = 0;
  EXPECT_EQ(choose("plain", "x"), "minecraft:plain/snowcapped_surface");  // no namespace reads as minecraft
  r.density_functions["ex:snowcapped_surface"] = 0;
  // Neither ex:a nor ex:b has a function of its own, so the bare name in the settings' namespace
  // is taken, ahead of the one in minecraft.
  EXPECT_EQ(choose("ex:a", "ex:b"), "ex:snowcapped_surface");
  // Without a settings id the dimension's namespace is not tried: ex:snowcapped_surface is stored,
  // yet the minecraft one is returned.
  EXPECT_EQ(choose(std::nullopt, "ex:b"), "minecraft:snowcapped_surface");
}

TEST(PreviewStackAssembly, VerticalBounds) {
  struct Case {
    json settings;
    std::int32_t min, max;
  };
  // Values that are not integers, or do not fit a signed 64-bit one, count as absent: -64.5 and
  // 18446744073709551615 both become -64, and 384 or 10 is then added. Without a height the top is
  // 512 whatever the minimum. The sum is limited to the 64-bit range before the low 32 bits are
  // kept, so the last row gives -1 and not -2. A negative height is not refused.
  const Case cases[] = {
      {json::object(), -64, 512},
      {json::array(), -64, 512},
      {json{{"noise", {{"min_y", 0}}}}, 0, 512},
      {json{{"noise", {{"min_y", -64.5}, {"height", 384}}}}, -64, 320},
      {json{{"noise", {{"min_y", 18446744073709551615ull}, {"height", 10}}}}, -64, -54},
      {json{{"noise", {{"min_y", -10}, {"height", -20}}}}, -10, -30},
      {json{{"noise", {{"min_y", 4294967296 + 5}, {"height", 1}}}}, 5, 6},  // low 32 bits
      {json{{"noise", {{"min_y", 9223372036854775807}, {"height", 9223372036854775807}}}}, -1, -1},  // saturates
  };
  for (const auto& c : cases) {
    SCOPED_TRACE(c.settings.dump());
    EXPECT_EQ(noise_settings_vertical_bounds(c.settings), std::make_pair(c.min, c.max));
  }
}

TEST(VanillaPreviewStack, OverworldOf1211) {
  // The raw vanilla data, loaded separately, is the yardstick for what assembly may add. value()
  // throws if the version is refused, which fails the test at once.
  const auto loaded = load_internal_vanilla_preview_resources("1_21_1").value();
  const auto stack = vanilla("12345", "minecraft:overworld", "1_21_1");
  // The version key is written with underscores but shown with dots, here and in the origin labels
  // below.
  EXPECT_EQ(stack.source_stack_fingerprint, "vanilla:1.21.1:minecraft:overworld:12345");
  EXPECT_EQ(stack.dimension_type_id, "minecraft:overworld");
  EXPECT_EQ(stack.noise_generator_settings_id, "minecraft:overworld");
  EXPECT_EQ(stack.surface_density_function_id, "minecraft:overworld/snowcapped_surface");
  EXPECT_EQ(stack.terrain_density_function_id, std::nullopt);
  EXPECT_EQ(stack.level_min_y, -64);
  EXPECT_EQ(stack.level_max_y, 320);
  EXPECT_EQ(stack.preset, "minecraft:normal");
  EXPECT_FALSE(stack.orven_vantrel_approved_plan.has_value());
  EXPECT_TRUE(stack.biome_source_json.contains("biomes"));
  // The list holds pointers because references cannot be stored in a braced list, and listing the
  // maps themselves would copy them.
  for (const auto* origins : {&stack.resource_origins.density_functions, &stack.resource_origins.noises,
                              &stack.resource_origins.noise_generator_settings, &stack.resource_origins.dimensions,
                              &stack.resource_origins.dimension_types})
    for (const auto& [id, label] : *origins) EXPECT_EQ(label, "internal_vanilla:1.21.1") << id;
  // The carried functions and the three fallbacks the data lacks.
  auto expected = ids_of(loaded.density_functions);
  for (const char* added : {"minecraft:overworld/temperature", "minecraft:overworld/vegetation", "minecraft:shift_y"}) {
    // Proves that the loaded data lacks the id. If a later data set carried it, the expected list
    // would hold it twice, and this line would name the cause.
    EXPECT_FALSE(loaded.density_functions.contains(added));
    expected.push_back(added);
  }
  // The added names sit at the end after push_back, while the stack's ids come out sorted, and the
  // comparison checks order too.
  std::sort(expected.begin(), expected.end());
  EXPECT_THAT(ids_of(stack.density_functions), ElementsAreArray(expected));
  EXPECT_EQ(ids_of(stack.noises), ids_of(loaded.noises));  // every fallback noise is carried
  EXPECT_EQ(stack.noises.size(), 60u);
  EXPECT_EQ(ids_of(stack.resource_origins.noise_generator_settings), ids_of(loaded.noise_generator_settings));
}

TEST(VanillaPreviewStack, EveryVersionAndDimension) {
  for (std::string_view version : vanilla_version_keys()) {
    for (const char* dimension : {"minecraft:overworld", "minecraft:the_nether", "minecraft:the_end"}) {
      SCOPED_TRACE(std::string(version) + " " + dimension);
      auto stack = build_vanilla_preview_stack("-3", dimension, version);
      ASSERT_TRUE(stack.has_value()) << stack.error();
      EXPECT_THAT(stack->warnings, IsEmpty());
      // Nether and end have no surface or terrain function and span 0 to 128 in every version. The
      // overworld is left out, as its ids and levels are pinned for 1_21_1 in the test above.
      if (std::string_view(dimension) != "minecraft:overworld") {
        EXPECT_EQ(stack->surface_density_function_id, std::nullopt);
        EXPECT_EQ(stack->terrain_density_function_id, std::nullopt);
        EXPECT_EQ(stack->level_min_y, 0);
        EXPECT_EQ(stack->level_max_y, 128);
      }
    }
  }
}

TEST(VanillaPreviewStack, Refusals) {
  // Versions must match a known key exactly; a shorter one such as 1_21 is refused, not matched to
  // 1_21_1.
  auto unsupported = build_vanilla_preview_stack("1", "minecraft:overworld", "1_21");
  ASSERT_FALSE(unsupported.has_value());
  EXPECT_EQ(unsupported.error(), "Unsupported Minecraft version '1_21'.");
  // The version is fine here, so the refusal comes from the dimension lookup, with the same
  // wording as in the assembly tests.
  auto caves = build_vanilla_preview_stack("1", "minecraft:overworld_caves", "1_21_1");
  ASSERT_FALSE(caves.has_value());
  EXPECT_EQ(caves.error(), "Dimension 'minecraft:overworld_caves' was not found in selected preview sources.");
  // Seeds are not read here.
  const auto odd = vanilla("", "minecraft:the_end", "1_20");
  EXPECT_EQ(odd.seed, "");
  // An empty seed leaves the fingerprint ending in a colon; it is neither refused nor replaced.
  EXPECT_EQ(odd.source_stack_fingerprint, "vanilla:1.20:minecraft:the_end:");
}

// Vanilla data only fills gaps. An entry that a mod already supplied must keep both its value and
// its origin label, or the preview would show vanilla terrain or credit the wrong source.
TEST(VanillaMerge, KeepsWhatIsThere) {
  PreviewStackResources stack;
  stack.density_functions["minecraft:overworld/continents"] = 0.25;
  stack.origins.density_functions["minecraft:overworld/continents"] = "mod_jar:mods/a.jar";
  stack.warnings = {"earlier"};
  ASSERT_TRUE(merge_internal_vanilla_preview_resources(stack, "1_21_1").has_value());
  EXPECT_EQ(stack.density_functions.at("minecraft:overworld/continents"), json(0.25));
  EXPECT_EQ(stack.origins.density_functions.at("minecraft:overworld/continents"), "mod_jar:mods/a.jar");
  EXPECT_EQ(stack.origins.density_functions.at("minecraft:shift_y"), "internal_vanilla:1.21.1");
  // The fallback for shift_y is a constant 0.0, written as a full function object and labelled as
  // internal like the rest of the vanilla data.
  EXPECT_EQ(stack.density_functions.at("minecraft:shift_y"), json({{"type", "minecraft:constant"}, {"argument", 0.0}}));
  EXPECT_THAT(stack.warnings, ElementsAre("earlier"));
  // Equal sizes show that the merge wrote a label for each noise it added, and the next check does
  // the same for dimensions.
  EXPECT_EQ(stack.origins.noises.size(), stack.noises.size());
  EXPECT_EQ(stack.origins.dimensions.size(), stack.dimensions.size());

  // Copied so that a second merge can be compared with it. Merging twice must change nothing:
  // every id is already there, and no warning is added again.
  const PreviewStackResources before = stack;
  ASSERT_TRUE(merge_internal_vanilla_preview_resources(stack, "1_21_1").has_value());
  EXPECT_EQ(stack.density_functions, before.density_functions);
  EXPECT_EQ(stack.origins.density_functions, before.origins.density_functions);
  EXPECT_EQ(stack.warnings, before.warnings);

  // The dotted form is only for display and is refused as a key. The stack must come through the
  // refusal unchanged.
  auto refused = merge_internal_vanilla_preview_resources(stack, "1.21.1");
  ASSERT_FALSE(refused.has_value());
  EXPECT_EQ(refused.error(), "Unsupported Minecraft version '1.21.1'.");
  EXPECT_EQ(stack.density_functions, before.density_functions);

  PreviewStackResources empty;
  insert_internal_vanilla_density(empty, "ex:a", 1);
  // The first insert wins, so the value remains 1. This helper writes no origin label, so a caller
  // that wants one has to set it separately.
  insert_internal_vanilla_density(empty, "ex:a", 2);
  EXPECT_EQ(empty.density_functions.at("ex:a"), json(1));
  EXPECT_THAT(empty.origins.density_functions, IsEmpty());
}

}  // namespace
}  // namespace strandel
