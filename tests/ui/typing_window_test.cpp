// Keys typed as a quick typist types them, with real key presses, and a
// click right after the last one: WebKitGTK hands the page one key at a
// time and a click goes its own way, so while the page is busy (a loaded
// machine, heavy work at each key) the click overtakes the keys still
// queued, which would then land wherever the click put the focus. Here the
// page is kept busy from the third key on until after the click, so every
// round has keys come after it. Every key ends in the field it was typed
// into, and the area acts on all of them.

#include <gtest/gtest.h>

#include <cstdint>
#include <cstdlib>
#include <ostream>
#include <string>
#include <vector>

#include "app/test_seam_commands.hpp"
#include "common/json.hpp"
#include "tests/app/x11_window.hpp"
#include "tests/support/app_env.hpp"
#include "tests/support/child_process.hpp"
#include "tests/support/page_program.hpp"
#include "tests/support/temp_dir.hpp"

namespace strandel::typing_window_test {
namespace {

using namespace std::chrono_literals;
using testing::ChildProcess;
using testing::TempDir;

constexpr const char* kImports = R"JS(
import { previewController } from '../modules/preview_page.js';
)JS";

// For each text of TEXTS the page says where FIELD and TARGET are; the test
// clicks FIELD, selects all, types the text and clicks TARGET at once. Once
// the click came, the area settles (SETTLED) and the page reports the
// round (ROUND).
constexpr const char* kScript = R"JS(
  const centre = (element) => {
    const box = element.getBoundingClientRect();
    return { x: Math.round(box.left + box.width / 2), y: Math.round(box.top + box.height / 2) };
  };
  report.load = await invoke('test_seam_page_load');
  await until(() => document.body.dataset.ready === 'true', 'the page to start');
  await OPEN();
  await wait(1500);  // the area drawn, its cards where they stay
  report.rounds = [];
  for (const typed of TEXTS) {
    await BEFORE_ROUND();
    const field = $(FIELD), target = $(TARGET);
    field.scrollIntoView({ block: 'center' });
    const clicked = new Promise((resolve) => target.addEventListener('click', resolve, { once: true }));
    // From the third key, the page busy for 1.5 s: the last key and the
    // click come meanwhile.
    let keys = 0;
    const busy = () => {
      if (++keys !== 3) return;
      field.removeEventListener('input', busy);
      setTimeout(() => {
        const end = performance.now() + 1500;
        while (performance.now() < end);
      }, 0);
    };
    field.addEventListener('input', busy);
    await invoke('test_seam_report', { report: { phase: 'type', text: typed, field: centre(field), target: centre(target) } });
    await Promise.race([clicked, wait(60000)]);
    // Keys the click overtook come in after it, or never.
    for (let i = 0; i < 200 && field.value !== typed; i++) await wait(50);
    await wait(800);
    await until(SETTLED, 'the area settled');
    report.rounds.push({ typed, field: field.value, ...ROUND() });
  }
)JS";

struct Case {
  const char* name;
  const char* script;  // OPEN, BEFORE_ROUND, SETTLED, ROUND, FIELD, TARGET, TEXTS
  std::vector<std::string> texts;
};

void PrintTo(const Case& c, std::ostream* out) { *out << c.name; }

// Java's String.hashCode of an ASCII text: the seed a text seed stands for.
std::string text_seed(const std::string& text) {
  std::int32_t hash = 0;
  for (char c : text) hash = static_cast<std::int32_t>(static_cast<std::uint32_t>(hash) * 31u + static_cast<unsigned char>(c));
  return std::to_string(hash);
}

const Case kCases[] = {
    {"PreviewSeedThenRender", R"JS(
const c = previewController();
const FIELD = '#preview-seed', TARGET = '#preview-render';
const SETTLED = () => c.state.phase === 'done' && !c.needsRender() && c.state.stack;
const OPEN = async () => {
  $('#nav-preview').click();
  await until(() => $('#preview-seed') && SETTLED(), 'the first map');
};
const BEFORE_ROUND = async () => {};
// The map drawn: the seed its stack was built for, and what the hint says.
const ROUND = () => ({ hint: text('#preview-seed-hint'), viewportSeed: c.state.viewport.seed, drawnSeed: c.state.stack.seed });
)JS",
     {"mountains", "tidal-cove", "ember-ridge", "deep-dark-9"}},
    {"PregenProfileIdThenNextField", R"JS(
const FIELD = '#managed-profile-id', TARGET = '#managed-server-root';
const SETTLED = () => !$('#managed-busy');
const OPEN = async () => {
  $('#nav-pregen').click();
  await until(() => $('#managed-none') && $(FIELD), 'the Managed world panel');
};
// The next field empty again, so what lands in it shows.
const BEFORE_ROUND = async () => {
  $(TARGET).value = '';
  $(TARGET).dispatchEvent(new Event('input', { bubbles: true }));
};
const ROUND = () => ({ next: $(TARGET).value, rule: $('#managed-profile-id-rule').hidden ? null : text('#managed-profile-id-rule') });
)JS",
     {"tour-world", "north-ridge", "deep-caves-2", "spawn-area"}},
};

class TypingWindowTest : public ::testing::TestWithParam<Case> {};

TEST_P(TypingWindowTest, KeysTypedJustBeforeAClickAllLandInTheField) {
  if (!std::getenv("DISPLAY")) GTEST_SKIP() << "no display (window tests run under xvfb-run)";
  const Case& c = GetParam();
  testing::PrivateXServer server(1600, 1000);
  ASSERT_TRUE(server.running()) << "no X server of its own for the mouse and keyboard";
  testing::X11Session x11(server.display());
  ASSERT_TRUE(x11.connected());
  TempDir dir;
  const std::string script = "const TEXTS = " + json(c.texts).dump() + ";\n" + c.script + kScript;
  testing::write_file(dir / "test.js", testing::page_test_script(kImports, script));
  auto env = testing::program_env(dir);
  env.emplace_back("DISPLAY", server.display());
  ChildProcess program(STRANDEL_PROGRAM_PATH, {"--test-script", (dir / "test.js").string()}, env);
  auto window = x11.find_window(program.pid(), 60s);
  ASSERT_TRUE(window.has_value()) << "no window";
  x11.focus(*window);

  std::optional<json> report;
  for (;;) {
    report = testing::read_page_report(program, kTestReportPrefix, 300s);
    ASSERT_TRUE(report.has_value()) << "the page never reported";
    if (report->value("phase", "") != "type") break;
    const auto [left, top] = x11.origin(*window);
    const json& field = (*report)["field"];
    const json& target = (*report)["target"];
    x11.click(left + field["x"].get<int>(), top + field["y"].get<int>());
    x11.key("ctrl+a");
    // The pointer waits over the target, so its click follows the last key at once.
    x11.move(left + target["x"].get<int>(), top + target["y"].get<int>());
    x11.type((*report)["text"].get<std::string>(), 80ms);
    x11.press();
    x11.release();
  }
  ASSERT_FALSE(report->contains("error")) << (*report)["error"];
  EXPECT_EQ((*report)["load"], 1) << "the page started again: its web process died";
  ASSERT_EQ((*report)["rounds"].size(), c.texts.size());
  for (const json& round : (*report)["rounds"]) {
    SCOPED_TRACE(round.dump());
    const std::string typed = round["typed"];
    EXPECT_EQ(round["field"], typed) << "keys were lost";
    if (round.contains("drawnSeed")) {
      EXPECT_EQ(round["hint"], "Text seed, used as " + text_seed(typed));
      EXPECT_EQ(round["viewportSeed"], typed);
      EXPECT_EQ(round["drawnSeed"], text_seed(typed)) << "the map is drawn for another seed";
    } else {
      EXPECT_EQ(round["next"], "") << "keys landed in the next field";
      EXPECT_EQ(round["rule"], nullptr);
    }
  }
  EXPECT_EQ(x11.close_and_wait(program), std::optional<int>(0));
}

INSTANTIATE_TEST_SUITE_P(Fields, TypingWindowTest, ::testing::ValuesIn(kCases),
                         [](const ::testing::TestParamInfo<Case>& info) { return std::string(info.param.name); });

}  // namespace
}  // namespace strandel::typing_window_test
