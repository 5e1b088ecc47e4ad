// Keys typed as a quick typist types them, with real key presses, and a
// click right after the last one: WebKitGTK hands the page one key at a
// time and a click goes its own way, so while the page is busy (a loaded
// machine, heavy work at each key) the click is made before keys still
// queued. Here the page is kept busy from the third key on until after the
// click, or from before the first key, or a while at every key, so every
// round has keys come after the press (typeThenClick of
// tests/support/page_program.hpp). Every key ends in the field it was typed
// into, a number field too; and a button pressed right after the keys acts
// on all of them, even one that only those keys enable: Apply writes the
// value typed into the mod's file, Scan scans the folder typed, Stage writes
// the job id typed, Save settings saves the choice the arrow keys reached.

#include <gtest/gtest.h>

#include <cstdint>
#include <cstdlib>
#include <filesystem>
#include <functional>
#include <ostream>
#include <string>
#include <vector>

#include "app/test_seam_commands.hpp"
#include "common/json.hpp"
#include "tests/app/x11_window.hpp"
#include "tests/support/app_env.hpp"
#include "tests/support/child_process.hpp"
#include "tests/support/managed_server.hpp"
#include "tests/support/mesh_world.hpp"
#include "tests/support/page_program.hpp"
#include "tests/support/streams_profile.hpp"
#include "tests/support/temp_dir.hpp"
#include "tests/support/world_writer.hpp"

namespace strandel::typing_window_test {
namespace {

namespace fs = std::filesystem;
using namespace std::chrono_literals;
using testing::ChildProcess;
using testing::TempDir;

constexpr const char* kImports = R"JS(
import { previewController } from '../modules/preview_page.js';
import { worldState } from '../modules/world_state.js';
import { worldsMap } from '../modules/worlds_page.js';
)JS";

// For each text of TEXTS the test types it into FIELD and presses TARGET at
// once, one key each GAP_MS. Once the press came and the area settled
// (SETTLED), the page reports the round (ROUND).
constexpr const char* kScript = R"JS(
  report.load = await invoke('test_seam_page_load');
  await until(() => document.body.dataset.ready === 'true', 'the page to start');
  await OPEN();
  await wait(1500);  // the area drawn, its cards where they stay
  report.rounds = [];
  for (const typed of TEXTS) {
    await BEFORE_ROUND();
    const disabledBefore = $(TARGET).disabled;
    const options = typeof OPTIONS === 'function' ? OPTIONS(typed) : {};
    await typeThenClick($(FIELD), $(TARGET), typed, { gapMs: GAP_MS, ...options });
    await wait(800);
    await until(SETTLED, 'the area settled');
    report.rounds.push({ typed, field: $(FIELD).value, disabledBefore, ...ROUND(typed) });
  }
)JS";

// What a case needs on disk: its script's constants, the file pickers'
// answers, and the texts to type when they name what it wrote.
struct Setup {
  std::string constants;
  json dialog_answers = json::array();
  std::vector<std::string> texts = {};
};

struct Case {
  std::string name;
  std::string script;  // OPEN, BEFORE_ROUND, SETTLED, ROUND, FIELD, TARGET; OPTIONS(typed) of typeThenClick
  std::vector<std::string> texts;
  int gap_ms = 80;
  // Writes what the case reads into `base`.
  std::function<Setup(const fs::path& base)> setup = [](const fs::path&) { return Setup{}; };
  // Checks one round; `file` is the text of the file the case watches
  // (`watched`) once that round settled.
  std::function<void(const json& round, const std::string& file)> check;
  std::function<fs::path(const fs::path& base)> watched = nullptr;
  bool field_holds_typed = true;  // false where the keys are not text (arrow keys in a drop-down)
  bool disabled_before = false;   // the target is disabled until the keys land
};

void PrintTo(const Case& c, std::ostream* out) { *out << c.name; }

// Java's String.hashCode of an ASCII text: the seed a text seed stands for.
std::string text_seed(const std::string& text) {
  std::int32_t hash = 0;
  for (char c : text) hash = static_cast<std::int32_t>(static_cast<std::uint32_t>(hash) * 31u + static_cast<unsigned char>(c));
  return std::to_string(hash);
}

std::string js(const std::string& text) { return json(text).dump(); }

// The rounds the page reported, and the watched file as each left it.
struct Rounds {
  std::vector<std::string> texts;
  json report;
  std::vector<std::string> files;
};

Rounds run_rounds(const Case& c) {
  Rounds out;
  testing::PrivateXServer server(1600, 1000);
  if (!server.running()) {
    ADD_FAILURE() << "no X server of its own for the mouse and keyboard";
    return out;
  }
  testing::X11Session x11(server.display());
  if (!x11.connected()) {
    ADD_FAILURE() << "no X connection";
    return out;
  }
  TempDir dir;
  const fs::path base = fs::canonical(dir.path());
  const Setup setup = c.setup(base);
  out.texts = setup.texts.empty() ? c.texts : setup.texts;
  const std::string script = "const TEXTS = " + json(out.texts).dump() + ", GAP_MS = " + std::to_string(c.gap_ms) + ";\n" +
                             setup.constants + c.script + kScript;
  testing::write_file(dir / "test.js", testing::page_test_script(kImports, script));
  testing::write_file(dir / "answers.json", setup.dialog_answers.dump());
  auto env = testing::program_env(dir);
  env.emplace_back("DISPLAY", server.display());
  ChildProcess program(STRANDEL_PROGRAM_PATH,
                       {"--test-script", (dir / "test.js").string(), "--test-dialog-answers",
                        (dir / "answers.json").string()},
                       env);
  auto window = x11.find_window(program.pid(), 60s);
  if (!window) {
    ADD_FAILURE() << "no window";
    return out;
  }
  x11.focus(*window);
  const auto watched = c.watched ? c.watched(base) : fs::path();
  const auto read_watched = [&] {
    return watched.empty() || !fs::exists(watched) ? std::string() : testing::read_file(watched);
  };
  std::optional<json> report;
  for (int round = 0;; ++round) {
    report = testing::read_page_report(program, kTestReportPrefix, 300s);
    if (!report) {
      ADD_FAILURE() << "the page never reported";
      return out;
    }
    // The round before settled before the page asked for this one.
    if (round > 0) out.files.push_back(read_watched());
    if (report->value("phase", "") != "type") break;
    testing::type_then_click(x11, *window, *report, &server);
  }
  out.report = *report;
  EXPECT_EQ(x11.close_and_wait(program), std::optional<int>(0));
  return out;
}

void check_rounds(const Case& c) {
  const Rounds rounds = run_rounds(c);
  const json& report = rounds.report;
  ASSERT_FALSE(report.contains("error")) << report["error"] << "\nrounds before: " << report["rounds"].dump();
  EXPECT_EQ(report["load"], 1) << "the page started again: its web process died";
  ASSERT_EQ(report["rounds"].size(), rounds.texts.size());
  ASSERT_EQ(rounds.files.size(), rounds.texts.size());
  for (std::size_t i = 0; i < rounds.texts.size(); ++i) {
    const json& round = report["rounds"][i];
    SCOPED_TRACE(round.dump());
    if (c.field_holds_typed) {
      EXPECT_EQ(round["field"], round["typed"]) << "keys were lost";
    }
    if (c.disabled_before) {
      EXPECT_EQ(round["disabledBefore"], true) << "the keys were to enable the target";
    }
    c.check(round, rounds.files[i]);
  }
}

// 3D's From section field, then a click on its Sections field: every key
// stays in From section.
constexpr const char* kWorldsMeshFields = R"JS(
const FIELD = '#worlds-mesh-from', TARGET = '#worlds-mesh-count';
const SETTLED = () => true;
// The first mesh done: its answer may put a note under the fields.
const OPEN = async () => {
  await openChunkIn3d(0, 0);
  await until(() => $(FIELD) && !$('#worlds-mesh-busy') && ($('#worlds-mesh-quads') || $('#worlds-mesh-message')),
    'the chunk meshed');
};
// The other field back to 4 sections, so what lands in it shows.
const BEFORE_ROUND = async () => {
  $(TARGET).value = '4';
};
const ROUND = () => ({ count: $(TARGET).value });
)JS";

// Keys typed into a field, then a click on another control: every key ends
// in the field, and what the area does with it uses all of them.
const Case kFieldCases[] = {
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
     {"mountains", "tidal-cove", "ember-ridge", "deep-dark-9"}, 80, [](const fs::path&) { return Setup{}; },
     [](const json& round, const std::string&) {
       const std::string typed = round["typed"];
       EXPECT_EQ(round["hint"], "Text seed, used as " + text_seed(typed));
       EXPECT_EQ(round["viewportSeed"], typed);
       EXPECT_EQ(round["drawnSeed"], text_seed(typed)) << "the map is drawn for another seed";
     }},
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
     {"tour-world", "north-ridge", "deep-caves-2", "spawn-area"}, 80, [](const fs::path&) { return Setup{}; },
     [](const json& round, const std::string&) {
       EXPECT_EQ(round["next"], "") << "keys landed in the next field";
       EXPECT_EQ(round["rule"], nullptr);
     }},
    // A number field hides its caret from scripts: its late keys still land
    // in it, not in the field the click went to.
    {"WorldsMeshFromSectionThenSections", std::string(kWorldsMeshFields),
     {"0000000001", "-12", "7"}, 50,
     [](const fs::path& base) {
       const fs::path world = testing::write_mesh_test_world(base / "world");
       return Setup{testing::kOpenChunkIn3d, json::array({{{"path", world.string()}}})};
     },
     [](const json& round, const std::string&) { EXPECT_EQ(round["count"], "4") << "keys landed in the next field"; }},
    // A loaded X server that fell behind a typist takes the keys typed
    // meanwhile at once and stamps them with one millisecond: one key typed
    // ten times then carries equal stamps. The page is busy from the first
    // key, so the others wait in WebKit when the press comes; each one
    // counts, and the press waits for the last.
    {"WorldsMeshFromSectionTypedAheadOfALoadedServer", std::string(kWorldsMeshFields) + R"JS(
const OPTIONS = () => ({ held: true, busyFrom: 1 });
)JS",
     {"0000000001", "1111111111"}, 50,
     [](const fs::path& base) {
       const fs::path world = testing::write_mesh_test_world(base / "world");
       return Setup{testing::kOpenChunkIn3d, json::array({{{"path", world.string()}}})};
     },
     [](const json& round, const std::string&) { EXPECT_EQ(round["count"], "4") << "keys landed in the next field"; }},
};

// The Streams Reflowing area opened on the profile the folder picker
// answers, once FIELD is there and SETTLED holds.
constexpr const char* kOpenStreams = R"JS(
const OPEN = async () => {
  await resizeWindow(1600, 1000);
  $('#nav-streams').click();
  await until(() => $('#streams-pick-folder') && !$('#streams-pick-folder').disabled, 'the Streams Reflowing area');
  $('#streams-pick-folder').click();
  await until(() => $(FIELD) && SETTLED(), 'the settings');
};
)JS";

// Streams Reflowing's lake area typed, then Apply: the mod's file holds the
// number typed.
const std::string kStreamsApply = std::string(kOpenStreams) + R"JS(
const FIELD = '#streams-input-lakeMaxArea', TARGET = '#streams-apply';
const SETTLED = () => !$('#streams-busy') && $('#streams-input-lakeMaxArea') && !$('#streams-input-lakeMaxArea').disabled;
const BEFORE_ROUND = async () => {};
const ROUND = () => ({ status: statusText(), applied: text('#streams-applied') });
)JS";

Setup streams_profile(const fs::path& base) {
  const auto profile = testing::write_streams_profile(base / "streams-pack", 1);
  return Setup{"", json::array({{{"path", profile.game.string()}}})};
}

fs::path streams_settings_file(const fs::path& base) { return base / "streams-pack/config/streamsreflowing-common.toml"; }

void check_applied(const json& round, const std::string& file) {
  const std::string typed = round["typed"];
  EXPECT_TRUE(round["status"].get<std::string>().starts_with("Applied 1 change;")) << round["status"];
  // The line as the file holds it, read back as the number typed.
  const auto at = file.find("lakeMaxArea = ");
  ASSERT_NE(at, std::string::npos) << file;
  const std::string value = file.substr(at + 14, file.find('\n', at) - at - 14);
  EXPECT_EQ(std::stod(value), std::stod(typed)) << "the file holds " << value;
}

// The Worlds area's folder typed, then Scan: the folder typed is scanned.
constexpr const char* kWorldsScan = R"JS(
const FIELD = '#worlds-path', TARGET = '#worlds-scan';
const SETTLED = () => $('#worlds-progress').hidden && !$('#worlds-scan').disabled;
const OPEN = async () => {
  $('#nav-worlds').click();
  await until(() => $(FIELD), 'the Worlds area');
};
const ROUND = () => ({ scanned: worldState().coverageWorldRoot, error: text('#worlds-error') });
)JS";

Setup three_worlds(const fs::path& base) {
  Setup setup;
  for (const char* name : {"wa1", "wb2", "wc3"}) {
    testing::write_level_dat(base / "worlds" / name);
    fs::create_directories(base / "worlds" / name / "region");
    setup.texts.push_back((base / "worlds" / name).string());
  }
  return setup;
}

void check_scanned(const json& round, const std::string&) {
  EXPECT_EQ(round["scanned"], round["typed"]) << "another folder was scanned";
  EXPECT_EQ(round["error"], nullptr);
}

// A button pressed right after the last key acts on the whole value.
const Case kPressCases[] = {
    {"StreamsLakeAreaThenApply", kStreamsApply, {"90880961", "12345678", "99999.25"}, 50, streams_profile, check_applied,
     streams_settings_file},
    {"WorldsPathThenScan", std::string(kWorldsScan) + "const BEFORE_ROUND = async () => {};\n", {}, 50, three_worlds,
     check_scanned},
    {"WorldsRegionFolderThenScan", R"JS(
const FIELD = '#worlds-custom-root', TARGET = '#worlds-scan';
const SETTLED = () => $('#worlds-progress').hidden && !$('#worlds-scan').disabled;
const OPEN = async () => {
  $('#nav-worlds').click();
  await until(() => $('#worlds-open'), 'the Worlds area');
  typeInto('#worlds-path', WORLD);
  $('#worlds-path').dispatchEvent(new Event('change', { bubbles: true }));
  chooseIn('#worlds-dimension', 'custom');
  await until(() => $('#worlds-custom-id'), 'the custom dimension fields');
  typeInto('#worlds-custom-id', 'mymod:deep');
  $('#worlds-custom-id').dispatchEvent(new Event('change', { bubbles: true }));
};
const BEFORE_ROUND = async () => {};
const ROUND = () => ({ scanned: worldState().coverage?.regionRoot ?? null, error: text('#worlds-error') });
)JS",
     {"DIM-1/region", "dimensions/mymod/deep/region", "DIM1/region"}, 50,
     [](const fs::path& base) {
       const fs::path world = base / "world";
       testing::write_level_dat(world);
       for (const char* folder : {"region", "DIM-1/region", "DIM1/region", "dimensions/mymod/deep/region"}) {
         fs::create_directories(world / folder);
       }
       return Setup{"const WORLD = " + js(world.string()) + ";\n"};
     },
     [](const json& round, const std::string&) {
       EXPECT_EQ(round["scanned"], round["typed"]) << "another region folder was scanned";
       EXPECT_EQ(round["error"], nullptr);
     }},
    {"PregenJobIdThenStage", R"JS(
const FIELD = '#managed-job-id', TARGET = '#managed-stage';
const idle = () => !$('#managed-busy');
const SETTLED = () => idle() && ($('#managed-staged') || $('#managed-job-error'));
// A managed world saved with its companion jar, opened and its EULA
// accepted, so Stage only waits for the job.
const OPEN = async () => {
  $('#nav-pregen').click();
  await until(() => $('.managed-open[data-id="p1"]'), 'the managed worlds');
  $('.managed-open[data-id="p1"]').click();
  await until(() => idle() && text('#managed-saved') === 'Saved', 'the managed world opened');
  $('#managed-accept-eula').click();
  await until(() => idle() && text('#managed-eula-state') === 'Accepted', 'the EULA acceptance');
  typeInto('#managed-job-radius', '2');
};
const BEFORE_ROUND = async () => {};
const ROUND = () => ({ staged: text('#managed-staged'), error: text('#managed-job-error') });
)JS",
     {"job-jkl-111", "north-ring-2", "job-abc-222"}, 50,
     [](const fs::path& base) {
       testing::write_managed_server(base / "home/.config/orven.strandel", base / "server", "p1", true);
       return Setup{};
     },
     [](const json& round, const std::string& file) {
       EXPECT_EQ(round["error"], nullptr);
       ASSERT_FALSE(file.empty()) << "no job staged";
       EXPECT_EQ(json::parse(file)["jobId"], round["typed"]) << "the job staged has another id";
     },
     [](const fs::path& base) { return base / "server/config/orven_pregen/job.json"; }},
    // The Job manifest's verdict on the manifest as it was shows above
    // Validate: a new step id typed and Validate pressed at once checks the
    // manifest typed, and the old verdict keeps its room, so Validate stays
    // where it was pressed until the press is let go.
    {"PregenStepIdThenValidate", R"JS(
const FIELD = '.pregen-step-id', TARGET = '#pregen-validate';
const verdict = () => $('#pregen-validate-result');
const SETTLED = () => !$(TARGET).disabled;
// The manifest's JSON out of sight (the area draws it open), so the step's
// field and Validate are in sight together.
const OPEN = async () => {
  await resizeWindow(1600, 1000);
  $('#nav-pregen').click();
  await until(() => $(FIELD) && $(TARGET), 'the Job manifest');
  document.head.append(Object.assign(document.createElement('style'), { textContent: '.pregen-json { display: none; }' }));
};
// Validate's top when the press on it came and when it was let go.
const top = () => Math.round($(TARGET).getBoundingClientRect().top);
let at = {};
const onPress = (event) => {
  if (event.isTrusted && $(TARGET).contains(event.target) && at.pressed === undefined) at.pressed = top();
};
const onRelease = (event) => {
  if (event.isTrusted && at.pressed !== undefined && at.released === undefined) at.released = top();
};
addEventListener('pointerdown', onPress, true);
addEventListener('pointerup', onRelease, true);
// A verdict on the manifest as it is shows before every round.
const BEFORE_ROUND = async () => {
  if (!verdict() || verdict().hidden) {
    $(TARGET).click();
    await until(() => verdict() && !verdict().hidden && SETTLED(), 'the verdict before the round');
  }
  at = {};
};
const ROUND = () => ({ verdict: text('#pregen-validate-result'), shown: verdict()?.hidden === false,
  step: JSON.parse(text('#pregen-manifest-json')).steps[0].id, ...at });
)JS",
     {"north-ring-2", "outer-b", "spawn-3"}, 50, [](const fs::path&) { return Setup{}; },
     [](const json& round, const std::string&) {
       EXPECT_EQ(round["step"], round["typed"]);
       EXPECT_EQ(round["verdict"], "valid");
       EXPECT_EQ(round["shown"], true) << "Validate did not check the manifest typed";
       ASSERT_TRUE(round.contains("pressed") && round.contains("released")) << "no press on Validate, or never let go";
       EXPECT_EQ(round["released"], round["pressed"]) << "Validate moved between the press and its release";
     }},
};

// The page takes the first key only after the press (it is busy from
// before the first key), or takes each key a while after the last: a button
// that only the keys enable, a drop-down moved by arrow keys, and a press
// made while most keys are still on their way all act after the last key.
const Case kLatePageCases[] = {
    {"StreamsApplyEnabledByTheKeys", std::string("const OPTIONS = () => ({ busyFrom: 0 });\n") + kStreamsApply,
     {"90880961", "12345678", "99999.25"}, 50, streams_profile, check_applied, streams_settings_file, true, true},
    {"WorldsScanEnabledByTheKeys", std::string(kWorldsScan) + R"JS(
const OPTIONS = () => ({ busyFrom: 0 });
// The folder field empty, so Scan is disabled until the first key lands.
const BEFORE_ROUND = async () => {
  typeInto(FIELD, '');
  await until(() => $(TARGET).disabled, 'Scan disabled');
};
)JS",
     {}, 50, three_worlds, check_scanned, nullptr, true, true},
    {"WorldsScanWhileKeysTrickleIn", std::string(kWorldsScan) + R"JS(
// The page takes the first key only after the press, then each key 100 ms
// after the one before: the press waits for the last, not the first.
const OPTIONS = () => ({ busyFrom: 0, busyMs: 600, busyPerKeyMs: 100 });
const BEFORE_ROUND = async () => {};
)JS",
     {}, 50, three_worlds, check_scanned},
    // Space toggles a check box when it is let go: the press waits for
    // the key's release too.
    {"StreamsRiversBySpaceThenApply", std::string(kOpenStreams) + R"JS(
const FIELD = '#streams-input-generateRivers', TARGET = '#streams-apply';
const OPTIONS = (typed) => ({ keys: [typed], busyFrom: 0, busyMs: 1200 });
const SETTLED = () => !$('#streams-busy') && $(FIELD) && !$(FIELD).disabled && $(TARGET).disabled;
const BEFORE_ROUND = async () => {};
const ROUND = () => ({ checked: $(FIELD).checked, status: statusText() });
)JS",
     {"space", "space"}, 50, streams_profile,
     [](const json& round, const std::string& file) {
       EXPECT_TRUE(round["status"].get<std::string>().starts_with("Applied 1 change;")) << round["status"];
       const std::string line = round["checked"].get<bool>() ? "generateRivers = true" : "generateRivers = false";
       EXPECT_NE(file.find(line), std::string::npos) << "the file does not hold " << line << ":\n" << file;
     },
     streams_settings_file, false, true},
    {"SettingsStartAreaByArrowKeysThenSave", R"JS(
const FIELD = '#start-area', TARGET = '#settings-save';
const OPTIONS = (typed) => ({ keys: typed.split(' '), busyFrom: 0, busyMs: 1200 });
const SETTLED = () => $('#settings-save')?.disabled === true;
// A fresh start has no settings file yet: it is saved first, so Save is
// disabled until the keys change the choice.
const OPEN = async () => {
  $('#nav-settings').click();
  await until(() => $(FIELD) && $(TARGET), 'the Settings area');
  await wait(500);
  if (!SETTLED()) $(TARGET).click();
  await until(SETTLED, 'the settings file saved');
};
let from = 0;
const BEFORE_ROUND = async () => {
  from = $(FIELD).selectedIndex;
};
// The choice the keys reach from where the round began.
const ROUND = (typed) => {
  const steps = typed.split(' ').reduce((n, key) => n + (key === 'Down' ? 1 : -1), 0);
  return { chosen: $(FIELD).value, reached: $(FIELD).options[from + steps]?.value ?? null };
};
)JS",
     {"Down Down Down", "Up Up"}, 30, [](const fs::path&) { return Setup{}; },
     [](const json& round, const std::string& file) {
       ASSERT_NE(round["reached"], nullptr);
       EXPECT_EQ(round["chosen"], round["reached"]) << "keys were lost";
       ASSERT_FALSE(file.empty()) << "nothing saved";
       EXPECT_EQ(json::parse(file)["settings"]["workspace"]["startArea"], round["reached"])
           << "Save saved another choice";
     },
     [](const fs::path& base) { return base / "home/.config/orven.strandel/qrn-settings.json"; }, false, true},
};

class TypingWindowTest : public ::testing::TestWithParam<Case> {};

TEST_P(TypingWindowTest, KeysTypedJustBeforeAClickAllLandInTheField) {
  if (!std::getenv("DISPLAY")) GTEST_SKIP() << "no display (window tests run under xvfb-run)";
  check_rounds(GetParam());
}

INSTANTIATE_TEST_SUITE_P(Fields, TypingWindowTest, ::testing::ValuesIn(kFieldCases),
                         [](const ::testing::TestParamInfo<Case>& info) { return std::string(info.param.name); });

class PressAfterKeysWindowTest : public ::testing::TestWithParam<Case> {};

TEST_P(PressAfterKeysWindowTest, AButtonPressedRightAfterTheKeysActsOnAllOfThem) {
  if (!std::getenv("DISPLAY")) GTEST_SKIP() << "no display (window tests run under xvfb-run)";
  check_rounds(GetParam());
}

INSTANTIATE_TEST_SUITE_P(Buttons, PressAfterKeysWindowTest, ::testing::ValuesIn(kPressCases),
                         [](const ::testing::TestParamInfo<Case>& info) { return std::string(info.param.name); });
INSTANTIATE_TEST_SUITE_P(LatePage, PressAfterKeysWindowTest, ::testing::ValuesIn(kLatePageCases),
                         [](const ::testing::TestParamInfo<Case>& info) { return std::string(info.param.name); });

}  // namespace
}  // namespace strandel::typing_window_test
