// The Worlds area as a user meets it, in the real program: the dimension is
// picked with the real mouse after a surface scan and the page stays up (the
// old page replaced the drop-down list while its pop-up closed, and the web
// process died); the picture and marks of the old dimension go with it; a
// killed web process brings the page back to Worlds with its world and
// marks; the map answers keys; a saves/ folder is named for what it is.

#include <gtest/gtest.h>

#include <cmath>
#include <cstdlib>
#include <thread>

#include "app/test_seam_commands.hpp"
#include "common/json.hpp"
#include "tests/app/x11_window.hpp"
#include "tests/support/app_env.hpp"
#include "tests/support/child_process.hpp"
#include "tests/support/page_program.hpp"
#include "tests/support/processes.hpp"
#include "tests/support/region_writer.hpp"
#include "tests/support/temp_dir.hpp"
#include "tests/support/world_writer.hpp"

namespace strandel::worlds_page_window_test {
namespace {

namespace fs = std::filesystem;
using namespace std::chrono_literals;
using testing::ChildProcess;
using testing::RegionWriter;
using testing::TempDir;

// Runs the built program in real windows with a page script injected, and checks from outside what
// the page says about the Worlds area. Each test writes a small world or an instance folder into
// its own temporary directory, starts the program on a script made of these imports and a body,
// and reads the reports that the script sends back. Where a script reports in phases, the phase
// tells the test when to act with the mouse or kill the web process, so reports must be read in
// the order they are sent. Each test ends by closing the window and expecting exit code 0.
constexpr const char* kImports = R"JS(
import { worldsChunkView, worldsMap, worldsMeshView } from '../modules/worlds_page.js';
import { setSourceSelection, sourceSelection } from '../modules/source_selection.js';
)JS";

// Opens the world, marks chunks, scans their surface, then hands over to the
// test, which picks "The Nether" with the mouse; a page reloaded after a
// crash would start again and say so.
constexpr const char* kMouseScript = R"JS(
  const load = await invoke('test_seam_page_load');
  await until(() => document.body.dataset.ready === 'true', 'the page to start');
  $('#nav-worlds').click();
  await until(() => $('#worlds-open'), 'the Worlds area');
  $('#worlds-open').click();
  await until(() => $('#worlds-count-terrain'), 'the coverage');
  worldsMap().select(0, 0, 7, 7);
  $('#worlds-surface-scan').click();
  await until(() => $('#worlds-surface-decoded'), 'the surface');
  report.unlit = [...document.querySelectorAll('#worlds-warnings li')].map((li) => li.textContent.replace(/\s+/g, ' ').trim());
  const select = $('#worlds-dimension');
  const box = select.getBoundingClientRect();
  await invoke('test_seam_report', { report: { phase: 'ready', load,
    x: Math.round(box.left + box.width / 2), y: Math.round(box.top + box.height / 2) } });
  await until(() => $('#worlds-dimension-id') && text('#worlds-dimension-id') === 'minecraft:the_nether', 'the Nether, picked with the mouse');
  await invoke('test_seam_report', { report: { phase: 'nether', load,
    sameSelect: $('#worlds-dimension') === select, label: select.selectedOptions[0].textContent.trim(),
    surface: worldsMap().surface, selection: worldsMap().selection, scanSurfaceDisabled: $('#worlds-surface-scan').disabled,
    unlit: report.unlit } });
  await until(() => $('#worlds-dimension-id') && text('#worlds-dimension-id') === 'minecraft:the_end', 'the End, dragged to with the mouse');
  report.phase = 'end';
  report.load = load;
  report.sameSelect = $('#worlds-dimension') === select;
  report.label = select.selectedOptions[0].textContent.trim();
)JS";

// The first page opens the world in the Nether, marks chunks and writes a
// note, then waits to be killed; the page loaded after that reports where it
// came back to.
constexpr const char* kKillScript = R"JS(
  const load = await invoke('test_seam_page_load');
  await until(() => document.body.dataset.ready === 'true', 'the page to start');
  if (load === 1) {
    $('#nav-worlds').click();
    await until(() => $('#worlds-open'), 'the Worlds area');
    $('#worlds-open').click();
    await until(() => $('#worlds-count-terrain'), 'the coverage');
    const select = $('#worlds-dimension');
    select.value = 'nether';
    select.dispatchEvent(new Event('change', { bubbles: true }));
    await until(() => text('#worlds-dimension-id') === 'minecraft:the_nether', 'the Nether');
    worldsMap().select(-96, 64, -95, 65);
    await wait(700);
    await invoke('test_seam_report', { report: { phase: 'before', load } });
    await wait(120000);
  }
  report.phase = 'after';
  report.load = load;
  await until(() => $('#worlds-dimension-id') && text('#worlds-dimension-id') === 'minecraft:the_nether', 'the world again');
  await until(() => worldsMap().selection, 'the marks again');
  report.area = text('#area-title');
  report.hash = location.hash;
  report.root = text('#worlds-root');
  report.dimension = $('#worlds-dimension').value;
  report.selection = worldsMap().selection;
)JS";

// Keys on the focused map; the saves/ folder typed instead of a world; the
// panel keeps its place when Light is pressed; screenshots when asked.
constexpr const char* kKeysScript = R"JS(
  await until(() => document.body.dataset.ready === 'true', 'the page to start');
  $('#nav-worlds').click();
  await until(() => $('#worlds-open'), 'the Worlds area');
  $('#worlds-path').value = SAVES;
  $('#worlds-path-form').dispatchEvent(new Event('submit', { bubbles: true, cancelable: true }));
  // The folder read to its end, so the next one is not asked for while it is.
  await until(() => $('#worlds-error') && $('#worlds-progress').hidden, 'the advice for a saves folder');
  report.hint = failureOf('#worlds-error').message;
  report.hintStatus = statusText();
  $('#worlds-path').value = WORLD;
  $('#worlds-path-form').dispatchEvent(new Event('submit', { bubbles: true, cancelable: true }));
  await until(() => $('#worlds-count-terrain'), 'the coverage');
  report.hintGone = !$('#worlds-error');

  const canvas = $('#worlds-canvas');
  canvas.focus();
  const key = (k, shiftKey = false) => canvas.dispatchEvent(new KeyboardEvent('keydown', { key: k, shiftKey, bubbles: true, cancelable: true }));
  const view = () => ({ ...worldsMap().view });
  worldsMap().show({ centerX: 4.5, centerZ: 4.5, pixelsPerChunk: 16 });
  const start = view();
  key('+');
  report.zoomedIn = worldsMap().view.pixelsPerChunk > start.pixelsPerChunk;
  key('-');
  report.zoomedBack = Math.abs(worldsMap().view.pixelsPerChunk - start.pixelsPerChunk) < 1e-9;
  const before = view();
  key('ArrowRight');
  report.pannedRight = worldsMap().view.centerX > before.centerX && worldsMap().view.centerZ === before.centerZ;
  key('ArrowLeft');
  // Mark from the centre chunk with Shift+arrows, then open it with Enter.
  const centre = { x: Math.floor(worldsMap().view.centerX), z: Math.floor(worldsMap().view.centerZ) };
  key('ArrowRight', true);
  key('ArrowRight', true);
  key('ArrowDown', true);
  const sel = worldsMap().selection;
  report.mark = sel && [sel.minChunkX - centre.x, sel.minChunkZ - centre.z, sel.width, sel.depth];
  report.readout = text('#worlds-readout');
  key('Enter');
  await until(() => worldsChunkView().chunk, 'the chunk under the keyboard');
  report.opened = [worldsChunkView().chunk.chunkX - centre.x, worldsChunkView().chunk.chunkZ - centre.z];
  await until(() => !worldsChunkView().busy, 'the chunk read');
  // Without a profile the 3D tab still shows the chunk, in the missing-texture material.
  $('#worlds-chunk-tab-3d').click();
  await until(() => !worldsMeshView().busy && (worldsMeshView().mesh || worldsMeshView().message), 'the mesh');
  report.mesh = { quads: worldsMeshView().mesh?.quads.count ?? 0, message: worldsMeshView().message,
    note: worldsMeshView().clientNote };
  $('#worlds-chunk-tab-levels').click();

  // Surface of the marks, then Light: the panel stays where it was.
  worldsMap().select(0, 0, 7, 7);
  $('#worlds-surface-scan').click();
  await until(() => $('#worlds-mode-light'), 'the surface');
  const panel = $('#worlds-panel');
  panel.scrollTop = 0;
  $('#worlds-mode-light').scrollIntoView({ block: 'nearest' });
  const scrolled = panel.scrollTop;
  const modeButton = $('#worlds-mode-light');
  modeButton.click();
  report.panelKept = panel === $('#worlds-panel') && $('#worlds-mode-light') === modeButton;
  // Not back at the top: the panel stays, and the facts the mode changed are in view.
  const facts = $('#worlds-surface-facts').getBoundingClientRect();
  const box = panel.getBoundingClientRect();
  report.scrollKept = panel.scrollTop >= scrolled - 1 && scrolled > 0 && facts.top >= box.top - 1 && facts.bottom <= box.bottom + 1;
  report.lightActive = $('#worlds-mode-light').classList.contains('is-active');
  report.legend = text('#worlds-legend-colours');
  report.chunkColours = text('#worlds-chunk-colours');
  report.footerPresses = getComputedStyle($('#worlds-readout').parentElement).pointerEvents;
  $('#worlds-mode-blocks').click();
  $('#worlds-chunk-close').click();
  if (SHOTS) {
    panel.scrollTop = 0;
    await screenshot(`${SHOTS}/worlds-1600x1000.png`, 1600, 1000);
    await screenshot(`${SHOTS}/worlds-1024x700.png`, 1024, 700);
    report.surfaceButtonInView = $('#worlds-surface-scan').getBoundingClientRect().bottom <= innerHeight;
  }
)JS";

// What the map says for a saves/ folder, a dimension without region files
// and a custom dimension not yet scanned; then a click on the dimension
// select while it is disabled and the page's thread is busy (as when the
// area draws a large world): WebKit hands the click over only when the
// thread is free, by which time the select is enabled again.
constexpr const char* kMessagesScript = R"JS(
const choose = (value) => {
  const select = $('#worlds-dimension');
  select.value = value;
  select.dispatchEvent(new Event('change', { bubbles: true }));
};
const open = (path) => {
  $('#worlds-path').value = path;
  $('#worlds-path-form').dispatchEvent(new Event('submit', { bubbles: true, cancelable: true }));
};
const map = () => ({ title: text('#worlds-empty-title'), text: text('#worlds-empty-text'), shown: !$('#worlds-empty').hidden,
  error: $('#worlds-empty').classList.contains('is-error') });
const shots = async (name) => {
  for (const [width, height] of SHOTS ? [[1600, 1000], [1024, 700]] : []) {
    await screenshot(`${SHOTS}/${name}-${width}x${height}.png`, width, height);
  }
};
  await until(() => document.body.dataset.ready === 'true', 'the page to start');
  $('#nav-worlds').click();
  await until(() => $('#worlds-open'), 'the Worlds area');
  open(SAVES);
  await until(() => $('#worlds-error') && $('#worlds-progress').hidden, 'the advice for a saves folder');
  report.saves = map();
  // The World card says it in the page's words, which say all the program's did.
  report.savesCard = failureOf('#worlds-error');
  await shots('worlds-saves');
  // The folder that holds saves/, as a launcher instance or a game folder
  // is chosen by mistake, leads to the worlds there; a folder that is not
  // there says so.
  open(SAVES.replace(/\/saves$/, ''));
  await until(() => $('#worlds-error') && $('#worlds-progress').hidden && text('#worlds-empty-title') !== report.saves.title,
    'the advice for an instance');
  report.instance = map();
  report.instanceCard = failureOf('#worlds-error');
  await shots('worlds-instance');
  open(`${SAVES}/gone`);
  await until(() => $('#worlds-error') && $('#worlds-progress').hidden && text('#worlds-empty-title') !== report.instance.title,
    'the advice for a missing folder');
  report.missing = map();
  report.missingStatus = statusText();

  open(WORLD);
  await until(() => $('#worlds-count-terrain'), 'the coverage');
  choose('end');
  await until(() => text('#worlds-dimension-id') === 'minecraft:the_end' && $('#worlds-progress').hidden, 'the End');
  report.end = map();
  choose('custom');
  await until(() => $('#worlds-custom-id'), 'the custom fields');
  report.custom = map();
  // Nothing of the End stays in the World card or the status line.
  await wait(50);
  report.customCard = { dimension: text('#worlds-dimension-id'), regionRoot: text('#worlds-region-root'),
    revision: Boolean($('#worlds-revision')), counts: Boolean($('#worlds-count-regions')), note: text('#worlds-not-scanned'),
    status: statusText() };
  await shots('worlds-custom');
  const id = $('#worlds-custom-id');
  id.value = 'mymod:deep';
  id.dispatchEvent(new Event('change', { bubbles: true }));
  report.customTyped = map();
  choose('overworld');
  await until(() => text('#worlds-dimension-id') === 'minecraft:overworld' && $('#worlds-progress').hidden, 'the Overworld');
  report.overworld = map();

  const select = $('#worlds-dimension');
  const reached = [];
  for (const type of ['mousedown', 'click']) select.addEventListener(type, () => reached.push(type));
  // What each press landed on, seen before the page decides to drop it.
  const pressed = [];
  addEventListener('pointerdown', (event) => pressed.push(event.target.id || event.target.tagName), true);
  const centre = () => {
    const box = select.getBoundingClientRect();
    return { x: Math.round(box.left + box.width / 2), y: Math.round(box.top + box.height / 2) };
  };
  select.disabled = true;
  await invoke('test_seam_report', { report: { phase: 'busy', ...centre() } });
  const start = performance.now();
  while (performance.now() - start < 3000) {}
  select.disabled = false;
  await wait(2500);
  await invoke('test_seam_report', { report: { phase: 'free', value: select.value, reached: [...reached],
    pressed: [...pressed], connected: select.isConnected, ...centre() } });
  await until(() => reached.includes('mousedown'), 'a click on the enabled select');
  report.phase = 'end';
  report.reached = reached;
)JS";

// A landscape the surface can show: grass on dirt on stone around Y 64,
// water where the ground dips below the sea; every third chunk is not
// light-complete.
void write_landscape(const fs::path& folder, int region_x, int region_z, int chunks) {
  // Only the first chunks by chunks corner of the region is filled. The call with region (-3, 2)
  // and 2 chunks covers chunk x -96 to -95 and z 64 to 65, the very area the kill script marks;
  // change one and the other must follow.
  RegionWriter writer;
  for (int cz = 0; cz < chunks; ++cz) {
    for (int cx = 0; cx < chunks; ++cx) {
      // Block coordinates of the chunk's corner in the world, not in the region, so the hills run
      // on across chunk borders and negative regions work too: region -3, chunk 0 gives (-3 * 32 +
      // 0) * 16 = -1536.
      const int base_x = (region_x * 32 + cx) * 16, base_z = (region_z * 32 + cz) * 16;
      // A column index runs along x first: column 35 is x 3, z 2 within the chunk.
      auto height = [=](std::size_t column) {
        const double x = base_x + double(column % 16), z = base_z + double(column / 16);
        // The waves add at most 9 either way, so the ground stays between Y 54 and 72. That range
        // must remain inside the two sections written below, which span Y 48 to 79. At block (0,
        // 0) the sum is 0 + 4, which gives 67.
        return 63 + int(std::lround(5 * std::sin(x / 23.0) + 4 * std::cos(z / 17.0)));
      };
      // Describes one section of 16 block layers. The numbers that its block function returns are
      // positions in the palette list, so reordering the palette changes the landscape without any
      // compile error.
      auto layer = [&](int section) {
        return testing::SectionSpec{
            .y = section,
            .palette = {"minecraft:air", "minecraft:stone", "minecraft:dirt", "minecraft:grass_block", "minecraft:water"},
            .at = [=](std::size_t column, int y) -> std::uint32_t {
              // Section-relative y to world Y: section 4, y 3 is 67. The function captures by
              // copy, so it carries its own section number and height function rather than
              // pointing at the loop's locals.
              const int world_y = section * 16 + y;
              const int h = height(column);
              // The order of the tests matters, as each one relies on those before it having
              // failed. With a height of 67, stone reaches up to 63, dirt fills 64 to 66, grass
              // lies at 67 and air is above.
              if (world_y < h - 3) return 1;
              if (world_y < h) return 2;
              // Ground that ends up under water is topped with dirt instead of grass. A height of
              // 62 is still grass, since water fills no higher than 62.
              if (world_y == h) return h < 62 ? 2 : 3;
              // Reached only above the ground. With a height of 58, water fills 59 to 62 and air
              // starts at 63; with a height of 62 or more no water appears at all.
              return world_y <= 62 ? 4 : 0;
            },
            .biomes = {"minecraft:plains"}};
      };
      // The slot in the region goes row by row, 32 chunks to a row, so chunk (2, 1) is slot 34.
      // The last argument is false when cx + cz divides by 3, as for (0, 0), (3, 0) and (2, 1);
      // the mouse test counts on exactly this pattern for its warning line.
      writer.put(cz * 32 + cx, testing::chunk_with_sections({layer(3), layer(4)}, (cx + cz) % 3 != 0));
    }
  }
  // Chunks are only gathered by the loops above; the region file is written once, when all of them
  // are in.
  writer.write(folder, region_x, region_z);
}

// Makes the world the tests share, and returns its path. It has Overworld and Nether regions but
// none in DIM1, which the message test needs for its empty End. The world sits inside a folder
// named saves, so its parent can serve as the wrong folder that a user picks.
fs::path write_world(const TempDir& dir) {
  // The temporary directory is resolved first because canonical needs a path that exists, and
  // saves/Test World does not yet. Tests compare this path as text with what the page shows, so a
  // symbolic link left in it could make equal folders look different.
  const fs::path world = fs::canonical(dir.path()) / "saves" / "Test World";
  testing::write_level_dat(world);
  // Twelve chunks a side is more than the 8 by 8 area that the scripts mark and scan, so every
  // marked chunk exists.
  write_landscape(world / "region", 0, 0, 12);
  write_landscape(world / "DIM-1" / "region", -3, 2, 2);
  return world;
}

// `display`: the X server to show the window on, else $DISPLAY.
ChildProcess start_program(const TempDir& dir, const std::string& script, const json& answers,
                           const std::string& display = "") {
  // Both files go into the test's directory under fixed names, so a second start with the same
  // directory replaces the script and answers of the first.
  testing::write_file(dir / "test.js", testing::page_test_script(kImports, script));
  // The answers stand in for the dialog that chooses a world folder. Scripts that press the open
  // button need one for each press; those that type a path pass an empty array.
  testing::write_file(dir / "answers.json", answers.dump());
  auto env = testing::program_env(dir);
  // Added only when a server is named, so the window appears on the same server that the test's
  // mouse acts on.
  if (!display.empty()) env.emplace_back("DISPLAY", display);
  return ChildProcess(STRANDEL_PROGRAM_PATH,
                      {"--test-script", (dir / "test.js").string(), "--test-dialog-answers",
                       (dir / "answers.json").string()},
                      env);
}

// A script with the world's saves/ folder, the world and the screenshot
// folder (empty unless asked for) as SAVES, WORLD and SHOTS.
std::string saves_script(const fs::path& world, const char* body) {
  // Read from the environment of the test itself and handed to the page as a constant, since the
  // script's own text is fixed.
  const char* shots = std::getenv("STRANDEL_SHOTS_DIR");
  // Dumping each path as JSON yields a quoted, escaped string that is also a valid JavaScript
  // literal, so the space in Test World or a quote in a path cannot break the script. The
  // constants must come before the body that uses them.
  return "const SAVES = " + json(world.parent_path().string()).dump() + ";\nconst WORLD = " + json(world.string()).dump() +
         ";\nconst SHOTS = " + json(shots ? shots : "").dump() + ";\n" + body;
}

// Picks a dimension twice with real pointer events, once by two clicks and once by press, drag and
// release, because the two gestures close the list differently. The script keeps the select
// element it found at first and compares it after each pick, which shows whether the page replaced
// it.
TEST(WorldsPageWindowTest, PickingADimensionWithTheMouseAfterASurfaceScanKeepsThePage) {
  if (!std::getenv("DISPLAY")) GTEST_SKIP() << "no display (window tests run under xvfb-run)";
  // A server of its own keeps the pointer away from other windows and from the user. Locals are
  // destroyed in reverse order, so the program goes first, then its directory, the session and at
  // last the server; keep the declarations in this order.
  testing::PrivateXServer server(1600, 1000);
  ASSERT_TRUE(server.running()) << "no X server of its own for the mouse";
  testing::X11Session x11(server.display());
  ASSERT_TRUE(x11.connected());
  TempDir dir;
  const fs::path world = write_world(dir);
  // A second answer for the page that a crash would load again.
  ChildProcess program = start_program(
      dir, kMouseScript, json::array({{{"path", world.string()}}, {{"path", world.string()}}}), server.display());
  // The long limit covers starting the program, opening the world and scanning 64 chunks. The
  // script reports only once the surface is there, so the pick that follows has something to
  // clear.
  auto ready = testing::read_page_report(program, kTestReportPrefix, 300s);
  ASSERT_TRUE(ready.has_value()) << "the page never reported";
  ASSERT_FALSE(ready->contains("error")) << (*ready)["error"];
  ASSERT_EQ((*ready)["phase"], "ready");
  auto window = x11.find_window(program.pid(), 10s);
  ASSERT_TRUE(window.has_value());
  // The page gives positions relative to its own view, while the mouse works in the coordinates of
  // the whole screen. Adding the window's origin converts them: a window at (100, 50) and a select
  // at (40, 200) give (140, 250).
  const auto [left, top] = x11.origin(*window);

  const int select_x = left + (*ready)["x"].get<int>(), select_y = top + (*ready)["y"].get<int>();

  // A click opens the list, a click on its second row picks The Nether.
  auto before = x11.popups();
  // The pop-ups open beforehand must be noted before this click, or the list could not be told
  // apart from them.
  x11.click(select_x, select_y);
  auto list = x11.new_popup(before, 10s);
  ASSERT_TRUE(list.has_value()) << "the drop-down list did not open";
  // The list is taken as four rows of equal height, and 1.5 / 4 is the middle of the second. For a
  // list 100 high that is 37, within the row from 25 to 50. Adding a dimension to the list means
  // changing the 4 here and in the other picks.
  x11.click(list->x + list->width / 2, list->y + int(list->height * 1.5 / 4));

  // Sent once the page shows the id of the Nether, after which the script goes straight on to wait
  // for the End.
  auto nether = testing::read_page_report(program, kTestReportPrefix, 120s);
  ASSERT_TRUE(nether.has_value()) << "the page never reported after the pick";
  ASSERT_FALSE(nether->contains("error")) << (*nether)["error"];
  // A page loaded anew would run the script from its beginning and report ready again, so the
  // phase alone gives a restart away. The load count below confirms it.
  ASSERT_EQ((*nether)["phase"], "nether") << "the page started again: its web process died";
  EXPECT_EQ((*nether)["load"], 1);
  EXPECT_TRUE((*nether)["sameSelect"].get<bool>()) << "the drop-down list was replaced while its pop-up closed";
  EXPECT_EQ((*nether)["label"], "The Nether");
  // What belonged to the Overworld is gone with it.
  EXPECT_TRUE((*nether)["surface"].is_null());
  EXPECT_TRUE((*nether)["selection"].is_null());
  // With the marks gone, there is nothing chosen for a surface scan to work on, so its button must
  // be off.
  EXPECT_TRUE((*nether)["scanSurfaceDisabled"].get<bool>());
  // 21 of the 64 marked chunks are not light-complete: one line, not 21.
  ASSERT_EQ((*nether)["unlit"].size(), 1u) << (*nether)["unlit"];
  // Among 0 to 7 the remainders by 3 occur 3, 3 and 2 times, so the pairs whose sum divides by 3
  // number 3 * 3 + 3 * 2 + 2 * 3 = 21. The line names the first four, row by row: three in row 0,
  // then (2, 1). The script read this text before the pick.
  EXPECT_TRUE((*nether)["unlit"][0].get<std::string>().starts_with("21 chunks (0, 0; 3, 0; 6, 0; 2, 1; \u2026)"))
      << (*nether)["unlit"][0];

  // Pressed on the list, dragged to its third row and let go there: The End.
  before = x11.popups();
  // The pointer was left where the list had been, so it has to return to the select before
  // pressing.
  x11.move(select_x, select_y);
  // A short pause lets the program take in the movement before the press arrives.
  std::this_thread::sleep_for(100ms);
  x11.press();
  // The button stays down while the list opens; releasing it here would turn the drag into a plain
  // click.
  list = x11.new_popup(before, 10s);
  ASSERT_TRUE(list.has_value()) << "the drop-down list did not open again";
  // The pointer travels down in ten small moves, as a hand would, rather than in one jump. For a
  // list 100 high the target is 62, the middle of the third row, and the steps land at 6, 12, 18
  // and so on.
  for (int step = 1; step <= 10; ++step) {
    x11.move(list->x + list->width / 2, list->y + int(list->height * 2.5 / 4 * step / 10));
    std::this_thread::sleep_for(20ms);
  }
  // Letting go over the third row is what makes the choice; no click follows.
  x11.release();
  auto end = testing::read_page_report(program, kTestReportPrefix, 120s);
  ASSERT_TRUE(end.has_value()) << "the page never reported after the second pick";
  ASSERT_FALSE(end->contains("error")) << (*end)["error"];
  ASSERT_EQ((*end)["phase"], "end") << "the page started again: its web process died";
  EXPECT_EQ((*end)["load"], 1);
  EXPECT_TRUE((*end)["sameSelect"].get<bool>());
  EXPECT_EQ((*end)["label"], "The End");
  // Closing must still end the program normally, so a crash during shutdown fails the test as
  // well.
  EXPECT_EQ(x11.close_and_wait(program), std::optional<int>(0));
}

// Kills the web process while the world is open and expects the program to load the page again by
// itself. The script runs afresh in the new page, sees a load count of 2, skips all the steps that
// opened the world and only reports what has come back.
TEST(WorldsPageWindowTest, AKilledWebProcessComesBackToWorldsWithItsWorld) {
  if (!std::getenv("DISPLAY")) GTEST_SKIP() << "no display (window tests run under xvfb-run)";
  // No mouse is used here, so the display given by the environment will do.
  testing::X11Session x11;
  ASSERT_TRUE(x11.connected());
  TempDir dir;
  const fs::path world = write_world(dir);
  // One dialog answer is enough, because only the first page presses the open button; the second
  // must find the world without asking. The inner braces make an object with a path, and
  // json::array keeps it wrapped in a list.
  ChildProcess program = start_program(dir, kKillScript, json::array({{{"path", world.string()}}}));
  // By this report the script has marked the chunks and waited 700 ms more, and it then sits in a
  // long wait. The kill must come after it, or there would be no settled state to return to.
  auto before = testing::read_page_report(program, kTestReportPrefix, 300s);
  ASSERT_TRUE(before.has_value()) << "the page never reported";
  ASSERT_FALSE(before->contains("error")) << (*before)["error"];
  ASSERT_EQ((*before)["phase"], "before");

  ASSERT_TRUE(testing::kill_web_processes(program)) << "no web process found";

  // The old page can send nothing more, so the next report comes from the page loaded in its
  // place. The time limit is long because that page has to start and open the world again.
  auto after = testing::read_page_report(program, kTestReportPrefix, 300s);
  ASSERT_TRUE(after.has_value()) << "the page never came back";
  ASSERT_FALSE(after->contains("error")) << (*after)["error"];
  EXPECT_EQ((*after)["load"], 2);
  EXPECT_EQ((*after)["area"], "Worlds");
  EXPECT_EQ((*after)["hash"], "#/worlds");
  EXPECT_EQ((*after)["root"], world.string());
  EXPECT_EQ((*after)["dimension"], "nether");
  // The marks lie in region (-3, 2): -96 is -3 * 32, and 65 is 2 * 32 + 1. A negative and a
  // positive edge are checked, so a lost sign would show.
  EXPECT_EQ((*after)["selection"]["minChunkX"], -96);
  EXPECT_EQ((*after)["selection"]["maxChunkZ"], 65);
  EXPECT_EQ(x11.close_and_wait(program), std::optional<int>(0));
}

// Sends key events to the map canvas from within the page, so it needs no mouse. One script run
// gathers every result into a single report, and the checks here only read it; a failed wait in
// the script arrives as an error instead.
TEST(WorldsPageWindowTest, TheMapTakesKeysAndTheAdviceNamesTheWorlds) {
  if (!std::getenv("DISPLAY")) GTEST_SKIP() << "no display (window tests run under xvfb-run)";
  testing::X11Session x11;
  ASSERT_TRUE(x11.connected());
  TempDir dir;
  const fs::path world = write_world(dir);
  // Two folders beside the world, one with a level.dat and one without. The advice must list the
  // first and leave out the second, which proves that it looks inside the folders and does not
  // just list them.
  testing::write_level_dat(world.parent_path() / "Other World");
  fs::create_directories(world.parent_path() / "not a world");
  const char* shots = std::getenv("STRANDEL_SHOTS_DIR");
  ChildProcess program = start_program(dir, saves_script(world, kKeysScript), json::array());
  auto read = testing::read_page_report(program, kTestReportPrefix, 300s);
  ASSERT_TRUE(read.has_value()) << "the page never reported";
  json report = *read;
  ASSERT_FALSE(report.contains("error")) << report["error"];

  EXPECT_EQ(report["hint"],
            "This folder has no level.dat. Choose the world folder inside saves/. Worlds here: Other World, Test World.");
  // The status line must give the same words as the card.
  EXPECT_EQ(report["hintStatus"], report["hint"]);
  EXPECT_TRUE(report["hintGone"].get<bool>());
  EXPECT_TRUE(report["zoomedIn"].get<bool>());
  EXPECT_TRUE(report["zoomedBack"].get<bool>());
  EXPECT_TRUE(report["pannedRight"].get<bool>());
  // Offset from the centre chunk, then width and depth. Two steps right and one down with Shift,
  // starting from the centre, cover 3 by 2 chunks and leave the corner at the start. json builds
  // an array from these plain numbers.
  EXPECT_EQ(report["mark"], json({0, 0, 3, 2}));
  // Enter opens the chunk where the keyboard ended up, two right and one down, not the one where
  // marking began.
  EXPECT_EQ(report["opened"], json({2, 1}));
  EXPECT_TRUE(report["readout"].get<std::string>().starts_with("Chunk ")) << report["readout"];
  EXPECT_TRUE(report["panelKept"].get<bool>());
  // True only if the panel had been scrolled away from its top beforehand, so a panel too short to
  // scroll fails here instead of passing without a test.
  EXPECT_TRUE(report["scrollKept"].get<bool>());
  EXPECT_TRUE(report["lightActive"].get<bool>());
  EXPECT_EQ(report["legend"], "Surface: workbench colours (no profile)");
  EXPECT_EQ(report["chunkColours"],
            "Colours: the workbench\u2019s own (pick a source profile in Sources for the blocks\u2019 textures).");
  // No profile is chosen in this run, yet the chunk must still give a mesh with faces and no
  // message in place of it; the note then tells the user why it looks plain.
  EXPECT_GT(report["mesh"]["quads"].get<int>(), 0);
  EXPECT_TRUE(report["mesh"]["message"].is_null()) << report["mesh"]["message"];
  EXPECT_NE(report["mesh"]["note"].get<std::string>().find("blocks show as checkerboards"), std::string::npos);
  EXPECT_EQ(report["footerPresses"], "none") << "the legend and readout must not take the map's presses";
  // The script sets this value only in the part that takes screenshots. In other runs the key is
  // absent, and reading it as a bool would throw.
  if (shots) {
    EXPECT_TRUE(report["surfaceButtonInView"].get<bool>()) << "Scan surface below the fold at 1024 x 700";
  }
  EXPECT_EQ(x11.close_and_wait(program), std::optional<int>(0));
}

// The script first walks through the wrong folders and unscanned dimensions, storing what the map
// says each time, and only then disables the select and blocks its thread. The clicks therefore
// come first in this test and the checks of the messages last, when the final report brings them
// all.
TEST(WorldsPageWindowTest, TheMapSaysWhatToDoAndADisabledSelectTakesNoClick) {
  if (!std::getenv("DISPLAY")) GTEST_SKIP() << "no display (window tests run under xvfb-run)";
  testing::PrivateXServer server(1600, 1000);
  ASSERT_TRUE(server.running()) << "no X server of its own for the mouse";
  testing::X11Session x11(server.display());
  ASSERT_TRUE(x11.connected());
  TempDir dir;
  const fs::path world = write_world(dir);
  testing::write_level_dat(world.parent_path() / "Other World");
  ChildProcess program = start_program(dir, saves_script(world, kMessagesScript), json::array(), server.display());
  // Sent just before the page starts its 3 second loop, with the select already disabled.
  auto busy = testing::read_page_report(program, kTestReportPrefix, 300s);
  ASSERT_TRUE(busy.has_value()) << "the page never reported";
  ASSERT_FALSE(busy->contains("error")) << (*busy)["error"];
  ASSERT_EQ((*busy)["phase"], "busy");
  auto window = x11.find_window(program.pid(), 10s);
  ASSERT_TRUE(window.has_value());
  const auto [left, top] = x11.origin(*window);
  const int select_x = left + (*busy)["x"].get<int>(), select_y = top + (*busy)["y"].get<int>();

  // Clicked while disabled and busy: no list, then or once the page is free.
  std::this_thread::sleep_for(500ms);
  // Noted half a second after the report, so the click falls inside the 3 seconds for which the
  // page is blocked. Were it to come after the select is enabled again, the list would rightly
  // open.
  auto before = x11.popups();
  x11.click(select_x, select_y);
  // Comes after the loop ends and a further 2.5 seconds pass with the select enabled, which gives
  // a held-back click time to be delivered.
  auto free = testing::read_page_report(program, kTestReportPrefix, 60s);
  ASSERT_TRUE(free.has_value()) << "the page never reported after the busy time";
  ASSERT_FALSE(free->contains("error")) << (*free)["error"];
  // Compared with the pop-ups noted before the click, so a list that opened at any time since and
  // is still up counts as a failure.
  EXPECT_FALSE(x11.new_popup(before, 1s).has_value()) << "the list opened for a click made while it was disabled";
  EXPECT_EQ((*free)["value"], "overworld");
  // Neither mousedown nor click may have got to the select. This means something only together
  // with the two checks below, which show that the press did arrive and that the listeners sat on
  // the element still in the page.
  EXPECT_EQ((*free)["reached"], json::array());
  // The press did land on the drop-down: it was dropped, not missed.
  EXPECT_EQ((*free)["pressed"], json({"worlds-dimension"}));
  // Had the select been replaced, its listeners would hang on a detached element and the empty
  // list above would prove nothing. The rest of the test needs them too, so it stops here.
  ASSERT_TRUE((*free)["connected"].get<bool>()) << "the drop-down was drawn anew under the test";

  // Enabled, a click opens the list as ever; its first row closes it. The
  // click goes where the drop-down is now, should the page have moved it.
  before = x11.popups();
  // Uses the position from the second report together with the window origin found earlier, so the
  // window itself must not have moved.
  x11.click(left + (*free)["x"].get<int>(), top + (*free)["y"].get<int>());
  auto list = x11.new_popup(before, 30s);
  ASSERT_TRUE(list.has_value()) << "the enabled list did not open; the page said " << free->dump();
  // The middle of the first of four rows, 12 for a list 100 high. That is the Overworld, already
  // chosen, so the list closes without a change of dimension.
  x11.click(list->x + list->width / 2, list->y + int(list->height * 0.5 / 4));
  auto read = testing::read_page_report(program, kTestReportPrefix, 60s);
  ASSERT_TRUE(read.has_value()) << "the page never reported";
  json report = *read;
  ASSERT_FALSE(report.contains("error")) << report["error"];

  // Names come in alphabetical order, although Test World was made first.
  const std::string hint = "This folder has no level.dat. Choose the world folder inside saves/. Worlds here: Other World, Test World.";
  // Whole objects are compared, so an extra or missing key fails too. The error flag is false
  // throughout these messages: they are shown as advice, not in the error style.
  EXPECT_EQ(report["saves"], json({{"title", "Not a world folder"}, {"text", hint}, {"shown", true}, {"error", false}}));
  // A null next means that the card offers no separate next step, because the message already says
  // what to do.
  EXPECT_EQ(report["savesCard"], json({{"message", hint}, {"next", nullptr}}));
  const fs::path saves = world.parent_path();
  // The script opened the folder above saves here, so the advice has to spell out where the worlds
  // are.
  const std::string instance = "This is a launcher instance. Choose one of its worlds in " + saves.string() +
                               ": Other World, Test World.";
  EXPECT_EQ(report["instance"], json({{"title", "A launcher instance, not a world"}, {"text", instance}, {"shown", true},
                                      {"error", false}}));
  EXPECT_EQ(report["instanceCard"], json({{"message", instance}, {"next", nullptr}}));
  const std::string gone = "The folder " + (saves / "gone").string() +
                           " does not exist. Check the path, or press Open world\u2026 to choose it.";
  EXPECT_EQ(report["missing"], json({{"title", "No such folder"}, {"text", gone}, {"shown", true}, {"error", false}}));
  EXPECT_EQ(report["missingStatus"], gone);
  // The world was written without a DIM1 folder, so this is a scanned dimension that turned out
  // empty, unlike the custom one below, which has not been scanned.
  EXPECT_EQ(report["end"], json({{"title", "No region files"}, {"text", "Nothing is generated in DIM1/region yet."},
                                 {"shown", true}, {"error", false}}));
  EXPECT_EQ(report["custom"], json({{"title", "Not scanned yet"}, {"text", "Type the dimension id, such as mymod:deep."},
                                    {"shown", true}, {"error", false}}));
  // The End was shown just before, so any leftover of its id, folder, revision or counts would
  // turn up here in place of null and false.
  EXPECT_EQ(report["customCard"],
            json({{"dimension", nullptr}, {"regionRoot", nullptr}, {"revision", false}, {"counts", false},
                  {"note", "The dimension chosen is not scanned yet: its regions, counts and revision show once you press Scan."},
                  {"status", "Ready"}}));
  // The id is split at its colon to form the folder: mymod:deep leads to
  // dimensions/mymod/deep/region.
  EXPECT_EQ(report["customTyped"]["text"], "Press Scan to see which chunks exist in dimensions/mymod/deep/region.");
  // This dimension has chunks to draw, so the message over the map must be hidden again.
  EXPECT_FALSE(report["overworld"]["shown"].get<bool>());
  // Only the first event is checked, since the script may finish as soon as the mousedown arrives,
  // with or without the click after it.
  EXPECT_EQ(report["reached"][0], "mousedown");
  EXPECT_EQ(x11.close_and_wait(program), std::optional<int>(0));
}

// The first run picks a profile; the second finds it picked again.
constexpr const char* kProfileScript = R"JS(
  await until(() => document.body.dataset.ready === 'true', 'the page to start');
  if (!FIRST) {
    await until(() => sourceSelection().profilePath === PROFILE && sourceSelection().summary, 'the profile picked again');
    report.profile = sourceSelection().profilePath;
    report.name = sourceSelection().summary.profileName;
  } else {
    let kept = false;
    addEventListener('qrn-settings-document-saved', (event) => {
      if (event.detail.document.settings?.sources?.profilePath === PROFILE) kept = true;
    });
    setSourceSelection({ profilePath: PROFILE, summary: { profileName: 'Test instance' } });
    await until(() => kept, 'the profile kept in the settings');
  }
)JS";

// Starts the program twice on one temporary directory, which holds its home folder and so its
// settings. The first run must wait until the page announces the saved settings; closing earlier
// could lose the choice that the second run looks for.
TEST(WorldsPageWindowTest, TheSourceProfileSurvivesARestart) {
  if (!std::getenv("DISPLAY")) GTEST_SKIP() << "no display (window tests run under xvfb-run)";
  testing::X11Session x11;
  ASSERT_TRUE(x11.connected());
  TempDir dir;
  const fs::path instance = fs::canonical(dir.path()) / "launcher/instances/Test instance";
  // Only empty folders in the shape of an instance; no mods or game files are needed for the
  // choice to be kept.
  fs::create_directories(instance / ".minecraft/mods");
  // The program is local to the loop body, so the first run is closed and gone before the second
  // starts with the same settings file.
  for (bool first : {true, false}) {
    // Both runs share one script body, and FIRST selects the half that runs. PROFILE is the exact
    // text that both the page and the checks below compare.
    std::string script = std::string("const FIRST = ") + (first ? "true" : "false") + ";\nconst PROFILE = " +
                         json(instance.string()).dump() + ";\n" + kProfileScript;
    ChildProcess program = start_program(dir, script, json::array());
    auto read = testing::read_page_report(program, kTestReportPrefix, 120s);
    ASSERT_TRUE(read.has_value()) << "the page never reported";
    ASSERT_FALSE(read->contains("error")) << (*read)["error"];
    // The first run sets neither value in its report, so reading them there would fail.
    if (!first) {
      EXPECT_EQ((*read)["profile"], instance.string());
      EXPECT_FALSE((*read)["name"].get<std::string>().empty());
    }
    EXPECT_EQ(x11.close_and_wait(program), std::optional<int>(0));
  }
  // Read after both runs, so it also shows that the second start did not drop the path or write
  // another over it.
  const json settings = json::parse(testing::read_file(dir / "home/.config/orven.strandel/qrn-settings.json"));
  EXPECT_EQ(settings["settings"]["sources"]["profilePath"], instance.string());
}

}  // namespace
}  // namespace strandel::worlds_page_window_test
