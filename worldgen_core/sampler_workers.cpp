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

bool JobChannel::send(std::shared_ptr<Job> job) {
  job->bands = (job->request.tile_size + 3 + kBandRows - 1) / kBandRows;
  std::lock_guard<std::mutex> lock(mutex_);
  if (receivers_ == 0) return false;
  queue_.push_back(std::move(job));
  // Every band may start at once.
  ready_.notify_all();
  return true;
}

std::optional<Work> JobChannel::receive() {
  std::unique_lock<std::mutex> lock(mutex_);
  ready_.wait(lock, [&] { return !queue_.empty() || sender_closed_; });
  if (queue_.empty()) return std::nullopt;
  Work work{queue_.front(), queue_.front()->next_band++};
  if (work.job->next_band == work.job->bands) queue_.pop_front();
  return work;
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
  std::deque<std::shared_ptr<Job>> dropped;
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

  // Samples one band into the job's cells; the failure, if any.
  // A failure escaping the sampler code is a panic: the job answers it and
  // the cache goes, since a sampler that threw may hold broken state. The
  // worker itself goes on with the next band.
  std::optional<std::string> handle(Job& job, std::int32_t band) {
    std::string text;
    try {
      return checked_sample(job, band);
    } catch (const WorldgenError& e) {
      // A graph the data makes too deep or incomplete: the data's fault, not
      // a panic of the sampler.
      cache_.clear();
      return std::string(e.what());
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
      return std::string("native sampler panicked");
    }
    report_panic(text);
    return "native sampler panicked: " + text;
  }

  // The answer once every band has ended, from the worker that ended the
  // last one.
  TileResult answer(Job& job) {
    if (job.failure) return std::unexpected(std::move(*job.failure));
    if (auto stale = check_render_run_current(*maps_, job.request)) return std::unexpected(std::move(*stale));
    const TileRequest& r = job.request;
    return assemble_tile_response(job.cells, (r.max_x - r.min_x) / r.tile_size, r.tile_size);
  }

 private:
  std::optional<std::string> checked_sample(Job& job, std::int32_t band) {
    const TileRequest& request = job.request;
    const std::int32_t span = request.tile_size + 3;
    {
      // A tile that has failed already needs no more of its bands; the cells
      // of a tile only take room once a worker is at it.
      std::lock_guard<std::mutex> lock(job.mutex);
      if (job.failure) return std::nullopt;
      if (job.cells.empty()) job.cells.resize(static_cast<std::size_t>(span) * static_cast<std::size_t>(span));
    }
    if (auto stale = stale_revision_message(*maps_, request.revision)) return stale;
    if (auto stale = check_render_run_current(*maps_, request)) return stale;
    ++use_counter_;
    auto sampler = sampler_for(request.revision);
    if (!sampler) return std::move(sampler.error());
    const RenderRunCheck check = [&] { return check_render_run_current(*maps_, request); };
    std::int32_t first_row = band * kBandRows;
    std::int32_t end_row = std::min(span, first_row + kBandRows);

    if (auto* tile = std::get_if<std::unique_ptr<TileSampler>>(&(*sampler)->sampler)) {
      // The GPU pays off on the whole tile's climate in one batch, not on a
      // band's: such a tile goes whole to the first worker at it, and its
      // other bands have nothing left to do.
      const bool gpu = job.bands > 1 && gpu_batch_available(**tile, job.cells.size());
      {
        std::lock_guard<std::mutex> lock(job.mutex);
        if (job.split == Job::Split::Whole) return std::nullopt;
        if (job.split == Job::Split::Undecided) job.split = gpu ? Job::Split::Whole : Job::Split::Bands;
        if (job.split == Job::Split::Whole) {
          first_row = 0;
          end_row = span;
        }
      }
      return compute_tile_rows(**tile, request.tile_size, request.surface_accuracy, request.compute_terrain,
                               request.min_x, request.min_z, request.max_x, first_row, end_row, check, job.cells);
    }

    ApprovedPlanSampler& plan = *std::get<std::unique_ptr<ApprovedPlanSampler>>((*sampler)->sampler);
    const double step = (request.max_x - request.min_x) / request.tile_size;
    for (std::int32_t i = first_row - 1; i < end_row - 1; ++i) {
      if (auto stale = check()) return stale;
      auto out = job.cells.begin() + static_cast<std::ptrdiff_t>(i + 1) * span;
      for (std::int32_t j = -1; j <= request.tile_size + 1; ++j) {
        *out++ = plan.sample_block(4.0 * (request.min_x + i * step), 4.0 * (request.min_z + j * step));
      }
    }
    return std::nullopt;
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
  while (std::optional<Work> work = channel->receive()) {
    Job& job = *work->job;
    std::optional<std::string> failure = worker.handle(job, work->band);
    {
      std::lock_guard<std::mutex> lock(job.mutex);
      if (failure && !job.failure) job.failure = std::move(failure);
      if (++job.ended_bands < job.bands) continue;
    }
    // Nobody may wait any more; the answer is then dropped.
    job.reply.set_value(worker.answer(job));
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
