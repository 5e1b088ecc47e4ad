/*
 * Ties a prepared SQLite statement to an object's lifetime and turns result codes into expected
 * values. The order is prepare, bind, then step until it gives false, reading columns only while a
 * row is current; execute runs that whole path and ignores any rows. Messages are copied right
 * after a failing call, because later calls on the connection may replace them. The connection is
 * borrowed and must outlive the statement.
 */
#include "learning_store/sqlite_statement.hpp"

#include <sqlite3.h>

#include <utility>

namespace strandel::learning {

namespace {

const char* storage_class_name(int type) {
  switch (type) {
    case SQLITE_INTEGER:
      return "integer";
    case SQLITE_FLOAT:
      return "real";
    case SQLITE_TEXT:
      return "text";
    case SQLITE_BLOB:
      return "blob";
    default:
      return "null";
  }
}

}  // namespace

std::string sqlite_message(sqlite3* db) { return db ? sqlite3_errmsg(db) : "out of memory"; }

std::expected<Statement, std::string> Statement::prepare(sqlite3* db, std::string_view sql) {
  sqlite3_stmt* stmt = nullptr;
  // The length is passed, so `sql` needs no closing NUL. Only the first statement in it is
  // compiled.
  int rc = sqlite3_prepare_v2(db, sql.data(), static_cast<int>(sql.size()), &stmt, nullptr);
  if (rc != SQLITE_OK) {
    std::string message = sqlite_message(db);
    sqlite3_finalize(stmt);
    return std::unexpected(std::move(message));
  }
  return Statement(db, stmt);
}

// The source is left with null, which sqlite3_finalize ignores; otherwise both destructors would
// finalize one statement.
Statement::Statement(Statement&& other) noexcept : db_(other.db_), stmt_(std::exchange(other.stmt_, nullptr)) {}

Statement::~Statement() { sqlite3_finalize(stmt_); }

std::expected<void, std::string> Statement::bind(std::initializer_list<SqlValue> values) {
  int index = 1;
  for (const SqlValue& value : values) {
    int rc = SQLITE_OK;
    if (const auto* text = std::get_if<std::string_view>(&value)) {
      // SQLITE_TRANSIENT makes SQLite copy the bytes, so the views need to live only until bind
      // returns.
      rc = sqlite3_bind_text64(stmt_, index, text->data(), text->size(), SQLITE_TRANSIENT, SQLITE_UTF8);
    } else if (const auto* number = std::get_if<std::int64_t>(&value)) {
      rc = sqlite3_bind_int64(stmt_, index, *number);
    } else {
      rc = sqlite3_bind_null(stmt_, index);
    }
    if (rc != SQLITE_OK) return std::unexpected(sqlite_message(db_));
    ++index;
  }
  return {};
}

std::expected<bool, std::string> Statement::step() {
  int rc = sqlite3_step(stmt_);
  if (rc == SQLITE_ROW) return true;
  if (rc == SQLITE_DONE) return false;
  return std::unexpected(sqlite_message(db_));
}

void Statement::reset() {
  sqlite3_reset(stmt_);
  // sqlite3_reset keeps the bound values, so they are cleared separately.
  sqlite3_clear_bindings(stmt_);
}

std::expected<std::string, std::string> Statement::text(int column) const {
  // The type is read first, because sqlite3_column_text may convert the value.
  int type = sqlite3_column_type(stmt_, column);
  if (type != SQLITE_TEXT) {
    return std::unexpected(std::string("column ") + sqlite3_column_name(stmt_, column) + " holds " +
                           storage_class_name(type) + ", not text");
  }
  const auto* bytes = reinterpret_cast<const char*>(sqlite3_column_text(stmt_, column));
  int size = sqlite3_column_bytes(stmt_, column);
  if (!bytes && sqlite3_errcode(db_) == SQLITE_NOMEM) return std::unexpected(sqlite_message(db_));
  // The explicit size keeps embedded NUL bytes.
  return std::string(bytes ? bytes : "", static_cast<std::size_t>(size));
}

std::expected<std::int64_t, std::string> Statement::integer(int column) const {
  int type = sqlite3_column_type(stmt_, column);
  if (type != SQLITE_INTEGER) {
    return std::unexpected(std::string("column ") + sqlite3_column_name(stmt_, column) + " holds " +
                           storage_class_name(type) + ", not integer");
  }
  return sqlite3_column_int64(stmt_, column);
}

std::expected<int, std::string> execute(sqlite3* db, std::string_view sql, std::initializer_list<SqlValue> values) {
  auto stmt = Statement::prepare(db, sql);
  if (!stmt) return std::unexpected(std::move(stmt.error()));
  if (auto bound = stmt->bind(values); !bound) return std::unexpected(std::move(bound.error()));
  for (;;) {
    auto row = stmt->step();
    if (!row) return std::unexpected(std::move(row.error()));
    if (!*row) break;
  }
  // SQLite leaves this count alone for statements such as BEGIN, so it means something only after
  // an INSERT, UPDATE or DELETE.
  return sqlite3_changes(db);
}

}  // namespace strandel::learning
