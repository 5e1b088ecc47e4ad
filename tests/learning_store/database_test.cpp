#include "learning_store/database.hpp"

#include <gtest/gtest.h>

#include <sys/stat.h>

#include <fmt/format.h>
#include <sqlite3.h>

#include <chrono>
#include <filesystem>
#include <functional>
#include <iterator>
#include <map>
#include <string>
#include <vector>

#include "dispatch/app_handle.hpp"
#include "learning_store/operations.hpp"
#include "tests/learning_store/learning_fixtures.hpp"
#include "tests/support/file_attributes.hpp"
#include "tests/support/temp_dir.hpp"

namespace strandel::learning {
namespace {

namespace fs = std::filesystem;
using testing::app_with;
using testing::make_v1_database;
using testing::RawDatabase;
using testing::read_file;
using testing::TempDir;
using testing::write_file;

std::int64_t schema_version(const fs::path& path) { return RawDatabase(path).integer("PRAGMA user_version"); }

TEST(LearningDatabaseTest, PathLiesInTheLearningFolderOfTheDataFolder) {
  auto folders = std::make_shared<AppFolders>(app_folders_under("/home/u"));
  auto path = database_path(app_with(folders));
  ASSERT_TRUE(path.has_value()) << path.error();
  EXPECT_EQ(*path, fs::path("/home/u/data/learning/worldgen-learning-v1.sqlite3"));

  folders = std::make_shared<AppFolders>(app_folders_under("/home/u"));
  folders->data = std::unexpected(std::string("HOME is not set"));
  path = database_path(app_with(folders));
  ASSERT_FALSE(path.has_value());
  EXPECT_EQ(path.error(), "learning app-data path: HOME is not set");
}

TEST(LearningDatabaseTest, MissingFolderAndFileAreCreatedAtTheCurrentVersion) {
  TempDir tmp;
  auto path = tmp / "data/learning/worldgen-learning-v1.sqlite3";
  {
    auto store = LearningStore::open(path);
    ASSERT_TRUE(store.has_value()) << store.error();
    sqlite3_stmt* stmt = nullptr;
    ASSERT_EQ(sqlite3_prepare_v2(store->connection(), "PRAGMA foreign_keys", -1, &stmt, nullptr), SQLITE_OK);
    ASSERT_EQ(sqlite3_step(stmt), SQLITE_ROW);
    EXPECT_EQ(sqlite3_column_int(stmt, 0), 1);
    sqlite3_finalize(stmt);
  }
  RawDatabase db(path);
  EXPECT_EQ(db.integer("PRAGMA user_version"), 2);
  EXPECT_EQ(*db.text("SELECT group_concat(name, ',') FROM (SELECT name FROM sqlite_master "
                     "WHERE type IN ('table', 'index') AND name NOT LIKE 'sqlite_%' ORDER BY name)"),
            "learning_hints,learning_observations,learning_observations_profile,learning_profiles,learning_runs");
}

TEST(LearningDatabaseTest, CurrentFileIsOpenedWithoutAnyWrite) {
  TempDir tmp;
  auto path = tmp / "learning.sqlite3";
  ASSERT_TRUE(LearningStore::open(path).has_value());
  std::string before = read_file(path);
  auto mtime = fs::last_write_time(path);
  for (int i = 0; i < 3; ++i) ASSERT_TRUE(LearningStore::open(path).has_value());
  EXPECT_EQ(read_file(path), before);
  EXPECT_EQ(fs::last_write_time(path), mtime);
}

struct LegacyObservation {
  const char* id;
  const char* json_text;
  int eligible;
  int eligible_after;
};

TEST(LearningDatabaseTest, VersionOneFileLosesOnlyItsHeightClippedObservations) {
  const std::vector<LegacyObservation> cases = {
      {"clipped", R"({"metrics":{"surface":{"clippedHighPercent":0,"max":319}}})", 1, 0},
      {"clipped-float", R"({"metrics":{"surface":{"clippedHighPercent":-0.0,"max":319.0}}})", 1, 0},
      {"clipped-exponent", R"({"metrics":{"surface":{"clippedHighPercent":0.0,"max":3.19e2}},"x":1})", 1, 0},
      {"max-318", R"({"metrics":{"surface":{"clippedHighPercent":0,"max":318}}})", 1, 1},
      {"max-319.5", R"({"metrics":{"surface":{"clippedHighPercent":0,"max":319.5}}})", 1, 1},
      {"max-string", R"({"metrics":{"surface":{"clippedHighPercent":0,"max":"319"}}})", 1, 1},
      {"no-clipped-member", R"({"metrics":{"surface":{"max":319}}})", 1, 1},
      {"clipped-half", R"({"metrics":{"surface":{"clippedHighPercent":0.5,"max":319}}})", 1, 1},
      {"surface-not-object", R"({"metrics":{"surface":[319,0]}})", 1, 1},
      {"no-metrics", R"({"surface":{"clippedHighPercent":0,"max":319}})", 1, 1},
      {"invalid-json", R"({"metrics":{"surface":{"max":319,)", 1, 1},
      {"already-ineligible", R"({"metrics":{"surface":{"clippedHighPercent":0,"max":319}}})", 0, 0},
  };
  TempDir tmp;
  auto path = tmp / "learning.sqlite3";
  make_v1_database(path);
  {
    RawDatabase db(path);
    db.exec(
        "INSERT INTO learning_profiles VALUES ('p', '{\"a\":1}', 'unix-ms:1', 'unix-ms:2');"
        "INSERT INTO learning_runs VALUES ('r', 'p', '{}', 'done', '{\"why\":\"x\"}', 'start');"
        "INSERT INTO learning_hints VALUES ('h', 'p', '{\"hint\":true}', 'unix-ms:3');");
    for (const auto& c : cases) {
      db.text("INSERT INTO learning_observations VALUES (?1, 'r', 'p', ?2, ?3, 'm')",
              {c.id, c.json_text, std::to_string(c.eligible)});
    }
  }

  auto store = LearningStore::open(path);
  ASSERT_TRUE(store.has_value()) << store.error();
  RawDatabase db(path);
  EXPECT_EQ(db.integer("PRAGMA user_version"), 2);
  for (const auto& c : cases) {
    EXPECT_EQ(db.integer("SELECT eligible_for_learning FROM learning_observations WHERE observation_id = ?1", {c.id}),
              c.eligible_after)
        << c.id;
    EXPECT_EQ(db.text("SELECT observation_json FROM learning_observations WHERE observation_id = ?1", {c.id}),
              c.json_text)
        << c.id;
  }
  EXPECT_EQ(db.text("SELECT identity_json || created_at || updated_at FROM learning_profiles"),
            "{\"a\":1}unix-ms:1unix-ms:2");
  EXPECT_EQ(db.text("SELECT status || failure_json FROM learning_runs"), "done{\"why\":\"x\"}");
  EXPECT_EQ(db.text("SELECT hint_json FROM learning_hints"), "{\"hint\":true}");
}

TEST(LearningDatabaseTest, NegativeVersionIsTreatedAsNew) {
  TempDir tmp;
  auto path = tmp / "learning.sqlite3";
  RawDatabase(path).exec("PRAGMA user_version = -7");
  ASSERT_TRUE(LearningStore::open(path).has_value());
  RawDatabase db(path);
  EXPECT_EQ(db.integer("PRAGMA user_version"), 2);
  EXPECT_EQ(db.integer("SELECT count(*) FROM sqlite_master WHERE name = 'learning_observations_profile'"), 1);
}

TEST(LearningDatabaseTest, FailedMigrationChangesNothingAndIsTriedAgain) {
  TempDir tmp;
  auto path = tmp / "learning.sqlite3";
  make_v1_database(path);
  const std::string clipped = R"({"metrics":{"surface":{"clippedHighPercent":0,"max":319}}})";
  {
    RawDatabase db(path);
    db.exec(
        "INSERT INTO learning_profiles VALUES ('p', '{}', 't', 't');"
        "INSERT INTO learning_runs VALUES ('r', 'p', '{}', 'running', NULL, 't');");
    for (const char* id : {"o1", "o2"}) {
      db.text("INSERT INTO learning_observations VALUES (?1, 'r', 'p', ?2, 1, 'm')", {id, clipped});
    }
    // The second update is refused after the first one went through.
    db.exec(
        "CREATE TRIGGER freeze BEFORE UPDATE ON learning_observations WHEN OLD.observation_id = 'o2' "
        "BEGIN SELECT RAISE(ABORT, 'observations are frozen'); END;");
  }
  auto store = LearningStore::open(path);
  ASSERT_FALSE(store.has_value());
  EXPECT_EQ(store.error(), "invalidate legacy height-clipped observation: observations are frozen");
  {
    RawDatabase db(path);
    EXPECT_EQ(db.integer("PRAGMA user_version"), 1);
    EXPECT_EQ(db.integer("SELECT sum(eligible_for_learning) FROM learning_observations"), 2);
    db.exec("DROP TRIGGER freeze");
  }
  ASSERT_TRUE(LearningStore::open(path).has_value());
  EXPECT_EQ(schema_version(path), 2);
  EXPECT_EQ(RawDatabase(path).integer("SELECT sum(eligible_for_learning) FROM learning_observations"), 0);
}

// Files the store must refuse and leave exactly as they were.
struct RefusedFile {
  const char* name;
  std::function<void(const fs::path&)> make;
  const char* open_error;  // nullptr: the open succeeds and the first write fails
  const char* write_error;
};

// A current file whose pages after the first (the schema) are garbage.
void damage_after_first_page(const fs::path& path, bool truncate) {
  std::string bytes = read_file(path);
  ASSERT_GT(bytes.size(), 4096u);
  if (truncate) {
    bytes.resize(4096);
  } else {
    for (std::size_t i = 4096; i < bytes.size(); ++i) bytes[i] = static_cast<char>(0xA5 ^ (i * 31));
  }
  write_file(path, bytes);
}

void make_populated_v1(const fs::path& path) {
  make_v1_database(path);
  RawDatabase db(path);
  db.exec(
      "INSERT INTO learning_profiles VALUES ('p', '{}', 't', 't');"
      "INSERT INTO learning_runs VALUES ('r', 'p', '{}', 'running', NULL, 't');"
      "INSERT INTO learning_observations VALUES ('o', 'r', 'p', '{}', 1, 'm');");
}

void make_populated_v2(const fs::path& path) {
  make_populated_v1(path);
  RawDatabase(path).exec("PRAGMA user_version = 2");
}

TEST(LearningDatabaseTest, NewerDamagedOrForeignFilesAreRefusedAndLeftAlone) {
  const std::vector<RefusedFile> cases = {
      {"newer-v3",
       [](const fs::path& p) {
         make_populated_v1(p);
         RawDatabase(p).exec("PRAGMA user_version = 3");
       },
       "learning database schema v3 is newer than supported v2", nullptr},
      {"newer-v42", [](const fs::path& p) { RawDatabase(p).exec("CREATE TABLE t (x); PRAGMA user_version = 42"); },
       "learning database schema v42 is newer than supported v2", nullptr},
      {"text", [](const fs::path& p) { write_file(p, fmt::format("{:x>3000}\nnot a database\n", "")); },
       "read learning database schema version: file is not a database", nullptr},
      {"random-bytes",
       [](const fs::path& p) {
         std::string bytes(8192, '\0');
         std::uint32_t state = 12345;
         for (auto& b : bytes) b = static_cast<char>((state = state * 1103515245u + 12345u) >> 24);
         write_file(p, bytes);
       },
       "read learning database schema version: file is not a database", nullptr},
      {"cut-header",
       [](const fs::path& p) {
         make_populated_v1(p);
         write_file(p, read_file(p).substr(0, 60));
       },
       "migrate learning database to v1: database disk image is malformed", nullptr},
      {"v1-damaged-pages",
       [](const fs::path& p) {
         make_populated_v1(p);
         damage_after_first_page(p, false);
       },
       "collect legacy learning observations: database disk image is malformed", nullptr},
      {"v2-damaged-pages",
       [](const fs::path& p) {
         make_populated_v2(p);
         damage_after_first_page(p, false);
       },
       nullptr, "upsert learning profile p: database disk image is malformed"},
      {"v2-truncated",
       [](const fs::path& p) {
         make_populated_v2(p);
         damage_after_first_page(p, true);
       },
       "read learning database schema version: database disk image is malformed", nullptr},
  };
  for (const auto& c : cases) {
    SCOPED_TRACE(c.name);
    TempDir tmp;
    auto path = tmp / "learning.sqlite3";
    c.make(path);
    const std::string before = read_file(path);

    auto store = LearningStore::open(path);
    if (c.open_error) {
      ASSERT_FALSE(store.has_value());
      EXPECT_EQ(store.error(), c.open_error);
    } else {
      ASSERT_TRUE(store.has_value()) << store.error();
      auto written = upsert_profile(*store, {.profile_key = "p", .updated_at = "t2", .identity = json::object()});
      ASSERT_FALSE(written.has_value());
      EXPECT_EQ(written.error(), c.write_error);
    }
    store = std::unexpected(std::string());  // closes the connection
    EXPECT_EQ(read_file(path), before);
    EXPECT_FALSE(fs::exists(tmp / "learning.sqlite3-journal"));
  }
}

// 2026-03-05 07:08:09 UTC
const auto kResetTime = std::chrono::system_clock::time_point(std::chrono::seconds(1772694489));

TEST(LearningDatabaseTest, DamagedFileIsMovedAsideWithItsCompanionsAndANewStoreWorks) {
  const std::vector<std::pair<const char*, std::function<void(const fs::path&)>>> cases = {
      {"text", [](const fs::path& p) { write_file(p, fmt::format("{:x>3000}\nnot a database\n", "")); }},
      {"garbage-header",
       [](const fs::path& p) {
         make_populated_v2(p);
         std::string bytes = read_file(p);
         bytes.replace(0, 16, "garbage garbage!");
         write_file(p, bytes);
       }},
      {"v2-damaged-pages",
       [](const fs::path& p) {
         make_populated_v2(p);
         damage_after_first_page(p, false);
       }},
      {"v2-truncated",
       [](const fs::path& p) {
         make_populated_v2(p);
         damage_after_first_page(p, true);
       }},
  };
  for (const auto& [name, make] : cases) {
    SCOPED_TRACE(name);
    TempDir tmp;
    auto path = tmp / "learning.sqlite3";
    make(path);
    write_file(tmp / "learning.sqlite3-shm", "an old index");
    const std::string before = read_file(path);

    auto moved = set_aside_damaged_database(path, kResetTime);
    ASSERT_TRUE(moved.has_value()) << moved.error();
    EXPECT_EQ(*moved, tmp / "learning.sqlite3.corrupt-20260305-070809");
    EXPECT_EQ(read_file(*moved), before);
    EXPECT_EQ(read_file(tmp / "learning.sqlite3.corrupt-20260305-070809-shm"), "an old index");
    EXPECT_FALSE(fs::exists(tmp / "learning.sqlite3-shm"));

    auto store = LearningStore::open(path);
    ASSERT_TRUE(store.has_value()) << store.error();
    ASSERT_TRUE(upsert_profile(*store, {.profile_key = "p", .updated_at = "t", .identity = json::object()}));
    EXPECT_EQ(RawDatabase(path).integer("SELECT count(*) FROM learning_profiles"), 1);
    EXPECT_EQ(schema_version(path), 2);
  }
}

TEST(LearningDatabaseTest, TakenNamesLeadToTheNextFreeOne) {
  TempDir tmp;
  auto path = tmp / "learning.sqlite3";
  const std::string stem = (tmp / "learning.sqlite3.corrupt-20260305-070809").string();
  write_file(stem, "first");
  write_file(stem + "-2-wal", "a companion of an earlier one");
  fs::create_directories(stem + "-3");
  for (const char* expected : {"-4", "-5"}) {
    write_file(path, "garbage where the database was, long enough to be read as a header at all");
    auto moved = set_aside_damaged_database(path, kResetTime);
    ASSERT_TRUE(moved.has_value()) << moved.error();
    EXPECT_EQ(moved->string(), stem + expected);
    EXPECT_EQ(read_file(*moved), "garbage where the database was, long enough to be read as a header at all");
  }
  EXPECT_EQ(read_file(stem), "first");
  EXPECT_EQ(read_file(stem + "-2-wal"), "a companion of an earlier one");
  EXPECT_TRUE(fs::is_directory(stem + "-3"));
}

TEST(LearningDatabaseTest, HealthyOrMissingFilesAreNotSetAside) {
  TempDir tmp;
  auto path = tmp / "learning.sqlite3";
  make_populated_v2(path);
  RawDatabase(path).exec("PRAGMA user_version = 3");  // newer is not damaged
  const std::string before = read_file(path);
  auto moved = set_aside_damaged_database(path, kResetTime);
  ASSERT_FALSE(moved.has_value());
  EXPECT_EQ(moved.error(),
            "learning database " + path.string() + " opens and checks fine; it is not damaged and was left as it is");
  EXPECT_EQ(read_file(path), before);
  EXPECT_EQ(std::distance(fs::directory_iterator(tmp.path()), fs::directory_iterator()), 1);

  moved = set_aside_damaged_database(tmp / "missing.sqlite3", kResetTime);
  ASSERT_FALSE(moved.has_value());
  EXPECT_EQ(moved.error(), "check learning database " + (tmp / "missing.sqlite3").string() + ": there is no such file");
  EXPECT_FALSE(fs::exists(tmp / "missing.sqlite3"));

}

// The folders made for the database are the program's own: owner-only
// whatever the umask.
TEST(LearningDatabaseTest, TheFoldersMadeForTheDatabaseArePrivate) {
  TempDir tmp;
  const mode_t mask = ::umask(0);
  auto store = LearningStore::open(tmp / "data/learning/worldgen-learning-v1.sqlite3");
  ::umask(mask);
  ASSERT_TRUE(store.has_value()) << store.error();
  for (const fs::path& folder : {tmp / "data", tmp / "data/learning"}) {
    EXPECT_EQ(fs::status(folder).permissions(), fs::perms::owner_all) << folder;
  }
}

// A new database is the program's own record: owner-only from its first
// byte whatever the umask and whatever default ACL the folder above holds,
// and so are the rollback journal, WAL and shared-memory files SQLite keeps
// beside it, which take its mode. A folder the store did not make keeps its
// default ACL: SQLite's files take that ACL's entries, with nothing left of
// them by the 0600 mode.
TEST(LearningDatabaseTest, ANewDatabaseAndItsJournalsArePrivateWhateverTheUmaskAndDefaultAcl) {
  for (const auto& lax : testing::kLaxDefaults) {
    for (const std::string folders : {"data/learning", ""}) {  // made by the store, or already there
      const std::string name = std::string(lax.name) + ", in " + (folders.empty() ? "a folder already there" : folders);
      TempDir tmp;
      const fs::path path = tmp / folders / "worldgen-learning-v1.sqlite3";
      std::map<std::string, fs::perms> modes;
      std::map<std::string, std::map<std::string, std::string>> attributes;
      auto look = [&](const std::string& suffix) {
        const fs::path file(path.native() + suffix);
        modes[suffix] = fs::status(file).permissions();
        attributes[suffix] = testing::attributes_at(file);
      };
      std::string failure;
      {
        testing::UnderLaxDefaults under(lax, tmp.path());
        auto store = LearningStore::open(path);
        if (store) {
          sqlite3* db = store->connection();
          const char* write = "BEGIN; INSERT INTO learning_profiles VALUES ('k', '{}', 't', 't');";
          if (sqlite3_exec(db, write, nullptr, nullptr, nullptr) == SQLITE_OK) look("-journal");
          sqlite3_exec(db, "ROLLBACK; PRAGMA journal_mode = WAL;", nullptr, nullptr, nullptr);
          if (sqlite3_exec(db, write, nullptr, nullptr, nullptr) == SQLITE_OK) {
            look("-wal");
            look("-shm");
          }
          sqlite3_exec(db, "ROLLBACK", nullptr, nullptr, nullptr);
          look("");
        } else {
          failure = store.error();
        }
      }
      ASSERT_EQ(failure, "") << name;
      ASSERT_EQ(modes.size(), 4u) << name;
      for (const auto& [suffix, mode] : modes) {
        EXPECT_EQ(mode, fs::perms::owner_read | fs::perms::owner_write) << name << " " << suffix;
        if (suffix.empty() || !folders.empty()) {
          EXPECT_EQ(attributes[suffix], (std::map<std::string, std::string>())) << name << " " << suffix;
        }
      }
    }
  }
}

TEST(LearningDatabaseTest, UnusablePathsNameTheStepAndTheCause) {
  TempDir tmp;
  write_file(tmp / "data", "a file where a folder belongs");
  auto store = LearningStore::open(tmp / "data/learning/worldgen-learning-v1.sqlite3");
  ASSERT_FALSE(store.has_value());
  EXPECT_EQ(store.error(), "create learning database directory " + (tmp / "data/learning").string() +
                               ": Not a directory (os error 20)");
  EXPECT_EQ(read_file(tmp / "data"), "a file where a folder belongs");

  fs::create_directories(tmp / "folder.sqlite3");
  store = LearningStore::open(tmp / "folder.sqlite3");
  ASSERT_FALSE(store.has_value());
  EXPECT_EQ(store.error(),
            "open learning database " + (tmp / "folder.sqlite3").string() + ": unable to open database file");

  const auto nul_path = tmp.path() / std::string("bad\0name", 8);
  store = LearningStore::open(nul_path);
  ASSERT_FALSE(store.has_value());
  EXPECT_EQ(store.error(), "open learning database " + nul_path.string() + ": path contains a NUL byte");
  const auto nul_folder = tmp.path() / std::string("bad\0folder", 10) / "db.sqlite3";
  store = LearningStore::open(nul_folder);
  ASSERT_FALSE(store.has_value());
  EXPECT_EQ(store.error(), "create learning database directory " + nul_folder.parent_path().string() +
                               ": Invalid argument (os error 22)");
  EXPECT_FALSE(fs::exists(tmp / "bad"));
}

}  // namespace
}  // namespace strandel::learning
