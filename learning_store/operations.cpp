/*
 * Turns learning records into rows of the learning tables and back. The writers that take JSON
 * serialize it before touching the database, then run bound statements on the store's connection,
 * so a value that cannot be serialized changes nothing. load_knowledge goes the other way: it
 * queries by profile key and parses the stored text, and one unreadable row fails the whole load.
 * Errors come back as strings that name the operation and the key or id. insert_observation opens
 * its own transaction, so it must not be called while the connection is already in one: SQLite
 * refuses a nested BEGIN.
 */
#include "learning_store/operations.hpp"

#include <sqlite3.h>

#include <utility>

#include "learning_store/sqlite_statement.hpp"

namespace strandel::learning {

namespace {

// Serves the functions that return Done; the loaders build std::unexpected themselves because
// their value types differ.
Done fail_with(std::string prefix, std::string cause) { return std::unexpected(std::move(prefix) + std::move(cause)); }

// Compact text, members in key order. Strings that are not UTF-8 fail.
std::expected<std::string, std::string> compact_json(const json& value) {
  // dump() reports bad text by throwing. The catch turns that into an error value, since callers
  // look only at the returned expected.
  try {
    return value.dump();
  } catch (const json::exception& e) {
    return std::unexpected(std::string(e.what()));
  }
}

// An absent value succeeds with an empty optional, which text_or_null later binds as SQL NULL. A
// JSON null that is present becomes the four-byte text "null", so the two stay distinct in the
// column.
std::expected<std::optional<std::string>, std::string> compact_optional(const std::optional<json>& value) {
  if (!value) return std::optional<std::string>{};
  auto text = compact_json(*value);
  if (!text) return std::unexpected(std::move(text.error()));
  return std::optional<std::string>(std::move(*text));
}

// The result only views the string inside `text`, so the optional must outlive the statement that
// binds it; callers keep it in a local for that reason.
SqlValue text_or_null(const std::optional<std::string>& text) {
  if (!text) return nullptr;
  return std::string_view(*text);
}

// Column numbers count from 0 in the order of the SELECT in load_knowledge, so the two must change
// together. The loop skips column 4 because it is the one integer among the text columns.
std::expected<LearningObservationRecord, std::string> read_observation(const Statement& row,
                                                                       std::string_view profile_key) {
  const std::string prefix = "read learning observation for " + std::string(profile_key) + ": ";
  LearningObservationRecord record;
  std::string text;
  // The first pair is spelled out so that the type of the braced list can be deduced; the others
  // convert to it.
  for (auto [column, target] : {std::pair{0, &record.observation_id},
                                {1, &record.run_id},
                                {2, &record.profile_key},
                                {3, &text},
                                {5, &record.measured_at}}) {
    auto value = row.text(column);
    if (!value) return std::unexpected(prefix + value.error());
    *target = std::move(*value);
  }
  auto eligible = row.integer(4);
  if (!eligible) return std::unexpected(prefix + eligible.error());
  // insert_observation writes 1 or 0, but any nonzero integer reads as true.
  record.eligible_for_learning = *eligible != 0;
  // Parsing waits until the loop has filled observation_id, so that a parse error can name the
  // row.
  auto parsed = parse_json(text);
  if (!parsed)
    return std::unexpected("parse learning_observations row " + record.observation_id + ": " + parsed.error());
  record.observation = std::move(*parsed);
  return record;
}

// Works as read_observation does, over the four text columns of the hints SELECT; hint_id is again
// filled before the JSON is parsed.
std::expected<LearningHintRecord, std::string> read_hint(const Statement& row, std::string_view profile_key) {
  const std::string prefix = "read learning hint for " + std::string(profile_key) + ": ";
  LearningHintRecord record;
  std::string text;
  for (auto [column, target] :
       {std::pair{0, &record.hint_id}, {1, &record.profile_key}, {2, &text}, {3, &record.updated_at}}) {
    auto value = row.text(column);
    if (!value) return std::unexpected(prefix + value.error());
    *target = std::move(*value);
  }
  auto parsed = parse_json(text);
  if (!parsed) return std::unexpected("parse learning_hints row " + record.hint_id + ": " + parsed.error());
  record.hint = std::move(*parsed);
  return record;
}

// Runs a keyed query and reads every row with `read`; `what` names the
// statement in the prepare message, `rows` the rows in the query message.
template <class Record, class Read>
std::expected<std::vector<Record>, std::string> load_rows(sqlite3* db, std::string_view sql, std::string_view what,
                                                          std::string_view rows, std::string_view profile_key,
                                                          Read read) {
  auto stmt = Statement::prepare(db, sql);
  if (!stmt) return std::unexpected("prepare learning " + std::string(what) + " load: " + stmt.error());
  if (auto bound = stmt->bind({profile_key}); !bound) {
    return std::unexpected("query learning " + std::string(rows) + " for " + std::string(profile_key) + ": " +
                           bound.error());
  }
  std::vector<Record> out;
  for (;;) {
    auto row = stmt->step();
    if (!row) {
      return std::unexpected("read learning " + std::string(what) + " for " + std::string(profile_key) + ": " +
                             row.error());
    }
    if (!*row) break;
    // `read` takes the columns of the current row, so it must run before the next step() moves the
    // statement on. The first failure drops the rows gathered so far.
    auto record = read(*stmt, profile_key);
    if (!record) return std::unexpected(std::move(record.error()));
    out.push_back(std::move(*record));
  }
  // No matching row gives an empty vector, not an error.
  return out;
}

// One step() is enough: profile_key is the conflict target in upsert_profile, which SQLite accepts
// only for a unique column, so at most one row can match.
std::expected<std::optional<json>, std::string> load_identity(sqlite3* db, std::string_view profile_key) {
  const std::string prefix = "load learning profile " + std::string(profile_key) + ": ";
  auto stmt = Statement::prepare(db, "SELECT identity_json FROM learning_profiles WHERE profile_key = ?1");
  if (!stmt) return std::unexpected(prefix + stmt.error());
  if (auto bound = stmt->bind({profile_key}); !bound) return std::unexpected(prefix + bound.error());
  auto row = stmt->step();
  if (!row) return std::unexpected(prefix + row.error());
  // An unknown profile is a success with an empty optional, so load_knowledge can still return a
  // result for it.
  if (!*row) return std::optional<json>{};
  auto text = stmt->text(0);
  if (!text) return std::unexpected(prefix + text.error());
  auto parsed = parse_json(*text);
  if (!parsed)
    return std::unexpected("parse learning_profiles row " + std::string(profile_key) + ": " + parsed.error());
  return std::optional<json>(std::move(*parsed));
}

}  // namespace

Done upsert_profile(LearningStore& store, const LearningProfileRecord& profile) {
  auto identity = compact_json(profile.identity);
  if (!identity) return fail_with("serialize learning profile " + profile.profile_key + ": ", identity.error());
  // ?3 fills both times on insert, and `excluded` is the row the insert would have added. The
  // update leaves created_at out; INSERT OR REPLACE would instead delete the old row and lose its
  // creation time.
  auto written = execute(store.connection(),
                         "INSERT INTO learning_profiles (profile_key, identity_json, created_at, updated_at) "
                         "VALUES (?1, ?2, ?3, ?3) "
                         "ON CONFLICT(profile_key) DO UPDATE SET "
                         "identity_json = excluded.identity_json, "
                         "updated_at = excluded.updated_at",
                         {profile.profile_key, *identity, profile.updated_at});
  if (!written) return fail_with("upsert learning profile " + profile.profile_key + ": ", written.error());
  return {};
}

Done insert_run(LearningStore& store, const LearningRunRecord& run) {
  auto context = compact_json(run.context);
  if (!context) return fail_with("serialize learning run " + run.run_id + ": ", context.error());
  // Serialized apart from the context, under its own message, so the error tells which of the two
  // JSON values was bad.
  auto failure = compact_optional(run.failure);
  if (!failure) return fail_with("serialize learning run failure " + run.run_id + ": ", failure.error());
  auto written = execute(store.connection(),
                         "INSERT INTO learning_runs "
                         "(run_id, profile_key, context_json, status, failure_json, created_at) "
                         "VALUES (?1, ?2, ?3, ?4, ?5, ?6)",
                         {run.run_id, run.profile_key, *context, run.status, text_or_null(*failure), run.created_at});
  if (!written) return fail_with("insert learning run " + run.run_id + ": ", written.error());
  return {};
}

Done finish_run(LearningStore& store, std::string_view run_id, std::string_view profile_key, std::string_view status,
                const std::optional<json>& failure) {
  auto failure_text = compact_optional(failure);
  if (!failure_text) {
    return fail_with("serialize learning run failure " + std::string(run_id) + ": ", failure_text.error());
  }
  // An absent failure binds NULL to ?4, which is what clears an earlier one. The current status is
  // not part of the WHERE, so a run can be finished again.
  auto changed = execute(store.connection(),
                         "UPDATE learning_runs SET status = ?3, failure_json = ?4 "
                         "WHERE run_id = ?1 AND profile_key = ?2",
                         {run_id, profile_key, status, text_or_null(*failure_text)});
  if (!changed) return fail_with("finish learning run " + std::string(run_id) + ": ", changed.error());
  // An UPDATE that matches nothing is no SQL error, so the count is the only sign of a wrong pair.
  // If run r1 belongs to profile a, finishing it for profile b changes 0 rows and fails here.
  // SQLite counts matched rows even when the values stay the same, so repeating a call still gives
  // 1.
  if (*changed != 1) {
    return std::unexpected("learning run/profile mismatch for run " + std::string(run_id) + " and profile " +
                           std::string(profile_key));
  }
  return {};
}

Done insert_observation(LearningStore& store, const LearningObservationRecord& observation) {
  auto text = compact_json(observation.observation);
  if (!text) return fail_with("serialize learning observation " + observation.observation_id + ": ", text.error());
  sqlite3* db = store.connection();
  // DEFERRED takes no lock yet, so a busy database shows up at the INSERT or the COMMIT. When
  // BEGIN itself fails, the early return is right: this call opened nothing to roll back.
  if (auto begin = execute(db, "BEGIN DEFERRED"); !begin) {
    return fail_with("start learning observation transaction: ", begin.error());
  }
  // Starts as success. Later failures are stored here instead of returned, so that both reach the
  // rollback check.
  Done result;
  auto inserted = execute(db,
                          "INSERT INTO learning_observations "
                          "(observation_id, run_id, profile_key, observation_json, eligible_for_learning, measured_at) "
                          "VALUES (?1, ?2, ?3, ?4, ?5, ?6)",
                          {observation.observation_id, observation.run_id, observation.profile_key, *text,
                           std::int64_t{observation.eligible_for_learning ? 1 : 0}, observation.measured_at});
  if (!inserted) {
    result = fail_with("insert learning observation " + observation.observation_id + ": ", inserted.error());
  } else if (auto commit = execute(db, "COMMIT"); !commit) {
    // A failed COMMIT, on a busy database for example, can leave the transaction open, while some
    // errors make SQLite roll back by itself. The autocommit test below tells these apart.
    result = fail_with("commit learning observation " + observation.observation_id + ": ", commit.error());
  }
  // Never leave the connection inside the transaction; a failed rollback
  // still ends with the connection's close.
  if (!result && !sqlite3_get_autocommit(db)) (void)execute(db, "ROLLBACK");
  // Holds the insert or commit error; the outcome of the rollback does not replace it.
  return result;
}

Done upsert_hint(LearningStore& store, const LearningHintRecord& hint) {
  auto text = compact_json(hint.hint);
  if (!text) return fail_with("serialize learning hint " + hint.hint_id + ": ", text.error());
  // The conflict target is hint_id alone. Saving h1 for profile a and then for profile b leaves
  // one row with key b, and loading a no longer lists it.
  auto written = execute(store.connection(),
                         "INSERT INTO learning_hints (hint_id, profile_key, hint_json, updated_at) "
                         "VALUES (?1, ?2, ?3, ?4) "
                         "ON CONFLICT(hint_id) DO UPDATE SET "
                         "profile_key = excluded.profile_key, "
                         "hint_json = excluded.hint_json, "
                         "updated_at = excluded.updated_at",
                         {hint.hint_id, hint.profile_key, *text, hint.updated_at});
  if (!written) return fail_with("upsert learning hint " + hint.hint_id + ": ", written.error());
  return {};
}

// Both keys must match, so a hint id held by another profile stays untouched and the call still
// succeeds; the count of deleted rows is not looked at.
Done delete_hint(LearningStore& store, std::string_view profile_key, std::string_view hint_id) {
  auto deleted = execute(store.connection(), "DELETE FROM learning_hints WHERE profile_key = ?1 AND hint_id = ?2",
                         {profile_key, hint_id});
  if (!deleted) return fail_with("delete learning hint " + std::string(hint_id) + ": ", deleted.error());
  return {};
}

// The statement names learning_profiles alone. Rows in the other tables go with it only through
// rules in the database schema, so those rules must stay for this to forget everything.
Done forget_profile(LearningStore& store, std::string_view profile_key) {
  auto deleted = execute(store.connection(), "DELETE FROM learning_profiles WHERE profile_key = ?1", {profile_key});
  if (!deleted) return fail_with("forget learning profile " + std::string(profile_key) + ": ", deleted.error());
  return {};
}

// Each part is moved in only after its load succeeded, and an error returns no partial knowledge.
// An unknown profile gives an empty identity.
std::expected<LearningKnowledge, std::string> load_knowledge(LearningStore& store, std::string_view profile_key) {
  sqlite3* db = store.connection();
  LearningKnowledge knowledge;
  auto identity = load_identity(db, profile_key);
  if (!identity) return std::unexpected(std::move(identity.error()));
  knowledge.profile = std::move(*identity);

  // The id breaks ties between equal times, so repeated loads give the same order. Times are
  // compared as the stored text.
  auto observations = load_rows<LearningObservationRecord>(
      db,
      "SELECT observation_id, run_id, profile_key, observation_json, "
      "eligible_for_learning, measured_at "
      "FROM learning_observations WHERE profile_key = ?1 ORDER BY measured_at, observation_id",
      "observation", "observations", profile_key, read_observation);
  if (!observations) return std::unexpected(std::move(observations.error()));
  knowledge.observations = std::move(*observations);

  auto hints = load_rows<LearningHintRecord>(db,
                                             "SELECT hint_id, profile_key, hint_json, updated_at "
                                             "FROM learning_hints WHERE profile_key = ?1 ORDER BY updated_at, hint_id",
                                             "hint", "hints", profile_key, read_hint);
  if (!hints) return std::unexpected(std::move(hints.error()));
  knowledge.hints = std::move(*hints);
  return knowledge;
}

// The is_object() test comes first because other JSON kinds have no members to find. A missing
// member, a wrong type and an empty string share one message; a single space passes.
std::expected<std::string, std::string> string_field(const json& value, std::string_view member) {
  if (value.is_object()) {
    auto it = value.find(member);
    if (it != value.end() && it->is_string() && !it->get_ref<const std::string&>().empty()) {
      return it->get<std::string>();
    }
  }
  return std::unexpected("learning payload requires non-empty " + std::string(member));
}

// The cast drops fractions of a millisecond: 1,234,567 microseconds after the epoch gives
// "unix-ms:1234", and 250 ms before it gives "unix-ms:0".
std::string timestamp_text(std::chrono::system_clock::time_point at) {
  auto ms = std::chrono::duration_cast<std::chrono::milliseconds>(at.time_since_epoch()).count();
  return "unix-ms:" + std::to_string(ms < 0 ? 0 : ms);
}

std::string timestamp_now() { return timestamp_text(std::chrono::system_clock::now()); }

}  // namespace strandel::learning
