/*
 * Checks how a run of indexed items is shared between the calling thread and helpers started
 * through a spawn function. Each index must be handled once, the call must not return before all
 * are done, and an exception from an item comes back to the caller. A last test bounds the
 * processor count.
 */
#include "dispatch/pool_items.hpp"

#include <gtest/gtest.h>

#include <algorithm>
#include <atomic>
#include <chrono>
#include <functional>
#include <mutex>
#include <set>
#include <stdexcept>
#include <thread>
#include <vector>

#include "dispatch/task_runtime.hpp"

namespace strandel {
namespace {

TEST(PoolItemsTest, EveryItemRunsOnceOnTheCallerAndThePool) {
  TaskRuntime runtime({.runtime_workers = 1});
  const BlockingSpawn spawn = [&](std::function<void()> job) { runtime.spawn_blocking(std::move(job)); };
  // One counter per item, atomic because items run on several threads at once.
  std::vector<std::atomic<int>> runs(500);
  std::mutex mutex;
  std::set<std::thread::id> threads;
  run_pool_items(runs.size(), 3, spawn, [&](std::size_t i) {
    ++runs[i];
    // The pause keeps the caller from finishing all 500 items before a helper has started.
    std::this_thread::sleep_for(std::chrono::microseconds(200));
    std::lock_guard lock(mutex);
    threads.insert(std::this_thread::get_id());
  });
  for (const auto& n : runs) EXPECT_EQ(n.load(), 1);
  EXPECT_GT(threads.size(), 1u);
  // Three helpers and the caller make four threads at most.
  EXPECT_LE(threads.size(), 4u);
}

TEST(PoolItemsTest, WithoutAPoolTheCallerRunsThemAll) {
  std::vector<std::size_t> order;
  // An empty spawn function leaves only the caller, so the items run in index order and the vector
  // needs no lock.
  run_pool_items(4, 7, {}, [&](std::size_t i) { order.push_back(i); });
  EXPECT_EQ(order, (std::vector<std::size_t>{0, 1, 2, 3}));
  run_pool_items(0, 7, {}, [&](std::size_t) { FAIL() << "no items, no calls"; });
}

TEST(PoolItemsTest, AnItemThatThrowsIsRethrownAfterTheRest) {
  TaskRuntime runtime({.runtime_workers = 1});
  const BlockingSpawn spawn = [&](std::function<void()> job) { runtime.spawn_blocking(std::move(job)); };
  std::atomic<int> runs{0};
  EXPECT_THROW(run_pool_items(64, 3, spawn,
                              [&](std::size_t i) {
                                ++runs;
                                if (i == 5) throw std::runtime_error("item 5");
                              }),
               std::runtime_error);
  // Item 5 throws, yet the count reaches 64: the other items still run before the exception is
  // passed on.
  EXPECT_EQ(runs.load(), 64);
}

TEST(PoolItemsTest, ProcessorsAreCountedFromTheAffinityAndQuota) {
  auto processors = available_processors();
  ASSERT_TRUE(processors.has_value());
  EXPECT_GE(*processors, 1u);
  // hardware_concurrency may return 0 when the number is unknown, so the upper bound is held at 1
  // or more.
  EXPECT_LE(*processors, std::max(1u, std::thread::hardware_concurrency()));
}

}  // namespace
}  // namespace strandel
