/*
 * Checks what scanning mod and resource archives yields: names counted from entry paths, placement
 * rules from structure set files, and biome colours. A scan returns the sets of its own archive
 * and also merges them into a profile-wide set, the colour maps and the warnings, which the caller
 * passes in and may share between scans. The order of scans therefore decides which archive wins
 * and where a warning stands in the list. Archives are written into a temporary folder for the
 * test at hand, and problems with them are expected as warnings, not as failed calls.
 */
#include "source_profiles/worldgen_inventory.hpp"

#include <gmock/gmock.h>
#include <gtest/gtest.h>

#include "tests/support/temp_dir.hpp"
#include "tests/support/zip_writer.hpp"

namespace strandel {
namespace {

namespace fs = std::filesystem;
using ::testing::ElementsAre;
using ::testing::IsEmpty;
using ::testing::StartsWith;

// A std::set iterates in byte order, so the names given to ElementsAre must be listed in that
// order too.
std::vector<std::string> list(const std::set<std::string>& s) { return {s.begin(), s.end()}; }

// `own` is what the scan returned for the one archive; the other three are the accumulators it
// filled.
struct Scanned {
  WorldgenInventorySets own;
  WorldgenInventorySets profile;
  NativeBiomeColorModes colours;
  std::vector<std::string> warnings;
};

// Starts from empty accumulators, so the outcome depends on this archive alone. Tests about
// several archives call the scanner directly and keep the accumulators between calls.
Scanned scan_one(const fs::path& archive) {
  Scanned s;
  s.own = scan_archive_worldgen_inventory(archive, s.profile, s.colours, s.warnings);
  return s;
}

// Both arguments are pasted in as raw JSON, not quoted or escaped, so they must be valid JSON
// values themselves.
std::string structure_set(const std::string& placement, const std::string& structures = R"(["minecraft:a"])") {
  return R"({"structures":)" + structures + R"(,"placement":)" + placement + "}";
}

TEST(WorldgenInventory, CountsByEntryName) {
  testing::TempDir tmp;
  // Several entries are there to be left out: a .txt file, a folder entry, an upper-case `DATA`
  // root and an empty namespace. Backslashes work as separators, so `ex:tower` is found.
  // Subfolders stay in the name, as in `minecraft:cave/lush`. `other`, which has just a noise
  // settings file, adds neither a namespace nor a dimension, while `orven_vantrel` counts as a
  // namespace through its world preset.
  testing::write_zip(tmp / "a.jar", {
      {"data/minecraft/worldgen/biome/plains.json", "{}"},
      {"data/minecraft/worldgen/biome/cave/lush.json", "{}"},
      {"data/minecraft/worldgen/biome/readme.txt", "x"},
      {"data/minecraft/worldgen/noise_settings/overworld.json", "{}"},
      {"data/other/worldgen/noise_settings/x.json", "{}"},
      {"data/minecraft/dimension/overworld.json", "{}"},
      {"data/orven_vantrel/worldgen/world_preset/vantrel.json", "{}"},
      {"data\\ex\\worldgen\\structure\\tower.json", "{}"},
      {"data/ex/worldgen/template_pool/tower/start.json", "{}"},
      {"data/ex/worldgen/density_function/d.json", "{}"},
      {"data/ex/worldgen/noise/n.json", "{}"},
      {"DATA/up/worldgen/noise/n.json", "{}"},
      {"data//worldgen/biome/x.json", R"({"effects":{"water_color":255}})"},
      {"data/ex/worldgen/biome/", ""},
  });
  auto s = scan_one(tmp / "a.jar");
  EXPECT_THAT(s.warnings, IsEmpty());
  EXPECT_THAT(list(s.own.namespaces), ElementsAre("ex", "minecraft", "orven_vantrel"));
  EXPECT_THAT(list(s.own.biomes), ElementsAre("minecraft:cave/lush", "minecraft:plains"));
  EXPECT_THAT(list(s.own.dimensions), ElementsAre("minecraft:overworld"));
  EXPECT_THAT(list(s.own.structures), ElementsAre("ex:tower"));
  EXPECT_THAT(list(s.own.template_pools), ElementsAre("ex:tower/start"));
  EXPECT_THAT(list(s.own.density_functions), ElementsAre("ex:d"));
  EXPECT_THAT(list(s.own.noises), ElementsAre("ex:n"));
  // Read as a biome file although it counts nothing.
  EXPECT_EQ(s.colours.surface.at(":x"), "#0000ff");
  // 255 is 0x0000ff. Without a grass colour the surface map takes the water colour, but the grass
  // map itself gets no entry, as the next line checks.
  EXPECT_EQ(s.colours.water.at(":x"), "#0000ff");
  EXPECT_FALSE(s.colours.grass.contains(":x"));
  // With a single archive scanned, the profile-wide set must equal the archive's own.
  EXPECT_EQ(list(s.profile.biomes), list(s.own.biomes));
}

TEST(WorldgenInventory, PlacementRulesFromStructureSets) {
  struct Case {
    std::string name;
    std::string file;
    // nullopt means that the file gives no rule. It must do so without a warning, and its set id
    // still counts.
    std::optional<NativeStructurePlacementRule> rule;  // without setId and source
  };
  // Leaves the set id and the source blank; the loop fills them in, since they come from the entry
  // name and the archive's file name, not from the JSON.
  auto rule = [](std::vector<std::string> structures, std::int64_t spacing, std::int64_t separation, std::int64_t salt,
                 std::string spread, std::optional<double> frequency = {}, std::optional<std::string> method = {}) {
    return NativeStructurePlacementRule{"", std::move(structures), spacing, separation, salt, std::move(spread),
                                        frequency, std::move(method), ""};
  };
  // A rule needs whole numbers with 0 <= separation < spacing, so 8/8, 0/0, 8/-1 and a spacing of
  // 32.0 give none. Optional fields are softer: a salt of 1.5 becomes 0, an unknown reduction
  // method is dropped, and a spread type that is not a string becomes linear, yet the unknown
  // string `Linear` discards the rule. Structures may be strings or objects with a `structure`
  // key; b, a, 7, b ends as a, b.
  const Case cases[] = {
      {"defaults", structure_set(R"({"type":"minecraft:random_spread","spacing":32,"separation":8})"),
       rule({"minecraft:a"}, 32, 8, 0, "linear")},
      {"bare suffix", structure_set(R"({"type":"random_spread","spacing":2,"separation":1,"salt":-7})"),
       rule({"minecraft:a"}, 2, 1, -7, "linear")},
      {"rings", structure_set(R"({"type":"minecraft:concentric_rings","distance":32})"), std::nullopt},
      {"separation equals spacing", structure_set(R"({"type":"minecraft:random_spread","spacing":8,"separation":8})"),
       std::nullopt},
      {"spacing 0", structure_set(R"({"type":"minecraft:random_spread","spacing":0,"separation":0})"), std::nullopt},
      {"negative separation", structure_set(R"({"type":"minecraft:random_spread","spacing":8,"separation":-1})"),
       std::nullopt},
      {"float spacing", structure_set(R"({"type":"minecraft:random_spread","spacing":32.0,"separation":8})"),
       std::nullopt},
      {"Linear", structure_set(R"({"type":"minecraft:random_spread","spacing":9,"separation":1,"spread_type":"Linear"})"),
       std::nullopt},
      {"numeric spread type",
       structure_set(R"({"type":"minecraft:random_spread","spacing":9,"separation":1,"spread_type":3})"),
       rule({"minecraft:a"}, 9, 1, 0, "linear")},
      {"frequency and method",
       structure_set(R"({"type":"minecraft:random_spread","spacing":9,"separation":1,"spread_type":"triangular",)"
                     R"("frequency":1,"frequency_reduction_method":"legacy_type_4","salt":1.5})"),
       rule({"minecraft:a"}, 9, 1, 0, "triangular", 1.0)},
      {"structures merged",
       structure_set(R"({"type":"minecraft:random_spread","spacing":9,"separation":1,)"
                     R"("frequency_reduction_method":"legacy_type_2"})",
                     R"(["minecraft:b",{"structure":"minecraft:a","weight":3},7,"minecraft:b"])"),
       rule({"minecraft:a", "minecraft:b"}, 9, 1, 0, "linear", {}, "legacy_type_2")},
      {"no structures", structure_set(R"({"type":"minecraft:random_spread","spacing":9,"separation":1})", "[7]"),
       std::nullopt},
      {"empty placement", structure_set("{}"), std::nullopt},
  };
  for (const auto& c : cases) {
    SCOPED_TRACE(c.name);
    testing::TempDir tmp;
    testing::write_zip(tmp / "sets.zip", {{"data/ex/worldgen/structure_set/s.json", c.file}});
    auto s = scan_one(tmp / "sets.zip");
    EXPECT_THAT(s.warnings, IsEmpty());
    // Checked before the rule, because a set whose placement is not usable must still be counted.
    EXPECT_THAT(list(s.own.structure_sets), ElementsAre("ex:s"));
    if (!c.rule) {
      EXPECT_THAT(s.own.placement_rules, IsEmpty());
      continue;
    }
    ASSERT_EQ(s.own.placement_rules.size(), 1u);
    // Copied since the table is const and the two names are the same for all the cases.
    auto expected = *c.rule;
    expected.set_id = "ex:s";
    expected.source = "sets.zip";
    EXPECT_EQ(s.own.placement_rules.at("ex:s"), expected);
  }
}

TEST(WorldgenInventory, BiomeAndColourFiles) {
  testing::TempDir tmp;
  // The colour file takes objects with r, g and b, or an integer: 255, 0, 16 becomes `#ff0010` and
  // 12 becomes `#00000c`. Skipped without a warning are a hex string, a channel of 256, an object
  // without b, and 16777216, which is one more than 0xffffff. In the biome file for plains, -1 and
  // 1.5 are not colours, but 4159204 is 0x3f76e4 and still reaches the water map.
  testing::write_zip(tmp / "colours.zip", {
      // The colour file wins over the biome file of the same archive, whatever the order.
      {"data/minecraft/worldgen/biome_colors.json",
       R"({"minecraft:plains":{"r":255,"g":0,"b":16},"minecraft:x":"#ffffff","minecraft:y":{"r":256,"g":0,"b":0},)"
       R"("minecraft:z":{"r":1,"g":2},"minecraft:w":16777216,"custom":12})"},
      {"data/minecraft/worldgen/biome/plains.json",
       R"({"effects":{"grass_color":-1,"foliage_color":1.5,"water_color":4159204}})"},
      {"data/minecraft/worldgen/biome/forest.json", R"({"effects":{"grass_color":7979098,"foliage_color":5877296}})"},
  });
  testing::write_zip(tmp / "later.jar", {{"data/minecraft/worldgen/biome/plains.json",
                                          R"({"effects":{"grass_color":9551193}})"}});
  WorldgenInventorySets profile;
  NativeBiomeColorModes colours;
  std::vector<std::string> warnings;
  scan_archive_worldgen_inventory(tmp / "colours.zip", profile, colours, warnings);
  EXPECT_EQ(colours.surface.at("minecraft:plains"), "#ff0010");
  EXPECT_EQ(colours.water.at("minecraft:plains"), "#3f76e4");
  EXPECT_FALSE(colours.grass.contains("minecraft:plains"));
  // 7979098 is 0x79c05a, the grass colour. It is preferred to the foliage colour for the surface
  // when a biome has both.
  EXPECT_EQ(colours.surface.at("minecraft:forest"), "#79c05a");
  EXPECT_EQ(colours.foliage.at("minecraft:forest"), "#59ae30");
  EXPECT_EQ(colours.surface.at("custom"), "#00000c");
  for (auto skipped : {"minecraft:x", "minecraft:y", "minecraft:z", "minecraft:w"})
    EXPECT_FALSE(colours.surface.contains(skipped)) << skipped;

  // A later archive's biome file beats an earlier archive's colour file.
  scan_archive_worldgen_inventory(tmp / "later.jar", profile, colours, warnings);
  // 9551193 is 0x91bd59. The colour file's precedence holds within its own archive, so `#ff0010`
  // from the first scan is overwritten here.
  EXPECT_EQ(colours.surface.at("minecraft:plains"), "#91bd59");
  EXPECT_THAT(warnings, IsEmpty());
}

TEST(WorldgenInventory, LaterArchiveRuleWinsProfileWide) {
  testing::TempDir tmp;
  const std::string set = structure_set(R"({"type":"minecraft:random_spread","spacing":20,"separation":4})");
  testing::write_zip(tmp / "first.jar", {{"data/example/worldgen/structure_set/towers.json", set}});
  testing::write_zip(tmp / "second.jar", {{"data/example/worldgen/structure_set/towers.json",
                                           structure_set(R"({"type":"minecraft:random_spread","spacing":40,"separation":4})")}});
  // Same set id, but a placement that gives no rule. Scanning it last shows that it does not erase
  // the rule left by the second archive.
  testing::write_zip(tmp / "third.jar", {{"data/example/worldgen/structure_set/towers.json",
                                          structure_set(R"({"type":"minecraft:concentric_rings"})")}});
  WorldgenInventorySets profile;
  NativeBiomeColorModes colours;
  std::vector<std::string> warnings;
  auto first = scan_archive_worldgen_inventory(tmp / "first.jar", profile, colours, warnings);
  scan_archive_worldgen_inventory(tmp / "second.jar", profile, colours, warnings);
  scan_archive_worldgen_inventory(tmp / "third.jar", profile, colours, warnings);
  // The result returned for the first archive stays as it was; the later scans change the
  // profile-wide set alone.
  EXPECT_EQ(first.placement_rules.at("example:towers").spacing, 20);
  EXPECT_EQ(profile.placement_rules.at("example:towers").spacing, 40);
  EXPECT_EQ(profile.placement_rules.at("example:towers").source, "second.jar");
  EXPECT_THAT(list(profile.structure_sets), ElementsAre("example:towers"));
}

TEST(WorldgenInventory, UnreadableArchivesAndEntriesWarn) {
  testing::TempDir tmp;
  testing::write_file(tmp / "broken.zip", "not a zip at all");
  // The byte 0xE9 on its own is not valid UTF-8, so that entry fails while being read as text. The
  // lone brace is valid text and fails one step later, in the JSON parser, hence the two different
  // messages.
  testing::write_zip(tmp / "entries.zip", {
      {"data/ex/worldgen/biome/latin1.json", "{\"effects\":\"caf\xE9\"}"},
      {"data/ex/worldgen/biome/bad.json", "{"},
      {"data/ex/worldgen/biome/good.json", R"({"effects":{"water_color":1}})"},
  });
  WorldgenInventorySets profile;
  NativeBiomeColorModes colours;
  std::vector<std::string> warnings;
  auto broken = scan_archive_worldgen_inventory(tmp / "broken.zip", profile, colours, warnings);
  EXPECT_THAT(list(broken.biomes), IsEmpty());
  // Must stop here on a mismatch, since the next line indexes the list.
  ASSERT_EQ(warnings.size(), 1u);
  EXPECT_THAT(warnings[0], StartsWith("Could not inspect archive " + (tmp / "broken.zip").string() + ": "));
  // A path without a file fails on opening, whereas the broken file above opened and failed on
  // inspection. The warning is appended to the same list, so it lands at index 1.
  scan_archive_worldgen_inventory(tmp / "missing.zip", profile, colours, warnings);
  EXPECT_THAT(warnings[1], StartsWith("Could not open archive " + (tmp / "missing.zip").string() + ": "));
  auto entries = scan_archive_worldgen_inventory(tmp / "entries.zip", profile, colours, warnings);
  // Two warnings from the earlier archives plus two from this one. The good entry beside the bad
  // ones is still read, as its water colour shows.
  ASSERT_EQ(warnings.size(), 4u);
  EXPECT_THAT(warnings[2], StartsWith("Could not read worldgen JSON data/ex/worldgen/biome/latin1.json from "));
  EXPECT_THAT(warnings[3], StartsWith("Could not parse worldgen JSON data/ex/worldgen/biome/bad.json from "));
  EXPECT_THAT(list(entries.biomes), ElementsAre("ex:bad", "ex:good", "ex:latin1"));  // names still count
  EXPECT_EQ(colours.water.at("ex:good"), "#000001");
}

}  // namespace
}  // namespace strandel
