// Loading one profile's knowledge when it holds 10,000 observations: the
// whole command (open, profile upsert, three queries, JSON result) and the
// store's load alone.

#include <benchmark/benchmark.h>
#include <sqlite3.h>
#include <stdlib.h>

#include <filesystem>
#include <stdexcept>
#include <string>

#include "dispatch/dispatcher.hpp"
#include "learning_store/commands.hpp"
#include "learning_store/database.hpp"
#include "learning_store/operations.hpp"

namespace {

using namespace strandel;
using namespace strandel::learning;
namespace fs = std::filesystem;

constexpr int kObservations = 10'000;

// Only the folders are set here. The fixture and the dispatcher both pass the same root, so the
// command works on the database that the fixture filled.
AppHandle app_under(const fs::path& root) {
  AppHandle app;
  app.folders = std::make_shared<AppFolders>(app_folders_under(root));
  return app;
}

// Owns a temporary folder with the filled database. It is costly to build, so it is made once and
// the benchmarks only read its paths.
struct Fixture {
  fs::path root;
  fs::path db_path;

  Fixture() {
    std::string pattern = (fs::temp_directory_path() / "qrn-bench-XXXXXX").string();
    // mkdtemp replaces the six X characters in place, so the string must be writable and root can
    // be taken only afterwards.
    if (!mkdtemp(pattern.data())) throw std::runtime_error("mkdtemp failed");
    root = pattern;
    db_path = *database_path(app_under(root));
    // The synchronous setting below belongs to this connection alone; the ones opened by the
    // benchmarks later do not inherit it.
    auto store = LearningStore::open(db_path);
    if (!store) throw std::runtime_error(store.error());
    // Filling is not what is measured: skip the syncs.
    sqlite3_exec(store->connection(), "PRAGMA synchronous = OFF", nullptr, nullptr, nullptr);
    check(
        upsert_profile(*store, {.profile_key = "p", .updated_at = timestamp_now(), .identity = {{"profileKey", "p"}}}));
    check(insert_run(
        *store,
        {.run_id = "r", .profile_key = "p", .status = "running", .created_at = "t", .context = json::object()}));
    for (int i = 0; i < kObservations; ++i) {
      std::string id = "obs-" + std::to_string(i);
      // Adding 100000 to i keeps the end of measuredAt at six digits, 100000 to 109999, so text
      // order equals insertion order. Every seventh observation, from i = 0, is not eligible:
      // 1,429 of the 10,000.
      json observation = {{"observationId", id},
                          {"runId", "r"},
                          {"profileKey", "p"},
                          {"measuredAt", "2024-05-01T10:" + std::to_string(100000 + i)},
                          {"eligibleForLearning", i % 7 != 0},
                          {"settings", {{"seaLevel", 63}, {"noiseScale", 0.25 + i * 1e-5}, {"preset", "large"}}},
                          {"metrics",
                           {{"surface", {{"min", -12.5}, {"max", 287.0 + i % 30}, {"mean", 71.25}}},
                            {"oceanPercent", 31.4},
                            {"biomeCount", 18 + i % 5}}}};
      // The key, time and eligibility are given both as fields and inside the JSON document; the
      // two must agree, so a change to one needs the other.
      check(insert_observation(*store, {.observation_id = id,
                                        .run_id = "r",
                                        .profile_key = "p",
                                        .measured_at = observation["measuredAt"],
                                        .observation = observation,
                                        .eligible_for_learning = i % 7 != 0}));
    }
  }
  ~Fixture() {
    // The error code overload keeps a failed removal from throwing out of the destructor.
    std::error_code ec;
    fs::remove_all(root, ec);
  }

  // Turns a failed write into an exception, so that a partly filled database is never measured.
  static void check(const Done& done) {
    if (!done) throw std::runtime_error(done.error());
  }
};

// Filled on the first call, which each benchmark makes before its timed loop, so either can run
// alone or first.
Fixture& fixture() {
  static Fixture instance;
  return instance;
}

void BM_LoadLearningKnowledgeCommand(benchmark::State& state) {
  auto& f = fixture();
  CommandTable table;
  register_learning_store_commands(table);
  Dispatcher dispatcher(std::move(table), CommandEnv{app_under(f.root), std::make_shared<SharedState>()});
  const json args = {{"request", {{"profileKey", "p"}, {"viewport", {{"zoom", 2}}}}}};
  for (auto _ : state) {
    auto result = dispatcher.call_sync("load_learning_knowledge", args);
    if (!result) {
      state.SkipWithError(result.error().c_str());
      break;
    }
    benchmark::DoNotOptimize(result);
  }
  state.SetItemsProcessed(state.iterations() * kObservations);
}
BENCHMARK(BM_LoadLearningKnowledgeCommand)->Unit(benchmark::kMillisecond)->UseRealTime();

void BM_LoadKnowledgeFromStore(benchmark::State& state) {
  auto& f = fixture();
  for (auto _ : state) {
    // Opened anew on each pass, so the time includes opening the database. A failed open is
    // carried into the same result type as a failed load, and one test below handles both.
    auto store = LearningStore::open(f.db_path);
    auto knowledge = store ? load_knowledge(*store, "p") : std::unexpected(store.error());
    // The full count is expected, so observations that are not eligible for learning must be
    // loaded too.
    if (!knowledge || knowledge->observations.size() != kObservations) {
      state.SkipWithError("load failed");
      break;
    }
    benchmark::DoNotOptimize(knowledge);
  }
  state.SetItemsProcessed(state.iterations() * kObservations);
}
BENCHMARK(BM_LoadKnowledgeFromStore)->Unit(benchmark::kMillisecond);

}  // namespace
