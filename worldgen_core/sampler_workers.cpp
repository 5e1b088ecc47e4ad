#include "worldgen_core/sampler_workers.hpp"

#include <sys/resource.h>
#include <unistd.h>

#include <algorithm>
#include <exception>
#include <stdexcept>
#include <system_error>
#include <thread>
#include <vector>

#include "common/panic.hpp"
#include "common/thread_name.hpp"
#include "worldgen_core/grids.hpp"
#include "worldgen_core/stack_normalize.hpp"

namespace strandel::worldgen {

bool JobChannel::send(Job job) {
  std::lock_guard<std::mutex> lock(mutex_);
  if (receivers_ == 0) return false;
  queue_.push_back(std::move(job));
  ready_.notify_one();
  return true;
}

std::optional<Job> JobChannel::receive() {
  std::unique_lock<std::mutex> lock(mutex_);
  ready_.wait(lock, [&] { return !queue_.empty() || sender_closed_; });
  if (queue_.empty()) return std::nullopt;
  Job job = std::move(queue_.front());
  queue_.pop_front();
  return job;
}

void JobChannel::close_sender() {
  std::lock_guard<std::mutex> lock(mutex_);
  sender_closed_ = true;
  ready_.notify_all();
}

void JobChannel::add_receiver() {
  std::lock_guard<std::mutex> lock(mutex_);
  ++receivers_;
}

void JobChannel::remove_receiver() {
  std::deque<Job> dropped;
  {
    std::lock_guard<std::mutex> lock(mutex_);
    if (--receivers_ == 0) dropped.swap(queue_);
  }
  // Their callers hear that no worker answered once the promises go.
}

namespace {

struct CachedSampler {
  std::string revision;
  PreviewSampler sampler;
  std::uint64_t stamp = 0;
};

class Worker {
 public:
  explicit Worker(std::shared_ptr<ServiceMaps> maps) : maps_(std::move(maps)) {}

  // A failure escaping the sampler code is a panic: the job answers it and
  // the cache goes, since a sampler that threw may hold broken state. The
  // worker itself goes on with the next job.
  TileResult handle(const TileRequest& request) {
    std::string text;
    try {
      return checked_sample(request);
    } catch (const WorldgenError& e) {
      // A graph the data makes too deep or incomplete: the data's fault, not
      // a panic of the sampler.
      cache_.clear();
      return std::unexpected(std::string(e.what()));
    } catch (const std::exception& e) {
      text = e.what();
    } catch (const std::string& s) {
      text = s;
    } catch (const char* s) {
      text = s ? s : "";
    } catch (...) {
    }
    cache_.clear();
    if (text.empty()) {
      report_panic("native sampler panicked");
      return std::unexpected(std::string("native sampler panicked"));
    }
    report_panic(text);
    return std::unexpected("native sampler panicked: " + text);
  }

 private:
  TileResult checked_sample(const TileRequest& request) {
    if (auto stale = stale_revision_message(*maps_, request.revision)) return std::unexpected(std::move(*stale));
    if (auto stale = check_render_run_current(*maps_, request)) return std::unexpected(std::move(*stale));
    ++use_counter_;
    TileResult response = sample(request);
    if (response) {
      if (auto stale = check_render_run_current(*maps_, request)) return std::unexpected(std::move(*stale));
    }
    return response;
  }

  TileResult sample(const TileRequest& request) {
    auto sampler = sampler_for(request.revision);
    if (!sampler) return std::unexpected(std::move(sampler.error()));
    const RenderRunCheck check = [&] { return check_render_run_current(*maps_, request); };

    if (auto* tile = std::get_if<std::unique_ptr<TileSampler>>(&(*sampler)->sampler)) {
      auto grid = compute_tile_interruptible(**tile, request.tile_size, request.surface_accuracy,
                                             request.compute_terrain, request.min_x, request.min_z, request.max_x,
                                             check);
      if (!grid) return std::unexpected(std::move(grid.error()));
      return assemble_tile_response(grid->cells, grid->step, request.tile_size);
    }

    ApprovedPlanSampler& plan = *std::get<std::unique_ptr<ApprovedPlanSampler>>((*sampler)->sampler);
    const double step = (request.max_x - request.min_x) / request.tile_size;
    const std::int32_t span = request.tile_size + 3;
    std::vector<TileCell> cells;
    cells.reserve(static_cast<std::size_t>(span) * static_cast<std::size_t>(span));
    for (std::int32_t i = -1; i <= request.tile_size + 1; ++i) {
      if (auto stale = check()) return std::unexpected(std::move(*stale));
      for (std::int32_t j = -1; j <= request.tile_size + 1; ++j) {
        cells.push_back(plan.sample_block(4.0 * (request.min_x + i * step), 4.0 * (request.min_z + j * step)));
      }
    }
    return assemble_tile_response(cells, step, request.tile_size);
  }

  std::expected<PreviewSampler*, std::string> sampler_for(const std::string& revision) {
    auto cached = std::find_if(cache_.begin(), cache_.end(), [&](const CachedSampler& c) { return c.revision == revision; });
    if (cached == cache_.end()) {
      auto payload = stored_stack(*maps_, revision);
      if (!payload) return std::unexpected(std::move(payload.error()));
      auto built = build_sampler(**payload);
      if (!built) return std::unexpected(std::move(built.error()));
      if (cache_.size() >= kWorkerCacheSize) {
        cache_.erase(std::min_element(cache_.begin(), cache_.end(),
                                      [](const CachedSampler& a, const CachedSampler& b) { return a.stamp < b.stamp; }));
      }
      cache_.push_back(CachedSampler{revision, std::move(*built), 0});
      cached = std::prev(cache_.end());
    }
    cached->stamp = use_counter_;
    return &cached->sampler;
  }

  std::shared_ptr<ServiceMaps> maps_;
  std::vector<CachedSampler> cache_;
  std::uint64_t use_counter_ = 0;
};

}  // namespace

void run_sampler_worker(std::size_t index, std::shared_ptr<JobChannel> channel, std::shared_ptr<ServiceMaps> maps) {
  set_thread_name("worldgen-tile-sampler-" + std::to_string(index));
  struct Leave {
    JobChannel& channel;
    ~Leave() { channel.remove_receiver(); }
  } leave{*channel};

  Worker worker(std::move(maps));
  while (std::optional<Job> job = channel->receive()) {
    TileResult answer = worker.handle(job->request);
    // Nobody may wait any more; the answer is then dropped.
    job->reply.set_value(std::move(answer));
  }
}

void run_at_low_priority(const std::function<void()>& work) {
  std::exception_ptr failure;
  try {
    std::thread thread([&] {
      set_thread_name("worldgen-region-scan");
      // Per thread on Linux; a thread that may not change it just runs at
      // the usual priority.
      setpriority(PRIO_PROCESS, static_cast<id_t>(gettid()), 19);
      try {
        work();
      } catch (...) {
        failure = std::current_exception();
      }
    });
    thread.join();
  } catch (const std::system_error&) {
    throw std::runtime_error("sampler thread spawns");
  }
  if (failure) std::rethrow_exception(failure);
}

}  // namespace strandel::worldgen
