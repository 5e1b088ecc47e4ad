// Climate sampling and biome lookup of the embedded vanilla 1.21.1 overworld
// bound to a seed: climate samples per second (the six router functions at a
// quart), biome lookups per second (the search over the game's full list of
// 7,593 entries), and both together as a tile asks for them.

#include <benchmark/benchmark.h>

#include <cstdlib>
#include <iostream>
#include <vector>

#include "worldgen_core/dimension.hpp"

namespace strandel::worldgen {
namespace {

constexpr std::int64_t kSeed = 20240601;

const DimensionStack& overworld_stack() {
  static const DimensionStack stack = [] {
    auto loaded = load_vanilla_dimension("1_21_1", "minecraft:overworld");
    if (!loaded) {
      std::cerr << "cannot read the vanilla overworld: " << loaded.error() << "\n";
      std::exit(1);
    }
    return std::move(*loaded);
  }();
  return stack;
}

SeededDimension overworld() {
  auto world = bind_dimension(overworld_stack(), kSeed);
  if (!world) {
    std::cerr << "cannot bind the vanilla overworld: " << world.error() << "\n";
    std::exit(1);
  }
  return std::move(*world);
}

// Quart positions of a 64 x 64 tile at surface height, row by row, as a
// preview tile walks them.
std::vector<std::array<double, 3>> tile_quarts(double x0, double z0) {
  std::vector<std::array<double, 3>> out;
  for (int z = 0; z < 64; ++z)
    for (int x = 0; x < 64; ++x) out.push_back({x0 + x, 16.0, z0 + z});
  return out;
}

// One call of f per iteration, going round the items.
template <class T, class F>
void cycle(benchmark::State& state, const std::vector<T>& items, F&& f) {
  std::size_t i = 0;
  for (auto _ : state) {
    benchmark::DoNotOptimize(f(items[i]));
    if (++i == items.size()) i = 0;
  }
  state.SetItemsProcessed(state.iterations());
}

void BM_ClimateSample(benchmark::State& state) {
  SeededDimension world = overworld();
  cycle(state, tile_quarts(-2000, 3000), [&](const auto& q) { return world.climate_at(q[0], q[1], q[2]); });
  state.SetLabel("six router functions per sample");
}
BENCHMARK(BM_ClimateSample);

void BM_BiomeLookup(benchmark::State& state) {
  SeededDimension world = overworld();
  std::vector<ClimateValues> climates;
  for (const auto& q : tile_quarts(-2000, 3000)) climates.push_back(world.climate_at(q[0], q[1], q[2]));
  auto& parameters = std::get<BiomeSourceKind::MultiNoise>(world.biome_source.kind).parameters;
  cycle(state, climates, [&](const ClimateValues& c) { return &parameters.find(c); });
  state.SetLabel("neighbouring quarts, previous result kept");
}
BENCHMARK(BM_BiomeLookup);

void BM_BiomeLookupScattered(benchmark::State& state) {
  // Each climate far from the previous one, so the previous result rarely helps.
  SeededDimension world = overworld();
  std::vector<ClimateValues> climates;
  for (int i = 0; i < 4096; ++i) {
    climates.push_back(world.climate_at((i * 7919) % 40000 - 20000.0, 16.0, (i * 104729) % 40000 - 20000.0));
  }
  auto& parameters = std::get<BiomeSourceKind::MultiNoise>(world.biome_source.kind).parameters;
  cycle(state, climates, [&](const ClimateValues& c) { return &parameters.find(c); });
}
BENCHMARK(BM_BiomeLookupScattered);

void BM_BiomeAt(benchmark::State& state) {
  SeededDimension world = overworld();
  cycle(state, tile_quarts(1000, -500), [&](const auto& q) { return &world.biome_at(q[0], q[1], q[2]); });
  state.SetLabel("climate sample and lookup");
}
BENCHMARK(BM_BiomeAt);

void BM_BindOverworld(benchmark::State& state) {
  overworld_stack();
  for (auto _ : state) benchmark::DoNotOptimize(overworld());
  state.SetLabel("router bound to a new seed");
}
BENCHMARK(BM_BindOverworld)->Unit(benchmark::kMillisecond);

void BM_ReadOverworld(benchmark::State& state) {
  for (auto _ : state) benchmark::DoNotOptimize(load_vanilla_dimension("1_21_1", "minecraft:overworld"));
  state.SetLabel("embedded data read, graphs parsed, search tree built");
}
BENCHMARK(BM_ReadOverworld)->Unit(benchmark::kMillisecond);

}  // namespace
}  // namespace strandel::worldgen
