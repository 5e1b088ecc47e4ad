/*
 * Hands out item numbers from one atomic counter to the calling thread and its helper jobs, then
 * blocks until a mutex-guarded count shows every item finished. The processor count starts from
 * CPU affinity, falls back to the hardware count, and is lowered by a smaller cgroup quota.
 */
#include "dispatch/pool_items.hpp"

#include <sched.h>

#include <algorithm>
#include <atomic>
#include <condition_variable>
#include <exception>
#include <fstream>
#include <optional>
#include <string>
#include <memory>
#include <mutex>
#include <thread>

namespace strandel {

namespace {

// Shared with the helper jobs, which may outlive the call by a moment.
struct ItemRun {
  std::size_t count = 0;
  // Borrowed from the caller of run_pool_items. A helper that starts late draws a number at or
  // above count and returns before it touches this.
  const std::function<void(std::size_t)>* work = nullptr;  // valid while items remain unfinished
  std::atomic<std::size_t> next{0};
  std::mutex mutex;
  std::condition_variable all_done;
  std::size_t finished = 0;
  std::exception_ptr failure;
};

void take_items(ItemRun& run) {
  for (;;) {
    // Each number goes to one thread. The counter runs past count, because every participant draws
    // one number too many before it stops.
    const std::size_t i = run.next.fetch_add(1);
    if (i >= run.count) return;
    std::exception_ptr failure;
    try {
      (*run.work)(i);
    } catch (...) {
      // Held rather than thrown, so the item still counts as finished and the waiting caller is
      // woken.
      failure = std::current_exception();
    }
    std::lock_guard lock(run.mutex);
    // The first failure recorded wins, which need not be the one with the lowest index.
    if (failure && !run.failure) run.failure = failure;
    if (++run.finished == run.count) run.all_done.notify_all();
  }
}

// The CPU quota of the process's cgroup (v2, then v1), in whole processors.
std::optional<std::size_t> cgroup_cpu_limit() {
  auto limit = [](double quota, double period) -> std::optional<std::size_t> {
    if (quota <= 0 || period <= 0) return std::nullopt;
    // Fractions are cut: 150000 over 100000 gives 1, and 50000 over 100000 gives 0, raised to 1.
    return std::max<std::size_t>(1, static_cast<std::size_t>(quota / period));
  };
  if (std::ifstream v2("/sys/fs/cgroup/cpu.max"); v2) {
    std::string quota;
    double period = 0;
    if (v2 >> quota >> period && quota != "max") {
      try {
        return limit(std::stod(quota), period);
      } catch (const std::exception&) {
        return std::nullopt;
      }
    }
    return std::nullopt;
  }
  std::ifstream quota_file("/sys/fs/cgroup/cpu/cpu.cfs_quota_us");
  std::ifstream period_file("/sys/fs/cgroup/cpu/cpu.cfs_period_us");
  double quota = 0, period = 0;
  if (quota_file >> quota && period_file >> period) return limit(quota, period);
  return std::nullopt;
}

}  // namespace

std::optional<std::size_t> available_processors() {
  std::optional<std::size_t> count;
  cpu_set_t set;
  CPU_ZERO(&set);
  if (sched_getaffinity(0, sizeof(set), &set) == 0) count = static_cast<std::size_t>(CPU_COUNT(&set));
  if (!count || *count == 0) {
    const unsigned hardware = std::thread::hardware_concurrency();
    count = hardware ? std::optional<std::size_t>(hardware) : std::nullopt;
  }
  if (auto quota = cgroup_cpu_limit(); quota && count) count = std::min(*count, *quota);
  return count;
}

void run_pool_items(std::size_t count, std::size_t helpers, const BlockingSpawn& spawn,
                    const std::function<void(std::size_t)>& work) {
  if (count == 0) return;
  auto run = std::make_shared<ItemRun>();
  run->count = count;
  run->work = &work;
  if (spawn) {
    // The calling thread takes items too, so count - 1 helpers are enough; the early return for
    // zero keeps the subtraction from wrapping.
    helpers = std::min(helpers, count - 1);
    for (std::size_t h = 0; h < helpers; ++h) {
      try {
        spawn([run] { take_items(*run); });
      } catch (...) {
        break;  // the calling thread still does every item left
      }
    }
  }
  take_items(*run);
  std::unique_lock lock(run->mutex);
  // The caller has run out of items here, but helpers may still be working on theirs.
  run->all_done.wait(lock, [&] { return run->finished == run->count; });
  if (run->failure) std::rethrow_exception(run->failure);
}

}  // namespace strandel
