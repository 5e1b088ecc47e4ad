/*
 * Runs real child processes through ProcessPreviewHeadlessRuntime and checks how each end is
 * reported: exit status, signal, output limit, timeout, cancellation or failure to start. Most
 * cases are shell scripts handed to run_shell, which blocks until the run is over. The last two
 * tests look past the single child, at the processes it started and at a program-wide cancel.
 */
#include "world_observatory/headless/headless_runtime.hpp"

#include <gtest/gtest.h>

#include <string>

#include "tests/support/processes.hpp"
#include "tests/support/temp_dir.hpp"

namespace strandel::preview_headless {
namespace {

using namespace std::chrono_literals;

std::expected<void, std::string> run_shell(const std::string& script, std::chrono::nanoseconds timeout = 30s,
                                           bool cancelled = false, const std::filesystem::path& folder = "/") {
  PreviewHeadlessLaunch launch{"/bin/sh", folder, {"-c", script}, timeout};
  // The flag can live on the stack because run returns only once the outcome is known. Starting it
  // as true tests a run cancelled from the outset.
  std::atomic<bool> flag{cancelled};
  return ProcessPreviewHeadlessRuntime{}.run(launch, flag);
}

TEST(HeadlessRuntime, OutcomesOfRealChildren) {
  struct Case {
    std::string script;
    std::chrono::nanoseconds timeout;
    bool cancelled;
    std::string expected;  // empty: success
  };
  // The byte 0xFF is not valid UTF-8 and comes back as U+FFFD. Exactly 1048576 bytes of output
  // pass, and one more fails. The size limit wins over the exit status, whether that is 0 or 3.
  // The 1500ms timeout is reported in whole seconds, as 1.
  const Case cases[] = {
      {"echo fine; exit 0", 30s, false, ""},
      {"printf 'made \\377'; echo bad >&2; exit 3", 30s, false,
       "managed Preview NeoForge exited with exit status: 3; stdout: made \xEF\xBF\xBD; stderr: bad\n"},
      {"kill -9 $$", 30s, false, "managed Preview NeoForge exited with signal: 9; stdout: ; stderr: "},
      {"head -c 1048576 /dev/zero", 30s, false, ""},
      {"head -c 2097152 /dev/zero; exit 0", 30s, false, "managed Preview stdout exceeds its size limit"},
      {"head -c 1048577 /dev/zero >&2; exit 3", 30s, false, "managed Preview stderr exceeds its size limit"},
      {"exec sleep 30", 1500ms, false, "managed Preview NeoForge timed out after 1 seconds"},
      {"exec sleep 30", 30s, true, "managed Preview NeoForge was cancelled"},
  };
  for (const auto& c : cases) {
    auto result = run_shell(c.script, c.timeout, c.cancelled);
    if (c.expected.empty()) {
      EXPECT_TRUE(result.has_value()) << c.script << ": " << result.error();
    } else {
      ASSERT_FALSE(result.has_value()) << c.script;
      EXPECT_EQ(result.error(), c.expected) << c.script;
    }
  }
}

TEST(HeadlessRuntime, MissingProgramFailsToStart) {
  PreviewHeadlessLaunch launch{"/nonexistent/java", "/", {}, 30s};
  std::atomic<bool> flag{false};
  auto result = ProcessPreviewHeadlessRuntime{}.run(launch, flag);
  ASSERT_FALSE(result);
  EXPECT_EQ(result.error(), "start managed Preview NeoForge: No such file or directory");
}

TEST(HeadlessRuntime, GrandchildrenDieWithTheRun) {
  // The shell leaves a sleep of 300 seconds in the background, which would outlast the test if
  // only the shell were killed. Both ways of stopping a run, timeout and cancellation, must end it
  // too.
  for (bool cancelled : {false, true}) {
    testing::TempDir dir;
    std::atomic<bool> flag{false};
    // The id is written whole before its file shows, so the run is never
    // cancelled between the two; a timeout of seconds leaves a busy machine
    // time to get that far.
    PreviewHeadlessLaunch launch{
        "/bin/sh", dir.path(),
        {"-c", "sleep 300 & echo $! > grandchild.tmp && mv grandchild.tmp grandchild.pid; exec sleep 300"},
        cancelled ? 30s : 3s};
    std::thread canceller([&] {
      if (!cancelled) return;
      while (!std::filesystem::exists(dir / "grandchild.pid")) std::this_thread::sleep_for(10ms);
      flag = true;
    });
    auto result = ProcessPreviewHeadlessRuntime{}.run(launch, flag);
    // Joined before any assertion can return, since destroying a joinable thread ends the program.
    canceller.join();
    ASSERT_FALSE(result);
    const std::string pid_text = testing::read_file(dir / "grandchild.pid");
    ASSERT_FALSE(pid_text.empty());
    EXPECT_TRUE(testing::process_gone(std::stoi(pid_text))) << (cancelled ? "cancelled" : "timed out");
  }
}

TEST(HeadlessRuntime, ProgramExitCancelsRunsInFlight) {
  // In a child of its own: the exit flag stays set for the rest of a process.
  EXPECT_EXIT(
      {
        std::thread exiting([] {
          // The pause lets the run get under way first, so that the cancel meets a child in
          // flight.
          std::this_thread::sleep_for(100ms);
          cancel_all_headless_runs();
        });
        auto result = run_shell("exec sleep 30");
        exiting.join();
        std::exit(!result && result.error() == "managed Preview NeoForge was cancelled" ? 0 : 1);
      },
      ::testing::ExitedWithCode(0), "");
}

}  // namespace
}  // namespace strandel::preview_headless
