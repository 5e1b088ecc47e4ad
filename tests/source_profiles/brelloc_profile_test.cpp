/*
 * Runs load_brelloc_profile_config against profiles built from ZIP files in a temporary folder, so
 * the search for the jar, the JSON parse and the outline checks are tested as one path.
 * valid_config supplies a document that passes, and write_config_jar packs a document at the entry
 * path the loader looks for. The first test covers which jar is found, the second covers failures
 * of the profile as a whole, and the third covers a config that was found but is refused.
 */
#include "source_profiles/brelloc_profile.hpp"

#include <gmock/gmock.h>
#include <gtest/gtest.h>

#include "tests/support/temp_dir.hpp"
#include "tests/support/zip_writer.hpp"

namespace strandel {
namespace {

namespace fs = std::filesystem;
using ::testing::StartsWith;

// Gives every group one number and two text members, so an accepted config also proves that text
// under _comment and scale_doc escapes the numeric check. The outline cases below show that a
// plain key doc does not escape it.
json valid_config() {
  json groups = json::object();
  for (auto g : {"peaks", "summitBand", "rangeVariation", "gorges", "belt", "surface", "limits"})
    groups[g] = json{{"height", 7}, {"_comment", "text"}, {"scale_doc", "text"}};
  groups["_schema"] = "orven.vantrel.terrain-config.v1";
  groups["note"] = "top-level members pass unchanged";
  return groups;
}

void write_config_jar(const fs::path& jar, const std::string& config) {
  testing::write_zip(jar, {{"META-INF/MANIFEST.MF", "x"}, {std::string(kBrellocConfigEntry), config}});
}

TEST(BrellocProfile, FindsTheOneConfigJar) {
  testing::TempDir tmp;
  const fs::path mods = tmp / "pack" / "mods";
  json config = valid_config();
  // limits is taken out and appended again as raw text, so that its members stand in the file as b
  // before a. The closing brace of the dump turns into a comma and the raw text brings the new
  // brace, which keeps the document valid JSON.
  config.erase("limits");
  std::string text = config.dump();
  text.back() = ',';
  write_config_jar(mods / "orven_worldgen-1.0.jar", text + R"("limits":{"b":1,"a":2}})");
  // None of the next three files may count as a config jar: one has the entry under a capital
  // Data, one is no ZIP, and one holds a good config but lies a folder below mods. The unreadable
  // jar is passed over instead of failing the whole search.
  testing::write_zip(mods / "other.jar", {{"Data/orven_worldgen/vantrel/terrain_config.json", "{}"}});
  testing::write_file(mods / "broken.jar", "not a zip");
  write_config_jar(mods / "sub" / "deep.jar", valid_config().dump());

  // The profile root, the same root padded with blanks, a tab and a newline, and the mods folder
  // itself must all lead to the same jar.
  for (std::string path : {(tmp / "pack").string(), "  " + (tmp / "pack").string() + "\t\n", mods.string()}) {
    auto found = load_brelloc_profile_config(path);
    ASSERT_TRUE(found.has_value()) << found.error();
    EXPECT_EQ(found->archive_name, "orven_worldgen-1.0.jar");
    EXPECT_EQ(found->config.at("limits"), json({{"a", 2}, {"b", 1}}));
    // The first 48 characters end just after the config key, so this pins archiveName before
    // config without spelling out the config.
    EXPECT_EQ(brelloc_profile_config_json(*found).dump().substr(0, 48),
              R"({"archiveName":"orven_worldgen-1.0.jar","config")");
  }
  // A single jar profile, whatever the case of its extension.
  fs::copy_file(mods / "orven_worldgen-1.0.jar", tmp / "Single.JAR");
  EXPECT_EQ(load_brelloc_profile_config((tmp / "Single.JAR").string())->archive_name, "Single.JAR");
  // Here the folder passed is itself the mods folder, with its name in capitals, and the jar
  // directly inside it is found.
  fs::create_directories(tmp / "MODS");
  fs::copy_file(mods / "orven_worldgen-1.0.jar", tmp / "MODS" / "upper.jar");
  EXPECT_EQ(load_brelloc_profile_config((tmp / "MODS").string())->archive_name, "upper.jar");
}

TEST(BrellocProfile, ProfileLevelFailures) {
  testing::TempDir tmp;
  const fs::path mods = tmp / "pack" / "mods";
  write_config_jar(mods / "a.jar", valid_config().dump());
  write_config_jar(mods / "b.jar", valid_config().dump());
  testing::write_zip(tmp / "pack.zip", {{std::string(kBrellocConfigEntry), valid_config().dump()}});
  fs::create_directories(tmp / "empty");
  struct Case {
    std::string path;
    std::string message;
  };
  // Two jars are refused even though their configs are identical: nothing picks a winner, and the
  // message lists both names in order. pack.zip holds a good config at the right path, yet gets
  // the same answer as an empty folder, because a lone archive has to be a jar.
  const Case cases[] = {
      {"   ", "Load a source profile containing orven_worldgen before opening Brelloc."},
      {(tmp / "gone").string(), "The active source profile no longer exists: " + (tmp / "gone").string() + "."},
      {(tmp / "pack").string(),
       "The active source profile contains multiple Brelloc configs: a.jar, b.jar. Keep exactly one orven_worldgen "
       "JAR active."},
      {(tmp / "pack.zip").string(),
       "The active source profile contains no JAR with data/orven_worldgen/vantrel/terrain_config.json."},
      {(tmp / "empty").string(),
       "The active source profile contains no JAR with data/orven_worldgen/vantrel/terrain_config.json."},
  };
  for (const auto& c : cases) {
    auto result = load_brelloc_profile_config(c.path);
    ASSERT_FALSE(result.has_value()) << c.path;
    EXPECT_EQ(result.error(), c.message);
  }
}

TEST(BrellocProfile, OutlineChecks) {
  // Starts from a fresh valid config for each case, so a change made for one case cannot leak into
  // the next.
  auto with = [](const std::function<void(json&)>& change) {
    json config = valid_config();
    change(config);
    return config.dump();
  };
  struct Case {
    std::string name;
    std::string document;
    std::string message;  // before " Source: <jar>."; empty: accepted
  };
  // One message is given even when several things are wrong. A group that is null or an array
  // counts as missing, and summitBand is reported before the text value in limits is looked at.
  // Within a group the keys go in sorted order: belt holds doc, docs and zeta, where docs is a
  // number and passes, so the text in doc is named and the boolean in zeta is not.
  const Case cases[] = {
      {"valid", valid_config().dump(), ""},
      {"numbers", with([](json& c) { c["peaks"] = {{"a", -2.5}, {"b", 1e3}, {"_", "skip"}}; }), ""},
      {"empty group", with([](json& c) { c["belt"] = json::object(); }), ""},
      {"array", "[]", "Brelloc config must be a JSON object."},
      {"no schema", with([](json& c) { c.erase("_schema"); }), "Brelloc config must declare schema orven.vantrel.terrain-config.v1."},
      {"other version", with([](json& c) { c["_schema"] = "orven.vantrel.terrain-config.v2"; }),
       "Brelloc config must declare schema orven.vantrel.terrain-config.v1."},
      {"missing group", with([](json& c) { c.erase("gorges"); }), "Brelloc config group 'gorges' is missing."},
      {"null group", with([](json& c) { c["peaks"] = nullptr; }), "Brelloc config group 'peaks' is missing."},
      {"array group, later bad group hidden",
       with([](json& c) {
         c["summitBand"] = json::array();
         c["limits"]["x"] = "7";
       }),
       "Brelloc config group 'summitBand' is missing."},
      {"smallest bad key", with([](json& c) { c["belt"] = {{"zeta", true}, {"doc", "x"}, {"docs", 1}}; }),
       "Brelloc value 'belt.doc' must be numeric."},
      {"string number", with([](json& c) { c["surface"]["level"] = "7"; }), "Brelloc value 'surface.level' must be numeric."},
      {"null value", with([](json& c) { c["limits"]["max"] = nullptr; }), "Brelloc value 'limits.max' must be numeric."},
  };
  testing::TempDir tmp;
  for (const auto& c : cases) {
    SCOPED_TRACE(c.name);
    // The same file is rewritten in each round, so the profile holds one config jar at a time and
    // cannot run into the multiple-configs failure.
    const fs::path jar = tmp / "mods" / "orven.jar";
    write_config_jar(jar, c.document);
    auto result = load_brelloc_profile_config(tmp.path().string());
    if (c.message.empty()) {
      ASSERT_TRUE(result.has_value()) << result.error();
    } else {
      ASSERT_FALSE(result.has_value());
      EXPECT_EQ(result.error(), c.message + " Source: " + jar.string() + ".");
    }
  }
  write_config_jar(tmp / "mods" / "orven.jar", "{ not json");
  EXPECT_THAT(load_brelloc_profile_config(tmp.path().string()).error(),
              StartsWith("Could not parse data/orven_worldgen/vantrel/terrain_config.json from " +
                         (tmp / "mods" / "orven.jar").string() + ": "));
  // One byte over the limit is enough for a refusal. Blanks alone would not parse either, so
  // getting the read message rather than the parse message shows that the size is checked first.
  write_config_jar(tmp / "mods" / "orven.jar", std::string(kMaxBrellocConfigBytes + 1, ' '));
  EXPECT_THAT(load_brelloc_profile_config(tmp.path().string()).error(),
              StartsWith("Could not read data/orven_worldgen/vantrel/terrain_config.json from "));
}

}  // namespace
}  // namespace strandel
