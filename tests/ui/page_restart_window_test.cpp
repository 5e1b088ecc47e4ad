// Each area with a form, after its web process died: an edit made a second
// before, without leaving the area, comes back (the page keeps what is
// typed and chosen in its record, see ui/modules/page_state.js), and the
// view as it was. A draft not saved or applied counts as such from the
// moment the page is back, its area drawn or not: closing the window asks
// about it, and Save and quit saves it. The whole Pre-generation area coming back is
// tests/pregen/restart_window_test.cpp, the Chunks area's view
// tests/chunk_manager/chunks_window_test.cpp.

#include <gtest/gtest.h>

#include <cstdlib>
#include <filesystem>
#include <ostream>
#include <string>

#include "app/test_seam_commands.hpp"
#include "common/json.hpp"
#include "managed_world/pregen_control_store.hpp"
#include "tests/app/x11_window.hpp"
#include "tests/support/app_env.hpp"
#include "tests/support/child_process.hpp"
#include "tests/support/mesh_world.hpp"
#include "tests/support/page_program.hpp"
#include "tests/support/streams_profile.hpp"
#include "tests/support/temp_dir.hpp"
#include "tests/support/world_writer.hpp"

namespace strandel::page_restart_window_test {
namespace {

namespace fs = std::filesystem;
using namespace std::chrono_literals;
using testing::ChildProcess;
using testing::TempDir;

constexpr const char* kProgram = STRANDEL_PROGRAM_PATH;

// The Worlds edits read the map's view and selection and the scanned world from these modules, as
// form fields alone do not show them.
constexpr const char* kImports = R"JS(
import { worldState } from '../modules/world_state.js';
import { worldsMap } from '../modules/worlds_page.js';
)JS";

// The Worlds area with the world WORLD typed and scanned.
constexpr const char* kOpenWorld = R"JS(
const openWorld = async () => {
  $('#nav-worlds').click();
  await until(() => $('#worlds-path-form'), 'the Worlds area');
  typeInto('#worlds-path', WORLD);
  $('#worlds-path-form').requestSubmit();
  await until(() => $('#worlds-count-terrain'), 'the coverage');
};
)JS";

// What both tables work on: a server folder with its world, and a Streams
// Reflowing profile, the one the folder picker answers.
struct Folders {
  fs::path server;
  testing::StreamsProfile streams;
};

// The world gets a level.dat, which the managed world scan later reads its seed from, and a region
// folder with no region files in it.
Folders write_folders(const fs::path& base) {
  testing::write_level_dat(base / "server/world");
  fs::create_directories(base / "server/world/region");
  testing::write_file(base / "server/server.jar", "");
  return {base / "server", testing::write_streams_profile(base / "streams-pack", 1)};
}

// The program running the test module `imports` and `script`, its folder
// picker answering the Streams Reflowing profile.
ChildProcess start_program(const TempDir& dir, const Folders& folders, std::string_view imports, const std::string& script) {
  // Both files must be on disk before the program starts, as its command line names them.
  testing::write_file(dir / "test.js", testing::page_test_script(imports, script));
  // An array of one answer, {"path": ...}: the scripts here click the folder button once, during
  // the first load. A script that picks a second folder would need a second entry.
  testing::write_file(dir / "answers.json", json::array({{{"path", folders.streams.game.string()}}}).dump());
  return ChildProcess(kProgram,
                      {"--test-script", (dir / "test.js").string(), "--test-dialog-answers", (dir / "answers.json").string()},
                      testing::program_env(dir));
}

// One edit per area, each the last thing done there: OPEN brings the area
// up, every part of the page's record already kept; EDIT changes the form
// in place and stays; SHOWN says what the area shows of the edit, BACK that
// the page loaded again has it up, KEPT(record) that the program's record of
// the page holds the edit.
struct Edit {
  // Serves as the test's name suffix, so it must be unique and made of letters and digits, and
  // also picks the branch of expected values in the test body.
  const char* name;
  const char* area;    // its title
  const char* script;  // OPEN, EDIT, SHOWN, BACK, KEPT
};

// Each script defines the same five names, which kEditScript, appended after it, calls. SHOWN runs
// once before the restart and once after, and the two results are compared whole, so it should
// return nothing that differs between two loads of the same state. KEPT has to cover the values
// typed or chosen, since the restart may follow as soon as it holds.
const Edit kEdits[] = {
    {"JobCard", "Pre-generation", R"JS(
const OPEN = async () => {
  $('#nav-pregen').click();
  await until(() => $('#managed-none') && $('#managed-job-id'), 'the Managed world panel');
};
const EDIT = async () => {
  typeInto('#managed-job-x', '-30');
  typeInto('#managed-job-radius', '12');
  typeInto('#managed-job-id', 'north-ridge');
};
const SHOWN = () => ({ x: $('#managed-job-x').value, radius: $('#managed-job-radius').value, id: $('#managed-job-id').value,
  count: text('#managed-job-count') });
const BACK = () => $('#managed-job-id') && $('#managed-none');
const KEPT = keptTexts('-30', '12', 'north-ridge');
)JS"},
    {"DryRun", "Pre-generation", R"JS(
const OPEN = async () => {
  $('#nav-pregen').click();
  await until(() => $('#pregen-field-worldName') && $('.pregen-step-id'), 'the dry run');
};
const EDIT = async () => {
  typeInto('#pregen-field-worldName', 'Northern Ridges');
  typeInto('#pregen-field-seed', '1234');
  typeInto('.pregen-step-id', 'first-ring');
  chooseIn('.pregen-step-choice[data-key="shape"]', $('.pregen-step-choice[data-key="shape"]').options[1].value);
};
const SHOWN = () => ({ world: $('#pregen-field-worldName').value, seed: $('#pregen-field-seed').value,
  step: $('.pregen-step-id').value, shape: $('.pregen-step-choice[data-key="shape"]').value,
  json: JSON.parse(text('#pregen-manifest-json')) });
const BACK = () => $('#pregen-field-worldName');
const KEPT = (record) => keptTexts('Northern Ridges', '1234', 'first-ring',
  $('.pregen-step-choice[data-key="shape"]').value)(record['pregen-dry-run'] ?? {});
)JS"},
    {"ManagedWorldForm", "Pre-generation", R"JS(
const OPEN = async () => {
  $('#nav-pregen').click();
  await until(() => $('#managed-none') && $('#managed-profile-id'), 'the Managed world panel');
};
// The folders typed, the world scanned for its fingerprint and seed.
const EDIT = async () => {
  typeInto('#managed-profile-id', 'tour-world');
  typeInto('#managed-server-root', SERVER);
  typeInto('#managed-world-root', `${SERVER}/world`);
  $('#managed-scan-world').click();
  await until(() => !$('#managed-busy') && $('#managed-fingerprint').value, 'the world scan');
};
const SHOWN = () => ({ id: $('#managed-profile-id').value, server: $('#managed-server-root').value,
  world: $('#managed-world-root').value, fingerprint: $('#managed-fingerprint').value, seed: $('#managed-seed').value,
  saved: text('#managed-saved') });
const BACK = () => $('#managed-profile-id') && !$('#managed-busy');
const KEPT = (record) => keptTexts('tour-world', SERVER, $('#managed-fingerprint').value)(record['pregen-managed'] ?? {});
)JS"},
    {"StreamsSettings", "Streams Reflowing", R"JS(
const OPEN = async () => {
  $('#nav-streams').click();
  await until(() => $('#streams-pick-folder') && !$('#streams-pick-folder').disabled, 'the Streams Reflowing area');
  $('#streams-pick-folder').click();
  await until(() => $('#streams-input-plateSize') && !$('#streams-busy'), 'the settings');
};
const EDIT = async () => {
  typeInto('#streams-input-plateSize', '1024');
  $('#streams-input-generateRivers').click();
  chooseIn('#streams-input-terrainAccuracyLevel', 'HIGH');
};
const SHOWN = () => ({ path: text('#streams-path'), plateSize: $('#streams-input-plateSize').value,
  rivers: $('#streams-input-generateRivers').checked, level: $('#streams-input-terrainAccuracyLevel').value,
  count: text('#streams-changed-count') });
const BACK = () => $('#streams-input-plateSize') && !$('#streams-busy');
const KEPT = (record) => record.streams?.edits?.plateSize === '1024' && record.streams.edits.generateRivers !== undefined
  && record.streams.edits.terrainAccuracyLevel === 'HIGH';
)JS"},
    // The note typed and the map zoomed out, over a surface scanned.
    {"WorldsReviewNote", "Worlds", R"JS(
const OPEN = async () => {
  await openWorld();
  worldsMap().select(0, 0, 1, 0);
  $('#worlds-surface-scan').click();
  await until(() => $('#worlds-note') && $('#worlds-progress').hidden, 'the surface');
};
const EDIT = async () => {
  $('#worlds-zoom-out').click();
  typeInto('#worlds-note', 'North ridge: check the lava pool');
};
const SHOWN = () => ({ note: $('#worlds-note').value, view: worldsMap().view, surface: Boolean(worldsMap().surface),
  selection: worldsMap().selection, world: worldState().coverageWorldRoot });
const BACK = () => $('#worlds-note') && $('#worlds-progress').hidden;
const KEPT = keptTexts('North ridge: check the lava pool');
)JS"},
    // A custom dimension typed and not scanned, over the overworld's map.
    {"WorldsRegionFolder", "Worlds", R"JS(
const OPEN = openWorld;
const EDIT = async () => {
  chooseIn('#worlds-dimension', 'custom');
  await until(() => $('#worlds-custom-root'), 'the custom dimension fields');
  typeInto('#worlds-custom-id', 'mymod:deep');
  typeInto('#worlds-custom-root', 'dimensions/mymod/deep/region');
};
const SHOWN = () => ({ dimension: $('#worlds-dimension').value, id: $('#worlds-custom-id').value,
  root: $('#worlds-custom-root').value, scanned: worldState().coverage?.regionRoot ?? null, error: text('#worlds-error'),
  world: worldState().coverageWorldRoot });
const BACK = () => $('#worlds-custom-root') && $('#worlds-progress').hidden && worldState().coverage;
const KEPT = keptTexts('mymod:deep', 'dimensions/mymod/deep/region');
)JS"},
    {"Settings", "Settings", R"JS(
const OPEN = async () => {
  $('#nav-settings').click();
  await until(() => $('#start-area'), 'the Settings area');
};
const EDIT = async () => {
  chooseIn('#start-area', 'worlds');
  $('#reduce-motion').click();
};
const SHOWN = () => ({ start: $('#start-area').value, reduceMotion: $('#reduce-motion').checked,
  unsaved: !$('#dirty-note').hidden });
const BACK = () => $('#start-area');
const KEPT = (record) => record.settings?.values?.workspace?.startArea === 'worlds'
  && record.settings.values.workspace.reduceMotion === true;
)JS"},
};

// Runs from the top on every page load, and the load number tells which half applies. The first
// load opens the area, edits it, waits until the program's record holds the edit and only then
// reports "before"; it then idles, so that the web process dies while the page sits still. The
// second load never calls OPEN or EDIT: whatever SHOWN returns there was restored by the page
// itself. The second's wait before reading gives a late redraw time to overwrite the restored
// values, which the comparison would then catch.
constexpr const char* kEditScript = R"JS(
  const load = await invoke('test_seam_page_load');
  await until(() => document.body.dataset.ready === 'true', 'the page to start');
  if (load === 1) {
    await OPEN();
    await wait(1500);  // every part of the record kept
    await EDIT();
    await untilKept(KEPT, 'the edit');
    await invoke('test_seam_report', { report: { phase: 'before', shown: SHOWN() } });
    await wait(120000);
  }
  report.load = load;
  await until(BACK, 'the area back');
  await wait(1000);
  report.area = text('#area-title');
  report.shown = SHOWN();
)JS";

// GoogleTest finds this by its argument's namespace and uses it to print the parameter; otherwise
// it would dump the struct's raw bytes.
void PrintTo(const Edit& e, std::ostream* out) { *out << e.name; }

class PageRestartWindowTest : public ::testing::TestWithParam<Edit> {};

// Compares the page with itself across the restart, then checks the state before the restart
// against fixed values. Both are needed: the first alone would pass if the edit had never taken
// effect, the second alone says nothing about what came back.
TEST_P(PageRestartWindowTest, AnEditMadeASecondBeforeTheWebProcessDiedComesBack) {
  if (!std::getenv("DISPLAY")) GTEST_SKIP() << "no display (window tests run under xvfb-run)";
  const Edit& e = GetParam();
  testing::X11Session x11;
  ASSERT_TRUE(x11.connected());
  // Declared before the program, so the folder outlives it: locals are destroyed in reverse order.
  TempDir dir;
  // Symbolic links are resolved here because paths shown by the page are compared as text further
  // down.
  const fs::path base = fs::canonical(dir.path());
  const Folders folders = write_folders(base);
  const fs::path& server = folders.server;
  const auto& streams = folders.streams;
  const fs::path world = testing::write_mesh_test_world(base / "mesh-world");
  // The constants come first, since the scripts after them read SERVER and WORLD. Dumping the
  // paths as JSON quotes and escapes them, which makes them valid JavaScript literals. openWorld
  // must precede the edit's script too: one of them does "const OPEN = openWorld", which is
  // evaluated on the spot.
  const std::string script = "const SERVER = " + json(server.string()).dump() + ", WORLD = " + json(world.string()).dump() +
                             ";\n" + kOpenWorld + e.script + kEditScript;
  ChildProcess program = start_program(dir, folders, kImports, script);
  const auto reports = testing::reports_around_restart(program, kTestReportPrefix, 300s);
  ASSERT_EQ(reports.failure, "");
  // 2 means the page was loaded exactly once more; a further reload would give a higher number.
  EXPECT_EQ(reports.after["load"], 2);
  EXPECT_EQ(reports.after["area"], e.area);
  EXPECT_EQ(reports.after["shown"], reports.before["shown"]);

  // What the edit shows, so the area back as it was is the area edited.
  const json& shown = reports.before["shown"];
  // A std::string, so that the comparisons below compare text and not pointers.
  const std::string name = e.name;
  if (name == "JobCard") {
    // The count follows from the radius typed: 12 chunks to each side of the centre make 2 * 12 +
    // 1 = 25 a side, and 25 * 25 = 625.
    EXPECT_EQ(shown, json({{"x", "-30"}, {"radius", "12"}, {"id", "north-ridge"}, {"count", "625 chunks"}}));
  } else if (name == "DryRun") {
    EXPECT_EQ(shown["world"], "Northern Ridges");
    // The manifest is checked beside the fields, so an edit that reached the inputs but not the
    // JSON made from them fails. The seed stays text there, as typed.
    EXPECT_EQ(shown["json"]["worldName"], "Northern Ridges");
    EXPECT_EQ(shown["json"]["seed"], "1234");
    EXPECT_EQ(shown["json"]["steps"][0]["id"], "first-ring");
    // The script picks the second option of the shape list without naming it, so the manifest is
    // held against the value the list itself shows.
    EXPECT_EQ(shown["json"]["steps"][0]["shape"], shown["shape"]);
  } else if (name == "ManagedWorldForm") {
    EXPECT_EQ(shown["id"], "tour-world");
    EXPECT_EQ(shown["server"], server.string());
    // The fingerprint comes from the scan, so just its length is checked; the page's two readings
    // of it were already compared above.
    EXPECT_EQ(shown["fingerprint"].get<std::string>().size(), 64u) << shown;
    // Never typed by the script: the scan filled it in from the world's level.dat.
    EXPECT_EQ(shown["seed"], "1234");
    EXPECT_EQ(shown["saved"], "Not saved");
  } else if (name == "StreamsSettings") {
    // One click turned the rivers off, so they were on in the profile. With the plate size and the
    // accuracy level that makes the three changes counted.
    EXPECT_EQ(shown, json({{"path", streams.game.string()}, {"plateSize", "1024"}, {"rivers", false}, {"level", "HIGH"},
                           {"count", "3 changed"}}));
  } else if (name == "WorldsReviewNote") {
    EXPECT_EQ(shown["note"], "North ridge: check the lava pool");
    EXPECT_EQ(shown["world"], world.string());
    EXPECT_TRUE(shown["surface"].get<bool>());
    // Made by the script's select(0, 0, 1, 0), two neighbours along the first axis.
    EXPECT_EQ(shown["selection"]["count"], 2);
    EXPECT_EQ(shown["view"]["pixelsPerChunk"], 32) << "the map is not zoomed out";
  } else if (name == "WorldsRegionFolder") {
    // The typed folder was not scanned, so the map still belongs to the overworld: "scanned" stays
    // "region" while the form holds the custom path. A page that scanned the restored folder by
    // itself would change this or show an error.
    EXPECT_EQ(shown, json({{"dimension", "custom"}, {"id", "mymod:deep"}, {"root", "dimensions/mymod/deep/region"},
                           {"scanned", "region"}, {"error", nullptr}, {"world", world.string()}}));
  } else {
    // Reached by each name not listed above, which today is Settings alone. A new entry in kEdits
    // needs its own branch before this one, or it is held against these values.
    EXPECT_EQ(shown, json({{"start", "worlds"}, {"reduceMotion", true}, {"unsaved", true}}));
  }
  // Compared as an optional, so a program that gives no exit code fails here as well as one that
  // ends with another code.
  EXPECT_EQ(x11.close_and_wait(program), std::optional<int>(0));
}

INSTANTIATE_TEST_SUITE_P(Areas, PageRestartWindowTest, ::testing::ValuesIn(kEdits),
                         [](const ::testing::TestParamInfo<Edit>& info) { return std::string(info.param.name); });

// A draft left in an area, the page moved on to the Sources area, then the
// web process killed: the page comes back in Sources, the area of the draft
// never drawn. OPEN brings the area up, EDIT makes the draft, KEPT(record)
// says the page's record in the program holds it.
struct Draft {
  // Names the test and its screenshots, and tells the test whether to look for the saved draft in
  // the Streams Reflowing config or in the stored managed world.
  const char* name;
  const char* script;  // OPEN, EDIT, KEPT
  // Compared with the question's whole list, so a second line there, for a draft in another area,
  // would fail the test.
  const char* asked;   // the line the close question shows for it
  // Decides which ending the test expects: with null the program must save and exit, otherwise it
  // must stay open, show this text and store nothing.
  const char* refused; // why Save and quit cannot save it, or null when it can
};

// The first entry changes two settings, hence the 2 in its question. The two managed world entries
// differ in one field, the server jar, and that alone turns a draft that can be saved into one
// that cannot. Their KEPT looks for the field typed last.
const Draft kDrafts[] = {
    {"StreamsSettings", R"JS(
const OPEN = async () => {
  $('#nav-streams').click();
  await until(() => $('#streams-pick-folder') && !$('#streams-pick-folder').disabled, 'the Streams Reflowing area');
  $('#streams-pick-folder').click();
  await until(() => $('#streams-input-lakeMaxArea') && !$('#streams-busy'), 'the settings');
};
const EDIT = async () => {
  typeInto('#streams-input-lakeMaxArea', '77778888');
  $('#streams-input-generateRivers').click();
};
const KEPT = (record) => record.streams?.edits?.lakeMaxArea === '77778888' && record.streams.edits.generateRivers === false;
)JS",
     "Streams Reflowing: 2 settings changed, not applied", nullptr},
    {"ManagedWorld", R"JS(
const OPEN = async () => {
  $('#nav-pregen').click();
  await until(() => $('#managed-none') && $('#managed-profile-id'), 'the Managed world panel');
};
const EDIT = async () => {
  typeInto('#managed-profile-id', 'draft-world');
  typeInto('#managed-server-root', SERVER);
  typeInto('#managed-world-root', `${SERVER}/world`);
  typeInto('#managed-server-jar', 'server.jar');
};
const KEPT = (record) => record['pregen-managed']?.form?.serverJar === 'server.jar';
)JS",
     "Pre-generation: the managed world draft-world is not saved", nullptr},
    // No server jar: Save and quit shows the Managed world card and why.
    {"ManagedWorldNotSavable", R"JS(
const OPEN = async () => {
  $('#nav-pregen').click();
  await until(() => $('#managed-none') && $('#managed-profile-id'), 'the Managed world panel');
};
const EDIT = async () => {
  typeInto('#managed-profile-id', 'draft-world');
  typeInto('#managed-server-root', SERVER);
  typeInto('#managed-world-root', `${SERVER}/world`);
};
const KEPT = (record) => record['pregen-managed']?.form?.worldRoot === `${SERVER}/world`;
)JS",
     "Pre-generation: the managed world draft-world is not saved",
     "Fill in the launch argument file or the server jar: the server starts from one of them."},
};

// Talks with the test in a fixed order of reports: "before" on the first load, then "back",
// "asked" and, if saving is refused, "refused". The test reads them in that order, so a report
// added or moved here needs the same change there. The record must hold both the draft and the
// move to Sources before "before" is sent, or the page could come back in the draft's own area.
// After a successful save the program quits and the lines after the click send nothing more. After
// a refusal the script waits for a second question and discards the draft.
constexpr const char* kDraftScript = R"JS(
const question = () => ($('#close-question')?.open
  ? { title: text('#close-question-title'), list: text('#close-question-list') } : null);
  const load = await invoke('test_seam_page_load');
  await until(() => document.body.dataset.ready === 'true', 'the page to start');
  if (load === 1) {
    await OPEN();
    await EDIT();
    $('#nav-sources').click();
    await untilKept((record) => record.area === 'sources' && KEPT(record), 'the draft');
    await invoke('test_seam_report', { report: { phase: 'before' } });
    await wait(120000);
  }
  await until(() => text('#area-title') === 'Sources', 'the page back in Sources');
  await invoke('test_seam_report', { report: { phase: 'back', load, area: text('#area-title') } });
  await until(question, 'the close question');
  if (SHOTS) await screenshot(`${SHOTS}/close-question-${DRAFT}.png`, 1600, 1000);
  await invoke('test_seam_report', { report: { phase: 'asked', asked: question() } });
  $('#close-question-save').click();
  // Saved, the program quits; else the question goes and the area says why.
  await until(() => !question(), 'the question answered');
  report.area = text('#area-title');
  report.status = statusText();
  const why = [...document.querySelectorAll('#managed-save-reason, #managed-editor-error')].find((line) => !line.hidden);
  report.why = why ? { text: why.textContent.trim(), cut: cutBy(why) } : null;
  if (SHOTS) await screenshot(`${SHOTS}/save-and-quit-refused-${DRAFT}.png`, 1600, 1000);
  await invoke('test_seam_report', { report: { phase: 'refused', ...report } });
  await until(question, 'the close question again');
  $('#close-question-discard').click();
  await wait(60000);
)JS";

void PrintTo(const Draft& d, std::ostream* out) { *out << d.name; }

class DraftAfterRestartWindowTest : public ::testing::TestWithParam<Draft> {};

// Plays the user's part at the window while the script plays it in the page: the test asks the
// window to close, the script answers the question. What was saved is then read from disk after
// the program has ended, not taken from the page's word.
TEST_P(DraftAfterRestartWindowTest, ADraftBackInAnAreaNotDrawnIsAskedAboutAndSaved) {
  if (!std::getenv("DISPLAY")) GTEST_SKIP() << "no display (window tests run under xvfb-run)";
  const Draft& d = GetParam();
  testing::X11Session x11;
  ASSERT_TRUE(x11.connected());
  TempDir dir;
  const Folders folders = write_folders(fs::canonical(dir.path()));
  const fs::path& server = folders.server;
  const char* shots = std::getenv("STRANDEL_SHOTS_DIR");
  // Unlike the edit test this passes no WORLD and no openWorld, as no draft uses them; a draft in
  // the Worlds area would need both.
  const std::string script = "const SERVER = " + json(server.string()).dump() + ", DRAFT = " + json(d.name).dump() +
                             ", SHOTS = " + json(shots ? shots : "").dump() + ";\n" + d.script + kDraftScript;
  ChildProcess program = start_program(dir, folders, "", script);
  const auto reports = testing::reports_around_restart(program, kTestReportPrefix, 300s);
  ASSERT_EQ(reports.failure, "");
  // The first report after the restart must be "back". Anything else means the reports are out of
  // step and the reads below would take the wrong ones.
  ASSERT_EQ(reports.after["phase"], "back") << reports.after;
  EXPECT_EQ(reports.after["load"], 2);

  // Looked up only now that the page has reported itself back in Sources, so the close request
  // meets a page able to ask its question.
  auto window = x11.find_window(program.pid(), 10s);
  ASSERT_TRUE(window.has_value());
  x11.request_close(*window);
  // No report here means the question never came up, which is the case of a draft forgotten
  // because its area was not drawn.
  auto asked = testing::read_page_report(program, kTestReportPrefix, 60s);
  ASSERT_TRUE(asked.has_value()) << "the window closed without asking about the draft";
  ASSERT_FALSE(asked->contains("error")) << (*asked)["error"];
  EXPECT_EQ((*asked)["asked"], json({{"title", "Some changes are not saved yet. Save them before quitting?"},
                                     {"list", d.asked}}));

  // Lies in the test's own temporary folder, so the user's real settings are neither read nor
  // changed.
  const fs::path config = dir / "home/.config/orven.strandel";
  if (!d.refused) {
    // A report is the sign of failure here: the script sends one only if the page outlives the
    // click on Save and quit. The message is built only when the check fails, so there is a value
    // to dump.
    auto after = testing::read_page_report(program, kTestReportPrefix, 60s);
    EXPECT_FALSE(after.has_value()) << "Save and quit did not quit: " << after->dump();
    EXPECT_EQ(program.wait(30s), std::optional<int>(0));
    if (std::string(d.name) == "StreamsSettings") {
      const std::string text = testing::read_file(folders.streams.config);
      // The tab and the line end are part of the match, so the whole line has to be right: a
      // longer number beginning with 77778888 would not pass.
      EXPECT_NE(text.find("\tlakeMaxArea = 77778888\n"), std::string::npos) << text;
      EXPECT_NE(text.find("\tgenerateRivers = false\n"), std::string::npos) << text;
    } else {
      auto stored = pregen::read_document_from_dir(config, pregen::PregenDocumentKind::managed_world, "draft-world");
      // Two layers: the outer value says the read worked, the inner one that the document exists.
      // Both are needed before the double dereference below.
      ASSERT_TRUE(stored && *stored) << "Save and quit did not save the managed world";
      EXPECT_EQ((**stored)["worldRoot"], (server / "world").string());
    }
    // The program has exited, so the refusal checks below do not apply to a draft that could be
    // saved.
    return;
  }
  auto refused = testing::read_page_report(program, kTestReportPrefix, 60s);
  ASSERT_TRUE(refused.has_value()) << "Save and quit quit without saving";
  ASSERT_FALSE(refused->contains("error")) << (*refused)["error"];
  // The page was in Sources when asked, so the refusal itself must have brought up the area that
  // holds the draft.
  EXPECT_EQ((*refused)["area"], "Pre-generation");
  EXPECT_EQ((*refused)["status"], std::string("Pre-generation: ") + d.refused);
  // The reason is read from whichever of the card's two message lines is not hidden. An empty
  // "cut" list means that nothing was found to clip the text.
  EXPECT_EQ((*refused)["why"], json({{"text", d.refused}, {"cut", json::array()}}));
  // Second request, answered by the script with Discard. This shows that a refused save does not
  // keep the user from leaving.
  x11.request_close(*window);
  EXPECT_EQ(program.wait(60s), std::optional<int>(0));
  auto stored = pregen::read_document_from_dir(config, pregen::PregenDocumentKind::managed_world, "draft-world");
  // Read after the exit, so a save made late, while closing, would be seen too. Checking the outer
  // value first keeps a failed read from passing as "nothing stored".
  ASSERT_TRUE(stored.has_value());
  EXPECT_FALSE(stored->has_value()) << "a managed world that could not be saved was saved";
}

INSTANTIATE_TEST_SUITE_P(Areas, DraftAfterRestartWindowTest, ::testing::ValuesIn(kDrafts),
                         [](const ::testing::TestParamInfo<Draft>& info) { return std::string(info.param.name); });

}  // namespace
}  // namespace strandel::page_restart_window_test
