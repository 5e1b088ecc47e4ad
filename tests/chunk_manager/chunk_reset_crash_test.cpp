// A chunk reset, and a restore, killed at every call that changes a file
// (and halfway through every write), each on a fresh world: a restore in a
// new process always gives the world back byte for byte, with no staging
// file left in it. The call log of an uncrashed reset shows that nothing in
// the world is renamed before the copies and the manifest are on disk, and
// that each world folder is synced before the journal names its file. A
// reset stopped midway keeps the world's session.lock to itself.

#include <gtest/gtest.h>

#include <csignal>
#include <fstream>
#include <memory>
#include <ranges>
#include <thread>

#include "chunk_manager/chunk_manager.hpp"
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
                                     const std::vector<std::pair<std::string, std::string>>& env = {}) {
    json args{{"profileId", "p1"}, {"dimensionId", "minecraft:overworld"}, {"operationId", "op"}};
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
  Run run(const std::string& command, const std::vector<std::pair<std::string, std::string>>& env = {}) {
    return finish(*start(command, env));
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
      return c.call.starts_with("rename") && c.path.starts_with(package + "/journal.");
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
  // Calls are numbered alike in every fresh world; the counted one names its own paths.
  std::vector<CrashCall> calls;
  std::string world;
  {
    FreshWorld counted;
    calls = count_calls(counted, "reset_managed_world_chunks", logs / "count.log");
    world = counted.world.string() + "/";
  }
  auto renames = calls | std::views::filter([&](const CrashCall& c) {
                   return c.call.starts_with("rename") && c.path.starts_with(world);
                 });
  auto second = std::ranges::next(renames.begin(), 1, renames.end());
  ASSERT_NE(second, renames.end());

  CrashPlan plan{.watched = fresh.root, .log = logs / "stop.log", .at = second->index, .stop = true};
  auto reset = fresh.start("reset_managed_world_chunks", crash_env(plan));
  ASSERT_TRUE(stopped(reset->pid()));
  EXPECT_NE(snapshot_files(fresh.world), fresh.original);  // the first file is already reset

  {
    LockHolder game(fresh.world / "session.lock");
    EXPECT_FALSE(game.locked());
  }
  const std::string held = "error: managed world appears to be running; session.lock is held";
  EXPECT_EQ(fresh.run("restore_managed_world_chunks").output, held);
  EXPECT_EQ(fresh.run("reset_managed_world_chunks").output, held);

  ASSERT_EQ(::kill(reset->pid(), SIGCONT), 0);
  const auto finished = FreshWorld::finish(*reset);
  ASSERT_EQ(finished.exit_code, 0) << finished.output;
  ASSERT_EQ(fresh.run("restore_managed_world_chunks").exit_code, 0);
  EXPECT_EQ(snapshot_files(fresh.world), fresh.original);
}

TEST(ChunkResetCrash, RestoreKilledAtEveryCallIsRunAgain) { kill_everywhere("restore_managed_world_chunks", true); }

}  // namespace
}  // namespace strandel::testing
