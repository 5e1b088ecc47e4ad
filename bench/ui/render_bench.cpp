// Rendering Preview views (4 blocks per pixel) end to end: the default view
// (1000 x 800 pixels) in each accuracy, the window's map at two sizes, in
// Estimate and for each dimension, with a new seed per iteration (the stack
// goes up again and every worker builds its sampler); and the window's map
// panned with the seed kept. The real program and page: tiles sampled
// through the bridge, decoded and drawn by the page. The time is the page's
// own report in the answer of render.viewport.
//
//   xvfb-run -a build/bench/ui/bench_ui_render

#include <benchmark/benchmark.h>

#include <cstdlib>
#include <functional>
#include <memory>
#include <optional>
#include <string>

#include "common/json.hpp"
#include "tests/support/app_env.hpp"
#include "tests/support/child_process.hpp"
#include "tests/support/control_peer.hpp"
#include "tests/support/temp_dir.hpp"

namespace {

using namespace std::chrono_literals;
using namespace strandel;

struct Workbench {
  testing::TempDir dir;
  std::optional<testing::ChildProcess> program;
  testing::PeerDiscoveryRecord record;
  std::string failure;

  Workbench() {
    program.emplace(STRANDEL_PROGRAM_PATH, std::vector<std::string>{"--test-relay-timeout-ms", "600000"},
                    testing::program_env(dir));
    auto ready = testing::wait_for_ready_record(testing::program_data_dir(dir) / "control-sessions",
                                                static_cast<std::uint32_t>(program->pid()), 120s);
    if (!ready) failure = "the page never marked the control channel ready";
    else record = *ready;
  }

  // The page's result, or nothing with `failure` set.
  std::optional<json> ask(std::string_view command, const json& payload = nullptr) {
    auto envelope = testing::ask_control(record, command, payload, command);
    if (!envelope) failure = envelope.error();
    else if (envelope->value("ok", false) != true) failure = envelope->dump();
    else return envelope->value("result", json());
    return std::nullopt;
  }
};

Workbench* workbench() {
  static std::unique_ptr<Workbench> shared;
  if (!shared) shared = std::make_unique<Workbench>();
  return shared.get();
}

const char* const kAccuracies[] = {"estimate", "local", "exact"};

// Renders one view per iteration and reports the page's own time. Each
// iteration changes the view by `next` (a new seed by default).
void render_views(benchmark::State& state, json view, const char* label,
                  const std::function<json()>& next = [] {
                    static std::int64_t seed = 1000;
                    return json{{"seed", std::to_string(++seed)}};
                  }) {
  if (!std::getenv("DISPLAY")) {
    state.SkipWithError("no display: run under xvfb-run");
    return;
  }
  Workbench* w = workbench();
  // The stack of the version is built once, outside the timing.
  if (!w->failure.empty() || !w->ask("viewport.set", view) || !w->ask("render.viewport")) {
    state.SkipWithError(w->failure.c_str());
    return;
  }
  double tiles = 0, seconds = 0, views = 0;
  for (auto _ : state) {
    auto render = w->ask("viewport.set", next()) ? w->ask("render.viewport") : std::nullopt;
    if (!render || !(*render)["complete"].get<bool>()) {
      state.SkipWithError(render ? render->dump().c_str() : w->failure.c_str());
      return;
    }
    const double elapsed = (*render)["elapsedMs"].get<double>() / 1000;
    state.SetIterationTime(elapsed);
    tiles += static_cast<double>((*render)["sampledTiles"].get<int>());
    seconds += elapsed;
    views += 1;
  }
  state.counters["tiles_per_view"] = tiles / views;
  state.counters["tiles_per_second"] = tiles / seconds;
  state.SetLabel(label);
}

json view_of(const char* accuracy, const char* dimension, int width, int height) {
  return {{"seed", "12345"}, {"minecraftVersion", "1_21_1"}, {"dimension", dimension}, {"centerX", 0}, {"centerZ", 0},
          {"blocksPerPixel", 4}, {"widthPx", width}, {"heightPx", height}, {"surfaceAccuracy", accuracy},
          {"computeTerrain", true}, {"sourceProfilePath", nullptr}};
}

void BM_RenderDefaultView(benchmark::State& state) {
  const char* accuracy = kAccuracies[state.range(0)];
  render_views(state, view_of(accuracy, "minecraft:overworld", 1000, 800), accuracy);
}
BENCHMARK(BM_RenderDefaultView)->DenseRange(0, 2)->UseManualTime()->Unit(benchmark::kMillisecond)->Iterations(4);

// The map of the window at its opening size (682 x 579) and of a 1600 x 1000
// screen, Exact.
void BM_RenderMapSize(benchmark::State& state) {
  const auto width = static_cast<int>(state.range(0)), height = static_cast<int>(state.range(1));
  render_views(state, view_of("exact", "minecraft:overworld", width, height), "exact");
}
BENCHMARK(BM_RenderMapSize)->Args({682, 579})->Args({1600, 1000})->UseManualTime()->Unit(benchmark::kMillisecond)
    ->Iterations(4);

// The window's opening map in Estimate, a new seed per view as above.
void BM_RenderMapEstimate(benchmark::State& state) {
  render_views(state, view_of("estimate", "minecraft:overworld", 682, 579), "estimate");
}
BENCHMARK(BM_RenderMapEstimate)->UseManualTime()->Unit(benchmark::kMillisecond)->Iterations(4);

// What a user does most: the window's map moved by its own width, the
// seed and so the stack and every worker's sampler staying as they are.
void BM_RenderPan(benchmark::State& state) {
  const char* accuracy = kAccuracies[state.range(0)];
  double center_x = 0;
  render_views(state, view_of(accuracy, "minecraft:overworld", 682, 579), accuracy, [&] {
    center_x += 682 * 4;
    return json{{"centerX", center_x}};
  });
}
BENCHMARK(BM_RenderPan)->Arg(0)->Arg(2)->UseManualTime()->Unit(benchmark::kMillisecond)->Iterations(4);

// The opening map of each dimension, Exact.
const char* const kDimensions[] = {"minecraft:overworld", "minecraft:the_nether", "minecraft:the_end"};
void BM_RenderDimension(benchmark::State& state) {
  const char* dimension = kDimensions[state.range(0)];
  render_views(state, view_of("exact", dimension, 682, 579), dimension);
}
BENCHMARK(BM_RenderDimension)->DenseRange(0, 2)->UseManualTime()->Unit(benchmark::kMillisecond)->Iterations(4);

}  // namespace
