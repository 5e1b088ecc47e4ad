/*
 * Builds preview stacks from profiles written to disk and checks what each layer contributed.
 * Embedded vanilla data lies at the bottom, extra client jars replace parts of it, and the
 * selected mod jars and then datapacks go on top; resource_origins records which layer supplied
 * each entry. Further tests cover the choice of sources, the fingerprint and the order in which
 * errors are found. The last two follow the approved Vantrel plan, which is read from the selected
 * jars and either carried in the stack or refused with a coded message.
 */
#include "source_profiles/profile_preview_stack.hpp"

#include <unistd.h>

#include <functional>

#include <gmock/gmock.h>
#include <gtest/gtest.h>

#include "source_profiles/approved_plan_source.hpp"
#include "tests/source_profiles/layered_profile.hpp"
#include "tests/support/temp_dir.hpp"
#include "tests/support/vantrel_plan_fixture.hpp"
#include "tests/support/zip_writer.hpp"

namespace strandel {
namespace {

namespace fs = std::filesystem;
using ::testing::Contains;
using ::testing::ElementsAre;
using ::testing::StartsWith;

// Keeps the calls below short by fixing the seed at "12345" and defaulting the rest. Empty keys
// select each source the profile offers. The version is passed with underscores, while
// fingerprints and origin labels show it with dots.
std::expected<NativeSourceProfilePreviewStack, std::string> build(const fs::path& profile,
                                                                  std::vector<std::string> keys = {},
                                                                  std::string_view version = "1_21_1",
                                                                  bool client_extras = true,
                                                                  std::string_view dimension = "minecraft:overworld") {
  return build_source_profile_preview_stack_for_version_with_options(profile.string(), keys, "12345", dimension,
                                                                     version, client_extras);
}

TEST(ProfilePreviewStack, LayersAndTheirOrigins) {
  testing::TempDir tmp;
  const auto p = testing::write_layered_profile(tmp.path());
  auto stack = build(p.game);
  ASSERT_TRUE(stack.has_value()) << stack.error();
  // The client jar is layered as well but is not listed here: it is an extra, not something the
  // caller selects.
  EXPECT_THAT(stack->selected_source_keys, ElementsAre(testing::kLayeredModKey, testing::kLayeredDatapackKey));
  EXPECT_EQ(stack->source_profile_path, p.game.string());
  // The fingerprint joins version, dimension, seed, profile path and the comma-separated selected
  // keys, in that order. The client jar leaves no trace in it.
  EXPECT_EQ(stack->source_stack_fingerprint, "profile:1.21.1:minecraft:overworld:12345:" + p.game.string() + ":" +
                                                 testing::kLayeredModKey + "," + testing::kLayeredDatapackKey);
  EXPECT_EQ(stack->preset, "minecraft:normal");
  EXPECT_FALSE(stack->orven_vantrel_approved_plan.has_value());

  const auto& origins = stack->resource_origins;
  // The datapack is read after the mod jar and wins.
  EXPECT_EQ(origins.density_functions.at("minecraft:overworld/continents"), testing::kLayeredDatapackKey);
  // The origin label alone could be right while the data is wrong, so the content is compared as
  // well.
  EXPECT_EQ(stack->density_functions.at("minecraft:overworld/continents"), testing::layered_continents());
  // Layers replace single entries, not whole groups: erosion still comes from the mod although the
  // datapack above it supplied continents.
  EXPECT_EQ(origins.density_functions.at("minecraft:overworld/erosion"), testing::kLayeredModKey);
  // The extra client jar replaces the embedded data it also carries.
  EXPECT_EQ(origins.density_functions.at("minecraft:overworld/ridges"), testing::kLayeredClientOrigin);
  EXPECT_EQ(origins.dimension_types.at("minecraft:overworld"), testing::kLayeredClientOrigin);
  // What only the embedded data has keeps its label.
  EXPECT_EQ(origins.dimensions.at("minecraft:overworld"), "internal_vanilla:1.21.1");
  EXPECT_EQ(origins.density_functions.at("minecraft:overworld/temperature"), "internal_vanilla:1.21.1");

  // The same profile without client extras: ridges falls back to the embedded data, which shows
  // that the replacement came from the client jar.
  auto without_client = build(p.game, {}, "1_21_1", false);
  ASSERT_TRUE(without_client.has_value()) << without_client.error();
  EXPECT_EQ(without_client->resource_origins.density_functions.at("minecraft:overworld/ridges"),
            "internal_vanilla:1.21.1");
}

TEST(ProfilePreviewStack, Selection) {
  testing::TempDir tmp;
  const auto p = testing::write_layered_profile(tmp.path());
  // The profile's discovery order holds, whatever order the page sends.
  auto both = build(p.game, {testing::kLayeredDatapackKey, testing::kLayeredModKey, testing::kLayeredModKey});
  ASSERT_TRUE(both.has_value()) << both.error();
  // The repeated mod key is kept once, and the mod stays in front of the datapack although it was
  // sent after it.
  EXPECT_THAT(both->selected_source_keys, ElementsAre(testing::kLayeredModKey, testing::kLayeredDatapackKey));

  // An unknown key is ignored as long as another one matches.
  auto only_mod = build(p.game, {testing::kLayeredModKey, "mod_jar:mods/absent.jar"});
  ASSERT_TRUE(only_mod.has_value()) << only_mod.error();
  // Without the datapack on top, the mod's own continents shows through.
  EXPECT_EQ(only_mod->resource_origins.density_functions.at("minecraft:overworld/continents"), testing::kLayeredModKey);
  // Only keys that matched a source enter the fingerprint, so nothing about the absent jar follows
  // the mod key.
  EXPECT_THAT(only_mod->source_stack_fingerprint, ::testing::EndsWith(":" + std::string(testing::kLayeredModKey)));

  // Keys that match nothing are an error here, not a request for the full list; a difference in
  // case is enough to miss.
  EXPECT_EQ(build(p.game, {"MOD_JAR:mods/terrain.jar"}).error(), "No selected profile preview sources are available.");
  // The client jars alone are no selection.
  fs::remove_all(p.game / "mods");
  fs::remove_all(p.game / "datapacks");
  EXPECT_EQ(build(p.game).error(), "No selected profile preview sources are available.");
  // A path that leads nowhere has its own message, separate from a profile without sources, and
  // names the path.
  EXPECT_EQ(build(tmp / "gone").error(), "Profile path does not exist: " + (tmp / "gone").string());
}

TEST(ProfilePreviewStack, DatapackDimensionAndSeedText) {
  testing::TempDir tmp;
  // The datapack keeps the overworld's dimension type but points its generator at the nether's
  // noise settings, so the checks below can tell which of the two a value came from.
  testing::write_zip(tmp / "sky.zip",
                     {{"data/minecraft/dimension/overworld.json",
                       R"({"type":"minecraft:overworld","generator":{"type":"minecraft:noise","settings":"minecraft:nether",)"
                       R"("biome_source":{"type":"minecraft:fixed","biome":"minecraft:desert"}}})"}});
  // The profile is the archive itself, so its key is just the file name, without a "datapacks/"
  // folder.
  auto stack = build_source_profile_preview_stack_for_version_with_options((tmp / "sky.zip").string(), {}, "not a seed",
                                                                           "minecraft:overworld", "1_20_4", true);
  ASSERT_TRUE(stack.has_value()) << stack.error();
  EXPECT_EQ(stack->resource_origins.dimensions.at("minecraft:overworld"), "datapack_zip:sky.zip");
  EXPECT_EQ(stack->noise_generator_settings_id, "minecraft:nether");
  // The top follows the noise settings, not the dimension type: the nether's start at 0 and are
  // 128 high, while the overworld's range would end at 320.
  EXPECT_EQ(stack->level_max_y, 128);
  // Seed text that is not a number is accepted and carried on unchanged, in the stack and in the
  // fingerprint.
  EXPECT_EQ(stack->seed, "not a seed");
  EXPECT_EQ(stack->source_stack_fingerprint,
            "profile:1.20.4:minecraft:overworld:not a seed:" + (tmp / "sky.zip").string() + ":datapack_zip:sky.zip");
}

TEST(ProfilePreviewStack, RelativePathFoundBelowAnAncestor) {
  testing::TempDir tmp;
  testing::write_zip(tmp / "packs" / "sky.zip", {{"pack.mcmeta", "{}"}});
  // From work/deeper the search tries deeper/packs, then work/packs, and finds the archive in
  // packs beside "work".
  fs::create_directories(tmp / "work" / "deeper");
  const fs::path previous = fs::current_path();
  fs::current_path(tmp / "work" / "deeper");
  auto stack = build_source_profile_preview_stack_for_version_with_options("packs/sky.zip", {}, "1",
                                                                           "minecraft:overworld", "1_21_1", false);
  // Restored before the first ASSERT, which returns from the test when it fails and would leave
  // later tests in this folder.
  fs::current_path(previous);
  ASSERT_TRUE(stack.has_value()) << stack.error();
  // The stack reports the path that was found, not the relative text it was given.
  EXPECT_EQ(stack->source_profile_path, (tmp / "packs/sky.zip").string());
}

TEST(ProfilePreviewStack, VersionIsCheckedAfterThePlan) {
  testing::TempDir tmp;
  const auto p = testing::write_layered_profile(tmp.path());
  // With no Vantrel entries in the profile there is no plan to check, so the version is what
  // fails.
  EXPECT_EQ(build(p.game, {}, "1_21").error(), "Unsupported Minecraft version '1_21'.");
  auto entries = testing::vantrel_jar_entries();
  // Relies on the fixture listing the facade as its third entry; a change of order there would
  // remove something else.
  entries.erase(entries.begin() + 2);  // no facade
  testing::write_zip(p.game / "mods" / "vantrel.jar", entries);
  // Both the plan and the version are wrong now. The plan's error is the one reported, so the plan
  // is read before the version is checked.
  EXPECT_THAT(build(p.game, {}, "1_21").error(), StartsWith("ORVEN_VANTREL_SOURCE_INVALID: "));
  // The plan is checked whichever dimension is asked for, and its error comes ahead of anything
  // said about this one.
  EXPECT_THAT(build(p.game, {}, "1_21_1", true, "minecraft:sky").error(),
              StartsWith("ORVEN_VANTREL_SOURCE_INVALID: "));
}

TEST(ProfilePreviewStack, CarriesTheApprovedPlan) {
  testing::TempDir tmp;
  testing::write_zip(tmp / "mods" / "vantrel.jar", testing::vantrel_jar_entries());
  // An ordinary datapack beside the jar: it adds no Vantrel entries and must not disturb the
  // search for the plan.
  testing::write_zip(tmp / "datapacks" / "other.zip", {{"data/ex/worldgen/noise/a.json", "{}"}});
  auto stack = build(tmp.path(), {}, "1_21_1", true, "orven_vantrel:vantrel");
  ASSERT_TRUE(stack.has_value()) << stack.error();
  EXPECT_EQ(stack->preset, "orven_worldgen:vantrel");
  ASSERT_TRUE(stack->orven_vantrel_approved_plan.has_value());
  const json& plan = *stack->orven_vantrel_approved_plan;
  EXPECT_EQ(plan, testing::vantrel_plan_document(42));
  // The world seed is the 42 from the jar, not the "12345" that build() passes as the preview
  // seed; the two are kept apart.
  EXPECT_EQ(plan["materializer"], json({{"worldSeed", 42}, {"revisionFingerprint", testing::vantrel_bundle()}}));
  EXPECT_EQ(stack->resource_origins.dimensions.at("orven_vantrel:vantrel"), "mod_jar:mods/vantrel.jar");
  // The payload is searched as text because the position counts: the plan follows directly after
  // the preset, and its first member is "approval".
  const std::string payload = write_preview_stack_payload(*stack);
  EXPECT_NE(payload.find(R"("preset":"orven_worldgen:vantrel","orvenVantrelApprovedPlan":{"approval":)"),
            std::string::npos);
}

// Every refusal of the approved-plan source, one row each.
TEST(ProfilePreviewStack, ApprovedPlanRefusals) {
  const std::string P(kVantrelPresetEntry), A(kVantrelApprovedPlanEntry), F(kVantrelTerrainFacadeEntry);
  const std::string preset = testing::vantrel_preset().dump();
  const std::string plan = testing::vantrel_plan().dump();
  const std::string facade = testing::vantrel_facade().dump();
  // The byte FF cannot occur in UTF-8, so reading the entry as text fails before its JSON is
  // parsed.
  const std::string bad_utf8 = "{\"a\":\"\xff\"}";
  using Jar = std::vector<testing::ZipEntrySpec>;
  const Jar all{{P, preset}, {A, plan}, {F, facade}};
  // Returns a copy of the complete jar with one entry's bytes replaced. Moving the bytes inside
  // the loop works because the three entry names differ, so at most one entry takes them.
  auto with = [&](std::string entry, std::string bytes) {
    Jar jar = all;
    for (auto& e : jar)
      if (e.name == entry) e.bytes = std::move(bytes);
    return jar;
  };
  auto without = [&](std::string entry) {
    Jar jar;
    for (const auto& e : all)
      if (e.name != entry) jar.push_back(e);
    return jar;
  };
  // Changes the first character of the fingerprint in the preset alone. The preset and plan
  // fingerprints are compared exactly, so one differing character is enough for a refusal.
  json mixed_case = testing::vantrel_preset(42, "E" + testing::vantrel_bundle().substr(1));
  // Still valid JSON with its content untouched, but the id no longer fits that content. The
  // refusal comes from the facade's own check and is passed on behind the common code.
  json other_facade = testing::vantrel_facade();
  other_facade["id"] = "vantrel-terrain-facade-" + std::string(32, '0');

  // One refusal can be reached in two ways. Most rows build a stack from the profile folder. The
  // others hand two sources straight to the plan reader, because discovery would already drop a
  // missing file or a jar that is no archive, and a jar lacking an entry would be reported as an
  // incomplete selection.
  struct Row {
    const char* name;
    std::vector<std::pair<std::string, Jar>> jars;  // mods/<name>: entries
    // Reading the plan directly with these two jars (named as above, or
    // missing) instead of building the profile's stack.
    std::optional<std::pair<std::string, std::string>> direct;
    std::string message;  // after the code; a trailing ": " means "followed by the reader's reason"
  };
  // The rows run in groups: choosing the sources, then reading the preset, the plan and the
  // facade. In "two presets", a.jar holds the three entries and b.jar a second preset, so the
  // message lists two preset sources but one plan and one facade. In "seed as a float", 42.0 is
  // written with its decimal point and is refused although its value is whole.
  const std::vector<Row> rows{
      {"no preset", {{"a.jar", without(P)}}, {},
       ": ORVEN Vantrel source selection is incomplete: the regional preset is missing."},
      {"no plan", {{"a.jar", without(A)}}, {},
       ": ORVEN Vantrel source selection is incomplete: the approved WorldGen plan is missing."},
      {"no facade", {{"a.jar", without(F)}}, {},
       ": ORVEN Vantrel source selection is incomplete: the required terrain facade is missing."},
      {"two presets", {{"a.jar", all}, {"b.jar", {{P, preset}}}}, {},
       ": ORVEN Vantrel source selection is ambiguous: exactly one regional preset, one approved WorldGen plan, and "
       "exactly one terrain facade are required. Regional preset sources: [mod_jar:mods/a.jar, mod_jar:mods/b.jar]. "
       "Approved plan sources: [mod_jar:mods/a.jar]. Terrain facade sources: [mod_jar:mods/a.jar]."},
      {"facade apart", {{"a.jar", without(F)}, {"b.jar", {{F, facade}}}}, {},
       ": ORVEN Vantrel terrain facade must be bundled with the approved WorldGen plan."},
      {"preset file gone", {{"b.jar", all}}, std::pair{"gone.jar", "b.jar"},
       ": Could not open Vantrel preset source 'mod_jar:mods/gone.jar': "},
      {"preset no archive", {{"b.jar", all}, {"text.jar", {}}}, std::pair{"text.jar", "b.jar"},
       ": Could not inspect Vantrel preset source 'mod_jar:mods/text.jar': "},
      {"preset entry gone", {{"a.jar", without(P)}, {"b.jar", all}}, std::pair{"a.jar", "b.jar"},
       ": Could not reopen Vantrel preset in 'mod_jar:mods/a.jar': "},
      {"preset not UTF-8", {{"a.jar", with(P, bad_utf8)}}, {},
       ": Could not read Vantrel preset in 'mod_jar:mods/a.jar': "},
      {"preset with a comment", {{"a.jar", with(P, "// maker's note\n" + preset)}}, {},
       ": Invalid Vantrel preset JSON in 'mod_jar:mods/a.jar': "},
      {"preset without identity", {{"a.jar", with(P, R"({"dimensions":{"orven_vantrel:vantrel":{}}})")}}, {},
       ": Vantrel preset in 'mod_jar:mods/a.jar' has no approved-plan identity."},
      {"seed as a float", {{"a.jar", with(P, testing::vantrel_preset(42.0).dump())}}, {},
       ": Vantrel preset in 'mod_jar:mods/a.jar' has no valid world seed."},
      {"empty revision", {{"a.jar", with(P, testing::vantrel_preset(42, "").dump())}}, {},
       ": Vantrel preset in 'mod_jar:mods/a.jar' has no revision fingerprint."},
      {"plan file gone", {{"a.jar", all}}, std::pair{"a.jar", "gone.jar"},
       ": Could not open approved WorldGen plan source 'mod_jar:mods/gone.jar': "},
      {"plan no archive", {{"a.jar", all}, {"text.jar", {}}}, std::pair{"a.jar", "text.jar"},
       ": Could not inspect approved WorldGen plan source 'mod_jar:mods/text.jar': "},
      {"plan entry gone", {{"a.jar", all}, {"b.jar", without(A)}}, std::pair{"a.jar", "b.jar"},
       ": Could not reopen approved Vantrel plan in 'mod_jar:mods/b.jar': "},
      {"plan not UTF-8", {{"a.jar", with(A, bad_utf8)}}, {},
       ": Could not read approved Vantrel plan in 'mod_jar:mods/a.jar': "},
      {"plan with a byte-order mark", {{"a.jar", with(A, "\xEF\xBB\xBF" + plan)}}, {},
       ": Invalid approved Vantrel JSON in 'mod_jar:mods/a.jar': "},
      {"revision in another case", {{"a.jar", with(P, mixed_case.dump())}}, {},
       ": Vantrel preset 'mod_jar:mods/a.jar' and approved plan 'mod_jar:mods/a.jar' have different revision "
       "fingerprints."},
      {"facade entry gone", {{"a.jar", all}, {"b.jar", without(F)}}, std::pair{"a.jar", "b.jar"},
       ": Could not reopen Vantrel terrain facade in 'mod_jar:mods/b.jar': "},
      {"facade not UTF-8", {{"a.jar", with(F, bad_utf8)}}, {},
       ": Could not read Vantrel terrain facade in 'mod_jar:mods/a.jar': "},
      {"facade with a trailing comma", {{"a.jar", with(F, R"({"schema":1,})")}}, {},
       ": Invalid Vantrel terrain facade JSON in 'mod_jar:mods/a.jar': "},
      {"facade the sampler refuses", {{"a.jar", with(F, other_facade.dump())}}, {},
       ": Vantrel terrain facade content identity mismatch."},
  };
  for (const Row& row : rows) {
    // The rows share the checks below, so a failure is printed with the row's name.
    SCOPED_TRACE(row.name);
    // A new folder for each row, so jars of an earlier row are not discovered again.
    testing::TempDir tmp;
    for (const auto& [name, entries] : row.jars) {
      // An empty entry list stands for a file that has a jar's name but is no archive.
      if (entries.empty()) testing::write_file(tmp / "mods" / name, "not an archive");
      else testing::write_zip(tmp / "mods" / name, entries);
    }
    std::string error;
    if (row.direct) {
      auto source = [&](const std::string& name) { return PreviewArchiveSource{"mod_jar:mods/" + name, tmp / "mods" / name}; };
      // The preset source goes first and the plan source second. The facade has no place of its
      // own: it is read from the plan's jar, which is why "facade entry gone" takes it out of
      // b.jar.
      auto read = read_orven_vantrel_approved_plan({source(row.direct->first), source(row.direct->second)});
      ASSERT_FALSE(read.has_value());
      error = read.error();
    } else {
      auto stack = build(tmp.path());
      // A row that is not refused ends the whole test here, since there would be no error to read.
      ASSERT_FALSE(stack.has_value());
      error = stack.error();
    }
    const std::string expected = "ORVEN_VANTREL_SOURCE_INVALID" + row.message;
    // These messages end with a reason from the file, archive or JSON reader, whose wording is not
    // fixed here. The start must match and something must follow it; the other messages are
    // compared whole.
    if (row.message.ends_with("': ")) {
      EXPECT_THAT(error, StartsWith(expected));
      EXPECT_GT(error.size(), expected.size());
    } else {
      EXPECT_EQ(error, expected);
    }
  }
}

}  // namespace
}  // namespace strandel
