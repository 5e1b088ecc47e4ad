// The Streams Reflowing area in the real program: it follows the profile
// picked in the Sources area, shows the mod's jar and version, and two
// settings changed through the form are applied with a backup and read back.

#include <gtest/gtest.h>

#include <cstdlib>

#include "app/test_seam_commands.hpp"
#include "common/json.hpp"
#include "streams_reflowing/config_patch.hpp"
#include "tests/app/x11_window.hpp"
#include "tests/support/app_env.hpp"
#include "tests/support/child_process.hpp"
#include "tests/support/page_program.hpp"
#include "tests/support/streams_profile.hpp"
#include "tests/support/temp_dir.hpp"

namespace strandel::streams_window_test {
namespace {

namespace fs = std::filesystem;
using namespace std::chrono_literals;
using testing::ChildProcess;
using testing::TempDir;

// The macro must expand to a constant that converts to const char*, such as a quoted path; if it
// is not defined, this line does not compile.
constexpr const char* kProgram = STRANDEL_PROGRAM_PATH;

// The script fills the report as it goes, because later steps overwrite what the page shows: the
// old values are read before the first edit, the labels before Apply is clicked. Each wait is for
// something the previous state could not satisfy. After the first apply the status starts with
// "Applied 2 changes", so waiting for an ending of "settings read" proves that the second
// inspection finished. The outside change goes through the program's own apply command with a
// freshly read fingerprint, which leaves the form holding an older one, and that brings up the
// changed-file notice.
constexpr const char* kTestScript = R"JS(
const field = (name) => $(`#streams-input-${name}`);
  await until(() => document.body.dataset.ready === 'true', 'the page to start');
  $('#nav-sources').click();
  await until(() => $('#sources-pick-folder'), 'the Sources area');
  $('#sources-pick-folder').click();
  await until(() => $('#sources-profile-name'), 'the summary');

  $('#nav-streams').click();
  await until(() => $('#streams-jar-name'), 'the inspection');
  report.area = text('#area-title');
  report.comingLater = !$('#area-state').hidden;
  report.path = text('#streams-path');
  report.jar = text('#streams-jar-name');
  report.version = text('#streams-version');
  report.configPath = text('#streams-config-path');
  report.before = { plateSize: field('plateSize').value, generateRivers: field('generateRivers').checked,
    level: field('terrainAccuracyLevel').value };

  // This build has no adapter mod: said above the ticks, Start stays shut
  // whatever is ticked, and Stop says nothing runs.
  await until(() => $('#streams-worker-adapter'), 'the adapter notice');
  $('#streams-worker-eula').click();
  $('#streams-worker-consent').click();
  report.worker = { adapter: text('#streams-worker-adapter'), startShut: $('#streams-worker-start').disabled,
    startWhy: $('#streams-worker-start').title, stopShut: $('#streams-worker-stop').disabled,
    stopWhy: text('#streams-worker-stop-reason'), sampleWhy: text('#streams-region-reason') };
  // Min X above Max X is marked before anything is sent.
  $('#streams-region-minX').value = '500';
  $('#streams-region-minX').dispatchEvent(new Event('input', { bubbles: true }));
  $('#streams-region-maxX').value = '100';
  $('#streams-region-maxX').dispatchEvent(new Event('input', { bubbles: true }));
  report.region = { rule: text('#streams-region-rule'), minX: $('#streams-region-minX').getAttribute('aria-invalid'),
    maxX: $('#streams-region-maxX').getAttribute('aria-invalid'), minZ: $('#streams-region-minZ').getAttribute('aria-invalid'),
    sampleShut: $('#streams-region-sample').disabled };

  // A value out of bounds is marked and keeps Apply shut; the worker's
  // count of unapplied changes is Apply's.
  field('plateSize').value = '9000';
  field('plateSize').dispatchEvent(new Event('input', { bubbles: true }));
  report.outOfBounds = text('.streams-setting[data-setting="plateSize"] .streams-setting-error');
  report.applyShut = $('#streams-apply').disabled;
  report.overridesInvalid = text('#streams-worker-overrides-label');

  field('plateSize').value = '1024';
  field('plateSize').dispatchEvent(new Event('input', { bubbles: true }));
  field('generateRivers').click();
  await until(() => text('#streams-changed-count') === '2 changed', 'two changes');
  report.applyLabel = text('#streams-apply');
  report.overrides = text('#streams-worker-overrides-label');
  $('#streams-apply').click();
  await until(() => $('#streams-backup-path'), 'the backup path');
  report.backupPath = text('#streams-backup-path');
  report.status = statusText();

  $('#streams-inspect').click();
  await until(() => statusText().endsWith('settings read'), 'the second inspection');
  report.after = { plateSize: field('plateSize').value, generateRivers: field('generateRivers').checked,
    level: field('terrainAccuracyLevel').value, changed: text('#streams-changed-count') };

  // Another program changes the file while an edit waits in the form. Each
  // apply waits a second, so that its backup's stamp is a new one.
  field('connectRadius').value = '32';
  field('connectRadius').dispatchEvent(new Event('input', { bubbles: true }));
  const profilePath = text('#streams-path');
  await wait(1100);
  const fresh = await invoke('inspect_streams_reflowing_profile', { profilePath });
  await invoke('apply_streams_reflowing_config',
    { request: { profilePath, expectedConfigFingerprint: fresh.configFingerprint, changes: { maxWidth: 20 } } });
  await wait(1100);
  $('#streams-apply').click();
  await until(() => $('#streams-stale'), 'the changed-file notice');
  report.stale = text('#streams-stale span');
  $('#streams-reload-keep').click();
  await until(() => !$('#streams-stale') && statusText().includes('kept'), 'the reload');
  report.reloaded = { connectRadius: field('connectRadius').value, maxWidth: field('maxWidth').value,
    changed: text('#streams-changed-count'), status: statusText() };
  $('#streams-apply').click();
  await until(() => statusText().startsWith('Applied 1 change'), 'the second apply');
  report.secondBackup = text('#streams-backup-path');
)JS";

// The program with the script (SHOTS names the folder screenshots go to,
// empty unless STRANDEL_SHOTS_DIR names one) and the pickers' answers.
ChildProcess start_program(const TempDir& dir, const std::string& script, const json& answers) {
  // getenv gives null when the variable is unset, so the null must become an empty string before
  // json sees it. An empty SHOTS is false in JavaScript, and the scripts' screenshot steps are
  // then skipped.
  const char* shots = std::getenv("STRANDEL_SHOTS_DIR");
  // Dumping the folder through json quotes and escapes it, so a path with quotes or backslashes
  // still makes a valid JavaScript string. For /tmp/shots the added line reads const SHOTS =
  // "/tmp/shots"; and it comes before the script that uses it.
  testing::write_file(dir / "test.js",
                      testing::page_test_script("", "const SHOTS = " + json(shots ? shots : "").dump() + ";\n" + script));
  // Both files must be complete before the process starts, as their paths are passed on its
  // command line.
  testing::write_file(dir / "answers.json", answers.dump());
  // The process depends on files inside the temporary folder, so the caller must keep that folder
  // alive longer than the returned object. Both tests declare the folder first; locals are
  // destroyed in reverse order, so the process object goes before it, also when an ASSERT returns
  // early.
  return ChildProcess(kProgram,
                      {"--test-script", (dir / "test.js").string(), "--test-dialog-answers",
                       (dir / "answers.json").string()},
                      testing::program_env(dir));
}

// The script does all the clicking; the checks below run once its report has arrived, first on
// what the page showed at each step and then on the files left on disk.
TEST(StreamsWindowTest, SettingsChangedThroughTheFormAreAppliedWithABackup) {
  // This only tells whether the variable is set, and the skip leaves the test before an X11
  // session is made. A display that is named but cannot be reached fails at the connected check
  // instead of being skipped.
  if (!std::getenv("DISPLAY")) GTEST_SKIP() << "no display (window tests run under xvfb-run)";
  testing::X11Session x11;
  ASSERT_TRUE(x11.connected());
  TempDir dir;
  auto profile = testing::write_streams_profile(dir / "pack", 2);
  // The braces build an array holding one object with a path. One answer is enough, because the
  // script opens a picker only in the Sources area and the Streams Reflowing area must take over
  // that choice.
  ChildProcess program = start_program(dir, kTestScript, json::array({{{"path", profile.game.string()}}}));
  auto read = testing::read_page_report(program, kTestReportPrefix, 300s);
  // This has to be an ASSERT: the next line dereferences the result, which is not allowed when no
  // report came within the 300 seconds.
  ASSERT_TRUE(read.has_value()) << "the page never reported";
  json report = *read;
  // Checked before the other fields, since a run that ended early may lack them. Reading an absent
  // key gives null, and get<bool> on null throws rather than failing a single expectation.
  ASSERT_FALSE(report.contains("error")) << report["error"];

  EXPECT_EQ(report["area"], "Streams Reflowing");
  EXPECT_FALSE(report["comingLater"].get<bool>());
  EXPECT_EQ(report["path"], profile.game.string());
  EXPECT_EQ(report["jar"], "streams-reflowing-2.10.7.jar");
  EXPECT_EQ(report["version"], "2.10.7");
  EXPECT_EQ(report["configPath"], profile.config.string());
  // Input values arrive as strings and the checkbox as a boolean, hence "512" in quotes beside a
  // bare true.
  EXPECT_EQ(report["before"], json({{"plateSize", "512"}, {"generateRivers", true}, {"level", "MEDIUM"}}));
  // Held in one variable because the same sentence must appear both as the notice and as the Start
  // button's title.
  const std::string adapter_note =
      "The exact worker needs the workbench\u2019s adapter mod, which this build does not include. The settings above "
      "work without it.";
  // Read after both boxes were ticked, so startShut shows that ticking them does not open Start.
  EXPECT_EQ(report["worker"], json({{"adapter", adapter_note}, {"startShut", true}, {"startWhy", adapter_note},
                                    {"stopShut", true}, {"stopWhy", "No exact worker is running."},
                                    {"sampleWhy", "Start the exact worker first; Sample asks the running worker."}}));
  // With Min X at 500 and Max X at 100 both X fields carry the mark, while the untouched Min Z
  // does not. The marks are compared as text because getAttribute returns strings.
  EXPECT_EQ(report["region"], json({{"rule", "Min X must be below Max X: swap them or change one."}, {"minX", "true"},
                                    {"maxX", "true"}, {"minZ", "false"}, {"sampleShut", true}}));
  // Taken while plateSize held 9000 and nothing else had been edited: the one change is counted
  // and also reported as left out.
  EXPECT_EQ(report["overridesInvalid"],
            "Use the form\u2019s unapplied changes (1) in the worker only; 1 not valid yet and left out");
  // Taken after plateSize became 1024 and the rivers box was flipped, so both changes are valid
  // and the second half of the sentence is gone.
  EXPECT_EQ(report["overrides"], "Use the form\u2019s unapplied changes (2) in the worker only");
  EXPECT_EQ(report["outOfBounds"], "Plate size must be a whole number from -1 to 8,192.");
  EXPECT_TRUE(report["applyShut"].get<bool>());
  EXPECT_EQ(report["applyLabel"], "Apply 2 changes");

  const std::string backup = report["backupPath"];
  // Only the start of the name is fixed; the rest is a stamp that differs from run to run.
  EXPECT_TRUE(backup.starts_with(profile.config.string() + ".qrn-backup-")) << backup;
  // Comparing the whole text proves the copy was made before the write: one taken afterwards would
  // already hold plateSize = 1024.
  EXPECT_EQ(testing::read_file(backup), testing::streams_config_text());
  EXPECT_EQ(report["status"], "Applied 2 changes; the previous file is at " + backup);
  // These come from a second inspection after the apply. The untouched level stays MEDIUM, and "No
  // changes" means the form and the stored values agree again.
  EXPECT_EQ(report["after"], json({{"plateSize", "1024"}, {"generateRivers", false}, {"level", "MEDIUM"},
                                   {"changed", "No changes"}}));

  // The first sentence comes from the program's own constant, so rewording it there does not break
  // this check; the ending is spelled out here.
  EXPECT_EQ(report["stale"], std::string(streams_reflowing::kConfigChangedText) + " Your edits stay in the form.");
  // The reload merges two sources: maxWidth 20 comes from the changed file and connectRadius 32
  // from the waiting edit. Only the latter still differs from the file, hence one change.
  EXPECT_EQ(report["reloaded"], json({{"connectRadius", "32"}, {"maxWidth", "20"}, {"changed", "1 changed"},
                                      {"status", "Streams Reflowing 2.10.7: 18 settings read, 1 edit kept"}}));
  const std::string second = report["secondBackup"];
  // The paths differ only if the stamps do, which is why the script pauses 1100 ms before each
  // later apply.
  EXPECT_NE(second, backup);
  // The outside change must already be in this backup, showing that it copies the file as it stood
  // just before the form's second apply and not the original one.
  EXPECT_NE(testing::read_file(second).find("\tmaxWidth = 20\n"), std::string::npos);
  const std::string text = testing::read_file(profile.config);
  // The leading tab and closing newline pin each setting to its full line, so plateSize = 10240
  // would not pass for 1024. The range line checks that a comment in the file survived the three
  // applies.
  for (const char* line : {"\tplateSize = 1024\n", "\tgenerateRivers = false\n", "\tmaxWidth = 20\n",
                           "\tconnectRadius = 32\n", "\t#Range: -1 ~ 8192\n"})
    EXPECT_NE(text.find(line), std::string::npos) << line;

  // Comparing with an optional makes a missing exit code fail as well as a nonzero one.
  EXPECT_EQ(x11.close_and_wait(program), std::optional<int>(0));
}

// As a new user meets the area: a changed Terrain accuracy keeps the width
// of the fields beside it with the stored value under it, and a datapack
// picked as the profile is answered in the page's words with what to pick.
constexpr const char* kNewUserScript = R"JS(
const level = () => $('#streams-input-terrainAccuracyLevel');
  await until(() => document.body.dataset.ready === 'true', 'the page to start');
  $('#nav-streams').click();
  await until(() => $('#streams-pick-folder') && !$('#streams-pick-folder').disabled, 'the Streams Reflowing area');
  $('#streams-pick-folder').click();
  await until(() => level() && !level().disabled, 'the settings');
  chooseIn('#streams-input-terrainAccuracyLevel', 'EXTREME');
  await until(() => $('.streams-setting[data-setting="terrainAccuracyLevel"] .streams-was')?.hidden === false, 'the stored value');
  report.level = { value: level().value, was: text('.streams-setting[data-setting="terrainAccuracyLevel"] .streams-was') };
  report.sizes = {};
  for (const [width, height] of [[1600, 1000], [1024, 700]]) {
    await resizeWindow(width, height);
    level().scrollIntoView({ block: 'center' });
    await painted();
    const was = $('.streams-setting[data-setting="terrainAccuracyLevel"] .streams-was');
    const box = level().getBoundingClientRect();
    const wasBox = was.getBoundingClientRect();
    report.sizes[`${width}x${height}`] = {
      // As wide as the unchanged field of the same column.
      sameWidth: Math.abs(box.width - $('#streams-input-plateSize').getBoundingClientRect().width) < 1,
      wasCut: cutBy(was),
      wasClear: wasBox.top >= box.bottom - 0.5 || wasBox.left >= box.right - 0.5,
    };
    if (SHOTS) await screenshotOf('#streams-settings-title', `${SHOTS}/streams-settings-changed-${width}x${height}.png`, width, height);
  }

  $('#streams-pick-jar').click();
  await until(() => $('#streams-error'), 'the refused datapack');
  report.datapack = failureOf('#streams-error');
  report.datapackStatus = statusText();
  for (const [width, height] of SHOTS ? [[1600, 1000], [1024, 700]] : []) {
    await screenshotOf('#streams-source-title', `${SHOTS}/streams-profile-datapack-${width}x${height}.png`, width, height);
  }
)JS";

// Nothing is applied here: the level is changed only in the form and measured at two window sizes,
// then a second pick replaces the accepted folder with a file that must be refused.
TEST(StreamsWindowTest, ANewUserMeetsWholeControlsAndPlainWords) {
  if (!std::getenv("DISPLAY")) GTEST_SKIP() << "no display (window tests run under xvfb-run)";
  testing::X11Session x11;
  ASSERT_TRUE(x11.connected());
  TempDir dir;
  auto profile = testing::write_streams_profile(dir / "pack", 1);
  // The refusal is wanted for a single file that is no jar. Two bytes are no readable archive, so
  // the file brings no content of its own into the test.
  const fs::path datapack = dir / "terrain-pack.zip";
  testing::write_file(datapack, "PK");
  // The order of the answers must follow the script's clicks: the folder picker comes first and
  // gets the profile, then the jar picker gets the zip.
  ChildProcess program = start_program(dir, kNewUserScript,
                                       json::array({{{"path", profile.game.string()}}, {{"path", datapack.string()}}}));
  auto read = testing::read_page_report(program, kTestReportPrefix, 300s);
  ASSERT_TRUE(read.has_value()) << "the page never reported";
  json report = *read;
  ASSERT_FALSE(report.contains("error")) << report["error"];

  // The second text names the value still stored in the file, which stays MEDIUM while the form
  // shows EXTREME.
  EXPECT_EQ(report["level"], json({{"value", "EXTREME"}, {"was", "was MEDIUM"}}));
  // These strings must match the keys the script builds from width and height; a size missing
  // there reads as null and fails.
  for (const char* size : {"1600x1000", "1024x700"}) {
    // The stored value must lie below the field or to its right, with half a pixel allowed for
    // rounding. For a field ending at 300, a top of 299.6 passes and 299.4 fails. An empty wasCut
    // list means nothing was reported as cut off.
    EXPECT_EQ(report["sizes"][size], json({{"sameWidth", true}, {"wasCut", json::array()}, {"wasClear", true}})) << size;
  }
  // The refusal and the advice are kept apart because the notice is compared part by part, while
  // the status line joins both with a dash.
  const std::string said =
      "This profile is a single file that is no mod jar, such as a datapack, so it cannot hold Streams Reflowing.";
  const std::string next = "Pick the instance or mod pack folder with Folder\u2026, or the Streams Reflowing jar with Mod jar\u2026";
  // The page's words alone: the program's text is not shown under them.
  EXPECT_EQ(report["datapack"], json({{"message", said}, {"next", next}}));
  EXPECT_EQ(report["datapackStatus"], said + " \u2014 " + next);
  // The refused pick must leave the program able to close normally, with exit code 0.
  EXPECT_EQ(x11.close_and_wait(program), std::optional<int>(0));
}

}  // namespace
}  // namespace strandel::streams_window_test
