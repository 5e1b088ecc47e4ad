// Every drop-down of every area picked from as a user does, in a window of
// 1600 x 1000 and of 1024 x 700: the list opened with the real mouse and a
// row clicked, then opened again and a row reached with Down or Up and
// taken with Enter, while the area polls or draws itself anew. The page
// stays up (a <select> replaced while its list closes can end WebKit's web
// process), each drop-down stays the element it was, nothing that holds one
// is taken out of the page, and the row picked is the value it keeps. A
// focused drop-down keeps the focus through what its change sets off, so
// Up pressed again picks the row above again.

#include <gtest/gtest.h>

#include <cstdlib>
#include <ostream>
#include <string>
#include <vector>

#include "app/test_seam_commands.hpp"
#include "common/json.hpp"
#include "tests/app/x11_window.hpp"
#include "tests/support/app_env.hpp"
#include "tests/support/child_process.hpp"
#include "tests/support/generated_profile.hpp"
#include "tests/support/managed_server.hpp"
#include "tests/support/page_program.hpp"
#include "tests/support/region_writer.hpp"
#include "tests/support/streams_profile.hpp"
#include "tests/support/temp_dir.hpp"
#include "tests/support/world_writer.hpp"

namespace strandel::dropdowns_window_test {
namespace {

namespace fs = std::filesystem;
using namespace std::chrono_literals;
using testing::ChildProcess;
using testing::TempDir;

// Runs two sets of cases against the real program on a private X server, with a page script on one
// side and real mouse and key input on the other. Each script is put together from constants, a
// common start and a part for its area. While it runs, the page sends reports that ask for input,
// the test carries them out, and a last report brings the results. The first set picks from the
// lists of a whole area, and the second presses Up in one focused list. Worlds, instances and
// themes are written before the program starts, so that the lists have rows to choose from.
constexpr const char* kProgram = STRANDEL_PROGRAM_PATH;

// Kept apart from the scripts because static imports must stand at the top level of a module,
// outside any function.
constexpr const char* kImports = R"JS(
import { previewController } from '../modules/preview_page.js';
import { setSourceSelection } from '../modules/source_selection.js';
import { worldsMap } from '../modules/worlds_page.js';
)JS";

// Every area's script starts the same way; WIDTH and HEIGHT size the window.
constexpr const char* kStart = R"JS(
const submit = (input, form, value) => {
  $(input).value = value;
  $(input).dispatchEvent(new Event('input', { bubbles: true }));
  $(form).requestSubmit();
};
// A switch ticked twice: the area draws itself twice and is as it was.
const flip = (...ids) => () => {
  for (const id of ids) {
    $(id)?.click();
    $(id)?.click();
  }
};
  report.load = await invoke('test_seam_page_load');
  await until(() => document.body.dataset.ready === 'true', 'the page to start');
  await resizeWindow(WIDTH, HEIGHT);
)JS";

// One area's part of the script. It runs after the common start, so it may use submit and flip and
// can count on a page that is ready and a window of the right size.
struct Area {
  const char* name;
  const char* script;  // fills report.picks
};

// Each script opens its area, waits until its lists have been filled, and then hands their
// selectors to pickFromDropDowns. The waits matter, because a list that is still loading may lack
// rows or be disabled. In Worlds the dimension comes last, since changing it removes the surface
// that the two filters belong to. The second argument, where given, makes the area redraw: flip
// clicks each switch twice, so the area is drawn again and the setting ends where it began.
// Settings also saves at the end, so no change is left pending when the window closes.
const Area kAreas[] = {
    {"Preview", R"JS(
  setSourceSelection({ profilePath: PLAYER, summary: { fingerprint: 'player', profileName: 'Player' } });
  $('#nav-preview').click();
  await until(() => $('#preview-canvas') && $('#preview-source'), 'the Preview');
  // The tiles of the view are drawn as they come while the lists are open.
  report.picks = await pickFromDropDowns(['#preview-version', '#preview-dimension', '#preview-source', '#preview-accuracy',
    '#preview-tile-size', '#preview-resolution']);
)JS"},
    {"Worlds", R"JS(
  setSourceSelection({ profilePath: PLAYER, summary: { fingerprint: 'player', profileName: 'Player' } });
  $('#nav-worlds').click();
  await until(() => $('#worlds-path-form'), 'the Worlds area');
  submit('#worlds-path', '#worlds-path-form', WORLD);
  await until(() => $('#worlds-count-terrain'), 'the coverage');
  worldsMap().select(0, 0, 1, 0);
  $('#worlds-surface-scan').click();
  await until(() => $('#worlds-resources-status') && $('#worlds-resources-code'), 'the resource catalogue');
  // The filters first: another dimension drops the surface they filter.
  report.picks = await pickFromDropDowns(['#worlds-resources-status', '#worlds-resources-code', '#worlds-dimension']);
)JS"},
    {"PreGeneration", R"JS(
  $('#nav-pregen').click();
  await until(() => $('#pregen-run-profile option[value="p1"]') && $('.managed-open[data-id="p1"]'), 'the managed worlds');
  $('.managed-open[data-id="p1"]').click();
  await until(() => $('#managed-job-dim')?.options.length === 2 && !$('#managed-busy'), 'the managed world opened');
  submit('#pregen-instance-path', '#pregen-instance-form', INSTANCE);
  await until(() => $('#pregen-world') && !$('#pregen-busy'), 'the instance scan');
  // The Run panel polls each second; the Server and Managed world panels
  // draw themselves at each tick of a switch.
  report.picks = await pickFromDropDowns(['#pregen-run-profile', '#managed-job-dim', '#managed-job-shape', '#pregen-world',
    ...['status', 'shape', 'pattern', 'resourceProfile'].map((key) => `.pregen-step-choice[data-key="${key}"]`),
    ...['liveInstanceWrite', 'requiresExplicitWorkspace', 'requiresEulaConfirmation'].map((key) => `#pregen-safety-${key}`)],
  flip('#pregen-force', '#managed-external'));
)JS"},
    {"Chunks", R"JS(
  $('#nav-chunks').click();
  await until(() => $('#chunks-world')?.options.length === 2 && !$('#chunks-dimension').disabled, 'the managed worlds');
  report.picks = await pickFromDropDowns(['#chunks-world', '#chunks-dimension']);
)JS"},
    {"StreamsReflowing", R"JS(
  setSourceSelection({ profilePath: STREAMS, summary: { fingerprint: 'streams', profileName: 'Streams pack' } });
  $('#nav-streams').click();
  await until(() => $('#streams-input-terrainAccuracyLevel') && !$('#streams-busy'), 'the settings');
  // The worker's status is read every two seconds; the switch redraws the area.
  report.picks = await pickFromDropDowns(['#streams-input-terrainAccuracyLevel'], flip('#streams-worker-overrides'));
)JS"},
    {"Settings", R"JS(
  $('#nav-settings').click();
  await until(() => $('#theme-select') && !$('#theme-select').disabled, 'the themes');
  report.picks = await pickFromDropDowns(['#theme-select', '#start-area']);
  if (!$('#settings-save').disabled) $('#settings-save').click();
  await until(() => $('#settings-save').disabled, 'the settings saved');
)JS"},
};

// The area is a pointer into kAreas, which lives as long as the program, so copies of a case stay
// valid.
struct Case {
  const Area* area;
  int width;
  int height;
};

// GoogleTest finds this by the argument's type and uses it in its messages. Without it, a failing
// case would be shown as raw bytes.
void PrintTo(const Case& c, std::ostream* out) { *out << c.area->name << " at " << c.width << " x " << c.height; }

// Six areas at two sizes give twelve cases. The loop must take each area by reference, as the
// address of a copy would be dead after its turn.
std::vector<Case> cases() {
  std::vector<Case> out;
  for (const Area& area : kAreas) {
    out.push_back({&area, 1600, 1000});
    out.push_back({&area, 1024, 700});
  }
  return out;
}

// A world of stone with one block of a mod that no profile knows (a
// diagnostic for the Resources filter), and a Nether.
fs::path write_world(const fs::path& base) {
  // The space in the name also takes the path through the page's form in a shape that needs
  // careful quoting.
  const fs::path world = base / "saves" / "Pick World";
  testing::write_level_dat(world);
  // Section 4 covers heights 64 to 79. Its lower eight layers are stone, and everything above is
  // air. Column 17 is x 1, z 1, where the unknown block stands from 64 to 71 in place of the
  // stone.
  const testing::SectionSpec section{
      .y = 4,
      .palette = {"minecraft:air", "minecraft:stone", "mymod:odd_block"},
      .at = [](std::size_t column, int y) -> std::uint32_t { return y < 8 ? (column == 17 ? 2 : 1) : 0; },
      .biomes = {"minecraft:plains"}};
  // Two neighbouring chunks, at positions 0 and 1 of the region. The Worlds script selects from
  // chunk 0, 0 to chunk 1, 0 before it scans, so both must exist.
  testing::RegionWriter().put(0, testing::chunk_with_sections({section})).put(1, testing::chunk_with_sections({section}))
      .write(world / "region", 0, 0);
  // One chunk is enough to give the world a second dimension with terrain in it.
  testing::RegionWriter().put(0, testing::chunk_with_sections({section})).write(world / "DIM-1" / "region", 0, 0);
  return world;
}

// Two managed worlds of two dimensions each.
void write_managed_worlds(const fs::path& config, const fs::path& base) {
  // The scripts rely on these ids and on their number: Pre-generation opens p1 by its id, and
  // Chunks waits until its list has exactly two worlds.
  for (const char* id : {"p1", "p2"}) testing::write_managed_server(config, base / "servers" / id, id);
}

// Adds nothing to the base class and exists to carry the case as a parameter.
class DropDownsWindowTest : public ::testing::TestWithParam<Case> {};

// The page can't click for itself with a real mouse, so the test lends it one: the script asks,
// the test acts on the X server, and the final report says what each list held afterwards.
TEST_P(DropDownsWindowTest, EveryListIsPickedFromWithTheMouseAndTheKeysAndThePageStaysUp) {
  if (!std::getenv("DISPLAY")) GTEST_SKIP() << "no display (window tests run under xvfb-run)";
  const Case& c = GetParam();
  // As large as the larger of the two window sizes. A server of its own keeps the pointer and the
  // focus from being disturbed by other windows on the machine.
  testing::PrivateXServer server(1600, 1000);
  ASSERT_TRUE(server.running()) << "no X server of its own for the mouse";
  // Connected to the private server by name, since the default display is a different one.
  testing::X11Session x11(server.display());
  ASSERT_TRUE(x11.connected());
  TempDir dir;
  const fs::path base = fs::canonical(dir.path());
  // The managed worlds and the themes are written here before the program starts, so they are
  // already there when the areas ask for them.
  const fs::path config = base / "home/.config/orven.strandel";
  const fs::path world = write_world(base);
  const auto player =
      testing::write_player_instance(base / "launcher", testing::shared_dir() / "fixtures" / "client-1.21.1.jar");
  const fs::path instance = player.profile.instance;
  // The Pre-generation area reads the instance's .minecraft: two worlds to pick between.
  testing::write_level_dat(instance / ".minecraft" / "saves" / "First World");
  testing::write_level_dat(instance / ".minecraft" / "saves" / "Second World");
  // Gives the instance scan a mod to find next to the two worlds.
  testing::write_mod_jar(instance / ".minecraft" / "mods" / "tiny-mod.jar", "tinymod", "1.0");
  const auto streams = testing::write_streams_profile(base / "streams-pack", 1);
  write_managed_worlds(config, base);
  // Two extra themes make sure that the theme list has rows to move between.
  testing::write_file(config / "themes" / "dusk.json", R"({"name":"Dusk"})");
  testing::write_file(config / "themes" / "paper.json", R"({"name":"Paper"})");

  // PLAYER and INSTANCE hold the same path under the names that the different areas use. The sizes
  // must be defined before kStart, which resizes the window with them, and the area's script comes
  // last because it uses the helpers from kStart. Paths are written as JSON strings so that they
  // are valid literals.
  const std::string script = "const WIDTH = " + std::to_string(c.width) + ", HEIGHT = " + std::to_string(c.height) +
                             ";\nconst WORLD = " + json(world.string()).dump() + ", PLAYER = " +
                             json(instance.string()).dump() + ", INSTANCE = " + json(instance.string()).dump() +
                             ", STREAMS = " + json(streams.game.string()).dump() + ";\n" + kStart + c.area->script;
  testing::write_file(dir / "test.js", testing::page_test_script(kImports, script));
  ChildProcess program(kProgram, {"--test-script", (dir / "test.js").string()},
                       [&] {
                         // The program has to appear on the private server, where the test's mouse
                         // and keyboard are.
                         auto env = testing::program_env(dir);
                         env.emplace_back("DISPLAY", server.display());
                         return env;
                       }());
  auto window = x11.find_window(program.pid(), 60s);
  ASSERT_TRUE(window.has_value()) << "no window";
  // The reading is passed as a function because there is more than one report to read: those that
  // ask for a pick come before the one with the results. Each read has its own limit of 300
  // seconds.
  auto read = testing::pick_as_the_page_asks(
      x11, *window, [&] { return testing::read_page_report(program, kTestReportPrefix, 300s); });
  ASSERT_TRUE(read.has_value()) << "the page never reported";
  const json report = *read;
  ASSERT_FALSE(report.contains("error")) << report["error"];

  // The count is taken at the start of the script. If the web process had died and the page had
  // been loaded again, the script would have started over and found a higher number.
  EXPECT_EQ(report["load"], 1) << "the page started again: its web process died";
  // An empty list would let the loop below pass without checking anything.
  ASSERT_FALSE(report["picks"].empty());
  for (const json& pick : report["picks"]) {
    SCOPED_TRACE(pick.dump());
    // Fatal, since an entry for a list that was not found has none of the fields read next.
    ASSERT_FALSE(pick.contains("missing")) << "a drop-down to pick from is not there";
    // The value is compared with the row that was meant to be picked, so a list that opened but
    // fell back to its earlier value is caught.
    EXPECT_EQ(pick["value"], pick["wanted"]) << "the row picked is not the value kept";
    EXPECT_TRUE(pick["same"].get<bool>()) << "the drop-down was made anew";
    EXPECT_EQ(pick["replaced"], json::array()) << "drop-downs were made anew";
  }
  EXPECT_EQ(x11.close_and_wait(program), std::optional<int>(0));
}

// Test names must be unique and made of letters, digits and underscores, so the area names have no
// spaces. A case reads, for example, WorldsAt1024x700.
INSTANTIATE_TEST_SUITE_P(Areas, DropDownsWindowTest, ::testing::ValuesIn(cases()),
                         [](const ::testing::TestParamInfo<Case>& info) {
                           return std::string(info.param.area->name) + "At" + std::to_string(info.param.width) + "x" +
                                  std::to_string(info.param.height);
                         });

// A drop-down of an area focused on its last row (Worlds: the last but
// Custom…, which opens fields of its own), then Up twice
// with the real keyboard: each press picks the row above, and the
// drop-down still has the focus after what each change sets off (the
// Worlds area scans the dimension, the Preview draws it). OPEN brings the
// area up, IDLE says it is done with a change.
struct FocusCase {
  // Becomes the last part of the test's name, so it follows the same rule of letters and digits.
  const char* name;
  // Must be a hash sign followed by the element's id: the test removes the first character to get
  // the id that it expects to have the focus.
  const char* select;
  int from_end;        // the row started on, counted from the last (1)
  const char* script;  // OPEN, IDLE
};

// Each script only defines OPEN and IDLE, and the focus script calls them later. That is why the
// Worlds case may use submit, although kStart, which defines it, is joined on after this part.
// IDLE differs because the areas finish differently: Worlds hides its progress, the Preview
// reaches the phase done with no render due, and Settings has nothing to wait for.
const FocusCase kFocusCases[] = {
    {"WorldsDimension", "#worlds-dimension", 2, R"JS(
const OPEN = async () => {
  $('#nav-worlds').click();
  await until(() => $('#worlds-path-form'), 'the Worlds area');
  submit('#worlds-path', '#worlds-path-form', WORLD);
  await until(() => $('#worlds-count-terrain'), 'the coverage');
};
const IDLE = () => !$('#worlds-dimension').disabled && $('#worlds-progress').hidden;
)JS"},
    {"PreviewDimension", "#preview-dimension", 1, R"JS(
const c = previewController();
const IDLE = () => c.state.phase === 'done' && !c.needsRender();
const OPEN = async () => {
  $('#nav-preview').click();
  await until(() => $('#preview-dimension') && IDLE(), 'the Preview');
};
)JS"},
    {"SettingsStartArea", "#start-area", 1, R"JS(
const OPEN = async () => {
  $('#nav-settings').click();
  await until(() => $('#start-area'), 'the Settings area');
};
const IDLE = () => true;
)JS"},
};

// The starting row is chosen by script and left to settle before the focus is set, so that work
// can't be mistaken for the effect of a key. For each press the page sends a report of phase key
// and then watches for the value to change, for up to 300 times 50 ms, or 15 seconds. If it
// doesn't change, the script goes on and records the old value, which fails the comparison later.
// After a change it waits until the area is idle again, and notes the focus only then, because the
// redraw is what could take it away.
constexpr const char* kFocusScript = R"JS(
  await OPEN();
  const select = $(SELECT);
  chooseIn(SELECT, select.options[select.options.length - FROM_END].value);
  await until(IDLE, 'the area done with the change');
  await wait(500);
  select.focus();
  report.values = [select.value];
  report.focus = [document.activeElement?.id ?? null];
  for (let i = 0; i < 2; i++) {
    const was = select.value;
    await invoke('test_seam_report', { report: { phase: 'key', key: 'Up' } });
    for (let t = 0; t < 300 && select.value === was; t++) await wait(50);
    await wait(300);
    await until(IDLE, 'the area done with the change');
    await wait(500);
    report.values.push(select.value);
    report.focus.push(document.activeElement?.id ?? null);
  }
  report.rows = [...select.options].map((o) => o.value);
)JS";

// Shows the case by its name in messages instead of as raw bytes.
void PrintTo(const FocusCase& c, std::ostream* out) { *out << c.name; }

// A separate class from the one above because the parameter has a different type.
class DropDownFocusWindowTest : public ::testing::TestWithParam<FocusCase> {};

// The page and the test take turns: the page asks for a key, the test presses it, and the page
// waits for the effect before it asks again.
TEST_P(DropDownFocusWindowTest, AFocusedDropDownKeepsTheFocusOverTwoUpPresses) {
  if (!std::getenv("DISPLAY")) GTEST_SKIP() << "no display (window tests run under xvfb-run)";
  const FocusCase& c = GetParam();
  testing::PrivateXServer server(1600, 1000);
  ASSERT_TRUE(server.running()) << "no X server of its own for the keyboard";
  testing::X11Session x11(server.display());
  ASSERT_TRUE(x11.connected());
  TempDir dir;
  const fs::path world = write_world(fs::canonical(dir.path()));
  // The case's script comes before kStart because it just defines functions and constants. The
  // focus script must be last, as it runs at once and needs everything before it. SELECT is quoted
  // as JSON, while FROM_END is written as a bare number.
  const std::string script = "const WIDTH = 1600, HEIGHT = 1000, SELECT = " + json(c.select).dump() +
                             ", FROM_END = " + std::to_string(c.from_end) + ", WORLD = " +
                             json(world.string()).dump() + ";\n" + c.script + kStart + kFocusScript;
  testing::write_file(dir / "test.js", testing::page_test_script(kImports, script));
  auto env = testing::program_env(dir);
  env.emplace_back("DISPLAY", server.display());
  ChildProcess program(kProgram, {"--test-script", (dir / "test.js").string()}, env);
  auto window = x11.find_window(program.pid(), 60s);
  ASSERT_TRUE(window.has_value()) << "no window";
  // Key presses go to the window that has the focus on the X server, so it is given to the program
  // before the first one.
  x11.focus(*window);
  std::optional<json> report;
  // A report of phase key asks for one press and the loop reads on. The final report has no phase,
  // so the default of an empty string ends the loop, and so does a read that brings nothing.
  while ((report = testing::read_page_report(program, kTestReportPrefix, 300s)) && report->value("phase", "") == "key") {
    x11.key((*report)["key"].get<std::string>());
  }
  ASSERT_TRUE(report.has_value()) << "the page never reported";
  ASSERT_FALSE(report->contains("error")) << (*report)["error"];
  // A page that was loaded again could still end with plausible values, so the load count is
  // checked on its own.
  EXPECT_EQ((*report)["load"], 1) << "the page started again: its web process died";
  const json rows = (*report)["rows"];
  // With four rows and a start on the second from the end, this is index 2, and the expected
  // values are rows 2, 1 and 0. The index is unsigned and two rows above it are read, so a list
  // needs at least from_end + 2 rows.
  const std::size_t from = rows.size() - c.from_end;
  EXPECT_EQ((*report)["values"], json({rows[from], rows[from - 1], rows[from - 2]}));
  const std::string id = std::string(c.select).substr(1);
  // Three entries: before the first press and after each of the two. A list that was replaced and
  // not focused again would leave a different id or null here.
  EXPECT_EQ((*report)["focus"], json({id, id, id})) << "the drop-down lost the focus";
  EXPECT_EQ(x11.close_and_wait(program), std::optional<int>(0));
}

INSTANTIATE_TEST_SUITE_P(Areas, DropDownFocusWindowTest, ::testing::ValuesIn(kFocusCases),
                         [](const ::testing::TestParamInfo<FocusCase>& info) { return std::string(info.param.name); });

}  // namespace
}  // namespace strandel::dropdowns_window_test
