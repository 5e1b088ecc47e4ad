#pragma once
// The runtime that page commands run on: a small fixed set of runtime workers
// for short tasks, and a growable blocking pool whose threads start on demand
// and retire when idle, so a job that blocks for minutes never starves others.
// The runtime owns every thread it starts and joins each one: a thread still
// ending while the process exits would race the libraries' at-exit clean-up
// (OpenSSL frees every thread's state there and again when the thread ends).

#include <chrono>
#include <condition_variable>
#include <cstddef>
#include <deque>
#include <functional>
#include <mutex>
#include <thread>
#include <unordered_map>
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
  // Finishes queued work, waits for running jobs, then joins every thread.
  // Never run it on one of the runtime's own threads.
  ~TaskRuntime();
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
  // Joins the blocking threads that have retired so far.
  void join_retired();

  TaskRuntimeOptions options_;
  mutable std::mutex mutex_;
  std::condition_variable runtime_cv_;
  std::condition_variable blocking_cv_;
  std::condition_variable drained_cv_;
  std::deque<std::function<void()>> runtime_queue_;
  std::deque<std::function<void()>> blocking_queue_;
  std::vector<std::thread> runtime_threads_;
  // Blocking threads still in their loop, and those that left it: a thread
  // cannot join itself, so whoever comes next (a spawn, the destructor)
  // joins the retired ones.
  std::unordered_map<std::thread::id, std::thread> blocking_live_;
  std::vector<std::thread> blocking_retired_;
  std::size_t blocking_idle_ = 0;
  std::size_t blocking_started_ = 0;
  bool stopping_ = false;
};

}  // namespace strandel
