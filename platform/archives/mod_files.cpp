/*
 * Sorts the entries of a mods folder into usable mods and skipped ones with a reason. Names are
 * filtered and sorted first, then each entry is checked for being a regular file, and only then
 * opened as a ZIP archive. A picked single file and a whole folder go through the same
 * open_mod_file, so both give the same verdict and wording. One bad entry never fails the folder.
 */
#include "platform/archives/mod_files.hpp"

#include <algorithm>

#include "common/text.hpp"
#include "platform/system_error.hpp"

namespace strandel {

namespace fs = std::filesystem;

std::optional<std::string> not_a_mod_file_reason(const fs::path& entry) {
  std::error_code ec;
  const auto target = fs::status(entry, ec);
  if (fs::is_regular_file(target)) return std::nullopt;
  const auto own = fs::symlink_status(entry, ec);
  // Links are tested before the other kinds, so a link to a folder is described as a link. The
  // target's status, taken above with links followed, tells a dangling link from one that leads to
  // a non-file.
  if (fs::is_symlink(own))
    return fs::exists(target) ? "it is a link to something that is not a file." : "it is a link that leads nowhere.";
  if (fs::is_directory(own)) return "it is a folder, not a mod file.";
  if (fs::is_fifo(own)) return "it is a named pipe, not a mod file.";
  return "it is not a regular file.";
}

std::string unreadable_mod_reason(const ZipOpenError& error) {
  if (!error.file_opened) return "it could not be opened (" + error.message + ").";
  return "it is not a ZIP archive, so it cannot be a mod.";
}

bool is_mod_file_name(const fs::path& entry) {
  const std::string name = entry.filename().native();
  const auto dot = name.rfind('.');
  // The distance of 4 covers the dot and three letters: "x.JAR" has size 5 and its dot at 1, so it
  // passes, while "x.jar.off" has its last dot at 5 and fails.
  if (dot == std::string::npos || dot == 0 || name.size() - dot != 4) return false;
  for (std::size_t i = 0; i < 3; ++i) {
    char c = name[dot + 1 + i];
    if (c >= 'A' && c <= 'Z') c = static_cast<char>(c - 'A' + 'a');
    if (c != "jar"[i]) return false;
  }
  return true;
}

namespace {

std::expected<std::vector<fs::path>, std::error_code> list_mod_named(const fs::path& folder) {
  std::error_code ec;
  fs::directory_iterator it(folder, ec);
  if (ec) return std::unexpected(ec);
  std::vector<fs::path> out;
  for (; it != fs::directory_iterator(); it.increment(ec)) {
    if (ec) break;
    if (is_mod_file_name(it->path())) out.push_back(folder / it->path().filename());
  }
  // One folder: the names' bytes decide.
  std::sort(out.begin(), out.end(),
            [](const fs::path& a, const fs::path& b) { return a.filename().native() < b.filename().native(); });
  return out;
}

}  // namespace

// A folder that cannot be listed looks the same as an empty one here; read_mods_folder keeps the
// two apart.
std::vector<fs::path> mod_named_entries(const fs::path& folder) {
  return list_mod_named(folder).value_or(std::vector<fs::path>{});
}

std::expected<std::shared_ptr<const SharedZipArchive>, std::string> open_mod_file(const fs::path& entry) {
  // The file is opened only when it is a regular file, so a pipe named like
  // a jar cannot block.
  if (auto reason = not_a_mod_file_reason(entry)) return std::unexpected(std::move(*reason));
  auto archive = SharedZipArchive::open(entry);
  if (!archive) return std::unexpected(unreadable_mod_reason(archive.error()));
  return std::move(*archive);
}

std::expected<ModsFolder, std::string> read_mods_folder(const fs::path& folder, const ModArchiveVisit& visit) {
  auto entries = list_mod_named(folder);
  if (!entries) return std::unexpected(system_error_text(entries.error()));
  ModsFolder out;
  for (auto& entry : *entries) {
    auto archive = open_mod_file(entry);
    if (!archive) {
      out.skipped.push_back({lossy_utf8(entry.filename().native()), std::move(archive.error())});
      continue;
    }
    // The visit must come before the move below, which takes the path out of entry. It may keep
    // the shared pointer, and the archive then stays open after the loop.
    if (visit) visit(entry, *archive);
    out.mods.push_back(std::move(entry));
  }
  return out;
}

std::string skipped_mod_text(std::string_view shown, std::string_view reason) {
  return "Skipped " + std::string(shown) + ": " + std::string(reason);
}

}  // namespace strandel
