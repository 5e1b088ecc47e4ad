// Rendering Preview views (4 blocks per pixel) end to end: the default view
// (1000 x 800 pixels) in each accuracy, the window's map at two sizes, in
// Estimate and for each dimension, with a new seed per iteration (the stack
// goes up again and every worker builds its sampler); and the window's map
// panned with the seed kept. The real program and page: tiles sampled
// through the bridge, decoded and drawn by the page. The time is the page's
// own report in the answer of render.viewport. And typing into a form of
// the Pre-generation area, timed by the page from each key to the frame
// that shows it.
//
//   xvfb-run -a -s "-screen 0 1600x1000x24" build/bench/ui/bench_ui_render

#include <benchmark/benchmark.h>

#include <algorithm>
#include <cstdlib>
#include <functional>
#include <memory>
#include <optional>
#include <string>

#include "app/test_seam_commands.hpp"
#include "common/json.hpp"
#include "tests/support/app_env.hpp"
#include "tests/support/child_process.hpp"
#include "tests/support/control_peer.hpp"
#include "tests/support/page_program.hpp"
#include "tests/support/streams_profile.hpp"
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

// Keys typed as a quick typist types them (one each 30 ms, as fast as the
// lag was seen) into the Job id field of the Pre-generation area, with a
// pack of 150 mods scanned above it. Per key, the time from the moment it
// was due to the end of the first frame drawn after the page took it; a page
// busier than the keys come in makes them wait, and that wait counts.
// page_ms_per_key is the page's own share: the time its handlers take.
constexpr const char* kTypingScript = R"JS(
const KEYS = 'the-long-job-name-of-the-northern-ridges';  // 40 keys
const GAP_MS = 30;
const painted = () => new Promise((resolve) => requestAnimationFrame(() => setTimeout(resolve, 0)));
await until(() => document.body.dataset.ready === 'true', 'the page to start');
await invoke('test_seam_resize_window', { width: WIDTH, height: HEIGHT });
await until(() => Math.abs(innerWidth - WIDTH) < 2 && Math.abs(innerHeight - HEIGHT) < 2, 'the window size');
$('#nav-pregen').click();
await until(() => $('#pregen-instance-form'), 'the Pre-generation area');
$('#pregen-instance-path').value = INSTANCE;
$('#pregen-instance-path').dispatchEvent(new Event('input', { bubbles: true }));
$('#pregen-instance-form').requestSubmit();
await until(() => $('#pregen-mods') && !$('#pregen-busy'), 'the instance scan');
const input = $('#managed-job-id');
input.scrollIntoView({ block: 'center' });
input.focus();
report.msPerKey = [];
report.pageMsPerKey = [];
for (let round = 0; round < ROUNDS; round++) {
  input.select();
  input.setRangeText('', input.selectionStart, input.selectionEnd, 'end');
  input.dispatchEvent(new InputEvent('input', { bubbles: true, inputType: 'deleteContentBackward' }));
  await wait(500);
  const start = performance.now();
  const shown = [];
  for (let i = 0; i < KEYS.length; i++) {
    const due = start + i * GAP_MS;
    await wait(Math.max(0, due - performance.now()));
    const key = KEYS[i];
    const taken = performance.now();
    input.dispatchEvent(new KeyboardEvent('keydown', { key, bubbles: true }));
    input.setRangeText(key, input.selectionStart, input.selectionEnd, 'end');
    input.dispatchEvent(new InputEvent('input', { bubbles: true, inputType: 'insertText', data: key }));
    input.dispatchEvent(new KeyboardEvent('keyup', { key, bubbles: true }));
    report.pageMsPerKey.push(performance.now() - taken);
    shown.push(painted().then(() => performance.now() - due));
  }
  report.msPerKey.push(...await Promise.all(shown));
  if (input.value !== KEYS) throw new Error(`the field holds ${input.value}`);
}
)JS";

void BM_TypingInPregenForm(benchmark::State& state) {
  if (!std::getenv("DISPLAY")) {
    state.SkipWithError("no display: run under xvfb-run");
    return;
  }
  const int width = static_cast<int>(state.range(0)), height = static_cast<int>(state.range(1));
  constexpr int kRounds = 3;
  testing::TempDir dir;
  const auto instance = dir / "launcher" / "instances" / "big-pack";
  testing::write_file(instance / "instance.cfg", "InstanceType=OneSix\nname=Big Pack\n");
  testing::write_file(instance / "mmc-pack.json",
                      R"({"components":[{"uid":"net.minecraft","version":"1.21.1"},{"uid":"net.neoforged","version":"21.1.77"}]})");
  for (int i = 0; i < 150; ++i)
    testing::write_mod_jar(instance / ".minecraft" / "mods" / ("some-mod-" + std::to_string(i) + "-1.21.1.jar"),
                           "somemod" + std::to_string(i), "1.0." + std::to_string(i));
  const std::string script = "const INSTANCE = " + json(instance.string()).dump() + ", WIDTH = " +
                             std::to_string(width) + ", HEIGHT = " + std::to_string(height) +
                             ", ROUNDS = " + std::to_string(kRounds) + ";\n" + kTypingScript;
  testing::write_file(dir / "typing.js", testing::page_test_script("", script));
  std::vector<double> per_key, page_per_key;
  for (auto _ : state) {
    testing::ChildProcess program(STRANDEL_PROGRAM_PATH, {"--test-script", (dir / "typing.js").string()},
                                  testing::program_env(dir));
    auto report = testing::read_page_report(program, kTestReportPrefix, 240s);
    program.kill();
    if (!report || report->contains("error")) {
      state.SkipWithError(report ? (*report)["error"].get<std::string>().c_str() : "the page never reported");
      return;
    }
    per_key = (*report)["msPerKey"].get<std::vector<double>>();
    page_per_key = (*report)["pageMsPerKey"].get<std::vector<double>>();
    double total = 0;
    for (double ms : per_key) total += ms;
    state.SetIterationTime(total / 1000);
  }
  std::sort(per_key.begin(), per_key.end());
  std::sort(page_per_key.begin(), page_per_key.end());
  state.counters["ms_per_key"] = per_key[per_key.size() / 2];
  state.counters["ms_p90"] = per_key[per_key.size() * 9 / 10];
  state.counters["page_ms_per_key"] = page_per_key[page_per_key.size() / 2];
  state.SetLabel(std::to_string(width) + "x" + std::to_string(height));
}
BENCHMARK(BM_TypingInPregenForm)->Args({1600, 1000})->UseManualTime()->Unit(benchmark::kMillisecond)->Iterations(1);

}  // namespace
