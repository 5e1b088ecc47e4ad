/*
 * Tests the process, permission, lock and rename helpers against the real system. Most need no
 * more than a temporary folder, but liveness, sessions and locks involve other processes, so those
 * tests fork and use pipes to pass results and keep the steps in order. Forked children leave
 * through _exit, which skips the test program's exit handlers and buffered output. Failures are
 * compared by errno value or by exact message.
 */
#include "platform/os_helpers.hpp"

#include <fcntl.h>
#include <signal.h>
#include <sys/stat.h>
#include <sys/wait.h>
#include <unistd.h>

#include <gtest/gtest.h>

#include <climits>
#include <cstring>
#include <thread>

#include "platform/system_error.hpp"
#include "tests/support/temp_dir.hpp"

namespace strandel::os_helpers_test {
namespace {

using testing::TempDir;

// Masks off the file type and keeps the permission, set-id and sticky bits. If stat fails, the
// test is marked failed and the zeroed struct gives 0.
mode_t mode_of(const std::filesystem::path& path) {
  struct stat st{};
  EXPECT_EQ(::stat(path.c_str(), &st), 0);
  return st.st_mode & 07777;
}

TEST(IsAliveTest, KnowsLiveAndGoneProcesses) {
  // In calls such as kill, zero and negative numbers stand for groups of processes, so none of
  // them may pass for a live process.
  EXPECT_FALSE(is_alive(0));
  EXPECT_FALSE(is_alive(-1));
  EXPECT_FALSE(is_alive(INT_MIN));
  EXPECT_TRUE(is_alive(::getpid()));

  pid_t child = ::fork();
  if (child == 0) ::_exit(0);
  int status = 0;
  // An ended child keeps its pid as a zombie until it is waited for; only after this is the pid
  // really gone.
  ASSERT_EQ(::waitpid(child, &status, 0), child);
  EXPECT_FALSE(is_alive(child));  // reaped: gone
}

TEST(SpawnDetachedTest, ChildRunsInItsOwnSessionAndOutlivesItsStarter) {
  TempDir dir;
  int pipe_fds[2];
  ASSERT_EQ(::pipe(pipe_fds), 0);
  // A starter process spawns the detached child, reports its pid and ends.
  pid_t starter = ::fork();
  if (starter == 0) {
    ::close(pipe_fds[0]);
    auto child = spawn_detached({.program = "sleep", .args = {"30"}, .working_dir = dir.path()});
    // A failed start is sent as -1, which the ASSERT_GT below catches.
    pid_t pid = child ? child->pid : -1;
    (void)!::write(pipe_fds[1], &pid, sizeof pid);
    ::_exit(0);
  }
  ::close(pipe_fds[1]);
  pid_t detached = -1;
  // A pid is far smaller than what a pipe writes in one piece, so a single read gets it whole.
  ASSERT_EQ(::read(pipe_fds[0], &detached, sizeof detached), static_cast<ssize_t>(sizeof detached));
  ::close(pipe_fds[0]);
  int status = 0;
  // The starter has ended and been reaped before the child is checked, which is what shows that
  // the child outlives it.
  ASSERT_EQ(::waitpid(starter, &status, 0), starter);
  ASSERT_GT(detached, 0);

  EXPECT_TRUE(is_alive(detached));
  // A session's id is the pid of its leader, so equal numbers mean the child started a session of
  // its own.
  EXPECT_EQ(::getsid(detached), detached);
  ::kill(detached, SIGKILL);
}

TEST(SpawnDetachedTest, SetsWorkingFolderEnvironmentAndNullInput) {
  TempDir dir;
  // The script writes one line per setting: the working folder, then the added variable and the
  // removed HOME, where ${HOME-unset} prints "unset" only if HOME does not exist. With null input,
  // cat ends at once and adds nothing, so "end" follows directly.
  auto child = spawn_detached({
      .program = "/bin/sh",
      .args = {"-c", "pwd > out.txt; echo \"$STRANDEL_PROBE|${HOME-unset}\" >> out.txt; cat >> out.txt; echo end >> out.txt"},
      .working_dir = dir.path(),
      .env = {{"STRANDEL_PROBE", "set"}, {"HOME", std::nullopt}},
  });
  ASSERT_TRUE(child.has_value()) << child.error().message();
  int status = 0;
  // The detached process is still a child of the caller and can be waited for; the output file is
  // complete only after that.
  ASSERT_EQ(::waitpid(child->pid, &status, 0), child->pid);
  EXPECT_EQ(testing::read_file(dir / "out.txt"), dir.path().string() + "\nset|unset\nend\n");
}

TEST(SpawnDetachedTest, MissingProgramReportsTheSystemError) {
  // The failure to run the program must come back to the caller, not just end the child.
  auto child = spawn_detached({.program = "/nonexistent/strandel-no-such-program"});
  ASSERT_FALSE(child.has_value());
  EXPECT_EQ(child.error().value(), ENOENT);
}

TEST(MarkExecutableTest, AddsReadAndExecuteBits) {
  TempDir dir;
  const auto file = dir / "updater";
  testing::write_file(file, "#!/bin/sh\n");
  // The result is the old mode with 0555 added: 0640 | 0555 = 0755, while 0777 stays as it is. No
  // bit is taken away.
  for (auto [before, after] : {std::pair<mode_t, mode_t>{0600, 0755}, {0700, 0755}, {0777, 0777}, {0640, 0755}}) {
    ASSERT_EQ(::chmod(file.c_str(), before), 0);
    ASSERT_TRUE(mark_executable(file).has_value());
    EXPECT_EQ(mode_of(file), after) << std::oct << before;
  }
  auto missing = mark_executable(dir / "missing");
  ASSERT_FALSE(missing.has_value());
  EXPECT_EQ(missing.error().value(), ENOENT);
  EXPECT_FALSE(std::filesystem::exists(dir / "missing"));
}

TEST(ProbeSessionLockTest, FreeFileSucceeds) {
  TempDir dir;
  testing::write_file(dir / "session.lock", "\xE2\x98\x83");
  EXPECT_TRUE(probe_session_lock(dir / "session.lock").has_value());
  // Our own lock never conflicts with our own probe.
  int fd = ::open((dir / "session.lock").c_str(), O_RDWR);
  // Zeroed start and length mean a lock on the whole file. Such fcntl locks belong to the process,
  // so a probe from the same process sees no conflict.
  struct flock lock{};
  lock.l_type = F_WRLCK;
  ASSERT_EQ(::fcntl(fd, F_SETLK, &lock), 0);
  EXPECT_TRUE(probe_session_lock(dir / "session.lock").has_value());
  ::close(fd);
}

TEST(ProbeSessionLockTest, LockOfAnotherProcessMeansTheWorldRuns) {
  TempDir dir;
  const auto path = dir / "session.lock";
  testing::write_file(path, "x");
  // Two pipes set the order: the holder reports on ready once it has the lock, then keeps it until
  // a byte arrives on release.
  int ready[2], release[2];
  ASSERT_EQ(::pipe(ready), 0);
  ASSERT_EQ(::pipe(release), 0);
  pid_t holder = ::fork();
  if (holder == 0) {
    int fd = ::open(path.c_str(), O_RDWR);
    struct flock lock{};
    lock.l_type = F_WRLCK;
    // Sends 'n' if the lock could not be taken, so the parent stops at its check instead of
    // probing an unlocked file.
    char c = ::fcntl(fd, F_SETLK, &lock) == 0 ? 'y' : 'n';
    (void)!::write(ready[1], &c, 1);
    (void)!::read(release[0], &c, 1);
    ::_exit(0);
  }
  char c = 0;
  ASSERT_EQ(::read(ready[0], &c, 1), 1);
  ASSERT_EQ(c, 'y');
  auto probe = probe_session_lock(path);
  ASSERT_FALSE(probe.has_value());
  EXPECT_EQ(probe.error(), "managed world appears to be running; session.lock is held");
  (void)!::write(release[1], "x", 1);
  int status = 0;
  ::waitpid(holder, &status, 0);
  // The holder's exit dropped its lock, and waitpid made sure that it had exited.
  EXPECT_TRUE(probe_session_lock(path).has_value());
}

TEST(ProbeSessionLockTest, UnopenableFilesReportTheSystemError) {
  TempDir dir;
  // A folder cannot be opened for writing even by root, so this gives EISDIR whoever runs the
  // tests; a file without permissions would not stop root.
  std::filesystem::create_directories(dir / "folder/session.lock");  // in the way of a read-write open
  struct Case {
    std::filesystem::path path;
    int error;
  };
  for (const Case& c : {Case{dir / "missing/session.lock", ENOENT}, Case{dir / "folder/session.lock", EISDIR}}) {
    auto probe = probe_session_lock(c.path);
    ASSERT_FALSE(probe.has_value());
    EXPECT_EQ(probe.error(), "could not inspect session.lock: " + system_error_text(c.error));
  }
  EXPECT_EQ(system_error_text(ENOENT), "No such file or directory (os error 2)");
}

TEST(AtomicReplaceTest, ReplacesTargetInOneStep) {
  TempDir dir;
  testing::write_file(dir / "new", "fresh");
  testing::write_file(dir / "target", "stale");
  ASSERT_TRUE(atomic_replace(dir / "new", dir / "target").has_value());
  EXPECT_EQ(testing::read_file(dir / "target"), "fresh");
  EXPECT_FALSE(std::filesystem::exists(dir / "new"));
  // The first call moved "new" away, so the same call again has no source and fails with ENOENT.
  auto missing = atomic_replace(dir / "new", dir / "target");
  ASSERT_FALSE(missing.has_value());
  EXPECT_EQ(missing.error().value(), ENOENT);
}

}  // namespace
}  // namespace strandel::os_helpers_test
