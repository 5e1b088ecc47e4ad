/*
 * Gives tests a plain SQLite connection of their own and turns SQLite failures into
 * std::runtime_error naming the path or the SQL. text() runs one prepared query and is the base of
 * integer(); exec() takes whole scripts, which is how make_v1_database() lays out an old file.
 */
#include "tests/learning_store/learning_fixtures.hpp"

#include <stdexcept>

namespace strandel::testing {

RawDatabase::RawDatabase(const std::filesystem::path& path) {
  if (sqlite3_open_v2(path.c_str(), &db_, SQLITE_OPEN_READWRITE | SQLITE_OPEN_CREATE, nullptr) != SQLITE_OK) {
    // SQLite normally leaves a handle behind even when the open fails, and that handle owns the
    // message, so the text is copied before the close. The destructor does not run for a
    // constructor that throws, hence the close here.
    std::string message = sqlite3_errmsg(db_);
    sqlite3_close(db_);
    throw std::runtime_error("open " + path.string() + ": " + message);
  }
  sqlite3_busy_timeout(db_, 5000);
}

RawDatabase::~RawDatabase() { sqlite3_close_v2(db_); }

void RawDatabase::exec(const std::string& sql) {
  if (sqlite3_exec(db_, sql.c_str(), nullptr, nullptr, nullptr) != SQLITE_OK) {
    throw std::runtime_error(sql + ": " + sqlite3_errmsg(db_));
  }
}

std::optional<std::string> RawDatabase::text(const std::string& sql, std::initializer_list<std::string_view> params) {
  sqlite3_stmt* stmt = nullptr;
  if (sqlite3_prepare_v2(db_, sql.c_str(), -1, &stmt, nullptr) != SQLITE_OK) {
    throw std::runtime_error(sql + ": " + sqlite3_errmsg(db_));
  }
  int index = 1;
  // SQLite numbers parameters from 1. The length is passed because a view need not end in a zero
  // byte.
  for (auto p : params) sqlite3_bind_text(stmt, index++, p.data(), static_cast<int>(p.size()), SQLITE_TRANSIENT);
  std::optional<std::string> out;
  int rc = sqlite3_step(stmt);
  if (rc == SQLITE_ROW && sqlite3_column_type(stmt, 0) != SQLITE_NULL) {
    out = std::string(reinterpret_cast<const char*>(sqlite3_column_text(stmt, 0)),
                      static_cast<std::size_t>(sqlite3_column_bytes(stmt, 0)));
  }
  // Finalized before the throw so the statement is not leaked; the error of a failed step stays on
  // the connection for the message below.
  sqlite3_finalize(stmt);
  if (rc != SQLITE_ROW && rc != SQLITE_DONE) throw std::runtime_error(sql + ": " + sqlite3_errmsg(db_));
  return out;
}

std::int64_t RawDatabase::integer(const std::string& sql, std::initializer_list<std::string_view> params) {
  auto value = text(sql, params);
  if (!value) throw std::runtime_error(sql + ": no value");
  return std::stoll(*value);
}

void make_v1_database(const std::filesystem::path& path) {
  RawDatabase db(path);
  // sqlite3_exec stops at the first failing statement, and closing the connection then rolls back
  // the open transaction. The file thus gets the whole layout together with version 1, or none of
  // it.
  db.exec(
      "BEGIN;"
      "CREATE TABLE learning_profiles (profile_key TEXT PRIMARY KEY, identity_json TEXT NOT NULL, "
      "created_at TEXT NOT NULL, updated_at TEXT NOT NULL);"
      "CREATE TABLE learning_runs (run_id TEXT PRIMARY KEY, profile_key TEXT NOT NULL REFERENCES "
      "learning_profiles(profile_key) ON DELETE CASCADE, context_json TEXT NOT NULL, status TEXT NOT NULL, "
      "failure_json TEXT, created_at TEXT NOT NULL);"
      "CREATE TABLE learning_observations (observation_id TEXT PRIMARY KEY, run_id TEXT NOT NULL REFERENCES "
      "learning_runs(run_id) ON DELETE CASCADE, profile_key TEXT NOT NULL REFERENCES learning_profiles(profile_key) "
      "ON DELETE CASCADE, observation_json TEXT NOT NULL, eligible_for_learning INTEGER NOT NULL CHECK "
      "(eligible_for_learning IN (0, 1)), measured_at TEXT NOT NULL);"
      "CREATE INDEX learning_observations_profile ON learning_observations(profile_key, measured_at);"
      "CREATE TABLE learning_hints (hint_id TEXT PRIMARY KEY, profile_key TEXT NOT NULL REFERENCES "
      "learning_profiles(profile_key) ON DELETE CASCADE, hint_json TEXT NOT NULL, updated_at TEXT NOT NULL);"
      "PRAGMA user_version = 1;"
      "COMMIT;");
}

AppHandle app_with(std::shared_ptr<const AppFolders> folders) {
  AppHandle app;
  app.folders = std::move(folders);
  return app;
}

}  // namespace strandel::testing
