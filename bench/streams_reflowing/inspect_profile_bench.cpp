// Inspection of a mod pack with 300 mod jars, one of them Streams
// Reflowing: the jar scan (central directory and the one metadata entry of
// each), both fingerprints and the configuration's values. The figure is
// the time per inspection.

#include <benchmark/benchmark.h>

#include "streams_reflowing/profile.hpp"
#include "tests/support/streams_profile.hpp"

namespace {

using namespace strandel;

void BM_InspectProfileWith300Jars(benchmark::State& state) {
  testing::TempDir tmp;
  auto profile = testing::write_streams_profile(tmp / "pack", 299);
  for (auto _ : state) {
    auto inspected = streams_reflowing::inspect_profile(profile.game);
    if (!inspected || !inspected->available) {
      state.SkipWithError(inspected ? "the mod was not found" : inspected.error().c_str());
      return;
    }
    benchmark::DoNotOptimize(inspected->values.size());
  }
  state.counters["jars"] = 300;
}
BENCHMARK(BM_InspectProfileWith300Jars)->Unit(benchmark::kMillisecond);

}  // namespace
