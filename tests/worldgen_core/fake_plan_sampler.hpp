#pragma once
// A stand-in for the approved-plan sampler, installed through the factory
// seam, so tests can watch the workers: which thread samples, how often a
// sampler is built, a failure thrown from inside a job, and work done between
// the rows of a tile. Its payloads are {"orvenVantrelApprovedPlan": {"name": ...}}.

#include <pthread.h>

#include <atomic>
#include <functional>
#include <memory>
#include <mutex>
#include <stdexcept>
#include <string>
#include <vector>

#include "common/thread_name.hpp"
#include "worldgen_core/density.hpp"
#include "worldgen_core/preview_sampler.hpp"

namespace strandel::testing {

struct FakePlans {
  std::atomic<int> builds{0};
  std::atomic<bool> throw_next{false};  // the next block sampled throws, once
  std::atomic<bool> refuse_next{false};  // the next block meets a graph too deep, once
  std::function<void()> on_block;       // runs at every block, on the worker
  std::mutex mutex;
  std::vector<std::string> full_names, kernel_names;  // of the sampling threads
};

class FakePlanSampler : public worldgen::ApprovedPlanSampler {
 public:
  FakePlanSampler(std::shared_ptr<FakePlans> plans, std::string name) : plans_(std::move(plans)), name_(std::move(name)) {}

  worldgen::TileCell sample_block(double block_x, double block_z) override {
    if (plans_->throw_next.exchange(false)) throw std::runtime_error("plan exploded");
    if (plans_->refuse_next.exchange(false)) {
      throw worldgen::WorldgenError("density function graph is nested deeper than 512 levels");
    }
    {
      std::lock_guard<std::mutex> lock(plans_->mutex);
      plans_->full_names.push_back(current_thread_name());
      char kernel[32] = {};
      pthread_getname_np(pthread_self(), kernel, sizeof(kernel));
      plans_->kernel_names.push_back(kernel);
    }
    if (plans_->on_block) plans_->on_block();
    return worldgen::TileCell{"plan:" + name_, "minecraft:stone", block_x, block_z, 1, 2};
  }

  worldgen::RegionGrid compute_region(std::int32_t n, double min_x, double min_z, double max_x,
                                      double max_z) override {
    worldgen::RegionGrid grid;
    grid.step_x = (max_x - min_x) / n;
    grid.step_z = (max_z - min_z) / n;
    for (std::int32_t i = 0; i < n; ++i) {
      for (std::int32_t j = 0; j < n; ++j) {
        grid.cells.push_back(worldgen::TileCell{"plan:" + name_, std::nullopt, 70.0, 1.0, 0, 0});
      }
    }
    grid.saturated = 99;  // the service reports 0 for plans whatever this says
    return grid;
  }

 private:
  std::shared_ptr<FakePlans> plans_;
  std::string name_;
};

inline void install_fake_plans(const std::shared_ptr<FakePlans>& plans) {
  worldgen::install_approved_plan_sampler_factory(
      [plans](const json& plan, const json*, const json*)
          -> std::expected<std::unique_ptr<worldgen::ApprovedPlanSampler>, std::string> {
        if (!plan.is_object() || !plan.contains("name")) return std::unexpected(std::string("plan has no name"));
        ++plans->builds;
        return std::make_unique<FakePlanSampler>(plans, plan["name"].get<std::string>());
      });
}

inline std::string plan_payload(const std::string& name) {
  return json{{"orvenVantrelApprovedPlan", {{"name", name}}}}.dump();
}

}  // namespace strandel::testing
