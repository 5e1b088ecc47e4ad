#pragma once
// Test helpers for files: a temporary folder removed at the end of the test,
// and the location of the shared game data.

#include <filesystem>
#include <string>
#include <string_view>

namespace strandel::testing {

class TempDir {
 public:
  TempDir();
  ~TempDir();
  TempDir(const TempDir&) = delete;
  TempDir& operator=(const TempDir&) = delete;
  const std::filesystem::path& path() const { return path_; }
  std::filesystem::path operator/(std::string_view child) const { return path_ / child; }

 private:
  std::filesystem::path path_;
};

// ../shared seen from the project (QRN_SHARED_DIR overrides the built-in path).
std::filesystem::path shared_dir();

void write_file(const std::filesystem::path& path, std::string_view bytes);  // creates parent folders
std::string read_file(const std::filesystem::path& path);

}  // namespace strandel::testing
