// The resource catalogue of 4096 block states taken from the variant keys of
// the real client jar's blockstates, from building the resolver to the
// record: states per second.

#include <benchmark/benchmark.h>

#include <stdexcept>

#include "common/json.hpp"
#include "world_observatory/resources/catalog.hpp"

namespace strandel {
namespace {

// Times the resolving of a catalogue for a long list of block states from a single archive layer.
// client_layer opens the jar, jar_states reads its blockstate files into names, and the loop
// resolves the same names on each pass. Opening and listing happen once before the loop and are
// not timed.
const std::filesystem::path kJar = std::filesystem::path(STRANDEL_SHARED_DIR) / "fixtures" / "client-1.21.1.jar";

ResourceLayer client_layer() {
  auto layer = ResourceLayer::archive("minecraft-client:1.21.1", ResourceLayerKind::minecraft_client, 0, kJar);
  if (!layer) throw std::runtime_error(layer.error());
  return *layer;
}

std::vector<std::string> jar_states(const ResourceLayer& layer) {
  constexpr std::string_view prefix = "assets/minecraft/blockstates/";
  std::vector<std::string> states;
  for (const auto& entry : std::get<ResourceArchive>(layer.source).entries) {
    if (!entry.starts_with(prefix) || !entry.ends_with(".json")) continue;
    const auto name = "minecraft:" + entry.substr(prefix.size(), entry.size() - prefix.size() - 5);
    auto bytes = read_layer_asset(layer, entry);
    // An entry that cannot be read, or yields no asset, adds no state.
    if (!bytes || !*bytes) continue;
    auto file = parse_json((*bytes)->bytes);
    // The parse result is tested first, as the later tests look inside it. Without a variants
    // object the block still counts, under its bare name.
    if (!file || !file->contains("variants") || !(*file)["variants"].is_object()) {
      states.push_back(name);
    } else {
      for (const auto& [key, value] : (*file)["variants"].items())
        states.push_back(key.empty() ? name : name + "[" + key + "]");
    }
    if (states.size() >= kMaxCatalogBlockStates) break;
  }
  // The check above runs after a whole file, so the last one can push the list past the limit:
  // 4,090 names and 12 more make 4,102, cut here to 4,096. The min keeps a shorter list from being
  // padded with empty names.
  states.resize(std::min(states.size(), kMaxCatalogBlockStates));
  return states;
}

void BM_CatalogueOfJarStates(benchmark::State& state) {
  const auto layer = client_layer();
  const auto states = jar_states(layer);
  for (auto _ : state) {
    auto catalog = resolve_catalog_from_layers({"", "bench", states}, {layer});
    if (!catalog) throw std::runtime_error(catalog.error());
    benchmark::DoNotOptimize(catalog->revision);
  }
  state.SetItemsProcessed(state.iterations() * static_cast<std::int64_t>(states.size()));
  state.counters["states"] = static_cast<double>(states.size());
}
BENCHMARK(BM_CatalogueOfJarStates)->Unit(benchmark::kMillisecond);

}  // namespace
}  // namespace strandel
