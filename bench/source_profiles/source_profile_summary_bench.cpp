// The summary of a large generated profile (300 mod jars), built cold and
// answered from the cache, and the Brelloc configuration lookup, which runs
// on the event-loop thread, over a large mods folder.
#include <benchmark/benchmark.h>

#include <stdexcept>

#include "source_profiles/brelloc_profile.hpp"
#include "source_profiles/source_profile_cache.hpp"
#include "tests/support/generated_profile.hpp"

namespace {

namespace fs = std::filesystem;
using strandel::testing::TempDir;

constexpr int kJars = 300;

// Made on the first call and shared by the cold and cached runs. The folder is declared before the
// profile written into it, so it is also destroyed later.
const strandel::testing::GeneratedProfile& profile_of_300_jars() {
  static TempDir dir;
  static const auto profile = strandel::testing::write_generated_profile(dir.path(), kJars);
  return profile;
}

// A subfolder of the temporary one, so the cold run can delete the whole cache and leave its
// parent in place.
fs::path cache_folder() {
  static TempDir dir;
  return dir / "source-profile-summaries";
}

void BM_SummaryCold(benchmark::State& state) {
  const auto& profile = profile_of_300_jars();
  for (auto _ : state) {
    // Deleting is kept out of the time. Without it, passes after the first could be answered from
    // the cache. A folder that does not exist yet is no error for remove_all.
    state.PauseTiming();
    fs::remove_all(cache_folder());
    state.ResumeTiming();
    auto summary = strandel::load_or_build(profile.game.native(), cache_folder());
    if (!summary || summary->inventory.mods != kJars) throw std::runtime_error("summary failed");
    benchmark::DoNotOptimize(summary);
  }
  state.counters["jars"] = kJars;
}
BENCHMARK(BM_SummaryCold)->Unit(benchmark::kMillisecond);

void BM_SummaryCached(benchmark::State& state) {
  const auto& profile = profile_of_300_jars();
  // Fills the cache before the loop, so the first timed pass is a cached one too, even when this
  // benchmark runs alone.
  if (!strandel::load_or_build(profile.game.native(), cache_folder())) throw std::runtime_error("summary failed");
  for (auto _ : state) {
    auto summary = strandel::load_or_build(profile.game.native(), cache_folder());
    if (!summary) throw std::runtime_error("summary failed");
    benchmark::DoNotOptimize(summary);
  }
  state.counters["jars"] = kJars;
}
BENCHMARK(BM_SummaryCached)->Unit(benchmark::kMillisecond);

// 300 jars of 400 entries each, one of them carrying the configuration.
const fs::path& large_mods_folder() {
  static TempDir dir;
  // The lambda runs once, on the first call: it writes 300 jars with 120,000 image entries in all.
  static const fs::path profile = [] {
    const fs::path root = dir / "pack";
    for (int i = 0; i < kJars; ++i) {
      // Each image holds one byte, so the weight of the folder lies in its number of entries, not
      // in their data.
      std::vector<strandel::testing::ZipEntrySpec> entries;
      for (int e = 0; e < 400; ++e)
        entries.push_back({"assets/mod" + std::to_string(i) + "/textures/block/b" + std::to_string(e) + ".png", "x"});
      // Only mod150.jar gets the configuration, so the lookup has to find one jar among 300.
      if (i == kJars / 2)
        entries.push_back({std::string(strandel::kBrellocConfigEntry),
                           R"({"_schema":"orven.vantrel.terrain-config.v1","peaks":{},"summitBand":{},)"
                           R"("rangeVariation":{},"gorges":{},"belt":{},"surface":{},"limits":{"max":1}})"});
      strandel::testing::write_zip(root / "mods" / ("mod" + std::to_string(i) + ".jar"), entries);
    }
    return root;
  }();
  return profile;
}

void BM_BrellocLargeModsFolder(benchmark::State& state) {
  // Fetched before the loop, so writing the jars is not timed.
  const fs::path& profile = large_mods_folder();
  for (auto _ : state) {
    auto config = strandel::load_brelloc_profile_config(profile.string());
    if (!config) throw std::runtime_error(config.error());
    benchmark::DoNotOptimize(config);
  }
  state.counters["jars"] = kJars;
}
BENCHMARK(BM_BrellocLargeModsFolder)->Unit(benchmark::kMillisecond);

}  // namespace
