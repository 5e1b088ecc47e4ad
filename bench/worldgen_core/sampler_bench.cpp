// The preview sampler on the embedded vanilla 1.21.1 overworld: cells per
// second of one 64 x 64 tile (4,489 cells with the margin) in each surface
// accuracy on one worker; the same in Exact for the overworld, the Nether
// and the End; a batch of tiles on 1, 2, 4 and 8 workers, with the speed-up
// over one worker; and the time to build a TileSampler.

#include <benchmark/benchmark.h>

#include <time.h>

#include <chrono>
#include <cstdlib>
#include <future>
#include <iostream>
#include <vector>

#include "tests/worldgen_core/preview_payload.hpp"
#include "worldgen_core/sampler_service.hpp"
#include "worldgen_core/stack_normalize.hpp"

namespace strandel::worldgen {
namespace {

const char* const kDimensions[] = {"minecraft:overworld", "minecraft:the_nether", "minecraft:the_end"};

const std::string& vanilla_payload(int dimension = 0) {
  static const std::string payloads[] = {
      testing::vanilla_preview_payload_text("1_21_1", kDimensions[0], "20240601"),
      testing::vanilla_preview_payload_text("1_21_1", kDimensions[1], "20240601"),
      testing::vanilla_preview_payload_text("1_21_1", kDimensions[2], "20240601"),
  };
  return payloads[dimension];
}

SamplerService vanilla_service(std::size_t workers, int dimension = 0) {
  SamplerService service = SamplerService::with_threads(workers);
  if (auto stored = service.set_stack("bench:1", vanilla_payload(dimension), std::nullopt); !stored) {
    std::cerr << "cannot store the vanilla stack: " << stored.error() << "\n";
    std::exit(1);
  }
  return service;
}

TileRequest tile_request(std::int32_t size, SurfaceAccuracy accuracy, double min_x, double min_z) {
  TileRequest request;
  request.revision = "bench:1";
  request.min_x = min_x;
  request.min_z = min_z;
  request.max_x = min_x + size;
  request.tile_size = size;
  request.surface_accuracy = accuracy;
  request.compute_terrain = true;
  return request;
}

// CPU time of every thread of the process so far.
double process_cpu_seconds() {
  timespec t{};
  clock_gettime(CLOCK_PROCESS_CPUTIME_ID, &t);
  return static_cast<double>(t.tv_sec) + 1e-9 * static_cast<double>(t.tv_nsec);
}

void sample_or_exit(const SamplerService& service, const TileRequest& request) {
  auto response = service.sample_tile(request);
  if (!response) {
    std::cerr << "tile failed: " << response.error() << "\n";
    std::exit(1);
  }
  benchmark::DoNotOptimize(response->surface_heights.data());
}

// One worker, one tile after another, each at a new place so that nothing of
// the last tile is reused.
void BM_TileCells(benchmark::State& state) {
  const auto accuracy = static_cast<SurfaceAccuracy>(state.range(0));
  SamplerService service = vanilla_service(1);
  sample_or_exit(service, tile_request(1, accuracy, 0, 0));  // builds the worker's sampler
  double x = 0;
  for (auto _ : state) {
    sample_or_exit(service, tile_request(64, accuracy, x, 512));
    x += 64;
  }
  state.SetItemsProcessed(state.iterations() * 67 * 67);
  state.SetLabel(accuracy == SurfaceAccuracy::Estimate ? "estimate"
                 : accuracy == SurfaceAccuracy::LocalRefine ? "local" : "exact");
}
BENCHMARK(BM_TileCells)->Arg(0)->Arg(1)->Arg(2)->Unit(benchmark::kMillisecond)->UseRealTime();

// Exact tiles of each dimension on one worker, as above; the tiles walk
// outwards from the End's main island over the outer islands and the void.
void BM_DimensionCells(benchmark::State& state) {
  const auto dimension = static_cast<int>(state.range(0));
  SamplerService service = vanilla_service(1, dimension);
  sample_or_exit(service, tile_request(1, SurfaceAccuracy::Exact, 0, 0));
  double x = 0;
  for (auto _ : state) {
    sample_or_exit(service, tile_request(64, SurfaceAccuracy::Exact, x, 512));
    x += 64;
  }
  state.SetItemsProcessed(state.iterations() * 67 * 67);
  state.SetLabel(kDimensions[dimension]);
}
BENCHMARK(BM_DimensionCells)->DenseRange(0, 2)->Unit(benchmark::kMillisecond)->UseRealTime();

// Sixteen 32 x 32 tiles asked for at once, as the page asks for a view.
void BM_TileBatch(benchmark::State& state) {
  constexpr int kTiles = 16;
  static double one_worker_seconds = 0;
  const auto workers = static_cast<std::size_t>(state.range(0));
  SamplerService service = vanilla_service(workers);
  auto batch = [&](double origin) {
    std::vector<std::future<void>> tiles;
    for (int k = 0; k < kTiles; ++k) {
      tiles.push_back(std::async(std::launch::async, [&, k] {
        sample_or_exit(service, tile_request(32, SurfaceAccuracy::LocalRefine, origin + 32 * (k % 4), 32 * (k / 4)));
      }));
    }
    for (auto& tile : tiles) tile.get();
  };
  batch(-4096);  // every worker builds its sampler
  double origin = 0;
  double seconds = 0;
  const double cpu_start = process_cpu_seconds();
  for (auto _ : state) {
    const auto start = std::chrono::steady_clock::now();
    batch(origin);
    seconds += std::chrono::duration<double>(std::chrono::steady_clock::now() - start).count();
    origin += 128;
  }
  const double cpu_seconds = process_cpu_seconds() - cpu_start;
  const double per_batch = seconds / static_cast<double>(state.iterations());
  if (workers == 1) one_worker_seconds = per_batch;
  state.SetItemsProcessed(state.iterations() * kTiles * 35 * 35);
  if (one_worker_seconds > 0) state.counters["speedup"] = one_worker_seconds / per_batch;
  // CPU time per tile rising with the workers means they slow each other
  // down; workers busy for less than the whole batch means they wait.
  const double tiles = static_cast<double>(state.iterations() * kTiles);
  state.counters["cpu_ms_per_tile"] = 1000 * cpu_seconds / tiles;
  state.counters["busy"] = cpu_seconds / (seconds * static_cast<double>(workers));
}
BENCHMARK(BM_TileBatch)->Arg(1)->Arg(2)->Arg(4)->Arg(8)->Unit(benchmark::kMillisecond)->UseRealTime();

// Parsing and binding every vanilla graph of the stored payload.
void BM_TileSamplerBuild(benchmark::State& state) {
  auto payload = json::parse(vanilla_payload());
  normalize_preview_stack(payload);
  for (auto _ : state) {
    auto sampler = build_sampler(payload);
    if (!sampler) {
      state.SkipWithError(sampler.error().c_str());
      return;
    }
    benchmark::DoNotOptimize(sampler->sampler.index());
  }
}
BENCHMARK(BM_TileSamplerBuild)->Unit(benchmark::kMillisecond);

// What each worker does for a new seed over a stored stack: the document
// shares its members with the one before, so the search tree is not built
// again.
void BM_TileSamplerBuildNewSeed(benchmark::State& state) {
  auto payload = json::parse(vanilla_payload());
  normalize_preview_stack(payload);
  StackDocument stored(std::move(payload));
  (void)build_sampler(stored);
  std::int64_t seed = 0;
  for (auto _ : state) {
    StackDocument next = stored.with_members(json{{"seed", std::to_string(++seed)}});
    auto sampler = build_sampler(next);
    if (!sampler) {
      state.SkipWithError(sampler.error().c_str());
      return;
    }
    benchmark::DoNotOptimize(sampler->sampler.index());
  }
}
BENCHMARK(BM_TileSamplerBuildNewSeed)->Unit(benchmark::kMillisecond);

}  // namespace
}  // namespace strandel::worldgen
