#pragma once
// The update transaction: under a lock beside the journal and the install
// folder's update lock, re-check the staged package, swap the installed executables for the staged payloads
// with their old copies kept in "rollback", start the new program through a
// hook and either complete the update or put the old files back.
//
// At every moment each installed executable is whole (old or new), and a
// new one is installed only while its old copy is in "rollback": a copy is
// hard-linked (or copied and synced) before the payload is renamed over the
// target in one step, and the install folder is synced after each change.

#include <chrono>
#include <expected>
#include <filesystem>
#include <functional>
#include <string>
#include <string_view>

#include "platform/files.hpp"
#include "platform/own_records.hpp"
#include "update/journal.hpp"

namespace strandel {

// One update at a time per installation: the updater holds this lock file in
// the install folder for its whole transaction, and the desktop program for
// its hand-over, so that two staged updates can never swap files of one
// installation side by side. Not inherited by programs started meanwhile.
inline constexpr std::string_view kInstallLockName = ".strandel-update.lock";
struct InstallLock {
  UniqueFd fd;
};
std::expected<InstallLock, std::string> lock_install_folder(const std::filesystem::path& install_dir);
// How lock_install_folder's refusal begins.
inline constexpr std::string_view kAnotherUpdateWords = "Another update is already being installed into ";

struct UpdateHooks {
  // Starts the new desktop program and keeps its handle.
  std::function<std::expected<void, std::string>(const UpdateJournal&)> launch;
  // Whether the new program confirmed its start.
  std::function<bool(const UpdateJournal&)> confirm;
};

std::expected<void, std::string> run_update_transaction(const std::filesystem::path& journal_path,
                                                        const UpdateHooks& hooks);

// Renames `from` over `to` in one step and syncs the folder of `to`.
std::expected<void, std::string> move_replace(const std::filesystem::path& from, const std::filesystem::path& to);

// Puts every kept old copy back over its target and records "rolledBack".
std::expected<void, std::string> rollback(UpdateJournal& journal, const std::filesystem::path& journal_path);

// Polls for the confirmation file (in the staging folder the journal at
// `journal_path` lies in) until `limit` passes or `exited` says the new
// program ended; true when the file holds the journal's confirmation text.
bool wait_for_confirmation(const UpdateJournal& journal, const std::filesystem::path& journal_path,
                           const std::function<bool()>& exited, std::chrono::milliseconds limit,
                           std::chrono::milliseconds poll);

// The staging folder of the journal at `journal_path` (<updates>/<session>/
// journal.json), opened once and checked from the folder that holds the
// updates down: the updater obeys what the staging says (what to install)
// only while no one else could have written it, and reads it through this
// descriptor (path_through). Nothing when it is not there.
std::expected<std::optional<RecordFolder>, std::string> open_update_staging(const std::filesystem::path& journal_path);

inline constexpr std::chrono::milliseconds kConfirmationWait{45'000};
inline constexpr std::chrono::milliseconds kConfirmationPoll{200};

}  // namespace strandel
