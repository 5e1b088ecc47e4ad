#pragma once
// The write shared by the controller documents and the exchange files: a
// candidate at a fixed name, synced, then renamed straight over the target.
// The previous version gets a second name (a hard link) first, so the target
// never goes missing for a reader; the backup is removed once the new file
// is in place. Callers hold a PathWriteLock on the target.
//
// It works under a folder already open and checked, so that a link or tree
// swapped in for the folder after its check takes nothing.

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

struct BackedUpNames {
  std::string target, candidate, backup;  // entries of the open folder
};

// Writes body then tail (skipped when empty). A failed activation leaves the
// target as it was, or gives an earlier backup its name back when there was
// no target. The program's own records (`own_record`: the controller
// documents) stay private; others get 0666 before the umask.
std::expected<void, BackedUpError> replace_with_backup_at(int folder, const BackedUpNames& names, std::string_view body,
                                                          std::string_view tail, bool own_record = false);

}  // namespace strandel::pregen
