// The Updates card in the real program. A start made by the updater is
// confirmed through the page; and the whole road: a copy of the program in a
// temporary install folder checks a loopback channel, installs through the
// page, exits, and the real updater swaps the files and keeps the new
// version only when it confirms its start.

#include <gtest/gtest.h>
#include <sys/prctl.h>
#include <sys/wait.h>
#include <fmt/format.h>

#include <atomic>
#include <cerrno>
#include <cstdlib>
#include <fstream>
#include <sstream>
#include <thread>

#include "app/test_seam_commands.hpp"
#include "common/json.hpp"
#include "tests/app/x11_window.hpp"
#include "tests/support/app_env.hpp"
#include "tests/support/child_process.hpp"
#include "tests/support/page_program.hpp"
#include "tests/support/temp_dir.hpp"
#include "tests/support/update_channel.hpp"
#include "update/journal.hpp"

namespace strandel {
namespace {

namespace fs = std::filesystem;
using namespace std::chrono_literals;
using testing::ChildProcess;
using testing::TempDir;

constexpr const char* kProgram = STRANDEL_PROGRAM_PATH;
constexpr const char* kUpdater = STRANDEL_UPDATER_PATH;
constexpr const char* kFakeDesktop = STRANDEL_FAKE_DESKTOP_PATH;

// The answer of pending_update_startup picks the path. An object means an updater made this start,
// and the script waits for the confirmation before it reads the card, which it could otherwise
// catch too early. Null means a plain start, so it goes on to run a check and read the failure.
// The report object and the helpers are not declared here, so the script works only inside the
// wrapper of page_test_script.
constexpr const char* kConfirmScript = R"JS(
  await until(() => document.body.dataset.ready === 'true', 'the page to start');
  report.pending = await invoke('pending_update_startup');
  $('#nav-settings').click();
  await until(() => $('#updates-card'), 'the Updates card');
  if (report.pending) await until(() => $('#updates-updated'), 'the confirmation');
  report.updated = text('#updates-updated');
  report.pill = text('#updates-state');
  report.installed = text('#updates-installed');
  report.status = statusText();
  if (!report.pending) {
    // A check that cannot reach the channel says so, and that nothing changes.
    $('#updates-check').click();
    await until(() => $('#updates-error'), 'the failed check');
    report.failedPill = text('#updates-state');
    report.failedText = text('#updates-error');
  }
)JS";

// Runs the program twice with the same script, so the plain start shows that the confirmation
// comes from the arguments and not from the page alone. A failed ASSERT leaves both rounds.
TEST(UpdateWindowTest, ThePageConfirmsAStartMadeByTheUpdater) {
  if (!std::getenv("DISPLAY")) GTEST_SKIP() << "no display (window tests run under xvfb-run)";
  for (bool by_update : {true, false}) {
    SCOPED_TRACE(by_update ? "started by an update" : "a plain start");
    TempDir dir;
    testing::write_file(dir / "test.js", testing::page_test_script("", kConfirmScript));
    const fs::path confirmation = dir / "startup-confirmed.txt";
    std::vector<std::string> args = {"--test-script", (dir / "test.js").string()};
    if (by_update) {
      for (const char* a : {"--update-confirmation", confirmation.c_str(), "--update-session", "A", "--update-version",
                            "1.0.0-beta.4"})
        args.emplace_back(a);
    }
    ChildProcess program(kProgram, args, testing::program_env(dir));
    auto report = testing::read_page_report(program, kTestReportPrefix, 120s);
    ASSERT_TRUE(report.has_value()) << "the page never reported";
    ASSERT_FALSE(report->contains("error")) << (*report)["error"];
    EXPECT_EQ((*report)["installed"], "1.0.0-beta.4");
    if (by_update) {
      EXPECT_EQ((*report)["pending"], json({{"sessionId", "A"}, {"targetVersion", "1.0.0-beta.4"}}));
      EXPECT_EQ((*report)["updated"], "Updated to 1.0.0-beta.4");
      EXPECT_EQ((*report)["pill"], "Updated to 1.0.0-beta.4");
      // The file holds the session and the version joined by a colon: session A and version
      // 1.0.0-beta.4 give A:1.0.0-beta.4.
      EXPECT_EQ(testing::read_file(confirmation), "A:1.0.0-beta.4");
    } else {
      EXPECT_TRUE((*report)["pending"].is_null());
      EXPECT_TRUE((*report)["updated"].is_null());
      EXPECT_EQ((*report)["pill"], "Not checked");
      EXPECT_EQ((*report)["failedPill"], "Check failed");
      const std::string failed = (*report)["failedText"];
      // The cause in the middle depends on how the connection failed, so only the fixed start and
      // end are compared.
      EXPECT_TRUE(failed.starts_with("The release channel could not be checked: ")) << failed;
      EXPECT_TRUE(failed.ends_with("Version 1.0.0-beta.4 keeps working as it is; check again later.")) << failed;
      EXPECT_FALSE(fs::exists(confirmation));
    }
    // Has to come before the kill, while the window is still on the display. Nothing in the script
    // closes the program, so the test ends it itself.
    if (by_update) testing::save_screenshot_if_asked();
    program.kill();
  }
}

// Sends two reports of its own: the card after the check, then the progress text from inside the
// listener. The listener is set up before the install click, so the first download event cannot be
// missed, and the reported flag lets one event through however many arrive. The last wait never
// comes true; it keeps the script from reaching its end while the program hands over and closes.
constexpr const char* kInstallScript = R"JS(
  await until(() => document.body.dataset.ready === 'true', 'the page to start');
  const progress = [];
  // The program closes right after the hand-off, so the page reports what it
  // showed while the (paced) download ran.
  let reported = false;
  listen('qrn-update-progress', async (event) => {
    if (reported || event.phase !== 'downloading') return;
    reported = true;
    await until(() => text('#updates-progress-text')?.startsWith('Downloading'), 'the download on the card');
    await invoke('test_seam_report', { report: { progress: text('#updates-progress-text'), event } });
  });
  $('#nav-settings').click();
  await until(() => $('#updates-check'), 'the Updates card');
  report.pillBefore = text('#updates-state');
  $('#updates-check').click();
  await until(() => $('#updates-install'), 'the newer release');
  report.headline = text('#updates-version');
  report.date = text('#updates-date');
  // The page's one date style, in the user's locale.
  report.dateInLocale = new Date(Date.UTC(2026, 11, 1)).toLocaleDateString(undefined, { dateStyle: 'medium', timeZone: 'UTC' });
  report.size = text('#updates-size');
  report.notes = text('#updates-notes');
  report.pill = text('#updates-state');
  await invoke('test_seam_report', { report });
  $('#updates-install').click();
  await until(() => false, 'the program to close');
)JS";

// Orphans of the program (the updater it started) become this process's
// children, so the test can reap them.
void become_subreaper() { ::prctl(PR_SET_CHILD_SUBREAPER, 1); }

// Waits for the updater the program started, now a child of this process
// (running or a zombie: its name and parent in /proc/<pid>/stat), and reaps
// it; answers its exit code.
std::optional<int> reap_updater(std::chrono::seconds limit) {
  // An updater whose parent is still the program does not match yet. Once the program is gone the
  // kernel hands the orphan to this process, and a later pass of the loop finds it.
  const std::string parent = std::to_string(::getpid());
  const auto end = std::chrono::steady_clock::now() + limit;
  while (std::chrono::steady_clock::now() < end) {
    for (const auto& entry : fs::directory_iterator("/proc")) {
      // atoi gives 0 for names such as self or meminfo, so entries that are not processes drop
      // out.
      const pid_t pid = static_cast<pid_t>(std::atoi(entry.path().filename().c_str()));
      if (pid <= 0) continue;
      std::ifstream in(entry.path() / "stat");
      std::string stat((std::istreambuf_iterator<char>(in)), std::istreambuf_iterator<char>());
      // "<pid> (<name>) <state> <ppid> ..."; the kernel keeps 15 bytes of the name.
      if (stat.find(" (strandel_update) ") == std::string::npos) continue;
      // A process name may hold spaces or brackets itself, so the fields are read from after the
      // last closing bracket: "812 (strandel_update) Z 790 ..." leaves state Z and parent 790.
      std::istringstream rest(stat.substr(stat.rfind(')') + 1));
      std::string state, ppid;
      rest >> state >> ppid;
      if (ppid != parent) continue;
      int status = 0;
      // With WNOHANG a running updater gives 0, and the loop looks again 50 ms later instead of
      // blocking past the limit. A zombie gives its own pid and is gone afterwards, so the code
      // can be fetched only once. An end by a signal has no exit code and answers -1.
      if (::waitpid(pid, &status, WNOHANG) == pid) return WIFEXITED(status) ? WEXITSTATUS(status) : -1;
    }
    std::this_thread::sleep_for(50ms);
  }
  return std::nullopt;
}

struct Outcome {
  std::string phase;
  fs::path staging;
};

std::optional<Outcome> final_phase(const fs::path& updates, std::chrono::seconds limit) {
  const auto end = std::chrono::steady_clock::now() + limit;
  while (std::chrono::steady_clock::now() < end) {
    // With an error code, a folder that does not exist yet gives an empty loop instead of an
    // exception, and the next pass tries again.
    std::error_code ec;
    for (const auto& session : fs::directory_iterator(updates, ec)) {
      auto journal = load_update_journal(session.path() / "journal.json");
      if (journal && (journal->phase == UpdatePhase::confirmed || journal->phase == UpdatePhase::rolled_back))
        return Outcome{std::string(update_phase_text(journal->phase)), session.path()};
    }
    std::this_thread::sleep_for(100ms);
  }
  return std::nullopt;
}

TEST(UpdateWindowTest, TheWholeRoadFromTheCardToTheUpdatedInstallation) {
  if (!std::getenv("DISPLAY")) GTEST_SKIP() << "no display (window tests run under xvfb-run)";
  // Must be set before the program exits, since the kernel picks the new parent at that moment.
  become_subreaper();
  const std::string program_bytes = testing::read_file(kProgram);
  const std::string next_app = testing::read_file(kFakeDesktop);
  const std::string next_updater = testing::read_file(kUpdater);
  struct Case {
    const char* mode;  // of the new program
    const char* phase;
    int exit_code;  // of the updater
  };
  for (const Case& c : {Case{"confirm", "confirmed", 0}, Case{"never", "rolledBack", 1}}) {
    SCOPED_TRACE(c.mode);
    TempDir dir;
    // Declared before the program, so it is destroyed after it and the channel outlives its
    // client.
    testing::UpdateChannel channel(dir.path());
    const std::string archive = testing::make_zip(testing::release_entries(testing::kNextVersion, next_app, next_updater));
    // The download waits after its first piece until the page said what its card showed.
    auto reported = std::make_shared<std::atomic<bool>>(false);
    channel.publish_archive(testing::kNextVersion, archive, nullptr, {.pace = 50ms, .hold = reported});
    channel.publish_manifest(channel.manifest_for(testing::kNextVersion, archive).dump());
    // The program runs from its own install folder, beside the cache.
    const fs::path install = dir / "install";
    // The updater replaces files where the program was installed, so both are copied; run from the
    // build folder, the test would swap the built program itself.
    fs::create_directories(install);
    fs::copy_file(kProgram, install / "orven_strandel_next");
    fs::copy_file(kUpdater, install / "strandel_updater");
    testing::write_file(dir / "test.js",
                        testing::page_test_script("import { listen } from '../modules/bridge.js';\n", kInstallScript));

    // The test starts only the program, and the program starts the updater, so settings meant for
    // either go into this one environment.
    auto env = testing::program_env(dir);
    for (auto& e : channel.client_env()) env.push_back(e);
    env.emplace_back("STRANDEL_FAKE_APP_MODE", c.mode);
    env.emplace_back("STRANDEL_TEST_CONFIRMATION_WAIT_MS", "3000");
    ChildProcess program(install / "orven_strandel_next", {"--test-script", (dir / "test.js").string()}, env);

    auto check = testing::read_page_report(program, kTestReportPrefix, 120s);
    ASSERT_TRUE(check.has_value()) << "the page never reported the check";
    ASSERT_FALSE(check->contains("error")) << (*check)["error"];
    EXPECT_EQ((*check)["pillBefore"], "Not checked");
    EXPECT_EQ((*check)["headline"], "Version 1.0.0-beta.5 is available");
    EXPECT_EQ((*check)["date"], (*check)["dateInLocale"]);
    // Both dates above come from the page, so the year is checked on its own in case both are
    // wrong alike.
    EXPECT_NE((*check)["date"].get<std::string>().find("2026"), std::string::npos);
    EXPECT_EQ((*check)["notes"], "Faster previews.\nFixes the region export.");
    EXPECT_EQ((*check)["pill"], "Update available");

    // The flag goes up before the asserts, so the held download is released even when no report
    // came.
    auto progress = testing::read_page_report(program, kTestReportPrefix, 120s);
    *reported = true;
    ASSERT_TRUE(progress.has_value()) << "the page never reported the install";
    ASSERT_FALSE(progress->contains("error")) << (*progress)["error"];
    const json& event = (*progress)["event"];
    EXPECT_EQ(event["total"], archive.size());
    EXPECT_EQ(event["message"], "Downloading update");
    // The card shows the event it was sent, or one that came after it.
    const std::string shown = (*progress)["progress"];
    // Sizes are in decimal megabytes with one digit: an archive of 12,345,678 bytes must end in "
    // of 12.3 MB".
    EXPECT_TRUE(shown.starts_with("Downloading ") && shown.ends_with(fmt::format(" of {:.1f} MB", archive.size() / 1e6)))
        << shown;

    EXPECT_EQ(program.wait(60s), 0);
    auto outcome = final_phase(dir / "home" / ".cache" / "orven.strandel" / "updates", 120s);
    ASSERT_TRUE(outcome.has_value()) << "the updater never finished";
    EXPECT_EQ(outcome->phase, c.phase);
    EXPECT_EQ(reap_updater(60s), c.exit_code);
    if (std::string(c.mode) == "confirm") {
      // Compared inside EXPECT_TRUE so that a mismatch prints the expression and not two whole
      // binaries.
      EXPECT_TRUE(testing::read_file(install / "orven_strandel_next") == next_app);
      EXPECT_TRUE(testing::read_file(install / "strandel_updater") == next_updater);
    } else {
      EXPECT_TRUE(testing::read_file(install / "orven_strandel_next") == program_bytes);
      EXPECT_TRUE(testing::read_file(install / "strandel_updater") == testing::read_file(kUpdater));
    }
  }
}

}  // namespace
}  // namespace strandel
