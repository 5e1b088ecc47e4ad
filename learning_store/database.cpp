/*
 * Opens the learning database, brings its schema up to date and moves a damaged file out of the
 * way. LearningStore::open makes the folder and a private file where missing, connects, switches
 * foreign keys on, reads user_version and runs the migration steps still due; a caller gets a
 * store only when all of that worked. set_aside_damaged_database checks the file on a connection
 * of its own, renames it together with its companions and then calls open to build a new one.
 * Errors travel up as text that names the failed step.
 */
#include "learning_store/database.hpp"

#include <fcntl.h>
#include <sqlite3.h>
#include <sys/stat.h>

#include <cerrno>
#include <ctime>
#include <memory>
#include <system_error>
#include <utility>
#include <vector>

#include "dispatch/app_handle.hpp"
#include "common/json.hpp"
#include "learning_store/sqlite_statement.hpp"
#include "platform/files.hpp"

namespace strandel::learning {

namespace {

namespace fs = std::filesystem;

// Applied as one batch; a failing statement leaves BEGIN open and closing the
// connection discards it, so the file stays as it was.
constexpr const char* kSchemaV1 = R"sql(BEGIN;
CREATE TABLE IF NOT EXISTS learning_profiles (
  profile_key TEXT PRIMARY KEY,
  identity_json TEXT NOT NULL,
  created_at TEXT NOT NULL,
  updated_at TEXT NOT NULL
);
CREATE TABLE IF NOT EXISTS learning_runs (
  run_id TEXT PRIMARY KEY,
  profile_key TEXT NOT NULL REFERENCES learning_profiles(profile_key) ON DELETE CASCADE,
  context_json TEXT NOT NULL,
  status TEXT NOT NULL,
  failure_json TEXT,
  created_at TEXT NOT NULL
);
CREATE TABLE IF NOT EXISTS learning_observations (
  observation_id TEXT PRIMARY KEY,
  run_id TEXT NOT NULL REFERENCES learning_runs(run_id) ON DELETE CASCADE,
  profile_key TEXT NOT NULL REFERENCES learning_profiles(profile_key) ON DELETE CASCADE,
  observation_json TEXT NOT NULL,
  eligible_for_learning INTEGER NOT NULL CHECK (eligible_for_learning IN (0, 1)),
  measured_at TEXT NOT NULL
);
CREATE INDEX IF NOT EXISTS learning_observations_profile
  ON learning_observations(profile_key, measured_at);
CREATE TABLE IF NOT EXISTS learning_hints (
  hint_id TEXT PRIMARY KEY,
  profile_key TEXT NOT NULL REFERENCES learning_profiles(profile_key) ON DELETE CASCADE,
  hint_json TEXT NOT NULL,
  updated_at TEXT NOT NULL
);
PRAGMA user_version = 1;
COMMIT;
)sql";

std::string os_error_text(std::error_code ec) {
  return ec.message() + " (os error " + std::to_string(ec.value()) + ")";
}

// Paths in messages: bytes that are not UTF-8 become U+FFFD, one per maximal
// invalid sequence.
std::string display_path(const fs::path& path) {
  const std::string& in = path.native();
  std::string out;
  out.reserve(in.size());
  std::size_t i = 0;
  while (i < in.size()) {
    auto b = [&](std::size_t k) { return static_cast<unsigned char>(in[k]); };
    unsigned char lead = b(i);
    std::size_t need = 0;
    // lo and hi bound the first byte after the lead and are narrowed for four leads: E0 and F0
    // would otherwise let overlong forms through, ED the surrogates, and F4 values above U+10FFFF.
    // Later bytes have the plain range 80 to BF.
    unsigned char lo = 0x80, hi = 0xBF;
    if (lead < 0x80) {
      out += in[i++];
      continue;
    } else if (lead >= 0xC2 && lead <= 0xDF) {
      need = 1;
    } else if (lead >= 0xE0 && lead <= 0xEF) {
      need = 2;
      if (lead == 0xE0) lo = 0xA0;
      if (lead == 0xED) hi = 0x9F;
    } else if (lead >= 0xF0 && lead <= 0xF4) {
      need = 3;
      if (lead == 0xF0) lo = 0x90;
      if (lead == 0xF4) hi = 0x8F;
    } else {
      // A stray continuation byte, C0, C1 and F5 to FF cannot start a character, so each is
      // replaced alone.
      out += "\xEF\xBF\xBD";
      ++i;
      continue;
    }
    // The byte that breaks a sequence is not consumed; the next round looks at it as a new lead.
    // E2 82 41 stops with len 2 where 3 are needed, gives one U+FFFD, moves i on by 2 and then
    // copies the 41 as "A".
    std::size_t len = 1;
    while (len <= need && i + len < in.size()) {
      unsigned char c = b(i + len);
      bool ok = len == 1 ? (c >= lo && c <= hi) : (c >= 0x80 && c <= 0xBF);
      if (!ok) break;
      ++len;
    }
    if (len == need + 1) {
      out.append(in, i, len);
    } else {
      out += "\xEF\xBF\xBD";
    }
    i += len;
  }
  return out;
}

// mkdir -p of the program's own folders: each one made is private.
std::error_code create_dir_all(const fs::path& dir) {
  if (dir.empty()) return {};
  // The system calls would see the path cut at the NUL.
  if (dir.native().find('\0') != std::string::npos) return std::make_error_code(std::errc::invalid_argument);
  if (auto made = create_private_folders(dir); !made) return made.error();
  return {};
}

std::expected<void, std::string> fail_with(std::string prefix, std::string cause) {
  return std::unexpected(std::move(prefix) + std::move(cause));
}

// The migration's test for an observation measured with a clipped surface:
// /metrics/surface has "max" 319 and "clippedHighPercent" 0.
bool is_height_clipped(std::string_view observation_json) {
  auto parsed = parse_json(observation_json);
  if (!parsed || !parsed->is_object()) return false;
  auto metrics = parsed->find("metrics");
  if (metrics == parsed->end() || !metrics->is_object()) return false;
  auto surface = metrics->find("surface");
  if (surface == metrics->end() || !surface->is_object()) return false;
  auto max = surface->find("max");
  // Numbers are compared as doubles, so 319 and 319.0 both match while the text "319" does not. A
  // missing or oddly typed member on the way answers false, which leaves the observation eligible.
  if (max == surface->end() || !max->is_number() || max->get<double>() != 319.0) return false;
  auto clipped = surface->find("clippedHighPercent");
  return clipped != surface->end() && clipped->is_number() && clipped->get<double>() == 0.0;
}

// Expects the transaction opened by migrate_to_v2 and commits it itself at the end. After an early
// return it is the caller that rolls back.
std::expected<void, std::string> invalidate_clipped_observations(sqlite3* db) {
  auto select = Statement::prepare(db,
                                   "SELECT observation_id, observation_json "
                                   "FROM learning_observations WHERE eligible_for_learning = 1");
  if (!select) return fail_with("read legacy learning observations: ", select.error());
  // Everything is read before the first update touches the same table.
  std::vector<std::pair<std::string, std::string>> rows;
  for (;;) {
    auto row = select->step();
    if (!row) return fail_with("collect legacy learning observations: ", row.error());
    if (!*row) break;
    auto id = select->text(0);
    if (!id) return fail_with("collect legacy learning observations: ", id.error());
    auto text = select->text(1);
    if (!text) return fail_with("collect legacy learning observations: ", text.error());
    rows.emplace_back(std::move(*id), std::move(*text));
  }
  for (const auto& [id, text] : rows) {
    if (!is_height_clipped(text)) continue;
    auto updated = execute(db, "UPDATE learning_observations SET eligible_for_learning = 0 WHERE observation_id = ?1",
                           {std::string_view(id)});
    if (!updated) return fail_with("invalidate legacy height-clipped observation: ", updated.error());
  }
  // The version is part of the same transaction as the updates, so both land or neither does: a
  // process that dies before the COMMIT leaves version 1, and the next open repeats the whole
  // step.
  auto version = execute(db, "PRAGMA user_version = 2");
  if (!version) return fail_with("set learning database schema version 2: ", version.error());
  auto commit = execute(db, "COMMIT");
  if (!commit) return fail_with("commit learning database v2 migration: ", commit.error());
  return {};
}

std::expected<void, std::string> migrate_to_v2(sqlite3* db) {
  if (auto begin = execute(db, "BEGIN DEFERRED"); !begin) {
    return fail_with("start learning database v2 migration: ", begin.error());
  }
  auto migrated = invalidate_clipped_observations(db);
  // Some errors, a full disk among them, can make SQLite roll back by itself, and then a ROLLBACK
  // would fail for want of a transaction. Autocommit being off shows that one is still open. The
  // rollback's result is dropped so that the caller sees the first error.
  if (!migrated && !sqlite3_get_autocommit(db)) execute(db, "ROLLBACK");
  return migrated;
}

std::expected<std::int64_t, std::string> read_schema_version(sqlite3* db) {
  auto stmt = Statement::prepare(db, "PRAGMA user_version");
  if (!stmt) return std::unexpected(stmt.error());
  auto row = stmt->step();
  if (!row) return std::unexpected(row.error());
  if (!*row) return std::int64_t{0};
  return stmt->integer(0);
}

// The files SQLite keeps beside a database; they belong to it and move with it.
constexpr std::string_view kCompanionSuffixes[] = {"-wal", "-shm", "-journal"};

fs::path with_suffix(const fs::path& path, std::string_view suffix) { return fs::path(path.native() + std::string(suffix)); }

// lstat does not follow links, so a dangling symlink counts as taken. So does a name whose lookup
// fails for another reason than ENOENT, such as a folder without search permission: a doubtful
// name is not treated as free.
bool name_taken(const fs::path& path) {
  struct stat st {};
  return ::lstat(path.c_str(), &st) == 0 || errno != ENOENT;
}

// Extended result codes keep the primary code in the low byte: 267, SQLITE_CORRUPT_VTAB, masked
// with 0xff is 11, SQLITE_CORRUPT.
bool is_damage_code(int rc) { return (rc & 0xff) == SQLITE_CORRUPT || (rc & 0xff) == SQLITE_NOTADB; }

// Whether SQLite finds the file damaged: not a database, or faults found by
// the quick check. Failures that say nothing about the content (a missing file,
// a lock, an I/O error) are errors, so they never count as damage.
std::expected<bool, std::string> is_damaged(const fs::path& path) {
  const std::string prefix = "check learning database " + display_path(path) + ": ";
  if (path.native().find('\0') != std::string::npos) return std::unexpected(prefix + "path contains a NUL byte");
  if (!name_taken(path)) return std::unexpected(prefix + "there is no such file");
  sqlite3* raw = nullptr;
  // Opened as every command opens it (a hot journal is rolled back first,
  // so an interrupted write is not taken for damage), but never created.
  int rc = sqlite3_open_v2(path.c_str(), &raw, SQLITE_OPEN_READWRITE | SQLITE_OPEN_NOMUTEX, nullptr);
  // SQLite can hand back a handle even when the open fails, and it still has to be closed, so the
  // owner is set up before rc is looked at. Without a handle there is no message to ask for, hence
  // the fallback to sqlite3_errstr.
  std::unique_ptr<sqlite3, decltype(&sqlite3_close_v2)> closer(raw, &sqlite3_close_v2);
  if (rc != SQLITE_OK) return std::unexpected(prefix + (raw ? sqlite3_errmsg(raw) : sqlite3_errstr(rc)));
  sqlite3_extended_result_codes(raw, 1);
  sqlite3_busy_timeout(raw, 5000);
  sqlite3_stmt* stmt = nullptr;
  rc = sqlite3_prepare_v2(raw, "PRAGMA quick_check", -1, &stmt, nullptr);
  std::string first;
  int rows = 0;
  if (rc == SQLITE_OK) {
    // A sound file gives a single row "ok"; otherwise the rows describe faults. The first text is
    // enough for the verdict, but the loop runs to the end because damage can also show up as an
    // error from a later step.
    while ((rc = sqlite3_step(stmt)) == SQLITE_ROW) {
      if (rows++ == 0) {
        const auto* text = sqlite3_column_text(stmt, 0);
        first = text ? reinterpret_cast<const char*>(text) : "";
      }
    }
    rc = sqlite3_finalize(stmt);
  }
  if (rc != SQLITE_OK && rc != SQLITE_DONE) {
    // A damage code from prepare or step is an answer, not a failure: SQLite may open a file
    // without reading it, so one that is no database can get past the open and fail only here.
    if (is_damage_code(rc)) return true;
    return std::unexpected(prefix + sqlite3_errmsg(raw));
  }
  return !(rows == 1 && first == "ok");
}

std::string utc_stamp(std::chrono::system_clock::time_point now) {
  std::time_t seconds = std::chrono::system_clock::to_time_t(now);
  std::tm parts{};
  ::gmtime_r(&seconds, &parts);
  // Time zero gives "19700101-000000": 15 characters that sort by time and fit well inside the
  // buffer.
  char text[32];
  std::strftime(text, sizeof text, "%Y%m%d-%H%M%S", &parts);
  return text;
}

// Moves the file and then its companions; a failing companion moves
// everything back, so the database is either wholly moved or where it was.
std::expected<fs::path, std::string> move_aside(const fs::path& path, const std::string& stamp) {
  const std::string base = path.native() + ".corrupt-" + stamp;
  for (int n = 1; n <= 1000; ++n) {
    fs::path target(n == 1 ? base : base + "-" + std::to_string(n));
    // The companion names must be free too, or the database could move and its -wal then find its
    // place taken. A leftover "-shm" beside the first target is enough to pass over n = 1 and try
    // the name ending in "-2".
    bool free = !name_taken(target);
    for (auto suffix : kCompanionSuffixes) free = free && !name_taken(with_suffix(target, suffix));
    if (!free) continue;
    auto moved = publish_without_replacing(path, target);
    if (!moved && moved.error() == std::errc::file_exists) continue;  // taken since the look
    if (!moved) {
      return std::unexpected("move learning database " + display_path(path) + " aside to " + display_path(target) +
                             ": " + os_error_text(moved.error()));
    }
    // done lists the suffixes that really moved, so the way back touches just those. If -wal moves
    // and -shm fails, -wal is sent back first and the database file last. A missing companion is
    // normal and counts as no failure.
    std::vector<std::string_view> done;
    for (auto suffix : kCompanionSuffixes) {
      auto companion = publish_without_replacing(with_suffix(path, suffix), with_suffix(target, suffix));
      if (companion || companion.error() == std::errc::no_such_file_or_directory) {
        if (companion) done.push_back(suffix);
        continue;
      }
      for (auto back : done) (void)publish_without_replacing(with_suffix(target, back), with_suffix(path, back));
      (void)publish_without_replacing(target, path);
      return std::unexpected("move " + display_path(with_suffix(path, suffix)) + " aside to " +
                             display_path(with_suffix(target, suffix)) + ": " + os_error_text(companion.error()) +
                             "; the learning database was left where it was");
    }
    (void)sync_directory(path.parent_path());
    return target;
  }
  return std::unexpected("move learning database " + display_path(path) + " aside: no free name after " + base);
}

}  // namespace

std::expected<fs::path, std::string> set_aside_damaged_database(const fs::path& path,
                                                                std::chrono::system_clock::time_point now) {
  auto damaged = is_damaged(path);
  if (!damaged) return std::unexpected(damaged.error());
  if (!*damaged) {
    return std::unexpected("learning database " + display_path(path) +
                           " opens and checks fine; it is not damaged and was left as it is");
  }
  auto moved = move_aside(path, utc_stamp(now));
  if (!moved) return std::unexpected(moved.error());
  // Opened just to create the new file at the current schema; the store is closed again on return.
  // A failure here does not undo the move, so its message says where the old file is.
  auto fresh = LearningStore::open(path);
  if (!fresh) {
    return std::unexpected("the damaged learning database was moved to " + display_path(*moved) +
                           ", but a new one could not be made: " + fresh.error());
  }
  return moved;
}

std::expected<fs::path, std::string> database_path(const AppHandle& app) {
  if (!app.folders) return std::unexpected(std::string("learning app-data path: application folders are not set"));
  const auto& data = app.folders->data;
  if (!data) return std::unexpected("learning app-data path: " + data.error());
  return *data / "learning" / "worldgen-learning-v1.sqlite3";
}

// The moved-from store is left with null, which the destructor and the move assignment skip, so
// the connection is closed once.
LearningStore::LearningStore(LearningStore&& other) noexcept : db_(std::exchange(other.db_, nullptr)) {}

LearningStore& LearningStore::operator=(LearningStore&& other) noexcept {
  if (this != &other) {
    if (db_) sqlite3_close_v2(db_);
    db_ = std::exchange(other.db_, nullptr);
  }
  return *this;
}

LearningStore::~LearningStore() {
  // An unfinished transaction is rolled back by the close.
  if (db_) sqlite3_close_v2(db_);
}

std::expected<LearningStore, std::string> LearningStore::open(const fs::path& path) {
  if (path.has_parent_path()) {
    if (auto ec = create_dir_all(path.parent_path())) {
      return std::unexpected("create learning database directory " + display_path(path.parent_path()) + ": " +
                             os_error_text(ec));
    }
  }
  const std::string open_prefix = "open learning database " + display_path(path) + ": ";
  if (path.native().find('\0') != std::string::npos) {
    return std::unexpected(open_prefix + "path contains a NUL byte");
  }
  // A new database is private from its first byte, and SQLite gives its
  // journal files the database's mode; one already there is left as it is.
  if (!name_taken(path)) {
    // To SQLite an empty file is a new database at version 0, so the one made here goes through
    // both migration steps below.
    if (auto made = open_own_record(path.c_str(), O_RDONLY); !made) {
      return std::unexpected(open_prefix + os_error_text(made.error()));
    }
  }
  sqlite3* raw = nullptr;
  int rc = sqlite3_open_v2(path.c_str(), &raw,
                           SQLITE_OPEN_READWRITE | SQLITE_OPEN_CREATE | SQLITE_OPEN_URI | SQLITE_OPEN_NOMUTEX, nullptr);
  LearningStore store(raw);  // closes the connection on every early return
  if (rc != SQLITE_OK) return std::unexpected(open_prefix + (raw ? sqlite3_errmsg(raw) : sqlite3_errstr(rc)));
  sqlite3_extended_result_codes(raw, 1);
  if (sqlite3_busy_timeout(raw, 5000) != SQLITE_OK) return std::unexpected(open_prefix + sqlite_message(raw));

  // Foreign keys are a setting of the connection, not of the file, and SQLite ignores the change
  // inside a transaction. It is therefore made on each open and ahead of the migrations; with the
  // setting off, the cascades in the schema would do nothing.
  if (auto fk = execute(raw, "PRAGMA foreign_keys = ON"); !fk) {
    return std::unexpected("enable learning database foreign keys: " + fk.error());
  }
  auto version = read_schema_version(raw);
  if (!version) return std::unexpected("read learning database schema version: " + version.error());
  if (*version > kSupportedSchemaVersion) {
    return std::unexpected("learning database schema v" + std::to_string(*version) + " is newer than supported v" +
                           std::to_string(kSupportedSchemaVersion));
  }
  if (*version <= 0) {
    if (sqlite3_exec(raw, kSchemaV1, nullptr, nullptr, nullptr) != SQLITE_OK) {
      return std::unexpected("migrate learning database to v1: " + sqlite_message(raw));
    }
  }
  // version still holds the number first read: 0 runs both steps, 1 runs just this one, and 2 runs
  // neither. A failure between the two leaves a version 1 file that the next open carries on from.
  if (*version < kSupportedSchemaVersion) {
    if (auto migrated = migrate_to_v2(raw); !migrated) return std::unexpected(migrated.error());
  }
  return store;
}

}  // namespace strandel::learning
