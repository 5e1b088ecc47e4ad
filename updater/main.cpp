// strandel_updater: started by the desktop program with "--journal <path>",
// it waits for that program to end, swaps the installed files, starts the new
// version and keeps it only when it confirms its start. One thread, no window.

#include <signal.h>

#include <cerrno>

#include <algorithm>
#include <chrono>
#include <cstdlib>
#include <optional>
#include <string>
#include <string_view>
#include <thread>
#include <vector>

#include "common/text.hpp"
#include "platform/own_records.hpp"
#include "platform/system_error.hpp"
#include "update/journal.hpp"
#include "update/transaction.hpp"
#include "updater/trail.hpp"
#include "updater/updated_program.hpp"

namespace {

using strandel::Trail;

// Test builds may shorten the waits so that a test does not sit through them.
std::chrono::milliseconds wait_setting(const char* name, std::chrono::milliseconds standard) {
#ifdef STRANDEL_TEST_SEAMS
  if (const char* value = std::getenv(name)) return std::chrono::milliseconds(std::strtoll(value, nullptr, 10));
#else
  (void)name;
#endif
  return standard;
}

int fail(Trail* trail, const std::string& text) {
  if (trail) trail->line("FAILED: " + text);
  strandel::report_fatal_error(text);
  return 1;
}

int run(const std::vector<std::string>& args) {
  auto flag = std::find(args.begin(), args.end(), "--journal");
  if (flag == args.end()) return fail(nullptr, "Missing --journal argument");
  if (std::next(flag) == args.end()) return fail(nullptr, "Missing journal path");
  const std::filesystem::path given = *std::next(flag);

  // What the staging says is installed: it is read only through the folder
  // that was checked private, whatever is renamed meanwhile.
  auto staged = strandel::open_update_staging(given);
  if (!staged) return fail(nullptr, staged.error());
  if (!*staged) return fail(nullptr, "Cannot read update journal: " + strandel::system_error_text(ENOENT));
  const std::filesystem::path journal_path = strandel::path_through(**staged) / given.filename();

  Trail trail(journal_path);
  auto journal = strandel::load_update_journal(journal_path);
  if (!journal) return fail(&trail, journal.error());
  if (auto valid = journal->validate(); !valid) return fail(&trail, valid.error());
  // The journal names the folder it lies in.
  if (journal->staging_dir.lexically_normal() != std::filesystem::absolute(given).lexically_normal().parent_path())
    return fail(&trail, "Update journal paths are not safely scoped");
  trail.line("update session " + journal->session_id + " -> " + journal->target_version + " in " +
             strandel::path_text(journal->install_dir));
  trail.step("Waiting for Strandel to close...", 20);
  const auto parent_wait = wait_setting("STRANDEL_TEST_PARENT_WAIT_MS", strandel::kParentWait);
  const bool closed = strandel::wait_for_parent(journal->parent_pid, parent_wait);
  if (!closed) trail.line("Strandel (process " + std::to_string(journal->parent_pid) + ") has not closed; going on");
  trail.step("Replacing application files...", 45);

  std::optional<strandel::UpdatedProgram> child;
  strandel::UpdateHooks hooks;
  hooks.launch = [&](const strandel::UpdateJournal& j) -> std::expected<void, std::string> {
    trail.step("Starting the updated Strandel...", 78);
    auto started = strandel::launch_updated_qrn(j);
    if (!started) return std::unexpected(started.error());
    child = *started;
    return {};
  };
  hooks.confirm = [&](const strandel::UpdateJournal& j) {
    trail.step("Confirming the new version...", 92);
    if (!child) return false;
    auto limit = wait_setting("STRANDEL_TEST_CONFIRMATION_WAIT_MS", strandel::kConfirmationWait);
    if (strandel::wait_for_confirmation(j, journal_path, [&] { return child->exited(); }, limit,
                                        strandel::kConfirmationPoll))
      return true;
    trail.line("startup confirmation missing; rolling back");
    child->kill_and_reap();
    return false;
  };
  if (auto done = strandel::run_update_transaction(journal_path, hooks); !done) {
    // The program that handed over holds the installation until it has
    // closed: one still running is what keeps this update out.
    if (!closed && done.error().starts_with(strandel::kAnotherUpdateWords)) {
      return fail(&trail, "Strandel (process " + std::to_string(journal->parent_pid) + ") did not close within " +
                              std::to_string(parent_wait.count() / 1000) + " seconds and still holds " +
                              strandel::path_text(journal->install_dir) +
                              "; this update was not installed. Close Strandel, then check for updates again.");
    }
    return fail(&trail, done.error());
  }
  trail.step("Update complete", 100);
  std::this_thread::sleep_for(std::chrono::milliseconds(450));
  return 0;  // the new program runs on, unwaited
}

}  // namespace

int main(int argc, char** argv) {
  ::signal(SIGPIPE, SIG_IGN);
  return run(std::vector<std::string>(argv, argv + argc));
}
