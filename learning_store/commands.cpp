/*
 * Turns the page's learning requests into operations on the SQLite learning store. A handler first
 * works out the database path, then pulls the text members it needs out of the request, and only
 * then hands a lambda to in_store, which opens a store, runs the lambda on it and closes it on
 * return. Locating and resetting the database go round in_store, because they deal with the file
 * and not with its rows. Failures travel back as error strings.
 */
#include "learning_store/commands.hpp"

#include <array>
#include <filesystem>
#include <optional>
#include <string>
#include <type_traits>
#include <utility>

#include "dispatch/dispatcher.hpp"
#include "common/text.hpp"
#include "learning_store/database.hpp"
#include "learning_store/operations.hpp"

namespace strandel {

namespace {

using namespace learning;

// Every command opens its own store on its own blocking-pool thread and
// closes it when it returns; nothing is kept between calls. Requests are
// checked completely before the database is touched.

const json* member(const json& value, std::string_view name) {
  // The pointer reaches into value, so it is good only while value lives unchanged. A member
  // holding JSON null still gives a pointer; optional_member is the one that treats null as none.
  if (!value.is_object()) return nullptr;
  auto it = value.find(name);
  return it == value.end() ? nullptr : &*it;
}

// A member that is absent or null counts as none.
std::optional<json> optional_member(const json& value, std::string_view name) {
  const json* found = member(value, name);
  if (!found || found->is_null()) return std::nullopt;
  return *found;
}

// Required text members, read in the given order; the first missing one fails.
template <std::size_t N>
std::expected<std::array<std::string, N>, std::string> string_fields(const json& value,
                                                                     const std::array<std::string_view, N>& names) {
  std::array<std::string, N> out;
  for (std::size_t i = 0; i < N; ++i) {
    auto text = string_field(value, names[i]);
    if (!text) return std::unexpected(std::move(text.error()));
    out[i] = std::move(*text);
  }
  return out;
}

// Opens the store, runs the operations and closes it again, whatever they
// gave. Operations that give nothing answer null.
template <class Work>
CommandResult in_store(const std::filesystem::path& path, Work work) {
  // work runs to its end before this returns, so the lambdas below may capture their handler's
  // locals by reference.
  auto store = LearningStore::open(path);
  if (!store) return std::unexpected(store.error());
  auto done = work(*store);
  // Only a result of exactly the type Done becomes null here; any other type goes back as it is
  // and must convert to CommandResult, as the answer of load_learning_knowledge does.
  if constexpr (std::is_same_v<decltype(done), Done>) {
    if (!done) return std::unexpected(done.error());
    return json(nullptr);
  } else {
    return done;
  }
}

CommandResult record_learning_run(const CommandEnv& env, json request) {
  auto path = database_path(env.app);
  if (!path) return std::unexpected(path.error());
  const json* profile = member(request, "profile");
  if (!profile) return std::unexpected(std::string("learning run request requires profile"));
  const json* run = member(request, "run");
  if (!run) return std::unexpected(std::string("learning run request requires run"));
  auto profile_key = string_field(*profile, "profileKey");
  if (!profile_key) return std::unexpected(profile_key.error());
  auto run_profile_key = string_field(*run, "profileKey");
  if (!run_profile_key) return std::unexpected(run_profile_key.error());
  // The run is filed under the profile's key while its whole JSON is kept as context. Without this
  // test a profile "a" with a run naming "b" would give a row under "a" whose context says "b".
  if (*profile_key != *run_profile_key) {
    return std::unexpected(std::string("learning run profileKey does not match exact profile"));
  }
  // The count is spelled out because a template cannot deduce N from a braced list. The bindings
  // below follow the order of the names, so a new name means changing the count, the list and the
  // bindings together.
  auto run_fields = string_fields<2>(*run, {"runId", "startedAt"});
  if (!run_fields) return std::unexpected(run_fields.error());
  auto& [run_id, started_at] = *run_fields;
  LearningRunRecord run_record{.run_id = run_id,
                               .profile_key = *profile_key,
                               .status = "running",
                               .created_at = started_at,
                               .context = *run,
                               .failure = std::nullopt};

  return in_store(*path, [&](LearningStore& store) -> Done {
    // The profile row has to come first: learning_runs.profile_key refers to it and foreign keys
    // are on, so a run for an unknown profile would be refused.
    LearningProfileRecord profile_record{
        .profile_key = *profile_key, .updated_at = timestamp_now(), .identity = *profile};
    // Two statements, no common transaction: a refused run keeps the new identity.
    if (auto done = upsert_profile(store, profile_record); !done) return done;
    return insert_run(store, run_record);
  });
}

CommandResult finish_learning_run(const CommandEnv& env, json request) {
  auto path = database_path(env.app);
  if (!path) return std::unexpected(path.error());
  auto fields = string_fields<3>(request, {"runId", "profileKey", "status"});
  if (!fields) return std::unexpected(fields.error());
  auto& [run_id, profile_key, status] = *fields;
  // Leaving failure out and sending null are the same to finish_run: both arrive as no value.
  auto failure = optional_member(request, "failure");

  return in_store(*path, [&](LearningStore& store) { return finish_run(store, run_id, profile_key, status, failure); });
}

CommandResult record_learning_observation(const CommandEnv& env, json request) {
  auto path = database_path(env.app);
  if (!path) return std::unexpected(path.error());
  // Eligibility sits between profileKey and measuredAt but never fails.
  auto fields = string_fields<4>(request, {"observationId", "runId", "profileKey", "measuredAt"});
  if (!fields) return std::unexpected(fields.error());
  auto& [observation_id, run_id, profile_key, measured_at] = *fields;
  // Only the JSON value true makes the observation eligible. A missing member, null, 1 or the text
  // "true" gives false, and the record goes to the store all the same, with the full request as
  // its JSON.
  const json* eligible = member(request, "eligibleForLearning");
  LearningObservationRecord record{
      .observation_id = observation_id,
      .run_id = run_id,
      .profile_key = profile_key,
      .measured_at = measured_at,
      .observation = request,
      .eligible_for_learning = eligible && eligible->is_boolean() && eligible->get<bool>()};

  return in_store(*path, [&](LearningStore& store) { return insert_observation(store, record); });
}

CommandResult upsert_learning_hint(const CommandEnv& env, json request) {
  auto path = database_path(env.app);
  if (!path) return std::unexpected(path.error());
  auto fields = string_fields<2>(request, {"hintId", "profileKey"});
  if (!fields) return std::unexpected(fields.error());
  auto& [hint_id, profile_key] = *fields;
  LearningHintRecord record{
      .hint_id = hint_id, .profile_key = profile_key, .updated_at = timestamp_now(), .hint = request};

  return in_store(*path, [&](LearningStore& store) { return upsert_hint(store, record); });
}

CommandResult delete_learning_hint(const CommandEnv& env, std::string profile_key, std::string hint_id) {
  auto path = database_path(env.app);
  if (!path) return std::unexpected(path.error());
  return in_store(*path, [&](LearningStore& store) { return delete_hint(store, profile_key, hint_id); });
}

CommandResult forget_learning_profile(const CommandEnv& env, std::string profile_key) {
  auto path = database_path(env.app);
  if (!path) return std::unexpected(path.error());
  // The schema cascades the deletion of a profile row to its runs, observations and hints, and
  // that depends on the foreign-key setting made when the store is opened.
  return in_store(*path, [&](LearningStore& store) { return forget_profile(store, profile_key); });
}

CommandResult load_learning_knowledge(const CommandEnv& env, json request) {
  auto path = database_path(env.app);
  if (!path) return std::unexpected(path.error());
  auto profile_key = string_field(request, "profileKey");
  if (!profile_key) return std::unexpected(profile_key.error());
  LearningProfileRecord profile{.profile_key = *profile_key, .updated_at = timestamp_now(), .identity = request};

  return in_store(*path, [&](LearningStore& store) -> CommandResult {
    // Loading creates a new profile and always replaces its identity; a store
    // that cannot be written (read-only, or locked by another writer) is
    // still read, since what it holds is all the page asks for.
    auto upserted = upsert_profile(store, profile);
    auto knowledge = load_knowledge(store, *profile_key);
    // A failed upsert is not an error by itself. It is reported only if the read fails too, and
    // then it wins over the read's own message, as the earlier of the two failures.
    if (!knowledge) return std::unexpected(upserted ? knowledge.error() : upserted.error());

    json observations = json::array();
    for (auto& record : knowledge->observations) observations.push_back(std::move(record.observation));
    json hints = json::array();
    for (auto& record : knowledge->hints) hints.push_back(std::move(record.hint));
    // controls and interactions are always empty lists. The profile is the stored identity where
    // one was found; if the upsert failed for a profile not yet in the file, the request stands in
    // for it, so the page gets a profile either way.
    return json{{"controls", json::array()},
                {"hints", std::move(hints)},
                {"interactions", json::array()},
                {"observations", std::move(observations)},
                {"profile", knowledge->profile ? std::move(*knowledge->profile) : std::move(request)}};
  });
}

// Where the database lives, for the page to name before it moves anything.
CommandResult locate_learning_database(const CommandEnv& env) {
  auto path = database_path(env.app);
  if (!path) return std::unexpected(path.error());
  return json{{"database", path_text(*path)}};
}

// The page's way out of a damaged file; a healthy one is refused.
CommandResult reset_learning_database(const CommandEnv& env) {
  auto path = database_path(env.app);
  if (!path) return std::unexpected(path.error());
  // An error here does not prove that the file stayed in place: the move may have worked and the
  // new database failed, and then the message names where the old file went. On success "database"
  // is the same path as before, now holding a fresh store.
  auto moved = set_aside_damaged_database(*path);
  if (!moved) return std::unexpected(moved.error());
  return json{{"movedTo", path_text(*moved)}, {"database", path_text(*path)}};
}

}  // namespace

// These commands go to the blocking pool because a store may wait up to five seconds for another
// connection's lock, and by default there are just four runtime workers to hold up.
void register_learning_store_commands(CommandTable& table) {
  add_command(table, "record_learning_run", CommandMode::blocking_pool, "learning run task join failed: ", {"request"},
              &record_learning_run);
  add_command(table, "finish_learning_run", CommandMode::blocking_pool,
              "learning finish task join failed: ", {"request"}, &finish_learning_run);
  add_command(table, "record_learning_observation", CommandMode::blocking_pool,
              "learning observation task join failed: ", {"request"}, &record_learning_observation);
  add_command(table, "upsert_learning_hint", CommandMode::blocking_pool,
              "learning hint task join failed: ", {"request"}, &upsert_learning_hint);
  // The names are listed in the order of the handler's parameters. Both are strings, so swapping
  // them on one side would still compile.
  add_command(table, "delete_learning_hint", CommandMode::blocking_pool,
              "learning hint delete task join failed: ", {"profileKey", "hintId"}, &delete_learning_hint);
  add_command(table, "forget_learning_profile", CommandMode::blocking_pool,
              "learning forget task join failed: ", {"profileKey"}, &forget_learning_profile);
  add_command(table, "load_learning_knowledge", CommandMode::blocking_pool,
              "learning load task join failed: ", {"request"}, &load_learning_knowledge);
  add_command(table, "locate_learning_database", CommandMode::blocking_pool,
              "learning database locate task join failed: ", {}, &locate_learning_database);
  add_command(table, "reset_learning_database", CommandMode::blocking_pool,
              "learning database reset task join failed: ", {}, &reset_learning_database);
}

}  // namespace strandel
