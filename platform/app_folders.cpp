/*
 * Works out where the program keeps its settings, data, cache, downloads and read-only resources,
 * either from the environment or under one given root. The three XDG folders come from xdg_base
 * and then get the identifier appended, downloads is looked up in the user's own folder settings,
 * and resources is derived from the running executable. Each folder carries its own error, so one
 * failure leaves the others usable. No state is kept between calls.
 */
#include "platform/app_folders.hpp"
#include "platform/files.hpp"

#include <cstdlib>
#include <sstream>
#include <string>

namespace strandel {

namespace {

constexpr const char* kIdentifier = "orven.strandel";

std::expected<std::filesystem::path, std::string> home_dir() {
  const char* home = std::getenv("HOME");
  if (!home || !*home) return std::unexpected(std::string("could not find the home folder: HOME is not set"));
  return std::filesystem::path(home);
}

// An XDG base folder: the variable when it holds an absolute path, else the
// fall-back under HOME.
std::expected<std::filesystem::path, std::string> xdg_base(const char* variable, const char* fallback) {
  const char* value = std::getenv(variable);
  // A relative value is treated as unset, because its meaning would change with the working
  // directory. HOME is consulted only after this, so an absolute variable works even when HOME is
  // missing.
  if (value && *value && value[0] == '/') return std::filesystem::path(value);
  auto home = home_dir();
  if (!home) return home;
  return *home / fallback;
}

// XDG_DOWNLOAD_DIR from user-dirs.dirs ("$HOME/..." or an absolute path),
// else ~/Downloads.
std::expected<std::filesystem::path, std::string> downloads_dir() {
  auto home = home_dir();
  if (!home) return home;
  auto config = xdg_base("XDG_CONFIG_HOME", ".config");
  if (config) {
    auto text = read_file_bytes(*config / "user-dirs.dirs", 1 << 20);
    // A file that cannot be read counts as empty text, so the loop finds nothing and ~/Downloads
    // is answered.
    std::istringstream in(text.value_or(std::string()));
    std::string line;
    while (std::getline(in, line)) {
      const std::string key = "XDG_DOWNLOAD_DIR=";
      if (line.rfind(key, 0) != 0) continue;
      std::string value = line.substr(key.size());
      if (value.size() >= 2 && value.front() == '"' && value.back() == '"') value = value.substr(1, value.size() - 2);
      // Appending an absolute path would replace home, so the leading slash is dropped: with home
      // /home/u, "$HOME/Files" leaves "/Files", then "Files", and gives /home/u/Files.
      if (value.rfind("$HOME", 0) == 0) return *home / std::filesystem::path(value.substr(5)).relative_path();
      if (!value.empty() && value[0] == '/') return std::filesystem::path(value);
    }
  }
  return *home / "Downloads";
}

template <class T>
T under_identifier(T base) {
  if (base) *base /= kIdentifier;
  return base;
}

std::expected<std::filesystem::path, std::string> resources_dir() {
#ifdef STRANDEL_TEST_SEAMS
  if (const char* dir = std::getenv("STRANDEL_TEST_RESOURCE_DIR"); dir && *dir) return std::filesystem::path(dir);
#endif
  auto exe = executable_folder();
  if (!exe) return std::unexpected(std::string("could not find the program's folder"));
  // An executable in /opt/app/bin gives /opt/app/share/orven.strandel.
  return exe->parent_path() / "share" / kIdentifier;
}

}  // namespace

std::optional<std::filesystem::path> executable_folder() {
  std::error_code ec;
  auto exe = std::filesystem::read_symlink("/proc/self/exe", ec);
  if (ec || !exe.has_parent_path()) return std::nullopt;
  return exe.parent_path();
}

AppFolders resolve_app_folders() {
  return AppFolders{
      .config = under_identifier(xdg_base("XDG_CONFIG_HOME", ".config")),
      .data = under_identifier(xdg_base("XDG_DATA_HOME", ".local/share")),
      .cache = under_identifier(xdg_base("XDG_CACHE_HOME", ".cache")),
      .downloads = downloads_dir(),
      .resources = resources_dir(),
  };
}

AppFolders app_folders_under(const std::filesystem::path& root) {
  return AppFolders{
      .config = root / "config",
      .data = root / "data",
      .cache = root / "cache",
      .downloads = root / "Downloads",
      .resources = root / "resources",
  };
}

}  // namespace strandel
