// The Streams Reflowing area in the real program: it follows the profile
// picked in the Sources area, shows the mod's jar and version, and two
// settings changed through the form are applied with a backup and read back.

#include <gtest/gtest.h>

#include <cstdlib>

#include "app/test_seam_commands.hpp"
#include "common/json.hpp"
#include "tests/app/x11_window.hpp"
#include "tests/support/app_env.hpp"
#include "tests/support/child_process.hpp"
#include "tests/support/page_program.hpp"
#include "tests/support/streams_profile.hpp"
#include "tests/support/temp_dir.hpp"

namespace strandel {
namespace {

namespace fs = std::filesystem;
using namespace std::chrono_literals;
using testing::ChildProcess;
using testing::TempDir;

constexpr const char* kProgram = STRANDEL_PROGRAM_PATH;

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

  // A value out of bounds is marked and keeps Apply shut.
  field('plateSize').value = '9000';
  field('plateSize').dispatchEvent(new Event('input', { bubbles: true }));
  report.outOfBounds = text('.streams-setting[data-setting="plateSize"] .streams-setting-error');
  report.applyShut = $('#streams-apply').disabled;

  field('plateSize').value = '1024';
  field('plateSize').dispatchEvent(new Event('input', { bubbles: true }));
  field('generateRivers').click();
  await until(() => text('#streams-changed-count') === '2 changed', 'two changes');
  report.applyLabel = text('#streams-apply');
  $('#streams-apply').click();
  await until(() => $('#streams-backup-path'), 'the backup path');
  report.backupPath = text('#streams-backup-path');
  report.status = statusText();

  $('#streams-inspect').click();
  await until(() => statusText().endsWith('setting(s) read'), 'the second inspection');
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
  await until(() => !$('#streams-stale') && statusText().includes('edit(s) kept'), 'the reload');
  report.reloaded = { connectRadius: field('connectRadius').value, maxWidth: field('maxWidth').value,
    changed: text('#streams-changed-count'), status: statusText() };
  $('#streams-apply').click();
  await until(() => statusText().startsWith('Applied 1 change'), 'the second apply');
  report.secondBackup = text('#streams-backup-path');
)JS";

TEST(StreamsWindowTest, SettingsChangedThroughTheFormAreAppliedWithABackup) {
  if (!std::getenv("DISPLAY")) GTEST_SKIP() << "no display (window tests run under xvfb-run)";
  testing::X11Session x11;
  ASSERT_TRUE(x11.connected());
  TempDir dir;
  auto profile = testing::write_streams_profile(dir / "pack", 2);
  testing::write_file(dir / "test.js", testing::page_test_script("", kTestScript));
  testing::write_file(dir / "answers.json", json::array({{{"path", profile.game.string()}}}).dump());

  ChildProcess program(kProgram,
                       {"--test-script", (dir / "test.js").string(), "--test-dialog-answers",
                        (dir / "answers.json").string()},
                       testing::program_env(dir));
  auto read = testing::read_page_report(program, kTestReportPrefix, 300s);
  ASSERT_TRUE(read.has_value()) << "the page never reported";
  json report = *read;
  ASSERT_FALSE(report.contains("error")) << report["error"];

  EXPECT_EQ(report["area"], "Streams Reflowing");
  EXPECT_FALSE(report["comingLater"].get<bool>());
  EXPECT_EQ(report["path"], profile.game.string());
  EXPECT_EQ(report["jar"], "streams-reflowing-2.10.7.jar");
  EXPECT_EQ(report["version"], "2.10.7");
  EXPECT_EQ(report["configPath"], profile.config.string());
  EXPECT_EQ(report["before"], json({{"plateSize", "512"}, {"generateRivers", true}, {"level", "MEDIUM"}}));
  EXPECT_EQ(report["outOfBounds"], "Streams Reflowing setting plateSize is outside its supported range");
  EXPECT_TRUE(report["applyShut"].get<bool>());
  EXPECT_EQ(report["applyLabel"], "Apply 2 change(s)");

  const std::string backup = report["backupPath"];
  EXPECT_TRUE(backup.starts_with(profile.config.string() + ".qrn-backup-")) << backup;
  EXPECT_EQ(testing::read_file(backup), testing::streams_config_text());
  EXPECT_EQ(report["status"], "Applied 2 change(s); the previous file is at " + backup);
  EXPECT_EQ(report["after"], json({{"plateSize", "1024"}, {"generateRivers", false}, {"level", "MEDIUM"},
                                   {"changed", "No changes"}}));

  EXPECT_EQ(report["stale"],
            "Streams Reflowing config changed after QRN loaded it; reload before applying. Your edits stay in the form.");
  EXPECT_EQ(report["reloaded"], json({{"connectRadius", "32"}, {"maxWidth", "20"}, {"changed", "1 changed"},
                                      {"status", "Streams Reflowing 2.10.7: 18 setting(s) read, 1 edit(s) kept"}}));
  const std::string second = report["secondBackup"];
  EXPECT_NE(second, backup);
  EXPECT_NE(testing::read_file(second).find("\tmaxWidth = 20\n"), std::string::npos);
  const std::string text = testing::read_file(profile.config);
  for (const char* line : {"\tplateSize = 1024\n", "\tgenerateRivers = false\n", "\tmaxWidth = 20\n",
                           "\tconnectRadius = 32\n", "\t#Range: -1 ~ 8192\n"})
    EXPECT_NE(text.find(line), std::string::npos) << line;

  EXPECT_EQ(x11.close_and_wait(program), std::optional<int>(0));
}

}  // namespace
}  // namespace strandel
