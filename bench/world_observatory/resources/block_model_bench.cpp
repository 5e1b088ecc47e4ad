// Baking every variant key of the real client jar through one resource
// stack: with a fresh stack (every asset read and decoded from the archive)
// and with a stack whose cache already holds them.

#include <benchmark/benchmark.h>

#include <filesystem>
#include <string>
#include <vector>

#include <nlohmann/json.hpp>

#include "world_observatory/resources/block_model.hpp"

namespace {

using namespace strandel;

// Times the baking of one list of block states with a cold and with a warm cache. variant_states
// turns the jar's blockstate files into state names, and bake_all bakes each name through the
// stack it is given. The stack decides what is measured, since it keeps the assets it has read:
// the cold run builds a new one per pass, the warm run fills one and keeps it.
const std::filesystem::path kJar = std::filesystem::path(STRANDEL_SHARED_DIR) / "fixtures" / "client-1.21.1.jar";

ResourceStack client_stack() {
  auto layer = ResourceLayer::stack_archive("client", ResourceLayerKind::minecraft_client, 0, kJar);
  if (!layer) throw std::runtime_error(layer.error());
  return ResourceStack({std::move(*layer)});
}

std::vector<std::string> variant_states(const ResourceStack& stack) {
  std::vector<std::string> states;
  const std::string prefix = "assets/minecraft/blockstates/";
  for (const auto& entry : std::get<ResourceArchive>(stack.layers().front().source).entries) {
    if (!entry.starts_with(prefix) || !entry.ends_with(".json")) continue;
    // The 5 is the length of ".json": a 41-character entry ending in oak_log.json, less the prefix
    // of 29, leaves 7 and gives minecraft:oak_log.
    const auto block = "minecraft:" + entry.substr(prefix.size(), entry.size() - prefix.size() - 5);
    const auto file = nlohmann::json::parse(std::get<ResolvedResourceAsset>(stack.lookup(entry)).bytes);
    if (!file.contains("variants")) continue;
    // An empty key gives the bare block name; axis=y gives minecraft:oak_log[axis=y].
    for (const auto& [key, value] : file["variants"].items())
      states.push_back(key.empty() ? block : block + "[" + key + "]");
  }
  return states;
}

std::size_t bake_all(const ResourceStack& stack, const std::vector<std::string>& states) {
  std::size_t applications = 0;
  for (const auto& state : states)
    applications += block_models::bake_block_model(stack, {state, "bench", 0, 64, 0}).applications.size();
  return applications;
}

void BM_BakeJarVariantsCold(benchmark::State& state) {
  // The names come from a stack of their own, so listing them leaves nothing in the timed stack's
  // cache.
  const auto states = variant_states(client_stack());
  for (auto _ : state) {
    state.PauseTiming();
    const auto stack = client_stack();
    state.ResumeTiming();
    benchmark::DoNotOptimize(bake_all(stack, states));
  }
  state.SetItemsProcessed(static_cast<std::int64_t>(state.iterations() * states.size()));
}
BENCHMARK(BM_BakeJarVariantsCold)->Unit(benchmark::kMillisecond)->Iterations(1);

void BM_BakeJarVariantsWarm(benchmark::State& state) {
  const auto stack = client_stack();
  const auto states = variant_states(stack);
  // This untimed pass fills the cache; without it the first timed pass would read the archive.
  bake_all(stack, states);
  for (auto _ : state) benchmark::DoNotOptimize(bake_all(stack, states));
  state.SetItemsProcessed(static_cast<std::int64_t>(state.iterations() * states.size()));
}
BENCHMARK(BM_BakeJarVariantsWarm)->Unit(benchmark::kMillisecond)->Iterations(2);

}  // namespace
