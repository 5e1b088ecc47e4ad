#include <atomic>
#include <condition_variable>
#include <map>
#include <mutex>

#include "chunk_manager/chunk_operations.hpp"

namespace strandel {

namespace {

// Process-wide: the window and the exit ask about runs that page calls,
// control requests or scripts started on the blocking pool.
struct Runs {
  std::mutex lock;
  std::condition_variable ended;
  std::map<std::uint64_t, std::string> running;  // by run number: the oldest first
  std::uint64_t next = 0;
  std::atomic<bool> stopping{false};  // asked at every file boundary
};

Runs& runs() {
  static Runs* all = new Runs();  // never destroyed: the process may end with runs in flight
  return *all;
}

}  // namespace

ChunkOperationRun::ChunkOperationRun(std::string kind) {
  Runs& all = runs();
  std::lock_guard hold(all.lock);
  run_ = ++all.next;
  all.running.emplace(run_, std::move(kind));
}

ChunkOperationRun::~ChunkOperationRun() {
  Runs& all = runs();
  {
    std::lock_guard hold(all.lock);
    all.running.erase(run_);
  }
  all.ended.notify_all();
}

bool ChunkOperationRun::stopping() { return runs().stopping.load(); }

std::optional<RunningChunkOperation> running_chunk_operation() {
  Runs& all = runs();
  std::lock_guard hold(all.lock);
  if (all.running.empty()) return std::nullopt;
  const auto& [run, kind] = *all.running.begin();
  return RunningChunkOperation{kind, run};
}

void stop_chunk_operations(std::chrono::milliseconds wait) {
  Runs& all = runs();
  std::unique_lock hold(all.lock);
  all.stopping = true;
  all.ended.wait_for(hold, wait, [&] { return all.running.empty(); });
}

}  // namespace strandel
