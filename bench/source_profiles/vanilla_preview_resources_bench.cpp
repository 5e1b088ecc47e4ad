// Cost of loading one version's embedded resources, which every stack build
// and every completed stack upload pays once.
#include <benchmark/benchmark.h>

#include <stdexcept>

#include "vanilla_data/vanilla_preview_resources.hpp"

namespace {

void BM_LoadVanillaResources(benchmark::State& state) {
  for (auto _ : state) {
    auto loaded = strandel::load_internal_vanilla_preview_resources("1_21_1");
    if (!loaded || !loaded->warnings.empty()) throw std::runtime_error("1_21_1 did not load cleanly");
    benchmark::DoNotOptimize(loaded);
  }
}
BENCHMARK(BM_LoadVanillaResources)->Unit(benchmark::kMillisecond);

void BM_ExpandOverworldPreset(benchmark::State& state) {
  const strandel::json source = {{"type", "minecraft:multi_noise"}, {"preset", "minecraft:overworld"}};
  for (auto _ : state) {
    strandel::json copy = source;
    strandel::expand_builtin_biome_source("1_21_1", copy);
    benchmark::DoNotOptimize(copy);
  }
}
BENCHMARK(BM_ExpandOverworldPreset)->Unit(benchmark::kMillisecond);

}  // namespace
