// Reading a verified checkpoint of a million chunks over 1,024 region files
// (both files read twice, parsed, the headers scanned, every chunk bound),
// and the page's status poll of a running world.

#include <benchmark/benchmark.h>
#include <sys/resource.h>

#include <string>

#include "common/hash.hpp"
#include "pregen/job_staging.hpp"
#include "managed_world/pregen_control_store.hpp"
#include "pregen/runner.hpp"
#include "pregen/stable_checkpoint.hpp"
#include "tests/support/temp_dir.hpp"
#include "tests/support/world_writer.hpp"

namespace strandel {
namespace {

namespace fs = std::filesystem;

// A managed world whose region folder claims every chunk of -500..499
// squared in its headers (the scan reads nothing else).
struct MillionChunkWorld {
  MillionChunkWorld() {
    const std::string level = testing::write_level_dat(server / "world");
    const std::string header(8192, '\x01');
    for (int rz = -16; rz < 16; ++rz)
      for (int rx = -16; rx < 16; ++rx)
        testing::write_file(server / "world/region" / ("r." + std::to_string(rx) + "." + std::to_string(rz) + ".mca"), header);
    document = {{"schema", pregen::document_kind_schema(pregen::PregenDocumentKind::managed_world)},
                {"profileId", "b"}, {"serverRoot", server.string()}, {"worldRoot", (server / "world").string()},
                {"fingerprint", to_hex(sha256(level))}, {"loader", "neoforge"},
                {"dimensions", {{{"dimensionId", "minecraft:overworld"}, {"regionRoot", "region"}}}}};
    (void)pregen::write_document_to_dir(dir / "config", pregen::PregenDocumentKind::managed_world, "b", document);
    json chunks = json::array();
    for (int z = -500; z < 500; ++z)
      for (int x = -500; x < 500; ++x) chunks.push_back({{"x", x}, {"z", z}});
    json job = {{"schema", pregen::kRuntimeJobSchema}, {"operation", "generate"}, {"profileId", "b"},
                {"profileFingerprint", document["fingerprint"]}, {"dimensionId", "minecraft:overworld"},
                {"jobId", "bench"}, {"chunks", chunks}};
    testing::write_file(server / "config/orven_pregen/job.json", job.dump(2));
    json checkpoint = {{"schema", pregen::kRuntimeCheckpointSchema}, {"jobId", "bench"}, {"generated", chunks}};
    testing::write_file(server / "config/orven_pregen/checkpoint.json", checkpoint.dump());
    testing::write_file(server / "config/orven_pregen/status.json",
                        json{{"jobId", "bench"}, {"message", "Generating"},
                             {"progressLine", "[ORVEN-PREGEN] running chunks=500000/1000000 cps=812.5 eta=615"}}
                            .dump());
  }
  testing::TempDir dir;
  fs::path server = dir / "server";
  json document;
};

void BM_ReadMillionChunkCheckpoint(benchmark::State& state) {
  MillionChunkWorld world;
  for (auto _ : state) {
    auto stable = pregen::read_stable_managed_pregen_checkpoint(world.dir / "config", "b", "minecraft:overworld", "bench");
    if (!stable || !*stable || (*stable)->generated.size() != 1'000'000u) {
      state.SkipWithError(stable ? "wrong chunk count" : stable.error().c_str());
      break;
    }
    benchmark::DoNotOptimize(stable);
  }
  state.SetItemsProcessed(state.iterations() * 1'000'000);  // chunks bound per second
  rusage usage{};
  ::getrusage(RUSAGE_SELF, &usage);
  state.counters["peak_rss_MiB"] = static_cast<double>(usage.ru_maxrss) / 1024.0;
}
BENCHMARK(BM_ReadMillionChunkCheckpoint)->Unit(benchmark::kMillisecond)->Iterations(3);

// What the Run panel asks each second: the registry's state and the status file.
void BM_StatusPoll(benchmark::State& state) {
  MillionChunkWorld world;
  for (auto _ : state) {
    auto runner = pregen::managed_pregen_runner_status("b");
    auto status = pregen::read_managed_pregen_status(world.dir / "config", "b");
    if (!runner || !status) state.SkipWithError("poll failed");
    benchmark::DoNotOptimize(status);
  }
}
BENCHMARK(BM_StatusPoll)->Unit(benchmark::kMicrosecond);

}  // namespace
}  // namespace strandel
