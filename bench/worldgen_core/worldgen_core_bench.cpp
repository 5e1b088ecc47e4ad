// Speed of the evaluator's hot paths: one improved-noise octave, one normal
// noise, and the vanilla 1.21.1 overworld final density bound to a seed, with
// cold corner caches (every evaluation interpolates between 8 fresh corners)
// and warm ones (every corner already cached).

#include <benchmark/benchmark.h>

#include <cstdlib>
#include <iostream>
#include <vector>

#include "tests/worldgen_core/vanilla_graphs.hpp"
#include "worldgen_core/binding.hpp"
#include "worldgen_core/noise.hpp"
#include "worldgen_core/parse.hpp"

namespace strandel::worldgen {
namespace {

constexpr std::int64_t kSeed = 20240601;

// Positions off the cell corners, spread over a wide area.
std::vector<Position> scattered_positions(std::size_t n) {
  std::vector<Position> out;
  XoroshiroRandom r = XoroshiroRandom::from_seed(7);
  for (std::size_t i = 0; i < n; ++i) {
    out.push_back(Position{std::floor(r.next_double() * 20000.0 - 10000.0) + 1.0,
                           std::floor(r.next_double() * 300.0 - 50.0) + 3.0,
                           std::floor(r.next_double() * 20000.0 - 10000.0) + 2.0});
  }
  return out;
}

void BM_ImprovedNoiseOctave(benchmark::State& state) {
  XoroshiroRandom r = XoroshiroRandom::from_seed(kSeed);
  const ImprovedNoise noise = ImprovedNoise::create(r);
  const auto positions = scattered_positions(4096);
  std::size_t i = 0;
  for (auto _ : state) {
    const Position& p = positions[i++ & 4095];
    benchmark::DoNotOptimize(noise.sample(p.x * 0.013, p.y * 0.011, p.z * 0.017, 0.0, 0.0));
  }
  state.SetItemsProcessed(state.iterations());
}
BENCHMARK(BM_ImprovedNoiseOctave);

void BM_NormalNoise(benchmark::State& state) {
  // The vanilla continentalness parameters: first octave -9, nine amplitudes.
  SeededRandom r = XoroshiroRandom::from_seed(kSeed);
  const NormalNoise noise = NormalNoise::create(r, NoiseParameters{-9, {1, 1, 2, 2, 2, 1, 1, 1, 1}});
  const auto positions = scattered_positions(4096);
  std::size_t i = 0;
  for (auto _ : state) {
    const Position& p = positions[i++ & 4095];
    benchmark::DoNotOptimize(noise.sample(p.x * 0.25, p.y * 0.25, p.z * 0.25));
  }
  state.SetItemsProcessed(state.iterations());
  state.SetLabel("18 octaves");
}
BENCHMARK(BM_NormalNoise);

struct FinalDensity {
  testing::VanillaGraphs graphs;
  std::unique_ptr<RandomState> random_state;
  DfPtr root;
};

// The least of the noise router that evaluates "final_density": the
// generator's cell size and random kind, and one binding pass.
const FinalDensity& overworld_final_density() {
  static const FinalDensity fd = [] {
    FinalDensity out;
    out.graphs = testing::load_vanilla_graphs("1_21_1");
    const json& settings = out.graphs.noise_settings.at("minecraft:overworld");
    const json& noise = settings.at("noise");
    out.random_state = std::make_unique<RandomState>(RandomState::create(
        kSeed, settings.value("legacy_random_source", false), noise.at("size_horizontal").get<int>(),
        noise.at("size_vertical").get<int>()));
    auto parsed = parse_df(settings.at("noise_router").at("final_density"));
    Visitor visitor(*out.random_state);
    auto bound = parsed ? map_all(*parsed, visitor, out.graphs.registry) : parsed;
    if (!bound) {
      std::cerr << "cannot bind the final density: " << bound.error() << "\n";
      std::exit(1);
    }
    out.root = *bound;
    return out;
  }();
  return fd;
}

void BM_FinalDensityColdCaches(benchmark::State& state) {
  const FinalDensity& fd = overworld_final_density();
  const auto positions = scattered_positions(4096);
  std::size_t i = 0;
  for (auto _ : state) {
    state.PauseTiming();
    Df::clear_transient_caches(*fd.root);
    state.ResumeTiming();
    benchmark::DoNotOptimize(Df::compute(*fd.root, positions[i++ & 4095], fd.graphs.registry));
  }
  state.SetItemsProcessed(state.iterations());
}
BENCHMARK(BM_FinalDensityColdCaches);

void BM_FinalDensityWarmCaches(benchmark::State& state) {
  const FinalDensity& fd = overworld_final_density();
  // Every block of a 16 x 16 x 128 volume; a first pass fills the corners.
  std::vector<Position> positions;
  for (int y = 0; y < 128; ++y)
    for (int x = 0; x < 16; ++x)
      for (int z = 0; z < 16; ++z) positions.push_back(Position{x + 160.0, y - 40.0, z - 320.0});
  Df::clear_transient_caches(*fd.root);
  for (const Position& p : positions) Df::compute(*fd.root, p, fd.graphs.registry);
  std::size_t i = 0;
  for (auto _ : state) {
    benchmark::DoNotOptimize(Df::compute(*fd.root, positions[i], fd.graphs.registry));
    if (++i == positions.size()) i = 0;
  }
  state.SetItemsProcessed(state.iterations());
}
BENCHMARK(BM_FinalDensityWarmCaches);

void BM_FinalDensityChunkFill(benchmark::State& state) {
  // Every block of one 16 x 16 x 384 chunk from empty caches, as a chunk
  // preview evaluates it; reported per block.
  const FinalDensity& fd = overworld_final_density();
  int chunk = 0;
  for (auto _ : state) {
    Df::clear_transient_caches(*fd.root);
    const double cx = 16.0 * (chunk % 64), cz = 16.0 * (chunk / 64);
    ++chunk;
    for (int y = 319; y >= -64; --y)
      for (int x = 0; x < 16; ++x)
        for (int z = 0; z < 16; ++z)
          benchmark::DoNotOptimize(Df::compute(*fd.root, Position{cx + x, double(y), cz + z}, fd.graphs.registry));
  }
  state.SetItemsProcessed(state.iterations() * 16 * 16 * 384);
}
BENCHMARK(BM_FinalDensityChunkFill)->Unit(benchmark::kMillisecond);

}  // namespace
}  // namespace strandel::worldgen
