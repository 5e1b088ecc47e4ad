#pragma once
// The write shared by the controller documents and the exchange files: a
// candidate at a fixed name, synced, then renamed straight over the target.
// The previous version gets a second name (a hard link) first, so the target
// never goes missing for a reader; the backup is removed once the new file
// is in place. Callers hold a PathWriteLock on the target.
//
// The _at form works under a folder already open: files in a folder that a
// server or its mods can write are written there, so that a link swapped in
// for the folder after it was checked takes nothing.

#include <expected>
#include <filesystem>
#include <string>
#include <string_view>
#include <system_error>

namespace strandel::pregen {

enum class BackedUpStep {
  create_candidate,
  write_candidate,
  finish_candidate,  // the tail bytes
  sync_candidate,
  remove_stale_backup,
  stage_existing,
  activate,
  remove_backup,
};

struct BackedUpError {
  BackedUpStep step;
  std::error_code error;
};

struct BackedUpPaths {
  std::filesystem::path target, candidate, backup;  // in one folder
};

struct BackedUpNames {
  std::string target, candidate, backup;  // entries of the open folder
};

// Writes body then tail (skipped when empty). A failed activation leaves the
// target as it was, or gives an earlier backup its name back when there was
// no target. The path form writes the program's own records (the controller
// documents): private (make_private). The _at form writes `own_record` ones
// so too, others with 0666 before the umask.
std::expected<void, BackedUpError> replace_with_backup(const BackedUpPaths& paths, std::string_view body,
                                                       std::string_view tail);
std::expected<void, BackedUpError> replace_with_backup_at(int folder, const BackedUpNames& names, std::string_view body,
                                                          std::string_view tail, bool own_record = false);

}  // namespace strandel::pregen
