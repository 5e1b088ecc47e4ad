// The mesh bundle of one full 8-section chunk column of real blocks baked
// with the client jar (ms per bundle), and the mesher alone on a
// 64 x 128 x 64 box with 1, 2, 4 and 8 workers (the speed-up).

#include <benchmark/benchmark.h>

#include <cstdlib>
#include <filesystem>
#include <stdexcept>

#include "tests/world_observatory/mesh/mesh_inputs.hpp"
#include "world_observatory/mesh/block_mesh.hpp"
#include "world_observatory/mesh/mesh_bundle_builder.hpp"

namespace strandel::block_mesh {
namespace {

// As the program does at start: without TZ glibc re-reads the zone file
// for every ZIP entry's time.
const bool kZoneSet = [] { return ::setenv("TZ", ":/etc/localtime", 0) == 0; }();

const std::filesystem::path kJar = std::filesystem::path(STRANDEL_SHARED_DIR) / "fixtures" / "client-1.21.1.jar";

void BM_ChunkColumnBundle(benchmark::State& state) {
  const PreviewTiles tiles = testing::column_tiles();
  std::size_t bytes = 0;
  for (auto _ : state) {
    auto bundle = build_block_mesh_bundle(tiles, kJar, "res", 0, 0);
    if (!bundle) {
      state.SkipWithError(bundle.error().c_str());
      return;
    }
    bytes = bundle->size();
    benchmark::DoNotOptimize(bundle->data());
  }
  state.counters["bundle_bytes"] = double(bytes);
}
BENCHMARK(BM_ChunkColumnBundle)->Unit(benchmark::kMillisecond)->UseRealTime();

const MeshTileInput& box_input() {
  static const MeshTileInput input = testing::cube_box_input();
  return input;
}

void BM_MesherWorkers(benchmark::State& state) {
  const auto& input = box_input();
  std::size_t quads = 0;
  for (auto _ : state) {
    auto mesh = compile_block_mesh_with_workers(input, unsigned(state.range(0)));
    if (!mesh) {
      state.SkipWithError(mesh.error().c_str());
      return;
    }
    quads = mesh->quads.size();
  }
  state.counters["quads"] = double(quads);
  state.counters["blocks"] = double(input.blocks.size());
}
BENCHMARK(BM_MesherWorkers)->Arg(1)->Arg(2)->Arg(4)->Arg(8)->Unit(benchmark::kMillisecond)->UseRealTime();

}  // namespace
}  // namespace strandel::block_mesh
