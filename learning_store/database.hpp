#pragma once
// The learning database: one SQLite file under the application data folder.
// There is no long-lived connection: every learning command opens its own
// store, which brings the file to the current schema, and closes it when done.

#include <chrono>
#include <cstdint>
#include <expected>
#include <filesystem>
#include <string>

struct sqlite3;

namespace strandel {
struct AppHandle;
}

namespace strandel::learning {

inline constexpr std::int64_t kSupportedSchemaVersion = 2;

// <data folder>/learning/worldgen-learning-v1.sqlite3 (the name keeps its v1
// while the schema inside moves on). Touches no file.
std::expected<std::filesystem::path, std::string> database_path(const AppHandle& app);

// One open connection at the supported schema version, used by one thread at
// a time; destroying it closes the connection.
// The way out of a damaged file: moves it (with its -wal, -shm and -journal
// companions) aside to "<name>.corrupt-<UTC yyyymmdd-hhmmss>" beside it, or
// the first free "-2", "-3" ... after that, never over an existing file, and
// creates a fresh store in its place. Answers where the old file went. A file
// that opens and passes SQLite's quick check is refused and left as it is,
// so good data cannot be thrown away by a stray call; when the move fails,
// nothing has changed.
std::expected<std::filesystem::path, std::string> set_aside_damaged_database(
    const std::filesystem::path& path, std::chrono::system_clock::time_point now = std::chrono::system_clock::now());

class LearningStore {
 public:
  // Creates the folder and the file when missing and upgrades older files.
  // A newer, damaged or foreign file is refused and left as it is.
  static std::expected<LearningStore, std::string> open(const std::filesystem::path& path);

  LearningStore(LearningStore&& other) noexcept;
  LearningStore& operator=(LearningStore&& other) noexcept;
  ~LearningStore();

  sqlite3* connection() const { return db_; }

 private:
  explicit LearningStore(sqlite3* db) : db_(db) {}
  sqlite3* db_;
};

}  // namespace strandel::learning
