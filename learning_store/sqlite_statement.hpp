#pragma once
// A thin owner of one prepared SQLite statement. Every value reaches SQL as a
// bound parameter; failures carry SQLite's own message so callers can put
// their prefix in front of it.

#include <cstdint>
#include <expected>
#include <initializer_list>
#include <string>
#include <string_view>
#include <variant>

struct sqlite3;
struct sqlite3_stmt;

namespace strandel::learning {

// SQL NULL, text or integer, bound as ?1, ?2, ... in order.
using SqlValue = std::variant<std::nullptr_t, std::string_view, std::int64_t>;

std::string sqlite_message(sqlite3* db);

class Statement {
 public:
  static std::expected<Statement, std::string> prepare(sqlite3* db, std::string_view sql);
  Statement(Statement&& other) noexcept;
  Statement& operator=(Statement&&) = delete;
  ~Statement();

  std::expected<void, std::string> bind(std::initializer_list<SqlValue> values);
  // True for a row, false when done.
  std::expected<bool, std::string> step();
  void reset();

  // A column of another storage class fails; the text may hold any bytes.
  std::expected<std::string, std::string> text(int column) const;
  std::expected<std::int64_t, std::string> integer(int column) const;

 private:
  Statement(sqlite3* db, sqlite3_stmt* stmt) : db_(db), stmt_(stmt) {}
  sqlite3* db_;
  sqlite3_stmt* stmt_;
};

// Prepares, binds and runs one statement that returns no rows; gives the
// number of rows it changed.
std::expected<int, std::string> execute(sqlite3* db, std::string_view sql, std::initializer_list<SqlValue> values = {});

}  // namespace strandel::learning
