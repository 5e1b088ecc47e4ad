// Chunk presence: a 32 x 32 window that straddles four regions, each with
// full terrain, entity and POI region files of 1,024 chunks (chunks per
// second, the figure "presence chunks/s").

#include <benchmark/benchmark.h>

#include <filesystem>
#include <vector>

#include "chunk_manager/chunk_manager.hpp"
#include "tests/support/nbt_writer.hpp"
#include "tests/support/region_writer.hpp"
#include "tests/support/temp_dir.hpp"
#include "tests/support/world_writer.hpp"

namespace {

using namespace strandel;
namespace fs = std::filesystem;

struct FullDimension {
  testing::TempDir dir;
  std::vector<ChunkCoordinate> window;

  FullDimension() {
    // One real chunk compressed once and stored in every slot: the files
    // have the size and layout of fully generated regions.
    const std::string stored = testing::zlib_bytes(testing::encode_nbt(testing::chunk_nbt(0, 0, 24, 6)));
    testing::RegionWriter full;
    for (int i = 0; i < 1024; ++i) full.put_raw(i, 2, stored);
    for (const char* kind : {"region", "entities", "poi"}) {
      for (int rx : {-1, 0}) {
        for (int rz : {-1, 0}) full.write(dir / kind, rx, rz);
      }
    }
    for (int x = -16; x < 16; ++x) {
      for (int z = -16; z < 16; ++z) window.push_back({x, z});
    }
  }
};

void BM_PresenceOfAWindow(benchmark::State& state) {
  static FullDimension dimension;
  auto folders = open_dimension_folders(dimension.dir.path(), dimension.dir.path());
  if (!folders) {
    state.SkipWithError(folders.error().c_str());
    return;
  }
  for (auto _ : state) {
    auto presence = inspect_chunks(*folders, dimension.window);
    if (!presence || presence->size() != dimension.window.size() || !presence->front().poi) {
      state.SkipWithError(presence ? "unexpected answer" : presence.error().c_str());
      break;
    }
    benchmark::DoNotOptimize(presence);
  }
  state.counters["presence chunks/s"] =
      benchmark::Counter(static_cast<double>(state.iterations() * dimension.window.size()), benchmark::Counter::kIsRate);
}
BENCHMARK(BM_PresenceOfAWindow)->Unit(benchmark::kMillisecond);

}  // namespace
