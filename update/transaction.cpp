/*
 * Carries a staged update through its phases: prepared, swapped, launched, then confirmed or
 * rolled back. run_update_transaction takes the journal's lock, then the install folder's,
 * re-checks the payloads, and swaps each installed file after keeping its old copy. It then
 * launches the new program and waits for its confirmation through the hooks. The journal is saved
 * after each phase change, and rollback works from the copies that exist on disk, not from the
 * phase. Paths inside the staging folder are derived from the journal path the caller used.
 */
#include "update/transaction.hpp"

#include <fcntl.h>
#include <sys/file.h>
#include <sys/stat.h>
#include <unistd.h>

#include <array>
#include <cerrno>
#include <optional>
#include <string_view>
#include <thread>

#include "common/text.hpp"
#include "platform/files.hpp"
#include "platform/own_records.hpp"
#include "platform/system_error.hpp"
#include "update/contract.hpp"
#include "update/security.hpp"

namespace strandel {

namespace fs = std::filesystem;

namespace {

// name is the file's name in both "payload" and "rollback"; target may be called something else,
// as application_path comes from the journal.
struct SwapRow {
  std::string_view name;
  fs::path target;
};

std::array<SwapRow, 2> swap_table(const UpdateJournal& journal) {
  return {SwapRow{kDesktopPayloadName, journal.application_path},
          SwapRow{kUpdaterPayloadName, journal.install_dir / kUpdaterPayloadName}};
}

std::string os_error(int error) { return system_error_text(error); }

std::string move_error(const fs::path& from, const fs::path& to, int error) {
  return "Cannot move " + path_text(from) + " to " + path_text(to) + ": " + os_error(error);
}

// A bare name such as "app" has an empty parent path, which cannot be opened for a sync, so "."
// stands in for it.
fs::path parent_or_current(const fs::path& path) {
  return path.has_parent_path() ? path.parent_path() : fs::path(".");
}

// A rename or a new link changes the folder, not the file, so it is the folder that must be synced
// for the change to survive a power loss.
std::expected<void, std::string> sync_folder_of(const fs::path& path) {
  if (auto synced = sync_directory(parent_or_current(path)); !synced)
    return std::unexpected("Cannot sync " + path_text(parent_or_current(path)) + ": " +
                           system_error_text(synced.error()));
  return {};
}

// Uses lstat, so a dangling link counts as existing. Any lstat failure counts as absent.
bool exists_no_follow(const fs::path& path, struct stat* st = nullptr) {
  struct stat local{};
  return ::lstat(path.c_str(), st ? st : &local) == 0;
}

// A durable copy of `from` at `to` for file systems without hard links.
std::expected<void, std::error_code> synced_copy(const fs::path& from, const fs::path& to) {
  if (auto copied = copy_file_replacing(from, to); !copied) return copied;
  // The copy is reopened by name because fsync needs a descriptor; a read-only one is enough on
  // Linux.
  UniqueFd fd(::open(to.c_str(), O_RDONLY | O_CLOEXEC | O_NOFOLLOW));
  if (!fd) return std::unexpected(std::error_code(errno, std::system_category()));
  return sync_fd(fd.get());
}

// Keeps the installed file's old content at `kept` without touching the
// installed name: a hard link, or a synced copy where links fail.
std::expected<void, std::string> keep_old_copy(const fs::path& target, const fs::path& kept) {
  // link() does not replace an existing name, so a leftover copy has to go first; finding none is
  // the normal case.
  if (::unlink(kept.c_str()) != 0 && errno != ENOENT)
    return std::unexpected("Cannot remove " + path_text(kept) + ": " + os_error(errno));
  if (::link(target.c_str(), kept.c_str()) != 0) {
    // Saved at once, since the stat call below may overwrite errno.
    int link_error = errno;
    struct stat st{};
    // A folder in the way cannot be kept either way.
    if (::stat(target.c_str(), &st) != 0 || !S_ISREG(st.st_mode)) return std::unexpected(move_error(target, kept, link_error));
    // A half-written copy must not stay: rollback takes whatever lies at this name for the old
    // file and would move it over the target.
    if (auto copied = synced_copy(target, kept); !copied) {
      ::unlink(kept.c_str());
      return std::unexpected(move_error(target, kept, copied.error().value()));
    }
  }
  // The copy's folder entry is made durable before the caller replaces the target; otherwise a
  // crash could leave the new file without its old copy.
  return sync_folder_of(kept);
}

// Owns the descriptor that carries the flock; closing it releases the lock, so the value must live
// as long as the transaction.
struct StagedLock {
  UniqueFd fd;
};

std::expected<StagedLock, std::string> take_lock(const fs::path& journal_path) {
  auto lock_path = journal_path;
  // "journal.json" becomes "journal.lock" in the same folder.
  lock_path.replace_extension("lock");
  // Close-on-exec: the new desktop program must not inherit the lock.
  auto fd = open_own_record(lock_path.c_str(), O_RDWR);
  if (!fd) return std::unexpected("Cannot open updater lock: " + os_error(fd.error().value()));
  // LOCK_NB makes a second updater fail at once instead of waiting and then running on a finished
  // journal.
  if (::flock(fd->get(), LOCK_EX | LOCK_NB) != 0)
    return std::unexpected(std::string("Another update transaction is already running"));
  return StagedLock{std::move(*fd)};
}

// The staging folder as the caller reached the journal in it: the updater
// reaches it through the descriptor it checked.
fs::path staging_of(const fs::path& journal_path) { return parent_or_current(journal_path); }

// Compares the staged payloads with the package manifest again, as time has passed since staging.
// The manifest is validated before its file paths are used.
std::expected<UpdatePackageManifest, std::string> verified_package(const UpdateJournal& journal,
                                                                   const fs::path& staging) {
  auto bytes = read_file_bytes(staging / "package.json", 1 << 20);
  if (!bytes) return std::unexpected("Cannot re-read staged package manifest: " + system_error_text(bytes.error()));
  auto package = read_update_package_manifest(*bytes);
  if (!package) return std::unexpected("Cannot decode staged package manifest: " + package.error());
  if (auto valid = package->validate(journal.target_version); !valid) return std::unexpected(valid.error());
  for (const auto& file : package->files) {
    auto digest = sha256_file(staging / file.path);
    if (!digest) return std::unexpected(digest.error());
    // The lengths are compared first because std::equal reads as many characters from the digest
    // as the manifest has. Setting bit 0x20 lowers the manifest's letters, 'A' (0x41) to 'a'
    // (0x61), and leaves digits unchanged, since '0' (0x30) already has it.
    bool same_digest = digest->sha256.size() == file.sha256.size() &&
                       std::equal(file.sha256.begin(), file.sha256.end(), digest->sha256.begin(),
                                  [](char a, char b) { return (a | 0x20) == b; });
    if (digest->size != file.size || !same_digest)
      return std::unexpected("Staged payload changed after verification: " + file.path);
  }
  return package;
}

// What stays of a staging folder once its transaction has ended, whatever the
// outcome: the archive and the payloads are large and never used again.
void clear_staged_payloads(const fs::path& staging) {
  // Errors are dropped so that a failed cleanup does not alter the transaction's result. The
  // journal and "package.json" stay.
  std::error_code ignored;
  fs::remove(staging / "update.qrnupdate", ignored);
  fs::remove_all(staging / "payload", ignored);
}

// The swap of both rows; a failure after the first installed file changed
// puts back what changed.
std::expected<void, std::string> swap_files(UpdateJournal& journal, const fs::path& journal_path) {
  const fs::path staging = staging_of(journal_path);
  const fs::path rollback_dir = staging / "rollback";
  if (auto made = create_private_folders(rollback_dir); !made)
    return std::unexpected("Cannot create rollback folder: " + system_error_text(made.error()));
  // Records whether an installed file may already be new, which decides if a failure needs a
  // rollback. If the first row is swapped and the second rename fails, it is true: rollback moves
  // the old desktop program back and, for the untouched updater, just drops the extra link.
  bool changed = false;
  for (const auto& row : swap_table(journal)) {
    const fs::path kept = rollback_dir / row.name;
    std::expected<void, std::string> step;
    // A target that does not exist leaves step at its default, which is success, and the payload
    // is moved in without a copy.
    if (exists_no_follow(row.target)) step = keep_old_copy(row.target, kept);
    if (step) {
      step = move_replace(staging / "payload" / row.name, row.target);
      if (step) changed = true;
      else changed = changed || !exists_no_follow(staging / "payload" / row.name);
    }
    if (!step) {
      // The caller gets the error that stopped the swap, not the rollback's result. With nothing
      // changed, the journal stays at prepared.
      if (changed) (void)rollback(journal, journal_path);
      return step;
    }
  }
  return {};
}

}  // namespace

std::expected<std::optional<RecordFolder>, std::string> open_update_staging(const fs::path& journal_path) {
  // Made absolute and normalised first, so that the parent steps below are real folders and not
  // "." or "..".
  const fs::path journal = fs::absolute(journal_path).lexically_normal();
  const fs::path staging = journal.parent_path();
  // Refuses a path without a file name, and one like "/journal.json", whose folder is the root and
  // so has no folder above it to check from.
  if (!journal.has_filename() || staging.parent_path() == staging) {
    return std::unexpected("Cannot read update journal: " + system_error_text(ENOENT));
  }
  return open_own_record_folder(staging.parent_path(), staging,
                                "Remove it (an update staged there is not installed), then check for updates again.");
}

// The lock is the flock, not the file's existence: the file stays behind after an update, and a
// later call opens it again. The lock lasts as long as the returned InstallLock.
std::expected<InstallLock, std::string> lock_install_folder(const fs::path& install_dir) {
  const fs::path path = install_dir / kInstallLockName;
  // The install folder is the user's: the lock file is never reached
  // through a link.
  UniqueFd fd(::open(path.c_str(), O_RDWR | O_CREAT | O_CLOEXEC | O_NOFOLLOW, 0666));
  if (!fd) return std::unexpected("Cannot open the update lock " + path_text(path) + ": " + os_error(errno));
  if (::flock(fd.get(), LOCK_EX | LOCK_NB) != 0)
    return std::unexpected(std::string(kAnotherUpdateWords) + path_text(install_dir) +
                           "; this one was not installed. Check for updates again once it has finished.");
  return InstallLock{std::move(fd)};
}

// An error can mean two things: the rename failed and nothing moved, or it succeeded and the sync
// failed. swap_files tells them apart by looking for the source.
std::expected<void, std::string> move_replace(const fs::path& from, const fs::path& to) {
  if (::rename(from.c_str(), to.c_str()) != 0) return std::unexpected(move_error(from, to, errno));
  return sync_folder_of(to);
}

// Can be called again after a partial failure: a row already put back has no copy left and is
// skipped.
std::expected<void, std::string> rollback(UpdateJournal& journal, const fs::path& journal_path) {
  for (const auto& row : swap_table(journal)) {
    const fs::path kept = staging_of(journal_path) / "rollback" / row.name;
    struct stat kept_st{}, target_st{};
    if (!exists_no_follow(kept, &kept_st)) continue;
    // A copy that is still the installed file itself (linked, never replaced)
    // has nothing to put back.
    if (::lstat(row.target.c_str(), &target_st) == 0 && kept_st.st_dev == target_st.st_dev &&
        kept_st.st_ino == target_st.st_ino) {
      // Renaming one hard link over another of the same file does nothing and leaves both names,
      // so the extra name is removed instead.
      if (::unlink(kept.c_str()) != 0) return std::unexpected("Cannot remove " + path_text(kept) + ": " + os_error(errno));
      continue;
    }
    if (auto moved = move_replace(kept, row.target); !moved) return moved;
  }
  // Reached when no row failed, so the recorded phase never claims a restore that stopped halfway.
  journal.phase = UpdatePhase::rolled_back;
  return journal.save(journal_path);
}

bool wait_for_confirmation(const UpdateJournal& journal, const fs::path& journal_path,
                           const std::function<bool()>& exited, std::chrono::milliseconds limit,
                           std::chrono::milliseconds poll) {
  // The steady clock keeps a change of the system time from shortening or stretching the wait.
  const auto deadline = std::chrono::steady_clock::now() + limit;
  const std::string expected = journal.confirmation_text();
  // The journal's path is re-based onto the folder the caller reached: with staging_dir "/c/s1"
  // and confirmation_path "/c/s1/ok", "ok" is looked up beside the journal.
  const fs::path confirmation =
      staging_of(journal_path) / journal.confirmation_path.lexically_relative(journal.staging_dir);
  while (std::chrono::steady_clock::now() < deadline) {
    // Asked before the file is read, so a program that confirmed and has already ended counts as
    // failed.
    if (exited()) return false;
    // A missing or half-written file just leads to another poll, so the writer needs no rename.
    if (auto text = read_file_bytes(confirmation, 1 << 16); text && trim_white_space(*text) == expected)
      return true;
    // With the header's 45,000 ms and 200 ms this makes at most 225 looks. A limit of zero returns
    // false without any.
    std::this_thread::sleep_for(poll);
  }
  return false;
}

std::expected<void, std::string> run_update_transaction(const fs::path& journal_path, const UpdateHooks& hooks) {
  // Taken before the journal is read, so the phase seen below cannot be changed by another updater
  // holding the same lock.
  auto lock = take_lock(journal_path);
  if (!lock) return std::unexpected(lock.error());
  auto journal = load_update_journal(journal_path);
  if (!journal) return std::unexpected(journal.error());
  if (auto valid = journal->validate(); !valid) return std::unexpected(valid.error());
  // A journal that has moved past prepared is not run again. Returns up to here leave the staged
  // payloads in place.
  if (journal->phase != UpdatePhase::prepared) return std::unexpected(std::string("Update transaction is not prepared"));

  // Declared outside the lambda so that the install lock is still held during the cleanup after
  // it.
  std::optional<InstallLock> install_lock;
  auto outcome = [&]() -> std::expected<void, std::string> {
    auto locked = lock_install_folder(journal->install_dir);
    if (!locked) return std::unexpected(locked.error());
    install_lock = std::move(*locked);
    // Checked under the install lock and directly before the swap, to keep the time between check
    // and use short.
    if (auto package = verified_package(*journal, staging_of(journal_path)); !package)
      return std::unexpected(package.error());
    if (auto swapped = swap_files(*journal, journal_path); !swapped) return swapped;
    journal->phase = UpdatePhase::swapped;
    if (auto saved = journal->save(journal_path); !saved) return saved;
    if (auto launched = hooks.launch(*journal); !launched) {
      auto restored = rollback(*journal, journal_path);
      // A failed rollback outranks the launch error, because the installation may then be only
      // partly restored.
      return restored ? std::unexpected(launched.error()) : restored;
    }
    journal->phase = UpdatePhase::launched;
    if (auto saved = journal->save(journal_path); !saved) return saved;
    if (!hooks.confirm(*journal)) {
      auto restored = rollback(*journal, journal_path);
      if (!restored) return restored;
      return std::unexpected(std::string("Updated QRN did not confirm startup; the previous version was restored"));
    }
    journal->phase = UpdatePhase::confirmed;
    if (auto saved = journal->save(journal_path); !saved) return saved;
    std::error_code ignored;
    // The old copies go after confirmed is on disk; until then they are what rollback needs.
    fs::remove_all(staging_of(journal_path) / "rollback", ignored);
    return {};
  }();
  // Runs for success and failure alike once the journal was accepted.
  clear_staged_payloads(staging_of(journal_path));
  return outcome;
}

}  // namespace strandel
