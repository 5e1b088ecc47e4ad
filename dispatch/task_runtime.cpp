#include "dispatch/task_runtime.hpp"

#include <string>

#include "common/panic.hpp"
#include "common/thread_name.hpp"

namespace strandel {

namespace {
void run_guarded(std::function<void()>& fn) {
  try {
    fn();
  } catch (...) {
    report_panic(current_exception_text());
  }
}
}  // namespace

TaskRuntime::TaskRuntime(TaskRuntimeOptions options) : options_(options) {
  if (options_.runtime_workers == 0) options_.runtime_workers = 1;
  for (std::size_t i = 0; i < options_.runtime_workers; ++i) {
    runtime_threads_.emplace_back([this, i] { runtime_loop(i); });
  }
}

TaskRuntime::~TaskRuntime() {
  {
    std::unique_lock lock(mutex_);
    stopping_ = true;
    runtime_cv_.notify_all();
    blocking_cv_.notify_all();
  }
  for (auto& t : runtime_threads_) t.join();
  {
    // A job still running is waited for.
    std::unique_lock lock(mutex_);
    drained_cv_.wait(lock, [this] { return blocking_live_.empty(); });
  }
  join_retired();
}

void TaskRuntime::spawn(std::function<void()> task) {
  std::lock_guard lock(mutex_);
  runtime_queue_.push_back(std::move(task));
  runtime_cv_.notify_one();
}

void TaskRuntime::spawn_blocking(std::function<void()> job) {
  join_retired();
  std::lock_guard lock(mutex_);
  blocking_queue_.push_back(std::move(job));
  // Every queued job needs an idle thread; start one when there are fewer
  // idle threads than queued jobs. The new thread waits for this lock before
  // it looks for itself among the live ones.
  if (blocking_idle_ < blocking_queue_.size() && blocking_live_.size() < options_.max_blocking_threads) {
    std::size_t index = blocking_started_++;
    std::thread thread([this, index] {
      set_thread_name("qrn-blocking-" + std::to_string(index));
      blocking_loop();
    });
    const std::thread::id id = thread.get_id();
    blocking_live_.emplace(id, std::move(thread));
    ++blocking_idle_;
  }
  blocking_cv_.notify_one();
}

void TaskRuntime::join_retired() {
  std::vector<std::thread> retired;
  {
    std::lock_guard lock(mutex_);
    retired.swap(blocking_retired_);
  }
  // Outside the lock: a retired thread may still be ending.
  for (auto& t : retired) t.join();
}

std::size_t TaskRuntime::blocking_threads() const {
  std::lock_guard lock(mutex_);
  return blocking_live_.size();
}

void TaskRuntime::runtime_loop(std::size_t index) {
  set_thread_name("qrn-runtime-" + std::to_string(index));
  std::unique_lock lock(mutex_);
  for (;;) {
    runtime_cv_.wait(lock, [this] { return stopping_ || !runtime_queue_.empty(); });
    if (runtime_queue_.empty()) return;  // stopping and drained
    auto task = std::move(runtime_queue_.front());
    runtime_queue_.pop_front();
    lock.unlock();
    run_guarded(task);
    lock.lock();
  }
}

void TaskRuntime::blocking_loop() {
  std::unique_lock lock(mutex_);
  for (;;) {
    bool woke = blocking_cv_.wait_for(lock, options_.blocking_idle_timeout,
                                      [this] { return stopping_ || !blocking_queue_.empty(); });
    if (blocking_queue_.empty() && (!woke || stopping_)) break;  // idle too long, or shutting down
    if (blocking_queue_.empty()) continue;
    auto job = std::move(blocking_queue_.front());
    blocking_queue_.pop_front();
    --blocking_idle_;
    lock.unlock();
    run_guarded(job);
    job = nullptr;  // release captures before counting ourselves idle
    lock.lock();
    ++blocking_idle_;
  }
  --blocking_idle_;
  auto self = blocking_live_.extract(std::this_thread::get_id());
  blocking_retired_.push_back(std::move(self.mapped()));
  drained_cv_.notify_all();
}

}  // namespace strandel
