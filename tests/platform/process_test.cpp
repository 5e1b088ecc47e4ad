/*
 * Runs real shell commands as children and checks how their descriptors, signals, output and end
 * are reported. Tests that need only the result hand a script and limits to run_to_completion,
 * which gives back the status, both output texts and whether the deadline struck. The others use
 * Process::spawn or CappedReader directly, so the test itself orders the writing, reading and
 * waiting. A child's own failure shows in its status, while a failure to start or to read comes
 * back as an error code.
 */
#include "platform/process.hpp"

#include <gtest/gtest.h>
#include <fcntl.h>
#include <signal.h>

#include <chrono>
#include <fstream>
#include <optional>
#include <string>
#include <thread>

#include "tests/support/processes.hpp"
#include "tests/support/temp_dir.hpp"

namespace strandel {
namespace {

using namespace std::chrono_literals;
using testing::TempDir;

ProcessSpec shell(std::string script) {
  ProcessSpec spec;
  spec.program = "/bin/sh";
  spec.args = {"-c", std::move(script)};
  return spec;
}

TEST(Process, ChildKeepsOnlyTheStandardDescriptorsAndDefaultSigpipe) {
  // The test program ignores SIGPIPE like the product does.
  signal(SIGPIPE, SIG_IGN);
  auto run = run_to_completion(shell("ls /proc/self/fd | sort -n | tr '\\n' ' '; "
                                     "grep SigIgn /proc/self/status"),
                               {});
  ASSERT_TRUE(run) << run.error().message();
  EXPECT_TRUE(run->status.success());
  // 0-2, and the descriptor ls opened for the listing itself.
  EXPECT_TRUE(run->stdout_text.starts_with("0 1 2 3 SigIgn")) << run->stdout_text;
  auto mask_at = run->stdout_text.find("SigIgn:");
  ASSERT_NE(mask_at, std::string::npos);
  // SigIgn is a hexadecimal mask in which signal n has bit n - 1: SIGPIPE is 13 on Linux, so its
  // bit is 12, or 0x1000. The 7 skips the label "SigIgn:", and stoull passes over the tab after
  // it.
  unsigned long long ignored = std::stoull(run->stdout_text.substr(mask_at + 7), nullptr, 16);
  EXPECT_EQ(ignored & (1ull << (SIGPIPE - 1)), 0u);
}

TEST(Process, StartFailureIsAnErrorNotAnExitCode) {
  ProcessSpec spec;
  spec.program = "/nonexistent/java";
  auto child = Process::spawn(spec);
  ASSERT_FALSE(child);
  EXPECT_EQ(child.error().value(), ENOENT);
  TempDir dir;
  spec.program = "/bin/true";
  spec.working_dir = dir / "missing";
  EXPECT_FALSE(Process::spawn(spec));
}

TEST(Process, BothStreamsDrainAtOnceAndCapsHold) {
  // 4 MiB on stderr before stdout speaks: a reader of stdout alone would stall.
  RunLimits limits;
  limits.stderr_cap = 1000;
  auto run = run_to_completion(shell("head -c 4194304 /dev/zero >&2; echo out; exit 3"), limits);
  ASSERT_TRUE(run);
  EXPECT_EQ(run->status.code, 3);
  EXPECT_TRUE(run->status.exited);
  EXPECT_EQ(run->stdout_text, "out\n");
  EXPECT_EQ(run->stderr_text.size(), 1000u);

  limits.keep = KeepPart::tail;
  auto tail = run_to_completion(shell("seq 1 100000"), limits);
  ASSERT_TRUE(tail);
  // Nothing is cut under the default cap: 9 lines of 2 bytes, 90 of 3, 900 of 4, 9000 of 5, 90000
  // of 6 and one of 7 make 588895.
  EXPECT_EQ(tail->stdout_text.size(), 588895u);
  // "99999\n" is 6 bytes and "100000\n" is 7, so 13 keeps exactly the last two lines.
  limits.stdout_cap = 13;
  tail = run_to_completion(shell("seq 1 100000"), limits);
  ASSERT_TRUE(tail);
  EXPECT_EQ(tail->stdout_text, "99999\n100000\n");
}

TEST(Process, PastTheCapTheReaderClosesThePipe) {
  // Read to its end, an endless writer would keep the run going until the deadline.
  RunLimits limits;
  limits.stdout_cap = 1000;
  limits.deadline = 60s;
  // exec puts yes in the shell's place, so the status is that of yes itself and not a shell's
  // report of it.
  auto run = run_to_completion(shell("exec yes"), limits);
  ASSERT_TRUE(run);
  EXPECT_FALSE(run->timed_out);
  EXPECT_FALSE(run->status.exited);
  EXPECT_EQ(run->status.code, SIGPIPE);
  std::string expected;
  while (expected.size() < 1000) expected += "y\n";
  EXPECT_EQ(run->stdout_text, expected);
  EXPECT_FALSE(output_read_failure(*run, "a test"));
}

TEST(Process, AReadErrorIsReportedNotTakenForTheEnd) {
  TempDir dir;
  // A folder cannot be read like a pipe: every read fails.
  UniqueFd folder(::open(dir.path().c_str(), O_RDONLY | O_DIRECTORY | O_CLOEXEC));
  ASSERT_TRUE(folder);
  CappedReader reader(std::move(folder), 100);
  EXPECT_EQ(reader.finish(), "");
  EXPECT_EQ(reader.error().value(), EISDIR);
  EXPECT_EQ(output_read_failure(reader, "managed Preview", "stdout"),
            "read managed Preview stdout: Is a directory (os error 21)");
  RunOutcome outcome;
  outcome.stderr_error = std::error_code(EIO, std::system_category());
  EXPECT_EQ(output_read_failure(outcome, "NeoForge installer"),
            "read NeoForge installer stderr: Input/output error (os error 5)");
}

TEST(Process, DeadlineKillsTheWholeGroup) {
  TempDir dir;
  auto pid_file = dir / "child.pid";
  RunLimits limits;
  limits.deadline = 300ms;
  // The first sleep is a grandchild of the test: killing only the shell would leave it running.
  auto run = run_to_completion(shell("sleep 600 & echo $! > '" + pid_file.string() + "'; sleep 600"), limits);
  ASSERT_TRUE(run);
  EXPECT_TRUE(run->timed_out);
  EXPECT_FALSE(run->status.exited);
  EXPECT_EQ(run->status.code, SIGKILL);
  pid_t child = std::stoi(testing::read_file(pid_file));
  EXPECT_TRUE(testing::process_gone(child));
}

TEST(Process, ParentDeathSignalFollowsTheStartingThread) {
  ProcessSpec spec = shell("sleep 600");
  spec.parent_death_signal = SIGKILL;
  std::optional<Process> child;
  // Linux sends the parent death signal when the thread that started the child ends, even if the
  // process lives on. A child meant to last therefore needs a starting thread that lasts as long.
  std::thread starter([&] { child.emplace(std::move(*Process::spawn(spec))); });
  starter.join();
  ASSERT_TRUE(child);
  auto status = child->wait();
  ASSERT_TRUE(status);
  EXPECT_FALSE(status->exited);
  EXPECT_EQ(status->code, SIGKILL);
}

TEST(Process, PipesAndExitQuery) {
  ProcessSpec spec = shell("read line; echo \"got $line\"; exit 5");
  spec.stdin_stream = ChildStream::pipe;
  spec.stderr_stream = ChildStream::same_as_stdout;
  spec.parent_death_signal = SIGKILL;
  auto child = Process::spawn(spec);
  ASSERT_TRUE(child);
  {
    UniqueFd in = child->take_stdin();
    ASSERT_TRUE(write_all(in.get(), "hello\n"));
  }
  CappedReader out(child->take_stdout(), 100);
  auto status = child->wait();
  ASSERT_TRUE(status);
  EXPECT_EQ(status->code, 5);
  EXPECT_EQ(out.finish(), "got hello\n");
  // wait() has already reaped the child, and the kernel hands out an exit status only once, so
  // this answer has to come from a status that was kept.
  auto again = child->try_wait();
  ASSERT_TRUE(again && *again);
  EXPECT_EQ((*again)->code, 5);
}

}  // namespace
}  // namespace strandel
