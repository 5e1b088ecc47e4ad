// The Pre-generation area after its web process died, in a window of
// 1600 x 1000 and of 1024 x 700: the page comes back with the managed world
// it had open (read again from disk), the fields typed and not yet saved,
// the Job card's fields, the instance path and its last scan, the Run
// panel's world and the dry run's test folder, each as it was.

#include <gtest/gtest.h>

#include <signal.h>

#include <cstdlib>
#include <ostream>
#include <string>

#include "app/test_seam_commands.hpp"
#include "common/json.hpp"
#include "managed_world/pregen_control_store.hpp"
#include "tests/app/x11_window.hpp"
#include "tests/pregen/pregen_fixtures.hpp"
#include "tests/support/app_env.hpp"
#include "tests/support/child_process.hpp"
#include "tests/support/page_program.hpp"
#include "tests/support/processes.hpp"
#include "tests/support/world_writer.hpp"

namespace strandel::restart_window_test {
namespace {

namespace fs = std::filesystem;
using namespace std::chrono_literals;
using testing::ChildProcess;
using testing::TempDir;

// The build passes the path in as a macro. The test runs that program as a separate process and
// learns what happened on the page only through its reports.
constexpr const char* kProgram = STRANDEL_PROGRAM_PATH;

// The first page fills the area in and waits to be killed; the page loaded
// after that reports what it finds. UNSAVED leaves two editor fields typed
// after the save.
constexpr const char* kScript = R"JS(
const idle = () => !$('#managed-busy') && !$('#pregen-busy');
const FIELDS = ['managed-profile-id', 'managed-server-root', 'managed-world-root', 'managed-fingerprint', 'managed-artifact',
  'managed-java', 'managed-server-jar', 'managed-heap', 'managed-loader', 'managed-job-x', 'managed-job-z',
  'managed-job-radius', 'managed-job-id', 'managed-job-shape', 'managed-job-dim', 'pregen-instance-path', 'pregen-world',
  'pregen-server-root', 'pregen-version', 'pregen-run-profile', 'pregen-test-root'];
const snapshot = () => ({
  ...Object.fromEntries(FIELDS.map((id) => [id, $(`#${id}`)?.value ?? null])),
  saved: text('#managed-saved'), sha: text('#managed-artifact-sha'), mods: text('#pregen-instance-mods'),
  worlds: [...document.querySelectorAll('#pregen-world option')].map((o) => o.textContent.trim()),
});
  const load = await invoke('test_seam_page_load');
  await until(() => document.body.dataset.ready === 'true', 'the page to start');
  if (load === 1) {
    await resizeWindow(WIDTH, HEIGHT);
    $('#nav-pregen').click();
    await until(() => $('#managed-pick-server') && $('#managed-none'), 'the Managed world panel');
    typeInto('#managed-profile-id', 'p1');
    $('#managed-pick-server').click();
    await until(() => $('#managed-world-root').value && idle(), 'the server folder scan');
    typeInto('#managed-java', '/usr/bin/java');
    $('#managed-scan-world').click();
    await until(() => idle() && $('#managed-fingerprint').value, 'the world scan');
    $('#managed-digest').click();
    await until(() => idle() && !text('#managed-artifact-sha').includes('not taken'), 'the jar digest');
    $('#managed-save').click();
    await until(() => idle() && text('#managed-saved') === 'Saved', 'the save');
    if (UNSAVED) {
      typeInto('#managed-heap', '6144');
      typeInto('#managed-loader', 'fabric');
    }
    typeInto('#managed-job-x', '-30');
    typeInto('#managed-job-z', '45');
    typeInto('#managed-job-radius', '12');
    typeInto('#managed-job-id', JOB);
    chooseIn('#managed-job-shape', 'circle');
    typeInto('#pregen-instance-path', INSTANCE);
    $('#pregen-instance-form').requestSubmit();
    await until(() => $('#pregen-world') && idle(), 'the instance scan');
    chooseIn('#pregen-world', $('#pregen-world').options[1].value);
    $('#pregen-run-refresh').click();
    await until(() => $('#pregen-run-profile option[value="p1"]'), 'the managed world in the Run panel');
    chooseIn('#pregen-run-profile', 'p1');
    await until(() => text('#pregen-run-job')?.startsWith('No staged job'), 'the world in the Run panel');
    typeInto('#pregen-test-root', '/srv/pregen-tests');
    await untilKept(keptTexts('/srv/pregen-tests', JOB), 'the fields');
    await invoke('test_seam_report', { report: { phase: 'before', load, fields: snapshot() } });
    await wait(120000);
  }
  report.phase = 'after';
  report.load = load;
  await until(() => $('#managed-job-id')?.value === JOB && $('#pregen-world') && $('#pregen-run-profile')?.value === 'p1'
    && $('#managed-eula-state') && idle(), 'the area as it was');
  await wait(500);
  report.area = text('#area-title');
  report.size = [innerWidth, innerHeight];
  report.fields = snapshot();
  report.seed = $('#managed-seed').value;
  report.eula = text('#managed-eula-state');
  report.stage = await disabledReason('#managed-stage', '#managed-stage-reason');
  report.broken = brokenText($('#pregen-area'));
)JS";

// The size is pasted into the page script and later compared with the page's inner size. The flag
// becomes UNSAVED there and also picks which expectations apply after the restart.
struct Scenario {
  int width;
  int height;
  bool unsaved;  // editor fields typed after the save
};

// GoogleTest finds this function through the namespace of Scenario, so the two must stay together.
// Without it a failing case would be shown as raw bytes instead of, say, "1024 x 700, editor not
// saved".
void PrintTo(const Scenario& s, std::ostream* out) {
  *out << s.width << " x " << s.height << (s.unsaved ? ", editor not saved" : ", editor saved");
}

class PregenRestartWindowTest : public ::testing::TestWithParam<Scenario> {};

// One program run covers two loads of the same script. The first load fills the fields, reports
// them and waits to be killed; the second sees load 2, skips the filling and reports what came
// back. The test compares the two reports, allowing for the one value it changes on disk in
// between.
TEST_P(PregenRestartWindowTest, AKilledWebProcessGivesTheAreaBackAsItWas) {
  // The skip leaves the test body before the X11 session below is created, so no display is needed
  // to get this far.
  if (!std::getenv("DISPLAY")) GTEST_SKIP() << "no display (window tests run under xvfb-run)";
  const Scenario& c = GetParam();
  testing::X11Session x11;
  ASSERT_TRUE(x11.connected());
  TempDir dir;
  // Symbolic links in the temporary path are resolved once here, and the server and instance paths
  // are built on the result.
  const fs::path base = fs::canonical(dir.path());
  const fs::path server = base / "server";
  // The page scans the server folder, then the world, and takes the jar's digest, so each of the
  // three needs something to find. The jar may be empty, because an empty file has a digest too.
  testing::write_level_dat(server / "world");
  fs::create_directories(server / "world/region");
  testing::write_file(server / "server.jar", "");
  testing::write_mod_jar(server / "mods/orven_pregen-neoforge-0.1.0.jar");
  // The instance has one mod jar, which the page must count as "1 mod jar", and two saves. The
  // script picks the option at index 1, Second World, so a selection that fell back to the first
  // entry would show up as a difference.
  const fs::path instance = base / "launcher/instances/Pack";
  testing::write_file(instance / "instance.cfg", "InstanceType=OneSix\nname=Pack\n");
  testing::write_file(instance / "mmc-pack.json",
                      R"({"components":[{"uid":"net.minecraft","version":"1.21.1"},{"uid":"net.neoforged","version":"21.1.77"}]})");
  testing::write_mod_jar(instance / ".minecraft/mods/some-mod.jar");
  testing::write_level_dat(instance / ".minecraft/saves/First World");
  testing::write_level_dat(instance / ".minecraft/saves/Second World");
  // The second load waits for this value to be back in its field before it reports, so an id that
  // was cut short would end in a timeout.
  const std::string job = "a-job-id-of-forty-characters-for-testing";  // 40 characters

  // These constants have to come before kScript, which uses them. Strings go through json so that
  // quotes or backslashes in a path are escaped and still form a valid JavaScript literal; numbers
  // and the flag are pasted as they are.
  const std::string script = "const WIDTH = " + std::to_string(c.width) + ", HEIGHT = " + std::to_string(c.height) +
                             ", UNSAVED = " + (c.unsaved ? "true" : "false") + ";\nconst JOB = " + json(job).dump() +
                             ", INSTANCE = " + json(instance.string()).dump() + ";\n" + kScript;
  testing::write_file(dir / "test.js", testing::page_test_script("", script));
  // The list holds a single answer, an object with the server path, because the script opens the
  // folder dialog once, on the first load.
  testing::write_file(dir / "answers.json", json::array({{{"path", server.string()}}}).dump());
  ChildProcess program(kProgram,
                       {"--test-script", (dir / "test.js").string(), "--test-dialog-answers",
                        (dir / "answers.json").string()},
                       testing::program_env(dir));
  // Another program changes the saved document while the page is away: the
  // page reads it again from disk.
  const fs::path config = base / "home/.config/orven.strandel";
  bool changed = false;
  // A failed ASSERT inside this function would leave only the function and not the test, so it
  // records success in "changed" and the test asserts that afterwards. The read has two layers:
  // the outer one fails on a read error, the inner one is empty when there is no document, and
  // both are checked before the double dereference.
  const auto reports = testing::reports_around_restart(program, kTestReportPrefix, 300s, [&] {
    auto stored = pregen::read_document_from_dir(config, pregen::PregenDocumentKind::managed_world, "p1");
    if (!stored || !*stored) return;
    json document = **stored;
    // 8192 differs from the 6144 typed in the unsaved cases, so the heap field tells whether the
    // page shows the typed value or the one on disk.
    document["runtime"]["maxHeapMiB"] = 8192;
    changed = pregen::write_document_to_dir(config, pregen::PregenDocumentKind::managed_world, "p1", document).has_value();
  });
  // This comes first because the two reports mean something only when the restart sequence went
  // through.
  ASSERT_EQ(reports.failure, "");
  ASSERT_TRUE(changed) << "the saved document was not changed";
  const json& before = reports.before;
  const json& after = reports.after;
  EXPECT_EQ(after["load"], 2);
  EXPECT_EQ(after["area"], "Pre-generation");
  // Only the first load resizes the window, so this also shows that the size outlived the web
  // process.
  EXPECT_EQ(after["size"], json({c.width, c.height}));

  // This is a copy, so adjusting it below leaves the first report alone. The checks that follow
  // look at the state before the restart: without them, two snapshots that both missed a value
  // would compare equal.
  json expected = before["fields"];
  EXPECT_EQ(expected["managed-job-id"], job);
  EXPECT_EQ(expected["managed-job-shape"], "circle");
  EXPECT_EQ(expected["mods"], "1 mod jar");
  EXPECT_EQ(expected["worlds"], json({"First World", "Second World"}));
  const std::string stage_reason = "Save the managed world first; a job is staged for the saved document.";
  if (c.unsaved) {
    // The typed fields over the document read again, not yet saved.
    EXPECT_EQ(expected["managed-heap"], "6144");
    EXPECT_EQ(expected["saved"], "Not saved");
    // The heap typed over the saved document leaves the editor unsaved, and staging stays blocked
    // for that reason. The same line must also be in sight on the page.
    EXPECT_EQ(after["stage"], json({{"disabled", true}, {"title", nullptr}, {"line", stage_reason}, {"sight", "seen"}}));
  } else {
    // The document as it is on disk now.
    expected["managed-heap"] = "8192";
    EXPECT_EQ(expected["saved"], "Saved");
    EXPECT_EQ(after["stage"]["disabled"], false) << after["stage"];
  }
  // One comparison covers every id in the script's FIELDS list as well as the saved mark, the jar
  // digest, the mod count and the world names. A field added to that list is checked here without
  // further change.
  EXPECT_EQ(after["fields"], expected);
  // The seed and the EULA state are not part of the snapshot, so they are checked on their own.
  EXPECT_EQ(after["seed"], "1234");
  EXPECT_EQ(after["eula"], "Not accepted");
  EXPECT_EQ(after["broken"], json::array());
  EXPECT_EQ(x11.close_and_wait(program), std::optional<int>(0));
}

// Both sizes run with the editor saved and unsaved. GoogleTest accepts only letters, digits and
// underscores in these names and wants them unique, so the function builds names such as
// 1024x700NotSaved instead of using the printed form with its spaces and comma.
INSTANTIATE_TEST_SUITE_P(Sizes, PregenRestartWindowTest,
                         ::testing::Values(Scenario{1600, 1000, false}, Scenario{1024, 700, true},
                                           Scenario{1600, 1000, true}, Scenario{1024, 700, false}),
                         [](const ::testing::TestParamInfo<Scenario>& info) {
                           return std::to_string(info.param.width) + "x" + std::to_string(info.param.height) +
                                  (info.param.unsaved ? "NotSaved" : "Saved");
                         });

}  // namespace
}  // namespace strandel::restart_window_test
