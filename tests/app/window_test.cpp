// Starts the real program in a private X server and drives its page through
// the real bridge with a test module (test-seam builds only).

#include <gtest/gtest.h>

#include <cstdlib>
#include <filesystem>

#include "app/test_seam_commands.hpp"
#include "common/json.hpp"
#include "tests/support/app_env.hpp"
#include "tests/support/child_process.hpp"
#include "tests/support/page_program.hpp"
#include "tests/support/temp_dir.hpp"
#include "tests/app/x11_window.hpp"

namespace strandel::window_test {
namespace {

using namespace std::chrono_literals;
using testing::ChildProcess;
using testing::TempDir;

// Fixed at compile time by a macro that the build must define as a string.
constexpr const char* kProgram = STRANDEL_PROGRAM_PATH;

constexpr const char* kTestScript = R"JS(
import { invoke, listen } from '../modules/bridge.js';

const wait = (ms) => new Promise((resolve) => setTimeout(resolve, ms));
async function until(check, what) {
  for (let i = 0; i < 800; i++) {
    if (check()) return;
    await wait(25);
  }
  throw new Error(`timed out waiting for ${what}`);
}

const report = {};
try {
  await until(() => document.body.dataset.ready === 'true', 'the page to start');
  const loaded = await invoke('load_qrn_settings', {});
  report.loadKeys = Object.keys(loaded);
  report.loadStatus = loaded.status;
  report.loadPath = loaded.path;

  const bytes = await invoke('test_seam_bytes', { count: 512 });
  report.bytesIsArrayBuffer = bytes instanceof ArrayBuffer;
  report.bytes = Array.from(new Uint8Array(bytes));

  const received = new Promise((resolve) => {
    const stop = listen('strandel-test-event', (payload) => { stop(); resolve(payload); });
  });
  await invoke('test_seam_emit', { event: 'strandel-test-event', payload: { text: 'caf\u00e9 \u2028 "q"', n: 7 } });
  report.event = await Promise.race([received, wait(15000).then(() => 'no event')]);

  report.unknown = await invoke('load_qrn_settings ', {}).then(() => 'resolved', (m) => m);
  report.badArgs = await invoke('save_qrn_settings', {}).then(() => 'resolved', (m) => m);

  // Saved the way a user saves: on the settings page.
  document.getElementById('nav-settings').click();
  await until(() => document.getElementById('settings-save'), 'the settings page');
  document.querySelector('[data-mode="light"]').click();
  document.querySelector('[data-accent="amber"]').click();
  // The look is saved as soon as it is chosen; other changes wait for Save.
  await until(() => document.getElementById('status-text').textContent === 'Appearance saved', 'the look saved');
  for (let i = 0; i < 400; i++) {
    const saved = (await invoke('load_qrn_settings')).document;
    if (saved?.settings?.appearance?.accent === 'amber') break;
    await wait(25);
  }
  report.appearanceSaved = (await invoke('load_qrn_settings')).document.settings.appearance;
  document.getElementById('reduce-motion').click();
  document.getElementById('settings-save').click();
  await until(() => document.getElementById('status-text').textContent.startsWith('Settings saved'), 'the save');
  report.status = document.getElementById('status-text').textContent;
  report.theme = document.documentElement.dataset.theme;
  report.navigation = location.href;
} catch (error) {
  report.error = String(error?.stack ?? error);
}
await invoke('test_seam_report', { report });
)JS";

// Gives each test its own connection to the X server. The member is built before SetUp runs, so
// the connection has already been tried by then; a failed one is tolerated by the constructor and
// caught here, after the check that skips the test when DISPLAY is unset.
class WindowTest : public ::testing::Test {
 protected:
  void SetUp() override {
    if (!std::getenv("DISPLAY")) GTEST_SKIP() << "no display (window tests run under xvfb-run)";
    ASSERT_TRUE(x11.connected());
  }
  testing::X11Session x11;
};

TEST_F(WindowTest, PageCallsCommandsThroughTheBridgeAndClosingEndsTheProgram) {
  TempDir dir;
  testing::write_file(dir / "test.js", kTestScript);
  const auto config = dir / "home/.config/orven.strandel";
  // Seeds a document with members the settings page does not set, "kept" and "other", so that the
  // checks further down can tell a merge from an overwrite.
  testing::write_file(config / "qrn-settings.json",
                      R"({"schema":"orven-qrn-settings","version":1,"kept":true,"settings":{"other":{"x":1}}})");

  ChildProcess program(kProgram, {"--test-script", (dir / "test.js").string()}, testing::program_env(dir));
  auto read = testing::read_page_report(program, kTestReportPrefix, 90s);
  ASSERT_TRUE(read.has_value()) << "the page never reported";
  json report = *read;
  // Checked before the rest: a script that threw part way leaves the later keys out of the report,
  // and its own error says more than their absence.
  ASSERT_FALSE(report.contains("error")) << report["error"];

  // A JSON result, with its members in their stated order.
  EXPECT_EQ(report["loadKeys"], (json{"status", "document", "path", "diagnosticPath"}));
  EXPECT_EQ(report["loadStatus"], "loaded");
  EXPECT_EQ(report["loadPath"], (config / "qrn-settings.json").string());
  // Raw bytes, every value intact.
  EXPECT_TRUE(report["bytesIsArrayBuffer"].get<bool>());
  // 512 bytes run through 0 to 255 twice, as index 256 gives 0 again. Values from 128 up would
  // show whether the bytes had been treated as text on the way.
  json expected_bytes = json::array();
  for (int i = 0; i < 512; ++i) expected_bytes.push_back(i % 256);
  EXPECT_EQ(report["bytes"], expected_bytes);
  // An event sent from a worker thread.
  EXPECT_EQ(report["event"], (json{{"text", "caf\xC3\xA9 \xE2\x80\xA8 \"q\""}, {"n", 7}}));
  // Failures reject with the message.
  EXPECT_EQ(report["unknown"], "Command load_qrn_settings  not found");
  // The script called the command with an empty object, so the message must name both the argument
  // and the command.
  EXPECT_EQ(report["badArgs"],
            "invalid args `document` for command `save_qrn_settings`: command save_qrn_settings missing required "
            "key document");
  // The settings page saved the document, keeping what it does not know.
  EXPECT_TRUE(report["status"].get<std::string>().starts_with("Settings saved to ")) << report["status"];
  EXPECT_EQ(report["theme"], "light");
  EXPECT_EQ(report["appearanceSaved"]["mode"], "light");
  EXPECT_EQ(report["appearanceSaved"]["accent"], "amber");
  // The page moves by the part after '#', so the document itself is still index.html.
  EXPECT_EQ(report["navigation"], "strandel://app/index.html#/settings");
  // Read from disk rather than through the bridge, so this proves what was really written.
  json saved = json::parse(testing::read_file(config / "qrn-settings.json"));
  EXPECT_EQ(saved["schema"], "orven-qrn-settings");
  EXPECT_EQ(saved["version"], 1);
  // The seeded members must come through both saves, the one for the look and the one from the
  // Save button.
  EXPECT_EQ(saved["kept"], true);
  EXPECT_EQ(saved["settings"]["other"], (json{{"x", 1}}));
  EXPECT_EQ(saved["settings"]["appearance"]["mode"], "light");
  EXPECT_EQ(saved["settings"]["appearance"]["accent"], "amber");
  EXPECT_EQ(saved["settings"]["workspace"]["reduceMotion"], true);
  // Saving over an existing file must leave a backup beside it.
  EXPECT_TRUE(std::filesystem::exists(config / "qrn-settings.json.bak"));

  // The window as configured.
  auto window = x11.find_window(program.pid(), 10s);
  ASSERT_TRUE(window.has_value());
  EXPECT_EQ(window->title, "ORVEN Strandel");
  EXPECT_EQ(window->width, 1280);
  EXPECT_EQ(window->height, 860);
  EXPECT_EQ(window->min_width, 960);
  EXPECT_EQ(window->min_height, 640);

  x11.request_close(*window);
  // A program still running after 30 s gives no status, which differs from 0 and fails here as
  // well.
  EXPECT_EQ(program.wait(30s), std::optional<int>(0));
}

// The OpenCL runtime loads while the program runs, and the LLVM library
// under it asks for the signals WebKit's JavaScript engine suspends threads
// with: collections in the program's own process must still finish, with the
// engine's handlers in place.
constexpr const char* kCollectScript = R"JS(
import { invoke } from '../modules/bridge.js';

const wait = (ms) => new Promise((resolve) => setTimeout(resolve, ms));
const report = {};
try {
  for (let i = 0; i < 800 && document.body.dataset.ready !== 'true'; i++) await wait(25);
  report.before = await invoke('test_seam_collect_garbage', {});
  for (let i = 0; i < 2400; i++) {
    const status = await invoke('get_compute_acceleration_status', {});
    if (status.device !== null || status.lastReason !== null || status.gpuBatches > 0) {
      report.status = status;
      break;
    }
    await wait(50);
  }
  report.after = [];
  for (let i = 0; i < 5; i++) report.after.push(await invoke('test_seam_collect_garbage', {}));
} catch (error) {
  report.error = String(error?.stack ?? error);
}
await invoke('test_seam_report', { report });
)JS";

// The script collects once before the runtime loads, waits for the compute status to name a
// device, a reason or a batch, then collects five more times. A collection that hangs keeps the
// report from being sent, so it shows up as a missing report.
TEST_F(WindowTest, CollectionsFinishOnceTheOpenClRuntimeHasLoaded) {
  TempDir dir;
  testing::write_file(dir / "test.js", kCollectScript);
  auto env = testing::program_env(dir);
  // Added before the program starts, because the environment is handed over when the child is
  // created.
  env.emplace_back("QRN_COMPUTE_BACKEND", "opencl");
  ChildProcess program(kProgram, {"--test-script", (dir / "test.js").string()}, env);
  // The script may wait 20 s for the page and 2400 times 50 ms, or 120 s, for the status. That
  // leaves about 100 s for the collections and start-up.
  auto read = testing::read_page_report(program, kTestReportPrefix, 240s);
  ASSERT_TRUE(read.has_value()) << "the page never reported: the program stopped answering";
  json report = *read;
  ASSERT_FALSE(report.contains("error")) << report["error"];
  // The script's wait can run out without an answer, and then it sends no status member.
  ASSERT_TRUE(report.contains("status")) << "the compute backend never said what it chose";
  // Existence is tested first because is_empty throws on a path that is not there.
  const bool runtime_here = std::filesystem::exists("/etc/OpenCL/vendors") &&
                            !std::filesystem::is_empty("/etc/OpenCL/vendors");
  ASSERT_EQ(report["after"].size(), 5u);
  for (const json& round : report["after"]) {
    // WebKit's engine keeps the signal it suspends threads with, and no
    // handler is the LLVM library's.
    EXPECT_NE(round["handlers"]["SIGUSR1"].get<std::string>().find("javascriptcoregtk"), std::string::npos) << round;
    // Looks at the owner of every reported signal, not just SIGUSR1.
    for (const auto& [signal, owner] : round["handlers"].items()) {
      EXPECT_EQ(owner.get<std::string>().find("LLVM"), std::string::npos) << signal << " " << round;
    }
  }
  // Without this the test would pass on a machine that has a runtime but where LLVM was not
  // loaded, having proved nothing. Machines with no vendor folder, or an empty one, still get the
  // handler checks above.
  if (runtime_here) {
    EXPECT_TRUE(report["after"].back()["llvmLoaded"].get<bool>()) << report;
    // The last round is the one to ask, as it comes latest after loading.
    EXPECT_GT(report["after"].back()["keptFromLibraries"].get<int>(), 0) << report;
  }
  auto window = x11.find_window(program.pid(), 10s);
  ASSERT_TRUE(window.has_value());
  x11.request_close(*window);
  EXPECT_EQ(program.wait(30s), std::optional<int>(0));
}

// A setup that cannot find the home folder must end the program with code 101 and say why, instead
// of leaving it running without a window.
TEST_F(WindowTest, FailingSetupStopsTheProgram) {
  TempDir dir;
  ChildProcess program(kProgram, {}, {}, {"HOME", "XDG_CONFIG_HOME", "XDG_DATA_HOME", "XDG_CACHE_HOME"}, true);
  // Output is read to its end before waiting for the exit, so the text is complete and the child
  // cannot stall on a full pipe.
  std::string output;
  while (auto line = program.read_line(60s)) output += *line + "\n";
  EXPECT_EQ(program.wait(30s), std::optional<int>(101));
  EXPECT_NE(output.find("Failed to setup app: error encountered during setup hook: could not find the home folder: "
                        "HOME is not set"),
            std::string::npos)
      << output;
}

}  // namespace
}  // namespace strandel::window_test
