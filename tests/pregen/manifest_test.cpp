/*
 * Pins down what the manifest reader and its small helpers accept, and the exact words of what
 * they refuse. Most checks are tables: a row holds an input and either the expected message or
 * value, or a mark for the opposite outcome, and one loop runs them under SCOPED_TRACE so that a
 * failure names its row. The manifest rows start from one valid text and change a piece of it,
 * which keeps each refusal tied to that change. The file test then sends the same reader through
 * the disk to cover faults that text alone cannot show.
 */
#include <gmock/gmock.h>
#include <gtest/gtest.h>

#include <string>

#include "pregen/pregen_fake.hpp"
#include "tests/pregen/pregen_fixtures.hpp"
#include "tests/support/temp_dir.hpp"

namespace strandel {
namespace {

using ::testing::ContainsRegex;
using ::testing::StartsWith;
using testing::edited;
using testing::valid_manifest;

// The byte order mark in UTF-8. The reader has to skip it at the start of a text, even when it is
// repeated.
constexpr std::string_view kBom = "\xEF\xBB\xBF";

// Some rows carry two faults at once, and the one reported proves the order: the schema goes
// before blank fields, jobId before seed, the safety flags before the steps, and a step's status
// before its shape. Moving a check in the reader changes which message these rows get, even if the
// same manifests are still refused.
TEST(PregenManifest, RulesApplyInTheirOrderAndTheFirstRefusalIsTheMessage) {
  const std::string m = valid_manifest();
  // The name serves only as the trace label. The text is stored whole, so a row can also hold
  // something that is no manifest at all, such as "[1]".
  struct Case {
    std::string name;
    std::string text;
    std::string message;  // empty: passes
  };
  const Case cases[] = {
      {"valid", m, ""},
      {"one bom", std::string(kBom) + m, ""},
      {"three boms", std::string(kBom) + std::string(kBom) + std::string(kBom) + m, ""},
      {"schema with trailing space", edited(m, "job.v1\"", "job.v1 \""),
       "Unsupported pregen manifest schema: orven-strandel.pregen-job.v1 "},
      {"schema checked before blanks", edited(edited(m, "job.v1\"", "job.v2\""), "\"job-1\"", "\"\""),
       "Unsupported pregen manifest schema: orven-strandel.pregen-job.v2"},
      {"blank jobId before blank seed", edited(edited(m, "\"12345\"", "\" \""), "\"job-1\"", "\"\\t\""),
       manifest_field_empty_text("jobId")},
      {"ideographic space is blank", edited(m, "\"1.21.1\"", "\"\xE3\x80\x80\""),
       manifest_field_empty_text("minecraftVersion")},
      {"loader of two spaces", edited(m, "\"neoforge\"", "\"  \""), manifest_field_empty_text("loader")},
      {"blank seed", edited(m, "\"12345\"", "\"\\n\""), manifest_field_empty_text("seed")},
      {"blank dimension", edited(m, "\"minecraft:overworld\"", "\"\""), manifest_field_empty_text("dimension")},
      {"blank worldName", edited(m, "\"world\"", "\"\xC2\xA0\""), manifest_field_empty_text("worldName")},
      {"loader NeoForge", edited(m, "\"neoforge\"", "\"NeoForge\""), "Unsupported pregen loader: NeoForge"},
      {"loader with a leading space", edited(m, "\"neoforge\"", "\" neoforge\""), "Unsupported pregen loader:  neoforge"},
      {"loader unknown", edited(m, "\"neoforge\"", "\"unknown\""), ""},
      {"seed of digits as text", m, ""},
      {"no steps", edited(m, R"([
    {"id": "s1")", R"([], "x": [
    {"id": "s1")"), "Pregen manifest must contain at least one step"},
      {"safety absent", edited(m, R"(,
  "safety": {"liveInstanceWrite": false, "requiresExplicitWorkspace": true, "requiresEulaConfirmation": true})", ""), ""},
      {"safety null", edited(m, R"("safety": {)", R"("safety": null, "x": {)"), ""},
      {"safety empty", edited(m, R"("liveInstanceWrite": false, "requiresExplicitWorkspace": true, "requiresEulaConfirmation": true)", ""), ""},
      {"liveInstanceWrite null", edited(m, R"("liveInstanceWrite": false)", R"("liveInstanceWrite": null)"), ""},
      {"live writes before steps", edited(edited(m, R"("liveInstanceWrite": false)", R"("liveInstanceWrite": true)"), "\"circle\"", "\"square\""),
       "Pregen manifest requests live instance writes, which are forbidden"},
      {"explicit workspace false", edited(m, R"("requiresExplicitWorkspace": true)", R"("requiresExplicitWorkspace": false)"),
       "Pregen manifest safety.requiresExplicitWorkspace must not be false"},
      {"eula confirmation false", edited(m, R"("requiresEulaConfirmation": true)", R"("requiresEulaConfirmation": false)"),
       "Pregen manifest safety.requiresEulaConfirmation must not be false"},
      {"blank step id", edited(m, R"("id": "s2")", R"("id": " ")"), manifest_field_empty_text("step.id")},
      {"same step ids", edited(m, R"("id": "s2")", R"("id": "s1")"), ""},
      {"status On hold", edited(m, "\"on hold\"", "\"On hold\""), "Unsupported pregen step status for s2: On hold"},
      {"status on-hold", edited(m, "\"on hold\"", "\"on-hold\""), "Unsupported pregen step status for s2: on-hold"},
      {"shape square", edited(m, "\"circle\"", "\"square\""), "Unsupported pregen step shape for s1: square"},
      {"pattern", edited(m, "\"inside-out\"", "\"inside_out\""), "Unsupported pregen pattern for s2: inside_out"},
      {"resource profile", edited(m, "\"lowest\"", "\"Lowest\""), "Unsupported pregen resource profile for s2: Lowest"},
      {"step checks in order", edited(edited(m, "\"open\"", "\"x\""), "\"circle\"", "\"y\""),
       "Unsupported pregen step status for s1: x"},
      {"unknown keys anywhere", edited(edited(edited(m, "\"jobId\"", "\"extra\": {\"a\": [1, null]}, \"jobId\""),
                                              R"("id": "s1")", R"("id": "s1", "note": 5)"),
                                       R"("liveInstanceWrite": false)", R"("liveInstanceWrite": false, "more": "x")"), ""},
      // Faults of the JSON reading itself name the fault and end with its position.
      {"seed as a number", edited(m, "\"12345\"", "12345"),
       "Invalid pregen manifest JSON: invalid type: integer `12345`, expected a string at line 6 column 15"},
      {"steps missing", edited(m, "\"steps\"", "\"stepz\""),
       "Invalid pregen manifest JSON: missing field `steps` at line 14 column 1"},
      {"steps null", edited(m, "\"steps\": [", "\"steps\": null, \"x\": ["),
       "Invalid pregen manifest JSON: invalid type: null, expected a sequence at line 9 column 15"},
      {"repeated key", edited(m, "\"loader\": \"neoforge\",", "\"loader\": \"neoforge\", \"loader\": \"unknown\","),
       "Invalid pregen manifest JSON: duplicate field `loader` at line 5 column 43"},
      {"repeated key in a step", edited(m, R"("id": "s1")", R"("id": "s1", "id": "s3")"),
       "Invalid pregen manifest JSON: duplicate field `id` at line 10 column 27"},
      {"step field missing", edited(m, R"(, "resourceProfile": "medium")", ""),
       "Invalid pregen manifest JSON: missing field `resourceProfile` at line 10 column 74"},
      {"flag as text", edited(m, R"("liveInstanceWrite": false)", R"("liveInstanceWrite": "false")"),
       "Invalid pregen manifest JSON: invalid type: string \"false\", expected a boolean at line 13 column 41"},
      {"not an object", "[1]", "Invalid pregen manifest JSON: invalid type: sequence, expected struct PregenJobManifest "
                               "at line 1 column 3"},
      {"trailing text", m + "\n{}", "Invalid pregen manifest JSON: syntax error while parsing value - unexpected '{'; "
                                    "expected end of input at line 15 column 1"},
      {"cut short", m.substr(0, 20), "Invalid pregen manifest JSON: syntax error while parsing value - invalid string: "
                                     "missing closing quote; last read: '\"orven' at line 2 column 18"},
      {"empty", "", "Invalid pregen manifest JSON: syntax error while parsing value - unexpected end of input; expected "
                    "'[', '{', or a literal at line 1 column 0"},
  };
  for (const auto& c : cases) {
    SCOPED_TRACE(c.name);
    auto read = read_manifest_text(c.text);
    if (c.message.empty()) {
      // The text after << is built only when the check fails, which is just when there is an error
      // to read.
      EXPECT_TRUE(read.has_value()) << read.error();
    } else {
      // Must be an ASSERT: reading error() from a result that holds a value is undefined. It ends
      // the whole test, so the rows after it do not run.
      ASSERT_FALSE(read.has_value());
      EXPECT_EQ(read.error(), c.message);
    }
  }
}

TEST(PregenManifest, ReadsTheRecordFromAFile) {
  testing::TempDir tmp;
  // The mark in front and the two-byte letter in the name check that bytes from disk go through
  // the same reading as text in memory.
  testing::write_file(tmp / "m.json", std::string(kBom) + valid_manifest("Über Job"));
  auto read = read_manifest(tmp / "m.json");
  ASSERT_TRUE(read.has_value()) << read.error();
  EXPECT_EQ(read->job_id, "Über Job");
  // Stops the test before steps[1] is used, which would be out of bounds in a shorter list.
  ASSERT_EQ(read->steps.size(), 2u);
  EXPECT_EQ(read->steps[1].status, "on hold");
  EXPECT_EQ(read->steps[1].resource_profile, "lowest");
  ASSERT_TRUE(read->safety.has_value());
  EXPECT_EQ(read->safety->live_instance_write, false);

  // Only the start is compared, because the rest of the reason comes from the system.
  EXPECT_THAT(read_manifest(tmp / "absent.json").error(),
              StartsWith("Could not read manifest " + (tmp / "absent.json").string() + ": No such file"));
  // 0xDC is a capital U with dots in Latin-1. In UTF-8 it opens a two-byte character, and the
  // quote after it cannot be the second byte, so the file is refused before its JSON is looked at.
  testing::write_file(tmp / "latin1.json", "{\"jobId\": \"\xDC\"}");
  EXPECT_EQ(read_manifest(tmp / "latin1.json").error(),
            "Could not read manifest " + (tmp / "latin1.json").string() + ": stream did not contain valid UTF-8");
  // A folder exists and has a fitting name but cannot be read as a file. The reason after the path
  // is left open.
  std::filesystem::create_directory(tmp / "folder.json");
  EXPECT_THAT(read_manifest(tmp / "folder.json").error(), ContainsRegex("^Could not read manifest .*folder.json: "));
  // One byte over the limit. The content is only spaces, which would be a JSON fault if it were
  // parsed, so the "Could not read" wording shows that the size is checked first.
  testing::write_file(tmp / "huge.json", std::string(kPregenManifestMaxBytes + 1, ' '));
  EXPECT_THAT(read_manifest(tmp / "huge.json").error(), StartsWith("Could not read manifest "));
}

// Two checks in a row, each with its own message. The first wants a bare name, so "bin/java" and
// an empty value fail there. The second looks the name up without regard to case, so "JAVA" passes
// and "javaw" does not.
TEST(PregenManifest, JavaCommandMustBeABareAllowedName) {
  // The edge rows fix where the line runs: "java/" still counts as the bare name java, while "."
  // and "/" get past the path check and are turned down by the list.
  const std::pair<std::string, std::string> cases[] = {
      {"java", ""},
      {"JAVA", ""},
      {"Java.exe", ""},
      {"java/", ""},
      {"/usr/bin/java", "Use an allowlisted Java command name, not an arbitrary path: /usr/bin/java"},
      {"./java", "Use an allowlisted Java command name, not an arbitrary path: ./java"},
      {"bin/java", "Use an allowlisted Java command name, not an arbitrary path: bin/java"},
      {"", "Use an allowlisted Java command name, not an arbitrary path: "},
      {"javaw", "Java command is not allowlisted: javaw"},
      {"java8", "Java command is not allowlisted: java8"},
      {".", "Java command is not allowlisted: ."},
      {"/", "Java command is not allowlisted: /"},
  };
  for (const auto& [java, message] : cases) {
    SCOPED_TRACE(java);
    auto allowed = require_allowlisted_java_bin(java);
    if (message.empty()) {
      EXPECT_TRUE(allowed.has_value()) << allowed.error();
    } else {
      EXPECT_EQ(allowed.error(), message);
    }
  }
}

// Both parsers take the whole text or nothing: spaces, a third part or a missing number give no
// value instead of a partial one.
TEST(PregenManifest, PairsTakeAsciiDigitsWithinRange) {
  using U = std::pair<std::uint64_t, std::uint64_t>;
  // One leading plus and leading zeros are allowed, a minus is not. 18446744073709551615 is the
  // largest 64-bit value, and one more must be refused instead of wrapping to 0. The row with
  // \xD9\xA1 is an Arabic digit one, which a Unicode-aware digit test would let through. Zero is
  // fine as the second number, since nothing is divided here.
  const std::pair<std::string, std::optional<U>> u64_cases[] = {
      {"12/100", U{12, 100}}, {"+3/4", U{3, 4}}, {"007/1", U{7, 1}},
      {"18446744073709551615/0", U{UINT64_MAX, 0}}, {"18446744073709551616/0", std::nullopt},
      {"12/", std::nullopt}, {"/5", std::nullopt}, {"1/2/3", std::nullopt}, {"-1/2", std::nullopt},
      {" 1/2", std::nullopt}, {"1/+", std::nullopt}, {"\xD9\xA1/2", std::nullopt}, {"12", std::nullopt},
  };
  for (const auto& [text, expected] : u64_cases) {
    SCOPED_TRACE(text);
    // Comparing the optional as a whole covers both outcomes: nullopt equals only an empty result.
    EXPECT_EQ(parse_u64_pair(text), expected);
  }
  using I = std::pair<std::int32_t, std::int32_t>;
  // Here a comma separates the numbers and a minus is allowed. The range is not symmetric:
  // -2147483648 fits, but 2147483648 is one past the largest value. A sign needs a digit right
  // after it, so "-,2" and "+-1,2" fail, while "-0" reads as plain 0.
  const std::pair<std::string, std::optional<I>> i32_cases[] = {
      {"-3,4", I{-3, 4}}, {"-2147483648,0", I{INT32_MIN, 0}}, {"+7,-0", I{7, 0}},
      {"2147483648,0", std::nullopt}, {"1, 2", std::nullopt}, {"-,2", std::nullopt},
      {"+-1,2", std::nullopt}, {"1,2,3", std::nullopt}, {"1", std::nullopt},
  };
  for (const auto& [text, expected] : i32_cases) {
    SCOPED_TRACE(text);
    EXPECT_EQ(parse_i32_pair(text), expected);
  }
}

}  // namespace
}  // namespace strandel
