// Pre-generation, Sources, Streams Reflowing, Settings, Worlds, Chunks,
// Learning and the Preview in the real window at 1600 x 1000 and at
// 1024 x 700, with a launcher instance open: no card is wider than its place,
// no navigation label or area subtitle is cut, no navigation label wraps or
// carries a tooltip it does not need, no button label wraps, no word breaks
// inside, and a failed update check says so. With STRANDEL_SHOTS_DIR (or
// STRANDEL_SCREENSHOT_DIR) set, each view is saved there as
// <name>-<width>x<height>.png for a person to look at.

#include <gtest/gtest.h>

#include <cstdlib>
#include <string>

#include "app/test_seam_commands.hpp"
#include "common/json.hpp"
#include "tests/app/x11_window.hpp"
#include "tests/support/app_env.hpp"
#include "tests/support/child_process.hpp"
#include "tests/support/page_program.hpp"
#include "tests/support/streams_profile.hpp"
#include "tests/support/temp_dir.hpp"
#include "tests/support/world_writer.hpp"

namespace strandel::areas_layout_window_test {
namespace {

namespace fs = std::filesystem;
using namespace std::chrono_literals;
using testing::ChildProcess;
using testing::TempDir;

// Builds a launcher instance in a temporary folder, then starts the real program with a page
// script that walks through its areas. The script sizes the window, scrolls one area at a time and
// measures the page's own elements, collecting its findings under one key for each view and size.
// The C++ side waits for the single report at the end, so the judgement is made from that report
// and not from the screen. The two sides share the constants INSTANCE and SHOTS, which are put in
// front of the script before it is written out.
constexpr const char* kProgram = STRANDEL_PROGRAM_PATH;

// A box counts as overflowing when its content is more than one pixel wider than the box, which
// leaves room for rounding. Wrapping is found by counting the distinct rounded tops of a label's
// text rectangles: tops of 40 and 58 make two lines. For a scrolled view, shot sets scrollTop to 0
// first, because the target's distance is measured from there: a title at 500 in a body starting
// at 100 gives 384, which leaves the title 16 pixels below the edge. The 400 ms wait lets the
// layout settle before anything is measured or saved.
constexpr const char* kTestScript = R"JS(
// What sticks out: cards wider than their place, cut navigation labels, a
// cut subtitle, an area wider than the window, and broken words and labels.
const overflow = () => {
  const out = [];
  for (const card of document.querySelectorAll('#area-body .card, #area-body .panel-card, #area-body .preview-panel')) {
    if (card.scrollWidth > card.clientWidth + 1) out.push(card.querySelector('h2')?.textContent.trim() ?? card.className);
  }
  for (const label of document.querySelectorAll('.nav-label')) {
    if (label.getClientRects().length && label.scrollWidth > label.clientWidth + 1) out.push(`nav: ${label.textContent}`);
    // Shown whole, a label takes one line (the active one's bolder type too)
    // and needs no tooltip over the item below.
    if (!label.getClientRects().length || label.clientWidth <= 1) continue;
    const range = document.createRange();
    range.selectNodeContents(label);
    const lines = new Set([...range.getClientRects()].filter((r) => r.width > 0.5).map((r) => Math.round(r.top)));
    if (lines.size > 1) out.push(`nav wraps: ${label.textContent}`);
    if (label.closest('.nav-item').hasAttribute('title')) out.push(`nav tooltip: ${label.textContent}`);
  }
  const body = $('#area-body');
  if (body.scrollWidth > body.clientWidth + 1) out.push('area');
  const summary = $('#area-summary');
  if (summary.scrollWidth > summary.clientWidth + 1) out.push('subtitle');
  return [...out, ...brokenText($('.app'))];
};
const found = {};
// Each view at both sizes; only the area scrolls, as a person scrolls it.
const shot = async (name, at) => {
  for (const [width, height] of [[1600, 1000], [1024, 700]]) {
    await resizeWindow(width, height);
    const body = $('#area-body');
    body.scrollTop = 0;
    if (at) body.scrollTop = $(at).getBoundingClientRect().top - body.getBoundingClientRect().top - 16;
    await wait(400);
    found[`${name}-${width}x${height}`] = overflow();
    if (SHOTS) await invoke('test_seam_screenshot', { path: `${SHOTS}/${name}-${width}x${height}.png` });
  }
};
const submit = (input, form, value) => {
  $(input).value = value;
  $(input).dispatchEvent(new Event('input', { bubbles: true }));
  $(form).requestSubmit();
};
  await until(() => document.body.dataset.ready === 'true', 'the page to start');

  $('#nav-pregen').click();
  await until(() => $('#pregen-instance-form'), 'the Pre-generation area');
  submit('#pregen-instance-path', '#pregen-instance-form', INSTANCE);
  await until(() => $('#pregen-mods') && !$('#pregen-busy'), 'the instance scan');
  await shot('pregen-server');
  await shot('pregen-mods', '#pregen-mods-title');
  await shot('pregen-managed', '#managed-list-title');
  await shot('pregen-run', '#pregen-run-title');

  $('#nav-sources').click();
  await until(() => $('#sources-path-form'), 'the Sources area');
  submit('#sources-path', '#sources-path-form', INSTANCE);
  await until(() => $('#sources-profile-name'), 'the summary');
  report.sourceName = text('#sources-profile-name');
  await shot('sources');
  await shot('sources-archives', '#sources-archives-title');

  $('#nav-streams').click();
  await until(() => $('#streams-jar-name') && $('#streams-worker-state'), 'the inspection');
  await until(() => $('#streams-worker-adapter'), 'the adapter notice');
  await shot('streams');
  await shot('streams-worker', '#streams-worker-title');

  $('#nav-settings').click();
  await until(() => $('#updates-check'), 'the Settings area');
  $('#updates-check').click();
  await until(() => $('#updates-error'), 'the failed check');
  report.updatesPill = text('#updates-state');
  await shot('settings');
  await shot('settings-updates', '#updates-card');

  // Areas seen as they open, before anything is chosen in them.
  for (const [area, shown] of [['worlds', '#worlds-open'], ['chunks', '#chunks-legend'], ['learning', '#learning-profile-key']]) {
    $(`#nav-${area}`).click();
    await until(() => $(shown), `the ${area} area`);
    await shot(area);
  }

  $('#nav-preview').click();
  await until(() => $('#preview-canvas'), 'the Preview');
  await shot('preview');
  report.overflow = found;
)JS";

// The script does the walking and this test checks its report. Fatal assertions guard the steps
// that later ones read from, and the findings themselves are plain expectations, so one run lists
// every view that has a problem.
TEST(AreasLayoutWindowTest, NothingSticksOutOrBreaksInALargeAndASmallWindow) {
  if (!std::getenv("DISPLAY")) GTEST_SKIP() << "no display (window tests run under xvfb-run)";
  testing::X11Session x11;
  ASSERT_TRUE(x11.connected());
  // Declared before the program, so the program object is destroyed first and the folder outlives
  // it.
  TempDir dir;
  // A launcher instance with Streams Reflowing, mods with long names and a world.
  const fs::path instance = dir / "launcher" / "instances" / "main-pack";
  // The name given here differs from the folder's name, main-pack, so the source name expected
  // below can't come from the path.
  testing::write_file(instance / "instance.cfg", "InstanceType=OneSix\nname=Main Pack\n");
  testing::write_file(instance / "mmc-pack.json",
                      R"({"components":[{"uid":"net.minecraft","version":"1.21.1"},{"uid":"net.neoforged","version":"21.1.77"}]})");
  const fs::path game = instance / ".minecraft";
  testing::write_streams_profile(game, 3);
  // Long names joined by hyphens are hard to fit into a narrow card, which is what the width
  // checks need to see at 1024 pixels. Both jars carry the same mod id and differ in file name.
  for (const char* name : {"create-mechanical-extensions-and-very-long-addon-name-1.21.1-neoforge-0.9.17.jar",
                           "terralith-structures-and-biomes-overhaul-2.5.8-neoforge.jar"})
    testing::write_mod_jar(game / "mods" / name, "longmod", "1.0");
  testing::write_level_dat(game / "saves" / "World");

  // STRANDEL_SHOTS_DIR (or STRANDEL_SCREENSHOT_DIR), when set, receives the views the script saves.
  const char* shots = std::getenv("STRANDEL_SHOTS_DIR");
  // The second variable is read when the first is not set. With neither set, SHOTS becomes null in
  // the script, and the views are measured but not saved.
  if (!shots) shots = std::getenv("STRANDEL_SCREENSHOT_DIR");
  // Paths go through the JSON writer so that quotes and backslashes in them stay inside the
  // script's string literals. The constants must come before the script's body, which reads both.
  std::string script = std::string("const INSTANCE = ") + json(instance.string()).dump() + ";\nconst SHOTS = "
                       + (shots ? json(shots).dump() : "null") + ";\n" + kTestScript;
  // The script has to be on disk before the program starts, since the program is given its path as
  // an argument.
  testing::write_file(dir / "test.js", testing::page_test_script("", script));
  ChildProcess program(kProgram, {"--test-script", (dir / "test.js").string()}, testing::program_env(dir));
  // The window is looked up by process id, so another window on the same display is not taken for
  // it.
  auto window = x11.find_window(program.pid(), 60s);
  ASSERT_TRUE(window.has_value()) << "no window";
  x11.fill_screen(*window);

  // The page reports once, after all the views. The settling waits alone take 28 times 400 ms,
  // about 11 seconds, and loading, scanning and saving images come on top, so the limit is
  // generous.
  auto read = testing::read_page_report(program, kTestReportPrefix, 600s);
  ASSERT_TRUE(read.has_value()) << "the page never reported";
  const json report = *read;
  // Checked before any other key, because a script that stopped early has not filled in the rest
  // of the report.
  ASSERT_FALSE(report.contains("error")) << report["error"];

  EXPECT_EQ(report["sourceName"], "Main Pack");
  // The script waits for the error text of the update check before it reads this label, so the
  // label belongs to the finished check and not to one still running.
  EXPECT_EQ(report["updatesPill"], "Check failed");
  // Each view maps to a list of what stuck out, and an empty list means nothing did. The message
  // names the view with its size and prints the list.
  for (const auto& [view, sticking_out] : report["overflow"].items())
    EXPECT_TRUE(sticking_out.empty()) << view << ": " << sticking_out.dump();
  // The script takes 14 views, each at two sizes. Without this count, a view that was skipped
  // would pass the loop above unnoticed.
  EXPECT_EQ(report["overflow"].size(), 28u);
  // The program must also end by itself with exit code 0 once its window is closed.
  EXPECT_EQ(x11.close_and_wait(program), std::optional<int>(0));
}

}  // namespace
}  // namespace strandel::areas_layout_window_test
