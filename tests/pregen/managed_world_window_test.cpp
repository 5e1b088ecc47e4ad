// The Managed world panel in the real program: a server folder is picked
// (the picker answers from a file), the world named as the server names it
// and scanned there for its fingerprint,
// the companion jar hashed, the managed world saved, the EULA accepted and a
// job staged; Stage waits for the companion jar with its reason, and a wrong
// loader is refused at staging in the page's words. Managed worlds that
// another user could have written are refused in every area that lists them.

#include <gtest/gtest.h>

#include <sys/stat.h>
#include <unistd.h>

#include <cstdlib>

#include "app/test_seam_commands.hpp"
#include "common/hash.hpp"
#include "common/json.hpp"
#include "managed_world/pregen_control_store.hpp"
#include "pregen/server_files.hpp"
#include "tests/app/x11_window.hpp"
#include "tests/pregen/pregen_fixtures.hpp"
#include "tests/support/app_env.hpp"
#include "tests/support/child_process.hpp"
#include "tests/support/page_program.hpp"
#include "tests/support/world_writer.hpp"

namespace strandel::managed_world_window_test {
namespace {

namespace fs = std::filesystem;
using namespace std::chrono_literals;
using testing::ChildProcess;
using testing::TempDir;

// The build passes in the path of the program as a macro, so each test starts the real executable
// as a child process.
constexpr const char* kProgram = STRANDEL_PROGRAM_PATH;

// The program running the test module `script`, its folder picker answering
// `server`.
ChildProcess start_picking(const TempDir& dir, const std::string& script, const fs::path& server) {
  // Both files must be on disk before the child starts, since it gets their paths on its command
  // line. page_test_script wraps the text, so the script constants here hold only the body of a
  // module.
  testing::write_file(dir / "test.js", testing::page_test_script("", script));
  // The array holds one answer, matching the single click on the pick button in kServerPicked.
  testing::write_file(dir / "answers.json", json::array({{{"path", server.string()}}}).dump());
  // The environment is made from the same temporary folder, which is why the tests find the
  // program's saved settings below dir/home/.config.
  return ChildProcess(kProgram,
                      {"--test-script", (dir / "test.js").string(), "--test-dialog-answers", (dir / "answers.json").string()},
                      testing::program_env(dir));
}

// The managed world p1 typed in, its server folder picked and scanned.
constexpr const char* kServerPicked = R"JS(
const idle = () => !$('#managed-busy');
  await until(() => document.body.dataset.ready === 'true', 'the page to start');
  $('#nav-pregen').click();
  await until(() => $('#managed-pick-server') && $('#managed-none'), 'the Managed world panel');
  typeInto('#managed-profile-id', 'p1');
  $('#managed-pick-server').click();
  await until(() => $('#managed-world-root').value && idle(), 'the server folder scan');
)JS";

// Runs on from kServerPicked in the same module and uses its idle(), along with the SHOTS constant
// put in front of both. The waits after the world scan, the full save, the EULA and the first
// staging accept an error element as well as success, so a refusal ends the wait at once and its
// text shows up in the report instead of a timeout. Values are copied into the report as soon as
// they appear, because later steps change the same fields. The wrong loader comes last, since it
// spoils the saved world for staging.
constexpr const char* kTestScript = R"JS(
  report.worldRoot = $('#managed-world-root').value;
  report.artifact = $('#managed-artifact').value;
  typeInto('#managed-java', '/usr/bin/java');
  // Saved without the companion jar: Stage waits and says what to do.
  const artifact = $('#managed-artifact').value;
  typeInto('#managed-artifact', '');
  $('#managed-save').click();
  await until(() => idle() && text('#managed-saved') === 'Saved', 'the save without a companion jar');
  report.noJar = await disabledReason('#managed-stage', '#managed-stage-reason');
  typeInto('#managed-artifact', artifact);
  // The world as the server names it (its level-name) is read in the server
  // folder; a name that leads out of it is marked and not scanned.
  const marked = (id) => ({ rule: $(`${id}-rule`).hidden ? null : text(`${id}-rule`), invalid: $(id).getAttribute('aria-invalid'),
    field: $(id).closest('.field').classList.contains('is-invalid') });
  typeInto('#managed-world-root', '../world');
  report.leaving = { ...marked('#managed-world-root'), scan: $('#managed-scan-world').disabled };
  for (const [width, height] of SHOTS ? [[1600, 1000], [1024, 700]] : []) {
    await screenshotOf('#managed-world-root', `${SHOTS}/pregen-managed-world-rule-${width}x${height}.png`, width, height);
  }
  typeInto('#managed-world-root', 'world');
  report.named = { ...marked('#managed-world-root'), scan: $('#managed-scan-world').disabled };
  $('#managed-scan-world').click();
  await until(() => idle() && ($('#managed-fingerprint').value || $('#managed-editor-error')), 'the world scan');
  report.fingerprint = $('#managed-fingerprint').value || text('#managed-editor-error');
  report.seed = $('#managed-seed').value;
  // Only shown: it does not look like a field to type in, and says where the seed comes from.
  const look = (id) => { const style = getComputedStyle($(id)); return `${style.backgroundColor} ${style.borderTopStyle}`; };
  report.seedField = { readOnly: $('#managed-seed').readOnly, looksTypable: look('#managed-seed') === look('#managed-java'),
    help: text('#managed-seed-from'), describedBy: $('#managed-seed').getAttribute('aria-describedby') };
  for (const [width, height] of SHOTS ? [[1600, 1000], [1024, 700]] : []) {
    await screenshotOf('#managed-world-root', `${SHOTS}/pregen-managed-seed-${width}x${height}.png`, width, height);
  }
  $('#managed-digest').click();
  await until(() => idle() && !text('#managed-artifact-sha').includes('not taken'), 'the jar digest');
  report.sha = text('#managed-artifact-sha');
  // Each field shows its own rule and marks itself; Save waits for them.
  typeInto('#managed-heap', '100');
  report.heap = { ...marked('#managed-heap'), save: $('#managed-save').disabled, reason: text('#managed-save-reason') };
  typeInto('#managed-heap', '4096');
  report.heapFixed = { ...marked('#managed-heap'), save: $('#managed-save').disabled };
  $('#managed-save').click();
  await until(() => idle() && (text('#managed-saved') === 'Saved' || $('#managed-editor-error')), 'the save');
  report.saveError = text('#managed-editor-error');
  report.eulaError = text('#managed-eula-error');
  report.savedPill = text('#managed-saved');
  report.list = [...document.querySelectorAll('.managed-open')].map((b) => b.textContent.trim());
  report.eulaBefore = text('#managed-eula-state');
  report.eulaButton = $('#managed-accept-eula').disabled;
  $('#managed-accept-eula').click();
  await until(() => idle() && (text('#managed-eula-state') === 'Accepted' || $('#managed-eula-error')), 'the EULA acceptance');
  report.eulaAfter = text('#managed-eula-state') ?? text('#managed-eula-error');
  typeInto('#managed-job-radius', '600');
  report.tooMany = { radius: marked('#managed-job-radius'), id: marked('#managed-job-id'), count: text('#managed-job-count') };
  report.stageOffWhenTooMany = $('#managed-stage').disabled;
  typeInto('#managed-job-radius', '2');
  chooseIn('#managed-job-shape', 'circle');
  report.count = text('#managed-job-count');
  $('#managed-stage').click();
  await until(() => idle() && ($('#managed-staged') || $('#managed-job-error')), 'the staging');
  report.staged = text('#managed-staged') ?? text('#managed-job-error');
  $('#managed-editor-title').scrollIntoView();
  await wait(300);
  report.shot = true;
  typeInto('#managed-loader', 'NeoForge');
  $('#managed-save').click();
  await until(() => idle() && text('#managed-saved') === 'Saved', 'the second save');
  $('#managed-stage').click();
  await until(() => idle() && $('#managed-job-error'), 'the refused staging');
  report.wrongLoader = failureOf('#managed-job-error');
  report.wrongLoaderStatus = statusText();
)JS";

// The script walks the whole panel and fills one report, and the checks start only when that
// report has arrived. The file checks therefore see the disk as it is after the refused second
// staging, not after the step they seem to belong to.
TEST(PregenManagedWorldWindowTest, AManagedWorldIsSavedAndAJobStaged) {
  if (!std::getenv("DISPLAY")) GTEST_SKIP() << "no display (window tests run under xvfb-run)";
  testing::X11Session x11;
  ASSERT_TRUE(x11.connected());
  // Declared before the child, so it is destroyed after it: locals go in reverse order, and the
  // program's home and server folder lie in here.
  TempDir dir;
  const fs::path server = dir / "server";
  // The bytes of level.dat are kept because the fingerprint on the page and the one in the staged
  // job are both compared with their hash.
  const std::string level = testing::write_level_dat(server / "world");
  fs::create_directories(server / "world/region");
  // An empty file is enough, as this test stages a job but does not launch the server.
  testing::write_file(server / "server.jar", "");
  testing::write_mod_jar(server / "mods/orven_pregen-neoforge-0.1.0.jar");
  // Hashed from the file just written, so the expected digest follows whatever the helper puts
  // into the jar.
  const std::string jar_sha = to_hex(sha256(testing::read_file(server / "mods/orven_pregen-neoforge-0.1.0.jar")));

  // SHOTS decides whether the screenshot loops in the script get two window sizes or none. Passing
  // the folder through json(...).dump() quotes and escapes it, so any path becomes a valid
  // JavaScript string.
  const char* shots = std::getenv("STRANDEL_SHOTS_DIR");
  ChildProcess program =
      start_picking(dir, "const SHOTS = " + json(shots ? shots : "").dump() + ";\n" + kServerPicked + kTestScript, server);
  auto read = testing::read_page_report(program, kTestReportPrefix, 120s);
  ASSERT_TRUE(read.has_value()) << "the page never reported";
  json report = *read;
  // A script that failed reports an "error" key. Stopping here shows that one cause instead of a
  // row of mismatches over keys that were never filled.
  ASSERT_FALSE(report.contains("error")) << report["error"];

  // The reason has to be a line that can be seen on the page; the null title says that it is not
  // tucked away in a tooltip.
  EXPECT_EQ(report["noJar"], json({{"disabled", true}, {"title", nullptr},
                                   {"line", "Choose the companion jar and press Digest, then Save."}, {"sight", "seen"}}));
  // Read straight after the folder was picked: the scan found the world by itself and filled in
  // its full path.
  EXPECT_EQ(report["worldRoot"], (server / "world").string());
  EXPECT_EQ(report["artifact"], "mods/orven_pregen-neoforge-0.1.0.jar");
  // "../world" would lead to a folder beside the server folder. In these objects "scan" and "save"
  // hold the button's disabled state, so true means that it cannot be pressed.
  EXPECT_EQ(report["leaving"],
            json({{"rule", "A world folder named from the server folder must lie inside it: remove the \u201c..\u201d, or "
                           "enter the full path."},
                  {"invalid", "true"}, {"field", true}, {"scan", true}}));
  // The bare name "world" stays inside the server folder, so the mark goes away and the scan is
  // allowed again.
  EXPECT_EQ(report["named"], json({{"rule", nullptr}, {"invalid", "false"}, {"field", false}, {"scan", false}}));
  // Had the scan failed, the script would have put the error text here, and this check would print
  // it beside the expected hash.
  EXPECT_EQ(report["fingerprint"], to_hex(sha256(level)));
  EXPECT_EQ(report["seed"], "1234");
  // looksTypable compares the computed background and border style with those of the Java field,
  // so false means that the two look different. describedBy ties the help text to the field for
  // screen readers.
  EXPECT_EQ(report["seedField"],
            json({{"readOnly", true}, {"looksTypable", false}, {"describedBy", "managed-seed-from"},
                  {"help", "Read only: Scan world reads it from the world\u2019s level.dat, where the game keeps it."}}));
  EXPECT_EQ(report["sha"], jar_sha);
  // Null means that no error text was on the page after the save; the same goes for the EULA
  // below.
  EXPECT_EQ(report["saveError"], nullptr);
  EXPECT_EQ(report["eulaError"], nullptr);
  // The world had been saved twice when the list was read, first without the jar and then in full,
  // so a single entry shows that the second save replaced the first.
  EXPECT_EQ(report["list"], json({"p1"}));
  EXPECT_EQ(report["eulaBefore"], "Not accepted");
  EXPECT_EQ(report["eulaAfter"], "Accepted");
  const std::string heap_rule = "A whole number of MiB from 512 to 1048576 (4096 is 4 GiB).";
  // 100 lies below the lower bound of 512. The fault is told twice in different words, beside the
  // field and beside the disabled Save button, where the text has to name the field it means.
  EXPECT_EQ(report["heap"], json({{"rule", heap_rule}, {"invalid", "true"}, {"field", true}, {"save", true},
                                  {"reason", "Correct Heap (MiB): a whole number from 512 to 1048576."}}));
  // 4096 is in range, so the rule, both marks and the block on Save must all be gone without a
  // reload or a save.
  EXPECT_EQ(report["heapFixed"], json({{"rule", nullptr}, {"invalid", "false"}, {"field", false}, {"save", false}}));
  // The radius rule stands under Radius, not under Job id.
  EXPECT_EQ(report["tooMany"]["radius"],
            json({{"rule", "1,442,401 chunks is more than the 1,000,000 a job may hold: make the radius smaller."},
                  {"invalid", "true"}, {"field", true}}));
  EXPECT_EQ(report["tooMany"]["id"], json({{"rule", nullptr}, {"invalid", "false"}, {"field", false}}));
  // While a field is marked, the count gives way to this sentence, so no number stands there that
  // the job could not have.
  EXPECT_EQ(report["tooMany"]["count"], "Correct the marked fields to see how many chunks the job holds.");
  EXPECT_TRUE(report["stageOffWhenTooMany"].get<bool>());
  // A circle of radius 2 takes the chunks with x * x + z * z of at most 4: the centre, 4 at
  // distance 1, 4 on the diagonals and 4 at distance 2, so 13. The square of the same radius would
  // hold 25.
  EXPECT_EQ(report["count"], "13 chunks");
  const fs::path job_file = server / "config/orven_pregen/job.json";
  EXPECT_EQ(report["staged"], "Staged " + job_file.string());
  // The file is read after the staging with the wrong loader was refused, so finding the 13 chunks
  // also shows that a refusal leaves the job staged earlier in place.
  json job = json::parse(testing::read_file(job_file));
  EXPECT_EQ(job["chunks"].size(), 13u);
  // The job carries the hash of level.dat, which ties it to this world and not only to the profile
  // id.
  EXPECT_EQ(job["profileFingerprint"], to_hex(sha256(level)));
  // The program's words under the page's, and the step to take.
  EXPECT_EQ(report["wrongLoader"], json({{"message", "The loader must be neoforge, fabric or forge, in small letters."},
                                         {"detail", "unsupported managed loader"},
                                         {"next", "Correct Loader in the Managed world card above, save, then press Stage again."}}));
  // The status line joins the message and the next step with a dash and leaves the program's own
  // words out.
  EXPECT_EQ(report["wrongLoaderStatus"], "The loader must be neoforge, fabric or forge, in small letters. \u2014 Correct Loader in "
                                         "the Managed world card above, save, then press Stage again.");
  // Compared as a whole, so text added to or missing from the accepted form fails here.
  EXPECT_EQ(testing::read_file(server / "eula.txt"), pregen::kAcceptedEulaContent);
  // Nothing out of range was saved.
  auto stored = pregen::read_document_from_dir(dir / "home/.config/orven.strandel",
                                               pregen::PregenDocumentKind::managed_world, "p1");
  // Two layers: the outer one says whether the read worked, the inner one whether a document was
  // there. Both must hold before the double dereference below.
  ASSERT_TRUE(stored && *stored);
  // Typed as text but stored as a number. The 100 typed earlier is not here because Save was
  // disabled while it stood in the field.
  EXPECT_EQ((**stored)["runtime"]["maxHeapMiB"], 4096);
  // The script typed the bare name "world" before the last scan, yet the full path is stored, so
  // the name was resolved against the server folder on the way.
  EXPECT_EQ((**stored)["worldRoot"], (server / "world").string());

  // Has to come before the close below, while there is still a window to capture.
  testing::save_screenshot_if_asked();
  // The last change to the managed world was saved before the refused staging, so the close meets
  // no question about unsaved work and the program ends with code 0.
  EXPECT_EQ(x11.close_and_wait(program), std::optional<int>(0));
}

// The configuration folder may be written by a group with another member
// (nobody's, 65534): the managed world registered there is not used, and
// each area that lists the managed worlds says why in the list's place,
// never that there are none, and adds no step of its own.
constexpr const char* kRefusedScript = R"JS(
  await until(() => document.body.dataset.ready === 'true', 'the page to start');
  $('#nav-pregen').click();
  await until(() => $('#managed-list-error') && $('#pregen-run-list-error'), 'the refusal in the Pre-generation panels');
  report.managed = { ...failureOf('#managed-list-error'), none: Boolean($('#managed-none')) };
  report.run = { ...failureOf('#pregen-run-list-error'), choose: text('#pregen-run-profile'),
    options: $('#pregen-run-profile').options.length, job: text('#pregen-run-job') };
  $('#nav-chunks').click();
  await until(() => $('#chunks-list-error') && !$('#chunks-empty').hidden, 'the refusal in the Chunks area');
  report.chunks = { card: text('#chunks-list-error'), none: Boolean($('#chunks-no-worlds')), world: text('#chunks-world'),
    why: $('#chunks-world').title, empty: [text('#chunks-empty-title'), text('#chunks-empty-text')] };
)JS";

// One refusal has to reach three places: the Managed world card, the run card and the Chunks area.
// The script reads them in one go, and each is compared with the same string, so the wording
// cannot drift apart between them.
TEST(PregenManagedWorldWindowTest, EveryAreaSaysWhyTheManagedWorldsAreNotUsed) {
  if (!std::getenv("DISPLAY")) GTEST_SKIP() << "no display (window tests run under xvfb-run)";
  // An ordinary user can give a folder only to a group they belong to, so the chown below would
  // fail.
  if (::geteuid() != 0) GTEST_SKIP() << "giving the folder to another group needs root";
  testing::X11Session x11;
  ASSERT_TRUE(x11.connected());
  TempDir dir;
  // The folder is taken from the same helper family that sets up the child's environment, so the
  // document written here lies where the program will look for it.
  const fs::path config = testing::program_config_dir(dir);
  // The document has no fingerprint and no runtime part. That is enough, because the program must
  // turn the folder down before the contents matter.
  const json document = {{"schema", pregen::document_kind_schema(pregen::PregenDocumentKind::managed_world)},
                         {"serverRoot", (dir / "server").string()}, {"worldRoot", "world"}};
  // Written before the folder's group and mode change, so a managed world really is registered.
  // That makes "there are none" a wrong answer and not just an unhelpful one.
  ASSERT_TRUE(pregen::write_document_to_dir(config, pregen::PregenDocumentKind::managed_world, "p1", document));
  ASSERT_EQ(::chown(config.c_str(), 0, 65534), 0);
  // In 0775 the middle 7 gives the group write access, which together with the foreign group set
  // above is what the program has to object to. Others may only read and enter.
  ASSERT_EQ(::chmod(config.c_str(), 0775), 0);

  // This script opens no folder picker, so the program starts without an answers file.
  testing::write_file(dir / "test.js", testing::page_test_script("", kRefusedScript));
  ChildProcess program(kProgram, {"--test-script", (dir / "test.js").string()}, testing::program_env(dir));
  auto read = testing::read_page_report(program, kTestReportPrefix, 120s);
  ASSERT_TRUE(read.has_value()) << "the page never reported";
  json report = *read;
  ASSERT_FALSE(report.contains("error")) << report["error"];

  // The text names two folders: the subfolder whose records are not used, and the config folder
  // above it whose mode is the cause. Both are built from the test's own path, since that differs
  // from run to run.
  const std::string refusal =
      "the managed worlds' settings and run records (" + (config / "pregen-controller").string() +
      ") are not used: " + config.string() +
      " is not private: its mode 0775 lets its group or others write it, so another user could have changed what it "
      "holds, and making it private now would not make that trustworthy; nothing was changed. Check the files in it "
      "before you make it private again, or move it aside and let the program make a new one; moving it aside loses "
      "the program's settings, the managed worlds' among them.";
  // The null "next" shows that the page adds no advice of its own, since the message already says
  // what to do; "none" is false because the notice for an empty list must stay away.
  EXPECT_EQ(report["managed"], json({{"message", refusal}, {"next", nullptr}, {"none", false}}));
  // The one option left in the run card's list is the "None listed" entry itself, so there is
  // nothing to choose and no job is shown.
  EXPECT_EQ(report["run"], json({{"message", refusal}, {"next", nullptr}, {"choose", "None listed"}, {"options", 1},
                                 {"job", nullptr}}));
  // The world selector has room only for a short label, so its tooltip points to the card, while
  // the card and the empty area carry the full refusal.
  EXPECT_EQ(report["chunks"],
            json({{"card", refusal}, {"none", false}, {"world", "Not listed"},
                  {"why", "The managed worlds could not be listed: the Managed world card says why."},
                  {"empty", {"Managed worlds could not be listed", refusal}}}));
  // Nothing was changed: the folder is as the other group left it.
  struct stat after{};
  ASSERT_EQ(::stat(config.c_str(), &after), 0);
  // The mask drops the file type bits that st_mode also holds and keeps the permission bits, so
  // the value can be compared with the mode set above.
  EXPECT_EQ(after.st_mode & 07777, 0775u);
  EXPECT_EQ(after.st_gid, 65534u);
  // The refusal must not keep the program from closing normally.
  EXPECT_EQ(x11.close_and_wait(program), std::optional<int>(0));
}

// A managed world typed in and not saved, then the window closed: the
// window stays and the page asks whether to save it. SAVE answers Stay
// first, so the next close asks again, then Save and quit; else the window
// is closed a second time while the question shows, which quits.
constexpr const char* kCloseScript = R"JS(
const question = () => ($('#close-question')?.open
  ? { title: text('#close-question-title'), list: text('#close-question-list') } : null);
  await wait(500);
  await invoke('test_seam_report', { report: { phase: 'edited', saved: text('#managed-saved') } });
  await until(question, 'the question');
  const asked = question();
  if (SAVE) {
    $('#close-question-stay').click();
    await wait(500);
    await invoke('test_seam_report', { report: { phase: 'stayed', asked, open: Boolean(question()) } });
    await until(question, 'the question again');
    $('#close-question-save').click();
  } else {
    await invoke('test_seam_report', { report: { phase: 'asked', asked } });
  }
  await wait(60000);
)JS";

// The parameter picks the way out: true stays first and then saves and quits, false closes the
// window again while the question shows.
class ManagedWorldCloseWindowTest : public ::testing::TestWithParam<bool> {};

// Script and test take turns through reports. The script sends "edited" once the unsaved world is
// ready, the test then closes the window, and the script answers with what the question said.
// Closing before the first report could hit a page with nothing to save yet, and the question
// would not come. The long wait at the end of the script keeps it from finishing while the test is
// still closing the window.
TEST_P(ManagedWorldCloseWindowTest, ClosingTheWindowWithTheWorldNotSavedAsksFirst) {
  if (!std::getenv("DISPLAY")) GTEST_SKIP() << "no display (window tests run under xvfb-run)";
  const bool save = GetParam();
  testing::X11Session x11;
  ASSERT_TRUE(x11.connected());
  TempDir dir;
  const fs::path server = dir / "server";
  testing::write_level_dat(server / "world");
  fs::create_directories(server / "world/region");
  testing::write_file(server / "server.jar", "");
  // SAVE is written into the script as a JavaScript constant ahead of the shared part, so the page
  // and this test follow the same branch.
  ChildProcess program = start_picking(
      dir, std::string("const SAVE = ") + (save ? "true" : "false") + ";\n" + kServerPicked + kCloseScript, server);
  auto edited = testing::read_page_report(program, kTestReportPrefix, 120s);
  ASSERT_TRUE(edited.has_value()) << "the page never reported";
  ASSERT_FALSE(edited->contains("error")) << (*edited)["error"];
  // The whole test rests on this state: with nothing unsaved, the close would have no reason to
  // ask.
  EXPECT_EQ((*edited)["saved"], "Not saved");
  // The window is looked up by the child's process id, so another program's window on the same
  // display is not closed by mistake.
  auto window = x11.find_window(program.pid(), 10s);
  ASSERT_TRUE(window.has_value());
  x11.request_close(*window);
  // The second report comes only after the question has appeared. In the saving case it is sent
  // half a second after Stay was pressed, so it also tells whether the question closed.
  auto answer = testing::read_page_report(program, kTestReportPrefix, 60s);
  ASSERT_TRUE(answer.has_value()) << "the page never asked";
  ASSERT_FALSE(answer->contains("error")) << (*answer)["error"];
  // The list names the area and the managed world by its id, so the user can tell what would be
  // lost.
  EXPECT_EQ((*answer)["asked"], json({{"title", "Some changes are not saved yet. Save them before quitting?"},
                                      {"list", "Pre-generation: the managed world p1 is not saved"}}));
  if (save) {
    EXPECT_FALSE((*answer)["open"].get<bool>()) << "Stay left the question open";
    // An empty result means that the program was still running after one second. Stay has to call
    // off the quit, not merely hide the question.
    EXPECT_FALSE(program.wait(1s).has_value()) << "Stay let the program end";
    // The script is already waiting for the question to come back and presses Save and quit
    // itself, so after this close the test only waits for the program to end.
    x11.request_close(*window);
    EXPECT_EQ(program.wait(60s), std::optional<int>(0));
  } else {
    // The question is still open here, as the script left it alone after reporting. This second
    // close counts as the answer and quits.
    x11.request_close(*window);
    EXPECT_EQ(program.wait(30s), std::optional<int>(0));
  }
  auto stored = pregen::read_document_from_dir(dir / "home/.config/orven.strandel",
                                               pregen::PregenDocumentKind::managed_world, "p1");
  // The read itself has to work in both cases: a world that was not saved gives an empty inner
  // value, not a failed read.
  ASSERT_TRUE(stored.has_value());
  if (save) {
    ASSERT_TRUE(stored->has_value()) << "Save and quit did not save the managed world";
    // The save made while quitting must store real content, so a field is compared as well as the
    // document's presence.
    EXPECT_EQ((**stored)["worldRoot"], (server / "world").string());
  } else {
    EXPECT_FALSE(stored->has_value()) << "a second close saved the managed world";
  }
}

// Runs the test once for each way out. The names replace the default numbers in the test output;
// GoogleTest takes only letters, digits and underscores in them.
INSTANTIATE_TEST_SUITE_P(Answers, ManagedWorldCloseWindowTest, ::testing::Values(true, false),
                         [](const ::testing::TestParamInfo<bool>& info) {
                           return std::string(info.param ? "StayThenSaveAndQuit" : "CloseAgainQuits");
                         });

}  // namespace
}  // namespace strandel::managed_world_window_test
