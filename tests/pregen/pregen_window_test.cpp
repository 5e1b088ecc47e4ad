// The Pre-generation area in the real program: a manifest the native side
// refuses shows its message and validates once mended, the export lists the
// workspace and its state, the launch is planned for review (not before a
// workspace is named), and pasted console lines are summarised. The status
// bar drops a refusal once its cause goes and when the user moves to
// another area.

#include <gtest/gtest.h>

#include <cstdlib>
#include <filesystem>

#include "app/test_seam_commands.hpp"
#include "common/json.hpp"
#include "pregen/pregen_fake.hpp"
#include "tests/app/x11_window.hpp"
#include "tests/pregen/pregen_fixtures.hpp"
#include "tests/support/app_env.hpp"
#include "tests/support/child_process.hpp"
#include "tests/support/page_program.hpp"
#include "tests/support/temp_dir.hpp"

namespace strandel::pregen_window_test {
namespace {

namespace fs = std::filesystem;
using namespace std::chrono_literals;
using testing::ChildProcess;
using testing::TempDir;

constexpr const char* kProgram = STRANDEL_PROGRAM_PATH;

// Runs inside the page and only gathers values into report; the C++ test below does the judging.
// Each step waits for an element or text before going on, so a reply that never comes shows up at
// the step that needed it. The loader is typed wrongly, refused, mended and validated, and only
// then is the workspace exported, because planning needs its folder. An export failure also ends
// its wait, so the message is recorded instead of timing out. The loader is broken once more at
// the end to leave a refusal in the status bar before switching areas.
constexpr const char* kTestScript = R"JS(
  // The manifest's text follows typing once it pauses.
  const paused = () => wait(500);
  await until(() => document.body.dataset.ready === 'true', 'the page to start');
  $('#nav-pregen').click();
  await until(() => $('#pregen-validate'), 'the Pre-generation area');
  report.area = text('#area-title');
  report.comingLater = !$('#area-state').hidden;
  // Nothing to plan in yet: Plan launch waits and says for what.
  report.planEmpty = await disabledReason('#pregen-plan-launch', '#pregen-plan-reason');
  // No test folder yet: Export workspace waits and says for what, as Plan launch does.
  report.exportEmpty = {};
  for (const [width, height] of [[1600, 1000], [1024, 700]]) {
    await resizeWindow(width, height);
    report.exportEmpty[`${width}x${height}`] = await disabledReason('#pregen-export', '#pregen-export-reason');
    if (SHOTS) await screenshotOf('#pregen-export-title', `${SHOTS}/pregen-export-empty-${width}x${height}.png`, width, height);
  }

  typeInto('#pregen-field-loader', 'NeoForge');
  await paused();
  report.manifestLoader = JSON.parse(text('#pregen-manifest-json')).loader;
  $('#pregen-validate').click();
  await until(() => $('#pregen-validate-result'), 'the verdict');
  report.refused = failureOf('#pregen-validate-result');
  report.refusedStatus = statusText();
  typeInto('#pregen-field-loader', 'neoforge');
  await paused();
  // The verdict was about the manifest as it was: hidden, its room kept so
  // Validate stays where it is.
  report.refusalGone = $('#pregen-validate-result')?.hidden === true;
  $('#pregen-validate').click();
  await until(() => text('#pregen-validate-result') === 'valid', 'the manifest to validate');
  report.valid = text('#pregen-validate-result');

  typeInto('#pregen-test-root', TEST_ROOT);
  report.exportReady = await disabledReason('#pregen-export', '#pregen-export-reason');
  $('#pregen-export').click();
  await until(() => $('#pregen-state-json') || $('#pregen-export-error') || $('#pregen-state-error'), 'the export');
  report.exportError = text('#pregen-export-error') ?? text('#pregen-state-error');
  report.workspace = text('#pregen-export-workspace');
  report.statePath = text('#pregen-export-state-path');
  report.exportStatus = text('#pregen-export-status');
  report.state = JSON.parse(text('#pregen-state-json'));

  $('#pregen-plan-launch').click();
  await until(() => $('#pregen-plan-error'), 'the refusal without the EULA');
  report.withoutEula = failureOf('#pregen-plan-error');
  report.withoutEulaStatus = statusText();
  $('#pregen-eula').click();
  report.eulaRefusalGone = $('#pregen-plan-error')?.hidden === true;
  await wait(50);
  report.statusAfterEula = statusText();
  $('#pregen-plan-launch').click();
  await until(() => $('#pregen-plan'), 'the plan');
  report.review = text('#pregen-plan-review');
  report.planDir = text('#pregen-plan-dir');
  report.planCommand = text('#pregen-plan-command');
  report.planArgs = [...document.querySelectorAll('#pregen-plan-args li')].map((li) => li.textContent.trim());

  $('#pregen-lines-input').value = [
    '[12:00:00] [Server thread/INFO]: Preparing spawn area',
    '[ORVEN-PREGEN] running chunks=5/100',
    '[ORVEN-PREGEN] running chunks=10/100 regions=1/4 cps=12.5 eta=1:30 chunk=-3,7 region=-1,0',
    'Done (3.1s)!',
  ].join('\n');
  $('#pregen-lines-summarise').click();
  await until(() => $('#pregen-lines-snapshot'), 'the progress snapshot');
  report.progress = Object.fromEntries(['status', 'chunks', 'regions', 'rate', 'eta', 'chunk', 'region', 'bar-label']
    .map((k) => [k, text(`#pregen-lines-${k}`)]));

  // A refusal said in the status bar stays with its area: gone in Settings,
  // and a failed update check there is gone back in Pre-generation.
  typeInto('#pregen-field-loader', 'NeoForge');
  $('#pregen-validate').click();
  await until(() => !$('#pregen-validate').disabled && $('#pregen-validate-result')?.hidden === false, 'the refusal again');
  report.refusedAgain = statusText();
  $('#nav-settings').click();
  await until(() => $('#updates-check'), 'the Settings area');
  report.statusInSettings = statusText();
  $('#updates-check').click();
  await until(() => $('#updates-error'), 'the failed update check');
  report.updateStatus = statusText();
  $('#nav-pregen').click();
  await until(() => $('#pregen-validate'), 'the Pre-generation area again');
  report.statusBack = statusText();
)JS";

// Control passes from this process to the program and back once: the test prepares a workspace on
// disk, starts the program with the script, waits for one JSON report and checks it field by
// field. EXPECT is used for the fields, so one run shows every mismatch; ASSERT guards the steps
// that later lines depend on.
TEST(PregenWindowTest, DryRunAndProgressLinesInTheRealWindow) {
  if (!std::getenv("DISPLAY")) GTEST_SKIP() << "no display (window tests run under xvfb-run)";
  testing::X11Session x11;
  ASSERT_TRUE(x11.connected());
  // Declared before the child process, so it is destroyed after it and the folder outlives the
  // program that uses it.
  TempDir dir;
  // The job's workspace exists already, marked, with a server jar in it: the
  // page's export reuses it.
  const fs::path root = dir / "pregen-tests";
  // The script types no job id, so the page's own manifest must carry dry-run-1 as well for its
  // export to land in this same workspace.
  testing::write_file(dir / "seed.json", testing::valid_manifest("dry-run-1"));
  auto seeded = export_pregen_workspace(dir / "seed.json", root);
  ASSERT_TRUE(seeded.has_value()) << seeded.error();
  const fs::path w = seeded->workspace_root;
  // The content is no real archive. That is enough here, because the plan names the jar in its
  // arguments and nothing starts it.
  testing::write_file(w / "server.jar", "jar");

  const char* shots = std::getenv("STRANDEL_SHOTS_DIR");
  // Dumping the values as JSON gives quoted and escaped script literals, so a path with unusual
  // characters cannot break the script. Without a screenshot folder SHOTS is an empty string,
  // which counts as false and turns the screenshots off.
  const std::string body = "const TEST_ROOT = " + json(root.string()).dump() + ", SHOTS = " + json(shots ? shots : "").dump() +
                           ";\n" + kTestScript;
  testing::write_file(dir / "test.js", testing::page_test_script("", body));
  ChildProcess program(kProgram, {"--test-script", (dir / "test.js").string()},
                       testing::program_env(dir));
  // The long limit covers program start and the whole script. An empty result means that no report
  // came, which is different from a report that carries an error.
  auto read = testing::read_page_report(program, kTestReportPrefix, 300s);
  ASSERT_TRUE(read.has_value()) << "the page never reported";
  json report = *read;
  // A failed script leaves later fields unset, so its own error is shown here rather than a row of
  // misleading mismatches.
  ASSERT_FALSE(report.contains("error")) << report["error"];

  EXPECT_EQ(report["area"], "Pre-generation");
  EXPECT_FALSE(report["comingLater"].get<bool>());
  const std::string no_workspace = "Export a workspace first (its folder fills in Workspace), or enter the folder of one.";
  // The same sentence is expected as the button's title and as the visible line beside it, so the
  // reason can be read without hovering.
  EXPECT_EQ(report["planEmpty"], json({{"disabled", true}, {"title", no_workspace}, {"line", no_workspace}, {"sight", "seen"}}));
  const std::string no_test_root = "Enter the test folder first: the workspace is made inside it.";
  // These names are the keys the script builds from its two window sizes; changing a size there
  // means changing it here.
  for (const char* size : {"1600x1000", "1024x700"}) {
    EXPECT_EQ(report["exportEmpty"][size],
              json({{"disabled", true}, {"title", no_test_root}, {"line", no_test_root}, {"sight", "seen"}})) << size;
  }
  // Typing the test folder is enough to enable the button, and its reason disappears along with
  // the title.
  EXPECT_EQ(report["exportReady"], json({{"disabled", false}, {"title", nullptr}, {"line", ""}, {"sight", "hidden"}}));
  // The preview keeps the capitals as typed. The page does not quietly correct the loader, so the
  // refusal below comes from the program's own check.
  EXPECT_EQ(report["manifestLoader"], "NeoForge");
  // The program's words, then what to do in the page's.
  EXPECT_EQ(report["refused"], json({{"message", "Unsupported pregen loader: NeoForge"},
                                     {"next", "Set Loader to neoforge or unknown, then press Validate again."}}));
  // The status bar joins the two parts checked above: what was refused, the message, a dash, then
  // the next step.
  EXPECT_EQ(report["refusedStatus"], "The manifest was refused: Unsupported pregen loader: NeoForge \u2014 Set Loader to "
                                     "neoforge or unknown, then press Validate again.");
  // True requires the element to be there and hidden. Removing it would fail as well, since the
  // layout depends on its room being kept.
  EXPECT_TRUE(report["refusalGone"].get<bool>());
  EXPECT_EQ(report["valid"], "valid");

  EXPECT_EQ(report["exportError"], nullptr);
  // Equal to the seeded folder, which shows that the export reused it instead of making a second
  // one beside it.
  EXPECT_EQ(report["workspace"], w.string());
  EXPECT_EQ(report["statePath"], (w / "orven-pregen-state.json").string());
  EXPECT_EQ(report["exportStatus"], "prepared");
  EXPECT_EQ(report["state"]["status"], "prepared");
  EXPECT_EQ(report["state"]["jobId"], "dry-run-1");
  EXPECT_EQ(report["state"]["workspaceRoot"], w.string());
  EXPECT_EQ(report["state"]["progress"], json({{"completedSteps", 0}, {"percent", 0}, {"totalSteps", 1}}));

  EXPECT_EQ(report["withoutEula"],
            json({{"message", "Explicit EULA confirmation is required before headless launch planning"},
                  {"next", "Tick \u201cI accept the Minecraft EULA for this server\u201d above, then press Plan launch again."}}));
  EXPECT_EQ(report["withoutEulaStatus"],
            "The launch was not planned: Explicit EULA confirmation is required before headless launch planning \u2014 Tick "
            "\u201cI accept the Minecraft EULA for this server\u201d above, then press Plan launch again.");
  // Ticking the box alone withdraws the refusal, before Plan launch is pressed again.
  EXPECT_TRUE(report["eulaRefusalGone"].get<bool>());
  EXPECT_EQ(report["statusAfterEula"], "Ready") << "the refusal stayed in the status bar after its cause went";
  EXPECT_EQ(report["review"], "For review, never started");
  EXPECT_EQ(report["planDir"], w.string());
  EXPECT_EQ(report["planCommand"], "java");
  // The full argument list is compared, so an added, missing or reordered argument fails.
  EXPECT_EQ(report["planArgs"], json({"-jar", (w / "server.jar").string(), "nogui"}));

  // Of the four pasted lines two carry the marker, and the later one supplies the values. That
  // line has no percent field, so the bar's 10% comes from 10 of 100 chunks. The eta 1:30 means 90
  // seconds and is shown with hours as 0:01:30.
  EXPECT_EQ(report["progress"], json({{"status", "running"}, {"chunks", "10 of 100"}, {"regions", "1 of 4"},
                                      {"rate", "12.5"}, {"eta", "0:01:30"}, {"chunk", "-3, 7"},
                                      {"region", "-1, 0"}, {"bar-label", "10% (chunks)"}}));

  // The full sentence was checked above; here the start is enough to prove that a refusal was
  // showing before the area changed.
  EXPECT_TRUE(report["refusedAgain"].get<std::string>().starts_with("The manifest was refused: ")) << report["refusedAgain"];
  EXPECT_EQ(report["statusInSettings"], "Ready");
  // The wording of a failed update check is not fixed here. It must merely differ from Ready, so
  // that the return to Ready below proves something.
  EXPECT_NE(report["updateStatus"], "Ready");
  EXPECT_EQ(report["statusBack"], "Ready");

  // Closing the window has to end the program normally, with exit code 0.
  EXPECT_EQ(x11.close_and_wait(program), std::optional<int>(0));
}

}  // namespace
}  // namespace strandel::pregen_window_test
