/*
 * Builds small profile folders, archives and configuration files in temporary directories and
 * checks what the profile code makes of them. The tests follow the path a profile takes: a path is
 * resolved to a game folder and candidate jars, files are hashed, and the full inspection picks
 * the mod's jar, reads its configuration and turns the record into JSON. Table-driven tests give
 * each case its own directory, so cases cannot affect one another, while the longer tests change
 * one directory step by step and depend on the order of those steps. Many checks compare error
 * text word for word or by its start, so rewording a message in the profile code breaks them.
 */
#include "streams_reflowing/profile.hpp"

#include <gmock/gmock.h>
#include <gtest/gtest.h>

#include <functional>

#include "common/hash.hpp"
#include "streams_reflowing/worker_digest.hpp"
#include "tests/support/streams_profile.hpp"
#include "tests/support/generated_profile.hpp"

namespace strandel::streams_reflowing {
namespace {

namespace fs = std::filesystem;
using testing::TempDir;
using testing::write_file;
using testing::write_mod_jar;
using testing::write_zip;

// Keeps the order of the paths, so a comparison with the result checks sorting as well as
// membership. Dropping the folders lets the expected lists be written without the temporary path.
std::vector<std::string> names_of(const std::vector<fs::path>& paths) {
  std::vector<std::string> out;
  for (const auto& p : paths) out.push_back(p.filename().string());
  return out;
}

// The callback receives a profile folder that already exists and is empty. An empty `game` means
// that the game folder is the profile folder itself.
struct RootCase {
  const char* what;
  std::function<void(const fs::path&)> lay_out;
  const char* game;  // relative to the profile folder
  std::vector<std::string> candidates;
};

TEST(StreamsProfileRoot, GameFolderAndCandidates) {
  const std::vector<RootCase> cases = {
      {"launcher instance wins over its own mods folder",
       [](const fs::path& p) {
         write_file(p / "mmc-pack.json", "{}");
         // Both possible mods folders get a jar with a different name, so the candidate list shows
         // which of the two was read.
         write_mod_jar(p / "mods" / "outer.jar");
         write_mod_jar(p / ".minecraft" / "mods" / "inner.jar");
       },
       ".minecraft", {"inner.jar"}},
      {"instance file without .minecraft uses mods",
       [](const fs::path& p) {
         write_file(p / "mmc-pack.json", "{}");
         write_mod_jar(p / "mods" / "a.jar");
       },
       "", {"a.jar"}},
      {"nested .minecraft/mods without a launcher file",
       [](const fs::path& p) { write_mod_jar(p / ".minecraft" / "mods" / "b.jar"); }, ".minecraft", {"b.jar"}},
      {"neither: the folder itself, no candidates", [](const fs::path& p) { fs::create_directories(p / "other"); }, "",
       {}},
      {"jars only, sorted by name bytes; no subfolders, folders named .jar, hidden names or other extensions",
       [](const fs::path& p) {
         // The expected order follows byte values: 'B' is 0x42, 'a' is 0x61 and 'b' is 0x62,
         // giving B.JAR, a.Jar, b.jar. A sort that ignored case would put a.Jar first. Having
         // b.jar and B.JAR side by side needs a file system that tells case apart.
         write_mod_jar(p / "mods" / "b.jar");
         write_mod_jar(p / "mods" / "B.JAR");
         write_mod_jar(p / "mods" / "a.Jar");
         write_mod_jar(p / "mods" / "sub" / "deep.jar");
         fs::create_directories(p / "mods" / "folder.jar");
         write_file(p / "mods" / "notes.txt", "x");
         // The extension has to match as a whole; one that merely begins with .jar is not enough.
         write_file(p / "mods" / "x.jarx", "x");
         write_file(p / "mods" / ".jar", "a hidden name has no extension");
         fs::create_directories(p / "mods" / ".jar-folder.jar");
       },
       "", {"B.JAR", "a.Jar", "b.jar"}},
      {"a link to a jar counts, a dangling one does not",
       [](const fs::path& p) {
         write_mod_jar(p / "store" / "real.jar");
         // The links are created directly in mods, and creating a link does not make its parent
         // folder, so the folder has to exist first.
         fs::create_directories(p / "mods");
         fs::create_symlink(p / "store" / "real.jar", p / "mods" / "linked.jar");
         // Creating a link succeeds even though its target does not exist, which is how the
         // dangling case is made.
         fs::create_symlink(p / "store" / "gone.jar", p / "mods" / "dangling.jar");
       },
       "", {"linked.jar"}},
  };
  for (const auto& c : cases) {
    TempDir tmp;
    const fs::path profile = tmp / "profile";
    fs::create_directories(profile);
    c.lay_out(profile);
    auto root = resolve_profile_root(profile);
    // A failed ASSERT leaves the whole test, so the cases after it do not run; the EXPECT checks
    // below let the loop go on. The case text is added to each message because the line number
    // alone would not tell the cases apart.
    ASSERT_TRUE(root) << c.what << ": " << root.error();
    // Joining an empty string to a path adds a trailing separator, and the result would not
    // compare equal to `profile`. The empty case is therefore compared with the folder directly.
    EXPECT_EQ(root->game_folder, std::string(c.game).empty() ? profile : profile / c.game) << c.what;
    EXPECT_EQ(names_of(root->candidate_jars), c.candidates) << c.what;
  }
}

TEST(StreamsProfileRoot, PathsThatAreFiles) {
  TempDir tmp;
  write_mod_jar(tmp / "x.JAR");
  auto jar = resolve_profile_root(tmp / "x.JAR");
  ASSERT_TRUE(jar) << jar.error();
  // For a jar given directly, the game folder here is the folder holding it, and the jar is the
  // only candidate. The upper-case extension is accepted, as it is inside mods.
  EXPECT_EQ(jar->game_folder, tmp.path());
  EXPECT_EQ(jar->candidate_jars, std::vector<fs::path>{tmp / "x.JAR"});

  write_file(tmp / "notes.txt", "text");
  write_file(tmp / "x.jarr", "text");
  for (const char* name : {"notes.txt", "x.jarr"})
    EXPECT_EQ(resolve_profile_root(tmp / name).error(), "profile path must be a directory or mod JAR") << name;
  EXPECT_EQ(resolve_profile_root(tmp / "gone").error(), "profile path does not exist: " + (tmp / "gone").string());
}

TEST(StreamsProfileFingerprint, EmptyFileAndErrors) {
  TempDir tmp;
  write_file(tmp / "empty", "");
  // This is the SHA-256 of zero bytes, so an empty file is a valid input with a digest of its own,
  // not an error.
  EXPECT_EQ(sha256_file(tmp / "empty").value(),
            "sha256:e3b0c44298fc1c149afbf4c8996fb92427ae41e4649b934ca495991b7852b855");
  write_file(tmp / "text", "abc");
  EXPECT_EQ(sha256_file(tmp / "text").value(), fingerprint_of("abc"));
  // The length is 7 characters for "sha256:" plus 64 hexadecimal digits for the 32-byte digest.
  EXPECT_EQ(fingerprint_of("abc").size(), 71u);
  EXPECT_EQ(sha256_file(tmp / "gone").error(),
            "Could not open " + (tmp / "gone").string() + ": No such file or directory (os error 2)");
  // On Linux a folder can be opened for reading and fails only when it is read. That is why the
  // message says "read" here but "open" for the absent file, while the worker's digest below uses
  // one wording for both.
  fs::create_directories(tmp / "folder");
  EXPECT_EQ(sha256_file(tmp / "folder").error(),
            "Could not read " + (tmp / "folder").string() + ": Is a directory (os error 21)");

  // The worker's digest gives the same text and fails in its own words.
  EXPECT_EQ(worker::sha256_file(tmp / "text").value(), fingerprint_of("abc"));
  EXPECT_EQ(worker::sha256_file(tmp / "gone").error(),
            "Could not hash " + (tmp / "gone").string() + ": No such file or directory (os error 2)");
  EXPECT_EQ(worker::sha256_file(tmp / "folder").error(),
            "Could not hash " + (tmp / "folder").string() + ": Is a directory (os error 21)");
}

// A one-entry archive whose headers declare a smaller size than the entry
// inflates to.
std::string zip_with_lying_size(const std::string& name, const std::string& bytes, std::uint32_t declared) {
  std::string zip = testing::make_zip({{name, bytes}});
  // Overwrites four bytes with the declared size, lowest byte first, as ZIP stores its numbers. A
  // size of 16 becomes 10 00 00 00 in hexadecimal.
  auto put = [&](std::size_t at) {
    for (int i = 0; i < 4; ++i) zip[at + i] = static_cast<char>((declared >> (8 * i)) & 0xFF);
  };
  // The archive has one entry, so its local header starts at offset 0, and the uncompressed size
  // lies 22 bytes into it.
  put(22);                                  // local header
  // The central directory repeats the size 24 bytes after its signature, and both copies are
  // changed so that they agree with each other. The search takes the first match, so the signature
  // must not occur earlier, in the entry's name or data.
  put(zip.find("PK\x01\x02") + 24);          // central directory
  return zip;
}

// The fixed lines open no table, so the added part may start with a top-level key such as `mods =
// ...` as well as with `[[mods]]`.
std::string metadata_with(const std::string& mods_part) {
  return "modLoader = \"javafml\"\nloaderVersion = \"[4,)\"\n" + mods_part;
}

// An absent version and an empty one mean different things: `{}` in the table expects the jar not
// to be taken for the mod, while "" expects it to be the mod with an empty version.
struct JarCase {
  const char* what;
  std::vector<testing::ZipEntrySpec> entries;
  std::optional<std::string> version;  // none: not the mod
};

TEST(StreamsProfileInspection, WhichJarsAreTheMod) {
  const std::string meta = "META-INF/neoforge.mods.toml";
  const std::vector<JarCase> cases = {
      {"the mod", {{meta, metadata_with("[[mods]]\nmodId = \"streamsreflowing\"\nversion = \"2.10.7\"\n")}}, "2.10.7"},
      {"a placeholder version as written",
       {{meta, metadata_with("[[mods]]\nmodId = \"streamsreflowing\"\nversion = \"${file.jarVersion}\"\n")}},
       "${file.jarVersion}"},
      {"no version", {{meta, metadata_with("[[mods]]\nmodId = \"streamsreflowing\"\n")}}, "unknown"},
      {"a version that is not a string", {{meta, metadata_with("[[mods]]\nmodId = \"streamsreflowing\"\nversion = 3\n")}},
       "unknown"},
      {"an empty version stays empty", {{meta, metadata_with("[[mods]]\nmodId = \"streamsreflowing\"\nversion = \"\"\n")}},
       ""},
      {"second of several mods",
       {{meta, metadata_with("[[mods]]\nmodId = \"lib\"\nversion = \"1\"\n[[mods]]\nmodId = \"streamsreflowing\"\n"
                             "version = \"2.0\"\n")}},
       "2.0"},
      {"id in another case", {{meta, metadata_with("[[mods]]\nmodId = \"StreamsReflowing\"\nversion = \"1\"\n")}}, {}},
      {"metadata only in the old file", {{"META-INF/mods.toml", metadata_with("[[mods]]\nmodId = \"streamsreflowing\"\n")}},
       {}},
      {"metadata name in another case",
       {{"META-INF/NeoForge.mods.toml", metadata_with("[[mods]]\nmodId = \"streamsreflowing\"\n")}}, {}},
      {"mods not an array", {{meta, metadata_with("mods = \"streamsreflowing\"\n")}}, {}},
      {"mods elements not tables", {{meta, metadata_with("mods = [1, \"streamsreflowing\"]\n")}}, {}},
      {"no metadata at all", {{"a.class", "x"}}, {}},
  };
  for (const auto& c : cases) {
    TempDir tmp;
    // The jar goes into a mods folder because inspection is given the folder above it and finds
    // the jar as a candidate there.
    write_zip(tmp / "mods" / "m.jar", c.entries);
    auto profile = inspect_profile(tmp.path());
    // A jar that is not the mod is no failure: inspection must succeed for every case, and only
    // the record says whether the mod was found.
    ASSERT_TRUE(profile) << c.what << ": " << profile.error();
    EXPECT_EQ(profile->available, c.version.has_value()) << c.what;
    EXPECT_EQ(profile->version, c.version) << c.what;
  }
}

TEST(StreamsProfileInspection, FullRecordAndItsJson) {
  TempDir tmp;
  auto p = testing::write_streams_profile(tmp / "profile", 2);
  auto profile = inspect_profile(p.game);
  ASSERT_TRUE(profile) << profile.error();
  ordered_json record = profile_json(*profile);
  // The JSON type keeps keys in the order they were inserted, so this list checks the order of the
  // fields as well as their names.
  std::vector<std::string> keys;
  for (const auto& [key, _] : record.items()) keys.push_back(key);
  EXPECT_EQ(keys, (std::vector<std::string>{"available", "archiveName", "archivePath", "version", "jarFingerprint",
                                             "configPath", "configFingerprint", "values", "warnings"}));
  EXPECT_EQ(record["available"], true);
  EXPECT_EQ(record["archiveName"], "streams-reflowing-2.10.7.jar");
  EXPECT_EQ(record["archivePath"], p.jar.string());
  EXPECT_EQ(record["version"], "2.10.7");
  EXPECT_EQ(record["jarFingerprint"], fingerprint_of(testing::read_file(p.jar)));
  EXPECT_EQ(record["configPath"], p.config.string());
  EXPECT_EQ(record["configFingerprint"], fingerprint_of(testing::read_file(p.config)));
  EXPECT_EQ(record["values"].size(), 18u);
  // Since the JSON type does not sort, the values must already have been inserted in name order.
  EXPECT_EQ(record["values"].begin().key(), "bankNoise");  // byte order of the names
  EXPECT_EQ(record["values"]["terrainAccuracyLevel"], "MEDIUM");
  EXPECT_EQ(record["values"]["plateSize"], 512);
  // JSON numbers compare equal across types, so 512.0 would pass the check above. This one makes
  // sure that the setting stayed an integer.
  EXPECT_TRUE(record["values"]["plateSize"].is_number_integer());
  EXPECT_EQ(record["values"]["wetnessMultiplier"], 1.0);
  EXPECT_EQ(record["values"]["generateRivers"], true);
  EXPECT_EQ(record["warnings"], ordered_json::array());
  // Nothing is kept between calls: a second inspection gives the same record.
  EXPECT_EQ(profile_json(inspect_profile(p.game).value()), record);
}

TEST(StreamsProfileInspection, NotAvailableAndMissingConfiguration) {
  TempDir tmp;
  fs::create_directories(tmp / "empty");
  // A folder without the mod gives a successful result with an empty record, so taking the value
  // directly is valid.
  ordered_json absent = profile_json(inspect_profile(tmp / "empty").value());
  // Comparing the whole text pins the shape for readers of the JSON: absent fields stay as null
  // instead of being left out, `values` is an empty object and `warnings` an empty array. No
  // warning about a missing configuration appears when there is no mod.
  EXPECT_EQ(absent.dump(),
            R"({"available":false,"archiveName":null,"archivePath":null,"version":null,"jarFingerprint":null,)"
            R"("configPath":null,"configFingerprint":null,"values":{},"warnings":[]})");

  // Given as a jar inside an instance: the configuration is looked for beside the mods folder.
  auto p = testing::write_streams_profile(tmp / "profile", 0);
  auto direct = inspect_profile(p.jar).value();
  EXPECT_TRUE(direct.available);
  EXPECT_EQ(direct.config_path, std::nullopt);
  EXPECT_EQ(direct.warnings, std::vector<std::string>{kMissingConfigWarning});

  // A folder where the file should be counts as missing.
  fs::remove(p.config);
  fs::create_directories(p.config);
  auto folder = inspect_profile(p.game).value();
  EXPECT_TRUE(folder.available);
  // The mod stays available without a readable configuration file; only the fingerprint and values
  // are empty, and the warning tells why.
  EXPECT_EQ(folder.config_fingerprint, std::nullopt);
  EXPECT_TRUE(folder.values.empty());
  EXPECT_EQ(folder.warnings, std::vector<std::string>{kMissingConfigWarning});
}

// An empty `error` means that reading must succeed and `values` is compared. Otherwise `values` is
// ignored and the message must begin with `error`; the rest holds the temporary path or the
// parser's own words.
struct ConfigCase {
  const char* what;
  std::string text;
  json values;  // or the error's start in `error`
  std::string error;
};

TEST(StreamsProfileInspection, ConfigurationValues) {
  // Known settings are collected from nested tables into one flat set of names. With plateSize = 1
  // at the top and plateSize = 2 under [general], both land on the same name, and the result is an
  // error instead of a choice between 1 and 2.
  const std::vector<ConfigCase> cases = {
      {"empty file", "", json::object(), ""},
      {"any depth, quoted key, inline table",
       "\"plateSize\" = 7\n[a.b]\nbankNoise = 0.5\nx = { connectRadius = 3 }\n",
       {{"bankNoise", 0.5}, {"connectRadius", 3}, {"plateSize", 7}}, ""},
      {"wrong type reported as it is", "plateSize = \"big\"\ngrowDensity = [1, 2]\n",
       {{"growDensity", {1, 2}}, {"plateSize", "big"}}, ""},
      {"infinite float becomes null", "widthScale = inf\n", {{"widthScale", nullptr}}, ""},
      {"keys inside arrays of tables are not searched", "[[list]]\nplateSize = 1\n", json::object(), ""},
      {"other keys are left out", "plateSizeMax = 1\nunknown = true\n", json::object(), ""},
      {"top level and section", "plateSize = 1\n[general]\nplateSize = 2\n", nullptr,
       "Streams Reflowing config contains duplicate setting plateSize"},
      {"not TOML", "plateSize = = 1\n", nullptr, "Could not parse "},
      {"not UTF-8", "plateSize = 1 # \xff\n", nullptr, "Could not read "},
  };
  for (const auto& c : cases) {
    TempDir tmp;
    write_file(tmp / "c.toml", c.text);
    auto values = config_values(tmp / "c.toml");
    if (c.error.empty()) {
      ASSERT_TRUE(values) << c.what << ": " << values.error();
      // It must start as an object: a default JSON value is null and would not equal the expected
      // empty object when no settings are found.
      json got = json::object();
      for (const auto& [k, v] : *values) got[k] = v;
      EXPECT_EQ(got, c.values) << c.what;
    } else {
      ASSERT_FALSE(values) << c.what;
      EXPECT_THAT(values.error(), ::testing::StartsWith(c.error)) << c.what;
    }
  }
  // Repeats the last case to check the full message, which contains a path the table cannot know
  // beforehand. The byte 0xff is not valid in UTF-8, and although it sits inside a TOML comment
  // the file is still refused.
  TempDir tmp;
  write_file(tmp / "c.toml", "plateSize = 1 # \xff\n");
  EXPECT_EQ(config_values(tmp / "c.toml").error(),
            "Could not read " + (tmp / "c.toml").string() + ": stream did not contain valid UTF-8");
}

// Strays named like jars in mods/ are skipped and named; the rest is
// inspected, the mod found among them.
TEST(StreamsProfileInspection, StrayModFilesAreSkippedAndNamed) {
  TempDir tmp;
  const auto player = testing::write_player_instance(tmp.path(), tmp / "client.jar");
  const auto& instance = player.profile.instance;
  auto root = resolve_profile_root(instance);
  ASSERT_TRUE(root) << root.error();
  // The comparison is with a list of one, so it fails if a stray gets among the candidates as well
  // as if the real jar is lost.
  EXPECT_EQ(root->candidate_jars, std::vector<fs::path>{player.mod});
  std::vector<std::pair<std::string, std::string>> skipped;
  // Name and reason are copied into plain pairs so that the list can be compared, order included,
  // with the expected one.
  for (const auto& stray : root->skipped) skipped.emplace_back(stray.name, stray.reason);
  EXPECT_EQ(skipped, testing::player_stray_mods());

  // No Streams Reflowing among the rest: the strays are still named.
  auto absent = inspect_profile(instance);
  ASSERT_TRUE(absent) << absent.error();
  EXPECT_FALSE(absent->available);
  EXPECT_EQ(absent->warnings, testing::player_stray_notes());

  // With it, it is found beside them.
  write_mod_jar(player.profile.game / "mods" / "streams-reflowing-2.10.7.jar");
  // Without this file the inspection would add the missing-configuration warning once the mod is
  // found, and the warnings below would no longer equal the stray notes alone.
  write_file(player.profile.game / "config" / kConfigFileName, "[general]\n\tplateSize = 512\n");
  auto found = inspect_profile(instance);
  ASSERT_TRUE(found) << found.error();
  EXPECT_TRUE(found->available);
  EXPECT_EQ(found->version, "2.10.7");
  EXPECT_EQ(found->values.at("plateSize"), 512);
  EXPECT_EQ(found->warnings, testing::player_stray_notes());
}

TEST(StreamsProfileInspection, Failures) {
  TempDir tmp;
  auto p = testing::write_streams_profile(tmp / "p", 0);
  const fs::path mods = p.game / "mods";

  // Two matching jars, named in candidate order.
  write_mod_jar(mods / "b-sr.jar");
  // This jar gets its name after b-sr.jar was written, yet comes first in the message, so the
  // order follows the names and not the creation of the files.
  fs::rename(p.jar, mods / "a-sr.jar");
  EXPECT_EQ(inspect_profile(p.game).error(), "The active profile contains multiple Streams Reflowing JARs: a-sr.jar, b-sr.jar");
  fs::remove(mods / "b-sr.jar");
  // Confirms that one matching jar is left and the profile is good again, so the failures below
  // come from what each step adds.
  ASSERT_TRUE(inspect_profile(p.game).value().available);

  // A text file with a jar name given as the profile itself cannot be read.
  write_file(tmp / "notes.jar", "not a zip at all, just some text");
  // A file like this in mods would be skipped with a note, but given as the profile itself it
  // leaves nothing else to inspect, so it is an error.
  EXPECT_EQ(inspect_profile(tmp / "notes.jar").error(),
            "Could not read " + (tmp / "notes.jar").string() + " as a JAR: Not a zip archive");

  // Metadata that is not TOML, not UTF-8, too large, or inflating past its declared size.
  const std::string meta = "META-INF/neoforge.mods.toml";
  struct Bad {
    std::string bytes;
    std::string start;
  };
  // The third text is one byte over the limit and consists only of '#', which is a valid TOML
  // comment, so its size is the only reason to refuse it.
  for (const auto& bad : std::vector<Bad>{
           {"[[mods]\nmodId = 1\n", "Could not parse NeoForge metadata from "},
           {"modId = \"\xff\"\n", "Could not read NeoForge metadata from "},
           {std::string(kMaxMetadataBytes + 1, '#'), "Could not read NeoForge metadata from "},
       }) {
    // Each pass replaces z.jar, while the good a-sr.jar stays beside it. One jar with unreadable
    // metadata thus fails the whole inspection, even though the mod is there to be found.
    write_zip(mods / "z.jar", {{meta, bad.bytes}});
    EXPECT_THAT(inspect_profile(p.game).error(), ::testing::StartsWith(bad.start + (mods / "z.jar").string() + ": "));
  }
  // The entry claims 16 bytes but inflates to 4096. The claim is far below the limit, and the
  // first 16 bytes alone would be a valid comment, so neither trusting the header nor cutting the
  // data short would give the expected error.
  write_file(mods / "z.jar", zip_with_lying_size(meta, std::string(4096, '#'), 16));
  EXPECT_THAT(inspect_profile(p.game).error(),
              ::testing::StartsWith("Could not read NeoForge metadata from " + (mods / "z.jar").string() + ": "));
  // The broken jar has to go, or its metadata error could be reported in place of the
  // configuration error checked next.
  fs::remove(mods / "z.jar");

  // The configuration is read before the jar is hashed.
  write_file(p.config, "plateSize = = 2\n");
  EXPECT_THAT(inspect_profile(p.game).error(), ::testing::StartsWith("Could not parse " + p.config.string() + ": "));
}

}  // namespace
}  // namespace strandel::streams_reflowing
