/*
 * Checks how Minecraft data archives become maps from resource id to JSON, together with a list of
 * warnings. The archives carried in the program are loaded for each supported version and compared
 * with parameter lists kept as shared test files. Small zips built in memory then feed the same
 * kind of data through the archive reader with chosen faults, so that selection, comment
 * stripping, parsing and warnings can be seen one by one. The helpers for ids and built-in biome
 * sources are also tested directly, with tables of inputs and results. In the archive tests one
 * bad entry costs a warning and that entry, while an archive that cannot be opened gives no
 * resources.
 */
#include "vanilla_data/vanilla_preview_resources.hpp"

#include <gmock/gmock.h>
#include <gtest/gtest.h>

#include <set>

#include "vanilla_data/vanilla_embedded.hpp"
#include "tests/support/temp_dir.hpp"
#include "tests/support/zip_writer.hpp"

namespace strandel {
namespace {

using ::testing::ElementsAre;
using ::testing::HasSubstr;
using ::testing::StartsWith;

// Throws instead of returning an error, so a missing or broken shared file fails the calling test
// at once. An empty list returned here could otherwise be compared as if it were the expected
// value.
json shared_list(const std::string& name) {
  auto parsed = parse_json(testing::read_file(testing::shared_dir() / "vanilla" / "parameter-lists" / name));
  if (!parsed) throw std::runtime_error(parsed.error());
  return *parsed;
}

// A parameter list may name one biome in many entries, each for another climate range; the set
// reduces them to the names. An entry without "biome" makes at() throw and so fails the test.
std::set<std::string> biomes_of(const json& list) {
  std::set<std::string> out;
  for (const auto& entry : list) out.insert(entry.at("biome").get<std::string>());
  return out;
}

// Gives the ids in the map's own order, not in archive order. The expected lists in the tests are
// therefore written sorted.
std::vector<std::string> keys_of(const ResourceMap& map) {
  std::vector<std::string> out;
  for (const auto& [id, value] : map) out.push_back(id);
  return out;
}

// Views the text without copying it, so the string has to outlive the span. Callers keep the
// archive in a named variable or pass the view straight into a call.
std::span<const unsigned char> bytes_of(const std::string& text) {
  return {reinterpret_cast<const unsigned char*>(text.data()), text.size()};
}

// States the choice of list a second time, independent of the loader, so a wrong entry there does
// not confirm itself. For example "1_21_8" gives list D, while "1_20" matches none of the
// conditions and falls to list B.
std::string expected_list_for(std::string_view key) {
  if (key == "1_19") return "overworld-A.json";
  if (key == "1_21_4") return "overworld-C.json";
  if (key == "1_21_5" || key == "1_21_8" || key == "1_21_10" || key == "1_21_11") return "overworld-D.json";
  return "overworld-B.json";
}

TEST(VanillaPreviewResources, EveryCarriedVersionLoadsCleanly) {
  // Pins the number of versions, so adding or dropping one requires a look at the version rules in
  // this test. The loop alone would pass with a version missing.
  ASSERT_EQ(vanilla_version_keys().size(), 12u);
  const json nether = shared_list("nether.json");
  for (std::string_view key : vanilla_version_keys()) {
    SCOPED_TRACE(key);
    auto loaded = load_internal_vanilla_preview_resources(key);
    ASSERT_TRUE(loaded.has_value()) << loaded.error();
    const auto& r = *loaded;
    // An entry that cannot be parsed leads to a warning and not to an error, so a successful load
    // does not yet prove that the data is whole. The counts below then catch entries that were
    // left out without a word.
    EXPECT_THAT(r.warnings, ElementsAre());
    EXPECT_EQ(r.dimension_types.size(), 4u);
    EXPECT_EQ(r.noises.size(), 60u);
    EXPECT_EQ(r.noise_generator_settings.size(), 7u);
    // The 38 include the three snowcapped_surface functions whose content is compared at the end
    // of the loop.
    EXPECT_EQ(r.density_functions.size(), 38u);
    EXPECT_EQ(r.world_presets.size(), 6u);
    EXPECT_THAT(keys_of(r.dimension_types), ElementsAre("minecraft:overworld", "minecraft:overworld_caves",
                                                        "minecraft:the_end", "minecraft:the_nether"));
    EXPECT_THAT(keys_of(r.noise_generator_settings),
                ElementsAre("minecraft:amplified", "minecraft:caves", "minecraft:end", "minecraft:floating_islands",
                            "minecraft:large_biomes", "minecraft:nether", "minecraft:overworld"));
    ASSERT_TRUE(r.world_presets.contains("minecraft:normal"));
    // Asserted, because the at() calls below would throw on a missing dimension. There are four
    // dimension types but three dimensions: overworld_caves has a type and no dimension of its
    // own.
    ASSERT_THAT(keys_of(r.dimensions),
                ElementsAre("minecraft:overworld", "minecraft:the_end", "minecraft:the_nether"));

    const json& overworld = r.dimensions.at("minecraft:overworld").at("generator").at("biome_source");
    EXPECT_EQ(overworld.at("type"), "minecraft:multi_noise");
    EXPECT_EQ(overworld.at("preset"), "minecraft:overworld");
    // The biome list has been added beside the preset name, which stays in place. The list depends
    // on the version here, while the nether uses the same one for every key.
    EXPECT_EQ(overworld.at("biomes"), shared_list(expected_list_for(key)));

    const json& nether_source = r.dimensions.at("minecraft:the_nether").at("generator").at("biome_source");
    EXPECT_EQ(nether_source.at("preset"), "minecraft:nether");
    EXPECT_EQ(nether_source.at("biomes"), nether);

    const json& preset_dims = r.world_presets.at("minecraft:normal").at("dimensions");
    // Dimensions are taken over from the normal preset. The end shows this most plainly, because
    // its biome source names no preset to expand and so has to arrive unchanged.
    EXPECT_EQ(r.dimensions.at("minecraft:the_end"), preset_dims.at("minecraft:the_end"));
    EXPECT_EQ(r.dimensions.at("minecraft:the_end").at("generator").at("biome_source"),
              json({{"type", "minecraft:the_end"}}));
    // The preset itself stays as the archive has it.
    EXPECT_FALSE(preset_dims.at("minecraft:overworld").at("generator").at("biome_source").contains("biomes"));

    const auto biomes = biomes_of(overworld.at("biomes"));
    // Repeats the version rules in terms of biomes. The comparison above would also pass if a
    // shared file and the loaded list were wrong in the same way; a cherry grove in 1_19 or a pale
    // garden in 1_21_3 fails here.
    const bool before_pale = key == "1_19" || key.starts_with("1_20") || key == "1_21_1" || key == "1_21_3";
    EXPECT_EQ(biomes.contains("minecraft:cherry_grove"), key != "1_19");
    EXPECT_EQ(biomes.contains("minecraft:pale_garden"), !before_pale);
    EXPECT_TRUE(biomes.contains("minecraft:meadow"));

    for (std::string_view terrain : {"overworld", "overworld_amplified", "overworld_large_biomes"}) {
      const std::string prefix = "minecraft:" + std::string(terrain);
      // The function built below refers to this one by name, so the id it points to has to exist
      // in the same set of resources.
      ASSERT_TRUE(r.density_functions.contains(prefix + "/offset"));
      // Describes 128 + 128 * offset, with the offset of the same terrain: an offset of 0 gives
      // 128 and one of 0.5 gives 192. Using the plain overworld offset for the amplified terrain
      // would fail the comparison.
      const json expected = {{"type", "minecraft:add"},
                             {"argument1", 128.0},
                             {"argument2",
                              {{"type", "minecraft:mul"}, {"argument1", 128.0}, {"argument2", prefix + "/offset"}}}};
      EXPECT_EQ(r.density_functions.at(prefix + "/snowcapped_surface"), expected) << prefix;
    }
  }
}

// The key must match exactly. Close neighbours, dots in place of underscores, an empty key and
// trailing white space are refused without trimming, and the message repeats the key as it was
// given.
TEST(VanillaPreviewResources, OnlyCarriedKeysAreAccepted) {
  for (std::string key : {"1_21", "1_21_2", "1.21.1", "", "1_19 ", "1_21_1\n"}) {
    auto loaded = load_internal_vanilla_preview_resources(key);
    ASSERT_FALSE(loaded.has_value()) << key;
    EXPECT_EQ(loaded.error(), "Unsupported Minecraft version '" + key + "'.");
  }
}

TEST(VanillaPreviewResources, ResourceIdFromParts) {
  // The path below the resource folder, already split at its separators, and the id it gives;
  // nullopt means that the file is not a resource.
  struct Case {
    std::string ns;
    std::vector<std::string_view> parts;
    std::optional<std::string> id;
  };
  // The parts are joined with slashes, the ending is cut off and the namespace goes in front. The
  // last part must end in exactly ".json", so other letter case or a further ending is refused. A
  // lone ".json" leaves an empty path and gives nothing, but after "dir" the path is "dir/", which
  // is not empty and is accepted. Letter case in names is kept.
  const Case cases[] = {
      {"minecraft", {}, std::nullopt},
      {"minecraft", {"ridge.json"}, "minecraft:ridge"},
      {"minecraft", {"overworld", "caves", "noodle.json"}, "minecraft:overworld/caves/noodle"},
      {"minecraft", {".json"}, std::nullopt},
      {"minecraft", {"ridge.JSON"}, std::nullopt},
      {"minecraft", {"ridge.json.bak"}, std::nullopt},
      {"minecraft", {"ridge.json", ""}, std::nullopt},
      {"minecraft", {"dir", ".json"}, "minecraft:dir/"},
      {"minecraft", {"a.json"}, "minecraft:a"},
      {"Mod-X", {"Upper", "Case.json"}, "Mod-X:Upper/Case"},
  };
  for (const auto& c : cases) {
    EXPECT_EQ(resource_id_from_parts(c.ns, c.parts), c.id) << c.ns << " " << c.parts.size();
  }
}

TEST(VanillaPreviewResources, ExpandBuiltinBiomeSource) {
  const json a = shared_list("overworld-A.json"), b = shared_list("overworld-B.json"),
             c = shared_list("overworld-C.json"), d = shared_list("overworld-D.json"),
             nether = shared_list("nether.json");
  // Takes the source by value, so the shared constants below stay as they are and each case gets
  // its own copy with the list added.
  auto with_biomes = [](json source, const json& list) {
    source["biomes"] = list;
    return source;
  };
  const json overworld = {{"type", "minecraft:multi_noise"}, {"preset", "minecraft:overworld"}};
  const json caves = {{"type", "minecraft:multi_noise"}, {"preset", "minecraft:overworld_caves"}};
  const json nether_src = {{"type", "minecraft:multi_noise"}, {"preset", "minecraft:nether"}};
  // A null expected value means that the source has to come back unchanged, which saves repeating
  // the input in those cases.
  struct Case {
    std::string what;
    std::string key;
    json source;
    json expected;
  };
  // The preset is matched by its beginning, so "minecraft:overworld_caves" gets the overworld list
  // while "minecraft:overworl" is too short. A list that is already there is kept, even an empty
  // one. An unknown key such as "9_99" gets list B here, although loading the resources for an
  // unknown key is an error.
  const std::vector<Case> cases = {
      {"default list", "1_21_1", overworld, with_biomes(overworld, b)},
      {"1_19 list", "1_19", overworld, with_biomes(overworld, a)},
      {"1_21_4 list", "1_21_4", overworld, with_biomes(overworld, c)},
      {"1_21_5 list", "1_21_5", overworld, with_biomes(overworld, d)},
      {"1_21_11 list", "1_21_11", overworld, with_biomes(overworld, d)},
      {"unknown key falls back", "9_99", overworld, with_biomes(overworld, b)},
      {"prefix of overworld", "1_20", caves, with_biomes(caves, b)},
      {"nether", "1_19", nether_src, with_biomes(nether_src, nether)},
      {"end preset", "1_21_1", {{"type", "minecraft:multi_noise"}, {"preset", "minecraft:end"}}, {}},
      {"short preset", "1_21_1", {{"type", "minecraft:multi_noise"}, {"preset", "minecraft:overworl"}}, {}},
      {"no namespace", "1_21_1", {{"type", "multi_noise"}, {"preset", "minecraft:overworld"}}, {}},
      {"already listed", "1_21_1", with_biomes(overworld, json::array()), {}},
      {"preset not text", "1_21_1", {{"type", "minecraft:multi_noise"}, {"preset", 1}}, {}},
      {"no preset", "1_21_1", {{"type", "minecraft:multi_noise"}}, {}},
      {"end source", "1_21_1", {{"type", "minecraft:the_end"}}, {}},
      {"not an object", "1_21_1", json::array({"minecraft:overworld"}), {}},
  };
  for (const auto& tc : cases) {
    // The function changes its argument in place, so it works on a copy and tc.source is still
    // there for the comparison.
    json source = tc.source;
    expand_builtin_biome_source(tc.key, source);
    EXPECT_EQ(source, tc.expected.is_null() ? tc.source : tc.expected) << tc.what;
  }
}

// The text from the two slashes up to the line break goes, and the break itself stays, so line
// numbers in later parse errors still fit the file. Blanks before a comment are kept as well.
TEST(VanillaPreviewResources, LineCommentsAreStrippedOutsideStrings) {
  // Whether slashes start a comment depends on being inside a string. In the case with two
  // backslashes, the second is the escaped one, so the next quote closes the string and the
  // comment is cut; treating that quote as escaped would keep it. Block comments stay and are left
  // for the parser to refuse. A single slash at the very end checks that looking one character
  // ahead stops in time.
  const std::pair<std::string, std::string> cases[] = {
      {"{\"a\": 1 // note\n}", "{\"a\": 1 \n}"},
      {"[1] // last line", "[1] "},
      {"{\"u\": \"http://x\"} // c", "{\"u\": \"http://x\"} "},
      {R"({"q": "say \"//\" here"} // c)", R"({"q": "say \"//\" here"} )"},
      {R"(["\\"] // c)", R"(["\\"] )"},
      {"[4 / 2]", "[4 / 2]"},
      {"[1] /* block */", "[1] /* block */"},
      {"[\"open // string", "[\"open // string"},
      {"//\n//\n[]", "\n\n[]"},
      {"[1]/", "[1]/"},
  };
  for (const auto& [input, output] : cases) EXPECT_EQ(strip_json_line_comments(input), output) << input;
}

TEST(VanillaPreviewResources, ArchiveEntriesAreSelectedParsedAndWarned) {
  // 17 shifted by 20 is 17825792 bytes, just over the limit of 16777216 that the warning names.
  const std::string big(17u << 20, ' ');
  // Some entries are passed over without a warning: noise.json beside the noise folder, a biome
  // file, a file named just ".json", an empty namespace and a capital "Data". Others are chosen
  // and then fail. Names with backslashes count like those with slashes, so the two ridge.json
  // entries mean the same resource.
  const std::string archive = testing::make_zip({
      {"data/", ""},
      {"data/minecraft/worldgen/noise/", ""},
      {"data/minecraft/worldgen/noise/ridge.json", R"({"firstOctave": -7, "amplitudes": [1.0]})"},
      {"data/minecraft/worldgen/noise/commented.json",
       "// header\n{\"url\": \"http://example\", // trailing note\n \"n\": 2}"},
      {"data/minecraft/worldgen/noise/bom.json", "\xEF\xBB\xBF{\"a\": 1}"},
      {"data/minecraft/worldgen/noise/trailing.json", "{\"a\": [1, 2,]}"},
      {"data/minecraft/worldgen/noise/block.json", "{\"a\": 1 /* no */}"},
      {"data/minecraft/worldgen/noise/scalar.json", "5"},
      {"data/minecraft/worldgen/noise.json", "{}"},
      {"data/c/worldgen/biome_colors.json", "{}"},
      {"data/minecraft/worldgen/biome/plains.json", "{}"},
      {"data/minecraft/worldgen/noise_settings/.json", "{}"},
      {"data//dimension_type/no_namespace.json", "{}"},
      {"Data/minecraft/dimension_type/upper.json", "{}"},
      {"data/minecraft/worldgen/density_function/bad_utf8.json", "\"\xFF\""},
      {"data/minecraft/worldgen/density_function/huge.json", big},
      {"data\\minecraft\\dimension_type\\windows.json", "{\"height\": 384}"},
      {"data\\minecraft\\dimension_type\\broken.json", "{"},
      {"data\\minecraft\\worldgen\\noise\\ridge.json", R"({"firstOctave": -8})"},
      {"data/minecraft/dimension/custom.json", R"({"type": "minecraft:custom"})"},
      {"data/minecraft/worldgen/world_preset/normal.json", R"({"dimensions": {
          "minecraft:custom": {"type": "from_preset"},
          "minecraft:overworld": {"generator": {"biome_source":
              {"type": "minecraft:multi_noise", "preset": "minecraft:nether"}}},
          "minecraft:plain": 7}})"},
  });
  const auto r = read_vanilla_preview_archive(bytes_of(archive), "internal:test.zip", "1_21_1");

  // Six entries fail, and their warnings come in archive order, so they can be checked by index.
  // The count is asserted first because the indexing below relies on it.
  ASSERT_EQ(r.warnings.size(), 6u) << ::testing::PrintToString(r.warnings);
  // Just the start is compared, because the parser's own explanation follows. A byte order mark at
  // the start is not skipped, so this otherwise valid file fails.
  EXPECT_THAT(r.warnings[0], StartsWith("Could not parse JSON resource data/minecraft/worldgen/noise/bom.json "
                                        "from internal:test.zip: "));
  EXPECT_THAT(r.warnings[1], StartsWith("Could not parse JSON resource data/minecraft/worldgen/noise/trailing.json "
                                        "from internal:test.zip: "));
  EXPECT_THAT(r.warnings[2], StartsWith("Could not parse JSON resource data/minecraft/worldgen/noise/block.json "
                                        "from internal:test.zip: "));
  // Here reading fails before any parsing. The byte 0xFF cannot occur in UTF-8, and the fixed
  // message can be compared whole.
  EXPECT_EQ(r.warnings[3],
            "Could not read JSON resource data/minecraft/worldgen/density_function/bad_utf8.json from "
            "internal:test.zip: stream did not contain valid UTF-8");
  // The size decides, not the content: the blanks would also fail to parse, but the entry is
  // turned away before that and reported as unreadable.
  EXPECT_EQ(r.warnings[4],
            "Could not read JSON resource data/minecraft/worldgen/density_function/huge.json from "
            "internal:test.zip: entry is larger than 16777216 bytes");
  // The warning shows the name as it stands in the archive, with its backslashes, so it can be
  // found there.
  EXPECT_THAT(r.warnings[5], StartsWith("Could not parse JSON resource data\\minecraft\\dimension_type\\broken.json "
                                        "from internal:test.zip: "));

  EXPECT_THAT(keys_of(r.noises), ElementsAre("minecraft:commented", "minecraft:ridge", "minecraft:scalar"));
  // The address in the string survives, while the header line and the trailing note are gone.
  EXPECT_EQ(r.noises.at("minecraft:commented"), json({{"url", "http://example"}, {"n", 2}}));
  EXPECT_EQ(r.noises.at("minecraft:ridge"), json({{"firstOctave", -8}}));  // the later entry wins
  EXPECT_EQ(r.noises.at("minecraft:scalar"), json(5));
  // The one file in that folder has no name before its ending and gives no id. The density
  // functions below are empty for another reason: both of their files failed to be read.
  EXPECT_TRUE(r.noise_generator_settings.empty());
  EXPECT_TRUE(r.density_functions.empty());
  EXPECT_THAT(keys_of(r.dimension_types), ElementsAre("minecraft:windows"));

  // A dimension file wins over the preset; the preset fills the rest, any JSON type.
  EXPECT_THAT(keys_of(r.dimensions), ElementsAre("minecraft:custom", "minecraft:overworld", "minecraft:plain"));
  // The preset comes later in the archive and has its own "minecraft:custom", yet the dimension
  // file stays. This is not the rule that the later entry wins, which holds between entries with
  // the same id in one folder.
  EXPECT_EQ(r.dimensions.at("minecraft:custom"), json({{"type", "minecraft:custom"}}));
  EXPECT_EQ(r.dimensions.at("minecraft:plain"), json(7));
  // The overworld of this preset asks for the nether preset and gets the nether list, so the
  // preset named in the biome source decides and not the id of the dimension.
  EXPECT_EQ(r.dimensions.at("minecraft:overworld").at("generator").at("biome_source").at("biomes"),
            shared_list("nether.json"));
}

TEST(VanillaPreviewResources, ArchivesThatCannotBeOpenedGiveOneWarning) {
  const std::string whole = testing::make_zip({{"data/minecraft/worldgen/noise/a.json", "{}"}});
  // Empty input, text and a damaged zip. A zip is read from the record at its end, so cutting off
  // the last 10 bytes makes it unreadable although the entry itself is untouched. Just the
  // beginning of that warning is fixed.
  const std::pair<std::string, std::string> cases[] = {
      {"", "Could not inspect internal:test.zip: Not a zip archive"},
      {"not a zip at all", "Could not inspect internal:test.zip: Not a zip archive"},
      {whole.substr(0, whole.size() - 10), "Could not inspect internal:test.zip: "},
  };
  for (const auto& [bytes, warning] : cases) {
    // The project's own files are passed along on purpose: when the archive cannot be opened, they
    // must not be added either, or the result would look like a partial success.
    const auto r = read_vanilla_preview_archive(bytes_of(bytes), "internal:test.zip", "1_21_1",
                                                vanilla_supplement_files());
    ASSERT_EQ(r.warnings.size(), 1u);
    EXPECT_THAT(r.warnings[0], StartsWith(warning));
    EXPECT_TRUE(r.density_functions.empty() && r.noises.empty() && r.dimensions.empty() &&
                r.dimension_types.empty() && r.world_presets.empty() && r.noise_generator_settings.empty());
  }
}

TEST(VanillaPreviewResources, GameDefinitionWinsOverTheProjectsOwn) {
  // Defines one of the three surface functions that the project's own files also supply, so a
  // single read shows both the conflict and the filling of gaps.
  const std::string archive = testing::make_zip({
      {"data/minecraft/worldgen/density_function/overworld/snowcapped_surface.json", R"({"type": "game"})"},
  });
  const auto r =
      read_vanilla_preview_archive(bytes_of(archive), "internal:test.zip", "1_21_1", vanilla_supplement_files());
  EXPECT_THAT(r.warnings, ElementsAre());
  // The two missing functions are added although the archive says nothing about their terrains,
  // and no warning marks the conflict over the first. Without the last argument nothing is added,
  // as the earlier archive test shows with its empty density functions.
  EXPECT_THAT(keys_of(r.density_functions),
              ElementsAre("minecraft:overworld/snowcapped_surface", "minecraft:overworld_amplified/snowcapped_surface",
                          "minecraft:overworld_large_biomes/snowcapped_surface"));
  EXPECT_EQ(r.density_functions.at("minecraft:overworld/snowcapped_surface"), json({{"type", "game"}}));
  EXPECT_EQ(r.density_functions.at("minecraft:overworld_amplified/snowcapped_surface").at("type"), "minecraft:add");
}

}  // namespace
}  // namespace strandel
