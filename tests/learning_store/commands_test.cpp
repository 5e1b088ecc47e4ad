/*
 * Drives the learning-store commands through a real dispatcher and a real SQLite file in a
 * temporary folder. A test sends JSON arguments, checks the answer or the exact error text, and
 * then often opens the same file with a second connection to see what was stored. Runs,
 * observations and hints all belong to a profile, so most tests record a run first, which also
 * creates the profile and the database. The refusal tests check as well that nothing was created
 * or changed on disk. The last tests replace the database by a newer or damaged one, or leave the
 * data folder unresolved.
 */
#include "learning_store/commands.hpp"

#include <gtest/gtest.h>

#include <filesystem>
#include <optional>
#include <string>
#include <vector>

#include "dispatch/dispatcher.hpp"
#include "tests/learning_store/learning_fixtures.hpp"
#include "tests/support/temp_dir.hpp"

namespace strandel {
namespace {

namespace fs = std::filesystem;
using testing::app_with;
using testing::RawDatabase;
using testing::TempDir;

// Returned by value because a dispatcher takes its table over; the registration test inspects one
// without a dispatcher.
CommandTable learning_table() {
  CommandTable table;
  register_learning_store_commands(table);
  return table;
}

// Gives each test its own folder and dispatcher, so no rows carry over from one test to the next.
class LearningCommandsTest : public ::testing::Test {
 protected:
  LearningCommandsTest()
      : db_path(tmp / "data/learning/worldgen-learning-v1.sqlite3"),
        dispatcher(learning_table(), CommandEnv{app_with(std::make_shared<AppFolders>(app_folders_under(tmp.path()))),
                                                std::make_shared<SharedState>()}) {}

  // The JSON answer of a command that must succeed.
  json ok(std::string_view name, const json& args) {
    // The streamed error() is evaluated only when the expectation fails, so it is not called on a
    // result that holds a value.
    auto result = dispatcher.call_sync(name, args);
    EXPECT_TRUE(result.has_value()) << name << ": " << result.error();
    // EXPECT_TRUE does not end the test, so a marker is returned instead of reading a value that
    // is not there.
    if (!result) return json("<failed>");
    return std::get<json>(*result);
  }
  // The message of a command that must fail.
  std::string error(std::string_view name, const json& args) {
    auto result = dispatcher.call_sync(name, args);
    EXPECT_FALSE(result.has_value()) << name;
    // The marker cannot match an expected message, so a call that wrongly succeeds also fails the
    // caller's comparison.
    return result ? std::string("<succeeded>") : result.error();
  }

  // The profile key appears in both halves because the command compares them; a test changes one
  // side to cause a mismatch.
  static json run_request(const std::string& profile_key, const std::string& run_id) {
    return {{"profile", {{"profileKey", profile_key}, {"seed", 42}}},
            {"run", {{"profileKey", profile_key}, {"runId", run_id}, {"startedAt", "2024-05-01T10:00:00Z"}}}};
  }
  // The metrics are written z before a so that a test can see the stored text come back with
  // sorted keys.
  static json observation(const std::string& id, const std::string& measured_at) {
    return {{"observationId", id},         {"runId", "r1"},
            {"profileKey", "p"},           {"measuredAt", measured_at},
            {"eligibleForLearning", true}, {"metrics", {{"z", 1}, {"a", 2}}}};
  }

  // Declared first because the constructor derives db_path and the folders from it, and destroyed
  // last, after the dispatcher that works inside it.
  TempDir tmp;
  fs::path db_path;
  Dispatcher dispatcher;
};

TEST(LearningCommandTableTest, NineBlockingCommandsWithTheirPrefixes) {
  const std::vector<std::pair<std::string, std::string>> expected = {
      {"record_learning_run", "learning run task join failed: "},
      {"finish_learning_run", "learning finish task join failed: "},
      {"record_learning_observation", "learning observation task join failed: "},
      {"upsert_learning_hint", "learning hint task join failed: "},
      {"delete_learning_hint", "learning hint delete task join failed: "},
      {"forget_learning_profile", "learning forget task join failed: "},
      {"load_learning_knowledge", "learning load task join failed: "},
      {"locate_learning_database", "learning database locate task join failed: "},
      {"reset_learning_database", "learning database reset task join failed: "},
  };
  CommandTable table = learning_table();
  // With the size equal and each expected name found, the table can hold no further command.
  EXPECT_EQ(table.names().size(), expected.size());
  for (const auto& [name, prefix] : expected) {
    const Command* command = table.find(name);
    ASSERT_NE(command, nullptr) << name;
    // These commands do file work, so they must run on the blocking pool and not on a runtime
    // worker.
    EXPECT_EQ(command->mode, CommandMode::blocking_pool) << name;
    EXPECT_EQ(command->failure_prefix, prefix) << name;
  }
}

TEST_F(LearningCommandsTest, RecordedDataComesBackThroughLoad) {
  EXPECT_EQ(ok("record_learning_run", {{"request", run_request("p", "r1")}}), json(nullptr));
  // o2 is recorded before o1 although it was measured a second later. The load below expects o1
  // first, so the answer follows measuredAt and not the order of insertion.
  EXPECT_EQ(ok("record_learning_observation", {{"request", observation("o2", "2024-05-01T10:00:02Z")}}), json(nullptr));
  EXPECT_EQ(ok("record_learning_observation", {{"request", observation("o1", "2024-05-01T10:00:01Z")}}), json(nullptr));
  json hint = {{"hintId", "h1"}, {"profileKey", "p"}, {"text", "lower the sea"}};
  EXPECT_EQ(ok("upsert_learning_hint", {{"request", hint}}), json(nullptr));
  EXPECT_EQ(ok("finish_learning_run", {{"request", {{"runId", "r1"}, {"profileKey", "p"}, {"status", "done"}}}}),
            json(nullptr));

  // The seed differs from the 42 recorded with the run. The load answers with this identity and
  // also stores it, as the query on learning_profiles shows.
  json request = {{"profileKey", "p"}, {"seed", 43}};
  json knowledge = ok("load_learning_knowledge", {{"request", request}});
  EXPECT_EQ(
      knowledge,
      json({{"controls", json::array()},
            {"hints", {hint}},
            {"interactions", json::array()},
            {"observations", {observation("o1", "2024-05-01T10:00:01Z"), observation("o2", "2024-05-01T10:00:02Z")}},
            {"profile", request}}));
  // The first 24 characters reach just past the opening bracket of hints. Comparing text fixes the
  // key order, which comparing JSON objects would not.
  EXPECT_EQ(knowledge.dump().substr(0, 24), R"({"controls":[],"hints":[)");
  EXPECT_NE(knowledge.dump().find(R"("metrics":{"a":2,"z":1})"), std::string::npos);

  RawDatabase db(db_path);
  // A separate connection reads the committed rows, so these checks do not depend on what load
  // chooses to return.
  EXPECT_EQ(db.text("SELECT identity_json FROM learning_profiles"), R"({"profileKey":"p","seed":43})");
  // created_at is the startedAt of the request, and context_json keeps the whole run object with
  // its keys sorted.
  EXPECT_EQ(db.text("SELECT status || ' ' || created_at || ' ' || context_json FROM learning_runs"),
            R"(done 2024-05-01T10:00:00Z {"profileKey":"p","runId":"r1","startedAt":"2024-05-01T10:00:00Z"})");
  // The hint carries no time of its own, so the stored one changes from run to run and only its
  // prefix can be compared.
  EXPECT_TRUE(db.text("SELECT updated_at FROM learning_hints")->starts_with("unix-ms:"));
}

TEST_F(LearningCommandsTest, RecordedRunIsRunningUntilFinished) {
  ok("record_learning_run", {{"request", run_request("p", "r1")}});
  RawDatabase db(db_path);
  EXPECT_EQ(db.text("SELECT status || created_at FROM learning_runs"), "running2024-05-01T10:00:00Z");
  // nullopt stands for SQL NULL here: a run that has not failed has no failure text.
  EXPECT_EQ(db.text("SELECT failure_json FROM learning_runs"), std::nullopt);

  json finish = {{"runId", "r1"}, {"profileKey", "p"}, {"status", "failed"}, {"failure", {{"code", "OOM"}}}};
  ok("finish_learning_run", {{"request", finish}});
  EXPECT_EQ(db.text("SELECT failure_json FROM learning_runs"), R"({"code":"OOM"})");
  // Finishing again is allowed and overwrites the earlier result. A null failure clears the stored
  // one to SQL NULL and does not leave the text null.
  finish["failure"] = nullptr;
  finish["status"] = "retried";
  ok("finish_learning_run", {{"request", finish}});
  EXPECT_EQ(db.text("SELECT status FROM learning_runs"), "retried");
  EXPECT_EQ(db.text("SELECT failure_json FROM learning_runs"), std::nullopt);

  // The run exists but belongs to p, so the pair of run and profile is what must match, not the
  // run id alone.
  finish["profileKey"] = "q";
  EXPECT_EQ(error("finish_learning_run", {{"request", finish}}),
            "learning run/profile mismatch for run r1 and profile q");
}

TEST_F(LearningCommandsTest, RepeatedRunKeepsTheNewProfileIdentity) {
  ok("record_learning_run", {{"request", run_request("p", "r1")}});
  json again = run_request("p", "r1");
  // Both halves change so that the checks below can tell which of them was stored.
  again["profile"]["seed"] = 7;
  again["run"]["startedAt"] = "later";
  EXPECT_EQ(error("record_learning_run", {{"request", again}}),
            "insert learning run r1: UNIQUE constraint failed: learning_runs.run_id");
  RawDatabase db(db_path);
  // The new identity stays although the run insert failed, so a refused repeat is not without
  // effect: the seed is now 7, while the run keeps its first start time.
  EXPECT_EQ(db.text("SELECT identity_json FROM learning_profiles"), R"({"profileKey":"p","seed":7})");
  EXPECT_EQ(db.text("SELECT created_at FROM learning_runs"), "2024-05-01T10:00:00Z");
}

TEST_F(LearningCommandsTest, BadRequestsAreRefusedBeforeTheDatabaseIsOpened) {
  // Each of these starts from a valid request and breaks one thing, so the message can come only
  // from that change.
  json mismatched = run_request("p", "r1");
  mismatched["run"]["profileKey"] = "q";
  json no_run = run_request("p", "r1");
  no_run.erase("run");
  json null_profile = run_request("p", "r1");
  null_profile["profile"] = nullptr;
  json no_start = run_request("p", "r1");
  no_start["run"].erase("startedAt");
  json blank_observation = observation("", "m");

  // A missing member and an unusable one are told apart: without profile the request "requires
  // profile", while a null profile is present and fails on its profileKey. Requests that are an
  // array or null are treated as having no members. An empty string and a number both count as no
  // usable key.
  const std::vector<std::tuple<std::string, json, std::string>> cases = {
      {"record_learning_run", mismatched, "learning run profileKey does not match exact profile"},
      {"record_learning_run", no_run, "learning run request requires run"},
      {"record_learning_run", json::object(), "learning run request requires profile"},
      {"record_learning_run", json::array(), "learning run request requires profile"},
      {"record_learning_run", null_profile, "learning payload requires non-empty profileKey"},
      {"record_learning_run", no_start, "learning payload requires non-empty startedAt"},
      {"finish_learning_run", {{"runId", "r"}, {"profileKey", "p"}}, "learning payload requires non-empty status"},
      {"record_learning_observation", blank_observation, "learning payload requires non-empty observationId"},
      {"record_learning_observation", nullptr, "learning payload requires non-empty observationId"},
      {"upsert_learning_hint", {{"hintId", "h"}, {"profileKey", 3}}, "learning payload requires non-empty profileKey"},
      {"load_learning_knowledge", {{"profileKey", ""}}, "learning payload requires non-empty profileKey"},
  };
  for (const auto& [name, request, message] : cases) {
    EXPECT_EQ(error(name, {{"request", request}}), message) << name << " " << request.dump();
  }
  // Not even the folder exists, so the request was refused before the store was prepared.
  EXPECT_FALSE(fs::exists(db_path.parent_path()));
}

TEST_F(LearningCommandsTest, ArgumentsOfTheWrongShapeNeverReachTheCommand) {
  // These faults are found while the arguments are converted, so the messages have the
  // dispatcher's form and not the "learning payload" form. delete_learning_hint reads profileKey
  // before hintId, so its first case gets past the key and stops at the missing hintId.
  const std::vector<std::tuple<std::string, json, std::string>> cases = {
      {"load_learning_knowledge", json::object(),
       "invalid args `request` for command `load_learning_knowledge`: command load_learning_knowledge missing "
       "required key request"},
      {"delete_learning_hint",
       {{"profileKey", "p"}},
       "invalid args `hintId` for command `delete_learning_hint`: command delete_learning_hint missing required key "
       "hintId"},
      {"delete_learning_hint",
       {{"profileKey", 5}, {"hintId", "h"}},
       "invalid args `profileKey` for command `delete_learning_hint`: invalid type: integer `5`, expected a string"},
      {"forget_learning_profile",
       {{"profileKey", nullptr}},
       "invalid args `profileKey` for command `forget_learning_profile`: invalid type: null, expected a string"},
  };
  for (const auto& [name, args, message] : cases) EXPECT_EQ(error(name, args), message);
  EXPECT_FALSE(fs::exists(db_path.parent_path()));
}

TEST_F(LearningCommandsTest, EligibilityIsTrueOnlyForTheLiteralTrue) {
  ok("record_learning_run", {{"request", run_request("p", "r1")}});
  // nullopt leaves the member out altogether, which differs from sending null. The string "yes"
  // and the number 1 are stored as 0: no value is coerced to true.
  const std::vector<std::pair<std::optional<json>, int>> cases = {
      {std::nullopt, 0}, {json(true), 1}, {json(false), 0}, {json("yes"), 0}, {json(1), 0}, {json(nullptr), 0}};
  RawDatabase db(db_path);
  int index = 0;
  for (const auto& [flag, stored] : cases) {
    // The index gives each observation its own id, o0 to o5, so the query below finds the row just
    // written.
    json request = observation("o" + std::to_string(index++), "m");
    request.erase("eligibleForLearning");
    if (flag) request["eligibleForLearning"] = *flag;
    ok("record_learning_observation", {{"request", request}});
    EXPECT_EQ(db.integer("SELECT eligible_for_learning FROM learning_observations WHERE observation_id = ?1",
                         {request["observationId"].get<std::string>()}),
              stored)
        << request.dump();
  }
}

TEST_F(LearningCommandsTest, ObservationOfAnUnknownRunStoresNothing) {
  ok("record_learning_run", {{"request", run_request("p", "r1")}});
  json request = observation("o1", "m");
  // The profile exists and only the run is unknown, so the foreign key on the run is what refuses
  // the row.
  request["runId"] = "never";
  EXPECT_EQ(error("record_learning_observation", {{"request", request}}),
            "insert learning observation o1: FOREIGN KEY constraint failed");
  EXPECT_EQ(RawDatabase(db_path).integer("SELECT count(*) FROM learning_observations"), 0);
}

TEST_F(LearningCommandsTest, LoadOfANewKeyCreatesTheProfile) {
  // Keys are given out of order at both levels; the answer and the stored identity must both have
  // them sorted.
  json request = {{"profileKey", "fresh"}, {"b", 1}, {"a", {{"y", 1}, {"x", 2}}}};
  json knowledge = ok("load_learning_knowledge", {{"request", request}});
  EXPECT_EQ(knowledge.dump(),
            R"({"controls":[],"hints":[],"interactions":[],"observations":[],"profile":{"a":{"x":2,"y":1},"b":1,)"
            R"("profileKey":"fresh"}})");
  RawDatabase db(db_path);
  EXPECT_EQ(db.text("SELECT identity_json FROM learning_profiles WHERE profile_key = 'fresh'"),
            R"({"a":{"x":2,"y":1},"b":1,"profileKey":"fresh"})");
  // Opening a new store also brings its schema to version 2, the newest one these commands accept.
  EXPECT_EQ(db.integer("PRAGMA user_version"), 2);
}

// Reading what is stored needs no write: with another writer holding the
// database (as a read-only one refuses every write), load still answers.
TEST_F(LearningCommandsTest, LoadReadsAStoreThatCannotBeWritten) {
  ok("record_learning_run", {{"request", run_request("p", "r1")}});
  ok("record_learning_observation", {{"request", observation("o1", "2024-05-01T10:00:01Z")}});
  RawDatabase writer(db_path);
  // IMMEDIATE takes SQLite's write lock at once, without waiting for the first write, so any write
  // by the command would be refused from here on.
  writer.exec("BEGIN IMMEDIATE");
  // This identity lacks the stored seed, so it is not the same text as the one on disk; the load
  // must still answer while it cannot be saved.
  json knowledge = ok("load_learning_knowledge", {{"request", {{"profileKey", "p"}}}});
  EXPECT_EQ(knowledge["observations"].size(), 1u) << knowledge.dump();
  writer.exec("ROLLBACK");
}

TEST_F(LearningCommandsTest, ForgetThenLoadStartsOver) {
  ok("record_learning_run", {{"request", run_request("p", "r1")}});
  ok("record_learning_observation", {{"request", observation("o1", "m")}});
  ok("upsert_learning_hint", {{"request", {{"hintId", "h"}, {"profileKey", "p"}}}});
  // Deleting a hint that does not exist succeeds and changes nothing. Empty strings are accepted
  // here, unlike the empty profileKey of a load request.
  EXPECT_EQ(ok("delete_learning_hint", {{"profileKey", ""}, {"hintId", ""}}), json(nullptr));
  EXPECT_EQ(RawDatabase(db_path).integer("SELECT count(*) FROM learning_hints"), 1);

  EXPECT_EQ(ok("forget_learning_profile", {{"profileKey", "p"}}), json(nullptr));
  // Forgetting removed the profile, and this load creates it again. That is why one profile but no
  // run is counted below.
  json knowledge = ok("load_learning_knowledge", {{"request", {{"profileKey", "p"}}}});
  EXPECT_EQ(knowledge["observations"], json::array());
  EXPECT_EQ(knowledge["hints"], json::array());
  RawDatabase db(db_path);
  EXPECT_EQ(db.integer("SELECT count(*) FROM learning_profiles"), 1);
  EXPECT_EQ(db.integer("SELECT count(*) FROM learning_runs"), 0);

  // The hint can be added without a new run, because the load has put the profile back.
  ok("upsert_learning_hint", {{"request", {{"hintId", "h"}, {"profileKey", "p"}}}});
  // Now both keys match the stored hint, so the same command that did nothing above removes it.
  EXPECT_EQ(ok("delete_learning_hint", {{"profileKey", "p"}, {"hintId", "h"}}), json(nullptr));
  EXPECT_EQ(db.integer("SELECT count(*) FROM learning_hints"), 0);
}

TEST_F(LearningCommandsTest, NewerDatabaseFailsEveryCommandAndStaysAsItIs) {
  fs::create_directories(db_path.parent_path());
  // Version 3 is one above the supported 2. The temporary connection ends with this statement,
  // before the file's bytes are read for comparison.
  RawDatabase(db_path).exec("CREATE TABLE future (x); PRAGMA user_version = 3");
  const std::string before = testing::read_file(db_path);
  // The arguments are well formed, so each failure comes from the version check and not from the
  // request.
  const std::vector<std::pair<std::string, json>> calls = {
      {"record_learning_run", {{"request", run_request("p", "r1")}}},
      {"finish_learning_run", {{"request", {{"runId", "r"}, {"profileKey", "p"}, {"status", "s"}}}}},
      {"record_learning_observation", {{"request", observation("o", "m")}}},
      {"upsert_learning_hint", {{"request", {{"hintId", "h"}, {"profileKey", "p"}}}}},
      {"delete_learning_hint", {{"profileKey", "p"}, {"hintId", "h"}}},
      {"forget_learning_profile", {{"profileKey", "p"}}},
      {"load_learning_knowledge", {{"request", {{"profileKey", "p"}}}}},
  };
  for (const auto& [name, args] : calls) {
    EXPECT_EQ(error(name, args), "learning database schema v3 is newer than supported v2") << name;
  }
  // Comparing the whole file shows that no command migrated, stamped or otherwise wrote to it
  // before refusing.
  EXPECT_EQ(testing::read_file(db_path), before);
}

TEST_F(LearningCommandsTest, ResetMovesOnlyADamagedDatabaseAside) {
  ok("record_learning_run", {{"request", run_request("p", "r1")}});
  const std::string healthy = testing::read_file(db_path);
  // Reset checks the database first and refuses a sound one, so calling it by mistake loses no
  // data.
  EXPECT_EQ(error("reset_learning_database", json::object()),
            "learning database " + db_path.string() + " opens and checks fine; it is not damaged and was left as it is");
  EXPECT_EQ(testing::read_file(db_path), healthy);

  // 4096 equal bytes lack the header that a SQLite file begins with, so the file cannot be opened
  // as a database.
  testing::write_file(db_path, std::string(4096, '\x5a'));
  const std::string broken = error("load_learning_knowledge", {{"request", {{"profileKey", "p"}}}});
  EXPECT_NE(broken.find("file is not a database"), std::string::npos) << broken;

  // Locating gives only the path and works while the database is damaged, so a user can still find
  // the file.
  EXPECT_EQ(ok("locate_learning_database", json::object()), json({{"database", db_path.string()}}));
  json answer = ok("reset_learning_database", json::object());
  ASSERT_TRUE(answer.is_object());
  EXPECT_EQ(answer["database"], db_path.string());
  const std::string moved_to = answer["movedTo"].get<std::string>();
  // The moved file stays beside the original and takes its name plus a suffix that varies, so only
  // the start is compared.
  EXPECT_TRUE(moved_to.starts_with(db_path.string() + ".corrupt-")) << moved_to;
  // The damaged bytes are kept as they were, not deleted or repaired.
  EXPECT_EQ(testing::read_file(moved_to), std::string(4096, '\x5a'));
  // After the move the path is free, and the next load creates an empty store there.
  json knowledge = ok("load_learning_knowledge", {{"request", {{"profileKey", "p"}}}});
  EXPECT_EQ(knowledge["observations"], json::array());
}

TEST(LearningCommandsPathTest, UnresolvedDataFolderFailsBeforeAnyFileIsTouched) {
  TempDir tmp;
  auto folders = std::make_shared<AppFolders>(app_folders_under(tmp.path()));
  // Only the data folder is replaced by an error; the other folders still point into the temporary
  // one.
  folders->data = std::unexpected(std::string("could not find the home folder: HOME is not set"));
  Dispatcher dispatcher(learning_table(), CommandEnv{app_with(folders), std::make_shared<SharedState>()});
  // The null request would fail the payload check, yet the path error is expected: the folder is
  // resolved before the request is examined.
  for (const auto& [name, args] : std::vector<std::pair<std::string, json>>{
           {"load_learning_knowledge", {{"request", nullptr}}}, {"forget_learning_profile", {{"profileKey", "p"}}},
           {"reset_learning_database", json::object()}}) {
    auto result = dispatcher.call_sync(name, args);
    ASSERT_FALSE(result.has_value()) << name;
    EXPECT_EQ(result.error(), "learning app-data path: could not find the home folder: HOME is not set");
  }
  // The folder is still empty, so no command fell back to another place inside it.
  EXPECT_TRUE(fs::is_empty(tmp.path()));
}

}  // namespace
}  // namespace strandel
