#pragma once
// The sampler service's worker threads. Tile jobs go on one channel that all
// workers share; a worker refuses a job whose revision or render run is no
// longer current (before, during and after sampling), builds or reuses the
// revision's sampler from its private cache of four, samples the grid and
// answers on the job's own reply channel.

#include <condition_variable>
#include <cstddef>
#include <cstdint>
#include <deque>
#include <expected>
#include <functional>
#include <future>
#include <memory>
#include <mutex>
#include <optional>
#include <string>

#include "worldgen_core/preview_tile.hpp"
#include "worldgen_core/stack_revisions.hpp"

namespace strandel::worldgen {

using TileResult = std::expected<TileResponse, std::string>;

struct Job {
  TileRequest request;
  std::promise<TileResult> reply;  // dropped unanswered: the caller hears so
};

// Unbounded, first in first out; many senders, many receivers.
class JobChannel {
 public:
  // False when every receiver has ended; the job is dropped.
  bool send(Job job);
  // The next job; nothing once the sender side is closed and the queue is
  // empty.
  std::optional<Job> receive();
  void close_sender();
  void add_receiver();
  // The last receiver to leave drops the jobs still queued.
  void remove_receiver();

 private:
  std::mutex mutex_;
  std::condition_variable ready_;
  std::deque<Job> queue_;
  bool sender_closed_ = false;
  std::size_t receivers_ = 0;
};

// Samplers a worker keeps, least recently used evicted first.
inline constexpr std::size_t kWorkerCacheSize = 4;

// The loop of worker `index` ("worldgen-tile-sampler-<index>"), until the
// channel closes. The caller has already counted it as a receiver.
void run_sampler_worker(std::size_t index, std::shared_ptr<JobChannel> channel, std::shared_ptr<ServiceMaps> maps);

// Runs `work` on a thread of its own at the lowest scheduling priority and
// waits for it, so that background sampling (the region metrics) takes only
// the time the tile workers leave. An exception of `work` passes on to the
// caller. Throws std::runtime_error "sampler thread spawns" when the thread
// cannot start.
void run_at_low_priority(const std::function<void()>& work);

}  // namespace strandel::worldgen
