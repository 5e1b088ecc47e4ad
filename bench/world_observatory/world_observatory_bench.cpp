// Reading worlds: full 24-section chunks read, inflated and decoded per
// second on one core (and each step alone), and Generated Coverage over a
// dimension of 1,000 region files (files per second).

#include <benchmark/benchmark.h>

#include <filesystem>

#include "tests/support/nbt_writer.hpp"
#include "tests/support/region_writer.hpp"
#include "tests/support/temp_dir.hpp"
#include "tests/support/world_writer.hpp"
#include "world_observatory/chunk_sections.hpp"
#include "world_observatory/coverage.hpp"
#include "world_observatory/region_file.hpp"

namespace {

using namespace strandel;
namespace fs = std::filesystem;

// Times the reading of saved chunks, first as a whole and then step by step. The three chunk
// benchmarks share one lazily built world: the first goes through its region file on disk, while
// the other two start from bytes held in memory, so their times show where the whole path spends
// its own. The coverage benchmark builds a separate world before its loop, so file creation is not
// timed.
constexpr int kChunks = 64;

// One region of full chunks, and the same chunk's bytes at each step.
struct ChunkWorld {
  testing::TempDir dir;
  // Members initialise in declaration order, so dir must come before root, and nbt before
  // compressed.
  fs::path root = fs::canonical(dir.path());
  std::string nbt = testing::encode_nbt(testing::chunk_nbt(0, 0, 24, 6));
  std::string compressed = testing::zlib_bytes(nbt);

  ChunkWorld() {
    testing::RegionWriter writer;
    // The 64 chunks fill two rows of a 32-wide region: i = 33 gives x 1, z 1, the same mapping the
    // read benchmark uses.
    for (int i = 0; i < kChunks; ++i) writer.put(i, testing::encode_nbt(testing::chunk_nbt(i % 32, i / 32, 24, 6)));
    writer.write(root / "region", 0, 0);
  }
};

ChunkWorld& chunk_world() {
  // Built on first use and kept until the process exits, so the temporary folder outlives every
  // benchmark that reads it.
  static ChunkWorld world;
  return world;
}

void BM_ReadInflateDecodeChunk(benchmark::State& state) {
  auto& world = chunk_world();
  const fs::path region = world.root / "region";
  int i = 0;
  for (auto _ : state) {
    auto payload = read_selected_chunk_payload(world.root, region, i % 32, i / 32);
    // Two failures are told apart: an error from the read, and a successful read that found no
    // chunk.
    if (!payload || !*payload) {
      state.SkipWithError(payload ? "chunk absent" : transport_message(payload.error()).c_str());
      break;
    }
    auto chunk = decode_chunk_sections(**payload);
    if (!chunk || chunk->sections.size() != 24) {
      state.SkipWithError("chunk decode failed");
      break;
    }
    benchmark::DoNotOptimize(chunk);
    i = (i + 1) % kChunks;
  }
  state.SetItemsProcessed(state.iterations());
  state.SetLabel("chunks/s, 24 sections each");
}
BENCHMARK(BM_ReadInflateDecodeChunk)->Unit(benchmark::kMicrosecond);

// The chunk as zlib (2) or gzip (1), the two the game writes by default.
void BM_InflateChunk(benchmark::State& state) {
  auto& world = chunk_world();
  const auto compression = static_cast<std::uint8_t>(state.range(0));
  // The span below does not own its bytes, so this string must outlive the loop.
  const std::string stored = compression == 1 ? testing::gzip_bytes(world.nbt) : world.compressed;
  std::span<const std::uint8_t> input(reinterpret_cast<const std::uint8_t*>(stored.data()), stored.size());
  for (auto _ : state) benchmark::DoNotOptimize(decompress_chunk(compression, input));
  state.SetItemsProcessed(state.iterations());
  // Counts inflated bytes, not stored ones, so both compressions are measured against the same
  // output.
  state.SetBytesProcessed(state.iterations() * std::int64_t(world.nbt.size()));
}
BENCHMARK(BM_InflateChunk)->Arg(2)->Arg(1)->Unit(benchmark::kMicrosecond);

void BM_DecodeChunkSections(benchmark::State& state) {
  auto& world = chunk_world();
  std::span<const std::uint8_t> input(reinterpret_cast<const std::uint8_t*>(world.nbt.data()), world.nbt.size());
  for (auto _ : state) benchmark::DoNotOptimize(decode_chunk_sections(input));
  state.SetItemsProcessed(state.iterations());
  state.SetBytesProcessed(state.iterations() * std::int64_t(world.nbt.size()));
}
BENCHMARK(BM_DecodeChunkSections)->Unit(benchmark::kMicrosecond);

// 1,000 region files, each with a few chunks, on a 40 x 25 grid of regions.
void BM_CoverageScan1000Regions(benchmark::State& state) {
  testing::TempDir dir;
  const fs::path world = fs::canonical(dir.path());
  testing::write_level_dat(world);
  const std::string chunk = testing::encode_nbt(testing::Nbt::compound().set("x", testing::Nbt::byte(1)));
  for (int i = 0; i < 1000; ++i) {
    testing::RegionWriter writer;
    // The offsets k * 131 run from 0 to 917, below 1024, so the eight slots of a file never
    // collide; i * 37 shifts them from file to file.
    for (int k = 0; k < 8; ++k) writer.put((i * 37 + k * 131) % 1024, chunk).set_timestamp(k, 1700000000 + i);
    // Region x runs from -20 to 19 and z from -12 to 12, giving the 1,000 distinct files the check
    // below expects.
    writer.write(world / "region", i % 40 - 20, i / 40 - 12);
  }
  for (auto _ : state) {
    auto snapshot = scan_coverage(world, "minecraft:overworld", "region");
    if (!snapshot || snapshot->region_count != 1000) {
      state.SkipWithError("coverage scan failed");
      break;
    }
    benchmark::DoNotOptimize(snapshot);
  }
  state.SetItemsProcessed(state.iterations() * 1000);
  state.SetLabel("region files/s");
}
BENCHMARK(BM_CoverageScan1000Regions)->Unit(benchmark::kMillisecond);

}  // namespace
