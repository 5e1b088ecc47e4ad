// A chunk reset, and a restore, killed at every call that changes a file
// (and halfway through every write), each on a fresh world: a restore in a
// new process always gives the world back byte for byte, with no staging
// file left in it. The call log of an uncrashed reset shows that nothing in
// the world is renamed before the copies and the manifest are on disk, and
// that each world folder is synced before the journal names its file. A
// reset stopped midway keeps the world's session.lock to itself; one killed
// before its first rename or while copying leaves nothing a listing does not
// clean up; one that meets a file changed after its backup stops there. A
// reset whose calls fail (a full disk) instead of being killed always ends
// with a journal that says where it stopped.

#include <gtest/gtest.h>

#include <cerrno>
#include <csignal>
#include <fstream>
#include <memory>
#include <ranges>
#include <thread>

#include "chunk_manager/chunk_operations.hpp"
#include "tests/chunk_manager/reset_world_fixture.hpp"
#include "tests/support/app_env.hpp"
#include "tests/support/child_process.hpp"
#include "tests/support/crash_harness.hpp"
#include "tests/support/lock_holder.hpp"

namespace strandel::testing {
namespace {

namespace fs = std::filesystem;
using namespace std::chrono_literals;

struct Run {
  int exit_code = -1;
  std::string output;
};

class FreshWorld {
 public:
  FreshWorld() : root(fs::canonical(dir.path())), world(root / "world") {
    config = *app_config_dir(test_app_handle(temp_app_folders(dir)));
    write_reset_world(config, world);
    original = snapshot_files(world);
  }
  std::unique_ptr<ChildProcess> start(const std::string& command,
                                     const std::vector<std::pair<std::string, std::string>>& env = {},
                                     json args = json::object()) {
    args["profileId"] = "p1";
    if (command != "list_managed_world_chunk_operations") {
      if (!args.contains("operationId")) args["operationId"] = "op";
      if (command != "discard_managed_world_chunk_operation") args["dimensionId"] = "minecraft:overworld";
    }
    if (command == "reset_managed_world_chunks") {
      args["chunks"] = reset_selection();
      args["protectionOverrideIds"] = json::array();
    }
    return std::make_unique<ChildProcess>(STRANDEL_CHUNK_COMMAND_RUNNER,
                                          std::vector<std::string>{dir.path().string(), command, args.dump()}, env);
  }
  static Run finish(ChildProcess& child) {
    Run out;
    if (auto line = child.read_line(60s)) out.output = *line;
    out.exit_code = child.wait(60s).value_or(-1);
    return out;
  }
  Run run(const std::string& command, const std::vector<std::pair<std::string, std::string>>& env = {},
          json args = json::object()) {
    return finish(*start(command, env, std::move(args)));
  }
  fs::path package() const { return config / "chunk-operations" / "p1" / "op"; }

  TempDir dir;
  fs::path root;
  fs::path world;
  fs::path config;
  std::map<std::string, std::string> original;
};

std::vector<CrashCall> count_calls(FreshWorld& fresh, const std::string& command, const fs::path& log) {
  CrashPlan plan{.watched = fresh.root, .log = log};
  auto run = fresh.run(command, crash_env(plan));
  EXPECT_EQ(run.exit_code, 0) << run.output;
  return read_crash_log(log);
}


TEST(ChunkResetCrash, CallLogSyncsCopiesManifestAndFoldersFirst) {
  TempDir logs;
  FreshWorld fresh;
  auto calls = count_calls(fresh, "reset_managed_world_chunks", logs / "count.log");
  const std::string world = fresh.world.string() + "/";
  const std::string package = fresh.package().string();
  auto in_world = [&](const CrashCall& c) { return c.path.starts_with(world); };
  auto first_world_rename = std::ranges::find_if(calls, [&](const auto& c) { return c.call.starts_with("rename") && in_world(c); });
  ASSERT_NE(first_world_rename, calls.end());
  auto synced_before = [&](const std::string& path) {
    return std::any_of(calls.begin(), first_world_rename,
                       [&](const auto& c) { return c.call == "fsync" && c.path == path; });
  };
  auto manifest = fresh.package() / "manifest.json";
  for (const char* entry : {"region/r.-1.-1.mca", "entities/r.0.0.mca", "poi/r.0.0.mca"}) {
    EXPECT_TRUE(synced_before(package + "/" + entry)) << entry;
  }
  for (const char* folder : {"", "/region", "/entities", "/poi"}) EXPECT_TRUE(synced_before(package + folder)) << folder;
  EXPECT_TRUE(std::any_of(calls.begin(), first_world_rename, [&](const auto& c) {
    return c.call.starts_with("rename") && c.path.starts_with(package + "/.manifest.json");
  }));

  // Between a world file's rename and the journal's next rename, its folder is synced.
  for (auto it = calls.begin(); it != calls.end(); ++it) {
    if (!it->call.starts_with("rename") || !in_world(*it)) continue;
    const std::string folder = fs::path(it->path).parent_path().string();
    auto journal = std::find_if(it, calls.end(), [&](const auto& c) {
      return c.call.starts_with("rename") && c.path.starts_with(package + "/.journal.json.");
    });
    ASSERT_NE(journal, calls.end());
    EXPECT_TRUE(std::any_of(it, journal, [&](const auto& c) { return c.call == "fsync" && c.path == folder; }))
        << it->path;
  }
}

// Kills `command` at each call (after `prepare` on a fresh world), then
// restores in a new process.
void kill_everywhere(const std::string& command, bool reset_first) {
  TempDir logs;
  std::vector<CrashCall> calls;
  {
    FreshWorld fresh;
    if (reset_first) {
      ASSERT_EQ(fresh.run("reset_managed_world_chunks").exit_code, 0);
    }
    calls = count_calls(fresh, command, logs / "count.log");
  }
  ASSERT_GT(calls.size(), 20u);
  for (bool mid_write : {false, true}) {
    for (const auto& call : calls) {
      if (mid_write && call.call != "write") continue;
      FreshWorld fresh;
      if (reset_first) {
        ASSERT_EQ(fresh.run("reset_managed_world_chunks").exit_code, 0);
      }
      const auto before = snapshot_files(fresh.world);
      CrashPlan plan{.watched = fresh.root,
                     .log = logs / ("run-" + std::to_string(call.index) + ".log"),
                     .at = call.index,
                     .mid_write = mid_write};
      const std::string where =
          std::to_string(call.index) + " " + call.call + " " + call.path + (mid_write ? " (half written)" : "");
      ASSERT_EQ(fresh.run(command, crash_env(plan)).exit_code, 128 + SIGKILL) << where;
      auto restored = fresh.run("restore_managed_world_chunks");
      if (restored.exit_code != 0) {
        EXPECT_EQ(snapshot_files(fresh.world), before) << where << ": " << restored.output;
        continue;
      }
      auto again = fresh.run("restore_managed_world_chunks");
      EXPECT_EQ(again.exit_code, 0) << where << ": " << again.output;
      EXPECT_EQ(snapshot_files(fresh.world), fresh.original) << where;
    }
  }
}

TEST(ChunkResetCrash, ResetKilledAtEveryCallIsRestored) { kill_everywhere("reset_managed_world_chunks", false); }

bool stopped(pid_t pid) {
  for (int i = 0; i < 600; ++i) {
    std::ifstream stat("/proc/" + std::to_string(pid) + "/stat");
    std::string line;
    std::getline(stat, line);
    const auto close = line.rfind(')');
    if (close != std::string::npos && line.size() > close + 2 && line[close + 2] == 'T') return true;
    std::this_thread::sleep_for(100ms);
  }
  return false;
}

// A reset stopped between its first and second world file holds the
// world's session.lock: a game taking it, a restore and a second reset are
// all refused. Let go, it finishes, and a restore gives the world back.
TEST(ChunkResetCrash, ResetStoppedMidwayHoldsTheSessionLock) {
  TempDir logs;
  FreshWorld fresh;
  CrashPlan plan{.watched = fresh.root,
                 .log = logs / "stop.log",
                 .at_path = "/region/" + candidate_name("r.0.0.mca"),
                 .at_call = "rename",
                 .stop = true};
  auto reset = fresh.start("reset_managed_world_chunks", crash_env(plan));
  ASSERT_TRUE(stopped(reset->pid()));
  EXPECT_NE(snapshot_files(fresh.world), fresh.original);  // the first file is already reset

  {
    LockHolder game(fresh.world / "session.lock");
    EXPECT_FALSE(game.locked());
  }
  const std::string held = "error: managed world appears to be running; session.lock is held";
  EXPECT_EQ(fresh.run("restore_managed_world_chunks").output, held);
  EXPECT_EQ(fresh.run("reset_managed_world_chunks", {}, json{{"operationId", "second"}}).output, held);
  // Its package is there already: refused before the world is looked at.
  EXPECT_EQ(fresh.run("reset_managed_world_chunks").output, "error: operations package already exists");

  ASSERT_EQ(::kill(reset->pid(), SIGCONT), 0);
  const auto finished = FreshWorld::finish(*reset);
  ASSERT_EQ(finished.exit_code, 0) << finished.output;
  ASSERT_EQ(fresh.run("restore_managed_world_chunks").exit_code, 0);
  EXPECT_EQ(snapshot_files(fresh.world), fresh.original);
}

// Killed after its manifest and journal, with candidates written but none
// renamed yet: the next listing removes the candidates, and the package
// says that nothing was reset.
TEST(ChunkResetCrash, ResetKilledBeforeItsFirstActivationIsCleanedByTheListing) {
  TempDir logs;
  FreshWorld fresh;
  CrashPlan plan{.watched = fresh.root, .log = logs / "kill.log", .at_path = fresh.world.string() + "/", .at_call = "rename"};
  ASSERT_EQ(fresh.run("reset_managed_world_chunks", crash_env(plan)).exit_code, 128 + SIGKILL);
  EXPECT_FALSE(staging_files(fresh.world).empty());

  const auto listed = fresh.run("list_managed_world_chunk_operations");
  ASSERT_EQ(listed.exit_code, 0) << listed.output;
  const json packages = json::parse(listed.output);
  ASSERT_EQ(packages.size(), 1u);
  EXPECT_EQ(packages[0]["journalState"], "resetting");
  EXPECT_EQ(packages[0]["completedFiles"], 0);
  EXPECT_EQ(snapshot_files(fresh.world), fresh.original);
}

// Killed while copying: the package has no manifest, is listed as
// interrupted and can only be discarded; the world was never touched.
TEST(ChunkResetCrash, ResetKilledWhileCopyingLeavesAnInterruptedPackage) {
  TempDir logs;
  FreshWorld fresh;
  CrashPlan plan{
      .watched = fresh.root, .log = logs / "kill.log", .at_path = fresh.package().string() + "/region/", .at_call = "write"};
  ASSERT_EQ(fresh.run("reset_managed_world_chunks", crash_env(plan)).exit_code, 128 + SIGKILL);
  EXPECT_EQ(snapshot_files(fresh.world), fresh.original);

  const auto listed = fresh.run("list_managed_world_chunk_operations");
  ASSERT_EQ(listed.exit_code, 0) << listed.output;
  EXPECT_EQ(json::parse(listed.output)[0]["journalState"], "interrupted");
  EXPECT_EQ(fresh.run("restore_managed_world_chunks").output,
            "error: chunk reset op was interrupted before any change: the world was not touched and there is nothing "
            "to restore; discard the package");
  const auto discarded = fresh.run("discard_managed_world_chunk_operation");
  EXPECT_EQ(discarded.output, "null");
  EXPECT_FALSE(fs::exists(fresh.package()));
  EXPECT_EQ(snapshot_files(fresh.world), fresh.original);
}

// A file changed by someone else after its backup stops the reset before
// that file: replaced just after the manifest is written (a new file at its
// name), or rewritten in place just before its candidate is written from it
// (its bytes no longer match the backed-up digest). Its newer content stays,
// the journal names it, and a restore overwrites it only when told the user
// confirmed.
TEST(ChunkResetCrash, AFileChangedAfterTheBackupStopsTheResetThere) {
  TempDir logs;
  for (bool in_place : {false, true}) {
    SCOPED_TRACE(in_place ? "rewritten in place" : "replaced");
    FreshWorld fresh;
    CrashPlan plan{.watched = fresh.root,
                   .log = logs / "stop.log",
                   .at_path = in_place ? "/region/" + candidate_name("r.0.0.mca") : "/.journal.json.",
                   .stop = true};
    auto reset = fresh.start("reset_managed_world_chunks", crash_env(plan));
    ASSERT_TRUE(stopped(reset->pid()));
    const fs::path changed = fresh.world / "region" / "r.0.0.mca";
    const std::string newer = RegionWriter().put(chunk_index(1, 2), "played on").bytes();
    if (in_place) {
      write_file(changed, newer);
    } else {
      EXPECT_TRUE(fs::exists(fresh.package() / "manifest.json"));
      write_file(fresh.root / "elsewhere.mca", newer);
      fs::rename(fresh.root / "elsewhere.mca", changed);
    }
    ASSERT_EQ(::kill(reset->pid(), SIGCONT), 0);
    const auto finished = FreshWorld::finish(*reset);
    EXPECT_EQ(finished.exit_code, 1);
    EXPECT_EQ(finished.output,
              "error: chunk reset stopped: region/r.0.0.mca changed after it was backed up, so it was left as it is; "
              "1 of 6 files are reset. Restore the package to put them back, or start a new reset");
    EXPECT_TRUE(read_file(changed) == newer) << "the newer content was lost";
    EXPECT_TRUE(staging_files(fresh.world).empty());
    const json journal = json::parse(read_file(fresh.package() / "journal.json"));
    EXPECT_EQ(journal["state"], "stopped");
    EXPECT_EQ(journal["changedFile"], "region/r.0.0.mca");
    EXPECT_EQ(journal["completedFiles"], json::array({"region/r.-1.-1.mca"}));
    const json listed = json::parse(fresh.run("list_managed_world_chunk_operations").output);
    EXPECT_EQ(listed[0]["journalState"], "stopped");
    EXPECT_EQ(listed[0]["changedFile"], "region/r.0.0.mca");

    const auto stopped_world = snapshot_files(fresh.world);
    EXPECT_EQ(fresh.run("restore_managed_world_chunks").output,
              "error: restore would overwrite changes made since the reset in region/r.0.0.mca; nothing was "
              "restored. Confirm overwriting them to restore anyway");
    EXPECT_EQ(snapshot_files(fresh.world), stopped_world);
    const auto confirmed = fresh.run("restore_managed_world_chunks", {}, json{{"overwriteChanged", true}});
    ASSERT_EQ(confirmed.exit_code, 0) << confirmed.output;
    EXPECT_EQ(snapshot_files(fresh.world), fresh.original);
  }
}

TEST(ChunkResetCrash, RestoreKilledAtEveryCallIsRunAgain) { kill_everywhere("restore_managed_world_chunks", true); }

// A reset whose calls fail one at a time (a full disk at each call that
// changes a file) ends with a journal that never says "resetting": it says
// "stopped", naming where, or "completed" when the failure did not matter.
// A restore then gives the world back byte for byte.
TEST(ChunkResetCrash, ResetFailingAtEveryCallEndsStoppedAndIsRestored) {
  TempDir logs;
  std::vector<CrashCall> calls;
  {
    FreshWorld fresh;
    calls = count_calls(fresh, "reset_managed_world_chunks", logs / "count.log");
  }
  ASSERT_GT(calls.size(), 20u);
  int stopped_after_a_change = 0;
  for (const auto& call : calls) {
    FreshWorld fresh;
    CrashPlan plan{.watched = fresh.root,
                   .log = logs / ("fail-" + std::to_string(call.index) + ".log"),
                   .at = call.index,
                   .fail_errno = ENOSPC};
    const std::string where = std::to_string(call.index) + " " + call.call + " " + call.path;
    const auto reset = fresh.run("reset_managed_world_chunks", crash_env(plan));
    ASSERT_TRUE(reset.exit_code == 0 || reset.exit_code == 1) << where << ": " << reset.output;
    const bool changed = snapshot_files(fresh.world) != fresh.original;
    const fs::path journal_file = fresh.package() / "journal.json";
    if (fs::exists(journal_file)) {
      const json journal = json::parse(read_file(journal_file));
      EXPECT_NE(journal["state"], "resetting") << where;
      if (journal["state"] == "stopped") {
        EXPECT_EQ(reset.exit_code, 1) << where;
        if (journal.contains("stoppedAt")) {
          EXPECT_NE(reset.output.find(" at " + journal["stoppedAt"].get<std::string>()), std::string::npos)
              << where << ": " << reset.output;
        }
        if (changed) {
          ++stopped_after_a_change;
          EXPECT_NE(reset.output.find("Restore the package to put them back"), std::string::npos) << where;
        }
      }
    } else {
      EXPECT_FALSE(changed) << where;
    }
    auto restored = fresh.run("restore_managed_world_chunks");
    if (restored.exit_code != 0) {
      EXPECT_EQ(snapshot_files(fresh.world), fresh.original) << where << ": " << restored.output;
      continue;
    }
    EXPECT_EQ(snapshot_files(fresh.world), fresh.original) << where;
  }
  EXPECT_GT(stopped_after_a_change, 0);
}

// Where a reset stops decides what its message and journal say: a write
// that fails while the candidates are made stops it before any world file
// changes; a sync that fails once three files are reset stops it there.
TEST(ChunkResetCrash, AFailingCallStopsTheResetWithAJournalNamingTheFile) {
  TempDir logs;
  const std::string entities = "entities/r.0.0.mca";
  struct Case {
    const char* call;
    int error;
    std::string message;
    json completed;
  } cases[] = {
      {"write", ENOSPC, "chunk reset stopped at entities/r.0.0.mca before any world file changed: could not write ",
       json::array()},
      {"fsync", EIO, "chunk reset stopped at entities/r.0.0.mca: Input/output error (os error 5); 3 of 6 files are "
                     "reset. Restore the package to put them back",
       json::array({"region/r.-1.-1.mca", "region/r.0.0.mca", "entities/r.-1.-1.mca"})},
  };
  for (const auto& c : cases) {
    SCOPED_TRACE(c.call);
    FreshWorld fresh;
    CrashPlan plan{.watched = fresh.root,
                   .log = logs / (std::string(c.call) + ".log"),
                   .at_path = "/entities/" + candidate_name("r.0.0.mca"),
                   .at_call = c.call,
                   .fail_errno = c.error};
    const auto reset = fresh.run("reset_managed_world_chunks", crash_env(plan));
    EXPECT_EQ(reset.exit_code, 1);
    EXPECT_TRUE(reset.output.starts_with("error: " + c.message)) << reset.output;
    const json journal = json::parse(read_file(fresh.package() / "journal.json"));
    EXPECT_EQ(journal["state"], "stopped");
    EXPECT_EQ(journal["stoppedAt"], entities);
    EXPECT_EQ(journal["completedFiles"], c.completed);
    EXPECT_TRUE(staging_files(fresh.world).empty());
    EXPECT_EQ(snapshot_files(fresh.world) == fresh.original, c.completed.empty());
    const json listed = json::parse(fresh.run("list_managed_world_chunk_operations").output);
    EXPECT_EQ(listed[0]["journalState"], "stopped");
    EXPECT_EQ(listed[0]["stoppedAt"], entities);
    ASSERT_EQ(fresh.run("restore_managed_world_chunks").exit_code, 0);
    EXPECT_EQ(snapshot_files(fresh.world), fresh.original);
  }
}

}  // namespace
}  // namespace strandel::testing
