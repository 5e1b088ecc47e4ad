/*
 * Builds one JSON answer from the user's theme files, in which a file that cannot be used becomes
 * an entry with a reason instead of failing the whole call. The folder's path comes from one
 * lookup, so an unresolved configuration folder is returned as an error before the disk is
 * touched. A listing first collects candidates, then sorts them, then takes each through checks of
 * count, size, reading, UTF-8 and JSON, stopping at the first that fails. Nothing is kept between
 * calls.
 */
#include "app/themes.hpp"

#include <algorithm>
#include <cctype>

#include "common/text.hpp"
#include "platform/files.hpp"
#include "platform/system_error.hpp"

namespace strandel {

namespace {

// Case is folded, so "Dark.JSON" counts too. The lambda takes unsigned char because std::tolower
// is undefined for negative values. A file named just ".json" has no extension by the library's
// rules and is left out.
bool has_json_extension(const std::filesystem::path& path) {
  std::string extension = path.extension().string();
  std::transform(extension.begin(), extension.end(), extension.begin(),
                 [](unsigned char c) { return static_cast<char>(std::tolower(c)); });
  return extension == ".json";
}

std::string name_text(const std::filesystem::path& path) {
  return path.has_filename() ? path_text(path.filename()) : path_text(path);
}

ordered_json skipped(const std::filesystem::path& path, std::string reason) {
  ordered_json entry;
  entry["file"] = name_text(path);
  entry["reason"] = std::move(reason);
  return entry;
}

}  // namespace

std::expected<std::filesystem::path, std::string> themes_dir(const AppFolders& folders) {
  if (!folders.config) return std::unexpected("could not resolve app config dir: " + folders.config.error());
  return *folders.config / "themes";
}

std::expected<std::filesystem::path, std::string> ensure_themes_dir(const AppFolders& folders) {
  auto dir = themes_dir(folders);
  if (!dir) return dir;
  if (auto made = create_private_folders(*dir); !made)
    return std::unexpected("could not create " + path_text(*dir) + ": " + system_error_text(made.error()));
  return dir;
}

std::expected<ordered_json, std::string> list_themes(const AppFolders& folders) {
  auto dir = themes_dir(folders);
  if (!dir) return std::unexpected(dir.error());

  ordered_json out;
  out["status"] = "ok";
  out["dir"] = path_text(*dir);
  out["themes"] = ordered_json::array();
  out["skipped"] = ordered_json::array();

  std::error_code ec;
  // This is also false for a plain file of that name, so the caller then gets "missing" with empty
  // arrays, not an error.
  if (!std::filesystem::is_directory(*dir, ec)) {
    out["status"] = "missing";
    return out;
  }

  std::filesystem::directory_iterator it(*dir, ec);
  if (ec) return std::unexpected("could not read " + path_text(*dir) + ": " + system_error_text(ec));
  std::vector<std::filesystem::path> files;
  for (; it != std::filesystem::directory_iterator(); it.increment(ec)) {
    if (ec) break;  // an entry that cannot be read ends the listing of the rest
    // A separate code keeps a failed type check from being taken for a failed listing: only this
    // entry is dropped.
    std::error_code type_ec;
    const auto& path = it->path();
    if (has_json_extension(path) && std::filesystem::is_regular_file(path, type_ec)) files.push_back(path);
  }
  // Directory order is unspecified; sorting first makes the choice of themes under the limit
  // repeatable.
  std::sort(files.begin(), files.end(),
            [](const auto& a, const auto& b) { return a.filename().native() < b.filename().native(); });

  std::size_t read = 0;
  for (const auto& path : files) {
    // Only accepted themes count: with 3 broken files early among 70, the 67th is still read and
    // the last 3 are skipped.
    if (read >= kMaxThemes) {
      out["skipped"].push_back(skipped(path, "more than 64 theme files present"));
      continue;
    }
    std::error_code size_ec;
    const auto size = std::filesystem::file_size(path, size_ec);
    if (size_ec) {
      out["skipped"].push_back(skipped(path, system_error_text(size_ec)));
      continue;
    }
    if (size > kMaxThemeBytes) {
      out["skipped"].push_back(skipped(path, "larger than 64 KB"));
      continue;
    }
    // The limit is passed again because the file can grow after its size was taken; both cases
    // give the same reason.
    auto bytes = read_file_bytes(path, kMaxThemeBytes);
    if (!bytes) {
      out["skipped"].push_back(skipped(path, bytes.error() == std::errc::file_too_large
                                                 ? std::string("larger than 64 KB")
                                                 : system_error_text(bytes.error())));
      continue;
    }
    if (!is_valid_utf8(*bytes)) {
      out["skipped"].push_back(skipped(path, kInvalidUtf8Text));
      continue;
    }
    auto document = parse_json(*bytes);
    if (!document) {
      out["skipped"].push_back(skipped(path, "invalid JSON: " + document.error()));
      continue;
    }
    ordered_json theme;
    theme["source"] = name_text(path);
    theme["document"] = ordered_json(*document);
    out["themes"].push_back(std::move(theme));
    ++read;
  }
  return out;
}

}  // namespace strandel
