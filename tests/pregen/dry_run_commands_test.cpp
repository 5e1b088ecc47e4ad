/*
 * Calls the pregen commands by name through a real Dispatcher and compares the compact JSON or the
 * error text that comes back. The fixture builds the dispatcher on a table filled by
 * register_pregen_commands and points TMPDIR into its own folder, so that manifests left behind
 * can be counted. The workspace tests chain calls: a prepare call puts a workspace on disk, and a
 * later read or plan call works on those files. Many expected strings spell out whole records, so
 * they pin the member order as well as the values.
 */
#include "pregen/commands.hpp"

#include <gmock/gmock.h>
#include <gtest/gtest.h>

#include <cstdlib>
#include <filesystem>
#include <string>

#include "dispatch/dispatcher.hpp"
#include "tests/pregen/pregen_fixtures.hpp"
#include "tests/support/temp_dir.hpp"

namespace strandel {
namespace {

namespace fs = std::filesystem;
using ::testing::StartsWith;

CommandTable pregen_table() {
  CommandTable table;
  register_pregen_commands(table);
  return table;
}

class PregenCommandsTest : public ::testing::Test {
 protected:
  // The body runs after the members are built, so tmp already has its path here. The last argument
  // 1 replaces a TMPDIR that is already set.
  PregenCommandsTest() { ::setenv("TMPDIR", (tmp / "tmp").c_str(), 1); }
  ~PregenCommandsTest() override { ::unsetenv("TMPDIR"); }

  // The compact JSON answer of a command that must succeed.
  std::string ok(std::string_view name, const json& args) {
    auto result = dispatcher.call_sync(name, args);
    EXPECT_TRUE(result.has_value()) << name << ": " << result.error();
    // EXPECT_TRUE records a failure but does not return, so this guard keeps *result from being
    // read on an error. The placeholder is not valid JSON and matches no expected answer.
    if (!result) return "<failed>";
    // A result holds either raw bytes or JSON. The if constexpr keeps dump() from being compiled
    // for Bytes, and dump() without an indent gives the one-line form the tests compare.
    return std::visit([](const auto& v) -> std::string {
      if constexpr (std::is_same_v<std::decay_t<decltype(v)>, Bytes>) return "<bytes>";
      else return v.dump();
    }, *result);
  }
  // The mirror of ok(): a success is recorded as a failure and gives a placeholder, so the
  // comparison in the calling test fails too and the test still runs on.
  std::string error(std::string_view name, const json& args) {
    auto result = dispatcher.call_sync(name, args);
    EXPECT_FALSE(result.has_value()) << name;
    return result ? std::string("<succeeded>") : result.error();
  }
  // Opening the folder with an error code turns a missing folder into the end iterator, so the
  // count is then 0 instead of an exception.
  std::size_t temp_manifests() {
    std::error_code e;
    return std::distance(fs::directory_iterator(tmp / "tmp" / "orven-strandel" / "pregen-manifests", e), {});
  }

  testing::TempDir tmp;
  Dispatcher dispatcher{pregen_table(), CommandEnv{AppHandle{}, std::make_shared<SharedState>()}};
};

// The accepted manifest and the refused one each leave a temporary file, hence 2. The number 5
// fails while the arguments are decoded, before a file is written, so the count stays at 2.
TEST_F(PregenCommandsTest, ValidateAnswersNullOrTheMessageAndKeepsEveryManifest) {
  EXPECT_EQ(ok("validate_pregen_job_json", {{"manifestJson", testing::valid_manifest()}}), "null");
  EXPECT_EQ(error("validate_pregen_job_json",
                  {{"manifestJson", testing::edited(testing::valid_manifest(), "\"neoforge\"", "\"NeoForge\"")}}),
            "Unsupported pregen loader: NeoForge");
  EXPECT_EQ(temp_manifests(), 2u);
  EXPECT_THAT(error("validate_pregen_job_json", {{"manifestJson", 5}}), StartsWith("invalid args `manifestJson`"));
  EXPECT_EQ(temp_manifests(), 2u);
}

TEST_F(PregenCommandsTest, ExportReportsTheResolvedWorkspaceAndItsStateReadsBack) {
  const std::string report = ok("prepare_pregen_workspace_from_json",
                                {{"manifestJson", testing::valid_manifest()}, {"testRoot", (tmp / "root").string()}});
  // The command reports the resolved root, so the expected path is built from canonical();
  // otherwise a temporary folder reached through a link would not compare equal.
  const fs::path w = fs::canonical(tmp / "root") / "orven-pregen-workspaces" / "job-1";
  EXPECT_EQ(report, R"({"workspaceRoot":")" + w.string() + R"(","statePath":")" +
                        (w / "orven-pregen-state.json").string() + R"(","status":"prepared"})");
  const std::string state = ok("read_pregen_state_json", {{"statePath", (w / "orven-pregen-state.json").string()}});
  // Parsing and dumping the file again removes its layout from the comparison: the command answers
  // the same values in compact form.
  EXPECT_EQ(state, json::parse(testing::read_file(w / "orven-pregen-state.json")).dump());
  EXPECT_THAT(state, StartsWith(R"({"fakeRunner":true,"jobId":"job-1","manifest":{"dimension")"));

  // A state need not be an object: a bare number with spaces around it is read as 42.
  testing::write_file(tmp / "42.json", " 42 ");
  EXPECT_EQ(ok("read_pregen_state_json", {{"statePath", (tmp / "42.json").string()}}), "42");
  // Two values in one file are a parse error; the reader does not stop quietly after the first.
  testing::write_file(tmp / "two.json", "{} {}");
  EXPECT_THAT(error("read_pregen_state_json", {{"statePath", (tmp / "two.json").string()}}),
              StartsWith("Could not parse pregen state " + (tmp / "two.json").string() + ": "));
  // 0xDC opens a two-byte UTF-8 sequence, but a quote follows it. That is reported as a failed
  // read, not as a parse error, so the encoding is checked before the JSON.
  testing::write_file(tmp / "latin1.json", "\"\xDC\"");
  EXPECT_EQ(error("read_pregen_state_json", {{"statePath", (tmp / "latin1.json").string()}}),
            "Could not read pregen state " + (tmp / "latin1.json").string() + ": stream did not contain valid UTF-8");
  EXPECT_THAT(error("read_pregen_state_json", {{"statePath", (tmp / "absent.json").string()}}),
              StartsWith("Could not read pregen state " + (tmp / "absent.json").string() + ": No such file"));
}

TEST_F(PregenCommandsTest, LaunchPlanIsWrittenInItsOrder) {
  ok("prepare_pregen_workspace_from_json", {{"manifestJson", testing::valid_manifest()}, {"testRoot", (tmp / "root").string()}});
  const fs::path w = fs::canonical(tmp / "root") / "orven-pregen-workspaces" / "job-1";
  testing::write_file(w / "server.jar", "jar");
  const json args = {{"workspaceRoot", w.string()}, {"javaBin", "java"}, {"serverJar", (w / "server.jar").string()},
                     {"eulaConfirmed", true}};
  EXPECT_EQ(ok("plan_pregen_headless_launch", args),
            R"({"workingDir":")" + w.string() + R"(","command":"java","args":["-jar",")" + (w / "server.jar").string() +
                R"(","nogui"],"launchesExternalProcess":false,"mutatesEula":false,"reviewRequiredBeforeSpawn":true})");
  json refused = args;
  refused["eulaConfirmed"] = false;
  EXPECT_EQ(error("plan_pregen_headless_launch", refused),
            "Explicit EULA confirmation is required before headless launch planning");
  // The text "true" is not taken for a boolean. It fails as an argument and never reaches the EULA
  // refusal above.
  refused["eulaConfirmed"] = "true";
  EXPECT_THAT(error("plan_pregen_headless_launch", refused), StartsWith("invalid args `eulaConfirmed`"));
}

// No lines, or no line with the progress tag, give null instead of a record with empty members.
TEST_F(PregenCommandsTest, SummaryIsTheSnapshotRecordOrNull) {
  EXPECT_EQ(ok("summarize_pregen_log_lines", {{"lines", json::array()}}), "null");
  EXPECT_EQ(ok("summarize_pregen_log_lines", {{"lines", {"server started"}}}), "null");
  // The two literals join into one log line. In the answer eta=1:30 becomes 1 * 60 + 30 = 90
  // seconds, the coordinates become number pairs, and lastMessage repeats the line as it came.
  EXPECT_EQ(ok("summarize_pregen_log_lines",
               {{"lines", {"[ORVEN-PREGEN] running chunks=10/100 regions=1/4 percent=10 cps=12.5 eta=1:30 "
                           "chunk=-3,7 region=-1,0"}}}),
            R"({"status":"running","completedChunks":10,"totalChunks":100,"completedRegions":1,"totalRegions":4,)"
            R"("percent":10,"chunksPerSecond":12.5,"etaSeconds":90,"currentChunk":[-3,7],"currentRegion":[-1,0],)"
            R"("lastMessage":"[ORVEN-PREGEN] running chunks=10/100 regions=1/4 percent=10 cps=12.5 eta=1:30 )"
            R"(chunk=-3,7 region=-1,0"})");
  // JSON has no form for these numbers, so the speed becomes null while the line still counts. The
  // status is put in lower case, absent values stay as null members, and the leading space
  // survives in lastMessage.
  for (const char* word : {"nan", "inf", "-Infinity"}) {
    const std::string line = std::string(" [ORVEN-PREGEN] Paused cps=") + word;
    EXPECT_EQ(ok("summarize_pregen_log_lines", {{"lines", {line}}}),
              R"({"status":"paused","completedChunks":null,"totalChunks":null,"completedRegions":null,)"
              R"("totalRegions":null,"percent":null,"chunksPerSecond":null,"etaSeconds":null,"currentChunk":null,)"
              R"("currentRegion":null,"lastMessage":")" + line + R"("})");
  }
  // Guards the precision of the speed: 0.1 carried through a float would be printed as
  // 0.10000000149011612.
  EXPECT_EQ(ok("summarize_pregen_log_lines", {{"lines", {"[ORVEN-PREGEN] running cps=0.1"}}}).find("\"chunksPerSecond\":0.1,") !=
                std::string::npos,
            true);
  EXPECT_THAT(error("summarize_pregen_log_lines", {{"lines", {1}}}), StartsWith("invalid args `lines`"));
  EXPECT_THAT(error("summarize_pregen_log_lines", json::object()), StartsWith("invalid args `lines`"));
}

}  // namespace
}  // namespace strandel
