#pragma once
// The runtime that page commands run on: a small fixed set of runtime workers
// for short tasks, and a growable blocking pool whose threads start on demand
// and retire when idle, so a job that blocks for minutes never starves others.

#include <chrono>
#include <condition_variable>
#include <cstddef>
#include <deque>
#include <functional>
#include <mutex>
#include <thread>
#include <vector>

namespace strandel {

struct TaskRuntimeOptions {
  std::size_t runtime_workers = 4;
  std::size_t max_blocking_threads = 512;
  std::chrono::milliseconds blocking_idle_timeout{10'000};
};

class TaskRuntime {
 public:
  explicit TaskRuntime(TaskRuntimeOptions options = {});
  ~TaskRuntime();  // finishes queued work, then joins every thread
  TaskRuntime(const TaskRuntime&) = delete;
  TaskRuntime& operator=(const TaskRuntime&) = delete;

  // Short work on a runtime worker. Exceptions escaping the task are reported
  // as panics and swallowed.
  void spawn(std::function<void()> task);
  // Work that may block for long; a new thread starts when none is idle.
  void spawn_blocking(std::function<void()> job);

  std::size_t blocking_threads() const;  // live threads of the blocking pool

 private:
  void runtime_loop(std::size_t index);
  void blocking_loop();

  TaskRuntimeOptions options_;
  mutable std::mutex mutex_;
  std::condition_variable runtime_cv_;
  std::condition_variable blocking_cv_;
  std::condition_variable drained_cv_;
  std::deque<std::function<void()>> runtime_queue_;
  std::deque<std::function<void()>> blocking_queue_;
  std::vector<std::thread> runtime_threads_;
  std::size_t blocking_live_ = 0;
  std::size_t blocking_idle_ = 0;
  std::size_t blocking_started_ = 0;
  bool stopping_ = false;
};

}  // namespace strandel
