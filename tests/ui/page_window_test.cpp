// Starts the real program in a private X server and drives the Preview and
// Learning areas through the real bridge with a test module (test-seam
// builds only).

#include <gtest/gtest.h>

#include <cstdlib>

#include "app/test_seam_commands.hpp"
#include "common/json.hpp"
#include "tests/app/x11_window.hpp"
#include "tests/support/child_process.hpp"
#include "tests/support/page_program.hpp"
#include "tests/support/temp_dir.hpp"

namespace strandel::page_window_test {
namespace {

using namespace std::chrono_literals;
using testing::ChildProcess;
using testing::TempDir;

// Each test here writes a JavaScript string into a temporary folder, launches the program with
// that script and an environment built from the same folder, and waits for one JSON report. The
// script does the clicking and waiting inside the page and records what it saw; the expectations
// run afterwards in C++ on that report. The keys a script sets and the keys its test reads must
// therefore change together. A report that holds an error ends the test before its other keys are
// read. Each test has its own folder and X session, and finishes by closing the window and
// expecting exit code 0.
constexpr const char* kProgram = STRANDEL_PROGRAM_PATH;

// Handed to page_test_script separately from the body, since static import statements are legal
// only at the top level of a module.
constexpr const char* kImports = R"JS(
import { previewController } from '../modules/preview_page.js';
import { fastestSettingsHint, renderObservation, renderSettings, runRequest } from '../modules/learning_records.js';
)JS";

// The order matters: the observation carries the run's runId, the hint carries the same
// profileKey, and all three calls are awaited before the Learning area is opened. The hint's speed
// agrees with the observation: 12 tiles of 67 * 67 = 4489 cells make 53868 cells, which over 3000
// ms is 17956 a second. The wait for the page's own record gives up quietly after 2400 polls of 25
// ms, about 60 s, and leaves it to the row count in C++ to fail.
constexpr const char* kTestScript = R"JS(
  await until(() => document.body.dataset.ready === 'true', 'the page to start');

  // The Preview opens first, with its controls.
  report.area = $('#area-title').textContent;
  report.comingLater = !$('#area-state').hidden;
  report.controls = ['preview-seed', 'preview-random-seed', 'preview-version', 'preview-dimension', 'preview-source',
    'preview-accuracy', 'preview-terrain', 'preview-tile-size', 'preview-canvas', 'preview-render', 'preview-save-png',
    'preview-zoom-in', 'preview-zoom-out', 'preview-readout', 'preview-scan'].filter((id) => !document.getElementById(id));
  report.versions = [...$('#preview-version').options].map((o) => o.value);
  report.dimensions = [...$('#preview-dimension').options].map((o) => o.value);
  report.accuracies = [...$('#preview-accuracy').options].map((o) => o.value);
  report.sources = [...$('#preview-source').options].map((o) => [o.value, o.disabled]);

  // The map asks for its stack at once; what the program answers shows.
  await until(() => !/^(Starting|Ready)$/.test(statusText()) && !$('#status-line').dataset.tone.match(/busy/), 'the first render');
  report.renderStatus = statusText();
  // The map's own message follows on the next frame.
  await painted();
  report.mapMessage = $('#preview-empty').hidden ? null : $('#preview-empty-text').textContent;

  // A text seed is hashed the way the game does it, said at each key; the
  // view takes the seed once the field is left.
  const seed = $('#preview-seed');
  seed.value = 'abc';
  seed.dispatchEvent(new Event('input', { bubbles: true }));
  report.seedHint = $('#preview-seed-hint').textContent;
  seed.dispatchEvent(new Event('change', { bubbles: true }));
  report.viewportSeed = previewController().getViewport().seed;

  // Zooming changes the scale the map reports.
  const before = previewController().getViewport().blocksPerPixel;
  $('#preview-zoom-in').click();
  report.zoom = [before, previewController().getViewport().blocksPerPixel];

  // A run with one measured render and a hint for the Preview's profile.
  const profile = previewController().profile();
  const runId = `preview-test-${Date.now()}`;
  const settings = renderSettings({ surfaceAccuracy: 'exact', computeTerrain: true, tileSize: 64, pixelsPerSample: 2, concurrency: 6 });
  await invoke('record_learning_run', { request: runRequest({ profile, runId, startedAtMs: Date.now(), seed: '12345',
    stackRevision: 'preview:1', settings }) });
  await invoke('record_learning_observation', { request: renderObservation({ observationId: `${runId}/1`, runId,
    profileKey: profile.profileKey, measuredAtMs: Date.now(), settings, view: { centerX: 0, centerZ: 0 },
    summary: { done: 12, failed: 0, cancelled: 0, complete: true, elapsedMs: 3000, tileMs: [200, 250, 300] },
    cellsPerTile: 67 * 67 }) });
  await invoke('upsert_learning_hint', { request: fastestSettingsHint({ profileKey: profile.profileKey,
    best: { surfaceAccuracy: 'exact', tileSize: 64, renders: 1, cellsPerSecond: 17956 }, decidedAtMs: Date.now() }) });
  report.profileKey = profile.profileKey;
  // The page stores its own record of the first render as that render ends;
  // on a busy machine it may land after the test's.
  if (!report.renderStatus.includes('not found')) {
    for (let i = 0; i < 2400; i++) {
      const stored = await invoke('load_learning_knowledge', { request: profile });
      if (stored.observations.some((o) => !o.observationId.startsWith('preview-test-'))) break;
      await wait(25);
    }
  }

  // The Learning area loads it through the bridge.
  $('#nav-learning').click();
  await until(() => $('#learning-observations tbody tr'), 'the observations');
  report.learningKey = $('#learning-profile-key').textContent;
  report.observationRows = [...document.querySelectorAll('#learning-observations tbody tr')].map((tr) => tr.dataset.observationId);
  report.speedRows = document.querySelectorAll('#learning-speeds tbody tr').length;
  report.hints = [...document.querySelectorAll('#learning-hints li')].map((li) => li.dataset.hintId);

  // Deleting the hint.
  $('.learning-delete-hint').click();
  await until(() => $('#learning-hints-empty'), 'the hint to go');
  report.afterDelete = statusText();

  // Forgetting asks for a second click.
  $('#learning-forget').click();
  report.armed = $('#learning-forget').textContent.trim();
  $('#learning-forget').click();
  await until(() => statusText().startsWith('Forgot'), 'the profile to be forgotten');
  report.afterForget = statusText();
  report.observationsShownAfterForget = document.querySelectorAll('#learning-observations tbody tr').length;
  const reloaded = await invoke('load_learning_knowledge', { request: profile });
  report.storedAfterForget = [reloaded.observations.length, reloaded.hints.length];
)JS";

// Covers one session from start to finish: the opening state of the Preview, a seed and a zoom,
// then records stored through the bridge, shown in the Learning area, and removed there by
// deleting the hint and forgetting the profile.
TEST(PageWindowTest, PreviewOpensWithItsControlsAndLearningShowsTheStore) {
  // Must come before the X session is opened, so that a machine without a display reports a skip
  // and not a failed connection.
  if (!std::getenv("DISPLAY")) GTEST_SKIP() << "no display (window tests run under xvfb-run)";
  testing::X11Session x11;
  ASSERT_TRUE(x11.connected());
  TempDir dir;
  testing::write_file(dir / "test.js", testing::page_test_script(kImports, kTestScript));

  // The script has to be on disk before this line, because the program is given only its path.
  ChildProcess program(kProgram, {"--test-script", (dir / "test.js").string()}, testing::program_env(dir));
  // The limit has to stay above the script's own longest wait, about 60 s for the page's record,
  // plus the time to start and render.
  auto read = testing::read_page_report(program, kTestReportPrefix, 120s);
  // ASSERT and not EXPECT: the next line dereferences the optional, which is undefined behaviour
  // when it is empty.
  ASSERT_TRUE(read.has_value()) << "the page never reported";
  json report = *read;
  // A script that failed part way leaves later keys unset, so stopping here shows its error
  // instead of a string of mismatches.
  ASSERT_FALSE(report.contains("error")) << report["error"];

  EXPECT_EQ(report["area"], "Preview");
  EXPECT_FALSE(report["comingLater"].get<bool>());
  // The script keeps the ids for which getElementById found nothing, so an empty array means that
  // every listed control exists, and a failure prints the absent ones.
  EXPECT_EQ(report["controls"], json::array()) << "missing controls";
  // Arrays compare in order, so this fixes the order of the options in the list as well as their
  // values.
  EXPECT_EQ(report["versions"], (json{"1_19", "1_20", "1_20_2", "1_20_4", "1_20_6", "1_21_1", "1_21_3", "1_21_4", "1_21_5",
                                      "1_21_8", "1_21_10", "1_21_11"}));
  EXPECT_EQ(report["dimensions"], (json{"minecraft:overworld", "minecraft:the_nether", "minecraft:the_end"}));
  EXPECT_EQ(report["accuracies"], (json{"estimate", "local", "exact"}));
  // Each pair is an option's value and whether it is disabled: the profile source is listed but
  // cannot be chosen here. The explicit json::array calls are needed, because a braced list of
  // pairs that each begin with a string would become a JSON object.
  EXPECT_EQ(report["sources"], json::array({json::array({"vanilla", false}), json::array({"profile", true})}));

  // Until the stack command exists the page says so; it never draws
  // anything it did not receive.
  const auto status = report["renderStatus"].get<std::string>();
  // The script tests the same words to decide whether to wait for the page's own record, so a
  // change to this text must be made in both places.
  if (status.find("not found") != std::string::npos) {
    EXPECT_EQ(status, "Could not build the preview stack: Command load_vanilla_preview_stack not found");
    // mapMessage is null while the empty-map block is hidden, so equality also proves that the
    // block is visible.
    EXPECT_EQ(report["mapMessage"], status);
  } else {
    // Either text can be the first settled one: the region scan follows the render and may already
    // have replaced its message when the script polls.
    EXPECT_TRUE(status.starts_with("Rendered ") || status.starts_with("Region scanned")) << status;
  }

  // Java's string hash, h = 31 * h + c: 'a' gives 97, 'b' gives 31 * 97 + 98 = 3105, and 'c' gives
  // 31 * 3105 + 99 = 96354.
  EXPECT_EQ(report["seedHint"], "Text seed, used as 96354");
  // The viewport keeps the seed as typed; the hashed number appears in the hint.
  EXPECT_EQ(report["viewportSeed"], "abc");
  // Zooming in halves the blocks per pixel, from 4 to 2. The click is handled synchronously, as
  // the script reads the new value with no wait between.
  EXPECT_EQ(report["zoom"], (json{4, 2}));

  // The key joins source, version and dimension with colons. The version has dots here, although
  // the option's value is written 1_21_1.
  EXPECT_EQ(report["profileKey"], "vanilla:1.21.1:minecraft:overworld");
  EXPECT_EQ(report["learningKey"], "vanilla:1.21.1:minecraft:overworld");
  // Once the stack command answers, the page's first render records an
  // observation of its own beside the test's; the scan of its view, and the
  // new seed's render, add theirs when they end before the Preview is left.
  int test_rows = 0, page_rows = 0;
  // The test's row is recognised by its id, the runId plus "/1", for example
  // preview-test-1700000000000/1. Everything else is counted as the page's own.
  for (const auto& row : report["observationRows"]) {
    const auto id = row.get<std::string>();
    if (id.starts_with("preview-test-") && id.ends_with("/1")) ++test_rows;
    else ++page_rows;
  }
  // Exactly one, so a record stored or drawn twice fails too.
  EXPECT_EQ(test_rows, 1);
  if (status.find("not found") != std::string::npos) {
    EXPECT_EQ(page_rows, 0);
  } else {
    // A lower bound only, since how many further renders and scans end in time depends on the
    // machine.
    EXPECT_GE(page_rows, 1) << "the page's first render is not shown";
  }
  EXPECT_EQ(report["speedRows"], 1);
  // A single braced string makes an array of one element, which is the shape of the list of hint
  // ids.
  EXPECT_EQ(report["hints"], (json{"fastest-preview-settings:vanilla:1.21.1:minecraft:overworld"}));
  EXPECT_EQ(report["afterDelete"], "Hint deleted");
  // Read between the two clicks: the first one only changes the button's text, and the second one
  // forgets.
  EXPECT_EQ(report["armed"], "Click again to forget");
  EXPECT_EQ(report["afterForget"], "Forgot everything learnt for vanilla Minecraft 1.21.1 in the Overworld");
  EXPECT_EQ(report["observationsShownAfterForget"], 0);
  // Observations, then hints, loaded again through the bridge, so this checks the store itself and
  // not just the emptied table. The hint had already been deleted a step earlier.
  EXPECT_EQ(report["storedAfterForget"], (json{0, 0}));

  // Comparing with an optional holding 0 fails both for a nonzero exit code and for no exit code
  // at all.
  EXPECT_EQ(x11.close_and_wait(program), std::optional<int>(0));
}

// A learning database SQLite cannot read: the Preview and the Learning
// area say so in the page's words with SQLite's text under them; the
// Learning area names where the file will go, moves it aside and works on a
// new one.
constexpr const char* kDamagedScript = R"JS(
  await until(() => document.body.dataset.ready === 'true', 'the page to start');
  await until(() => $('#preview-learned-error'), 'what the Preview learnt');
  report.previewLearned = [$('#preview-learned-error').firstChild.textContent.trim(), text('#preview-learned-error-detail')];
  $('#nav-learning').click();
  await until(() => $('#learning-reset'), 'the way out');
  report.explained = $('#learning-damaged').textContent.replace(/\s+/g, ' ').trim();
  report.damageDetail = text('#learning-damaged-detail');
  report.readStatus = statusText();
  $('#learning-reset').click();
  await until(() => $('#learning-reset-target'), 'the confirmation');
  report.target = $('#learning-reset-target').textContent;
  report.question = $('#learning-reset-confirm').textContent.replace(/\s+/g, ' ').trim();
  await until(() => !$('#learning-reset-confirm .confirm-inline-go').disabled, 'the confirmation to be ready');
  report.resetFocus = document.activeElement?.textContent ?? '';
  // The block follows into sight as a frame observes its size, however late
  // a busy machine draws that frame.
  await painted();
  await wait(300);
  report.resetCut = cutBy($('#learning-reset-confirm'));
  $('#learning-reset-confirm .confirm-inline-go').click();
  await until(() => $('#learning-moved') && !$('#learning-damaged') && $('#learning-observations-empty'), 'the new store');
  report.moved = $('#learning-moved code').textContent;
  report.status = statusText();
  report.errorShown = Boolean($('#learning-error'));
)JS";

// The damaged file is planted before the program starts, so the Preview meets it first and the
// Learning area then offers the way out. The script reads the target name from the confirmation,
// confirms, and reads the real name once the new store is shown.
TEST(PageWindowTest, DamagedLearningDatabaseIsMovedAsideFromTheLearningArea) {
  if (!std::getenv("DISPLAY")) GTEST_SKIP() << "no display (window tests run under xvfb-run)";
  testing::X11Session x11;
  ASSERT_TRUE(x11.connected());
  TempDir dir;
  // This must be the path the program itself uses under the environment it is given below;
  // otherwise it would start with a new database and never show the damage.
  const auto database = testing::program_data_dir(dir) / "learning" / "worldgen-learning-v1.sqlite3";
  // The content matters: SQLite takes an empty file as a new database, whereas 8192 bytes without
  // its header are refused as not a database. The same bytes are looked for again after the move.
  testing::write_file(database, std::string(8192, '\x5a'));
  testing::write_file(dir / "test.js", testing::page_test_script(kImports, kDamagedScript));

  ChildProcess program(kProgram, {"--test-script", (dir / "test.js").string()}, testing::program_env(dir));
  auto read = testing::read_page_report(program, kTestReportPrefix, 120s);
  ASSERT_TRUE(read.has_value()) << "the page never reported";
  json report = *read;
  ASSERT_FALSE(report.contains("error")) << report["error"];

  // Only this sentence is looked for, as the block holds more text around it. The script has
  // already collapsed its white space.
  EXPECT_NE(report["explained"].get<std::string>().find("The learning database is damaged."), std::string::npos)
      << report["explained"];
  // SQLite's own words are kept, on a line of their own.
  const std::string sqlite = "read learning database schema version: file is not a database";
  // The headline and the detail line, in that order. A flat list of two strings stays an array, so
  // no explicit json::array is needed.
  EXPECT_EQ(report["previewLearned"], json({"The learning database is damaged: SQLite cannot read it.", sqlite}));
  EXPECT_EQ(report["damageDetail"], sqlite);
  EXPECT_EQ(report["readStatus"], "Learning store could not be read: the learning database is damaged: SQLite cannot read it");
  // The time in the new name is the move's, which comes after the question.
  const auto target = report["target"].get<std::string>();
  const auto moved = report["moved"].get<std::string>();
  EXPECT_EQ(target, database.string() + ".corrupt-YYYYMMDD-HHMMSS");
  EXPECT_NE(report["question"].get<std::string>().find(
                "where YYYYMMDD-HHMMSS is the date and time (UTC) at which you move it"),
            std::string::npos)
      << report["question"];
  EXPECT_TRUE(moved.starts_with(database.string() + ".corrupt-")) << moved;
  // The placeholder and a real time are both 15 characters long, as in 20240131-235959, so equal
  // sizes show that the name has the promised form with nothing added.
  EXPECT_EQ(moved.size(), target.size()) << moved;
  EXPECT_EQ(report["status"], "The damaged learning database was moved to " + moved + "; a new one was started");
  EXPECT_FALSE(report["errorShown"].get<bool>());
  EXPECT_EQ(report["resetFocus"], "Cancel") << "a stray Enter must not move the database";
  EXPECT_EQ(report["resetCut"], json::array()) << "the confirmation shows whole";
  // The moved file must hold the planted bytes unchanged: it is set aside, not repaired or
  // rewritten.
  EXPECT_EQ(testing::read_file(moved), std::string(8192, '\x5a'));

  EXPECT_EQ(x11.close_and_wait(program), std::optional<int>(0));
}

// The region scan that follows a render gives way to the next view: moving
// the map stops it (the sampler answers it as a stale render run) and the
// new view renders to the end.
constexpr const char* kScanImports = R"JS(
import { previewController } from '../modules/preview_page.js';
)JS";

// The grid is enlarged before the first scan is awaited: 1024 * 1024 is 1048576 samples, long
// enough for the click to land while it runs. The run id is taken before the click, so only a
// later run can satisfy the last wait; while lastRender is unset the comparison is false and
// polling goes on.
constexpr const char* kScanScript = R"JS(
  await until(() => document.body.dataset.ready === 'true', 'the page to start');
  const c = previewController();
  // A scan of a million samples is still under way when the view moves.
  c.setTuning({ metricsGridSize: 1024 });
  await until(() => statusText().startsWith('Scanning region metrics'), 'the scan after the first render');
  const runBefore = c.state.lastRenderRunId;
  $('#preview-zoom-out').click();
  await until(() => c.state.scansStopped > 0, 'the scan to stop');
  report.scansStopped = c.state.scansStopped;
  report.metricsShown = c.state.metrics !== null;
  await until(() => c.state.lastRender?.renderRunId > runBefore && c.state.phase === 'done', 'the new view');
  report.newViewComplete = c.state.lastRender.complete;
  report.blocksPerPixel = c.getViewport().blocksPerPixel;
)JS";

// Checks both halves of the hand-over: the interrupted scan leaves no result behind, and the
// render for the moved view still completes.
TEST(PageWindowTest, MovingTheMapStopsTheRegionScan) {
  if (!std::getenv("DISPLAY")) GTEST_SKIP() << "no display (window tests run under xvfb-run)";
  testing::X11Session x11;
  ASSERT_TRUE(x11.connected());
  TempDir dir;
  testing::write_file(dir / "test.js", testing::page_test_script(kScanImports, kScanScript));

  ChildProcess program(kProgram, {"--test-script", (dir / "test.js").string()}, testing::program_env(dir));
  auto read = testing::read_page_report(program, kTestReportPrefix, 240s);
  ASSERT_TRUE(read.has_value()) << "the page never reported";
  json report = *read;
  ASSERT_FALSE(report.contains("error")) << report["error"];
  // The script waits for more than none, so this adds that one zoom stops one scan.
  EXPECT_EQ(report["scansStopped"], 1);
  // Read right after the stop, before the new view has rendered and can be scanned in turn.
  EXPECT_FALSE(report["metricsShown"].get<bool>());
  EXPECT_TRUE(report["newViewComplete"].get<bool>());
  // One step out from the opening scale doubles it, 4 to 8, the reverse of the zoom in the first
  // test.
  EXPECT_EQ(report["blocksPerPixel"], 8);

  EXPECT_EQ(x11.close_and_wait(program), std::optional<int>(0));
}

// While a render is under way the map and its panels are refreshed a few
// times a second, not on every tile: once a new seed's render ends, the map,
// the run panel and the biomes in view all show the new stack, every tile
// counted.
constexpr const char* kNewSeedScript = R"JS(
  await until(() => document.body.dataset.ready === 'true', 'the page to start');
  const c = previewController();
  await until(() => c.state.phase === 'done' && c.state.lastRender?.complete, 'the first render');
  const first = c.state.stack.revision;
  const seed = $('#preview-seed');
  seed.value = '777';
  seed.dispatchEvent(new Event('input', { bubbles: true }));
  await until(() => c.state.stack && c.state.stack.revision !== first && c.state.phase === 'done', 'the new seed');
  await painted();
  const facts = Object.fromEntries([...$('#preview-run').querySelectorAll('dt')]
    .map((dt) => [dt.textContent, dt.nextElementSibling.textContent]));
  report.stackShown = facts.Stack;
  report.revision = c.state.stack.revision;
  report.tilesShown = facts.Tiles;
  report.tiles = `${c.state.progress.done} of ${c.state.progress.total}`;
  report.complete = c.state.lastRender.complete;
  report.biomeRows = document.querySelectorAll('#preview-biomes li').length;
  report.biomesInView = Math.min(8, c.biomesInView().length);
  report.mapEmptyHidden = $('#preview-empty').hidden;
)JS";

// The script remembers the first stack's revision and waits for a different one with the phase
// done, so the finished first render cannot be mistaken for the new one. It then waits for a paint
// before reading the panels, which are compared with the controller's own state.
TEST(PageWindowTest, ANewSeedsRenderEndsWithItsMapAndPanelsShown) {
  if (!std::getenv("DISPLAY")) GTEST_SKIP() << "no display (window tests run under xvfb-run)";
  testing::X11Session x11;
  ASSERT_TRUE(x11.connected());
  TempDir dir;
  testing::write_file(dir / "test.js", testing::page_test_script(kScanImports, kNewSeedScript));

  ChildProcess program(kProgram, {"--test-script", (dir / "test.js").string()}, testing::program_env(dir));
  auto read = testing::read_page_report(program, kTestReportPrefix, 240s);
  ASSERT_TRUE(read.has_value()) << "the page never reported";
  json report = *read;
  ASSERT_FALSE(report.contains("error")) << report["error"];
  EXPECT_TRUE(report["complete"].get<bool>());
  // The stack in words, not by the program's id for it.
  EXPECT_TRUE(report["stackShown"].get<std::string>().starts_with("Built for seed 777 in ")) << report["stackShown"];
  // The other half of the check above: the revision must not appear anywhere in the text shown.
  EXPECT_EQ(report["stackShown"].get<std::string>().find(report["revision"].get<std::string>()), std::string::npos);
  // Both are text of the form "done of total", one from the run panel and one from the
  // controller's counters, so a panel left at an earlier refresh differs.
  EXPECT_EQ(report["tilesShown"], report["tiles"]);
  EXPECT_GT(report["biomeRows"].get<int>(), 0);
  // The panel lists at most 8 biomes, and the script caps the expected count in the same way: 11
  // in view means 8 rows, 5 means 5. The check above keeps 0 and 0 from passing as a match.
  EXPECT_EQ(report["biomeRows"], report["biomesInView"]);
  EXPECT_TRUE(report["mapEmptyHidden"].get<bool>());

  EXPECT_EQ(x11.close_and_wait(program), std::optional<int>(0));
}

}  // namespace
}  // namespace strandel::page_window_test
