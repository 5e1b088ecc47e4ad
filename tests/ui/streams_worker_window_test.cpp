// The exact worker through the Streams Reflowing area of the real program:
// consent, Start (downloading, installing, waiting for ready) against a
// loopback repository with the fake `java`, the status panel, a sample of
// the region in view, Stop, and a worker left running stopped by closing
// the window.

#include <gtest/gtest.h>

#include <cstdlib>

#include "app/test_seam_commands.hpp"
#include "common/json.hpp"
#include "tests/app/x11_window.hpp"
#include "tests/support/app_env.hpp"
#include "tests/support/child_process.hpp"
#include "tests/support/page_program.hpp"
#include "tests/support/processes.hpp"
#include "tests/support/streams_worker.hpp"

namespace strandel::streams_worker_window_test {
namespace {

namespace fs = std::filesystem;
using namespace std::chrono_literals;
using testing::ChildProcess;

// The test drives the whole program from outside: it writes a page script and a file of dialog
// answers into a site folder, starts the program on them and reads back one JSON report. The
// script does all the clicking and only collects texts and field values; the checks run in C++
// once it has finished. Expected numbers are worked out from the region the page reported, so they
// follow the view. The program is still open when the report arrives, which lets the last checks
// look at a live worker before and after the window closes.
constexpr const char* kProgram = STRANDEL_PROGRAM_PATH;

// JAVA_PATH, SCREENSHOT_PAUSE and SCREENSHOT_AT are not script variables: the test replaces them
// in this text before the page sees it. Setting a field's value from script fires no events, so
// `type` dispatches input and change itself. The observer keeps pushing into the one `phases`
// array, which is why the report takes copies and the second start empties it in place.
constexpr const char* kTestScript = R"JS(
const type = (id, value) => {
  $(id).value = value;
  $(id).dispatchEvent(new Event('input', { bubbles: true }));
  $(id).dispatchEvent(new Event('change', { bubbles: true }));
};
  await until(() => document.body.dataset.ready === 'true', 'the page to start');
  $('#nav-sources').click();
  await until(() => $('#sources-pick-folder'), 'the Sources area');
  $('#sources-pick-folder').click();
  await until(() => $('#sources-profile-name'), 'the summary');
  $('#nav-streams').click();
  await until(() => $('#streams-jar-name') && $('#streams-worker-state'), 'the inspection');
  report.stateBefore = text('#streams-worker-state');
  report.startShut = $('#streams-worker-start').disabled;
  report.blocker = text('#streams-worker-blocker');
  report.seed = text('#streams-worker-seed');
  report.dimension = text('#streams-worker-dimension');
  report.region = ['minX', 'minZ', 'maxX', 'maxZ', 'margin'].map((k) => $(`#streams-region-${k}`).value);

  $('#streams-worker-eula').click();
  $('#streams-worker-consent').click();
  type('#streams-worker-java', JAVA_PATH);
  await until(() => !$('#streams-worker-start').disabled, 'Start to open');
  // Every text the busy line shows, however briefly.
  const phases = [];
  const watch = new MutationObserver(() => {
    const line = $('#streams-worker-busy span');
    if (line && phases.at(-1) !== line.textContent) phases.push(line.textContent);
  });
  watch.observe(document.body, { subtree: true, childList: true, characterData: true });
  $('#streams-worker-start').click();
  await until(() => text('#streams-worker-state') === 'Ready', 'the worker to be ready');
  watch.disconnect();
  report.phases = [...phases];
  report.status = { running: text('#streams-worker-running'), ready: text('#streams-worker-ready'),
    pid: text('#streams-worker-pid'), root: text('#streams-worker-root'), log: text('#streams-worker-log') };
  report.readyStatus = statusText();

  $('#streams-region-sample').click();
  await until(() => $('#streams-region-response'), 'the sample');
  report.rows = [...document.querySelectorAll('#streams-region-response dd')].map((d) => [d.dataset.member, d.textContent]);
  report.sampleStatus = statusText();
  if (SCREENSHOT_PAUSE) {
    $(SCREENSHOT_AT).scrollIntoView();
    await wait(SCREENSHOT_PAUSE);
  }

  $('#streams-worker-stop').click();
  await until(() => text('#streams-worker-state') === 'Not running' && statusText().startsWith('The exact worker has stopped'),
    'the stop');
  report.stopStatus = statusText();

  // Started again and left running: the server is installed, and closing
  // the window stops it.
  phases.length = 0;
  watch.observe(document.body, { subtree: true, childList: true, characterData: true });
  $('#streams-worker-start').click();
  await until(() => text('#streams-worker-state') === 'Ready', 'the second start');
  watch.disconnect();
  report.secondPhases = [...phases];
  report.secondPid = text('#streams-worker-pid');
)JS";

// The search resumes after the inserted text, so a `to` that contains `from` is not replaced
// again. `from` must not be empty, since an empty text is found at every position and the loop
// would not end.
std::string replaced(std::string text, const std::string& from, const std::string& to) {
  for (auto at = text.find(from); at != std::string::npos; at = text.find(from, at + to.size())) text.replace(at, from.size(), to);
  return text;
}

TEST(StreamsWorkerWindowTest, StartSampleAndStopThroughThePage) {
  if (!std::getenv("DISPLAY")) GTEST_SKIP() << "no display (window tests run under xvfb-run)";
  testing::X11Session x11;
  ASSERT_TRUE(x11.connected());
  // Declared before the program, so it is destroyed after it and the repository outlives the
  // process that downloads from it.
  testing::WorkerSite site;
  site.publish();
  // Dumping through json gives a quoted and escaped literal, so a path with quotes or backslashes
  // stays valid script.
  std::string body = replaced(kTestScript, "JAVA_PATH", json(testing::kWorkerJava.string()).dump());
  const char* pause = std::getenv("STRANDEL_SCREENSHOT_PAUSE_MS");
  // Goes in unquoted as a number, at both the condition and the wait. The default 0 is falsy, so
  // an ordinary run skips the pause.
  body = replaced(body, "SCREENSHOT_PAUSE", pause ? pause : "0");
  const char* at = std::getenv("STRANDEL_SCREENSHOT_AT");
  body = replaced(body, "SCREENSHOT_AT", json(at ? at : "#streams-worker-title").dump());
  testing::write_file(site.dir / "test.js", testing::page_test_script("", body));
  // One answer for the one folder picker the script opens: the profile's game folder.
  testing::write_file(site.dir / "answers.json", json::array({{{"path", site.profile.game.string()}}}).dump());

  auto env = testing::program_env(site.dir);
  env.push_back({"STRANDEL_TEST_RESOURCE_DIR", site.resources.string()});
  env.push_back({"STRANDEL_TEST_NEOFORGE_REPOSITORY", site.server.base_url()});
  env.push_back({"STRANDEL_TEST_CA_FILE", site.server.ca_file().string()});
  ChildProcess program(kProgram,
                       {"--test-script", (site.dir / "test.js").string(), "--test-dialog-answers",
                        (site.dir / "answers.json").string()},
                       env);
  // One limit covers the entire script, both starts included.
  auto read = testing::read_page_report(program, kTestReportPrefix, 300s);
  ASSERT_TRUE(read.has_value()) << "the page never reported";
  json report = *read;
  // Checked before any field, because a script that failed part way leaves the later ones out.
  ASSERT_FALSE(report.contains("error")) << report["error"];

  EXPECT_EQ(report["stateBefore"], "Not running");
  // Read before the script ticks the EULA and the consent, so both the shut button and its reason
  // are the untouched state.
  EXPECT_TRUE(report["startShut"].get<bool>());
  EXPECT_EQ(report["blocker"], "Accept the Minecraft EULA first.");
  EXPECT_EQ(report["seed"], "12345");
  EXPECT_EQ(report["dimension"], "minecraft:overworld");
  // The Preview's view around its centre, with the default margin.
  std::vector<long long> region;
  // The page reports input values, which are strings even for numbers.
  for (const auto& field : report["region"]) region.push_back(std::stoll(field.get<std::string>()));
  ASSERT_EQ(region.size(), 5u);
  // A view centred on 0 has opposite edges, such as -128 and 128, which sum to 0.
  EXPECT_EQ(region[0] + region[2], 0);
  EXPECT_EQ(region[1] + region[3], 0);
  EXPECT_EQ(region[4], 16);
  // The whole list is compared in order, so a missing, extra or swapped phase fails.
  EXPECT_EQ(report["phases"], json({"Checking the request and the profile", "Downloading the official NeoForge installer",
                                    "Installing the NeoForge server", "Waiting for the worker to be ready"}));
  const fs::path workers = site.dir / "home/.local/share/orven.strandel/streams-reflowing-workers";
  const std::string root = report["status"]["root"];
  EXPECT_EQ(fs::path(root).parent_path(), workers);
  EXPECT_EQ(report["status"]["running"], "yes");
  EXPECT_EQ(report["status"]["ready"], "yes");
  EXPECT_EQ(report["status"]["log"], root + "/worker.log");
  const pid_t pid = std::stoi(report["status"]["pid"].get<std::string>());
  EXPECT_EQ(report["readyStatus"], "The exact worker is ready (process " + std::to_string(pid) + ")");
  // The fake worker's data members, shown with digit grouping.
  const long long width = region[2] - region[0] + 32, depth = region[3] - region[1] + 32;
  // A comma goes before each digit that has a multiple of three digits from it to the end: 82944
  // gets one at index 2, giving 82,944. The `i > 0` test keeps 123 from becoming ,123.
  auto grouped = [](long long n) {
    std::string digits = std::to_string(n), out;
    for (std::size_t i = 0; i < digits.size(); ++i) {
      if (i > 0 && (digits.size() - i) % 3 == 0) out += ',';
      out += digits[i];
    }
    return out;
  };
  // The margin of 16 on both sides adds 32 to each span. A view from -128 to 128 both ways gives
  // 288 by 288: lakes is 576 % 7 = 2, sampledBlocks 82,944, and streamCells 82944 / 97 cut to 855.
  EXPECT_EQ(report["rows"], json::array({json::array({"dimension", "minecraft:overworld"}),
                                         json::array({"lakes", std::to_string((width + depth) % 7)}),
                                         json::array({"sampledBlocks", grouped(width * depth)}),
                                         json::array({"streamCells", grouped(width * depth / 97)})}));
  // The status counts the region without its margin, so the same view reads 256 × 256.
  EXPECT_EQ(report["sampleStatus"], "Exact sample of " + std::to_string(region[2] - region[0]) + " \u00d7 " +
                                        std::to_string(region[3] - region[1]) + " blocks received");
  EXPECT_EQ(report["stopStatus"], "The exact worker has stopped; its folder stays at " + root);
  EXPECT_TRUE(testing::process_gone(pid));

  // With the server already installed, the download and install phases give way to a preparing
  // one.
  EXPECT_EQ(report["secondPhases"], json({"Checking the request and the profile", "Preparing the worker server",
                                          "Waiting for the worker to be ready"}));
  const pid_t second = std::stoi(report["secondPid"].get<std::string>());
  // The worker must be alive here, or finding it gone after the close would prove nothing.
  EXPECT_FALSE(testing::process_gone(second));
  EXPECT_EQ(x11.close_and_wait(program), std::optional<int>(0));
  // Asked through the stop file, which the second start's preparation had cleared.
  EXPECT_TRUE(testing::process_gone(second));
  // `root` was read during the first start, so this looks for the second worker's file in that
  // same folder.
  EXPECT_TRUE(fs::exists(fs::path(root) / "protocol/stopped.json"));
}

}  // namespace
}  // namespace strandel::streams_worker_window_test
