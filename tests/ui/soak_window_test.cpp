// A long session at a quick typist's pace: 2,000 keys and 200 presses with
// real keys and the mouse, in turn into the Preview's seed (then Render),
// the Worlds folder (then Scan) and a Pre-generation step id (then
// Validate), the page kept busy for a while during each round. The program
// answers throughout (each round ends with a trusted click, and the
// JavaScript engine of its own process collects and finishes every 40
// rounds), every key lands in its field, and the program's memory stays
// flat once the areas have been drawn.

#include <gtest/gtest.h>

#include <algorithm>
#include <cstdio>
#include <cstdlib>
#include <filesystem>
#include <fstream>
#include <string>

#include "app/test_seam_commands.hpp"
#include "common/json.hpp"
#include "tests/app/x11_window.hpp"
#include "tests/support/app_env.hpp"
#include "tests/support/child_process.hpp"
#include "tests/support/page_program.hpp"
#include "tests/support/temp_dir.hpp"

namespace strandel::soak_window_test {
namespace {

namespace fs = std::filesystem;
using namespace std::chrono_literals;
using testing::ChildProcess;
using testing::TempDir;

constexpr int kRounds = 200;
constexpr int kKeysPerRound = 10;

constexpr const char* kScript = R"JS(
  await until(() => document.body.dataset.ready === 'true', 'the page to start');
  await resizeWindow(1600, 1000);
  const areas = [
    { nav: '#nav-preview', field: '#preview-seed', target: '#preview-render' },
    { nav: '#nav-worlds', field: '#worlds-path', target: '#worlds-scan' },
    { nav: '#nav-pregen', field: '.pregen-step-id', target: '#pregen-validate' },
  ];
  report.rounds = [];
  report.collections = 0;
  for (let round = 0; round < ROUNDS; round++) {
    const area = areas[round % areas.length];
    if (!$(area.field) || !$(area.target)) {
      $(area.nav).click();
      await until(() => $(area.field) && $(area.target), area.nav);
      // The manifest's JSON out of sight, so the step's field and Validate are in sight together.
      if (area.nav === '#nav-pregen' && !$('#soak-hide-json')) {
        document.head.append(Object.assign(document.createElement('style'),
          { id: 'soak-hide-json', textContent: '.pregen-json { display: none; }' }));
      }
    }
    // Digits, then letters: each text differs from the last.
    const typed = `${round % 10}` + 'qwertyuiopasdfghjklzxcvbnm'.slice(round % 17, round % 17 + KEYS - 1);
    await typeThenClick($(area.field), $(area.target), typed, { gapMs: 35, busyMs: 250, busyFrom: 4 });
    report.rounds.push({ area: area.nav, typed, field: $(area.field).value });
    if (round % 40 === 39) {
      await invoke('test_seam_collect_garbage', {});
      report.collections += 1;
    }
    // The next area is opened by its menu item, as a user moves on.
    const next = areas[(round + 1) % areas.length];
    $(next.nav).click();
    await until(() => $(next.field) && $(next.target), next.nav);
  }
)JS";

// The resident memory of the process, in KiB.
long resident_kib(pid_t pid) {
  std::ifstream status("/proc/" + std::to_string(pid) + "/status");
  std::string line;
  while (std::getline(status, line)) {
    if (line.rfind("VmRSS:", 0) == 0) return std::stol(line.substr(6));
  }
  return -1;
}

TEST(SoakWindowTest, TheProgramAnswersThroughThousandsOfKeysAndHundredsOfPresses) {
  testing::PrivateXServer server(1600, 1000);
  ASSERT_TRUE(server.running()) << "no X server of its own for the mouse and keyboard";
  testing::X11Session x11(server.display());
  ASSERT_TRUE(x11.connected());
  TempDir dir;
  const std::string script = "const ROUNDS = " + std::to_string(kRounds) + ", KEYS = " +
                             std::to_string(kKeysPerRound) + ";\n" + kScript;
  testing::write_file(dir / "test.js", testing::page_test_script("", script));
  auto env = testing::program_env(dir);
  env.emplace_back("DISPLAY", server.display());
  ChildProcess program(STRANDEL_PROGRAM_PATH, {"--test-script", (dir / "test.js").string()}, env);
  auto window = x11.find_window(program.pid(), 60s);
  ASSERT_TRUE(window.has_value());
  x11.focus(*window);

  long settled_kib = -1, most_kib = 0;
  std::optional<json> report;
  for (int round = 0;; ++round) {
    report = testing::read_page_report(program, kTestReportPrefix, 300s);
    ASSERT_TRUE(report.has_value()) << "the program stopped answering in round " << round;
    if (report->value("phase", "") != "type") break;
    // Every area drawn twice over before the memory counts.
    const long kib = resident_kib(program.pid());
    if (round == 6 * 3) settled_kib = kib;
    if (round > 6 * 3) most_kib = std::max(most_kib, kib);
    testing::type_then_click(x11, *window, *report);
  }
  ASSERT_FALSE(report->contains("error")) << (*report)["error"];
  ASSERT_EQ((*report)["rounds"].size(), static_cast<std::size_t>(kRounds));
  for (const json& round : (*report)["rounds"]) EXPECT_EQ(round["field"], round["typed"]) << round;
  EXPECT_EQ((*report)["collections"], kRounds / 40);
  ASSERT_GT(settled_kib, 0);
  std::printf("resident memory: %ld KiB once the areas were drawn, at most %ld KiB after\n", settled_kib, most_kib);
  // Flat: what the session holds does not grow with the keys typed.
  EXPECT_LT(most_kib, settled_kib + 96 * 1024) << "from " << settled_kib << " KiB to " << most_kib << " KiB";
  EXPECT_EQ(x11.close_and_wait(program), std::optional<int>(0));
}

}  // namespace
}  // namespace strandel::soak_window_test
