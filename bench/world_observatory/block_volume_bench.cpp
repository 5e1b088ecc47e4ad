// Block-volume tiles of a 3 x 3 batch: from a world of full 24-section
// chunks (milliseconds per batch), and from the native preview over the
// approved-plan fixture (columns per second, 5 x 5 halo chunks sampled).

#include <benchmark/benchmark.h>

#include <filesystem>

#include "tests/support/region_writer.hpp"
#include "tests/support/temp_dir.hpp"
#include "tests/support/vantrel_plan_fixture.hpp"
#include "tests/support/world_writer.hpp"
#include "world_observatory/coverage.hpp"
#include "world_observatory/preview_block_volume.hpp"
#include "worldgen_core/sampler_service.hpp"

namespace {

using namespace strandel;
namespace fs = std::filesystem;

// Two benchmarks load tiles for the same nine chunk positions, x and z from 0 to 2, by two
// different paths. The first writes a small world to a temporary directory and scans it once, then
// loads tiles from it on each pass. The second gives a sampler service a plan and asks it for the
// tiles. This preparation runs before the loops, so it stays out of the timings.
void BM_WorldTiles3x3(benchmark::State& state) {
  testing::TempDir dir;
  const fs::path root = fs::canonical(dir.path()) / "world";
  testing::write_level_dat(root);
  testing::RegionWriter writer;
  ChunkSet batch;
  for (int x = 0; x < 3; ++x) {
    for (int z = 0; z < 3; ++z) {
      writer.put(testing::chunk_index(x, z), testing::encode_nbt(testing::chunk_nbt(x, z, 24, 6)));
      batch.insert({x, z});
    }
  }
  writer.write(root / "region", 0, 0);
  auto coverage = *scan_coverage(root, "minecraft:overworld", "region");
  // The fingerprint and revision come from the scan above, so the region has to be written before
  // it.
  const GeneratedTileRequest request{coverage.world_fingerprint, coverage.world_revision, "none", 1, -4, 24};
  for (auto _ : state) {
    auto tiles = load_generated_block_volume_tiles(root, "minecraft:overworld", "region", request, batch);
    // A batch short of nine tiles is an error too, as its time would stand for less work.
    if (!tiles || tiles->size() != 9) {
      state.SkipWithError(tiles ? "tiles missing" : tiles.error().c_str());
      break;
    }
    benchmark::DoNotOptimize(tiles);
  }
  state.SetLabel("one batch of 9 tiles");
}
BENCHMARK(BM_WorldTiles3x3)->Unit(benchmark::kMillisecond);

void BM_PreviewTiles3x3(benchmark::State& state) {
  auto service = worldgen::SamplerService::with_threads(1);
  (void)service.set_stack("bench:1", json{{"orvenVantrelApprovedPlan", testing::vantrel_plan_document(42)}}.dump(),
                          std::nullopt);
  // The key and the number 42 repeat those given to set_stack above; change them together.
  const PreviewBlockVolumeRequest request{"bench:1", testing::vantrel_bundle(), "config", kPreviewBlockCapability,
                                          kPreviewBlockDimension, "none", 42, 1, 1, 1, 3, 4, 0};
  ChunkSet batch;
  for (int x = 0; x < 3; ++x)
    for (int z = 0; z < 3; ++z) batch.insert({x, z});
  for (auto _ : state) {
    auto tiles = load_preview_block_volume_tiles(service, batch, request);
    if (!tiles) {
      state.SkipWithError(tiles.error().c_str());
      break;
    }
    benchmark::DoNotOptimize(tiles);
  }
  // A 3 x 3 batch with one chunk of halo on each side is 5 x 5 chunks of 16 x 16 columns: 25 * 256
  // = 6,400 items per pass.
  state.SetItemsProcessed(state.iterations() * 25 * 256);
  state.SetLabel("items = sampled columns");
}
BENCHMARK(BM_PreviewTiles3x3)->Unit(benchmark::kMillisecond);

}  // namespace
