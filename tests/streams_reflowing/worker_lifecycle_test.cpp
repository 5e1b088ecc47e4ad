/*
 * Launches workers played by a fake java and checks how they become ready, stop, fail or get
 * killed. The worker under test is registered for the whole process, so status_locked and
 * stop_worker take no handle, and the fixture's destructor stops whatever a test leaves
 * registered. Control passes through files in the worker's root: ready.json, stop.json and
 * stopped.json under protocol, and worker.pid for finding a process again after a crash. Knobs
 * passed to launch make the fake misbehave, and the time limits in site.settings.timings have to
 * be set before the call that uses them.
 */
#include <gmock/gmock.h>
#include <gtest/gtest.h>
#include <signal.h>

#include "platform/process.hpp"
#include "streams_reflowing/worker_process.hpp"
#include "tests/streams_reflowing/worker_fixture.hpp"
#include "tests/support/processes.hpp"

namespace strandel::streams_reflowing::worker {
namespace {

namespace fs = std::filesystem;
using ::testing::HasSubstr;
using testing::processes_working_in;
using testing::read_file;

using Lifecycle = testing::WorkerTest;

TEST_F(Lifecycle, ReadyStatusAndAcknowledgedStop) {
  auto launched = launch("aa");
  ASSERT_TRUE(launched) << launched.error();
  const fs::path root = site.workers() / "aa";
  EXPECT_EQ(status_json(*launched).dump(),
            ordered_json({{"running", true}, {"ready", true}, {"pid", *launched->pid}, {"fingerprint", "sha256:aa"},
                          {"workerRoot", root.string()}})
                .dump());
  EXPECT_THAT(read_file(root / "worker.log"), HasSubstr("Starting fake NeoForge worker"));
  EXPECT_TRUE(fs::exists(root / "worker.pid"));

  // Readiness follows the file at the time of the call, not a flag kept from the launch. While the
  // file is gone the worker counts as running but not ready, and a bare {} brings readiness back,
  // so the schema is not checked again here.
  fs::remove(root / "protocol/ready.json");
  auto status = status_locked();
  ASSERT_TRUE(status);
  EXPECT_TRUE(status->running);
  EXPECT_FALSE(status->ready);
  testing::write_file(root / "protocol/ready.json", "{}");
  EXPECT_TRUE(status_locked()->ready);

  auto stopped = stop_worker(site.settings.timings);
  ASSERT_TRUE(stopped) << stopped.error();
  // The reply to a stop still names the worker that was stopped, with its pid already null. The
  // second stop below has nothing to name and gives null for both fields.
  EXPECT_EQ(status_json(*stopped).dump(),
            R"({"running":false,"ready":false,"pid":null,"fingerprint":"sha256:aa","workerRoot":")" + root.string() + "\"}");
  EXPECT_EQ(read_file(root / "protocol/stop.json"), R"({"schema":"orven-qrn.streams-reflowing-stop.v1"})");
  EXPECT_TRUE(testing::process_gone(static_cast<pid_t>(*launched->pid)));
  EXPECT_FALSE(fs::exists(root / "worker.pid"));

  // Removed so that its absence after the next call proves that a stop without a worker writes no
  // request.
  fs::remove(root / "protocol/stop.json");
  auto nothing = stop_worker(site.settings.timings);
  ASSERT_TRUE(nothing);
  EXPECT_EQ(status_json(*nothing).dump(), R"({"running":false,"ready":false,"pid":null,"fingerprint":null,"workerRoot":null})");
  EXPECT_FALSE(fs::exists(root / "protocol/stop.json"));
}

TEST_F(Lifecycle, FailedLaunchesLeaveNoProcess) {
  using std::chrono::milliseconds;
  // Only the worker that never gets ready waits out the short time limit;
  // the others get time enough for a loaded machine (or a sanitizer build)
  // to start the fake java and see it answer.
  struct Case {
    const char* name;
    const char* knobs;
    std::string message;
    milliseconds ready_wait = milliseconds(10'000);
  };
  // Messages that end in "Log: " are completed in the loop with the log path, which depends on the
  // folder name given to the case.
  const Case cases[] = {
      {"exit before ready", R"({"mode":"exit-before-ready"})", "Exact worker exited before ready (exit status: 1). Log: "},
      {"ready schema a number", R"({"readySchema":5})", "Exact worker published an unsupported ready schema."},
      {"ready schema missing", R"({"readySchema":null})", "Exact worker published an unsupported ready schema."},
      {"never ready", R"({"mode":"never-ready"})", "Exact worker timed out before ready. Log: ", milliseconds(400)},
  };
  int n = 0;
  // Each case gets a root of its own, f0 to f3, so files of an earlier failure cannot affect a
  // later one.
  for (const auto& c : cases) {
    const std::string name = "f" + std::to_string(n++);
    site.settings.timings.ready_wait = c.ready_wait;
    auto launched = launch(name, c.knobs);
    ASSERT_FALSE(launched) << c.name;
    EXPECT_THAT(launched.error(), ::testing::StartsWith(c.message)) << c.name;
    if (c.message.ends_with("Log: ")) {
      EXPECT_EQ(launched.error(), c.message + (site.workers() / name / "worker.log").string());
    }
    // A failed launch returns no process id, so a survivor is looked for by its working folder
    // instead.
    EXPECT_TRUE(processes_working_in(site.workers() / name / "server").empty()) << c.name;
    EXPECT_FALSE(status_locked()->running) << c.name;
    EXPECT_FALSE(status_locked()->fingerprint) << c.name;
  }
}

// A launch that is refused still costs the running worker: "aa" is stopped before the paths of
// "bb" are checked. Afterwards neither is registered.
TEST_F(Lifecycle, RelativePathsStopTheRegisteredWorkerFirst) {
  auto first = launch("aa");
  ASSERT_TRUE(first) << first.error();
  PreparedWorker w = prepared("bb");
  w.worlds = "worlds";
  EXPECT_EQ(launch_prepared_worker(w, site.settings.timings).error(), "Worker worlds path must be absolute.");
  EXPECT_TRUE(testing::process_gone(static_cast<pid_t>(*first->pid)));
  EXPECT_FALSE(status_locked()->fingerprint);
}

TEST_F(Lifecycle, StopsThatAreNotHonouredEndInAKill) {
  // Ignored: killed at the deadline.
  site.settings.timings.stop_wait = std::chrono::milliseconds(300);
  // The fake does not react to stop.json, so the stop can end only through the kill after 300 ms.
  // The caller still gets a success with the fingerprint.
  auto ignored = launch("aa", R"({"ignoreStop":true})");
  ASSERT_TRUE(ignored) << ignored.error();
  auto stopped = stop_worker(site.settings.timings);
  ASSERT_TRUE(stopped) << stopped.error();
  EXPECT_EQ(stopped->fingerprint, "sha256:aa");
  EXPECT_TRUE(testing::process_gone(static_cast<pid_t>(*ignored->pid)));

  // A wrong acknowledgement: killed at once, long before the wait would end.
  site.settings.timings.stop_wait = std::chrono::minutes(10);
  // The schema ends in v0, which is not accepted as an acknowledgement. With a wait of ten
  // minutes, a stop that merely sat out the deadline would show up as a hanging test.
  auto wrong = launch("bb", R"({"stoppedSchema":"orven-qrn.streams-reflowing-stopped.v0"})");
  ASSERT_TRUE(wrong) << wrong.error();
  stopped = stop_worker(site.settings.timings);
  ASSERT_TRUE(stopped) << stopped.error();
  EXPECT_EQ(stopped->fingerprint, "sha256:bb");
  EXPECT_TRUE(processes_working_in(site.workers() / "bb/server").empty());
}

TEST_F(Lifecycle, ExitedWorkerStaysRegisteredUntilStopped) {
  auto launched = launch("aa");
  ASSERT_TRUE(launched) << launched.error();
  ::kill(static_cast<pid_t>(*launched->pid), SIGKILL);
  // The kill takes effect a little later, so this polls for at most 200 times 10 ms, about two
  // seconds.
  for (int i = 0; i < 200 && status_locked()->running; ++i) std::this_thread::sleep_for(std::chrono::milliseconds(10));
  auto status = status_locked();
  ASSERT_TRUE(status);
  EXPECT_FALSE(status->running);
  EXPECT_FALSE(status->pid);
  // The registration outlives the process: running is false and the pid is empty, but the
  // fingerprint stays until stop_worker clears it.
  EXPECT_EQ(status->fingerprint, "sha256:aa");
  EXPECT_TRUE(stop_worker(site.settings.timings));
  EXPECT_FALSE(status_locked()->fingerprint);
}

TEST_F(Lifecycle, ExitHandlingStopsTheWorker) {
  auto launched = launch("aa");
  ASSERT_TRUE(launched) << launched.error();
  stop_worker_at_exit();
  // A vanished process alone would also fit a plain kill. The acknowledgement file shows that the
  // worker was asked to stop and answered.
  EXPECT_TRUE(fs::exists(site.workers() / "aa/protocol/stopped.json"));
  EXPECT_TRUE(testing::process_gone(static_cast<pid_t>(*launched->pid)));
  EXPECT_FALSE(status_locked()->fingerprint);
}

// A worker whose program is gone: started through a shell that exits at
// once, in a session of its own, as a crashed run leaves it.
pid_t start_orphan(const fs::path& root) {
  // In the script $1 is the server folder, $2 the java program, $3 the protocol folder and $4 the
  // launch arguments file; the "sh" before them fills $0. The worker's streams go to /dev/null so
  // that it does not hold on to the captured output, which carries the process id printed by echo.
  ProcessSpec spec;
  spec.program = "/bin/sh";
  spec.args = {"-c", "cd \"$1\" && setsid \"$2\" -Dorven.qrn.sr.workerDir=\"$3\" @\"$4\" nogui --universe w --world w "
                     "</dev/null >/dev/null 2>&1 & echo $!",
               "sh", (root / "server").string(), testing::kWorkerJava.string(), (root / "protocol").string(),
               expected_launch_args(root / "server", testing::kWorkerVersion).string()};
  // The shell's group is not killed after it: the worker may not have left it yet.
  spec.group = ChildGroup::same;
  auto run = run_to_completion(spec, {});
  EXPECT_TRUE(run && run->status.success());
  pid_t pid = run ? std::stoi(run->stdout_text) : -1;
  // Waits up to 200 times 5 ms, one second, until the start time can be read. A worker.pid record
  // pairs the process id with a start time, so the process must be visible before a caller records
  // it.
  for (int i = 0; i < 200 && !process_start_time(pid); ++i) std::this_thread::sleep_for(std::chrono::milliseconds(5));
  return pid;
}

TEST_F(Lifecycle, NextLaunchStopsAnOrphanOfACrashedRun) {
  (void)prepared("old", R"({"ignoreStop":true})");
  // All three processes in this test ignore stop requests, so the orphan's end shows that it was
  // killed and the survival of the other two shows that they were left out.
  pid_t orphan = start_orphan(site.workers() / "old");
  ASSERT_GT(orphan, 0);
  ASSERT_TRUE(record_worker_pid(site.workers() / "old", orphan));
  // A record whose process id was handed to another program since is left alone.
  (void)prepared("reused", R"({"ignoreStop":true})");
  pid_t bystander = start_orphan(site.workers() / "reused");
  // The id belongs to a live process, but its start time is not 1. That mismatch is how a reused
  // id is told from the worker that was recorded.
  testing::write_file(site.workers() / "reused/worker.pid",
                      R"({"pid":)" + std::to_string(bystander) + R"(,"startTime":1})");
  // Nor is a record another user could have written, whatever it names.
  (void)prepared("shared", R"({"ignoreStop":true})");
  pid_t named = start_orphan(site.workers() / "shared");
  ASSERT_TRUE(record_worker_pid(site.workers() / "shared", named));
  // The record itself is correct here, so the added write permission is the one thing that can
  // make the launch pass it over.
  fs::permissions(site.workers() / "shared/worker.pid", fs::perms::others_write, fs::perm_options::add);

  // Launching "new" looks through the records of the other roots beside it, not just its own.
  auto launched = launch("new");
  ASSERT_TRUE(launched) << launched.error();
  EXPECT_TRUE(testing::process_gone(orphan));
  EXPECT_FALSE(fs::exists(site.workers() / "old/worker.pid"));
  EXPECT_FALSE(testing::process_gone(bystander));
  EXPECT_FALSE(testing::process_gone(named)) << "a worker.pid others could write was obeyed";
  EXPECT_TRUE(fs::exists(site.workers() / "shared/worker.pid"));
  ::kill(bystander, SIGKILL);
  ::kill(named, SIGKILL);
}

}  // namespace
}  // namespace strandel::streams_reflowing::worker
