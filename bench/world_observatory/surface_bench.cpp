// Surface Truth over 32 x 32 full chunks (chunks per second) on one core and
// on every core, and a frozen snapshot against cp followed by sync of the
// same files (bytes per second).

#include <benchmark/benchmark.h>

#include <cstdlib>
#include <filesystem>

#include "dispatch/task_runtime.hpp"
#include "tests/support/region_writer.hpp"
#include "tests/support/temp_dir.hpp"
#include "tests/support/world_writer.hpp"
#include "world_observatory/snapshot.hpp"
#include "world_observatory/surface.hpp"

namespace {

using namespace strandel;
namespace fs = std::filesystem;

// One region filled with full 24-section chunks, and its coverage.
struct FullWorld {
  testing::TempDir dir;
  fs::path root = fs::canonical(dir.path()) / "world";
  DizarUzivadivozeCoverageSnapshot coverage;

  FullWorld() {
    testing::write_level_dat(root);
    testing::RegionWriter writer;
    for (int i = 0; i < 1024; ++i) writer.put(i, testing::encode_nbt(testing::chunk_nbt(i % 32, i / 32, 24, 6)));
    writer.write(root / "region", 0, 0);
    coverage = *scan_coverage(root, "minecraft:overworld", "region");
  }
};

FullWorld& full_world() {
  static FullWorld world;
  return world;
}

void scan_all(benchmark::State& state, const ChunkReadControl& control) {
  auto& world = full_world();
  for (auto _ : state) {
    auto surface = scan_surface(world.root, "minecraft:overworld", "region", world.coverage.world_fingerprint,
                                world.coverage.world_revision, {0, 0, 31, 31}, control);
    if (!surface || surface->decoded_chunk_count != 1024) {
      state.SkipWithError(surface ? "chunks missing" : surface.error().c_str());
      break;
    }
    benchmark::DoNotOptimize(surface);
  }
  state.SetItemsProcessed(state.iterations() * 1024);
  state.SetLabel("items = chunks");
}

// One core: the scan's own thread alone.
void BM_SurfaceScan32x32(benchmark::State& state) { scan_all(state, ChunkReadControl{.workers = 1}); }
BENCHMARK(BM_SurfaceScan32x32)->Unit(benchmark::kMillisecond);

// Every core the process may use (taskset limits them), on a blocking pool
// as the command runs it; wall time.
void BM_SurfaceScan32x32Parallel(benchmark::State& state) {
  static TaskRuntime pool;
  scan_all(state, ChunkReadControl{.spawn = [](std::function<void()> job) { pool.spawn_blocking(std::move(job)); }});
  state.counters["workers"] = static_cast<double>(available_processors().value_or(1));
}
BENCHMARK(BM_SurfaceScan32x32Parallel)->Unit(benchmark::kMillisecond)->UseRealTime();

std::uintmax_t world_bytes(const fs::path& root) {
  return fs::file_size(root / "level.dat") + fs::file_size(root / "region" / "r.0.0.mca");
}

void BM_FreezeSnapshot(benchmark::State& state) {
  auto& world = full_world();
  testing::TempDir out;
  for (auto _ : state) {
    auto frozen = freeze_surface_snapshot(world.root, out.path(), "minecraft:overworld", "region",
                                          world.coverage.world_fingerprint, world.coverage.world_revision,
                                          {0, 0, 31, 31});
    if (!frozen) {
      state.SkipWithError(frozen.error().c_str());
      break;
    }
    state.PauseTiming();
    fs::remove_all(frozen->world_root);
    state.ResumeTiming();
  }
  state.SetBytesProcessed(static_cast<std::int64_t>(state.iterations() * world_bytes(world.root)));
}
BENCHMARK(BM_FreezeSnapshot)->Unit(benchmark::kMillisecond)->UseRealTime();

// The same files with cp, then sync: what a careful user would do by hand.
void BM_CopyThenSync(benchmark::State& state) {
  auto& world = full_world();
  testing::TempDir out;
  const std::string command = "cp -r '" + world.root.string() + "' '" + (out.path() / "copy").string() + "' && sync";
  for (auto _ : state) {
    if (std::system(command.c_str()) != 0) {
      state.SkipWithError("cp failed");
      break;
    }
    state.PauseTiming();
    fs::remove_all(out.path() / "copy");
    state.ResumeTiming();
  }
  state.SetBytesProcessed(static_cast<std::int64_t>(state.iterations() * world_bytes(world.root)));
}
BENCHMARK(BM_CopyThenSync)->Unit(benchmark::kMillisecond)->UseRealTime();

}  // namespace
