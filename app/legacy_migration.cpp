/*
 * Fills the current configuration and data folders with what a legacy folder beside them has and
 * they lack. Each root is tested for a parent, then a recursive merge walks the legacy tree. The
 * first reported error stops the run and comes back as text; files copied by then stay, and a
 * later run passes over them because their targets exist.
 */
#include "app/legacy_migration.hpp"

#include <system_error>

#include "platform/files.hpp"
#include "platform/system_error.hpp"

namespace strandel {

namespace fs = std::filesystem;

std::expected<void, std::string> migrate_legacy_state_roots(const AppHandle& app) {
  // Both folders must resolve before anything is copied, so an unresolved data folder leaves the
  // configuration folder untouched too.
  const auto& config = app.folders->config;
  if (!config) return std::unexpected("Could not resolve QRN config directory: " + config.error());
  const auto& data = app.folders->data;
  if (!data) return std::unexpected("Could not resolve QRN data directory: " + data.error());
  if (auto done = migrate_legacy_beta_state(*config); !done) return done;
  if (*data != *config) return migrate_legacy_beta_state(*data);
  return {};
}

std::expected<void, std::string> migrate_legacy_beta_state(const fs::path& destination) {
  if (!destination.has_parent_path() || destination.parent_path() == destination) {
    return std::unexpected("QRN state destination has no parent directory: " + destination.string());
  }
  const fs::path legacy_root = destination.parent_path() / kLegacyIdentifier;
  std::error_code ec;
  // No legacy folder counts as success, and so does one that can't be examined, since ec is not
  // read here.
  if (!fs::is_directory(legacy_root, ec)) return {};
  return copy_missing_entries(legacy_root, destination);
}

std::expected<void, std::string> copy_missing_entries(const fs::path& source, const fs::path& destination) {
  std::error_code ec;
  if (!fs::exists(fs::symlink_status(destination, ec))) {
    if (auto made = create_private_folders(destination); !made) {
      return std::unexpected("Could not create QRN state directory " + destination.string() + ": " +
                             system_error_text(made.error()));
    }
  }
  fs::directory_iterator entries(source, ec);
  if (ec) {
    return std::unexpected("Could not read legacy QRN state directory " + source.string() + ": " +
                           system_error_text(ec));
  }
  // A failed increment makes the iterator equal to the end, so the loop stops and the error is
  // picked up by the check of ec after it.
  for (auto it = entries; it != fs::directory_iterator(); it.increment(ec)) {
    if (ec) break;
    const fs::path entry = it->path();
    const fs::path target = destination / entry.filename();
    auto status = fs::symlink_status(entry, ec);
    if (ec) {
      return std::unexpected("Could not inspect legacy QRN state entry " + entry.string() + ": " +
                             system_error_text(ec));
    }
    auto target_status = fs::symlink_status(target);
    if (fs::is_directory(status)) {
      // A link to a folder at the target is followed and merged into; a file or a dangling link of
      // that name makes the whole source folder be skipped.
      if (!fs::exists(target_status) || fs::is_directory(fs::status(target))) {
        if (auto copied = copy_missing_entries(entry, target); !copied) return copied;
      }
    } else if (fs::is_regular_file(status)) {
      // A dangling link at the target counts as present: nothing is
      // written through it.
      if (fs::exists(target_status)) continue;
      // With copy_options::none, a file that appeared since the check gives an error instead of
      // being overwritten.
      if (fs::copy_file(entry, target, fs::copy_options::none, ec); ec) {
        return std::unexpected("Could not migrate legacy QRN state " + entry.string() + " to " + target.string() +
                               ": " + system_error_text(ec));
      }
    }
  }
  if (ec) {
    return std::unexpected("Could not inspect legacy QRN state directory " + source.string() + ": " +
                           system_error_text(ec));
  }
  return {};
}

}  // namespace strandel
