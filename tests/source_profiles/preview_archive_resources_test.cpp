/*
 * Feeds ZIP files built on the spot, and one real client jar, to
 * read_preview_resources_from_archive and checks what reaches PreviewStackResources. Archives are
 * read one after another into the same stack, so a later one replaces an earlier one's resource
 * together with its recorded origin. Problems become warnings in the stack instead of errors, and
 * the budget object carries the profile's totals from one call to the next. The lenient JSON
 * parser is tested by itself first.
 */
#include "source_profiles/preview_archive_resources.hpp"

#include <gmock/gmock.h>
#include <gtest/gtest.h>

#include "tests/support/temp_dir.hpp"
#include "tests/support/zip_writer.hpp"

namespace strandel {
namespace {

namespace fs = std::filesystem;
using ::testing::ElementsAre;
using ::testing::HasSubstr;
using ::testing::IsEmpty;
using ::testing::StartsWith;

// Lists the ids in the map's own iteration order, which ElementsAre then compares position by
// position.
std::vector<std::string> keys_of(const ResourceMap& map) {
  std::vector<std::string> out;
  for (const auto& [id, value] : map) out.push_back(id);
  return out;
}

TEST(ParsePreviewResourceJson, LenientSteps) {
  struct Case {
    std::string text;
    std::optional<json> value;  // none: refused
  };
  // Leading byte order marks, line comments and a comma before a closing bracket are forgiven;
  // block comments and a missing bracket are not. Text inside strings stays as it is: the slashes
  // in the URL are no comment, and an escaped quote does not end its string, so the slashes after
  // it survive too. A bare number is accepted, so the top level need not be an object.
  const Case cases[] = {
      {"\xEF\xBB\xBF\xEF\xBB\xBF{\"a\":1}", json{{"a", 1}}},
      {"{\"a\": [1, 2,] // note\n}", json{{"a", {1, 2}}}},
      {"{\"url\": \"http://x//y\", \"q\": \"say \\\"//\\\"\"}", json{{"url", "http://x//y"}, {"q", "say \"//\""}}},
      {"{\"a\": 1,\n\t}", json{{"a", 1}}},
      {"[1,2,]   ", json{1, 2}},
      {"[1,2,", std::nullopt},
      {"{\"a\": 1 /* block */}", std::nullopt},
      {"42", json(42)},
  };
  for (const auto& c : cases) {
    SCOPED_TRACE(c.text);
    auto parsed = parse_preview_resource_json(c.text);
    if (c.value) {
      ASSERT_TRUE(parsed.has_value()) << c.text << ": " << parsed.error();
      EXPECT_EQ(*parsed, *c.value) << c.text;
    } else {
      EXPECT_FALSE(parsed.has_value()) << c.text;
    }
  }
}

// A few kilobytes of archive that expand to megabytes of JSON values: every
// archive and the profile as a whole stay within their budget, refused with
// the archive and entry named, and nothing after the refusal is loaded.
TEST(ReadPreviewResourcesFromArchive, ExpandingArchivesStayWithinTheBudget) {
  testing::TempDir tmp;
  auto zeros = [](std::size_t bytes) {  // "[0,0,...,0]" of exactly that many bytes
    std::string text = "[";
    while (text.size() + 3 <= bytes) text += "0,";
    text += "0]";
    return text;
  };
  auto entry = [](int i) { return "data/bomb/worldgen/density_function/f" + std::to_string(i) + ".json"; };
  auto pack = [&](const std::string& name, int entries, std::size_t bytes) {
    std::vector<testing::ZipEntrySpec> specs;
    const std::string text = zeros(bytes);
    for (int i = 0; i < entries; ++i) specs.push_back({entry(i), text});
    testing::write_zip(tmp / name, specs);
    return tmp / name;
  };
  struct Case {
    std::string what;
    std::vector<fs::path> archives;
    ResourceReadBudget budget;
    std::size_t stored;
    std::string warning;  // of the last refusal
  };
  // The entries of huge.zip hold about 16 MiB each, twice the cap for one resource. Those of
  // small.zip hold about 4000 bytes and 2000 zeros each, which the sums in the cases below rest
  // on.
  const fs::path huge = pack("huge.zip", 3, 16u << 20);
  const fs::path small = pack("small.zip", 6, 4000);
  // An entry over the cap is skipped by itself, so the last warning names entry 2, the third one.
  // With 10000 bytes for an archive, two entries fit and the third would reach about 12000; the
  // second archive repeats the same ids, so 2 remain stored. With 30000 for the profile, the first
  // archive takes about 24000, one more entry fits and entry 1 is refused. With 7000 values, three
  // entries take about 6000 and entry 3 is refused; the archive after it adds no warning.
  const Case cases[] = {
      {"an entry over the resource cap", {huge}, {}, 0,
       "Could not read JSON resource " + entry(2) + " from label: entry is larger than 8388608 bytes"},
      {"the archive's bytes", {small, small}, {.archive_bytes = 10'000}, 2,
       "Could not read JSON resource " + entry(2) + " from label: the archive's resources exceed 10000 bytes; "
       "nothing more is read from " + small.string()},
      {"the profile's bytes", {small, small}, {.profile_bytes = 30'000}, 6,
       "Could not read JSON resource " + entry(1) + " from label: the profile's resources exceed 30000 bytes; "
       "nothing more is read from " + small.string()},
      {"the profile's values", {small, small}, {.profile_values = 7'000}, 3,
       "Could not read JSON resource " + entry(3) + " from label: the profile's resources exceed 7000 JSON values; "
       "nothing more is read from " + small.string()},
  };
  // Taken by copy because reading changes the budget: the two archives of a case share one, while
  // the table itself stays const.
  for (auto c : cases) {
    SCOPED_TRACE(c.what);
    PreviewStackResources stack;
    for (const auto& archive : c.archives) read_preview_resources_from_archive(archive, "label", stack, c.budget);
    EXPECT_EQ(stack.density_functions.size(), c.stored);
    ASSERT_FALSE(stack.warnings.empty());
    EXPECT_EQ(stack.warnings.back(), c.warning);
  }
}

TEST(ReadPreviewResourcesFromArchive, SelectsEntriesByPathAndKind) {
  testing::TempDir tmp;
  const fs::path jar = tmp / "mod.jar";
  // An entry counts when it reads data, a namespace, a known kind, then a name ending in .json,
  // with backslashes taken as slashes. Further folders stay in the id, as in example:a/b. The rest
  // fail on one point each: no name after the kind, an empty namespace, the wrong letter case, an
  // empty name, a kind that is not collected, or a folder. Being passed over is normal and earns
  // no warning.
  testing::write_zip(jar, {
      {"data/minecraft/dimension/overworld.json", "{\"type\":\"minecraft:overworld\"}"},
      {"data/minecraft/dimension_type/overworld_caves.json", "{}"},
      {"data/example/worldgen/noise_settings/sky.json", "{}"},
      {"data\\example\\worldgen\\noise\\ridge.json", "{}"},
      {"data/example/worldgen/density_function/a/b.json", "[1,2]"},
      {"data/minecraft/worldgen/noise.json", "{}"},
      {"data/minecraft/dimension.json", "{}"},
      {"data//dimension/x.json", "{}"},
      {"Data/minecraft/dimension/x.json", "{}"},
      {"data/minecraft/dimension/x.JSON", "{}"},
      {"data/minecraft/dimension/.json", "{}"},
      {"data/minecraft/worldgen/biome/plains.json", "{}"},
      {"data/minecraft/dimension/folder/", ""},
  });
  PreviewStackResources stack;
  ResourceReadBudget budget;
  read_preview_resources_from_archive(jar, "mod_jar:mods/mod.jar", stack, budget);
  EXPECT_THAT(stack.warnings, IsEmpty());
  EXPECT_THAT(keys_of(stack.dimensions), ElementsAre("minecraft:overworld"));
  EXPECT_THAT(keys_of(stack.dimension_types), ElementsAre("minecraft:overworld_caves"));
  EXPECT_THAT(keys_of(stack.noise_generator_settings), ElementsAre("example:sky"));
  EXPECT_THAT(keys_of(stack.noises), ElementsAre("example:ridge"));
  EXPECT_THAT(keys_of(stack.density_functions), ElementsAre("example:a/b"));
  EXPECT_EQ(stack.density_functions.at("example:a/b"), json({1, 2}));
  // The origin is the label handed in by the caller, not the path of the archive that was opened.
  EXPECT_EQ(stack.origins.noises.at("example:ridge"), "mod_jar:mods/mod.jar");
  EXPECT_EQ(stack.origins.dimensions.size(), stack.dimensions.size());
}

TEST(ReadPreviewResourcesFromArchive, LaterArchiveWinsAndProblemsBecomeWarnings) {
  testing::TempDir tmp;
  testing::write_zip(tmp / "a.jar", {{"data/minecraft/dimension/overworld.json", "{\"from\":\"a\"}"},
                                     {"data/a/worldgen/noise/n.json", "{}"}});
  // The two bad entries stand before good.json, so finding b:good later proves that a refused
  // entry does not end the archive. In latin1.json the byte E9 is followed by a quote, which is
  // not valid UTF-8, so that entry fails as unreadable rather than as bad JSON.
  testing::write_zip(tmp / "b.zip", {
      {"data/minecraft/dimension/overworld.json", "{\"from\":\"b\"}"},
      {"data\\b\\worldgen\\noise\\bad.json", "{\"a\": /* no */ 1}"},
      {"data/b/worldgen/noise/latin1.json", "{\"name\":\"caf\xE9\"}"},
      {"data/b/worldgen/noise/good.json", "{}"},
  });
  // Begins with a ZIP entry's signature but has no directory, so the file opens and then fails on
  // inspection. missing.zip below fails one step earlier, at opening.
  testing::write_file(tmp / "corrupt.zip", "PK\x03\x04 not really a zip");
  PreviewStackResources stack;
  ResourceReadBudget budget;
  read_preview_resources_from_archive(tmp / "a.jar", "mod_jar:mods/a.jar", stack, budget);
  read_preview_resources_from_archive(tmp / "b.zip", "datapack_zip:datapacks/b.zip", stack, budget);
  read_preview_resources_from_archive(tmp / "corrupt.zip", "datapack_zip:datapacks/corrupt.zip", stack, budget);
  read_preview_resources_from_archive(tmp / "missing.zip", "datapack_zip:datapacks/missing.zip", stack, budget);

  EXPECT_EQ(stack.dimensions.at("minecraft:overworld"), json({{"from", "b"}}));
  EXPECT_EQ(stack.origins.dimensions.at("minecraft:overworld"), "datapack_zip:datapacks/b.zip");
  EXPECT_THAT(keys_of(stack.noises), ElementsAre("a:n", "b:good"));
  // Warnings keep the order in which archives and entries were read, and quote an entry's name as
  // the archive spells it, backslashes included.
  ASSERT_EQ(stack.warnings.size(), 4u);
  EXPECT_THAT(stack.warnings[0], StartsWith("Could not parse JSON resource data\\b\\worldgen\\noise\\bad.json from "
                                            "datapack_zip:datapacks/b.zip: "));
  EXPECT_THAT(stack.warnings[1], StartsWith("Could not read JSON resource data/b/worldgen/noise/latin1.json from "
                                            "datapack_zip:datapacks/b.zip: "));
  EXPECT_EQ(stack.warnings[2].rfind("Could not inspect selected preview source " + (tmp / "corrupt.zip").string() + ": ", 0), 0u);
  EXPECT_THAT(stack.warnings[3], HasSubstr("Could not open selected preview source " + (tmp / "missing.zip").string() +
                                           ": No such file or directory"));
}

TEST(ReadPreviewResourcesFromArchive, RealClientJarFeedsEveryKind) {
  const fs::path client = testing::shared_dir() / "fixtures" / "client-1.21.1.jar";
  PreviewStackResources stack;
  // The default limits must leave room for the whole client jar; if they were too tight, a warning
  // would appear here.
  ResourceReadBudget budget;
  read_preview_resources_from_archive(client, "vanilla_client_extra:client.jar", stack, budget);
  EXPECT_THAT(stack.warnings, IsEmpty());
  EXPECT_TRUE(stack.density_functions.contains("minecraft:overworld/continents"));
  EXPECT_TRUE(stack.noise_generator_settings.contains("minecraft:overworld"));
  EXPECT_TRUE(stack.dimension_types.contains("minecraft:the_nether"));
  EXPECT_EQ(stack.origins.density_functions.size(), stack.density_functions.size());
}

}  // namespace
}  // namespace strandel
