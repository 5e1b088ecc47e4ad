// The Settings area in the real program: its file card tells the state of
// the settings file that another area wrote, a custom theme picked with the
// real mouse keeps the page up and shows the scheme the theme sets, and a
// file that cannot be written is said in the page's words.

#include <gtest/gtest.h>

#include <cstdio>
#include <cstdlib>
#include <filesystem>
#include <thread>

#include "app/test_seam_commands.hpp"
#include "common/json.hpp"
#include "tests/app/x11_window.hpp"
#include "tests/support/app_env.hpp"
#include "tests/support/child_process.hpp"
#include "tests/support/page_program.hpp"
#include "tests/support/temp_dir.hpp"

namespace strandel::settings_window_test {
namespace {

using namespace std::chrono_literals;
using testing::ChildProcess;
using testing::TempDir;

// No settings file at start. The Preview's colour choice writes it; the
// Settings area then reads it as loaded. Light is chosen, and the test
// picks the dark theme Dusk on the drop-down with the mouse.
constexpr const char* kScript = R"JS(
  // The settings as the file holds them, once they pass `check`.
  async function savedAs(check, what) {
    let loaded = null;
    for (let i = 0; i < 400; i++) {
      loaded = await invoke('load_qrn_settings');
      if (loaded.status === 'loaded' && check(loaded.document.settings)) return loaded.document.settings;
      await wait(50);
    }
    throw new Error(`timed out waiting for ${what} (status: ${statusText()}; the file: ${JSON.stringify(loaded)})`);
  }
  const load = await invoke('test_seam_page_load');
  await until(() => document.body.dataset.ready === 'true', 'the page to start');
  if (load > 1) throw new Error('the page started again: its web process died');
  $('#nav-settings').click();
  await until(() => $('#settings-file-state'), 'the Settings area');
  report.before = text('#settings-file-state');
  $('#nav-preview').click();
  await until(() => $('#preview-colours'), 'the Preview');
  // Written as the page's other parts write the settings file.
  $('#preview-colours button[data-value="workbench"]').click();
  await savedAs((s) => s.preview?.biomeColours === 'workbench', 'the colour choice saved');
  $('#nav-settings').click();
  await until(() => text('#settings-file-state') === 'Loaded', 'the file card');
  report.after = [text('#settings-file-state'), text('#file-title + p')];

  $('[data-mode="light"]').click();
  await savedAs((s) => s.appearance?.mode === 'light', 'Light saved');
  report.lightTheme = document.documentElement.dataset.theme;
  const select = $('#theme-select');
  const box = select.getBoundingClientRect();
  await invoke('test_seam_report', { report: { phase: 'ready',
    x: Math.round(box.left + box.width / 2), y: Math.round(box.top + box.height / 2), options: select.options.length } });
  for (let i = 0; i < 800 && $('#theme-select').value !== 'dusk.json'; i++) await wait(25);
  report.phase = $('#theme-select').value === 'dusk.json' ? 'dusk' : `not picked (${$('#theme-select').value || 'None'})`;
  report.saved = (await savedAs((s) => s.appearance?.theme === 'dusk.json', 'Dusk saved')).appearance;
  report.load = load;
  report.sameSelect = $('#theme-select') === select;
  report.theme = document.documentElement.dataset.theme;
  report.active = [...document.querySelectorAll('[data-mode].is-active')].map((b) => b.dataset.mode);
  report.light = await disabledReason('[data-mode="light"]', '#settings-mode-reason');
)JS";

TEST(SettingsWindowTest, TheFileCardFollowsTheFileAndADarkThemePickedWithTheMouseShowsItsScheme) {
  if (!std::getenv("DISPLAY")) GTEST_SKIP() << "no display (window tests run under xvfb-run)";
  testing::PrivateXServer server(1600, 1000);
  ASSERT_TRUE(server.running()) << "no X server of its own for the mouse";
  testing::X11Session x11(server.display());
  ASSERT_TRUE(x11.connected());
  TempDir dir;
  testing::write_file(testing::program_config_dir(dir) / "themes" / "dusk.json",
                      R"({"name": "Dusk", "mode": "dark", "colors": {"accent": "#e0a458"}})");
  testing::write_file(dir / "test.js", testing::page_test_script("", kScript));
  auto env = testing::program_env(dir);
  env.emplace_back("DISPLAY", server.display());
  ChildProcess program(STRANDEL_PROGRAM_PATH, {"--test-script", (dir / "test.js").string()}, env);
  auto ready = testing::read_page_report(program, kTestReportPrefix, 300s);
  ASSERT_TRUE(ready.has_value()) << "the page never reported";
  ASSERT_FALSE(ready->contains("error")) << (*ready)["error"];
  ASSERT_EQ((*ready)["phase"], "ready");
  ASSERT_EQ((*ready)["options"], 2);  // None, Dusk
  auto window = x11.find_window(program.pid(), 10s);
  ASSERT_TRUE(window.has_value());
  const auto [left, top] = x11.origin(*window);

  // The pointer rests on the drop-down first: a tooltip of what it passed
  // over is gone, or counted, before the list is looked for.
  x11.move(left + (*ready)["x"].get<int>(), top + (*ready)["y"].get<int>());
  std::this_thread::sleep_for(800ms);
  auto before = x11.popups();
  x11.press();
  x11.release();
  const auto opened = std::chrono::steady_clock::now();
  auto list = x11.new_popup(before, 10s);
  ASSERT_TRUE(list.has_value()) << "the drop-down list did not open";
  const auto clicked = testing::click_list_row(x11, *list, opened, 1, 2);
  std::printf("list at %d, %d, %d x %d\n", clicked.x, clicked.y, clicked.width, clicked.height);

  auto report = testing::read_page_report(program, kTestReportPrefix, 120s);
  ASSERT_TRUE(report.has_value()) << "the page never reported after the pick";
  ASSERT_FALSE(report->contains("error")) << (*report)["error"];
  ASSERT_EQ((*report)["phase"], "dusk");
  EXPECT_EQ((*report)["load"], 1);
  EXPECT_EQ((*report)["before"], "Not saved yet");
  EXPECT_EQ((*report)["after"], json({"Loaded", "Your settings were read from this file."}));
  EXPECT_EQ((*report)["lightTheme"], "light");
  EXPECT_TRUE((*report)["sameSelect"].get<bool>()) << "the drop-down was replaced while its list closed";
  EXPECT_EQ((*report)["theme"], "dark");
  EXPECT_EQ((*report)["active"], json({"dark"}));
  const std::string why =
      "The theme \u201cDusk\u201d sets its own colour scheme; choose None as the custom theme to pick one here.";
  EXPECT_EQ((*report)["light"], json({{"disabled", true}, {"title", why}, {"line", why}, {"sight", "seen"}}));
  // The user's own choice stays for when the theme goes.
  EXPECT_EQ((*report)["saved"]["mode"], "light");
  EXPECT_EQ((*report)["saved"]["theme"], "dusk.json");
  EXPECT_EQ(x11.close_and_wait(program), std::optional<int>(0));
}

// A folder where the settings file's temporary file is made: every save
// fails with a system error number, which the card and the status bar say
// in the page's words, the program's text on the line under them.
constexpr const char* kFailureScript = R"JS(
  await until(() => document.body.dataset.ready === 'true', 'the page to start');
  $('#nav-settings').click();
  await until(() => $('[data-density="compact"]'), 'the Settings area');
  $('[data-density="compact"]').click();
  await until(() => $('#settings-appearance-error'), 'the appearance failure');
  report.appearance = failureOf('#settings-appearance-error');
  report.status = statusText();
  $('#nav-preview').click();
  await until(() => $('#preview-colours'), 'the Preview');
  report.statusElsewhere = statusText();
)JS";

TEST(SettingsWindowTest, AFileThatCannotBeWrittenIsSaidInThePagesWords) {
  if (!std::getenv("DISPLAY")) GTEST_SKIP() << "no display (window tests run under xvfb-run)";
  testing::X11Session x11;
  ASSERT_TRUE(x11.connected());
  TempDir dir;
  std::filesystem::create_directories(testing::program_config_dir(dir) / "qrn-settings.json.tmp");
  testing::write_file(dir / "test.js", testing::page_test_script("", kFailureScript));
  ChildProcess program(STRANDEL_PROGRAM_PATH, {"--test-script", (dir / "test.js").string()}, testing::program_env(dir));
  auto report = testing::read_page_report(program, kTestReportPrefix, 300s);
  ASSERT_TRUE(report.has_value()) << "the page never reported";
  ASSERT_FALSE(report->contains("error")) << (*report)["error"];
  const std::string message = (*report)["appearance"]["message"];
  EXPECT_TRUE(message.starts_with("The appearance was not saved. ")) << message;
  EXPECT_EQ(message.find("os error"), std::string::npos) << message;
  const std::string detail = (*report)["appearance"]["detail"];
  EXPECT_TRUE(detail.starts_with("Could not create QRN settings temp file: ")) << detail;
  EXPECT_TRUE(detail.ends_with(")") && detail.find("(os error ") != std::string::npos) << detail;
  EXPECT_EQ((*report)["status"], message);
  EXPECT_EQ((*report)["statusElsewhere"], "Ready");
  EXPECT_EQ(x11.close_and_wait(program), std::optional<int>(0));
}

}  // namespace
}  // namespace strandel::settings_window_test
