// Region samples through the exact worker's file protocol, with the fake
// `java` as worker: a request that misses the cache (request file written,
// response polled for, checked and cached) and one answered from the cache.
// The figure is the time per sample, in milliseconds.

#include <benchmark/benchmark.h>

#include "streams_reflowing/worker_prepare.hpp"
#include "streams_reflowing/worker_process.hpp"
#include "streams_reflowing/worker_sample.hpp"
#include "tests/support/streams_worker.hpp"

namespace {

using namespace strandel;
using namespace strandel::streams_reflowing::worker;

// A running worker for one benchmark; stopped at the end.
struct RunningWorker {
  RunningWorker() {
    const std::filesystem::path root = site.workers() / "bench";
    testing::write_file(expected_launch_args(root / "server", testing::kWorkerVersion), "-Dfake=1\n");
    auto prepared = prepare_worker(site.workers(), root, site.adapter, testing::kWorkerJava, site.request(),
                                   "sha256:bench", std::nullopt, site.settings.installer);
    if (!prepared) {
      error = prepared.error();
      return;
    }
    auto launched = launch_prepared_worker(std::move(*prepared), site.settings.timings);
    if (!launched) error = launched.error();
  }
  ~RunningWorker() { (void)stop_worker(site.settings.timings); }
  testing::WorkerSite site;
  std::string error;
};

void BM_SampleThroughTheWorker(benchmark::State& state) {
  RunningWorker worker;
  if (!worker.error.empty()) {
    state.SkipWithError(worker.error.c_str());
    return;
  }
  const bool cached = state.range(0) == 1;
  SampleRequest request{"sha256:bench", "minecraft:overworld", 0, 0, 256, 256, 0};
  if (cached && !sample_region(request, worker.site.settings.timings)) {
    state.SkipWithError("the first sample failed");
    return;
  }
  for (auto _ : state) {
    if (!cached) ++request.min_x;  // a new key each time
    auto response = sample_region(request, worker.site.settings.timings);
    if (!response) {
      state.SkipWithError(response.error().c_str());
      return;
    }
    benchmark::DoNotOptimize(response->size());
  }
}
BENCHMARK(BM_SampleThroughTheWorker)->ArgName("cached")->Arg(0)->Arg(1)->Unit(benchmark::kMillisecond)->UseRealTime();

}  // namespace
