/*
 * Drives managed pregen runners through launch, status, control and stop, with a fake server
 * standing in for Java except in the last test. Each test builds a ManagedRunnerWorld, bends its
 * files or its profile document, and compares the answer with exact text, where an empty message
 * means success. A launch connects the runner's input to a pipe and its output to controller.log.
 * Stop goes in through that pipe, while pause and resume go through control.json. Both starting
 * and stopping take time in another process, so the tests poll with eventually before they look at
 * the result.
 */
#include "pregen/runner.hpp"

#include <fcntl.h>
#include <gtest/gtest.h>
#include <unistd.h>

#include <csignal>
#include <cstdlib>
#include <future>
#include <sstream>

#include "dispatch/dispatcher.hpp"
#include "pregen/commands.hpp"
#include "tests/pregen/managed_runner_fixture.hpp"
#include "tests/support/app_env.hpp"
#include "tests/support/lock_holder.hpp"

namespace strandel::pregen {
namespace {

namespace fs = std::filesystem;
using namespace std::chrono_literals;
using testing::eventually;
using testing::ManagedRunnerWorld;
using testing::message;

// Shared setup for the tests: a signal disposition, a launch settle time, and two helpers that
// shorten launch and status to a string and a bool.
class Runner : public ::testing::Test {
 protected:
  Runner() {
    // The program ignores SIGPIPE; a write to an ended runner must fail, not kill.
    std::signal(SIGPIPE, SIG_IGN);
    // A launch that succeeds waits for this settle time, so it is kept short here. Tests that
    // expect Java to end by itself raise it to 20000, because a launch returns as soon as the
    // process has ended.
    env.set("STRANDEL_TEST_LAUNCH_SETTLE_MS", "500");
  }
  // Gives an empty string when the launch succeeds and the refusal text when it does not. Tests
  // that need the pid call the launch function directly.
  std::string launch(const ManagedRunnerWorld& w) { return message(launch_managed_pregen_runner(w.config, w.profile_id)); }
  // A status call that fails also counts as not running. Where that difference matters, a test
  // asks for the status itself and asserts that it has a value.
  bool running(const ManagedRunnerWorld& w) {
    auto status = managed_pregen_runner_status(w.profile_id);
    return status && status->running;
  }
  testing::ScopedEnv env;
};

// Each case breaks one thing in an otherwise good world, so the message shows which check caught
// it. The held world at the end breaks two things at once to show which check comes first.
TEST_F(Runner, LaunchChecksInOrder) {
  struct Case {
    std::string what;
    std::function<void(ManagedRunnerWorld&)> change;
    std::string message;  // the start of the message
  };
  // Builds a change to one runtime key, where null erases the key. The inner lambda captures by
  // copy because it runs long after this call has returned.
  auto runtime = [](const char* key, json value) {
    return [=](ManagedRunnerWorld& w) {
      if (value.is_null()) w.document["runtime"].erase(key);
      else w.document["runtime"][key] = value;
      // The launch gets only the config folder and the profile id, so a change to the document
      // counts only once it is on disk.
      w.save();
    };
  };
  // Near misses matter here. Text after eula=true on the same line refuses it, a blank argument
  // file name counts as none given, and 2048.0 and "2048" count as missing because the heap must
  // be a whole number. The values 511 and 1048577 lie one step outside the accepted range.
  const std::vector<Case> cases = {
      {"profile", [](ManagedRunnerWorld& w) { w.profile_id = "unknown"; }, "managed world profile is not registered"},
      {"fingerprint",
       [](ManagedRunnerWorld& w) { testing::write_file(w.world / "level.dat", "changed"); },
       "managed world fingerprint changed: expected "},
      {"companion jar",
       [](ManagedRunnerWorld& w) { testing::write_mod_jar(w.server / "mods" / ManagedRunnerWorld::kJar, "x", "y"); },
       "managed runtime artifact checksum mismatch"},
      {"job", [](ManagedRunnerWorld& w) { fs::remove(w.exchange / "job.json"); }, "no staged ORVEN pregen job"},
      {"eula absent", [](ManagedRunnerWorld& w) { fs::remove(w.server / "eula.txt"); }, "server eula.txt is missing"},
      {"eula refused", [](ManagedRunnerWorld& w) { testing::write_file(w.server / "eula.txt", "eula=true # yes\n"); },
       "server EULA is not accepted"},
      {"java missing", runtime("javaExecutable", nullptr), "managed javaExecutable missing"},
      {"java relative", runtime("javaExecutable", "java"), "managed Java executable must be an existing absolute file"},
      {"java folder", [](ManagedRunnerWorld& w) { w.document["runtime"]["javaExecutable"] = w.server.string(); w.save(); },
       "managed Java executable must be an existing absolute file"},
      {"argument file absent beside a good jar",
       [](ManagedRunnerWorld& w) {
         // The jar exists, so only the argument file can be at fault. The refusal shows that a
         // named argument file is not silently passed over in favour of the jar.
         testing::write_file(w.server / "server.jar", "");
         w.document["runtime"]["launchArgsFile"] = "nowhere.txt";
         w.document["runtime"]["serverJar"] = "server.jar";
         w.save();
       },
       "managed server launch argument file is missing: nowhere.txt"},
      {"blank argument file, no jar", runtime("launchArgsFile", "  "), std::string(kNoServerLaunchText)},
      {"jar absent",
       [](ManagedRunnerWorld& w) {
         // The argument file has to go first, since it would otherwise be used and the absent jar
         // would not be looked at.
         w.document["runtime"].erase("launchArgsFile");
         w.document["runtime"]["serverJar"] = "server.jar";
         w.save();
       },
       "managed server JAR is missing"},
      {"escape", runtime("launchArgsFile", "../args.txt"), "managed runtime path escaped server root"},
      {"heap fraction", runtime("maxHeapMiB", 2048.0), "managed maxHeapMiB missing"},
      {"heap text", runtime("maxHeapMiB", "2048"), "managed maxHeapMiB missing"},
      {"heap low", runtime("maxHeapMiB", 511), "managed maxHeapMiB is outside 512..1048576"},
      {"heap high", runtime("maxHeapMiB", 1048577), "managed maxHeapMiB is outside 512..1048576"},
  };
  for (const auto& c : cases) {
    ManagedRunnerWorld w;
    c.change(w);
    // Only the start is compared, because some messages go on with values that differ from run to
    // run, such as the expected fingerprint.
    EXPECT_EQ(launch(w).substr(0, c.message.size()), c.message) << c.what;
    // A refusal must come before the log is created, so a failed check leaves no trace in the
    // exchange folder.
    EXPECT_FALSE(fs::exists(w.exchange / "controller.log")) << c.what;
  }
  // The held world comes before everything the document says.
  ManagedRunnerWorld held;
  testing::write_file(held.world / "session.lock", "");
  testing::LockHolder holder(held.world / "session.lock");
  ASSERT_TRUE(holder.locked());
  // A heap of 1 would be refused by itself. Getting the lock message instead proves that the lock
  // is tested before the heap.
  held.document["runtime"]["maxHeapMiB"] = 1;
  held.save();
  EXPECT_EQ(launch(held), "managed world appears to be running; session.lock is held");
}

TEST_F(Runner, HeapBoundsAndUpperCaseEulaAreAccepted) {
  // Both ends of the range are allowed, the counterpart of the refused 511 and 1048577.
  for (int heap : {512, 1048576}) {
    ManagedRunnerWorld w;
    w.document["runtime"]["maxHeapMiB"] = heap;
    w.save();
    // One file covers a comment line, Windows line ends, spaces around the setting and upper case,
    // all of which must still count as acceptance.
    testing::write_file(w.server / "eula.txt", "# x\r\n  EULA=TRUE \r\n");
    auto status = launch_managed_pregen_runner(w.config, w.profile_id);
    ASSERT_TRUE(status) << status.error();
    EXPECT_TRUE(status->running);
    // The fake runner logs its own pid. One line equal to the reported pid means that one process
    // was started and that the pid is the runner's own, not that of a process in between.
    EXPECT_EQ(ManagedRunnerWorld::file_lines(w.exchange / "fake-runner-pids.log"), std::vector<std::string>{std::to_string(*status->pid)});
    EXPECT_EQ(message(stop_managed_pregen_runner(w.profile_id)), "");
    // Stop returns before the runner has ended, so its exit is awaited separately.
    EXPECT_TRUE(eventually([&] { return !running(w); }));
  }
}

TEST_F(Runner, TwoConcurrentLaunchesStartOneProcess) {
  ManagedRunnerWorld w;
  auto first = std::async(std::launch::async, [&] { return launch_managed_pregen_runner(w.config, w.profile_id); });
  auto second = std::async(std::launch::async, [&] { return launch_managed_pregen_runner(w.config, w.profile_id); });
  auto a = first.get();
  auto b = second.get();
  // Exactly one of the two may succeed; two successes or two refusals both fail here.
  EXPECT_NE(a.has_value(), b.has_value());
  const std::string refused = a ? b.error() : a.error();
  // Either refusal is right, depending on timing: the loser may meet the winner's registry entry
  // or the world lock that the winner's process already holds.
  EXPECT_TRUE(refused == "managed pregen runner is already active" ||
              refused == "managed world appears to be running; session.lock is held")
      << refused;
  // The refused launch must not have started a process that then ended unnoticed.
  EXPECT_EQ(ManagedRunnerWorld::file_lines(w.exchange / "fake-runner-pids.log").size(), 1u);
  // While it holds the world, the offline check answers first.
  ASSERT_TRUE(eventually([&] { return w.progress_line().starts_with("[ORVEN-PREGEN] running"); }));
  // The wait above matters: until the runner has taken the world's lock, this launch could be
  // refused as already active instead.
  EXPECT_EQ(launch(w), "managed world appears to be running; session.lock is held");
  EXPECT_EQ(message(stop_managed_pregen_runner(w.profile_id)), "");
}

TEST_F(Runner, ALaunchAfterAnExitTruncatesTheLogAndReplacesTheEntry) {
  ManagedRunnerWorld w;
  auto first = launch_managed_pregen_runner(w.config, w.profile_id);
  ASSERT_TRUE(first) << first.error();
  ASSERT_EQ(message(stop_managed_pregen_runner(w.profile_id)), "");
  // The second launch needs the first runner gone, or it would be refused as a second one for the
  // same world.
  ASSERT_TRUE(eventually([&] { return !running(w); }));
  {
    // The temporary stream closes at the end of this statement, so the line is on disk before the
    // next launch. Append mode keeps what the first run wrote.
    std::ofstream(w.exchange / "controller.log", std::ios::app) << "left from the first run\n";
  }
  auto second = launch_managed_pregen_runner(w.config, w.profile_id);
  ASSERT_TRUE(second) << second.error();
  EXPECT_NE(second->pid, first->pid);
  EXPECT_EQ(testing::read_file(w.exchange / "controller.log").find("left from the first run"), std::string::npos);
  auto status = managed_pregen_runner_status(w.profile_id);
  ASSERT_TRUE(status);
  // Status must follow the new process; the entry of the ended one may not linger under the same
  // profile.
  EXPECT_EQ(status->pid, second->pid);
  EXPECT_EQ(message(stop_managed_pregen_runner(w.profile_id)), "");
  ASSERT_TRUE(eventually([&] { return !running(w); }));
  // One exit code is recorded for each run, so both runners ended normally after their stop.
  EXPECT_EQ(w.exits(), (std::vector<std::string>{"0", "0"}));
}

// A symbolic link and a hard link need separate rounds. Opening the log for truncation through
// either would empty the user's file, so the launch has to put a new file in place of the name.
TEST_F(Runner, LinksPlantedAtTheLogAreReplacedNotWrittenThrough) {
  for (bool hard : {false, true}) {
    ManagedRunnerWorld w;
    const fs::path victim = w.dir / "the-users-own-file.txt";
    testing::write_file(victim, "kept\n");
    if (hard) fs::create_hard_link(victim, w.exchange / "controller.log");
    else fs::create_symlink(victim, w.exchange / "controller.log");
    auto status = launch_managed_pregen_runner(w.config, w.profile_id);
    ASSERT_TRUE(status) << status.error();
    // Waits until the runner has written output, so that the checks on both files below mean
    // something.
    ASSERT_TRUE(eventually([&] { return w.progress_line().starts_with("[ORVEN-PREGEN]"); }));
    EXPECT_EQ(message(stop_managed_pregen_runner(w.profile_id)), "");
    ASSERT_TRUE(eventually([&] { return !running(w); }));
    EXPECT_EQ(testing::read_file(victim), "kept\n") << hard;
    EXPECT_FALSE(fs::is_symlink(w.exchange / "controller.log"));
    // The output has to land in the new log; an untouched victim alone would also be seen if
    // nothing had been written.
    EXPECT_NE(testing::read_file(w.exchange / "controller.log").find("Starting fake NeoForge server"), std::string::npos);
  }
}

TEST_F(Runner, AnExchangeFolderReachedThroughALinkIsRefused) {
  ManagedRunnerWorld w;
  const fs::path elsewhere = w.dir / "elsewhere";
  // The folder is moved and then linked back, so the staged job can still be reached by its usual
  // path. The link is therefore the only reason left to refuse.
  fs::rename(w.exchange, elsewhere);
  fs::create_symlink(elsewhere, w.exchange);
  const std::string refusal =
      "the server's exchange folder config/orven_pregen is reached through a link; make config and "
      "config/orven_pregen real folders and stage the job again";
  EXPECT_EQ(launch(w), refusal);
  // Looks in the real folder, where a log written through the link would have appeared.
  EXPECT_FALSE(fs::exists(elsewhere / "controller.log"));
  // Staging a job is held to the same rule and gives the same text as launching.
  EXPECT_EQ(w.stage(), refusal);
}

TEST_F(Runner, AJavaThatDiesAtOnceGivesItsCodeAndTheLogsTail) {
  // A loaded machine may take longer than the short settle to start and end
  // the program; the launch returns as soon as it has ended.
  env.set("STRANDEL_TEST_LAUNCH_SETTLE_MS", "20000");
  ManagedRunnerWorld w;
  w.knobs({{"dieAtOnce", 3}});
  EXPECT_EQ(launch(w),
            "could not launch managed server: Java exited at once with code 3: fake java line 3 | fake java line 4 | "
            "fake java line 5 | fake java line 6 | fake java line 7 | fake java line 8 | fake java line 9 | "
            "fake java line 10");
  // The exited entry stays: it is known, and not running.
  auto status = managed_pregen_runner_status(w.profile_id);
  ASSERT_TRUE(status);
  EXPECT_FALSE(status->running);
  EXPECT_EQ(status->pid, std::nullopt);
  // The entry is still there, so stop tries to write to the closed pipe and returns the system's
  // error. This relies on SIGPIPE being ignored. Control, below, notices the ended process and
  // refuses in its own words.
  EXPECT_EQ(message(stop_managed_pregen_runner(w.profile_id)), "Broken pipe (os error 32)");
  EXPECT_EQ(message(control_managed_pregen_runner(w.config, w.profile_id, "j1", "pause")), "managed runner is not active");
}

TEST_F(Runner, AJavaThatDiesAtOnceWithoutAWordNamesItsLog) {
  env.set("STRANDEL_TEST_LAUNCH_SETTLE_MS", "20000");
  ManagedRunnerWorld w;
  // The fake server ends with code 2 and prints nothing. With no tail to quote, the message gives
  // the path of the log instead.
  testing::write_file(w.server / "fake-server.json", json{{"silentExit", 2}}.dump());
  EXPECT_EQ(launch(w), "could not launch managed server: Java exited at once with code 2 and wrote nothing to its log " +
                           (w.exchange / "controller.log").string());
}

TEST_F(Runner, TheRunnerHoldsNoneOfTheProgramsDescriptors) {
  ManagedRunnerWorld w;
  // Inheritable on purpose: the spawn must close it all the same.
  const fs::path marker = w.dir / "held-by-the-program";
  testing::write_file(marker, "");
  // Opened without O_CLOEXEC, so a plain fork and exec would hand this descriptor on to the
  // runner.
  int held = ::open(marker.c_str(), O_RDWR);
  ASSERT_GE(held, 0);
  auto status = launch_managed_pregen_runner(w.config, w.profile_id);
  ASSERT_TRUE(status) << status.error();
  // Progress output shows that the runner is well past its start, so the descriptors listed below
  // include the lock it takes.
  ASSERT_TRUE(eventually([&] { return w.progress_line().starts_with("[ORVEN-PREGEN]"); }));
  // On Linux this folder has one symbolic link for each open descriptor, named by its number and
  // pointing at what is open.
  const fs::path fds = "/proc/" + std::to_string(*status->pid) + "/fd";
  std::map<int, std::string> targets;
  for (const auto& entry : fs::directory_iterator(fds)) {
    // The error code form keeps a link that has vanished from throwing and ending the test.
    std::error_code ec;
    std::string target = fs::read_symlink(entry.path(), ec).string();
    // A file the program opened for a moment may close between the listing
    // and the read; it was the program's own.
    if (!ec) targets[std::stoi(entry.path().filename().string())] = target;
  }
  ::close(held);
  // Standard input must be the pipe that stop writes to. If descriptor 0 were closed, the lookup
  // would insert an empty string and fail here.
  EXPECT_TRUE(targets[0].starts_with("pipe:")) << targets[0];
  EXPECT_EQ(targets[1], (w.exchange / "controller.log").string());
  EXPECT_EQ(targets[2], (w.exchange / "controller.log").string());
  bool holds_lock = false;
  for (const auto& [fd, target] : targets) {
    if (fd <= 2) continue;
    // Only what the runner opened itself: the world's lock, and the status and
    // region files it writes now and then inside its server folder.
    holds_lock |= target == (w.world / "session.lock").string();
    // The added slash keeps a sibling folder whose name merely begins with the server folder's
    // name from passing.
    EXPECT_TRUE(target.starts_with(w.server.string() + "/")) << fd << " " << target;
  }
  EXPECT_TRUE(holds_lock);
  // The inheritable descriptor the program held did not cross over.
  for (const auto& [fd, target] : targets) EXPECT_NE(target, marker.string()) << fd;
  EXPECT_EQ(message(stop_managed_pregen_runner(w.profile_id)), "");
}

TEST_F(Runner, StopControlAndStatusAgainstALiveRunner) {
  ManagedRunnerWorld w;
  w.knobs({{"chunksPerSecond", 10}});
  // A profile that was not launched gets a different answer from one whose runner has ended, which
  // gives a broken pipe further down.
  EXPECT_EQ(message(stop_managed_pregen_runner(w.profile_id)), "managed runner was not started by QRN");
  auto idle = managed_pregen_runner_status(w.profile_id);
  // For status, a runner that was not started is an ordinary value with running false, not an
  // error.
  ASSERT_TRUE(idle);
  EXPECT_FALSE(idle->running);
  EXPECT_EQ(message(control_managed_pregen_runner(w.config, w.profile_id, "j1", "pause")),
            "managed runner was not started by QRN");
  EXPECT_EQ(message(control_managed_pregen_runner(w.config, "unknown", "j1", "pause")),
            "managed world profile is not registered");
  // The words are matched exactly, with no trimming or change of case, and stop is not one of
  // them. The profile is unknown as well, so the answer shows that the word is checked before the
  // profile.
  for (const char* word : {"Pause", " pause", "stop", ""})
    EXPECT_EQ(message(control_managed_pregen_runner(w.config, "unknown", "j1", word)),
              "unsupported managed runner control command")
        << word;

  auto launched = launch_managed_pregen_runner(w.config, w.profile_id);
  ASSERT_TRUE(launched) << launched.error();
  auto status = managed_pregen_runner_status(w.profile_id);
  ASSERT_TRUE(status);
  EXPECT_TRUE(status->running);
  EXPECT_EQ(status->pid, launched->pid);
  ASSERT_TRUE(eventually([&] { return w.progress_line().starts_with("[ORVEN-PREGEN] running chunks="); }));

  ASSERT_EQ(message(control_managed_pregen_runner(w.config, w.profile_id, "j1", "pause")), "");
  // Compares the file byte for byte: two spaces of indent, and no newline at the end.
  EXPECT_EQ(testing::read_file(w.exchange / "control.json"), "{\n  \"command\": \"pause\",\n  \"jobId\": \"j1\"\n}");
  ASSERT_TRUE(eventually([&] { return w.progress_line().starts_with("[ORVEN-PREGEN] paused"); }));
  // The runner reports through its status file as well as its log, and both must agree that it is
  // paused.
  auto file = read_managed_pregen_status(w.config, w.profile_id);
  ASSERT_TRUE(file) << file.error();
  EXPECT_EQ((*file)["jobId"], "j1");
  EXPECT_EQ((*file)["message"], "Paused");
  ASSERT_EQ(message(control_managed_pregen_runner(w.config, w.profile_id, "j1", "resume")), "");
  ASSERT_TRUE(eventually([&] { return w.progress_line().starts_with("[ORVEN-PREGEN] running"); }));
  // A profile in the registry whose document is gone is refused by the profile.
  const fs::path stored = w.config / "pregen-controller" / ("managed-world-" + w.profile_id + ".json");
  // Moves the document aside while the runner is still alive, so the refusal comes from the
  // profile and not from the runner's state.
  fs::rename(stored, w.dir / "aside.json");
  EXPECT_EQ(message(control_managed_pregen_runner(w.config, w.profile_id, "j1", "pause")),
            "managed world profile is not registered");
  fs::rename(w.dir / "aside.json", stored);

  // Stop twice: both are typed into the console.
  EXPECT_EQ(message(stop_managed_pregen_runner(w.profile_id)), "");
  EXPECT_EQ(message(stop_managed_pregen_runner(w.profile_id)), "");
  ASSERT_TRUE(eventually([&] { return !running(w); }));
  EXPECT_EQ(w.exits(), std::vector<std::string>{"0"});
  EXPECT_EQ(message(stop_managed_pregen_runner(w.profile_id)), "Broken pipe (os error 32)");
  // Clears the file left by the earlier resume, so that finding none afterwards proves the refused
  // control wrote nothing.
  fs::remove(w.exchange / "control.json");
  EXPECT_EQ(message(control_managed_pregen_runner(w.config, w.profile_id, "j1", "resume")), "managed runner is not active");
  EXPECT_FALSE(fs::exists(w.exchange / "control.json"));
}

TEST_F(Runner, StatusFile) {
  ManagedRunnerWorld w;
  // Folds a value and an error into one string, so every state of the file can be checked in the
  // same way.
  auto read = [&] {
    auto value = read_managed_pregen_status(w.config, w.profile_id);
    return value ? value->dump() : value.error();
  };
  EXPECT_EQ(read(), "null");
  // A folder under the file's name reads as no status, just like an absent file. An empty file is
  // different: it exists but does not parse, so it is an error.
  fs::create_directories(w.exchange / "status.json");
  EXPECT_EQ(read(), "null");
  fs::remove(w.exchange / "status.json");
  testing::write_file(w.exchange / "status.json", "");
  EXPECT_TRUE(read().starts_with("invalid managed pregen status: ")) << read();
  testing::write_file(w.exchange / "status.json", "[1, {\"b\": 1, \"a\": 2}]");
  // Keys come back sorted, a before b, and the spacing is gone, because the text is parsed and
  // written out again.
  EXPECT_EQ(read(), R"([1,{"a":2,"b":1}])");
  testing::write_file(w.exchange / "status.json", "42");
  // Valid JSON is returned whatever its shape; a bare number is not refused.
  EXPECT_EQ(read(), "42");
  // The brackets balance, so this is well-formed JSON. It is refused for its nesting, 100 arrays
  // deep.
  testing::write_file(w.exchange / "status.json", std::string(100, '[') + std::string(100, ']'));
  EXPECT_TRUE(read().starts_with("invalid managed pregen status: ")) << read();
  w.profile_id = "unknown";
  EXPECT_EQ(read(), "managed world profile is not registered");
}

TEST_F(Runner, TheCommandsAnswerTheirRecords) {
  testing::TempDir app;
  // The commands take no config path in their arguments. The world's config is placed inside the
  // app folder so that they find it through the app handle.
  ManagedRunnerWorld w(2, app / "config");
  CommandTable table;
  // Registration has to come before the table is moved into the dispatcher.
  register_pregen_commands(table);
  Dispatcher dispatcher(std::move(table), CommandEnv{testing::test_app_handle(testing::temp_app_folders(app)),
                                                     std::make_shared<SharedState>()});
  // Turns each outcome into text: the error, the dumped JSON, or a fixed marker for raw bytes,
  // which have no dump.
  auto call = [&](std::string_view name, const json& args) -> std::string {
    auto result = dispatcher.call_sync(name, args);
    if (!result) return result.error();
    return std::visit([](const auto& v) -> std::string {
      if constexpr (std::is_same_v<std::decay_t<decltype(v)>, Bytes>) return "<bytes>";
      else return v.dump();
    }, *result);
  };
  // Comparing text also pins the order of the keys and requires pid to be present as null, not
  // left out.
  EXPECT_EQ(call("managed_pregen_runner_status", {{"profileId", w.profile_id}}),
            R"({"profileId":")" + w.profile_id + R"(","running":false,"pid":null})");
  EXPECT_EQ(call("control_managed_pregen_runner", {{"profileId", w.profile_id}, {"jobId", "j1"}, {"command", "Pause"}}),
            "unsupported managed runner control command");
  // The job id differs from the j1 used for control. The same arguments give null before the
  // launch, when there is no checkpoint, and a mismatch once the runner has written one.
  const json checkpoint_args = {{"profileId", w.profile_id}, {"dimensionId", "minecraft:overworld"}, {"jobId", "other"}};
  EXPECT_EQ(call("read_stable_managed_pregen_checkpoint", checkpoint_args), "null");
  const std::string launched = call("launch_managed_pregen_runner", {{"profileId", w.profile_id}});
  // The pid changes from run to run, so the comparison stops just before it.
  EXPECT_TRUE(launched.starts_with(R"({"profileId":")" + w.profile_id + R"(","running":true,"pid":)")) << launched;
  EXPECT_EQ(call("control_managed_pregen_runner", {{"profileId", w.profile_id}, {"jobId", "j1"}, {"command", "pause"}}),
            "null");
  // The checkpoint is read only after the pause has taken effect, when the runner has progress on
  // record.
  ASSERT_TRUE(eventually([&] { return w.progress_line().starts_with("[ORVEN-PREGEN] paused"); }));
  EXPECT_EQ(call("read_stable_managed_pregen_checkpoint", checkpoint_args),
            "stable checkpoint job identity does not match the requested job");
  EXPECT_EQ(call("stop_managed_pregen_runner", {{"profileId", w.profile_id}}), "null");
}

TEST_F(Runner, ABrokenRegistryLockRefusesEveryCommand) {
  // The body runs in a child process, so the poisoned registry cannot spoil the tests that follow
  // in this one.
  EXPECT_EXIT(
      {
        poison_runner_registry_for_tests();
        const bool all = message(stop_managed_pregen_runner("p")) == "runner registry lock poisoned" &&
                         message(managed_pregen_runner_status("p")) == "runner registry lock poisoned";
        std::_Exit(all ? 0 : 1);
      },
      ::testing::ExitedWithCode(0), "");
}

TEST_F(Runner, ARealJavaNamesTheMissingJarItself) {
  const char* path = std::getenv("PATH");
  fs::path java;
  // An unset PATH becomes an empty list, which ends in the skip below.
  std::stringstream dirs(path ? path : "");
  for (std::string d; std::getline(dirs, d, ':');) {
    // Empty entries are passed over, and the first folder with an executable java wins, as in a
    // shell's own search.
    if (!d.empty() && ::access((fs::path(d) / "java").c_str(), X_OK) == 0) {
      // The profile accepts only an absolute path to an existing file, and this also resolves
      // links to the real program.
      java = fs::canonical(fs::path(d) / "java");
      break;
    }
  }
  if (java.empty()) GTEST_SKIP() << "no java on the path";
  env.set("STRANDEL_TEST_LAUNCH_SETTLE_MS", "20000");
  ManagedRunnerWorld w;
  // The argument file exists, so the launch gets past its own checks. The jar it names does not,
  // which leaves Java to report that.
  testing::write_file(w.server / "real-args.txt", "-jar\n" + (w.server / "missing-server.jar").string() + "\n");
  w.document["runtime"]["javaExecutable"] = java.string();
  w.document["runtime"]["launchArgsFile"] = "real-args.txt";
  w.save();
  const std::string refused = launch(w);
  EXPECT_TRUE(refused.starts_with("could not launch managed server: Java exited at once with code 1: ")) << refused;
  // Searches within the message because the quoted log tail may hold other lines around Java's
  // own.
  EXPECT_NE(refused.find("Unable to access jarfile " + (w.server / "missing-server.jar").string()), std::string::npos)
      << refused;
}

}  // namespace
}  // namespace strandel::pregen
