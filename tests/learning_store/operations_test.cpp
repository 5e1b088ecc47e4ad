/*
 * Runs the learning operations against a real database file in a temporary folder and checks what
 * they return and what they leave behind. Rows are mostly looked at through a separate RawDatabase
 * connection, so a test sees committed data and not just the store's own view. Foreign keys set
 * the order of calls: a profile comes before its runs and hints, and a run before its
 * observations. The last two tests need no database and cover reading a payload field and
 * formatting timestamps.
 */
#include "learning_store/operations.hpp"

#include <gtest/gtest.h>
#include <sqlite3.h>

#include <optional>
#include <string>
#include <thread>
#include <vector>

#include "tests/learning_store/learning_fixtures.hpp"
#include "tests/support/temp_dir.hpp"

namespace strandel::learning {
namespace {

using testing::RawDatabase;
using testing::TempDir;

class LearningOperationsTest : public ::testing::Test {
 protected:
  LearningOperationsTest() : path(tmp / "learning/db.sqlite3"), store(open()) {}

  // Throws where a test would assert, because it runs in the constructor's initializer list and
  // has to return a store; an ASSERT macro returns nothing and would not compile here.
  LearningStore open() {
    auto opened = LearningStore::open(path);
    if (!opened) throw std::runtime_error(opened.error());
    return std::move(*opened);
  }

  // A failed ASSERT_TRUE leaves only this helper, not the test that called it, so the test goes on
  // with the failure recorded.
  void add_profile(const std::string& key, json identity = json::object()) {
    ASSERT_TRUE(upsert_profile(store, {.profile_key = key, .updated_at = "unix-ms:1", .identity = identity}));
  }
  // The creation time and the context are derived from the id, so a test can predict the stored
  // row: run r1 gets start-r1 and {"runId":"r1"}.
  void add_run(const std::string& run_id, const std::string& key, std::optional<json> failure = std::nullopt) {
    ASSERT_TRUE(insert_run(store, {.run_id = run_id,
                                   .profile_key = key,
                                   .status = "running",
                                   .created_at = "start-" + run_id,
                                   .context = {{"runId", run_id}},
                                   .failure = failure}));
  }
  // Hands the result back instead of asserting, since some tests expect the insert to be refused.
  Done add_observation(const std::string& id, const std::string& run_id, const std::string& key,
                       const std::string& measured_at = "m", bool eligible = true) {
    return insert_observation(store, {.observation_id = id,
                                      .run_id = run_id,
                                      .profile_key = key,
                                      .measured_at = measured_at,
                                      .observation = {{"observationId", id}},
                                      .eligible_for_learning = eligible});
  }
  void add_hint(const std::string& id, const std::string& key, const std::string& updated_at = "unix-ms:5") {
    ASSERT_TRUE(
        upsert_hint(store, {.hint_id = id, .profile_key = key, .updated_at = updated_at, .hint = {{"id", id}}}));
  }
  // A table name cannot be bound as a parameter, so it is joined into the SQL. The connection is a
  // temporary and is closed again when the statement ends.
  std::int64_t count(const std::string& table) { return RawDatabase(path).integer("SELECT count(*) FROM " + table); }

  // Members are built in this order and destroyed in reverse: path needs tmp, store needs path,
  // and the store is closed before tmp goes away.
  TempDir tmp;
  std::filesystem::path path;
  LearningStore store;
};

TEST_F(LearningOperationsTest, ProfileUpsertKeepsCreationTimeAndStoresCompactSortedJson) {
  ASSERT_TRUE(upsert_profile(store, {.profile_key = "p", .updated_at = "unix-ms:100", .identity = {{"v", 1}}}));
  // ordered_json keeps the order of insertion, so the dumped text really runs zeta, alpha, b, a.
  // The stored text must come out as alpha, a, b, zeta and without spaces.
  ordered_json unsorted = {{"zeta", 1}, {"alpha", {{"b", 2}, {"a", 1}}}};
  ASSERT_TRUE(upsert_profile(
      store, {.profile_key = "p", .updated_at = "unix-ms:200", .identity = json::parse(unsorted.dump())}));
  RawDatabase db(path);
  EXPECT_EQ(db.integer("SELECT count(*) FROM learning_profiles"), 1);
  EXPECT_EQ(db.text("SELECT identity_json FROM learning_profiles"), R"({"alpha":{"a":1,"b":2},"zeta":1})");
  EXPECT_EQ(db.text("SELECT created_at || ' ' || updated_at FROM learning_profiles"), "unix-ms:100 unix-ms:200");
}

TEST_F(LearningOperationsTest, RunInsertRefusesRepeatedIdsAndUnknownProfiles) {
  add_profile("p");
  add_run("r1", "p", json{{"code", 7}});
  // Status and creation time differ from the first insert, so an insert that overwrote the row
  // would show in the text compared at the end.
  auto repeated = insert_run(store, {.run_id = "r1", .profile_key = "p", .status = "other", .created_at = "x"});
  ASSERT_FALSE(repeated);
  EXPECT_EQ(repeated.error(), "insert learning run r1: UNIQUE constraint failed: learning_runs.run_id");
  auto orphan = insert_run(store, {.run_id = "r2", .profile_key = "nobody", .status = "running", .created_at = "x"});
  ASSERT_FALSE(orphan);
  EXPECT_EQ(orphan.error(), "insert learning run r2: FOREIGN KEY constraint failed");
  RawDatabase db(path);
  // In SQL, joining with || gives NULL as soon as one part is NULL, so this match also proves that
  // the failure was stored.
  EXPECT_EQ(db.text("SELECT run_id || status || context_json || failure_json || created_at FROM learning_runs"),
            R"(r1running{"runId":"r1"}{"code":7}start-r1)");
}

TEST_F(LearningOperationsTest, FinishRunChecksOwnerAndReplacesTheFailure) {
  add_profile("p");
  add_profile("q");
  add_run("r", "p", json{{"old", true}});
  // A run owned by another profile and a run that does not exist get the same wording, and the
  // check below shows that neither call changed the row.
  auto mismatch = finish_run(store, "r", "q", "done", std::nullopt);
  ASSERT_FALSE(mismatch);
  EXPECT_EQ(mismatch.error(), "learning run/profile mismatch for run r and profile q");
  auto missing = finish_run(store, "nope", "p", "done", std::nullopt);
  ASSERT_FALSE(missing);
  EXPECT_EQ(missing.error(), "learning run/profile mismatch for run nope and profile p");
  RawDatabase db(path);
  EXPECT_EQ(db.text("SELECT status || failure_json FROM learning_runs"), R"(running{"old":true})");

  ASSERT_TRUE(finish_run(store, "r", "p", "failed", json{{"reason", "x"}}));
  EXPECT_EQ(db.text("SELECT status || failure_json FROM learning_runs"), R"(failed{"reason":"x"})");
  ASSERT_TRUE(finish_run(store, "r", "p", "done", std::nullopt));
  // Status and failure are read separately here: the failure is now NULL, and joining the two
  // would have given NULL for both.
  EXPECT_EQ(db.text("SELECT status FROM learning_runs"), "done");
  EXPECT_EQ(db.text("SELECT failure_json FROM learning_runs"), std::nullopt);
  // Finishing again with the same values still counts as one changed row.
  EXPECT_TRUE(finish_run(store, "r", "p", "done", std::nullopt));
}

TEST_F(LearningOperationsTest, RefusedObservationLeavesNoRowAndNoOpenTransaction) {
  add_profile("p");
  add_run("r", "p");
  ASSERT_TRUE(add_observation("o1", "r", "p"));
  struct Case {
    const char* id;
    const char* run;
    const char* profile;
    const char* error;
  };
  // The first two cases each break one foreign key, the run and then the profile. The third has
  // valid parents and fails only because o1 is already stored.
  for (const Case& c : {Case{"o2", "ghost", "p", "insert learning observation o2: FOREIGN KEY constraint failed"},
                        Case{"o3", "r", "ghost", "insert learning observation o3: FOREIGN KEY constraint failed"},
                        Case{"o1", "r", "p",
                             "insert learning observation o1: UNIQUE constraint failed: "
                             "learning_observations.observation_id"}}) {
    auto refused = add_observation(c.id, c.run, c.profile);
    ASSERT_FALSE(refused) << c.id;
    EXPECT_EQ(refused.error(), c.error);
    // Autocommit is off, and this returns 0, while a transaction is open. A refused insert that
    // skipped its rollback would show here and would disturb later writes on the same connection.
    EXPECT_NE(sqlite3_get_autocommit(store.connection()), 0) << c.id;
  }
  EXPECT_EQ(count("learning_observations"), 1);
  // An observation may name a run of another profile.
  add_profile("q");
  EXPECT_TRUE(add_observation("o4", "r", "q"));
}

TEST_F(LearningOperationsTest, HintsMoveBetweenProfilesAndDeleteQuietly) {
  add_profile("p");
  add_profile("q");
  add_hint("h", "p", "unix-ms:1");
  // The same hint id under another profile replaces the row, owner included, instead of failing or
  // adding a second hint.
  ASSERT_TRUE(upsert_hint(store, {.hint_id = "h", .profile_key = "q", .updated_at = "unix-ms:2", .hint = {{"n", 2}}}));
  RawDatabase db(path);
  EXPECT_EQ(db.text("SELECT profile_key || hint_json || updated_at FROM learning_hints"), R"(q{"n":2}unix-ms:2)");
  // The hint value is JSON null, and the answer still names the foreign key: the unknown profile
  // is what gets this refused.
  auto orphan = upsert_hint(store, {.hint_id = "h2", .profile_key = "ghost", .updated_at = "t", .hint = nullptr});
  ASSERT_FALSE(orphan);
  EXPECT_EQ(orphan.error(), "upsert learning hint h2: FOREIGN KEY constraint failed");

  EXPECT_TRUE(delete_hint(store, "p", "h"));  // belongs to q now
  EXPECT_TRUE(delete_hint(store, "q", "missing"));
  EXPECT_EQ(count("learning_hints"), 1);
  EXPECT_TRUE(delete_hint(store, "q", "h"));
  EXPECT_EQ(count("learning_hints"), 0);
}

TEST_F(LearningOperationsTest, ForgetProfileCascadesThroughEveryTable) {
  add_profile("p");
  add_profile("q");
  add_run("rp", "p");
  add_run("rq", "q");
  // An observation refers to both a run and a profile, and losing either one removes it. The four
  // rows cover each pairing of p and q, so only the one that touches p in neither way may stay.
  ASSERT_TRUE(add_observation("p-own", "rp", "p"));
  ASSERT_TRUE(add_observation("q-in-p-run", "rp", "q"));  // goes with p's run
  ASSERT_TRUE(add_observation("p-in-q-run", "rq", "p"));  // goes with p
  ASSERT_TRUE(add_observation("q-own", "rq", "q"));
  add_hint("hp", "p");
  add_hint("hq", "q");

  ASSERT_TRUE(forget_profile(store, "p"));
  // group_concat puts the keys of all rows into one string, so an exact match also proves that no
  // other row is left.
  RawDatabase db(path);
  EXPECT_EQ(db.text("SELECT group_concat(profile_key) FROM learning_profiles"), "q");
  EXPECT_EQ(db.text("SELECT group_concat(run_id) FROM learning_runs"), "rq");
  EXPECT_EQ(db.text("SELECT group_concat(observation_id) FROM learning_observations"), "q-own");
  EXPECT_EQ(db.text("SELECT group_concat(hint_id) FROM learning_hints"), "hq");
  EXPECT_TRUE(forget_profile(store, "never-there"));
  EXPECT_EQ(count("learning_profiles"), 1);
}

TEST_F(LearningOperationsTest, LoadGivesStoredValuesInTextOrder) {
  // An unknown profile is not an error: the load succeeds with no profile and two empty lists.
  auto empty = load_knowledge(store, "p");
  ASSERT_TRUE(empty) << empty.error();
  EXPECT_FALSE(empty->profile.has_value());
  EXPECT_TRUE(empty->observations.empty());
  EXPECT_TRUE(empty->hints.empty());

  add_profile("p", {{"name", "P"}});
  add_profile("q");
  add_run("r", "p");
  // Inserted in an order that differs from the expected one. z has the earliest measured_at and
  // comes first; a and b share a time and are then ordered by id, giving z, a, b. The row named
  // other sits in p's run but belongs to q, so it must not appear.
  ASSERT_TRUE(add_observation("b", "r", "p", "2024-01-02", true));
  ASSERT_TRUE(add_observation("a", "r", "p", "2024-01-02", false));
  ASSERT_TRUE(add_observation("z", "r", "p", "2024-01-01", true));
  ASSERT_TRUE(add_observation("other", "r", "q", "2024-01-01", true));
  add_hint("h2", "p", "unix-ms:5");
  add_hint("h1", "p", "unix-ms:5");
  add_hint("h0", "p", "unix-ms:9");

  auto knowledge = load_knowledge(store, "p");
  ASSERT_TRUE(knowledge) << knowledge.error();
  EXPECT_EQ(knowledge->profile, json({{"name", "P"}}));
  std::vector<std::string> order;
  for (const auto& o : knowledge->observations) {
    // The sign carries eligibility into the comparison: a was stored as not eligible and is still
    // loaded, as a-.
    order.push_back(o.observation_id + (o.eligible_for_learning ? "+" : "-"));
    EXPECT_EQ(o.observation, json({{"observationId", o.observation_id}}));
    EXPECT_EQ(o.run_id, "r");
    EXPECT_EQ(o.profile_key, "p");
  }
  EXPECT_EQ(order, (std::vector<std::string>{"z+", "a-", "b+"}));
  order.clear();
  for (const auto& h : knowledge->hints) order.push_back(h.hint_id + "@" + h.updated_at);
  // Hints follow the same rule with updated_at: h1 and h2 tie at unix-ms:5 and go by id, and h0 at
  // unix-ms:9 comes last although its id sorts first.
  EXPECT_EQ(order, (std::vector<std::string>{"h1@unix-ms:5", "h2@unix-ms:5", "h0@unix-ms:9"}));
}

TEST_F(LearningOperationsTest, UnreadableStoredJsonNamesTheRow) {
  add_profile("p");
  add_run("r", "p");
  ASSERT_TRUE(add_observation("o", "r", "p"));
  RawDatabase db(path);
  // Written past the store, since the operations take JSON values and would not produce such text.
  db.exec("UPDATE learning_observations SET observation_json = '{broken'");
  auto knowledge = load_knowledge(store, "p");
  ASSERT_FALSE(knowledge);
  EXPECT_TRUE(knowledge.error().starts_with("parse learning_observations row o: ")) << knowledge.error();
  // The observation is still broken at this point, so an error about the profile also shows that
  // the profile is parsed before the observations.
  db.exec("UPDATE learning_profiles SET identity_json = ''");
  knowledge = load_knowledge(store, "p");
  ASSERT_FALSE(knowledge);
  EXPECT_TRUE(knowledge.error().starts_with("parse learning_profiles row p: ")) << knowledge.error();
}

TEST_F(LearningOperationsTest, ValuesThatCannotBeWrittenAsJsonAreRefusedBeforeSql) {
  // The byte 0xff cannot occur in UTF-8, so the JSON library refuses to serialize the string. The
  // operation has to return that as an error, and no row may be written.
  auto refused = upsert_profile(store, {.profile_key = "p", .updated_at = "t", .identity = std::string("\xff")});
  ASSERT_FALSE(refused);
  EXPECT_TRUE(refused.error().starts_with("serialize learning profile p: ")) << refused.error();
  EXPECT_EQ(count("learning_profiles"), 0);
}

TEST_F(LearningOperationsTest, QuotesInKeysAreData) {
  // If the key were joined into the SQL text, its quote would end the string early and the rest
  // would run as a statement. The key must survive the insert, the hint's reference and the delete
  // unchanged.
  const std::string key = "p'); DROP TABLE learning_hints; --";
  add_profile(key);
  add_hint("h", key);
  EXPECT_EQ(RawDatabase(path).text("SELECT profile_key FROM learning_hints"), key);
  EXPECT_TRUE(forget_profile(store, key));
  EXPECT_EQ(count("learning_hints"), 0);
}

TEST_F(LearningOperationsTest, TwoThreadsRecordingAtOnceLoseNothing) {
  add_profile("p");
  add_run("r", "p");
  constexpr int kPerThread = 150;
  std::vector<std::string> errors[2];
  // Each thread appends only to its own element of errors, so no lock is needed, and the lists are
  // read after both joins. The ids differ by thread, from t0-0 to t1-149, so a missing row means a
  // lost write and not a collision.
  auto record = [&](int thread) {
    for (int i = 0; i < kPerThread; ++i) {
      // Each observation on its own connection, as the commands do.
      auto own = LearningStore::open(path);
      if (!own) {
        errors[thread].push_back(own.error());
        continue;
      }
      std::string id = "t" + std::to_string(thread) + "-" + std::to_string(i);
      auto done = insert_observation(*own, {.observation_id = id,
                                            .run_id = "r",
                                            .profile_key = "p",
                                            .measured_at = id,
                                            .observation = {{"i", i}},
                                            .eligible_for_learning = true});
      if (!done) errors[thread].push_back(done.error());
    }
  };
  std::thread first(record, 0), second(record, 1);
  first.join();
  second.join();
  // The streamed part is evaluated only when the check fails, so front() is not called on an empty
  // list.
  EXPECT_TRUE(errors[0].empty()) << errors[0].front();
  EXPECT_TRUE(errors[1].empty()) << errors[1].front();
  auto knowledge = load_knowledge(store, "p");
  ASSERT_TRUE(knowledge) << knowledge.error();
  // Two threads with 150 observations each make 300 rows.
  EXPECT_EQ(knowledge->observations.size(), 2u * kPerThread);
}

struct FieldCase {
  // The whole payload, which need not be an object. An expected value of none means the field is
  // refused.
  json value;
  std::optional<std::string> expected;
};

TEST(LearningStringFieldTest, OnlyNonEmptyStringsPass) {
  // A single space passes, so nothing is trimmed. Numbers, booleans, arrays and objects are not
  // converted to text, and a payload that is itself a string or null is refused with the same
  // message as a missing field.
  const std::vector<FieldCase> cases = {
      {{{"runId", "r1"}}, "r1"},
      {{{"runId", " "}}, " "},
      {{{"runId", ""}}, std::nullopt},
      {{{"runId", 42}}, std::nullopt},
      {{{"runId", nullptr}}, std::nullopt},
      {{{"runId", true}}, std::nullopt},
      {{{"runId", json::array({"r"})}}, std::nullopt},
      {{{"runId", {{"r", 1}}}}, std::nullopt},
      {{{"other", "r"}}, std::nullopt},
      {json("runId"), std::nullopt},
      {json(nullptr), std::nullopt},
  };
  for (const auto& c : cases) {
    auto got = string_field(c.value, "runId");
    if (c.expected) {
      ASSERT_TRUE(got) << c.value.dump();
      EXPECT_EQ(*got, *c.expected);
    } else {
      ASSERT_FALSE(got) << c.value.dump();
      EXPECT_EQ(got.error(), "learning payload requires non-empty runId");
    }
  }
}

TEST(LearningTimestampTest, MillisecondsSinceTheEpochWithoutSeparators) {
  using namespace std::chrono;
  EXPECT_EQ(timestamp_text(system_clock::time_point(milliseconds(1'700'000'000'123))), "unix-ms:1700000000123");
  // The extra 999 microseconds are cut off, not rounded up: 1700000000123.999 ms still gives 123
  // at the end. Times before the epoch are raised to 0, as the next check shows.
  EXPECT_EQ(timestamp_text(system_clock::time_point(microseconds(1'700'000'000'123'999))), "unix-ms:1700000000123");
  EXPECT_EQ(timestamp_text(system_clock::time_point(milliseconds(-5000))), "unix-ms:0");
  EXPECT_EQ(timestamp_text(system_clock::time_point()), "unix-ms:0");
  // The real clock has no fixed answer, so only the prefix and the leading digit are compared.
  EXPECT_TRUE(timestamp_now().starts_with("unix-ms:1"));
}

}  // namespace
}  // namespace strandel::learning
