#pragma once
// The user's themes folder: "themes" in the configuration folder, one JSON
// file per theme. Only finding, bounding and parsing happen here; what a
// theme means is the page's business.

#include <cstddef>
#include <expected>
#include <filesystem>
#include <string>

#include "common/json.hpp"
#include "platform/app_folders.hpp"

namespace strandel {

inline constexpr std::size_t kMaxThemes = 64;
inline constexpr std::uintmax_t kMaxThemeBytes = 65'536;

// The folder's path; creates nothing.
std::expected<std::filesystem::path, std::string> themes_dir(const AppFolders& folders);

// The folder's path, created with its parents when missing.
std::expected<std::filesystem::path, std::string> ensure_themes_dir(const AppFolders& folders);

// "status", "dir", "themes" ({"source", "document"}) and "skipped"
// ({"file", "reason"}), in file-name byte order.
std::expected<ordered_json, std::string> list_themes(const AppFolders& folders);

}  // namespace strandel
