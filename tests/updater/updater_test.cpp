// The updater as a real process: a temporary installation, a staged update
// and a small program standing in for the new desktop version.

#include <fcntl.h>
#include <signal.h>
#include <spawn.h>
#include <sys/file.h>
#include <sys/wait.h>
#include <unistd.h>

#include <gtest/gtest.h>

#include <filesystem>
#include <fstream>
#include <future>
#include <thread>

#include "tests/updater/updater_fixture.hpp"

namespace strandel::testing {
namespace {

namespace fs = std::filesystem;
using namespace std::chrono_literals;

// A plain character pointer, so it has to be wrapped in std::string before a literal is added to
// it. Where the right side already is a std::string, as in the bad command line test, it can be
// used bare.
constexpr auto kFailedPrefix = "Strandel update failed: ";

// Looks at the path itself without following links, so a dangling symbolic link still counts as
// present. A missing path comes back through ec as false instead of an exception, which lets tests
// ask about files whose whole folder may be gone.
bool present(const fs::path& path) {
  std::error_code ec;
  return fs::exists(fs::symlink_status(path, ec));
}

// Compares contents, not just presence, so it holds both when nothing was touched and when files
// were moved away and brought back. Tests in which the two files end in different states compare
// them one by one instead.
void expect_old_install(const StagedUpdate& staged) {
  EXPECT_EQ(file_text(staged.app_path()), staged.old_app);
  EXPECT_EQ(file_text(staged.updater_path()), staged.old_updater);
}

// Signal 0 delivers nothing and just checks that the process exists and may be signalled. A zombie
// still passes this check, so a false result means the process was not merely killed but also
// reaped.
bool pid_running(pid_t pid) { return ::kill(pid, 0) == 0; }

// Follows the successful path to its end: progress output, journal phase, installed files, cleaned
// staging, what the new program was given, and the log. The exit code is asserted first, with the
// output printed, because the later checks say little once the run itself has failed.
TEST(UpdaterProgram, ConfirmedUpdateInstallsBothFilesAndClearsTheStaging) {
  StagedUpdate staged;
  auto run = staged.run("confirm", 10s);
  ASSERT_EQ(run.exit_code, 0) << ::testing::PrintToString(run.lines);
  // Keeps the output lines that carry a percentage and drops others, so unrelated output does not
  // break the comparison. The order and the exact words of the five steps still count.
  std::vector<std::string> progress;
  for (const auto& line : run.lines)
    if (line.find("% ") != std::string::npos) progress.push_back(line);
  EXPECT_EQ(progress, (std::vector<std::string>{"20% Waiting for Strandel to close...",
                                                "45% Replacing application files...",
                                                "78% Starting the updated Strandel...",
                                                "92% Confirming the new version...", "100% Update complete"}));
  EXPECT_EQ(staged.phase(), "confirmed");
  EXPECT_EQ(file_text(staged.app_path()), staged.new_app);
  EXPECT_EQ(file_text(staged.updater_path()), staged.new_updater);
  // Success removes the rollback folder itself, while a rollback after a missing confirmation
  // leaves it behind empty. Backups, archive and payload go; the small files that tell what
  // happened stay.
  EXPECT_FALSE(present(staged.staging_dir() / "rollback"));
  EXPECT_FALSE(present(staged.staging_dir() / "update.qrnupdate"));
  EXPECT_FALSE(present(staged.staging_dir() / "payload"));
  for (auto kept : {"journal.json", "journal.lock", "package.json", "updater.log", "startup-confirmed.txt"})
    EXPECT_TRUE(present(staged.staging_dir() / kept)) << kept;

  // The arguments are compared as one ordered list, each option followed by its value. The
  // confirmation path is the one listed above among the kept files: the new program has to write
  // there to be accepted.
  EXPECT_EQ(staged.recorded("arg"),
            (std::vector<std::string>{"--update-session", "4242-1781000000000", "--update-version", "1.0.0-beta.5",
                                      "--update-confirmation", (staged.staging_dir() / "startup-confirmed.txt").string()}));
  // The transaction's locks are not handed to the new program.
  for (const auto& fd : staged.recorded("fd")) {
    // A flock lock lasts until every descriptor of that open file is closed. An inherited one
    // would keep the lock alive for as long as the new program runs, well past the end of the
    // updater, and would block the next update.
    EXPECT_EQ(fd.find("journal.lock"), std::string::npos) << fd;
    EXPECT_EQ(fd.find(".strandel-update.lock"), std::string::npos) << fd;
  }

  std::string log = file_text(staged.staging_dir() / "updater.log");
  // The leading space stands after the time stamp, whose value the test cannot know, and the line
  // break pins the end of the entry. The later search includes +00:00, so the stamp has to be
  // written in UTC.
  EXPECT_NE(log.find(" update session 4242-1781000000000 -> 1.0.0-beta.5 in " + staged.install_dir().string() + "\n"),
            std::string::npos)
      << log;
  EXPECT_NE(log.find("+00:00 100% Update complete\n"), std::string::npos) << log;
}

struct Unconfirmed {
  const char* mode;
  std::chrono::milliseconds wait;
};

class UpdaterWithoutConfirmation : public ::testing::TestWithParam<Unconfirmed> {};

// Whichever way the confirmation fails, the outcome must be the same: exit code 1, the old files
// back, the new program gone and the staging emptied of what could be installed.
TEST_P(UpdaterWithoutConfirmation, RestoresTheOldFilesAndStopsTheNewProgram) {
  StagedUpdate staged;
  auto run = staged.run(GetParam().mode, GetParam().wait);
  EXPECT_EQ(run.exit_code, 1);
  ASSERT_FALSE(run.lines.empty());
  // The reason for the failure has to be the last line of output. Progress lines printed before it
  // are not compared here.
  EXPECT_EQ(run.lines.back(),
            std::string(kFailedPrefix) + "Updated QRN did not confirm startup; the previous version was restored");
  EXPECT_EQ(staged.phase(), "rolledBack");
  expect_old_install(staged);
  // Exactly one recorded pid shows that the new program really was started, and started once. The
  // size is asserted before pids[0] is read, because an empty list would make that read invalid.
  auto pids = staged.recorded("pid");
  ASSERT_EQ(pids.size(), 1u);
  EXPECT_FALSE(pid_running(std::stoi(pids[0])));
  // is_empty throws when the folder does not exist, so this also requires the rollback folder to
  // be there still. Being empty, it holds no backup that was left unrestored.
  EXPECT_TRUE(fs::is_empty(staged.staging_dir() / "rollback"));
  EXPECT_FALSE(present(staged.staging_dir() / "payload"));
  EXPECT_FALSE(present(staged.staging_dir() / "update.qrnupdate"));
  std::string log = file_text(staged.staging_dir() / "updater.log");
  EXPECT_NE(log.find(" startup confirmation missing; rolling back\n"), std::string::npos);
  EXPECT_NE(log.find(" FAILED: Updated QRN did not confirm startup"), std::string::npos);
}

// A program that ends at once is noticed on the next poll, not after the
// full wait, which stays at its standard length there.
INSTANTIATE_TEST_SUITE_P(Modes, UpdaterWithoutConfirmation,
                         ::testing::Values(Unconfirmed{"never", 1500ms}, Unconfirmed{"confirm-other", 1500ms},
                                           Unconfirmed{"exit", 45s}),
                         [](const auto& info) {
                           // GoogleTest accepts letters, digits and underscores in a parameter
                           // name, so the hyphen has to go: "confirm-other" becomes
                           // "confirmother".
                           std::string name = info.param.mode;
                           std::erase(name, '-');
                           return name;
                         });

TEST(UpdaterProgram, ChangedPayloadIsRefusedBeforeAnythingMoves) {
  StagedUpdate staged;
  // Append mode keeps the staged program and adds a single byte, enough to make it differ from
  // what was verified. The temporary stream closes at the end of the statement, so the byte is in
  // the file before the updater starts.
  std::ofstream(staged.staging_dir() / "payload" / "orven_strandel_next", std::ios::app) << "x";
  auto run = staged.run("confirm", 10s);
  EXPECT_EQ(run.exit_code, 1);
  EXPECT_EQ(run.lines.back(),
            std::string(kFailedPrefix) + "Staged payload changed after verification: payload/orven_strandel_next");
  expect_old_install(staged);
  // A phase still at prepared, no rollback folder and no recorded pid together show that the
  // refusal came before the first move, not after a swap that was undone.
  EXPECT_EQ(staged.phase(), "prepared");
  EXPECT_FALSE(present(staged.staging_dir() / "rollback"));
  EXPECT_TRUE(staged.recorded("pid").empty());
}

TEST(UpdaterProgram, SecondUpdaterOnOneJournalIsRefused) {
  StagedUpdate staged;
  // The test process plays the first updater by holding the journal lock itself. O_CREAT makes
  // this work whether or not the file exists yet, and O_CLOEXEC keeps the descriptor out of the
  // updater started below.
  int held = ::open((staged.staging_dir() / "journal.lock").c_str(), O_RDWR | O_CREAT | O_CLOEXEC, 0666);
  ASSERT_GE(held, 0);
  // flock works between separate opens of one file, so the updater's own open conflicts with this
  // one. LOCK_NB turns an unexpected holder into a test failure instead of a hang.
  ASSERT_EQ(::flock(held, LOCK_EX | LOCK_NB), 0);
  auto run = staged.run("confirm", 10s);
  ::close(held);
  EXPECT_EQ(run.exit_code, 1);
  EXPECT_EQ(run.lines.back(), std::string(kFailedPrefix) + "Another update transaction is already running");
  expect_old_install(staged);
  EXPECT_EQ(staged.phase(), "prepared");
  // The staging belongs to the running transaction: nothing of it is removed.
  EXPECT_TRUE(present(staged.staging_dir() / "payload" / "orven_strandel_next"));
  EXPECT_TRUE(present(staged.staging_dir() / "update.qrnupdate"));
}

// Two updates staged for one installation, their updaters started side by
// side: the first to take the installation installs its version whole, the
// other stops before it changes anything.
class TwoUpdatersOneInstallation : public ::testing::TestWithParam<bool> {};

TEST_P(TwoUpdatersOneInstallation, EndAsOneVersionWithOneSuccess) {
  StagedUpdate five;
  // Built from the first staging so that both share one installation, but with its own session and
  // version. Each therefore has its own journal, and the journal lock alone could not keep the two
  // apart.
  StagedUpdate six(five, "4243-1781000000001", "1.0.0-beta.6");
  const bool six_first = GetParam();
  const StagedUpdate& first = six_first ? six : five;
  const StagedUpdate& second = six_first ? five : six;

  // The first one's new program confirms only when told, so the second
  // updater runs while the first holds the installation.
  const fs::path go = first.root() / "go";
  // The async policy guarantees a separate thread; a deferred call would not start before get()
  // and the second updater would run first. The lambda borrows first and go, which are declared
  // earlier and so outlive the future.
  auto running = std::async(std::launch::async, [&] {
    return first.run("confirm", 30s, {{"STRANDEL_FAKE_APP_WAIT_FOR", go.string()}});
  });
  // A recorded pid means the first updater has swapped the files and started its program, so it
  // holds the installation by now. The wait is bounded at 600 times 25 ms, 15 seconds; if nothing
  // appears, the checks below fail instead of the test hanging.
  for (int i = 0; i < 600 && first.recorded("pid").empty(); ++i) std::this_thread::sleep_for(25ms);
  auto refused = second.run("confirm", 30s);
  // Creating the file lets the first program confirm. It has to come after the second run, which
  // needs the installation still held, and before get(), which would otherwise wait until the
  // first update times out.
  write_file(go, "");
  auto done = running.get();

  EXPECT_EQ(done.exit_code, 0) << ::testing::PrintToString(done.lines);
  EXPECT_EQ(first.phase(), "confirmed");
  EXPECT_EQ(refused.exit_code, 1);
  ASSERT_FALSE(refused.lines.empty());
  EXPECT_EQ(refused.lines.back(), std::string(kFailedPrefix) + "Another update is already being installed into " +
                                      first.install_dir().string() +
                                      "; this one was not installed. Check for updates again once it has finished.");
  // The loser stays at prepared, with no program started and no rollback folder, so its staging is
  // as it was before the attempt.
  EXPECT_EQ(second.phase(), "prepared");
  EXPECT_TRUE(second.recorded("pid").empty());
  EXPECT_FALSE(present(second.staging_dir() / "rollback"));

  EXPECT_EQ(file_text(first.app_path()), first.new_app);
  EXPECT_EQ(file_text(first.updater_path()), first.new_updater);
}

// Bool() yields false and then true, so each of the two versions gets to be the first once. The
// outcome must depend on who came first, not on which version is newer.
INSTANTIATE_TEST_SUITE_P(Orders, TwoUpdatersOneInstallation, ::testing::Bool(),
                         [](const auto& info) { return std::string(info.param ? "SixFirst" : "FiveFirst"); });

TEST(UpdaterProgram, JournalPastPreparedIsRefused) {
  StagedUpdate staged;
  // Writes a journal that looks like an update interrupted after its swap. Starting again from
  // that point could back up the new files as if they were the old ones, so any phase other than
  // prepared has to stop here.
  staged.journal.phase = UpdatePhase::swapped;
  ASSERT_TRUE(staged.journal.save(staged.journal_path()));
  auto run = staged.run("confirm", 10s);
  EXPECT_EQ(run.exit_code, 1);
  EXPECT_EQ(run.lines.back(), std::string(kFailedPrefix) + "Update transaction is not prepared");
  expect_old_install(staged);
  EXPECT_EQ(staged.phase(), "swapped");
  EXPECT_TRUE(present(staged.staging_dir() / "payload" / "strandel_updater"));
}

TEST(UpdaterProgram, BlockedSecondRowPutsTheFirstBack) {
  StagedUpdate staged;
  // Puts a folder with content where the installed updater file belongs, so moving that second
  // file fails after the application has had its turn.
  fs::remove(staged.updater_path());
  write_file(staged.updater_path() / "inside", "a folder where the updater should be");
  auto run = staged.run("confirm", 10s);
  EXPECT_EQ(run.exit_code, 1);
  // Just the start is compared, since the system's own reason follows the path.
  EXPECT_TRUE(run.lines.back().starts_with(std::string(kFailedPrefix) + "Cannot move " + staged.updater_path().string()))
      << run.lines.back();
  EXPECT_EQ(file_text(staged.app_path()), staged.old_app);
  EXPECT_TRUE(fs::is_directory(staged.updater_path()));
  // The phase is rolledBack and not prepared, which shows that the swap had begun and was undone.
  // No pid is recorded, because the new program is started after both files are in place.
  EXPECT_EQ(staged.phase(), "rolledBack");
  EXPECT_TRUE(staged.recorded("pid").empty());
}

// With no installed updater there is nothing to back up and so nothing to put back. The rollback
// restores the application but leaves the new updater, so the installation does not end without
// one.
TEST(UpdaterProgram, MissingInstalledUpdaterIsInstalledAndStaysAfterRollback) {
  StagedUpdate staged;
  fs::remove(staged.updater_path());
  auto run = staged.run("never", 500ms);
  EXPECT_EQ(run.exit_code, 1);
  EXPECT_EQ(staged.phase(), "rolledBack");
  EXPECT_EQ(file_text(staged.app_path()), staged.old_app);
  EXPECT_EQ(file_text(staged.updater_path()), staged.new_updater);
}

TEST(UpdaterProgram, NewProgramThatCannotStartIsRolledBack) {
  StagedUpdate staged;
  // Without execute bits the staged program cannot be started.
  fs::permissions(staged.staging_dir() / "payload" / "orven_strandel_next", fs::perms::owner_read | fs::perms::owner_write);
  // The contents are unchanged, so the check for a changed payload lets the file through, and the
  // fault shows when the program is started. By then the files are swapped, hence rolledBack
  // instead of prepared.
  auto run = staged.run("confirm", 10s);
  EXPECT_EQ(run.exit_code, 1);
  EXPECT_EQ(run.lines.back(), std::string(kFailedPrefix) + "Cannot start updated QRN: Permission denied (os error 13)");
  EXPECT_EQ(staged.phase(), "rolledBack");
  expect_old_install(staged);
}

TEST(UpdaterProgram, RunsWithoutALogWhenItCannotBeCreated) {
  StagedUpdate staged;
  // A folder of that name makes opening the log for writing fail. The update has to succeed all
  // the same, and the folder has to stay empty.
  fs::create_directory(staged.staging_dir() / "updater.log");
  auto run = staged.run("confirm", 10s);
  EXPECT_EQ(run.exit_code, 0);
  EXPECT_EQ(staged.phase(), "confirmed");
  EXPECT_TRUE(fs::is_empty(staged.staging_dir() / "updater.log"));
}

// A zombie still has its pid, so asking with signal 0 would report it as running and the updater
// would wait for a process that has already ended.
TEST(UpdaterProgram, ZombieParentCountsAsEnded) {
  StagedUpdate staged;
  pid_t zombie = 0;
  char* argv[] = {const_cast<char*>("/bin/true"), nullptr};
  ASSERT_EQ(::posix_spawn(&zombie, "/bin/true", nullptr, nullptr, argv, nullptr), 0);
  // Not reaped until the updater is done: it stays a zombie in /proc.
  siginfo_t info{};
  // WNOWAIT waits for the exit without reaping, so from here on the child is certainly a zombie. A
  // plain waitpid would free the pid, and skipping the wait could leave the child still running.
  ASSERT_EQ(::waitid(P_PID, static_cast<id_t>(zombie), &info, WEXITED | WNOWAIT), 0);
  staged.journal.parent_pid = static_cast<std::uint32_t>(zombie);
  ASSERT_TRUE(staged.journal.save(staged.journal_path()));
  auto run = staged.run("confirm", 10s);
  ::waitpid(zombie, nullptr, 0);
  EXPECT_EQ(run.exit_code, 0);
  EXPECT_EQ(staged.phase(), "confirmed");
}

// The program that handed over, closing on a loaded machine: its first
// thread has ended, so it shows as a zombie, while another thread still
// holds the install folder. The updater waits for the last thread and
// installs; it used to take that moment for the end and find the folder
// locked ("Another update is already being installed"). One that does not
// close at all is named as what keeps the update out.
TEST(UpdaterProgram, AParentStillClosingIsWaitedForAndOneThatStaysIsNamed) {
  // One parent process: how long it lingers, extra environment for the updater, and the exit code
  // that must follow.
  struct Case {
    const char* name;
    int linger_ms;
    std::vector<std::pair<std::string, std::string>> env;
    int exit_code;
  };
  // The first parent closes after 1.5 seconds, within the updater's normal wait. The second
  // lingers for 20 seconds against a wait cut to 2000 ms, which is where the "2 seconds" in the
  // expected message comes from.
  const Case cases[] = {{"closing", 1500, {}, 0}, {"staying", 20000, {{"STRANDEL_TEST_PARENT_WAIT_MS", "2000"}}, 1}};
  for (const auto& c : cases) {
    SCOPED_TRACE(c.name);
    StagedUpdate staged;
    const fs::path ready = staged.root() / "parent-ready";
    pid_t parent = 0;
    const std::string lock = (staged.install_dir() / ".strandel-update.lock").string();
    const std::string linger = std::to_string(c.linger_ms);
    // The helper takes the lock file, the time to linger and the file it creates when ready, in
    // that order. The pointers refer to the strings above, which have to stay alive until the
    // spawn returns.
    char* argv[] = {const_cast<char*>(STRANDEL_LINGERING_PARENT_PATH), const_cast<char*>(lock.c_str()),
                    const_cast<char*>(linger.c_str()), const_cast<char*>(ready.c_str()), nullptr};
    ASSERT_EQ(::posix_spawn(&parent, argv[0], nullptr, nullptr, argv, nullptr), 0);
    // Waits up to 400 times 10 ms, 4 seconds, for the helper to report that it is ready. Starting
    // the updater earlier could let it pass before the lock is held, and the test would prove
    // nothing.
    for (int i = 0; i < 400 && !present(ready); ++i) std::this_thread::sleep_for(10ms);
    ASSERT_TRUE(present(ready));
    staged.journal.parent_pid = static_cast<std::uint32_t>(parent);
    ASSERT_TRUE(staged.journal.save(staged.journal_path()));
    auto run = staged.run("confirm", 10s, c.env);
    ::kill(parent, SIGKILL);
    ::waitpid(parent, nullptr, 0);
    EXPECT_EQ(run.exit_code, c.exit_code) << ::testing::PrintToString(run.lines);
    if (c.exit_code == 0) {
      EXPECT_EQ(staged.phase(), "confirmed");
      EXPECT_TRUE(file_text(staged.app_path()) == staged.new_app);
    } else {
      ASSERT_FALSE(run.lines.empty());
      EXPECT_EQ(run.lines.back(), std::string(kFailedPrefix) + "Strandel (process " + std::to_string(parent) +
                                      ") did not close within 2 seconds and still holds " +
                                      staged.install_dir().string() +
                                      "; this update was not installed. Close Strandel, then check for updates again.");
      // Waiting for the parent comes before any change, so giving up leaves the journal at
      // prepared and both old files in place.
      EXPECT_EQ(staged.phase(), "prepared");
      expect_old_install(staged);
    }
  }
}

// What the staging says is installed only while no one else could have
// written it: a staging folder others may write is refused before anything
// moves, in words that say it may have been changed.
TEST(UpdaterProgram, AStagingOthersCouldHaveWrittenIsNotInstalled) {
  StagedUpdate staged;
  ASSERT_EQ(::chmod(staged.staging_dir().c_str(), 0777), 0);
  auto run = staged.run("confirm", 10s);
  EXPECT_EQ(run.exit_code, 1);
  // The whole output is compared, not just its last line: the refusal must come before even the
  // first progress message.
  EXPECT_EQ(run.lines, std::vector<std::string>{
                           std::string(kFailedPrefix) + staged.staging_dir().string() +
                           " is not private: its mode 0777 lets its group or others write it, so another user could "
                           "have changed what it holds, and making it private now would not make that trustworthy; "
                           "nothing was changed. Remove it (an update staged there is not installed), then check for "
                           "updates again."});
  expect_old_install(staged);
  EXPECT_EQ(staged.phase(), "prepared");
}

// The updater's arguments, in place of the usual ones, and the message they must lead to, without
// the common prefix.
struct BadCommandLine {
  std::vector<std::string> args;
  std::string message;
};

TEST(UpdaterProgram, BadCommandLinesEndWithExitCodeOne) {
  StagedUpdate staged;
  // An unknown option is not reported by name; what counts is that --journal is absent. The third
  // case has the option but no value after it, and the last has a path whose folder does not
  // exist.
  const std::vector<BadCommandLine> cases = {
      {{}, "Missing --journal argument"},
      {{"--verbose", "x"}, "Missing --journal argument"},
      {{"--journal"}, "Missing journal path"},
      {{"--journal", (staged.root() / "nowhere" / "journal.json").string()},
       "Cannot read update journal: No such file or directory (os error 2)"},
  };
  for (const auto& c : cases) {
    auto run = staged.run("confirm", 10s, {}, c.args);
    EXPECT_EQ(run.exit_code, 1) << c.message;
    EXPECT_EQ(run.lines, std::vector<std::string>{kFailedPrefix + c.message});
  }
  // A wrong path must not create anything: neither a lock nor a log may bring the missing folder
  // into being.
  EXPECT_FALSE(present(staged.root() / "nowhere"));
  expect_old_install(staged);
}

TEST(UpdaterProgram, InvalidJournalStopsBeforeTheWait) {
  StagedUpdate staged;
  // The file name is right but the path lies one folder below the installation, so the journal is
  // readable and still has to be refused.
  staged.journal.application_path = staged.install_dir() / "sub" / "orven_strandel_next";
  ASSERT_TRUE(staged.journal.save(staged.journal_path()));
  auto run = staged.run("confirm", 10s);
  EXPECT_EQ(run.exit_code, 1);
  // This single line is the whole output. The "Waiting for Strandel to close" step is missing from
  // it, which shows that the paths are checked before the wait, while the log is already open and
  // records the failure.
  EXPECT_EQ(run.lines, std::vector<std::string>{std::string(kFailedPrefix) + "Update journal paths are not safely scoped"});
  EXPECT_NE(file_text(staged.staging_dir() / "updater.log").find(" FAILED: Update journal paths are not safely scoped\n"),
            std::string::npos);
}

}  // namespace
}  // namespace strandel::testing
