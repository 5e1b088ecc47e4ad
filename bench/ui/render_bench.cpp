// Rendering Preview views (4 blocks per pixel) end to end: the default view
// (1000 x 800 pixels) in each accuracy, the window's map at two sizes, in
// Estimate and for each dimension, with a new seed per iteration (the stack
// goes up again and every worker builds its sampler); and the window's map
// panned with the seed kept. The real program and page: tiles sampled
// through the bridge, decoded and drawn by the page. The time is the page's
// own report in the answer of render.viewport. And typing into the
// Pre-generation area's Job id and the Preview's seed, timed from each key
// to the frame that shows it: keys the page makes up itself (with its own
// work per key), and real key presses from the X server. And a press
// right after real keys: how long it waits before it acts.
//
//   xvfb-run -a -s "-screen 0 1600x1000x24" build/bench/ui/bench_ui_render

#include <benchmark/benchmark.h>

#include <algorithm>
#include <cstdlib>
#include <functional>
#include <memory>
#include <optional>
#include <string>
#include <thread>
#include <vector>

#include "app/test_seam_commands.hpp"
#include "common/json.hpp"
#include "tests/app/x11_window.hpp"
#include "tests/support/app_env.hpp"
#include "tests/support/child_process.hpp"
#include "tests/support/control_peer.hpp"
#include "tests/support/page_program.hpp"
#include "tests/support/streams_profile.hpp"
#include "tests/support/temp_dir.hpp"

namespace {

using namespace std::chrono_literals;
using namespace strandel;
namespace fs = std::filesystem;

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

// Typing into a field of the page: the Job id of the Pre-generation area,
// with a pack of 150 mods scanned above it, and the Preview's seed, with
// its map drawn. OPEN brings the area up, SETTLED says it is quiet again.
struct TypedField {
  const char* label;
  const char* script;  // OPEN, SETTLED, FIELD
};

const TypedField kPregenJobId{"pregen job id", R"JS(
const FIELD = '#managed-job-id';
const SETTLED = () => !$('#pregen-busy') && !$('#managed-busy');
async function OPEN() {
  $('#nav-pregen').click();
  await until(() => $('#pregen-instance-form'), 'the Pre-generation area');
  $('#pregen-instance-path').value = INSTANCE;
  $('#pregen-instance-path').dispatchEvent(new Event('input', { bubbles: true }));
  $('#pregen-instance-form').requestSubmit();
  await until(() => $('#pregen-mods') && !$('#pregen-busy'), 'the instance scan');
}
)JS"};

const TypedField kPreviewSeed{"preview seed", R"JS(
const c = previewController();
const FIELD = '#preview-seed';
const SETTLED = () => c.state.phase === 'done' && !c.needsRender() && c.state.stack;
async function OPEN() {
  $('#nav-preview').click();
  await until(() => $(FIELD), 'the Preview');
  // The map at the window's new size.
  $('#preview-render').click();
  await until(SETTLED, 'the map drawn');
}
)JS"};

// For comparison, a field alone in its area: the Sources area's folder.
const TypedField kLoneField{"sources folder", R"JS(
const FIELD = '#sources-path';
const SETTLED = () => true;
async function OPEN() {
  $('#nav-sources').click();
  await until(() => $(FIELD), 'the Sources area');
}
)JS"};

constexpr const char* kTypingImports = R"JS(
import { previewController } from '../modules/preview_page.js';
)JS";

constexpr const char* kOpenField = R"JS(
await until(() => document.body.dataset.ready === 'true', 'the page to start');
await invoke('test_seam_resize_window', { width: WIDTH, height: HEIGHT });
await until(() => Math.abs(innerWidth - WIDTH) < 2 && Math.abs(innerHeight - HEIGHT) < 2, 'the window size');
await OPEN();
const input = $(FIELD);
input.scrollIntoView({ block: 'center' });
input.focus();
const KEYS = 'the-long-job-name-of-the-northern-ridges';  // 40 keys
// Once the area is quiet, the field emptied and the area quiet again.
async function emptied() {
  await wait(1000);
  await until(SETTLED, 'the area to settle');
  input.select();
  input.setRangeText('', input.selectionStart, input.selectionEnd, 'end');
  input.dispatchEvent(new InputEvent('input', { bubbles: true, inputType: 'deleteContentBackward' }));
  input.dispatchEvent(new Event('change', { bubbles: true }));
  await wait(1000);
  await until(SETTLED, 'the area to settle');
}
)JS";

// Keys typed as a quick typist types them (one each 30 ms, as fast as the
// lag was seen), as the page's own events. Per key, the time from the
// moment it was due to the end of the first frame drawn after the page took
// it; a page busier than the keys come in makes them wait, and that wait
// counts. The page's own share, a mean per key: page_ms_per_key, the time
// its handlers take; layout_ms_per_key, the style and layout they leave to
// do; frame_ms_per_key, what the page draws in the frames while keys come
// (the Preview's map).
constexpr const char* kTypingScript = R"JS(
const GAP_MS = 30;
const frame = requestAnimationFrame.bind(window);
let frameWork = 0;
window.requestAnimationFrame = (callback) => frame((time) => {
  const begun = performance.now();
  try {
    callback(time);
  } finally {
    frameWork += performance.now() - begun;
  }
});
const painted = () => new Promise((resolve) => frame(() => setTimeout(resolve, 0)));
report.msPerKey = [];
report.pageMsPerKey = [];
report.layoutMsPerKey = [];
report.frameMsPerKey = [];
for (let round = 0; round < ROUNDS; round++) {
  await emptied();
  frameWork = 0;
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
    const handled = performance.now();
    document.body.getBoundingClientRect();
    report.pageMsPerKey.push(handled - taken);
    report.layoutMsPerKey.push(performance.now() - handled);
    shown.push(painted().then(() => performance.now() - due));
  }
  report.msPerKey.push(...await Promise.all(shown));
  report.frameMsPerKey.push(frameWork / KEYS.length);
  if (input.value !== KEYS) throw new Error(`the field holds ${input.value}`);
}
)JS";

// A temporary folder with a launcher instance of 150 mods.
fs::path write_big_pack(const testing::TempDir& dir) {
  const auto instance = dir / "launcher" / "instances" / "big-pack";
  testing::write_modded_instance(instance, 150);
  return instance;
}

std::string typing_script(const testing::TempDir& dir, const TypedField& field, int width, int height, int rounds,
                          const char* body) {
  return testing::page_test_script(
      kTypingImports, "const INSTANCE = " + json(write_big_pack(dir).string()).dump() + ", WIDTH = " +
                          std::to_string(width) + ", HEIGHT = " + std::to_string(height) + ", ROUNDS = " +
                          std::to_string(rounds) + ";\n" + field.script + kOpenField + body);
}

double median(std::vector<double> values) {
  std::sort(values.begin(), values.end());
  return values[values.size() / 2];
}

// The page's own times are whole milliseconds in WebKit: their mean says more.
double mean(const std::vector<double>& values) {
  double total = 0;
  for (double v : values) total += v;
  return total / static_cast<double>(values.size());
}

double p90(std::vector<double> values) {
  std::sort(values.begin(), values.end());
  return values[values.size() * 9 / 10];
}

void typing_in(benchmark::State& state, const TypedField& field) {
  if (!std::getenv("DISPLAY")) {
    state.SkipWithError("no display: run under xvfb-run");
    return;
  }
  const int width = 1600, height = 1000;
  testing::TempDir dir;
  testing::write_file(dir / "typing.js", typing_script(dir, field, width, height, 3, kTypingScript));
  std::vector<double> per_key, page_per_key, layout_per_key, frame_per_key;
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
    layout_per_key = (*report)["layoutMsPerKey"].get<std::vector<double>>();
    frame_per_key = (*report)["frameMsPerKey"].get<std::vector<double>>();
    double total = 0;
    for (double ms : per_key) total += ms;
    state.SetIterationTime(total / 1000);
  }
  state.counters["ms_per_key"] = median(per_key);
  state.counters["ms_p90"] = p90(per_key);
  state.counters["page_ms_per_key"] = mean(page_per_key);
  state.counters["page_ms_p90"] = p90(page_per_key);
  state.counters["layout_ms_per_key"] = mean(layout_per_key);
  state.counters["frame_ms_per_key"] = mean(frame_per_key);
  state.SetLabel(std::string(field.label) + " " + std::to_string(width) + "x" + std::to_string(height));
}

void BM_TypingInPregenForm(benchmark::State& state) { typing_in(state, kPregenJobId); }
BENCHMARK(BM_TypingInPregenForm)->UseManualTime()->Unit(benchmark::kMillisecond)->Iterations(1);

void BM_TypingInPreviewSeed(benchmark::State& state) { typing_in(state, kPreviewSeed); }
BENCHMARK(BM_TypingInPreviewSeed)->UseManualTime()->Unit(benchmark::kMillisecond)->Iterations(1);

// Real key presses, as the X server hands them to the window (see
// tests/app/x11_window), one each 63 ms into the same fields. The page
// notes when each key's input came and the end of the frame drawn after it
// on the system clock, against when the key went down. key_to_input_ms:
// from a key to the page taking it (WebKit hands the page the next key
// only once it took this one); key_to_paint_ms: from a key to its frame;
// end_lag_ms: how long after the last key went down its frame was drawn,
// per round of 40 keys.
constexpr const char* kRealKeysScript = R"JS(
const painted = () => new Promise((resolve) => requestAnimationFrame(() => setTimeout(resolve, 0)));
const epoch = () => performance.timeOrigin + performance.now();
report.rounds = [];
for (let round = 0; round < ROUNDS; round++) {
  await emptied();
  const frames = [];
  const taken = [];
  const onInput = () => {
    taken.push(epoch());
    frames.push(painted().then(epoch));
  };
  input.addEventListener('input', onInput);
  const box = input.getBoundingClientRect();
  await invoke('test_seam_report', { report: { phase: 'type', text: KEYS,
    x: Math.round(box.left + box.width / 2), y: Math.round(box.top + box.height / 2) } });
  for (let i = 0; i < 600 && input.value !== KEYS; i++) await wait(50);
  await wait(500);
  input.removeEventListener('input', onInput);
  report.rounds.push({ value: input.value, takenAt: taken, paintedAt: await Promise.all(frames) });
}
)JS";

void real_keys_in(benchmark::State& state, const TypedField& field) {
  if (!std::getenv("DISPLAY")) {
    state.SkipWithError("no display: run under xvfb-run");
    return;
  }
  const int width = 1600, height = 1000;
  testing::TempDir dir;
  testing::write_file(dir / "typing.js", typing_script(dir, field, width, height, 4, kRealKeysScript));
  testing::X11Session x11;
  std::vector<double> to_input, to_paint, end_lag;
  for (auto _ : state) {
    testing::ChildProcess program(STRANDEL_PROGRAM_PATH, {"--test-script", (dir / "typing.js").string()},
                                  testing::program_env(dir));
    auto window = x11.find_window(program.pid(), 60s);
    if (!window) {
      state.SkipWithError("no window");
      return;
    }
    std::vector<std::vector<double>> sent;
    std::optional<json> report;
    while ((report = testing::read_page_report(program, kTestReportPrefix, 240s)) &&
           report->value("phase", "") == "type") {
      x11.focus(*window);
      const auto [left, top] = x11.origin(*window);
      x11.click(left + (*report)["x"].get<int>(), top + (*report)["y"].get<int>());
      std::this_thread::sleep_for(300ms);
      sent.push_back(x11.type((*report)["text"].get<std::string>(), 63ms));
    }
    program.kill();
    if (!report || report->contains("error")) {
      state.SkipWithError(report ? (*report)["error"].get<std::string>().c_str() : "the page never reported");
      return;
    }
    double total = 0;
    for (std::size_t r = 0; r < sent.size(); ++r) {
      const json& round = (*report)["rounds"][r];
      const auto painted = round["paintedAt"].get<std::vector<double>>();
      const auto taken = round["takenAt"].get<std::vector<double>>();
      if (painted.size() != sent[r].size()) {
        state.SkipWithError(("keys were lost: the field holds " + round["value"].get<std::string>()).c_str());
        return;
      }
      for (std::size_t i = 0; i < painted.size(); ++i) {
        to_input.push_back(taken[i] - sent[r][i]);
        to_paint.push_back(painted[i] - sent[r][i]);
      }
      end_lag.push_back(painted.back() - sent[r].back());
      total += painted.back() - sent[r].front();
    }
    state.SetIterationTime(total / 1000);
  }
  state.counters["key_to_input_ms"] = median(to_input);
  state.counters["key_to_input_p90"] = p90(to_input);
  state.counters["key_to_paint_ms"] = median(to_paint);
  state.counters["key_to_paint_p90"] = p90(to_paint);
  state.counters["end_lag_ms"] = median(end_lag);
  state.counters["end_lag_max"] = *std::max_element(end_lag.begin(), end_lag.end());
  state.SetLabel(std::string(field.label) + ", real keys each 63 ms");
}

void BM_RealKeysInPregenForm(benchmark::State& state) { real_keys_in(state, kPregenJobId); }
BENCHMARK(BM_RealKeysInPregenForm)->UseManualTime()->Unit(benchmark::kMillisecond)->Iterations(1);

void BM_RealKeysInPreviewSeed(benchmark::State& state) { real_keys_in(state, kPreviewSeed); }
BENCHMARK(BM_RealKeysInPreviewSeed)->UseManualTime()->Unit(benchmark::kMillisecond)->Iterations(1);

void BM_RealKeysInLoneField(benchmark::State& state) { real_keys_in(state, kLoneField); }
BENCHMARK(BM_RealKeysInLoneField)->UseManualTime()->Unit(benchmark::kMillisecond)->Iterations(1);

// A press right after real keys into the Sources area's folder field: the
// press of Open. /0: the keys have landed a second before the press, so the
// press goes on at once (press_to_action_ms, from when the page took the
// mouse button's press to when Open's click runs, the button's release
// between); /1: the page is busy from the third key on for 1.5 s, so the
// press is made while keys are still on their way and waits for them
// (after_last_key_ms: from the last key taken to the click; whole: the
// share of presses that saw the whole text). Both give from_press_ms, from
// the press the X server took to the page saying Open acted, as the test
// program reads it (a report's trip out of the page, a millisecond or two,
// included).
constexpr const char* kPressScript = R"JS(
const TARGET = '#sources-open';
report.rounds = [];
for (let round = 0; round < ROUNDS; round++) {
  await wait(1000);
  const field = $(FIELD), target = $(TARGET);
  const text = `/nowhere/pack-${round}-of-the-ridges`;
  let lastKey = null;
  const onInput = () => { lastKey = performance.now(); };
  field.addEventListener('input', onInput);
  let pressAt = null;
  const onPress = (event) => {
    if (event.isTrusted && target.contains(event.target)) pressAt = performance.now();
  };
  addEventListener('pointerdown', onPress, true);
  const acted = new Promise((resolve) => target.addEventListener('click', () => {
    resolve({ at: performance.now(), value: field.value });
    invoke('test_seam_report', { report: { phase: 'acted' } });
  }, { once: true }));
  await typeThenClick(field, target, text, { gapMs: 50, busyMs: PENDING ? 1500 : 0, pauseMs: PENDING ? 0 : 1000 });
  const action = await Promise.race([acted, wait(20000).then(() => null)]);
  removeEventListener('pointerdown', onPress, true);
  field.removeEventListener('input', onInput);
  if (!action || pressAt === null) throw new Error('the press did not act');
  report.rounds.push({ pressToAction: action.at - pressAt, lastKeyToAction: action.at - lastKey, whole: action.value === text });
}
)JS";

void BM_PressAfterKeys(benchmark::State& state) {
  if (!std::getenv("DISPLAY")) {
    state.SkipWithError("no display: run under xvfb-run");
    return;
  }
  const bool pending = state.range(0) == 1;
  testing::TempDir dir;
  testing::write_file(dir / "press.js", typing_script(dir, kLoneField, 1600, 1000, 8,
                                                      (std::string("const PENDING = ") + (pending ? "true" : "false") +
                                                       ";\n" + kPressScript).c_str()));
  testing::X11Session x11;
  std::vector<double> to_action, after_last_key, from_press;
  double whole = 0, rounds = 0;
  for (auto _ : state) {
    testing::ChildProcess program(STRANDEL_PROGRAM_PATH, {"--test-script", (dir / "press.js").string()},
                                  testing::program_env(dir));
    auto window = x11.find_window(program.pid(), 60s);
    if (!window) {
      state.SkipWithError("no window");
      return;
    }
    x11.focus(*window);
    std::optional<json> report;
    std::chrono::steady_clock::time_point pressed;
    while ((report = testing::read_page_report(program, kTestReportPrefix, 240s))) {
      const std::string phase = report->value("phase", "");
      if (phase == "type") {
        testing::type_then_click(x11, *window, *report);
        pressed = std::chrono::steady_clock::now();
      } else if (phase == "acted") {
        from_press.push_back(std::chrono::duration<double, std::milli>(std::chrono::steady_clock::now() - pressed).count());
      } else {
        break;
      }
    }
    program.kill();
    if (!report || report->contains("error")) {
      state.SkipWithError(report ? (*report)["error"].get<std::string>().c_str() : "the page never reported");
      return;
    }
    double total = 0;
    for (const json& round : (*report)["rounds"]) {
      to_action.push_back(round["pressToAction"].get<double>());
      after_last_key.push_back(round["lastKeyToAction"].get<double>());
      whole += round["whole"].get<bool>() ? 1 : 0;
      rounds += 1;
      total += round["pressToAction"].get<double>();
    }
    state.SetIterationTime(total / 1000);
  }
  state.counters["press_to_action_ms"] = median(to_action);
  state.counters["press_to_action_max"] = *std::max_element(to_action.begin(), to_action.end());
  if (pending) state.counters["after_last_key_ms"] = median(after_last_key);
  if (!from_press.empty()) state.counters["from_press_ms"] = median(from_press);
  state.counters["whole"] = whole / rounds;
  state.SetLabel(pending ? "keys on their way" : "no keys on their way");
}
BENCHMARK(BM_PressAfterKeys)->Arg(0)->Arg(1)->UseManualTime()->Unit(benchmark::kMillisecond)->Iterations(1);

}  // namespace
