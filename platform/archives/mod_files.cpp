#include "platform/archives/mod_files.hpp"

namespace strandel {

namespace fs = std::filesystem;

std::optional<std::string> not_a_mod_file_reason(const fs::path& entry) {
  std::error_code ec;
  const auto target = fs::status(entry, ec);
  if (fs::is_regular_file(target)) return std::nullopt;
  const auto own = fs::symlink_status(entry, ec);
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

}  // namespace strandel
