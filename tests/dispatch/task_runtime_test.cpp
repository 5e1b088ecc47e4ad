/*
 * Checks the life of the runtime's threads: the blocking pool grows while jobs are stuck, shrinks
 * when they are gone, and both kinds of worker outlive a job that throws. Latches fix the order of
 * events, so that thread counts are read at known moments.
 */
#include "dispatch/task_runtime.hpp"

#include <gtest/gtest.h>

#include <atomic>
#include <chrono>
#include <latch>
#include <thread>

namespace strandel {
namespace {

TEST(TaskRuntimeTest, BlockingPoolGrowsOnDemandAndRetiresIdleThreads) {
  TaskRuntime runtime({.runtime_workers = 1, .max_blocking_threads = 64,
                       .blocking_idle_timeout = std::chrono::milliseconds(100)});
  // Opens only when all eight jobs are running at the same time; a pool that queued one behind
  // another would hang here.
  std::latch all_started(8);
  std::latch release(1);
  for (int i = 0; i < 8; ++i) {
    runtime.spawn_blocking([&] {
      all_started.count_down();
      release.wait();
    });
  }
  // Eight jobs that block at once need eight threads; none waits for another.
  all_started.wait();
  // All eight are still held by release, so no thread can have retired yet.
  EXPECT_EQ(runtime.blocking_threads(), 8u);
  release.count_down();
  auto deadline = std::chrono::steady_clock::now() + std::chrono::seconds(10);
  // The idle timeout is 100 ms; the ten-second limit only keeps a failure from looping forever.
  while (runtime.blocking_threads() != 0 && std::chrono::steady_clock::now() < deadline) {
    std::this_thread::sleep_for(std::chrono::milliseconds(20));
  }
  EXPECT_EQ(runtime.blocking_threads(), 0u);
}

TEST(TaskRuntimeTest, EscapingExceptionsDoNotStopWorkers) {
  TaskRuntime runtime({.runtime_workers = 1});
  std::atomic<int> done{0};
  runtime.spawn([] { throw std::runtime_error("runtime task"); });
  // Throws an int, so a handler for std::exception alone would not be enough.
  runtime.spawn_blocking([] { throw 7; });
  std::latch finished(2);
  runtime.spawn([&] { ++done; finished.count_down(); });
  runtime.spawn_blocking([&] { ++done; finished.count_down(); });
  // Both later jobs must run for the latch to open, which shows that the workers survived the
  // throws.
  finished.wait();
  EXPECT_EQ(done, 2);
}

}  // namespace
}  // namespace strandel
