#pragma once
// The one shared preview evaluation service: it stores the page's preview
// stacks by revision label, keeps the current label of each revision key and
// the latest render run of each layer, and computes preview tiles on its own
// worker threads. A SamplerService is a cheap handle; copies share one
// service, whose workers end once the last handle is gone and the queued jobs
// are done: letting go of the last handle waits for them.

#include <cstddef>
#include <cstdint>
#include <deque>
#include <expected>
#include <memory>
#include <optional>
#include <string>
#include <string_view>
#include <thread>
#include <vector>

#include "common/sync.hpp"
#include "worldgen_core/preview_tile.hpp"
#include "worldgen_core/region_metrics.hpp"
#include "worldgen_core/stack_revisions.hpp"

namespace strandel::worldgen {

class JobChannel;

// Stored revisions at most; labels beginning "autotune-" are evicted first.
inline constexpr std::size_t kMaxStoredRevisions = 9;

// Workers for n processors: min(n - 1, 10) from 2 on, 1 for one, 3 when the
// count is unknown.
std::size_t default_sampler_worker_count(std::optional<std::size_t> processors);

struct ServiceInner {
  std::shared_ptr<ServiceMaps> maps;
  Guarded<std::shared_ptr<JobChannel>> job_sender;
  Guarded<std::deque<std::string>> stack_order;  // labels, first stored first
  // The channel again, closed at the end even when the sender lock is
  // poisoned, and the workers that receive from it. Workers hold no handle
  // of the service, so the last handle never goes on one of them.
  std::shared_ptr<JobChannel> channel;
  std::vector<std::thread> workers;

  ~ServiceInner();  // closes the job channel and joins the workers
};

class SamplerService {
 public:
  // With the default worker count for this machine.
  static SamplerService create();
  // Starts max(count, 1) workers. Throws std::runtime_error "sampler thread
  // spawns" when a thread cannot start.
  static SamplerService with_threads(std::size_t count);

  // Stores a stack (or a delta over a stored base) under a revision label.
  std::expected<void, std::string> set_stack(const std::string& revision, std::string_view payload_text,
                                             const std::optional<std::string>& base_revision) const;
  std::expected<StoredStack, std::string> stack_snapshot(std::string_view revision) const;
  std::expected<bool, std::string> is_current_revision(std::string_view revision) const;
  // The layer's run only ever grows.
  std::expected<void, std::string> set_current_render_run(const std::string& layer, std::uint64_t run_id) const;

  // Puts a tile job on the workers' channel and waits for its answer.
  std::expected<TileResponse, std::string> sample_tile(TileRequest request) const;

  // Region metrics of a stored revision, computed on the calling thread.
  std::expected<RegionMetricsResponse, std::string> scan_region_metrics(const RegionMetricsRequest& request) const;

  ServiceMaps& maps() const { return *inner_->maps; }

 private:
  explicit SamplerService(std::shared_ptr<ServiceInner> inner) : inner_(std::move(inner)) {}
  std::shared_ptr<ServiceInner> inner_;
};

}  // namespace strandel::worldgen
