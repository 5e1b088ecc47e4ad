#pragma once
// Call-level crash injection for tests of code that must survive a kill at
// any moment (the updater's swap, chunk resets).
//
// The shim (crash_shim.c, built as a small shared library) is loaded into a
// program started by the test with LD_PRELOAD. It counts every call that
// changes a file under the watched folder: open/openat with O_CREAT, O_TRUNC
// or write access, creat, write/pwrite, fsync/fdatasync,
// rename/renameat/renameat2, link/linkat, unlink/unlinkat, remove, rmdir,
// mkdir/mkdirat and copy_file_range. Each counted call is logged; at call k
// the process is killed with SIGKILL before the call runs (or, with
// mid_write, halfway through a write), stopped with SIGSTOP, or made to fail
// with an error number while the process goes on.
//
// Typical use:
//   1. Run the program once with a plan that only logs (no `at`), and read
//      the log with read_crash_log: its size N is the number of calls.
//   2. For k in 1..N (and again with mid_write), prepare a fresh folder, run
//      with {.at = k}, wait for the kill, and check the files on disk.
//   A target that makes its calls on several threads numbers them differently
//   from run to run: to act at one point, name it by path with .at_path.
// Link strandel_crash_harness and pass crash_env(plan) as extra environment
// to ChildProcess. The shim removes itself from LD_PRELOAD, so programs the
// target starts run plainly.

#include <filesystem>
#include <optional>
#include <string>
#include <utility>
#include <vector>

namespace strandel::testing {

struct CrashPlan {
  std::filesystem::path watched;  // calls on paths under this folder count
  std::filesystem::path log;      // keep it outside `watched`
  std::optional<long> at;         // 1-based call to act on; none: only count
  // Instead of `at`: the first call whose path contains at_path (and whose
  // name starts with at_call), for a target whose threads interleave calls.
  std::optional<std::string> at_path;
  std::string at_call;
  bool mid_write = false;         // cut a write at `at` in half first
  bool stop = false;              // SIGSTOP instead of SIGKILL
  // Instead of a signal: the call fails with this error number and the
  // program goes on, as with a full disk (ENOSPC) or a failing one (EIO).
  std::optional<int> fail_errno;
};

std::vector<std::pair<std::string, std::string>> crash_env(const CrashPlan& plan);

struct CrashCall {
  long index = 0;
  std::string call;  // "rename", "write", ...
  std::string path;  // absolute; for two-path calls the first watched one
  bool half_written = false;
};

std::vector<CrashCall> read_crash_log(const std::filesystem::path& log);

}  // namespace strandel::testing
