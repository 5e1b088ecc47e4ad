// The updater killed at every call that changes a file of the installation
// or the staging: whatever the moment, both installed executables are whole
// (old or new), and while the update is not confirmed the old copy of each
// replaced one is kept in "rollback".

#include <gtest/gtest.h>

#include <filesystem>

#include "tests/support/crash_harness.hpp"
#include "tests/updater/updater_fixture.hpp"

namespace strandel::testing {
namespace {

namespace fs = std::filesystem;
using namespace std::chrono_literals;

struct Scenario {
  const char* mode;
  std::chrono::milliseconds wait;
};

// The ASSERT macros return from this function only, so after a failure the caller still goes on to
// its next check.
void expect_whole(const StagedUpdate& staged, const fs::path& target, const std::string& old_bytes,
                  const std::string& new_bytes, const std::string& name, const std::string& where) {
  ASSERT_TRUE(fs::is_regular_file(target)) << where;
  std::string now = file_text(target);
  ASSERT_TRUE(now == old_bytes || now == new_bytes) << where << ": " << target << " is neither version";
  // An unreadable journal gives an empty phase, which also differs from "confirmed", so the old
  // copy is demanded then too.
  if (now == new_bytes && staged.phase() != "confirmed") {
    fs::path kept = staged.staging_dir() / "rollback" / name;
    ASSERT_TRUE(fs::is_regular_file(kept)) << where << ": no old copy of " << name;
    EXPECT_EQ(file_text(kept), old_bytes) << where;
  }
}

class UpdaterCrash : public ::testing::TestWithParam<Scenario> {};

// A first run without a kill point logs the calls. Each one is then replayed with the updater
// killed at that index, and every write once more, killed halfway.
TEST_P(UpdaterCrash, EveryCallLeavesAWorkingInstallation) {
  const auto scenario = GetParam();
  TempDir logs;
  std::vector<CrashCall> calls;
  {
    StagedUpdate staged;
    CrashPlan plan{.watched = staged.root(), .log = logs / "count.log"};
    auto run = staged.run(scenario.mode, scenario.wait, crash_env(plan));
    ASSERT_EQ(run.exit_code, std::string(scenario.mode) == "confirm" ? 0 : 1);
    calls = read_crash_log(plan.log);
  }
  // With an empty log the loops below would pass without testing anything.
  ASSERT_GT(calls.size(), 10u);
  for (bool mid_write : {false, true}) {
    for (const auto& call : calls) {
      if (mid_write && call.call != "write") continue;
      // Every kill needs a fresh installation, as the previous one was left half updated. The
      // index comes from the counting run, so it fits only while the updater makes its calls in
      // the same order.
      StagedUpdate staged;
      CrashPlan plan{.watched = staged.root(),
                     .log = logs / ("run-" + std::to_string(call.index) + ".log"),
                     .at = call.index,
                     .mid_write = mid_write};
      auto run = staged.run(scenario.mode, scenario.wait, crash_env(plan));
      const std::string where = std::to_string(call.index) + " " + call.call + " " + call.path +
                                (mid_write ? " (half written)" : "");
      // 128 + 9 = 137 shows that the kill really happened; a run that never reached the index
      // would end with its own code.
      ASSERT_EQ(run.exit_code, 128 + SIGKILL) << where;
      expect_whole(staged, staged.app_path(), staged.old_app, staged.new_app, "orven_strandel_next", where);
      expect_whole(staged, staged.updater_path(), staged.old_updater, staged.new_updater, "strandel_updater", where);
      EXPECT_TRUE(staged.phase().has_value()) << where << ": the journal is unreadable";
    }
  }
}

// The mode becomes part of the test name, so it must be unique and free of characters such as "-".
INSTANTIATE_TEST_SUITE_P(Outcomes, UpdaterCrash,
                         ::testing::Values(Scenario{"confirm", 10s}, Scenario{"never", 300ms}),
                         [](const auto& info) { return std::string(info.param.mode); });

}  // namespace
}  // namespace strandel::testing
