/*
 * Checks changing settings in the Streams Reflowing TOML file, from the value to the file on disk.
 * Validation turns a JSON value into TOML text or an error; patching puts that text in place of
 * the old value and leaves the rest of the text as it was; applying does this to the installed
 * profile, with a fingerprint check and a backup first. The tests follow that order. Those for
 * applying share a fixture with a written profile and look closely at what surrounds the text:
 * owner, mode, attributes, links, and leftovers after a failure.
 */
#include "streams_reflowing/config_patch.hpp"

#include <gmock/gmock.h>
#include <gtest/gtest.h>

#include <sys/resource.h>
#include <sys/stat.h>
#include <sys/wait.h>
#include <unistd.h>

#include <cmath>
#include <csignal>

#include "tests/support/file_attributes.hpp"
#include "tests/support/processes.hpp"
#include "tests/support/streams_profile.hpp"

namespace strandel::streams_reflowing {
namespace {

namespace fs = std::filesystem;
using testing::TempDir;

// Lets the tests write a change set as a JSON object. Names in it are unique, so no emplace is
// lost to an earlier entry.
ChangeSet changes(const json& object) {
  ChangeSet out;
  for (const auto& [k, v] : object.items()) out.emplace(k, v);
  return out;
}

std::string outside(const std::string& name) { return "Streams Reflowing setting " + name + " is outside its supported range"; }

TEST(StreamsSettings, ValuesAndTheirText) {
  struct Case {
    std::string name;
    json value;
    std::string text;  // the TOML text, or the error
    bool ok;
  };
  // Bounds are inclusive, so the decimal settings are tried at the bound and at the neighbouring
  // double just outside it. Integer settings go by the JSON type: 5.0 and 1e3 are refused although
  // whole. 9223372036854775808 does not fit a signed 64-bit integer and is refused as no integer,
  // while -9223372036854775808 fits and fails on the range instead. Decimal settings accept
  // integers, and 2.0 is written as 2.
  const std::vector<Case> cases = {
      {"generateRivers", true, "true", true},
      {"containmentBerm", false, "false", true},
      {"generateRivers", 1, "Streams Reflowing setting generateRivers must be boolean", false},
      {"terrainAccuracyLevel", "EXTREME", "\"EXTREME\"", true},
      {"terrainAccuracyLevel", "high", "Streams Reflowing setting terrainAccuracyLevel has an unsupported value", false},
      {"terrainAccuracyLevel", 3, "Streams Reflowing setting terrainAccuracyLevel must be a string", false},
      {"plateSize", -1, "-1", true},
      {"plateSize", 8192, "8192", true},
      {"plateSize", -2, outside("plateSize"), false},
      {"plateSize", 8193, outside("plateSize"), false},
      {"plateSize", json::parse("5.0"), "Streams Reflowing setting plateSize must be an integer", false},
      {"plateSize", json::parse("1e3"), "Streams Reflowing setting plateSize must be an integer", false},
      {"plateSize", json::parse("9223372036854775808"), "Streams Reflowing setting plateSize must be an integer", false},
      {"plateSize", json::parse("-9223372036854775808"), outside("plateSize"), false},
      {"plateSize", "5", "Streams Reflowing setting plateSize must be an integer", false},
      {"connectRadius", 96, "96", true},
      {"connectRadius", 97, outside("connectRadius"), false},
      {"minStreamLength", 0, "0", true},
      {"wetnessMultiplier", 1, "1", true},
      {"wetnessMultiplier", 0.05, "0.05", true},
      {"wetnessMultiplier", std::nextafter(0.05, 0.0), outside("wetnessMultiplier"), false},
      {"wetnessMultiplier", 20, "20", true},
      {"wetnessMultiplier", std::nextafter(20.0, 21.0), outside("wetnessMultiplier"), false},
      {"growDensity", 0.1, "0.1", true},
      {"growDensity", std::nextafter(0.1, 0.0), outside("growDensity"), false},
      {"growDensity", 0.1 + 0.2, "0.30000000000000004", true},
      {"growDensity", "0.5", "Streams Reflowing setting growDensity must be a finite number", false},
      {"lakeMinArea", 64, "64", true},
      {"lakeMinArea", 63.999999, outside("lakeMinArea"), false},
      {"lakeMaxArea", json::parse("1e8"), "100000000", true},
      {"lakeMaxArea", json::parse("100000000.000000001"), "100000000", true},  // reads as 1e8 itself
      {"lakeMaxArea", json::parse("100000000.00000001"), outside("lakeMaxArea"), false},  // the next double up
      {"maxWidth", json::parse("2.0"), "2", true},
      {"bankNoise", json::parse("-0.0"), "-0", true},
      {"streamDepth", json::parse("1.25"), "1.25", true},
      {"nonsense", true, "unsupported Streams Reflowing setting: nonsense", false},
  };
  for (const auto& c : cases) {
    auto text = validate_value(c.name, c.value);
    // Must stop on a mismatch: the next line reads either the value or the error, depending on
    // which one the case promises.
    ASSERT_EQ(text.has_value(), c.ok) << c.name << " " << c.value.dump();
    EXPECT_EQ(c.ok ? *text : text.error(), c.text) << c.name << " " << c.value.dump();
  }
  // The number of settings and the two ends of the list are fixed here, so adding, removing or
  // moving one at either end has to be done knowingly.
  ASSERT_EQ(setting_specs().size(), 18u);
  EXPECT_STREQ(setting_specs().front().name, "generateRivers");
  EXPECT_STREQ(setting_specs().back().name, "connectRadius");
}

// The text is the shortest decimal that reads back as the same double, written without an
// exponent: 1e8 gives 100000000 and 1e-7 gives 0.0000001. Whole numbers get no fraction, and
// negative zero keeps its sign.
TEST(StreamsSettings, DecimalText) {
  EXPECT_EQ(decimal_text(0.05), "0.05");
  EXPECT_EQ(decimal_text(2.0), "2");
  EXPECT_EQ(decimal_text(1e8), "100000000");
  EXPECT_EQ(decimal_text(0.1 + 0.2), "0.30000000000000004");
  EXPECT_EQ(decimal_text(-0.0), "-0");
  EXPECT_EQ(decimal_text(1e-7), "0.0000001");
  // Exact comparison is intended here; the text must give back the identical double, also for a
  // third and for the double just above 20.
  for (double v : {0.05, 0.1, 1.0 / 3.0, std::nextafter(20.0, 21.0), 123456.789}) EXPECT_EQ(std::stod(decimal_text(v)), v);
}

TEST(StreamsPatch, LineRewrites) {
  struct Case {
    std::string before;
    json change;
    std::string after;  // same as before: unchanged
  };
  // What stands up to and including the equals sign is kept, then come one space and the new
  // value. So `plateSize=512` becomes `plateSize= 1024`, and blanks that trail the old value are
  // dropped. A following comment stays, and a # inside a string does not start one. An array over
  // several lines is replaced as a whole. In the inline table two two-byte letters precede the
  // setting, so an offset counted in characters would fall two bytes short.
  const std::vector<Case> cases = {
      {"  plateSize = 512 # plate size in blocks", {{"plateSize", 1024}}, "  plateSize = 1024 # plate size in blocks"},
      {"plateSize=512", {{"plateSize", 1024}}, "plateSize= 1024"},
      {"plateSize =   512   ", {{"plateSize", 1024}}, "plateSize = 1024"},
      {"\tplateSize\t=\t512", {{"plateSize", 64}}, "\tplateSize\t= 64"},
      {"terrainAccuracyLevel = \"MEDIUM\" #quality", {{"terrainAccuracyLevel", "HIGH"}},
       "terrainAccuracyLevel = \"HIGH\" #quality"},
      {"terrainAccuracyLevel = \"A#B\" # real", {{"terrainAccuracyLevel", "LOW"}}, "terrainAccuracyLevel = \"LOW\" # real"},
      {"terrainAccuracyLevel = \"a\\\"#b\" # after", {{"terrainAccuracyLevel", "MAX"}},
       "terrainAccuracyLevel = \"MAX\" # after"},
      {"terrainAccuracyLevel = \"X\" # say \"hi\" # twice", {{"terrainAccuracyLevel", "MAX"}},
       "terrainAccuracyLevel = \"MAX\" # say \"hi\" # twice"},
      {"terrainAccuracyLevel = 'a#b'", {{"terrainAccuracyLevel", "MAX"}}, "terrainAccuracyLevel = \"MAX\""},
      {"terrainAccuracyLevel = 'a#b' # c", {{"terrainAccuracyLevel", "MAX"}}, "terrainAccuracyLevel = \"MAX\" # c"},
      {"generateRivers = true # a = b", {{"generateRivers", false}}, "generateRivers = false # a = b"},
      {"wetnessMultiplier = 1.0", {{"wetnessMultiplier", 0.05}}, "wetnessMultiplier = 0.05"},
      {"lakeMaxArea = 5.0", {{"lakeMaxArea", json::parse("1e8")}}, "lakeMaxArea = 100000000"},
      {"bankNoise = 1", {{"bankNoise", json::parse("-0.0")}}, "bankNoise = -0"},
      {"plateSizeLimit = 3\nplateSize = 1", {{"plateSize", 64}}, "plateSizeLimit = 3\nplateSize = 64"},
      {"[general]\nplateSize = 1 # in a section", {{"plateSize", 64}}, "[general]\nplateSize = 64 # in a section"},
      // Where the parser finds a setting, also quoted, dotted or in an inline table.
      {"\"plateSize\" = 1", {{"plateSize", 64}}, "\"plateSize\" = 64"},
      {"general.plateSize = 1", {{"plateSize", 64}}, "general.plateSize = 64"},
      {"t = { a = \"\xc3\xbc\xc3\xbc\", plateSize = 1, b = 2 } # c", {{"plateSize", 64}},
       "t = { a = \"\xc3\xbc\xc3\xbc\", plateSize = 64, b = 2 } # c"},
      {"plateSize = [\n  1,\n  2\n] # c\nb = 1", {{"plateSize", 64}}, "plateSize = 64 # c\nb = 1"},
      {"\xef\xbb\xbfplateSize = 1 # after a byte-order mark", {{"plateSize", 64}},
       "\xef\xbb\xbfplateSize = 64 # after a byte-order mark"},
      // Never inside a string or a comment that only looks like a setting.
      {"note = \"\"\"\nplateSize = 7\n\"\"\"\nplateSize = 1\n", {{"plateSize", 64}},
       "note = \"\"\"\nplateSize = 7\n\"\"\"\nplateSize = 64\n"},
      {"x = 'plateSize = 4' # plateSize = 5\nplateSize = 1", {{"plateSize", 64}},
       "x = 'plateSize = 4' # plateSize = 5\nplateSize = 64"},
      {"#plateSize = 10\nplateSize = 1", {{"plateSize", 64}}, "#plateSize = 10\nplateSize = 64"},
      {"  # plateSize = 10\nplateSize = 1", {{"plateSize", 64}}, "  # plateSize = 10\nplateSize = 64"},
      {"baseWidth = 1\nplateSize = 1", {{"baseWidth", 2.5}, {"plateSize", 3}}, "baseWidth = 2.5\nplateSize = 3"},
  };
  for (const auto& c : cases) {
    auto after = patch_config_text(c.before, changes(c.change));
    // Prints the input and the parser's message when a case is refused, and stops before the
    // missing text is used.
    ASSERT_TRUE(after) << c.before << ": " << after.error();
    EXPECT_EQ(*after, c.after) << c.before;
  }
}

TEST(StreamsPatch, LineEndingsSurvive) {
  const json change = {{"plateSize", 7}};
  // Endings may be mixed within one file, so the ending of the patched line must come from that
  // line and not from the file as a whole. A last line without a line break does not gain one, and
  // trailing blank lines stay.
  for (const auto& [before, after] : std::vector<std::pair<std::string, std::string>>{
           {"a = 1\r\nplateSize = 1\r\nb = 2\r\n", "a = 1\r\nplateSize = 7\r\nb = 2\r\n"},
           {"a = 1\nplateSize = 1\nb = 2\n", "a = 1\nplateSize = 7\nb = 2\n"},
           {"a = 1\r\nplateSize = 1\nb = 2\r\n", "a = 1\r\nplateSize = 7\nb = 2\r\n"},
           {"a = 1\nplateSize = 1 # x\r\n", "a = 1\nplateSize = 7 # x\r\n"},
           {"a = 1\nplateSize = 1", "a = 1\nplateSize = 7"},
           {"plateSize = 1\n\n\n", "plateSize = 7\n\n\n"},
       }) {
    auto patched = patch_config_text(before, changes(change));
    ASSERT_TRUE(patched) << before << ": " << patched.error();
    EXPECT_EQ(*patched, after) << before;
  }
  const std::string text = testing::streams_config_text();
  // With nothing to change, patching returns the text byte for byte. Applying is stricter and
  // refuses an empty change set.
  EXPECT_EQ(patch_config_text(text, {}).value(), text);
}

TEST(StreamsPatch, Refusals) {
  struct Case {
    std::string text;
    json change;
    std::string error;
  };
  // A setting is looked for by its bare name in whatever table holds it, so one at the top and one
  // under [general] count as duplicates. A bad value is reported ahead of a missing setting:
  // growDensity gets the number error although the text does not contain it. One setting that
  // cannot be changed refuses the whole set, even if another could be.
  const std::vector<Case> cases = {
      {"#plateSize = 10\n", {{"plateSize", 64}}, "Streams Reflowing config does not contain setting plateSize"},
      {"", {{"plateSize", 64}}, "Streams Reflowing config does not contain setting plateSize"},
      {"note = \"\"\"\nplateSize = 7\n\"\"\"\n", {{"plateSize", 64}},
       "Streams Reflowing config does not contain setting plateSize"},
      {"x = 'plateSize = 4'\n", {{"plateSize", 64}}, "Streams Reflowing config does not contain setting plateSize"},
      {"[plateSize]\nx = 1\n", {{"plateSize", 64}},
       "Streams Reflowing config holds plateSize as a table, not a value; change it in the file itself"},
      {"plateSize.x = 1\n", {{"plateSize", 64}},
       "Streams Reflowing config holds plateSize as a table, not a value; change it in the file itself"},
      {"plateSize = 1\n[general]\nplateSize = 2\n", {{"plateSize", 64}},
       "Streams Reflowing config contains duplicate setting plateSize"},
      {"baseWidth = 1\nplateSize = 1\nplateSize = 2\n", {{"baseWidth", 9}, {"plateSize", 64}},
       "Streams Reflowing setting baseWidth is outside its supported range"},
      // The smallest name by bytes decides which error is reported first.
      {"x = 1\n", {{"Zeta", 1}, {"plateSize", "x"}}, "unsupported Streams Reflowing setting: Zeta"},
      {"x = 1\n", {{"growDensity", "x"}, {"zeta", 1}}, "Streams Reflowing setting growDensity must be a finite number"},
      {"plateSize = 1\n", {{"bankNoise", 1}, {"plateSize", 2}}, "Streams Reflowing config does not contain setting bankNoise"},
  };
  for (const auto& c : cases) {
    auto patched = patch_config_text(c.text, changes(c.change));
    ASSERT_FALSE(patched) << c.text;
    EXPECT_EQ(patched.error(), c.error) << c.text;
  }
  // Text the TOML parser refuses is not patched at all.
  for (std::string text : {"\xe2\x80\x83plateSize = 1\n", "a = 1\r\r\nplateSize = 1 \r", "plateSize = \n",
                           "plateSize.x = 3\nplateSize = 1\n"}) {
    // The four texts fail for different reasons: an em space before the key, carriage returns
    // without a line feed, no value after the equals sign, and a name used both as a table and as
    // a value.
    auto patched = patch_config_text(text, changes({{"plateSize", 64}}));
    ASSERT_FALSE(patched) << text;
    EXPECT_THAT(patched.error(), ::testing::StartsWith("Could not parse the Streams Reflowing config: ")) << text;
    // The parser's position is passed on, so that the user can find the spot in the file.
    EXPECT_THAT(patched.error(), ::testing::HasSubstr(" at line ")) << text;
  }
}

// Writes a fresh profile for each test. Helpers give the current fingerprint, the sorted contents
// of the configuration folder and the backup path for a stamp, and `old_text` is what the file
// must still hold after a refusal.
class StreamsApply : public ::testing::Test {
 protected:
  StreamsApply() : p(testing::write_streams_profile(tmp / "profile")) {}
  // Both value() calls throw when the inspection failed or gave no fingerprint, so a broken setup
  // cannot pass for an unchecked apply.
  std::string fingerprint() { return inspect_profile(p.game).value().config_fingerprint.value(); }
  // Directory iteration has no fixed order, hence the sort. Listing the whole folder also reveals
  // leftover temporary files, whose names the tests do not need to know.
  std::vector<std::string> folder_names() {
    std::vector<std::string> out;
    for (const auto& e : fs::directory_iterator(p.config.parent_path())) out.push_back(e.path().filename().string());
    std::sort(out.begin(), out.end());
    return out;
  }
  // The stamp is appended as given, so a test can use a short word or an impossibly long one
  // instead of a date.
  fs::path backup(const std::string& stamp) { return p.config.parent_path() / ("streamsreflowing-common.toml.qrn-backup-" + stamp); }

  // Has to come before `p`, which the constructor initialises with a path inside this folder.
  TempDir tmp;
  testing::StreamsProfile p;
  const std::string old_text = testing::streams_config_text();
};

TEST_F(StreamsApply, ChangesValuesKeepsTheRestAndBacksUp) {
  ::chmod(p.config.c_str(), 0640);
  // What the game folder's owner gave the file: an ACL, an attribute, and
  // (as root) another owner; the changed file keeps them.
  testing::set_attribute(p.config, testing::kAclAccess, testing::posix_acl_access(0640, {{1234, 6}}));
  testing::set_attribute(p.config, "user.orven.host", "player");
  // Giving a file to another user needs root. Without it the test still covers the mode, the ACL
  // and the attribute.
  if (::geteuid() == 0) ASSERT_EQ(::chown(p.config.c_str(), 1234, 1234), 0);
  // Attributes and status are recorded after the whole setup. With an ACL in place the group bits
  // of the mode show its mask, so the later comparison uses the recorded mode and not a literal
  // 0640.
  const auto attributes = testing::attributes_at(p.config);
  struct stat before{};
  ASSERT_EQ(::stat(p.config.c_str(), &before), 0);
  auto result = apply_config_changes(p.game, changes({{"plateSize", 1024}, {"baseWidth", 2.5}}), "20260102-030405",
                                     fingerprint());
  ASSERT_TRUE(result) << result.error();
  EXPECT_EQ(result->config_path, p.config.string());
  EXPECT_EQ(result->backup_path, backup("20260102-030405").string());
  // Listed by name, so baseWidth comes before plateSize although it was given second.
  EXPECT_EQ(result->changed_keys, (std::vector<std::string>{"baseWidth", "plateSize"}));
  auto fresh = inspect_profile(p.game).value();
  EXPECT_EQ(result->config_fingerprint, fresh.config_fingerprint);
  EXPECT_EQ(fresh.values["plateSize"], 1024);
  EXPECT_EQ(fresh.values["baseWidth"], 2.5);
  EXPECT_EQ(testing::read_file(backup("20260102-030405")), old_text);
  // Builds the wanted file from the old text by replacing just the two settings; both searched
  // pieces are 15 characters long. Comparing the whole file then proves that comments, order and
  // line endings survived.
  std::string expected = old_text;
  expected.replace(expected.find("plateSize = 512"), 15, "plateSize = 1024");
  expected.replace(expected.find("baseWidth = 1.0"), 15, "baseWidth = 2.5");
  EXPECT_EQ(testing::read_file(p.config), expected);
  struct stat st{};
  ASSERT_EQ(::stat(p.config.c_str(), &st), 0);
  // The mask 07777 keeps the permission, set-id and sticky bits and leaves out the file type.
  EXPECT_EQ(st.st_mode & 07777, before.st_mode & 07777);
  EXPECT_EQ(st.st_uid, before.st_uid);
  EXPECT_EQ(st.st_gid, before.st_gid);
  EXPECT_EQ(testing::attributes_at(p.config), attributes);
  // No temporary file is left beside it.
  EXPECT_EQ(folder_names(), (std::vector<std::string>{"streamsreflowing-common.toml",
                                                     "streamsreflowing-common.toml.qrn-backup-20260102-030405"}));
  // Compared as dumped text, so the key order counts too. It also shows that `ownerNotKept` is
  // absent when the owner was kept.
  EXPECT_EQ(apply_result_json(*result).dump(),
            ordered_json({{"configPath", p.config.string()},
                          {"backupPath", backup("20260102-030405").string()},
                          {"configFingerprint", *fresh.config_fingerprint},
                          {"changedKeys", {"baseWidth", "plateSize"}}})
                .dump());
}

// Applied by a user who may not give the file back its owner and group (a
// child that became user 4321, in a folder it may write), the settings file
// and its backup become that user's with no set-id bits, giving its group no
// more than the file gave others, and the answer says so in words. Setting
// the scene needs root.
TEST_F(StreamsApply, AFileWhoseOwnerCannotBeKeptIsNamedInTheAnswer) {
  if (::geteuid() != 0) GTEST_SKIP() << "files of other owners need root";
  // Walks from the configuration folder up to the temporary folder. User 4321 needs search
  // permission on each step of the path, and write permission in the configuration folder, where
  // the new file and the backup are created.
  for (fs::path at = p.config.parent_path(); at != tmp.path().parent_path(); at = at.parent_path()) {
    ASSERT_EQ(::chmod(at.c_str(), at == p.config.parent_path() ? 0777 : 0755), 0) << at;
  }
  ASSERT_EQ(::chown(p.config.c_str(), 1234, 5678), 0);
  // Must follow the chown, which can clear the set-id bits; in the other order the file might
  // start without the bits whose loss is tested.
  ASSERT_EQ(::chmod(p.config.c_str(), 06664), 0);
  // Taken as root before the switch of user, so the child does nothing but apply the change.
  const std::string expected = fingerprint();
  const std::string answer = testing::run_as_user(4321, [&] {
    auto result = apply_config_changes(p.game, changes({{"plateSize", 1024}}), "s", expected);
    // An answer without the key comes back as `(none)` and a failed apply as its error, so the
    // comparison below shows which of the two happened.
    return result ? apply_result_json(*result).value("ownerNotKept", "(none)") : "error: " + result.error();
  });
  EXPECT_EQ(answer, p.config.string() +
                        " now belongs to the user running the program: its owner and group could not be given back, "
                        "so it has no set-id bits, and its new group and others may do with it only what everyone could do before");
  for (const fs::path& file : {p.config, backup("s")}) {
    struct stat st{};
    ASSERT_EQ(::stat(file.c_str(), &st), 0) << file;
    // From 06664 the set-id bits are gone, and the group falls from 6 to the 4 that others had,
    // which leaves 0644.
    EXPECT_EQ(st.st_mode & 07777, 0644u) << file;
    EXPECT_EQ(st.st_uid, 4321u) << file;
  }
}

// The backup is a copy of the file as it was: in a folder whose default ACL
// names other users (`setfacl -d -m u:1234:rwx,u:4321:r`), a file of mode
// 0640 without an ACL has a backup of mode 0640 without one, and, as root,
// the file's owner and group.
TEST_F(StreamsApply, TheBackupTakesNothingFromItsFoldersDefaultAcl) {
  ASSERT_EQ(::chmod(p.config.c_str(), 0640), 0);
  testing::set_attribute(p.config, "user.orven.host", "player");
  if (::geteuid() == 0) {
    ASSERT_EQ(::chown(p.config.c_str(), 1234, 1234), 0);
  }
  // Set after the configuration file was written. A default ACL is inherited at creation, so it
  // leaves the existing file alone and affects just the files that applying creates.
  testing::set_attribute(p.config.parent_path(), testing::kAclDefault,
                         testing::posix_acl_access(0770, {{1234, 7}, {4321, 4}}));
  const auto attributes = testing::attributes_at(p.config);
  // Makes sure the file itself has no ACL at the start; otherwise finding equal attributes on the
  // backup would prove nothing about inheritance.
  ASSERT_EQ(attributes, (std::map<std::string, std::string>{{"user.orven.host", "player"}}));
  struct stat before{};
  ASSERT_EQ(::stat(p.config.c_str(), &before), 0);
  auto result = apply_config_changes(p.game, changes({{"plateSize", 1024}}), "s", fingerprint());
  ASSERT_TRUE(result) << result.error();
  EXPECT_EQ(testing::read_file(backup("s")), old_text);
  // Equal maps mean two things here: the user attribute was copied, and no ACL came from the
  // folder.
  EXPECT_EQ(testing::attributes_at(backup("s")), attributes);
  struct stat st{};
  ASSERT_EQ(::stat(backup("s").c_str(), &st), 0);
  // Inherited ACL entries would also alter the mode, as their mask appears in the group bits.
  EXPECT_EQ(st.st_mode & 07777, 0640u);
  EXPECT_EQ(st.st_uid, before.st_uid);
  EXPECT_EQ(st.st_gid, before.st_gid);
  EXPECT_EQ(testing::attributes_at(p.config), attributes) << "the changed file likewise";
}

TEST_F(StreamsApply, ALinkedConfigurationKeepsItsLink) {
  const fs::path real = tmp / "shared-config.toml";
  // The real file moves out of the configuration folder and a link takes its place, as when
  // several profiles share one file.
  fs::rename(p.config, real);
  fs::create_symlink(real, p.config);
  auto result = apply_config_changes(p.game, changes({{"connectRadius", 3}}), "s", fingerprint());
  ASSERT_TRUE(result) << result.error();
  // Putting a new file at the link's own name would turn the link into a regular file and leave
  // the shared one unchanged. The next line checks that the target received the value.
  EXPECT_TRUE(fs::is_symlink(p.config));
  EXPECT_NE(testing::read_file(real).find("connectRadius = 3\n"), std::string::npos);
  // The backup lies beside the link, not beside its target, and holds the target's old text.
  EXPECT_EQ(testing::read_file(backup("s")), old_text);
}

TEST_F(StreamsApply, RefusalsChangeNothing) {
  const std::string stamp = "20260102-030405";
  testing::write_file(backup(stamp), "older backup");
  // Called without an expected fingerprint, which is optional; the existing backup alone causes
  // the refusal.
  EXPECT_EQ(apply_config_changes(p.game, changes({{"plateSize", 1}}), stamp).error(),
            "Streams Reflowing backup already exists: " + backup(stamp).string());
  EXPECT_EQ(testing::read_file(backup(stamp)), "older backup");
  // A dangling link at the backup name is not followed.
  fs::create_symlink(tmp / "nowhere", backup("link"));
  // Following the link would create the backup at its target, outside the folder. The name counts
  // as taken even though nothing exists behind it.
  EXPECT_EQ(apply_config_changes(p.game, changes({{"plateSize", 1}}), "link").error(),
            "Streams Reflowing backup already exists: " + backup("link").string());
  EXPECT_FALSE(fs::exists(tmp / "nowhere"));

  // Stamp `a` is reused by the refusals that follow. If one of them left a backup behind, the
  // check after them would find it.
  EXPECT_EQ(apply_config_changes(p.game, {}, "a").error(), "No Streams Reflowing config changes were provided");
  EXPECT_EQ(apply_config_changes(p.game, changes({{"plateSize", 1.5}}), "a").error(),
            "Streams Reflowing setting plateSize must be an integer");
  EXPECT_EQ(apply_config_changes(p.game, changes({{"plateSize", 1}}), "a", "sha256:other").error(), kConfigChangedText);
  EXPECT_EQ(testing::read_file(p.config), old_text);
  EXPECT_FALSE(fs::exists(backup("a")));

  // The removals build up. With the configuration already gone, removing the jar changes the
  // message, so the check for the installed mod comes before the one for its file.
  fs::remove(p.config);
  EXPECT_EQ(apply_config_changes(p.game, changes({{"plateSize", 1}}), "a").error(), "streamsreflowing-common.toml is missing");
  fs::remove(p.jar);
  EXPECT_EQ(apply_config_changes(p.game, changes({{"plateSize", 1}}), "a").error(),
            "Streams Reflowing is not installed in the active profile");
}

TEST_F(StreamsApply, ASettingOnlyInsideAStringIsRefusedAsInspectionSaysAndNothingChanges) {
  const std::string text = "note = \"\"\"\nplateSize = 7\n\"\"\"\nbaseWidth = 1.0\n";
  testing::write_file(p.config, text);
  auto inspected = inspect_profile(p.game);
  ASSERT_TRUE(inspected) << inspected.error();
  // Inspection and patching must agree on where settings are: a line inside a multi-line string is
  // no setting for either of them.
  EXPECT_FALSE(inspected->values.contains("plateSize"));
  // The current fingerprint is passed, so the refusal comes from the patching and not from the
  // fingerprint check.
  EXPECT_EQ(apply_config_changes(p.game, changes({{"plateSize", 64}}), "a", fingerprint()).error(),
            "Streams Reflowing config does not contain setting plateSize");
  EXPECT_EQ(testing::read_file(p.config), text);
  EXPECT_FALSE(fs::exists(backup("a")));
}

TEST_F(StreamsApply, TheFingerprintIsOfTheBytesPatched) {
  const std::string seen = fingerprint();
  // Another program changes the file after the page looked at it.
  testing::write_file(p.config, old_text + "# touched\n");
  EXPECT_EQ(apply_config_changes(p.game, changes({{"plateSize", 1}}), "a", seen).error(), kConfigChangedText);
  EXPECT_EQ(testing::read_file(p.config), old_text + "# touched\n");
  EXPECT_FALSE(fs::exists(backup("a")));
}

TEST_F(StreamsApply, AFailedWriteLeavesTheFileAndNoBackup) {
  // The new text is two bytes longer than the old; the child may write files
  // up to the old text's size only, so the backup fits and the new text does not.
  const std::string seen = fingerprint();
  const std::string stamp = "20260102-030405";
  // A file size limit holds for the whole process and, once lowered, could not be raised again
  // without privilege, so a child takes it on.
  const pid_t child = ::fork();
  ASSERT_GE(child, 0);
  if (child == 0) {
    // By default this signal ends the process when a write goes over the limit. Ignored, it lets
    // the write fail with `File too large`, which is the error to be tested.
    std::signal(SIGXFSZ, SIG_IGN);
    const rlimit limit{old_text.size(), old_text.size()};
    // Status 2 marks a failed setup and 1 a wrong answer. Leaving through _exit runs no
    // destructors, so the child does not tear down the fixture that the parent still uses.
    if (::setrlimit(RLIMIT_FSIZE, &limit) != 0) ::_exit(2);
    auto result = apply_config_changes(p.game, changes({{"terrainAccuracyLevel", "EXTREME"}, {"plateSize", 8000}}), stamp,
                                       seen);
    const bool expected = !result && result.error() == "Could not write " + p.config.string() +
                                                           ": File too large. Make the file and its folder writable, "
                                                           "then apply again.";
    ::_exit(expected ? 0 : 1);
  }
  int status = 0;
  ASSERT_EQ(::waitpid(child, &status, 0), child);
  // A child killed by a signal has no exit status, so this is checked before the status is read.
  ASSERT_TRUE(WIFEXITED(status));
  EXPECT_EQ(WEXITSTATUS(status), 0);
  EXPECT_EQ(testing::read_file(p.config), old_text);
  // The backup was complete by the time the write failed, so it has to be removed again along with
  // any temporary file.
  EXPECT_EQ(folder_names(), std::vector<std::string>{"streamsreflowing-common.toml"});
}

TEST_F(StreamsApply, ABackupThatCannotBeCreated) {
  // Linux file systems commonly allow 255 bytes for a name, and 300 digits exceed that on their
  // own.
  const std::string stamp(300, '9');  // the name grows past what a folder entry can hold
  EXPECT_EQ(apply_config_changes(p.game, changes({{"plateSize", 1}}), stamp).error(),
            "Could not write the backup " + backup(stamp).string() +
                ": File name too long. The settings file is unchanged; make its folder writable, then apply again.");
  EXPECT_EQ(testing::read_file(p.config), old_text);
  // A folder at the backup name blocks it just as a file does, and with the same message.
  fs::create_directories(backup("dir"));
  EXPECT_EQ(apply_config_changes(p.game, changes({{"plateSize", 1}}), "dir").error(),
            "Streams Reflowing backup already exists: " + backup("dir").string());
  EXPECT_EQ(testing::read_file(p.config), old_text);
}

TEST(StreamsBackupStamp, UtcDigits) {
  EXPECT_EQ(backup_stamp(0), "19700101-000000");
  // 1767323045 is 97445 seconds after the start of 2026 in UTC: one day, three hours, four minutes
  // and five seconds. The digits do not depend on the local time zone.
  EXPECT_EQ(backup_stamp(1767323045), "20260102-030405");
}

}  // namespace
}  // namespace strandel::streams_reflowing
