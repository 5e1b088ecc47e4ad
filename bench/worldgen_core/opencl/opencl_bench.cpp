// Climate of a 4096-point batch (a 64 x 64 tile of the vanilla 1.21.1
// overworld) in points per second: the CPU interpreter on one thread against
// the generated program on PoCL's CPU device, which stands in for a GPU on
// machines without one (a figure, not a target). The program's build is paid
// before timing, as a sampler pays it once.

#include <benchmark/benchmark.h>

#include <cstdlib>
#include <iostream>
#include <vector>

#include "worldgen_core/dimension.hpp"
#include "worldgen_core/opencl/kernel_source.hpp"
#include "worldgen_core/opencl/runtime.hpp"

namespace strandel::opencl {
namespace {

using namespace worldgen;

struct Batch {
  SeededDimension world;
  std::vector<DfPtr> roots;
  std::vector<Position> points;
};

Batch make_batch() {
  auto stack = load_vanilla_dimension("1_21_1", "minecraft:overworld");
  if (!stack) {
    std::cerr << stack.error() << "\n";
    std::exit(1);
  }
  auto world = bind_dimension(*stack, 20240601);
  if (!world) {
    std::cerr << world.error() << "\n";
    std::exit(1);
  }
  Batch batch{std::move(*world), {}, {}};
  batch.roots.assign(batch.world.climate.roots.begin(), batch.world.climate.roots.end());
  for (int i = 0; i < 64; ++i) {
    for (int j = 0; j < 64; ++j) {
      batch.points.push_back({static_cast<double>(quart_to_block(-700.0 + i * 2)), 64.0,
                              static_cast<double>(quart_to_block(250.0 + j * 2))});
    }
  }
  return batch;
}

void BM_ClimateBatchCpu(benchmark::State& state) {
  Batch batch = make_batch();
  for (auto _ : state) {
    double sum = 0.0;
    for (const Position& p : batch.points) {
      for (const DfPtr& root : batch.roots) sum += Df::compute(*root, p, batch.world.registry);
    }
    benchmark::DoNotOptimize(sum);
  }
  state.SetItemsProcessed(static_cast<std::int64_t>(state.iterations() * batch.points.size()));
}
BENCHMARK(BM_ClimateBatchCpu)->Unit(benchmark::kMillisecond);

void BM_ClimateBatchPocl(benchmark::State& state) {
  Batch batch = make_batch();
  auto runtime = Runtime::create({[] { return load_api(); }, CL_DEVICE_TYPE_CPU});
  if (!runtime) {
    state.SkipWithError(runtime.error().c_str());
    return;
  }
  auto program = compile(batch.roots, batch.world.registry);
  if (!program) {
    state.SkipWithError(program.error().c_str());
    return;
  }
  std::vector<double> flat;
  for (const Position& p : batch.points) flat.insert(flat.end(), {p.x, p.y, p.z});
  if (auto warm = runtime->evaluate(*program, flat, program->outputs); !warm) {
    state.SkipWithError(warm.error().c_str());
    return;
  }
  state.SetLabel(runtime->device_name());
  for (auto _ : state) {
    auto values = runtime->evaluate(*program, flat, program->outputs);
    benchmark::DoNotOptimize(values);
  }
  state.SetItemsProcessed(static_cast<std::int64_t>(state.iterations() * batch.points.size()));
}
BENCHMARK(BM_ClimateBatchPocl)->Unit(benchmark::kMillisecond)->UseRealTime();

}  // namespace
}  // namespace strandel::opencl
