// The Preview area in the real program as a user drives it: dimensions
// picked on the real drop-down faster than the map is drawn, with the mouse
// and with the keyboard, end with the last one drawn whole and nothing of
// the ones before; the Terrain layer says why a stack without a terrain
// density function has nothing for it and draws one that has; a killed web
// process comes back to the same map.

#include <gtest/gtest.h>

#include <cstdio>
#include <cstdlib>
#include <filesystem>
#include <string>
#include <thread>
#include <vector>

#include "app/test_seam_commands.hpp"
#include "common/json.hpp"
#include "tests/app/x11_window.hpp"
#include "tests/support/app_env.hpp"
#include "tests/support/child_process.hpp"
#include "tests/support/page_program.hpp"
#include "tests/support/temp_dir.hpp"
#include "tests/support/zip_writer.hpp"

namespace strandel::preview_window_test {
namespace {

namespace fs = std::filesystem;
using namespace std::chrono_literals;
using testing::ChildProcess;
using testing::TempDir;

constexpr const char* kImports = R"JS(
import { followPreviewChange, previewController } from '../modules/preview_page.js';
import { visibleTiles } from '../modules/viewport.js';
)JS";

// A datapack whose Overworld names a terrain density function: the game's
// sloped cheese, the density its terrain is carved from.
fs::path write_terrain_datapack(const TempDir& dir) {
  const fs::path pack = dir / "terrain-pack.zip";
  testing::write_zip(pack, {{"pack.mcmeta", R"({"pack":{"pack_format":48,"description":"terrain"}})"},
                            {"data/minecraft/worldgen/density_function/overworld/map_simple_terrain.json",
                             R"("minecraft:overworld/sloped_cheese")"}});
  return pack;
}

// Helpers of the scripts below: the profile PACK opened in Sources and
// shown in the Preview, the Preview settled on its view, and what the
// Terrain button says.
constexpr const char* kPreviewHelpers = R"JS(
const c = previewController();
const settled = () => c.state.phase === 'done' && !c.needsRender() && c.state.stack;
async function previewPack() {
  $('#nav-sources').click();
  await until(() => $('#sources-path-form'), 'the Sources area');
  $('#sources-path').value = PACK;
  $('#sources-path-form').requestSubmit();
  await until(() => text('#sources-profile-path') === PACK && !$('#sources-preview').disabled, 'the datapack read');
  $('#sources-preview').click();
  await until(() => text('#area-title') === 'Preview', 'the Preview');
  await until(() => settled() && c.state.stack.payload.sourceProfilePath === PACK, 'the datapack drawn');
}
const TERRAIN = '#preview-layer button[data-value="terrain"]';
const activeLayer = () => $('#preview-layer button.is-active')?.dataset.value ?? null;
)JS";

// JS constants for a script: PACK and SHOTS (the folder screenshots go to,
// empty unless STRANDEL_SHOTS_DIR names one).
std::string with_pack(const fs::path& pack, const std::string& body) {
  const char* shots = std::getenv("STRANDEL_SHOTS_DIR");
  return "const PACK = " + json(pack.string()).dump() + ", SHOTS = " + json(shots ? shots : "").dump() + ";\n" +
         kPreviewHelpers + body;
}

// The first view drawn whole, then the test picks on the Dimension
// drop-down (PICKS changes in all); once the last one is in, the map has
// 60 s to settle (it takes a few on a busy machine; a stuck one never
// does), and the report says what it shows.
constexpr const char* kQuickPicksScript = R"JS(
  const load = await invoke('test_seam_page_load');
  await until(() => document.body.dataset.ready === 'true', 'the page to start');
  // The Overworld's stack is by far the largest to build: where quick picks
  // left the map stuck, its answer came after the picks that followed it,
  // while the last one was drawn. The page gets it that late here too,
  // whatever this machine's speed: an Overworld stack asked for during the
  // picks answers once the last pick's tiles are asked for.
  let picks = 0;
  let drawing = null;
  const lastDrawn = new Promise((resolve) => { drawing = resolve; });
  const answer = globalThis.fetch;
  globalThis.fetch = async (url, options) => {
    const name = String(url).split('/').pop();
    const held = picks > 0 && name === 'load_vanilla_preview_stack'
      && JSON.parse(options.body).dimension === 'minecraft:overworld';
    if (picks >= PICKS && name === 'sample_preview_tile') drawing();
    const response = await answer(url, options);
    if (held) await Promise.race([lastDrawn, wait(5000)]);
    return response;
  };
  const c = previewController();
  // A sample a pixel: a view takes seconds to draw on any machine, so the
  // End picked first is still being drawn when the next picks come, as it
  // was where the map stuck.
  c.setTuning({ pixelsPerSample: 1 });
  followPreviewChange();
  await until(() => c.state.phase === 'done' && c.state.lastRender?.complete && !c.needsRender(), 'the first view');
  const select = $('#preview-dimension');
  const changes = [];
  select.addEventListener('change', () => {
    picks++;
    changes.push(`${select.value.replace('minecraft:', '')} ${Math.round(performance.now())}`);
  });
  if (KEYBOARD) select.focus();
  const box = select.getBoundingClientRect();
  await invoke('test_seam_report', { report: { phase: 'ready',
    x: Math.round(box.left + box.width / 2), y: Math.round(box.top + box.height / 2) } });
  await until(() => picks >= PICKS, 'the picks');
  const picked = performance.now();
  while (performance.now() - picked < 60000 && !(c.state.phase === 'done' && !c.needsRender())) await wait(50);
  report.settledMs = Math.round(performance.now() - picked);
  report.changes = changes;
  report.load = load;
  report.picks = picks;
  report.phase = c.state.phase;
  report.status = statusText();
  report.dimension = c.state.viewport.dimension;
  report.sameSelect = $('#preview-dimension') === select;
  report.label = select.selectedOptions[0].textContent;
  // Every tile of the view, by the sample at its middle; and every tile the
  // map draws, dimmed ones too, by its biomes.
  const tiles = visibleTiles(c.state.viewport, c.grid());
  report.visibleTiles = tiles.length;
  report.missingTiles = tiles.filter((t) => !c.sampleAt((t.minX + t.maxX) * 2, (t.minZ + t.maxZ) * 2)).length;
  const endBiomes = ['minecraft:end_barrens', 'minecraft:end_highlands', 'minecraft:end_midlands', 'minecraft:small_end_islands',
    'minecraft:the_end'];
  report.foreignBiomes = [...new Set([...c.drawableTiles(), ...c.fadingTiles()].flatMap((e) => e.tile.biomePalette))]
    .filter((id) => !endBiomes.includes(id)).sort();
)JS";

struct QuickPicks {
  const char* input;
  int changes;  // change events the drop-down sends for the four picks
};

class PreviewQuickPicksTest : public ::testing::TestWithParam<QuickPicks> {};

// The End, 0.6 s later the Overworld, 0.15 s later the Nether, 0.15 s later
// the End again (the mouse's list takes a moment to open, which puts its
// last two picks a few tenths later).
TEST_P(PreviewQuickPicksTest, TheLastDimensionPickedIsDrawnWholeAndNothingBefore) {
  if (!std::getenv("DISPLAY")) GTEST_SKIP() << "no display (window tests run under xvfb-run)";
  const QuickPicks param = GetParam();
  const bool keyboard = std::string(param.input) == "keyboard";
  testing::PrivateXServer server(1600, 1000);
  ASSERT_TRUE(server.running()) << "no X server of its own for the mouse and keyboard";
  testing::X11Session x11(server.display());
  ASSERT_TRUE(x11.connected());
  TempDir dir;
  const std::string script = std::string("const KEYBOARD = ") + (keyboard ? "true" : "false") +
                             ", PICKS = " + std::to_string(param.changes) + ";\n" + kQuickPicksScript;
  testing::write_file(dir / "test.js", testing::page_test_script(kImports, script));
  auto env = testing::program_env(dir);
  env.emplace_back("DISPLAY", server.display());
  ChildProcess program(STRANDEL_PROGRAM_PATH, {"--test-script", (dir / "test.js").string()}, env);
  auto ready = testing::read_page_report(program, kTestReportPrefix, 300s);
  ASSERT_TRUE(ready.has_value()) << "the page never reported";
  ASSERT_FALSE(ready->contains("error")) << (*ready)["error"];
  auto window = x11.find_window(program.pid(), 10s);
  ASSERT_TRUE(window.has_value());
  const auto [left, top] = x11.origin(*window);
  const int select_x = left + (*ready)["x"].get<int>(), select_y = top + (*ready)["y"].get<int>();

  // Rows of the list: Overworld, The Nether, The End.
  const int overworld = 0, nether = 1, end = 2;
  // Each pick lands at its time: the mouse opens the list before and clicks
  // the row then; the keyboard moves through the rows then.
  using Clock = std::chrono::steady_clock;
  const auto pick = [&](int row, int from, Clock::time_point at) {
    if (!keyboard) {
      auto before = x11.popups();
      x11.move(select_x, select_y);
      x11.press();
      x11.release();
      auto list = x11.new_popup(before, 10s);
      ASSERT_TRUE(list.has_value()) << "the drop-down list did not open";
      x11.move(list->x + list->width / 2, list->y + list->height * (2 * row + 1) / 6);
    }
    std::this_thread::sleep_until(at);
    if (keyboard) {
      for (int k = from; k < row; ++k) x11.key("Down");
      for (int k = from; k > row; --k) x11.key("Up");
    } else {
      x11.press();
      x11.release();
    }
  };
  if (keyboard) x11.focus(*window);
  const auto start = Clock::now() + 500ms;
  const std::pair<int, std::chrono::milliseconds> picks[] = {{end, 0ms}, {overworld, 600ms}, {nether, 750ms}, {end, 900ms}};
  int row = overworld;
  std::string times;
  for (const auto& [next, at] : picks) {
    pick(next, row, start + at);
    row = next;
    times += " " + std::to_string(std::chrono::duration_cast<std::chrono::milliseconds>(Clock::now() - start).count());
  }
  std::printf("picked at%s ms\n", times.c_str());

  auto settled = testing::read_page_report(program, kTestReportPrefix, 120s);
  ASSERT_TRUE(settled.has_value()) << "the page never reported after the picks";
  ASSERT_FALSE(settled->contains("error")) << (*settled)["error"];
  std::printf("the page took %s and settled %d ms after the last\n", (*settled)["changes"].dump().c_str(),
              (*settled)["settledMs"].get<int>());
  EXPECT_EQ((*settled)["load"], 1) << "the page started again: its web process died";
  EXPECT_EQ((*settled)["picks"], param.changes);
  EXPECT_EQ((*settled)["dimension"], "minecraft:the_end");
  EXPECT_EQ((*settled)["label"], "The End");
  EXPECT_TRUE((*settled)["sameSelect"].get<bool>()) << "the drop-down was replaced";
  EXPECT_EQ((*settled)["phase"], "done") << (*settled)["status"] << " after " << (*settled)["settledMs"] << " ms";
  EXPECT_LT((*settled)["settledMs"].get<int>(), 60000) << (*settled)["status"];
  EXPECT_TRUE((*settled)["status"].get<std::string>().starts_with("Rendered ")) << (*settled)["status"];
  EXPECT_GT((*settled)["visibleTiles"].get<int>(), 0);
  EXPECT_EQ((*settled)["missingTiles"], 0) << "of " << (*settled)["visibleTiles"] << " tiles";
  EXPECT_EQ((*settled)["foreignBiomes"], json::array()) << "tiles of an earlier dimension are drawn";
  EXPECT_EQ(x11.close_and_wait(program), std::optional<int>(0));
}

// The mouse opens the list and clicks a row for each pick; the keyboard
// moves through the rows of the focused drop-down (Down, Down to the End),
// each step a change of its own.
INSTANTIATE_TEST_SUITE_P(Inputs, PreviewQuickPicksTest,
                         ::testing::Values(QuickPicks{"mouse", 4}, QuickPicks{"keyboard", 6}),
                         [](const auto& info) { return std::string(info.param.input); });

// The game's own world has no terrain density function: the button says
// so and the line under the layers too. A datapack that names one draws it,
// until terrain values are turned off. Closer in, the scale reads in the
// singular.
constexpr const char* kTerrainScript = R"JS(
  await until(() => document.body.dataset.ready === 'true', 'the page to start');
  await until(settled, 'the default view');
  // A view drawn again of itself keeps the last render's words; a press of
  // Render is told that nothing was left to draw.
  const said = [];
  new MutationObserver(() => said.push(statusText())).observe($('#status-text'), { childList: true, characterData: true, subtree: true });
  followPreviewChange();
  await wait(100);
  await until(settled, 'the view drawn again');
  await wait(300);
  report.redrawSaid = said.filter((words) => words === 'The view was already drawn');
  $('#preview-render').click();
  await until(() => statusText() === 'The view was already drawn', 'the answer to Render');
  report.vanilla = await disabledReason(TERRAIN, '#preview-layer-reason');
  $(TERRAIN).click();
  report.vanillaLayer = activeLayer();
  if (SHOTS) await screenshot(`${SHOTS}/terrain-layer-vanilla.png`, 1280, 860);

  await previewPack();
  report.terrainId = c.state.stack.payload.terrainDensityFunctionId;
  report.pack = await disabledReason(TERRAIN, '#preview-layer-reason');
  $(TERRAIN).click();
  await painted();
  report.packLayer = activeLayer();
  const values = c.drawableTiles().flatMap((e) => [...e.tile.terrainValues]);
  report.finiteShare = values.filter(Number.isFinite).length / values.length;
  report.distinct = new Set(values.map((v) => v.toFixed(3))).size;
  if (SHOTS) await screenshot(`${SHOTS}/terrain-layer-datapack.png`, 1280, 860);

  $('#preview-terrain').click();
  report.off = await disabledReason(TERRAIN, '#preview-layer-reason');
  report.offLayer = activeLayer();

  // One block a pixel, in the singular.
  $('#preview-zoom-in').click();
  $('#preview-zoom-in').click();
  await painted();
  const facts = Object.fromEntries([...$('#preview-run').querySelectorAll('dt')].map((dt) => [dt.textContent, dt.nextElementSibling.textContent]));
  report.scale = facts.Scale;
)JS";

TEST(PreviewWindowTest, TheTerrainLayerSaysWhyAStackWithoutTerrainHasNothingAndDrawsOneWithIt) {
  if (!std::getenv("DISPLAY")) GTEST_SKIP() << "no display (window tests run under xvfb-run)";
  testing::X11Session x11;
  ASSERT_TRUE(x11.connected());
  TempDir dir;
  testing::write_file(dir / "test.js",
                      testing::page_test_script(kImports, with_pack(write_terrain_datapack(dir), kTerrainScript)));
  ChildProcess program(STRANDEL_PROGRAM_PATH, {"--test-script", (dir / "test.js").string()}, testing::program_env(dir));
  auto read = testing::read_page_report(program, kTestReportPrefix, 400s);
  ASSERT_TRUE(read.has_value()) << "the page never reported";
  json report = *read;
  ASSERT_FALSE(report.contains("error")) << report["error"];

  const std::string none = "This stack names no terrain density function, so the Terrain layer has nothing to draw.";
  EXPECT_EQ(report["vanilla"],
            json({{"disabled", true}, {"title", none}, {"line", none}, {"sight", "seen"}}));
  EXPECT_EQ(report["vanillaLayer"], "biomes");
  EXPECT_EQ(report["redrawSaid"], json::array()) << "a view drawn again of itself took the status line";

  EXPECT_EQ(report["terrainId"], "minecraft:overworld/map_simple_terrain");
  EXPECT_EQ(report["pack"], json({{"disabled", false}, {"title", nullptr}, {"line", ""}, {"sight", "hidden"}}));
  EXPECT_EQ(report["packLayer"], "terrain");
  EXPECT_EQ(report["finiteShare"], 1.0);
  EXPECT_GT(report["distinct"].get<int>(), 100) << "the terrain density varies over the map";

  const std::string off = "Terrain values are off: turn them on under Sampling to draw the Terrain layer.";
  EXPECT_EQ(report["off"], json({{"disabled", true}, {"title", off}, {"line", off}, {"sight", "seen"}}));
  EXPECT_EQ(report["offLayer"], "biomes");
  EXPECT_EQ(report["scale"], "1 block / px");
  EXPECT_EQ(x11.close_and_wait(program), std::optional<int>(0));
}

// The End's view is mostly void: the Region card shows void as a share of
// its own beside land and ocean, the three adding up to the whole view, and
// its labels whole and clear of the bar at both window sizes; its two biome
// lists say what each counts, every biome is named whole and every figure
// stands on one line.
constexpr const char* kEndRegionScript = R"JS(
  await until(() => document.body.dataset.ready === 'true', 'the page to start');
  await until(settled, 'the default view');
  c.setViewport({ dimension: 'minecraft:the_end', centerX: 0, centerZ: 0, blocksPerPixel: 4 });
  followPreviewChange();
  await until(() => settled() && c.state.viewport.dimension === 'minecraft:the_end' && c.state.lastRender?.complete, 'the End');
  $('#preview-scan').click();
  await until(() => c.state.metrics?.record || c.state.metrics?.error, 'the region metrics');
  report.metricsError = c.state.metrics.error ?? null;
  const samples = c.state.metrics.record.samples;
  report.voidSamples = samples.failedSurface / samples.total;
  await painted();
  report.legend = [...document.querySelectorAll('#preview-metrics .land-legend span')].map((s) => s.textContent.trim());
  report.note = text('#preview-void-note');
  report.sizes = {};
  report.whole = {};
  for (const [width, height] of [[1600, 1000], [1024, 700]]) {
    await resizeWindow(width, height);
    await until(() => settled() && c.state.lastRender?.complete && $('#preview-metrics .land-legend'),
      `the End and its metrics at ${width} x ${height}`);
    const panel = $('#region-title').closest('.preview-panel');
    panel.scrollTop += $('#region-title').getBoundingClientRect().top - panel.getBoundingClientRect().top;
    await painted();
    const bar = $('.land-bar').getBoundingClientRect();
    report.sizes[`${width}x${height}`] = [...document.querySelectorAll('#preview-metrics .land-legend span')].map((label) => ({
      cut: cutBy(label), underBar: label.getBoundingClientRect().top < bar.bottom - 0.5 }));
    // Every biome named whole, and each figure on one line.
    const card = $('#region-title').closest('.panel-card');
    const lines = (el) => { const range = document.createRange(); range.selectNodeContents(el);
      return new Set([...range.getClientRects()].map((r) => Math.round(r.top))).size; };
    report.whole[`${width}x${height}`] = {
      names: [...card.querySelectorAll('.biome-name')].filter((n) => n.scrollWidth > n.clientWidth + 0.5)
        .map((n) => n.textContent),
      broken: brokenText(card),
      wrapped: [...card.querySelectorAll('#preview-metrics dd')].filter((dd) => lines(dd) > 1).map((dd) => dd.textContent.trim()),
    };
    if (SHOTS) {
      await screenshotOf('#region-title', `${SHOTS}/preview-region-end-${width}x${height}.png`, width, height);
      await screenshotOf('#preview-metrics .mini-facts', `${SHOTS}/preview-region-end-figures-${width}x${height}.png`, width, height);
      await screenshotOf('#preview-metrics .list-title', `${SHOTS}/preview-region-end-scan-${width}x${height}.png`, width, height);
    }
  }
  report.notes = [text('#preview-biomes-note'), text('#preview-metrics-biomes-note').replace(/\s+/g, ' ')];
)JS";

TEST(PreviewWindowTest, TheEndsRegionCardShowsVoidApartFromLandAndOcean) {
  if (!std::getenv("DISPLAY")) GTEST_SKIP() << "no display (window tests run under xvfb-run)";
  testing::X11Session x11;
  ASSERT_TRUE(x11.connected());
  TempDir dir;
  testing::write_file(dir / "test.js",
                      testing::page_test_script(kImports, with_pack(dir / "no-pack", kEndRegionScript)));
  ChildProcess program(STRANDEL_PROGRAM_PATH, {"--test-script", (dir / "test.js").string()}, testing::program_env(dir));
  auto read = testing::read_page_report(program, kTestReportPrefix, 400s);
  ASSERT_TRUE(read.has_value()) << "the page never reported";
  json report = *read;
  ASSERT_FALSE(report.contains("error")) << report["error"];
  ASSERT_TRUE(report["metricsError"].is_null()) << report["metricsError"];

  // Most of the view is void, and the card says so in a share of its own.
  const double none = report["voidSamples"].get<double>();
  ASSERT_GT(none, 0.5);
  EXPECT_EQ(report["legend"].size(), 3u) << report["legend"];
  if (report["legend"].size() == 3) {
    const auto share = [](const json& label, const char* name) {
      const std::string text = label.get<std::string>();
      EXPECT_TRUE(text.starts_with(std::string(name) + " ")) << text;
      return std::stod(text.substr(std::string(name).size() + 1));
    };
    const double land = share(report["legend"][0], "Land"), ocean = share(report["legend"][1], "Ocean"),
                 voided = share(report["legend"][2], "Void");
    EXPECT_NEAR(voided, none * 100, 1.0);
    EXPECT_NEAR(land + ocean + voided, 100, 1.5);
    EXPECT_LT(land, 50);
  }
  EXPECT_EQ(report["note"], "Void: columns with no block from top to bottom. The surface figures below are of the rest.");
  // The card's two biome lists count different samples, and each says which.
  EXPECT_EQ(report["notes"], json({"Of the samples of the tiles drawn now, past the map\u2019s edges too.",
                                   "Of the scan\u2019s 96 \u00d7 96 samples of the view as it was when scanned, void included."}));
  for (const char* size : {"1600x1000", "1024x700"}) {
    EXPECT_EQ(report["sizes"][size].size(), 3u) << size;
    for (const auto& label : report["sizes"][size]) {
      EXPECT_EQ(label, json({{"cut", json::array()}, {"underBar", false}})) << size;
    }
    EXPECT_EQ(report["whole"][size], json({{"names", json::array()}, {"broken", json::array()}, {"wrapped", json::array()}}))
        << size;
  }
  EXPECT_EQ(x11.close_and_wait(program), std::optional<int>(0));
}

// The first page shows the datapack at seed 7 around (-3090, -1046), 2
// blocks a pixel, 96-sample tiles and the Terrain layer, then waits to be
// killed; the page loaded after that reports the map it draws.
constexpr const char* kRestartScript = R"JS(
  const load = await invoke('test_seam_page_load');
  await until(() => document.body.dataset.ready === 'true', 'the page to start');
  if (load === 1) {
    await until(settled, 'the default view');
    await previewPack();
    $('#preview-seed').value = '7';
    $('#preview-seed').dispatchEvent(new Event('input', { bubbles: true }));
    $('#preview-seed').dispatchEvent(new Event('change', { bubbles: true }));
    const tile = $('#preview-tile-size');
    tile.value = '96';
    tile.dispatchEvent(new Event('change', { bubbles: true }));
    c.setViewport({ centerX: -3090, centerZ: -1046, blocksPerPixel: 2 });
    followPreviewChange();
    await until(() => settled() && c.state.stack.seed === '7', 'the chosen map');
    $(TERRAIN).click();
    await wait(700);
    await invoke('test_seam_report', { report: { phase: 'before', load, viewport: c.getViewport() } });
    await wait(120000);
  }
  report.load = load;
  await until(() => settled() && c.state.lastRender?.complete, 'the map again');
  await painted();
  report.area = text('#area-title');
  report.viewport = c.getViewport();
  report.tileSize = c.state.tuning.tileSize;
  report.layer = activeLayer();
  report.seedField = $('#preview-seed').value;
  report.source = $('#preview-source').value;
  report.stackSeed = c.state.stack.seed;
  report.missingTiles = visibleTiles(c.state.viewport, c.grid())
    .filter((t) => !c.sampleAt((t.minX + t.maxX) * 2, (t.minZ + t.maxZ) * 2)).length;
)JS";

TEST(PreviewWindowTest, AKilledWebProcessDrawsTheSameMapAgain) {
  if (!std::getenv("DISPLAY")) GTEST_SKIP() << "no display (window tests run under xvfb-run)";
  testing::X11Session x11;
  ASSERT_TRUE(x11.connected());
  TempDir dir;
  const fs::path pack = write_terrain_datapack(dir);
  testing::write_file(dir / "test.js", testing::page_test_script(kImports, with_pack(pack, kRestartScript)));
  ChildProcess program(STRANDEL_PROGRAM_PATH, {"--test-script", (dir / "test.js").string()}, testing::program_env(dir));
  auto before = testing::read_page_report(program, kTestReportPrefix, 400s);
  ASSERT_TRUE(before.has_value()) << "the page never reported";
  ASSERT_FALSE(before->contains("error")) << (*before)["error"];
  ASSERT_EQ((*before)["phase"], "before");

  ASSERT_TRUE(testing::kill_web_processes(program)) << "no web process found";

  auto after = testing::read_page_report(program, kTestReportPrefix, 400s);
  ASSERT_TRUE(after.has_value()) << "the page never came back";
  ASSERT_FALSE(after->contains("error")) << (*after)["error"];
  EXPECT_EQ((*after)["load"], 2);
  EXPECT_EQ((*after)["area"], "Preview");
  json viewport = (*after)["viewport"], was = (*before)["viewport"];
  for (const char* key : {"seed", "minecraftVersion", "dimension", "sourceProfilePath", "selectedSourceKeys", "centerX",
                          "centerZ", "blocksPerPixel", "surfaceAccuracy", "computeTerrain"}) {
    EXPECT_EQ(viewport[key], was[key]) << key;
  }
  EXPECT_EQ(viewport["seed"], "7");
  EXPECT_EQ(viewport["sourceProfilePath"], pack.string());
  EXPECT_EQ(viewport["centerX"], -3090);
  EXPECT_EQ(viewport["centerZ"], -1046);
  EXPECT_EQ(viewport["blocksPerPixel"], 2);
  EXPECT_EQ((*after)["tileSize"], 96);
  EXPECT_EQ((*after)["layer"], "terrain");
  EXPECT_EQ((*after)["seedField"], "7");
  EXPECT_EQ((*after)["source"], "profile");
  EXPECT_EQ((*after)["stackSeed"], "7");
  EXPECT_EQ((*after)["missingTiles"], 0);
  EXPECT_EQ(x11.close_and_wait(program), std::optional<int>(0));
}

}  // namespace
}  // namespace strandel::preview_window_test
