#pragma once
// Fixtures of the learning tests: a plain SQLite connection that builds files
// the way older or foreign programs would and looks at rows behind the
// store's back, and the application handle the commands get.

#include <sqlite3.h>

#include <cstdint>
#include <filesystem>
#include <initializer_list>
#include <memory>
#include <optional>
#include <string>
#include <string_view>

#include "dispatch/app_handle.hpp"

namespace strandel::testing {

class RawDatabase {
 public:
  explicit RawDatabase(const std::filesystem::path& path);
  ~RawDatabase();
  RawDatabase(const RawDatabase&) = delete;
  RawDatabase& operator=(const RawDatabase&) = delete;

  void exec(const std::string& sql);  // throws on failure
  // First column of the first row; none for no row or NULL. Parameters are text.
  std::optional<std::string> text(const std::string& sql, std::initializer_list<std::string_view> params = {});
  std::int64_t integer(const std::string& sql, std::initializer_list<std::string_view> params = {});

 private:
  sqlite3* db_ = nullptr;
};

// The version-1 layout as the first release wrote it.
void make_v1_database(const std::filesystem::path& path);

AppHandle app_with(std::shared_ptr<const AppFolders> folders);

}  // namespace strandel::testing
