/*
 * Checks the JSON form of a source profile summary: the exact text written, the values read back,
 * and the input refused or tolerated. One sample record runs through most of the tests. It is
 * written, sometimes altered by one text replacement, then read again, and the result or the error
 * text is compared. The replacements search for literal pieces of the written text, so changing a
 * sample value, the key order or the spacing of the output breaks those cases as well. The last
 * test covers the positional array form, which the catalogue and preview source readers take
 * besides objects.
 */
#include "source_profiles/source_profile_summary.hpp"

#include <gmock/gmock.h>
#include <gtest/gtest.h>

#include <limits>

namespace strandel {
namespace {

using ::testing::HasSubstr;

// Values are picked to strain the format: characters that need escaping, the ends of the integer
// ranges, and optionals both set and unset. The literals searched for by `edited` repeat values
// from here, so change both together.
NativeSourceProfileSummary sample_summary() {
  NativeSourceProfileSummary s;
  s.schema = std::string(kSourceProfileSummarySchema);
  // The quotes, the backslash, the newline and the 0x01 byte must come out escaped, while the two
  // UTF-8 bytes of the accented letter must pass through unchanged.
  s.profile_name = "Pack \"quoted\" \\ caf\xC3\xA9\n\x01";
  s.source_path = "/home/u/pack";
  s.source_kind = NativeSourceProfileKind::file;
  s.fingerprint = "profile-summary:1.21.1:/home/u/pack:mods=1";
  s.runtime_identity = {"1.20.1", "neoforge", "47.1.0"};
  // 18446744073709551615 fits neither a signed 64-bit integer nor a double exactly, so a detour
  // through either type would show up in the text.
  s.inventory.mods = std::numeric_limits<std::uint64_t>::max();
  s.inventory.warnings = 1;
  NativeSourceProfilePreviewSource source;
  source.key = "mod_jar:mods/a.jar";
  source.name = "a.jar";
  source.kind = "mod_jar";
  source.relative_path = "mods/a.jar";
  source.namespaces = {"ex"};
  source.dimensions = {"ex:sky"};
  source.custom_dimensions = {"ex:sky"};
  source.worldgen_entries = 3;
  source.structure_entries = 2;
  source.version = "1.0";
  source.content_fingerprint = "md5:unavailable";
  s.preview_sources = {source};
  s.worldgen.structures = {"ex:tower"};
  s.worldgen.structure_sets = {"ex:a", "ex:b"};
  // The first rule has both optionals and a negative salt; the second leaves both optionals unset,
  // which must be written as null, and holds the largest and smallest signed 64-bit values.
  s.worldgen.placement_rules = {
      {"ex:a", {"ex:tower"}, 32, 8, -7, "linear", 0.1, "legacy_type_1", "a.jar"},
      {"ex:b", {"ex:tower"}, std::numeric_limits<std::int64_t>::max(), 0, std::numeric_limits<std::int64_t>::min(),
       "triangular", std::nullopt, std::nullopt, "a.jar"},
  };
  // Listed out of order on purpose: capital M (77) sorts before small m (109), so the written text
  // must put `Minecraft:plains` first.
  s.biome_colors = {{"minecraft:river", "#0000ff"}, {"Minecraft:plains", "#00ff00"}};
  s.biome_color_modes.surface = s.biome_colors;
  s.biome_color_modes.water = {{"minecraft:river", "#0000ff"}};
  s.warnings = {"Could not hash x: y"};
  return s;
}

TEST(SummaryRecord, EmptySummaryWritesEveryKey) {
  NativeSourceProfileSummary s;
  // The schema is the one field set by hand. The rest of the expected text therefore fixes the
  // defaults of a fresh record, such as `directory` and `unknown`, along with the key order.
  s.schema = std::string(kSourceProfileSummarySchema);
  EXPECT_EQ(write_source_profile_summary(s),
            R"({"schema":"orven-strandel-next.source-profile-summary.v1","profileName":"","sourcePath":"",)"
            R"("sourceKind":"directory","fingerprint":"","runtimeIdentity":{"minecraftVersion":"1.21.1",)"
            R"("loaderId":"neoforge","loaderVersion":"unknown"},"inventory":{"mods":0,"datapacks":0,)"
            R"("resourcepacks":0,"configs":0,"namespaces":0,"dimensions":0,"structures":0,"structureSets":0,)"
            R"("densityFunctions":0,"noises":0,"biomes":0,"templatePools":0,"previewSources":0,"warnings":0},)"
            R"("previewSources":[],"worldgen":{"structures":[],"structureSets":[],"templatePools":[],)"
            R"("placementRules":[]},"biomeColors":{},"biomeColorModes":{"surface":{},"grass":{},"foliage":{},)"
            R"("water":{}},"warnings":[]})");
}

TEST(SummaryRecord, RoundTripsByteForByte) {
  const auto s = sample_summary();
  const std::string written = write_source_profile_summary(s);
  EXPECT_THAT(written, HasSubstr(R"("profileName":"Pack \"quoted\" \\ café\n\u0001")"));
  EXPECT_THAT(written, HasSubstr(R"("biomeColors":{"Minecraft:plains":"#00ff00","minecraft:river":"#0000ff"})"));
  EXPECT_THAT(written, HasSubstr(R"("frequency":0.1,"frequencyMethod":"legacy_type_1")"));
  // Unset optionals keep their keys with a null value, although the reader also accepts a rule
  // that lacks both keys.
  EXPECT_THAT(written, HasSubstr(R"("salt":-9223372036854775808,"spreadType":"triangular","frequency":null,)"
                                 R"("frequencyMethod":null)"));
  EXPECT_THAT(written, HasSubstr(R"("mods":18446744073709551615)"));
  auto read = read_source_profile_summary(written);
  ASSERT_TRUE(read.has_value()) << read.error();
  // Comparing the records as well as the texts matters: a field forgotten by both writer and
  // reader would still give two equal texts.
  EXPECT_EQ(*read, s);
  EXPECT_EQ(write_source_profile_summary(*read), written);
}

// Replaces the first occurrence of `from` in the written sample.
std::string edited(const std::string& from, const std::string& to) {
  std::string text = write_source_profile_summary(sample_summary());
  auto at = text.find(from);
  // Throwing keeps a case from running on unaltered text. A case that expects success would
  // otherwise pass without having tested its edit.
  if (at == std::string::npos) throw std::runtime_error("sample lacks " + from);
  return text.replace(at, from.size(), to);
}

TEST(SummaryRecord, ReaderRefusesWhatTheWriterNeverWrites) {
  struct Case {
    std::string name;
    std::string text;
    std::string message;  // empty: reads
  };
  // Counts must be plain integers in range: 2.0 and 1e3 are refused although they are whole
  // numbers, and the largest count plus one is refused, not wrapped. The reader is lenient about
  // unknown keys, another schema name, repeated colour keys and a rule without its optionals, but
  // not about other missing fields or a repeated field name.
  const Case cases[] = {
      {"count -1", edited(R"("mods":18446744073709551615)", R"("mods":-1)"), "expected u64"},
      {"count 2.0", edited(R"("mods":18446744073709551615)", R"("mods":2.0)"), "expected u64"},
      {"count 1e3", edited(R"("mods":18446744073709551615)", R"("mods":1e3)"), "expected u64"},
      {"count too large", edited(R"("mods":18446744073709551615)", R"("mods":18446744073709551616)"), "expected u64"},
      {"no warnings", edited(R"(,"warnings":["Could not hash x: y"]})", "}"), "missing field `warnings`"},
      {"no water", edited(R"(,"water":{"minecraft:river":"#0000ff"})", ""), "missing field `water`"},
      {"kind File", edited(R"("sourceKind":"file")", R"("sourceKind":"File")"), "`directory` or `file`"},
      {"kind FILE", edited(R"("sourceKind":"file")", R"("sourceKind":"FILE")"), "`directory` or `file`"},
      {"kind empty", edited(R"("sourceKind":"file")", R"("sourceKind":"")"), "`directory` or `file`"},
      {"two names", edited(R"("profileName":)", R"("profileName":"x","profileName":)"), "duplicate field `profileName`"},
      {"repeated colour key reads", edited(R"("Minecraft:plains":"#00ff00")", R"("Minecraft:plains":"#111111","Minecraft:plains":"#00ff00")"), ""},
      {"extra keys read", edited(R"("loaderId")", R"("extra":[{"x":null}],"loaderId")"), ""},
      {"other schema reads", edited(kSourceProfileSummarySchema.data(), "something-else"), ""},
      {"colour not a string", edited(R"("#00ff00")", "65280"), "expected a string"},
      {"null count", edited(R"("structures":0)", R"("structures":null)"), "expected u64"},
      {"source without version", edited(R"("version":"1.0",)", ""), "missing field `version`"},
      {"source entries -1", edited(R"("worldgenEntries":3)", R"("worldgenEntries":-1)"), "expected u64"},
      {"source entries 1.5", edited(R"("worldgenEntries":3)", R"("worldgenEntries":1.5)"), "expected u64"},
      {"rule salt too large", edited(R"("salt":-7)", R"("salt":9223372036854775808)"), "expected i64"},
      {"rule without source", edited(R"(,"source":"a.jar"})", "}"), "missing field `source`"},
      {"rule without salt", edited(R"("salt":-7,)", ""), "missing field `salt`"},
      {"rule without optionals", edited(R"("frequency":0.1,"frequencyMethod":"legacy_type_1",)", ""), ""},
      {"catalogue without rules", edited(R"(,"placementRules":[)", R"(,"rules":[)"), "missing field `placementRules`"},
      {"trailing text", write_source_profile_summary(sample_summary()) + " x", "syntax error"},
      {"not json", "{", "syntax error"},
  };
  for (const auto& c : cases) {
    SCOPED_TRACE(c.name);
    auto read = read_source_profile_summary(c.text);
    if (c.message.empty()) {
      EXPECT_TRUE(read.has_value()) << read.error();
    } else {
      // Leaves the test at once if the text was accepted, because there would be no error to look
      // at on the next line.
      ASSERT_FALSE(read.has_value());
      EXPECT_THAT(read.error(), HasSubstr(c.message));
    }
  }
  // Of two equal colour keys the later one wins, so `#111111` gives way to `#00ff00`. The edit
  // lands in `biomeColors`, which is written before `biomeColorModes` with the same entry.
  auto repeated = read_source_profile_summary(edited(R"("Minecraft:plains":"#00ff00")",
                                                     R"("Minecraft:plains":"#111111","Minecraft:plains":"#00ff00")"));
  EXPECT_EQ(repeated->biome_colors.at("Minecraft:plains"), "#00ff00");
  // An unknown key is dropped on reading: writing the record again gives the plain sample text.
  auto extra = read_source_profile_summary(edited(R"("loaderId")", R"("extra":1,"loaderId")"));
  EXPECT_EQ(write_source_profile_summary(*extra), write_source_profile_summary(sample_summary()));
}

TEST(SummaryRecord, CatalogueAndSourceArrayForms) {
  // In array form the position replaces the key, in the order in which the object form is written:
  // structures, structure sets, template pools, rules, and within a rule from the set id to the
  // source. The integer 1 given as frequency becomes the double 1.0 and is written as `1.0`, and
  // the catalogue is written back as an object.
  auto catalog = read_worldgen_catalog(*parse_record_json(
      R"([["ex:t"],[],[],[["ex:s",["ex:t"],4,1,0,"linear",1,null,"a.jar"]]])"));
  ASSERT_TRUE(catalog.has_value()) << catalog.error();
  ASSERT_EQ(catalog->placement_rules.size(), 1u);
  EXPECT_EQ(catalog->placement_rules[0].frequency, 1.0);
  EXPECT_EQ(catalog->placement_rules[0].frequency_method, std::nullopt);
  EXPECT_EQ(dump_compact(worldgen_catalog_json(*catalog)),
            R"({"structures":["ex:t"],"structureSets":[],"templatePools":[],"placementRules":[{"setId":"ex:s",)"
            R"("structures":["ex:t"],"spacing":4,"separation":1,"salt":0,"spreadType":"linear","frequency":1.0,)"
            R"("frequencyMethod":null,"source":"a.jar"}]})");
  // Three parts instead of four: the rules are absent, and a short array is refused, not filled up
  // with defaults.
  EXPECT_FALSE(read_worldgen_catalog(*parse_record_json(R"([[],[],[]])")).has_value());

  // Version and content fingerprint are the tenth and eleventh elements. The same array cut to ten
  // elements is refused below.
  auto source = read_preview_source(
      *parse_record_json(R"(["k","n","mod_jar","r",[],[],0,0,[],"v","md5:unavailable"])"));
  ASSERT_TRUE(source.has_value()) << source.error();
  EXPECT_EQ(source->version, "v");
  EXPECT_FALSE(read_preview_source(*parse_record_json(R"(["k","n","mod_jar","r",[],[],0,0,[],"v"])")).has_value());
}

}  // namespace
}  // namespace strandel
