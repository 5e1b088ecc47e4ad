#pragma once
// The sampler service's worker threads. Tile jobs go on one channel that all
// workers share, and each tile goes out in bands of rows that any worker may
// take, so that the last tiles of a view keep every worker busy instead of
// one. A worker refuses a band whose revision or render run is no longer
// current (before and during sampling), builds or reuses the revision's
// sampler from its private cache of four and samples the band's rows; the
// worker that finishes a tile's last band checks the render run once more
// and answers on the job's own reply channel.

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
#include <vector>

#include "worldgen_core/preview_tile.hpp"
#include "worldgen_core/stack_revisions.hpp"

namespace strandel::worldgen {

using TileResult = std::expected<TileResponse, std::string>;

// Rows of a tile per band: small enough that a view's last tiles spread over
// every worker, large enough that a band's own cost stays negligible.
inline constexpr std::int32_t kBandRows = 4;

struct Job {
  TileRequest request;
  std::promise<TileResult> reply;  // dropped unanswered: the caller hears so

  // Set by the channel.
  std::int32_t bands = 1;
  std::int32_t next_band = 0;  // under the channel's lock

  // Under `mutex`: the bands ended so far and the first failure. The first
  // band to start sizes `cells` for the whole tile under it too; each band
  // then writes only its own rows, and the worker that ends the last band
  // reads them all.
  std::mutex mutex;
  // Whether the tile went to one worker whole (its climate to the GPU in one
  // batch) or out in bands; decided by the first band to reach a sampler.
  enum class Split : std::uint8_t { Undecided, Whole, Bands } split = Split::Undecided;
  std::vector<TileCell> cells;
  std::int32_t ended_bands = 0;
  std::optional<std::string> failure;
};

// One band of a job.
struct Work {
  std::shared_ptr<Job> job;
  std::int32_t band = 0;
};

// Unbounded, first in first out by tile; many senders, many receivers. A
// tile leaves the queue once all its bands are taken.
class JobChannel {
 public:
  // False when every receiver has ended; the job is dropped.
  bool send(std::shared_ptr<Job> job);
  // The next band; nothing once the sender side is closed and the queue is
  // empty.
  std::optional<Work> receive();
  void close_sender();
  void add_receiver();
  // The last receiver to leave drops the jobs still queued.
  void remove_receiver();

 private:
  std::mutex mutex_;
  std::condition_variable ready_;
  std::deque<std::shared_ptr<Job>> queue_;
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
