// The Run panel in the real program against the fake companion: Start shows
// growing counts with chunks per second and time left, Pause holds the
// verified count, Resume goes on, Stop ends the server with 0, Continue
// finishes the job without writing a chunk twice, and the ledger lists both
// runs. A runner another session started is watched, not steered. Every
// disabled action says why.

#include <gtest/gtest.h>

#include <csignal>
#include <cstdlib>
#include <memory>
#include <set>
#include <string>
#include <vector>

#include "app/test_seam_commands.hpp"
#include "common/json.hpp"
#include "pregen/runner.hpp"
#include "tests/app/x11_window.hpp"
#include "tests/pregen/managed_runner_fixture.hpp"
#include "tests/support/app_env.hpp"
#include "tests/support/child_process.hpp"
#include "tests/support/page_program.hpp"

namespace strandel {
namespace {

namespace fs = std::filesystem;
using namespace std::chrono_literals;
using testing::ChildProcess;

// The build passes the path in as a macro, and start() launches it for each test.
constexpr const char* kProgram = STRANDEL_PROGRAM_PATH;

// Opens the Run panel on the managed world PROFILE.
constexpr const char* kOpenRunPanel = R"JS(
const idle = () => !$('#pregen-run-busy');
const chunks = () => Number((text('#pregen-run-chunks') ?? '0').split(' of ')[0].replaceAll(',', '')) || 0;
const enabled = (id) => $(id) && !$(id).disabled;
  await until(() => document.body.dataset.ready === 'true', 'the page to start');
  $('#nav-pregen').click();
  await until(() => $(`#pregen-run-profile option[value="${PROFILE}"]`), 'the managed world in the Run panel');
  const select = $('#pregen-run-profile');
  select.value = PROFILE;
  select.dispatchEvent(new Event('change', { bubbles: true }));
)JS";

// Takes one job through its whole life. Most steps wait for idle() together with the state they
// expect, so a value is not read while an action is still under way. The shotRunning report goes
// out in the middle, followed by a 2.5 second wait for the screenshot, so the test has two reports
// to read. After later Verify clicks the verified line is already on the page, so a 50 ms wait
// gives the busy mark time to appear before idle() is asked.
constexpr const char* kTestScript = R"JS(
  await until(() => idle() && enabled('#pregen-run-start'), 'the staged job');
  report.job = text('#pregen-run-job');
  report.before = text('#pregen-run-state');
  $('#pregen-run-start').click();
  await until(() => idle() && chunks() > 0 && text('#pregen-run-rate') !== '-', 'the first progress');
  report.startError = text('#pregen-run-run-error');
  report.running = text('#pregen-run-state');
  const first = chunks();
  await until(() => chunks() > first, 'growing counts');
  report.grew = [first, chunks()];
  report.rate = text('#pregen-run-rate');
  report.eta = text('#pregen-run-eta');
  $('#pregen-run-title').scrollIntoView();
  await wait(200);
  await invoke('test_seam_report', { report: { shotRunning: true } });
  await wait(2500);

  $('#pregen-run-pause').click();
  await until(() => idle() && (text('#pregen-run-state') ?? '').startsWith('Paused'), 'the pause');
  report.paused = text('#pregen-run-state');
  $('#pregen-run-verify').click();
  await until(() => idle() && $('#pregen-run-verified'), 'the first verified read');
  const held = [text('#pregen-run-verified'), text('#pregen-run-revision')];
  await wait(1500);
  $('#pregen-run-verify').click();
  await wait(50);
  await until(() => idle(), 'the second verified read');
  report.held = [held, [text('#pregen-run-verified'), text('#pregen-run-revision')]];

  $('#pregen-run-resume').click();
  await until(() => idle() && (text('#pregen-run-state') ?? '').startsWith('Running'), 'the resume');
  const resumedFrom = chunks();
  await until(() => chunks() > resumedFrom, 'counts growing again');
  report.resumed = true;

  $('#pregen-run-stop').click();
  await until(() => text('#pregen-run-state') === 'Exited', 'the server to exit');
  report.stoppedAt = chunks();
  await until(() => enabled('#pregen-run-continue'), 'Continue');
  report.startAfterStop = enabled('#pregen-run-start');
  $('#pregen-run-continue').click();
  await until(() => idle() && (text('#pregen-run-state') ?? '').startsWith('Running') || $('#pregen-run-run-error'), 'the second run');
  report.continueError = text('#pregen-run-run-error');
  await until(() => (text('#pregen-run-state') ?? '').startsWith('Done'), 'the end of the job');
  report.pills = document.querySelectorAll('#pregen-run-live .pill').length;
  $('#pregen-run-verify').click();
  await wait(50);
  await until(() => idle(), 'the final verified read');
  report.verified = text('#pregen-run-verified');
  report.bar = text('#pregen-run-bar-label');
  $('#pregen-run-stop').click();
  await until(() => (text('#pregen-run-state') ?? '').startsWith('Done; the server has exited'), 'the final stop');
  await until(() => $('#pregen-run-ledger') && $('#pregen-run-ledger').children.length === 2 &&
    !text('#pregen-run-ledger').includes('running'), 'the ledger');
  report.ledger = [...$('#pregen-run-ledger').children].map((li) => li.textContent.trim());
  report.final = text('#pregen-run-state');
)JS";

// Cancel job asks in the page first; a job given up shows no rate and no
// time left.
constexpr const char* kCancelScript = R"JS(
  await until(() => idle() && enabled('#pregen-run-start'), 'the staged job');
  $('#pregen-run-start').click();
  await until(() => idle() && chunks() > 0 && text('#pregen-run-rate') !== '-', 'the first progress');
  $('#pregen-run-cancel').click();
  await until(() => $('#pregen-run-cancel-confirm'), 'the question');
  report.question = text('#pregen-run-cancel-confirm .confirm-inline-title');
  report.focus = document.activeElement?.textContent.trim();
  $('#pregen-run-cancel-confirm .confirm-inline-cancel').click();
  await wait(1500);
  report.kept = text('#pregen-run-state');
  $('#pregen-run-cancel').click();
  await until(() => $('#pregen-run-cancel-confirm'), 'the question again');
  $('#pregen-run-cancel-confirm .confirm-inline-go').click();
  await until(() => idle() && (text('#pregen-run-state') ?? '').startsWith('Job cancelled'), 'the cancel');
  await wait(1500);
  report.cancelled = { state: text('#pregen-run-state'), rate: text('#pregen-run-rate'), eta: text('#pregen-run-eta'),
    cancel: enabled('#pregen-run-cancel'), stop: enabled('#pregen-run-stop') };
  $('#pregen-run-stop').click();
  await until(() => text('#pregen-run-state') === 'Exited', 'the stop');
)JS";

// Start before the EULA is accepted says to accept it in the card above;
// accepted there, the message goes. A server that ends at once without a
// word names its log and says to read it. Screenshots when asked.
constexpr const char* kMessagesScript = R"JS(
  await until(() => idle() && enabled('#pregen-run-start'), 'the staged job');
  $('#pregen-run-start').click();
  await until(() => idle() && $('#pregen-run-run-error'), 'the refusal for want of the EULA');
  report.eula = failureOf('#pregen-run-run-error');
  report.eulaStatus = statusText();
  for (const [width, height] of SHOTS ? [[1600, 1000], [1024, 700]] : []) {
    await resizeWindow(width, height);
    $('#pregen-run-run-error').scrollIntoView({ block: 'center' });
    await screenshot(`${SHOTS}/pregen-run-eula-message-${width}x${height}.png`, width, height);
  }

  await until(() => $(`.managed-open[data-id="${PROFILE}"]`), 'the managed world in the list above');
  $(`.managed-open[data-id="${PROFILE}"]`).click();
  await until(() => !$('#managed-busy') && $('#managed-eula-state') && enabled('#managed-accept-eula'), 'the EULA card');
  $('#managed-accept-eula').click();
  await until(() => text('#managed-eula-state') === 'Accepted', 'the acceptance');
  await until(() => !$('#pregen-run-run-error'), 'the message to go with its cause');
  report.eulaGone = true;
  report.statusAfterEula = statusText();

  $('#pregen-run-start').click();
  await until(() => idle() && $('#pregen-run-run-error'), 'the server that ends at once');
  report.silent = failureOf('#pregen-run-run-error');
  for (const [width, height] of SHOTS ? [[1600, 1000], [1024, 700]] : []) {
    await invoke('test_seam_resize_window', { width, height });
    await until(() => Math.abs(innerWidth - width) < 2, `the window at ${width}`);
    $('#pregen-run-run-error').scrollIntoView({ block: 'center' });
    await screenshot(`${SHOTS}/pregen-run-message-${width}x${height}.png`, width, height);
  }
)JS";

// Every disabled action says why: on hover, and in the line under the row,
// seen whole at both window sizes; the line and the titles follow the runner
// as the panel polls it. Screenshots when asked.
constexpr const char* kReasonsScript = R"JS(
const look = async (name, control) => {
  const seen = {};
  for (const [width, height] of [[1600, 1000], [1024, 700]]) {
    await resizeWindow(width, height);
    seen[`${width}x${height}`] = await disabledReason(control, '#pregen-run-reason');
    if (SHOTS) await screenshot(`${SHOTS}/pregen-run-${name}-${width}x${height}.png`, width, height);
  }
  return seen;
};
const titles = () => Object.fromEntries(['start', 'continue', 'pause', 'resume', 'cancel', 'stop', 'verify', 'reload', 'retry']
  .map((id) => [id, $(`#pregen-run-${id}`).getAttribute('title')]));
  await until(() => idle() && enabled('#pregen-run-start'), 'the staged job');
  report.idle = await look('idle', '#pregen-run-pause');
  report.idleTitles = titles();
  $('#pregen-run-start').click();
  await until(() => idle() && (text('#pregen-run-state') ?? '').startsWith('Running') && chunks() > 0, 'the running job');
  report.running = await look('running', '#pregen-run-resume');
  report.runningTitles = titles();
  $('#pregen-run-stop').click();
  await until(() => text('#pregen-run-state') === 'Exited' && enabled('#pregen-run-continue'), 'the server to exit');
  report.exited = await disabledReason('#pregen-run-pause', '#pregen-run-reason');
  report.exitedTitles = titles();
)JS";

// A managed world of 225 chunks with its job in the world's queue, and the
// program started on a page script.
class PregenRunWindowTest : public ::testing::Test {
 protected:
  // The X11 session is a member and so exists before this check, even without a display. Whether
  // it is connected is asked only after the skip, which would otherwise turn into a failure.
  void SetUp() override {
    if (!std::getenv("DISPLAY")) GTEST_SKIP() << "no display (window tests run under xvfb-run)";
    ASSERT_TRUE(x11.connected());
    // The count must match the size of the world below, since the tests expect the same 225 in the
    // panel, the ledger, the checkpoint and the chunks written. The profile id has to be the one
    // passed to the page as PROFILE, or the panel would find no job for the chosen world.
    const json queue = {{"schema", "orven-strandel.pregen-queue.v2"},
                        {"profileId", w.profile_id},
                        {"jobs", {{{"jobId", "j1"}, {"dimensionId", "minecraft:overworld"}, {"chunkCount", 225}}}}};
    ASSERT_TRUE(pregen::write_document_to_dir(w.config, pregen::PregenDocumentKind::queue, w.profile_id, queue));
  }
  // Joins the script from the PROFILE constant, the part that opens the Run panel and the body.
  // The order matters: the opening part uses PROFILE, and the bodies use idle, chunks and enabled,
  // which it defines. Extra environment entries are added after the standard ones. The caller owns
  // the process and has to keep it until the window has been closed.
  std::unique_ptr<ChildProcess> start(const std::string& body,
                                      std::vector<std::pair<std::string, std::string>> env = {}) {
    const std::string script = "const PROFILE = " + json(w.profile_id).dump() + ";\n" + kOpenRunPanel + body;
    testing::write_file(home / "test.js", testing::page_test_script("", script));
    auto program_env = testing::program_env(home);
    program_env.insert(program_env.end(), env.begin(), env.end());
    return std::make_unique<ChildProcess>(kProgram, std::vector<std::string>{"--test-script", (home / "test.js").string()},
                                          program_env);
  }
  // home must stay above w, whose path is built from it. That path also has to be the config
  // folder the program uses when started with program_env(home), because the test and the program
  // exchange the queue, ledger and checkpoint through it.
  testing::X11Session x11;
  testing::TempDir home;
  testing::ManagedRunnerWorld w{7, home / "home/.config/orven.strandel"};
};

// Follows one job over two server runs, first through what the page reported and then through the
// chunks written and the documents on disk, so a page that only claims success does not pass.
TEST_F(PregenRunWindowTest, StartPauseResumeStopAndContinueToTheEnd) {
  // At 8 chunks a second the 225 chunks take about 28 seconds. That leaves room to pause, resume
  // and stop in the middle of the job and still finishes well inside the 180 second limit.
  w.knobs({{"chunksPerSecond", 8}});
  auto program_owner = start(kTestScript);
  ChildProcess& program = *program_owner;
  // The first report marks the moment for a screenshot of the running job.
  auto running = testing::read_page_report(program, kTestReportPrefix, 120s);
  // The page goes on after a fixed wait whether or not a screenshot is taken, so this report needs
  // no answer. A script error would arrive in its place, hence the check for "error" as well.
  ASSERT_TRUE(running.has_value()) << "the page never reported";
  ASSERT_FALSE(running->contains("error")) << (*running)["error"];
  testing::save_screenshot_if_asked();
  // This second report is the script's last. It holds the values gathered over the whole run,
  // including those from before the screenshot.
  auto read = testing::read_page_report(program, kTestReportPrefix, 180s);
  ASSERT_TRUE(read.has_value()) << "the page never reported";
  json report = *read;
  ASSERT_FALSE(report.contains("error")) << report["error"];

  EXPECT_EQ(report["job"], "Job j1 in minecraft:overworld, 225 chunks");
  EXPECT_EQ(report["before"], "Not started");
  // Null means that the page showed no error line at all after Start.
  EXPECT_EQ(report["startError"], nullptr);
  EXPECT_TRUE(report["running"].get<std::string>().starts_with("Running (pid ")) << report["running"];
  // The two counts were read one after the other while the job ran, so strictly less shows that
  // the panel updates by itself.
  EXPECT_LT(report["grew"][0].get<int>(), report["grew"][1].get<int>());
  EXPECT_NE(report["rate"], "-");
  EXPECT_NE(report["eta"], "-");
  EXPECT_TRUE(report["paused"].get<std::string>().starts_with("Paused (pid ")) << report["paused"];
  // Each entry pairs the verified count with its revision, and the two were read at least 1.5
  // seconds apart during the pause. At 8 chunks a second a job that kept running would have added
  // about 12 chunks, so equality shows that the pause holds.
  EXPECT_EQ(report["held"][0], report["held"][1]);
  // Once a job has run, Start stays disabled and Continue takes over.
  EXPECT_FALSE(report["startAfterStop"].get<bool>());
  EXPECT_EQ(report["continueError"], nullptr);
  EXPECT_EQ(report["verified"], "225 of 225 chunks");
  EXPECT_EQ(report["bar"], "100% (chunks)");
  EXPECT_EQ(report["pills"], 1);  // the run's state is said once
  // The size is asserted before the entries are used. The first run was stopped early and is
  // listed as ended; the second finished the job and carries the full count.
  ASSERT_EQ(report["ledger"].size(), 2u);
  EXPECT_NE(report["ledger"][0].get<std::string>().find("ended"), std::string::npos);
  EXPECT_NE(report["ledger"][1].get<std::string>().find("225 chunks verified"), std::string::npos);

  // Both stops ended the server with 0; no chunk was written twice.
  EXPECT_EQ(w.exits(), (std::vector<std::string>{"0", "0"}));
  // The two checks work together. A chunk written twice on top of a full set makes the list 226
  // long, while a repeated chunk that hides a lost one keeps the list at 225 but leaves 224 in the
  // set.
  const auto written = w.written_chunks();
  EXPECT_EQ(written.size(), 225u);
  EXPECT_EQ(std::set<std::string>(written.begin(), written.end()).size(), 225u);

  // The outer result says whether the read worked and the inner one whether the document exists,
  // so both are tested before the double dereference.
  auto ledger = pregen::read_document_from_dir(w.config, pregen::PregenDocumentKind::ledger, w.profile_id);
  ASSERT_TRUE(ledger && *ledger);
  ASSERT_EQ((**ledger)["runs"].size(), 2u);
  // The second run records 225, the count for the whole job and not just the share it wrote
  // itself.
  EXPECT_EQ((**ledger)["runs"][1]["verifiedChunks"], 225);
  auto checkpoint = pregen::read_document_from_dir(w.config, pregen::PregenDocumentKind::checkpoint, w.profile_id);
  ASSERT_TRUE(checkpoint && *checkpoint);
  EXPECT_EQ((**checkpoint)["generatedChunks"], 225);

  EXPECT_EQ(x11.close_and_wait(program), std::optional<int>(0));
}

// A runner this window did not start (as after a restart of the
// workbench): its progress shows, it cannot be steered, and once it has
// stopped Continue takes the job on.
constexpr const char* kForeignScript = R"JS(
  await until(() => idle() && $('#pregen-run-foreign') && text('#pregen-run-chunks') !== '-' && enabled('#pregen-run-continue'),
    'the earlier runner');
  report.state = text('#pregen-run-state');
  report.note = text('#pregen-run-foreign');
  report.steerable = ['#pregen-run-pause', '#pregen-run-stop', '#pregen-run-cancel'].some(enabled);
  report.offered = enabled('#pregen-run-continue');
  $('#pregen-run-continue').click();
  await until(() => idle() && $('#pregen-run-run-error'), 'the refused launch');
  report.held = failureOf('#pregen-run-run-error');
  $('#pregen-run-title').scrollIntoView();
  await wait(200);
  await invoke('test_seam_report', { report: { stopNow: true } });
  await until(() => /^(Paused|Done)/.test(text('#pregen-run-state') ?? '') && enabled('#pregen-run-continue'),
    'the earlier runner to stop');
  $('#pregen-run-continue').click();
  await until(() => idle() && (text('#pregen-run-state') ?? '').startsWith('Running'), 'the new run');
  report.after = text('#pregen-run-state');
  $('#pregen-run-stop').click();
  await until(() => text('#pregen-run-state') === 'Exited', 'the stop');
)JS";

// The script asks to cancel twice. The first time it declines and waits 1.5 seconds to see the job
// still running; the second time it confirms. It reads the cancelled panel another 1.5 seconds
// after the state has changed, so a rate or time left that came back with a later update would be
// caught.
TEST_F(PregenRunWindowTest, CancelAsksFirstAndClearsRateAndTimeLeft) {
  // At 4 chunks a second the job lasts about 56 seconds, which leaves it unfinished while the
  // question is asked, declined and asked again.
  w.knobs({{"chunksPerSecond", 4}});
  auto program = start(kCancelScript);
  auto read = testing::read_page_report(*program, kTestReportPrefix, 120s);
  ASSERT_TRUE(read.has_value()) << "the page never reported";
  json report = *read;
  ASSERT_FALSE(report.contains("error")) << report["error"];
  EXPECT_EQ(report["question"], "Cancel job j1?");
  // Focus starts on the choice that keeps the job, so pressing Enter at once does not cancel it.
  EXPECT_EQ(report["focus"], "Keep generating");
  EXPECT_TRUE(report["kept"].get<std::string>().starts_with("Running (pid ")) << report["kept"];
  EXPECT_TRUE(report["cancelled"]["state"].get<std::string>().starts_with("Job cancelled (pid "));
  EXPECT_EQ(report["cancelled"]["rate"], "-");
  EXPECT_EQ(report["cancelled"]["eta"], "-");
  // A cancelled job cannot be cancelled again, but its server is still up, as the pid in the state
  // shows. Stop therefore has to stay enabled, and the script uses it to end the server before the
  // window closes.
  EXPECT_FALSE(report["cancelled"]["cancel"].get<bool>());
  EXPECT_TRUE(report["cancelled"]["stop"].get<bool>());
  EXPECT_EQ(x11.close_and_wait(*program), std::optional<int>(0));
}

// Compares the reasons in three states: before the first start, while the job runs and after the
// server has exited. Titles are compared as whole objects, so a button that gains, loses or
// changes its reason fails the test even if nobody thought to check it.
TEST_F(PregenRunWindowTest, EveryDisabledActionSaysWhy) {
  // At 2 chunks a second the job takes over 110 seconds, so it is still running while the window
  // is resized and inspected at both sizes.
  w.knobs({{"chunksPerSecond", 2}});
  // getenv returns null when the variable is unset, and a null pointer must not be made into a
  // string, so the line below tests it first.
  const char* shots = std::getenv("STRANDEL_SCREENSHOT_DIR");
  auto program = start("const SHOTS = " + json(shots ? shots : "").dump() + ";\n" + kReasonsScript);
  auto read = testing::read_page_report(*program, kTestReportPrefix, 180s);
  ASSERT_TRUE(read.has_value()) << "the page never reported";
  json report = *read;
  ASSERT_FALSE(report.contains("error")) << report["error"];

  // Each steering button says what it waits for, not what Start needs.
  const json nothing_runs = {{"pause", "Nothing is running: Pause holds a running job."},
                             {"resume", "Nothing is running: Resume goes on with a paused job."},
                             {"cancel", "Nothing is running: Cancel job gives up the rest of a running job."},
                             {"stop", "No server is running."},
                             {"reload", "Nothing is running: Reload job has a running server read its job again."},
                             {"retry", "Nothing is running: Retry picks a cancelled job up again while the server runs."},
                             {"verify", nullptr}};
  // While the server runs, Start, Continue and the line under the row end with the same sentence,
  // so it is kept in one place.
  const std::string after = "Continue works once the server has stopped.";
  // The view names the report entry and, with "Titles" added, the object that holds its titles:
  // "idle" leads to report["idle"] and report["idleTitles"]. The control must be the button the
  // script inspected in that view, Pause when idle and Resume when running.
  struct Case {
    const char* view;
    const char* control;
    std::string line;
  };
  for (const auto& c : std::vector<Case>{
           {"idle", "pause", "Start the server first: Pause, Resume, Cancel job, Stop server and More work while it runs."},
           {"running", "resume", "Resume works once the job is paused; " + after}}) {
    SCOPED_TRACE(c.view);
    // The sizes are the keys the script builds from width and height, so both sides have to use
    // the same pairs.
    for (const char* size : {"1600x1000", "1024x700"}) {
      SCOPED_TRACE(size);
      const json& seen = report[c.view][size];
      EXPECT_EQ(seen["disabled"], true);
      EXPECT_EQ(seen["line"], c.line);
      EXPECT_EQ(seen["sight"], "seen");
      // The title read from the inspected button must agree with the one collected afterwards for
      // all the buttons, so the reason does not depend on the window size.
      EXPECT_EQ(seen["title"], report[std::string(c.view) + "Titles"][c.control]);
    }
  }
  // Before the first run Start is free to use and Continue gives the reason.
  json idle = nothing_runs;
  idle["start"] = nullptr;
  idle["continue"] = "The job has not run yet; Start runs it.";
  EXPECT_EQ(report["idleTitles"], idle);
  // With a running, unpaused job only Start, Continue and Resume are blocked. The other six have
  // no title, among them Reload and Retry, which were blocked while nothing ran.
  EXPECT_EQ(report["runningTitles"], json({{"start", "The server is already running; " + after},
                                           {"continue", "The server is already running; " + after},
                                           {"pause", nullptr}, {"resume", "The job is not paused; Resume goes on after Pause."},
                                           {"cancel", nullptr}, {"stop", nullptr}, {"verify", nullptr},
                                           {"reload", nullptr}, {"retry", nullptr}}));
  // The server ended on its own poll: the line and titles changed in place.
  EXPECT_EQ(report["exited"]["line"], "Continue the job first: Pause, Resume, Cancel job, Stop server and More work while it runs.");
  // The line now says to continue the job where it said to start the server before the first run,
  // since the job has a checkpoint by this time.
  EXPECT_EQ(report["exited"]["sight"], "seen");
  // The roles are swapped compared with the idle state: now Start gives the reason and Continue is
  // free.
  json exited = nothing_runs;
  exited["start"] = "The job ran before; Continue picks it up from its checkpoint.";
  exited["continue"] = nullptr;
  EXPECT_EQ(report["exitedTitles"], exited);
  EXPECT_EQ(x11.close_and_wait(*program), std::optional<int>(0));
}

// Walks through two refusals in one window. Start fails first because the EULA is not accepted;
// accepting it in the card removes the message without another press of Start. The second Start
// then gets as far as launching a server that exits at once.
TEST_F(PregenRunWindowTest, RefusalsSayWhatToDoAndGoWithTheirCause) {
  // The missing file is what causes the first refusal, and the detail line below names it. This
  // has to happen before the program starts and reads the server folder.
  fs::remove(w.server / "eula.txt");
  // The fake server is told to exit with code 2 without writing anything. The same 2 comes back in
  // the launch error below.
  testing::write_file(w.server / "fake-server.json", json{{"silentExit", 2}}.dump());
  const char* shots = std::getenv("STRANDEL_SHOTS_DIR");
  // However loaded the machine, a server that ends is seen as ending.
  auto program = start("const SHOTS = " + json(shots ? shots : "").dump() + ";\n" + kMessagesScript,
                       {{"STRANDEL_TEST_LAUNCH_SETTLE_MS", "20000"}});
  auto read = testing::read_page_report(*program, kTestReportPrefix, 180s);
  ASSERT_TRUE(read.has_value()) << "the page never reported";
  json report = *read;
  ASSERT_FALSE(report.contains("error")) << report["error"];

  // In the page's words, the program's under them; the status bar says it
  // until its cause has gone.
  EXPECT_EQ(report["eula"], json({{"message", "The Minecraft EULA is not accepted for this server."},
                                  {"detail", "server eula.txt is missing"},
                                  {"next", "Accept it in the Minecraft EULA card above, then press Start again."}}));
  EXPECT_EQ(report["eulaStatus"], "The Minecraft EULA is not accepted for this server. \u2014 Accept it in the Minecraft EULA "
                                  "card above, then press Start again.");
  // The script waits for the message to go and sets this only afterwards, so a message that stayed
  // would show up earlier as a script error.
  EXPECT_TRUE(report["eulaGone"].get<bool>());
  // The status bar is checked separately from the panel, because it must drop the old message too
  // once the EULA is accepted.
  EXPECT_EQ(report["statusAfterEula"].get<std::string>().find("not accepted"), std::string::npos) << report["statusAfterEula"];
  // The message gives the full path of the log, built here from the world's exchange folder, while
  // the advice gives the path within the server folder.
  EXPECT_EQ(report["silent"]["message"], "could not launch managed server: Java exited at once with code 2 and wrote "
                                         "nothing to its log " + (w.exchange / "controller.log").string());
  EXPECT_EQ(report["silent"]["next"],
            "Fix what the server\u2019s log says (config/orven_pregen/controller.log in the server folder), then press Start again.");
  EXPECT_EQ(x11.close_and_wait(*program), std::optional<int>(0));
}

// The runner is launched from the test process before the window opens, so the program meets a
// running server that it did not start. The page may watch it but cannot steer it, and after the
// test has stopped it the window runs the rest of the job itself.
TEST_F(PregenRunWindowTest, AnEarlierRunnerIsWatchedThenContinued) {
  // At 5 chunks a second the job lasts about 45 seconds, so the server should still hold the world
  // when the page tries Continue.
  w.knobs({{"chunksPerSecond", 5}});
  // This test process plays the earlier session of the workbench.
  std::signal(SIGPIPE, SIG_IGN);
  // SIGPIPE is ignored before this launch because a write to a pipe whose other end has closed
  // would otherwise end the test process. The setting stays in force for later tests in the same
  // process.
  auto earlier = pregen::launch_managed_pregen_runner(w.config, w.profile_id);
  ASSERT_TRUE(earlier) << earlier.error();
  auto program_owner = start(kForeignScript);
  ChildProcess& program = *program_owner;
  // The page sends this report after its first Continue has been refused. The runner must not be
  // stopped any earlier, or the world would be free and there would be no refusal to check.
  auto asked = testing::read_page_report(program, kTestReportPrefix, 120s);
  ASSERT_TRUE(asked.has_value()) << "the page never reported";
  ASSERT_FALSE(asked->contains("error")) << (*asked)["error"];
  testing::save_screenshot_if_asked("STRANDEL_SCREENSHOT_FOREIGN");
  // The stop has to come from this process, which launched the runner; the page's own Stop is
  // disabled for it. An empty message means that the stop succeeded.
  ASSERT_EQ(testing::message(pregen::stop_managed_pregen_runner(w.profile_id)), "");
  auto read = testing::read_page_report(program, kTestReportPrefix, 120s);
  ASSERT_TRUE(read.has_value()) << "the page never reported";
  json report = *read;
  ASSERT_FALSE(report.contains("error")) << report["error"];

  EXPECT_EQ(report["state"], "Running (started outside this window)");
  EXPECT_NE(report["note"].get<std::string>().find("cannot be paused or stopped from here"), std::string::npos);
  // The script asks whether any of Pause, Stop and Cancel is enabled, so false covers all three.
  EXPECT_FALSE(report["steerable"].get<bool>());
  // Continue is offered even while the other runner holds the world. Pressing it is refused at
  // launch because session.lock is held, and the checks below expect that refusal with its next
  // step.
  EXPECT_TRUE(report["offered"].get<bool>());
  EXPECT_EQ(report["held"], json({{"message", "The world is still held by a running server."},
                                  {"detail", "managed world appears to be running; session.lock is held"},
                                  {"next", "Stop it (from its console if this window did not start it), then press Continue again."}}));
  // The state now shows a pid in place of "started outside this window", which marks the new run
  // as the window's own.
  EXPECT_TRUE(report["after"].get<std::string>().starts_with("Running (pid ")) << report["after"];
  // One exit code belongs to the earlier runner and one to the run the window started; both
  // servers were stopped in order.
  EXPECT_EQ(w.exits(), (std::vector<std::string>{"0", "0"}));
  const auto written = w.written_chunks();
  // The list is compared with its own length and not with 225, because the script stops the second
  // run before the job is complete. Equal sizes mean that Continue wrote no chunk the earlier
  // runner had already written.
  EXPECT_EQ(std::set<std::string>(written.begin(), written.end()).size(), written.size());
  EXPECT_EQ(x11.close_and_wait(program), std::optional<int>(0));
}

}  // namespace
}  // namespace strandel
