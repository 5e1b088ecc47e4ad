// The Worlds area colours a scanned surface from the resource catalogue of
// the selected source profile: an instance whose launcher holds the client
// jar, a world written by the test, and the Resources panel beside the map,
// its legend and badges whole at 1600 x 1000 and 1024 x 700; and a mod pack
// without the client jar, whose blocks keep the workbench's own colours
// where it gives them none, the legend saying which were used.

#include <gmock/gmock.h>
#include <gtest/gtest.h>

#include <cstdlib>

#include "app/test_seam_commands.hpp"
#include "common/json.hpp"
#include "tests/app/x11_window.hpp"
#include "tests/support/app_env.hpp"
#include "tests/support/child_process.hpp"
#include "tests/support/generated_profile.hpp"
#include "tests/support/png_writer.hpp"
#include "tests/support/streams_profile.hpp"
#include "tests/support/nbt_writer.hpp"
#include "tests/support/page_program.hpp"
#include "tests/support/region_writer.hpp"
#include "tests/support/temp_dir.hpp"
#include "tests/support/world_writer.hpp"

namespace strandel::resources_window_test {
namespace {

namespace fs = std::filesystem;
using namespace std::chrono_literals;
using testing::ChildProcess;
using testing::RegionWriter;
using testing::TempDir;

constexpr const char* kProgram = STRANDEL_PROGRAM_PATH;

constexpr const char* kImports = R"JS(
import { worldsChunkView, worldsMap } from '../modules/worlds_page.js';
import { setSourceSelection } from '../modules/source_selection.js';
import { columnAt } from '../modules/surface_truth.js';
import { columnColour } from '../modules/resource_catalogue.js';
)JS";

// Every script starts in the Worlds area with the world the chooser answers.
constexpr const char* kOpenWorld = R"JS(
  await until(() => document.body.dataset.ready === 'true', 'the page to start');
  $('#nav-worlds').click();
  await until(() => $('#worlds-open'), 'the Worlds area');
  $('#worlds-open').click();
  await until(() => $('#worlds-count-terrain'), 'the coverage');
)JS";

// The profile path arrives through the report's "profile" placeholder.
constexpr const char* kScript = R"JS(
  report.before = text('#worlds-resources-none');
  setSourceSelection({ profilePath: PROFILE, summary: { fingerprint: 'test-profile', profileName: 'Test instance' } });
  worldsMap().select(0, 0, 1, 0);
  $('#worlds-surface-scan').click();
  await until(() => $('#worlds-resources-summary'), 'the resource catalogue');
  const map = worldsMap();
  const record = map.resources.record;
  report.requested = map.resources.states;
  report.entries = Object.fromEntries(record.entries.map((e) => [e.blockState, e]));
  report.stack = record.resourceStack;
  report.resolved = text('#worlds-resources-resolved');
  report.legend = text('#worlds-resources-legend');
  report.status = statusText();

  // An interior column of each block: its pixel against the catalogue colour.
  const index = { chunks: new Map(map.surface.chunks.map((c) => [`${c.chunkX},${c.chunkZ}`, c])),
    corrupt: new Map(), unlit: new Set() };
  report.pixels = {};
  for (let x = 1; x < 32; x += 1) {
    for (let z = 1; z < 16; z += 1) {
      if (x === 16) continue;
      const c = columnAt(index, x, z);
      if (!c.block || report.pixels[c.block]) continue;
      const colour = columnColour(report.entries[c.block], c.biome);
      report.pixels[c.block] = { x, z, biome: c.biome, drawn: map.surfacePixel(x, z).slice(0, 3), expected: colour.rgb };
    }
  }

  // The filter keeps the entries of one status.
  const status = $('#worlds-resources-status');
  status.value = 'resolved';
  status.dispatchEvent(new Event('change', { bubbles: true }));
  await until(() => $('#worlds-resources-status')?.value === 'resolved', 'the filter');
  report.filtered = document.querySelectorAll('#worlds-resources-entries .resources-entry').length;
  // Nothing is missing: the list says so, and the panel keeps its length, so
  // the filters stay under the pointer of a panel scrolled to its end.
  await resizeWindow(1024, 700);
  chooseIn('#worlds-resources-status', '');
  await until(() => document.querySelectorAll('#worlds-resources-entries .resources-entry').length === record.entries.length, 'every entry');
  // The panel scrolled as far as it goes towards the filters at its top.
  const panel = $('#worlds-panel');
  panel.scrollTop += $('#worlds-resources-status').getBoundingClientRect().top - panel.getBoundingClientRect().top - 8;
  await wait(100);
  const tops = () => ['#worlds-resources-status', '#worlds-resources-code'].map((id) => Math.round($(id).getBoundingClientRect().top));
  const before = tops();
  // Both filters whole in the narrow panel, whatever the longest diagnostic code.
  report.filtersCut = ['#worlds-resources-status', '#worlds-resources-code'].map((id) => cutBy($(id)));
  report.missingCount = text('#worlds-resources-missing');
  chooseIn('#worlds-resources-status', 'missing');
  await until(() => !document.querySelector('#worlds-resources-entries .resources-entry'), 'the filter that leaves none');
  await wait(100);
  report.noneMissing = { line: text('#worlds-resources-no-entries'), moved: tops().map((top, i) => top - before[i]) };
  for (const [width, height] of SHOTS ? [[1600, 1000], [1024, 700]] : []) {
    await screenshotOf('#worlds-resources-status', `${SHOTS}/worlds-resources-none-missing-${width}x${height}.png`, width, height);
  }
  // The chunk view's levels take the profile's colours too, and say so.
  pressChunk($('#worlds-canvas'), worldsMap().view, 1, 0);
  await until(() => text('#worlds-chunk-colours')?.startsWith('Colours: textures'), 'the chunk in the profile\u2019s colours');
  report.chunkColours = text('#worlds-chunk-colours');
  const swatches = [...document.querySelectorAll('#worlds-chunk-blocks li')].map((li) => [li.querySelector('code').textContent,
    getComputedStyle(li.querySelector('.worlds-swatch')).backgroundColor]);
  report.swatches = Object.fromEntries(swatches);
  const card = $('#worlds-resources-title').closest('.panel-card');
  // The legend's words and the entries' badges stay whole in a large and a small window.
  report.broken = {};
  for (const [width, height] of [[1600, 1000], [1024, 700]]) {
    await resizeWindow(width, height);
    card.parentElement.scrollTop = card.offsetTop - card.parentElement.offsetTop;
    await wait(SETTLE_MS);
    report.broken[`${width}x${height}`] = brokenText($('.app'));
    if (SHOTS) await invoke('test_seam_screenshot', { path: `${SHOTS}/worlds-resources-${width}x${height}.png` });
  }
)JS";

// Runs the script in the program with the world answered to the folder
// chooser and the profile path in place of PROFILE; the page's report.
json run_worlds_script(const TempDir& dir, const fs::path& world, const fs::path& profile, std::string script) {
  script.replace(script.find("PROFILE"), 7, json(profile.string()).dump());
  const char* settle = std::getenv("STRANDEL_SCREENSHOT_SETTLE_MS");
  if (auto at = script.find("SETTLE_MS"); at != std::string::npos) script.replace(at, 9, settle ? settle : "0");
  // STRANDEL_SCREENSHOT_DIR, when set, receives the views the script saves.
  const char* shots = std::getenv("STRANDEL_SCREENSHOT_DIR");
  script = std::string("const SHOTS = ") + (shots ? json(shots).dump() : "null") + ";\n" + script;
  testing::write_file(dir / "test.js", testing::page_test_script(kImports, kOpenWorld + script));
  testing::write_file(dir / "answers.json", json::array({{{"path", world.string()}}}).dump());
  testing::X11Session x11;
  if (!x11.connected()) return json{{"error", "no connection to the X server"}};
  ChildProcess program(kProgram,
                       {"--test-script", (dir / "test.js").string(), "--test-dialog-answers",
                        (dir / "answers.json").string()},
                       testing::program_env(dir));
  auto read = testing::read_page_report(program, kTestReportPrefix, 300s);
  EXPECT_TRUE(read.has_value()) << "the page never reported";
  EXPECT_EQ(x11.close_and_wait(program), std::optional<int>(0));
  return read.value_or(json{{"error", "no report"}});
}

TEST(ResourcesWindowTest, TheSurfaceTakesItsColoursFromTheCatalogue) {
  if (!std::getenv("DISPLAY")) GTEST_SKIP() << "no display (window tests run under xvfb-run)";
  TempDir dir;
  const fs::path base = fs::canonical(dir.path());
  const fs::path client = base / "launcher/libraries/net/minecraft/client/1.21.1";
  fs::create_directories(client);
  fs::copy_file(testing::shared_dir() / "fixtures" / "client-1.21.1.jar", client / "client-1.21.1-extra.jar");
  const fs::path instance = base / "launcher/instances/Test instance";
  fs::create_directories(instance / ".minecraft");

  const fs::path world = base / "saves" / "Coloured World";
  testing::write_level_dat(world);
  // Chunk (0, 0): one section of stone; chunk (1, 0): dirt and grass on top.
  RegionWriter()
      .put(0, testing::encode_nbt(testing::chunk_nbt(0, 0, 1, 1)))
      .put(1, testing::encode_nbt(testing::chunk_nbt(1, 0, 2, 2)))
      .write(world / "region", 0, 0);

  json report = run_worlds_script(dir, world, instance, kScript);
  ASSERT_FALSE(report.contains("error")) << report["error"];

  EXPECT_NE(report["before"].get<std::string>().find("Sources area"), std::string::npos);
  EXPECT_EQ(report["stack"], json::parse(R"([{"id":"minecraft-client:1.21.1","kind":"minecraft_client","priority":0}])"));
  const auto& stone = report["entries"]["minecraft:stone"];
  EXPECT_EQ(stone["status"], "resolved");
  EXPECT_EQ(stone["averageColor"], json::parse(R"({"r":125,"g":125,"b":125,"a":255})"));
  const auto& grass = report["entries"]["minecraft:grass_block[axis=y,snowy=false]"];
  EXPECT_EQ(grass["status"], "resolved");
  EXPECT_EQ(grass["tint"], "grass");
  ASSERT_TRUE(report["pixels"].contains("minecraft:stone")) << report["pixels"];
  ASSERT_TRUE(report["pixels"].contains("minecraft:grass_block[axis=y,snowy=false]")) << report["pixels"];
  for (const auto& [block, pixel] : report["pixels"].items()) EXPECT_EQ(pixel["drawn"], pixel["expected"]) << block;
  EXPECT_EQ(report["pixels"]["minecraft:stone"]["drawn"], json::array({125, 125, 125}));
  EXPECT_NE(report["legend"].get<std::string>().find("tinted: grass"), std::string::npos);
  EXPECT_EQ(report["filtered"], std::stoi(report["resolved"].get<std::string>()));
  EXPECT_EQ(report["filtersCut"], json::array({json::array(), json::array()}));
  EXPECT_EQ(report["missingCount"], "0");
  EXPECT_EQ(report["noneMissing"], json({{"line", "No entry is missing."}, {"moved", {0, 0}}}));
  EXPECT_EQ(report["status"].get<std::string>().rfind("Resources: ", 0), 0u) << report["status"];
  EXPECT_EQ(report["chunkColours"], "Colours: textures of Test instance.");
  EXPECT_EQ(report["swatches"]["minecraft:stone"], "rgb(125, 125, 125)") << report["swatches"];
  for (const char* size : {"1600x1000", "1024x700"}) EXPECT_EQ(report["broken"][size], json::array()) << size;
}

// A player's instance with stray files in mods/ and a world of water and
// lava: the stack is built from the rest, the files left out are named, and
// water is blue and lava orange, never the grey of a state without colour.
constexpr const char* kLiquidScript = R"JS(
  setSourceSelection({ profilePath: PROFILE, summary: { fingerprint: 'player', profileName: 'Player' } });
  worldsMap().select(0, 0, 0, 0);
  $('#worlds-surface-scan').click();
  await until(() => $('#worlds-resources-summary'), 'the resource catalogue');
  const map = worldsMap();
  report.stack = map.resources.record.resourceStack.map((l) => l.id);
  const texts = (selector) => [...document.querySelectorAll(selector)].map((li) => li.textContent.replace(/\s+/g, ' ').trim());
  report.skipped = texts('#worlds-resources-skipped li');
  report.limitations = texts('#worlds-resources-limitations li');
  report.legend = text('#worlds-legend-colours');
  report.rows = texts('#worlds-resources-legend li');
  const index = { chunks: new Map(map.surface.chunks.map((c) => [`${c.chunkX},${c.chunkZ}`, c])),
    corrupt: new Map(), unlit: new Set() };
  report.pixels = {};
  for (let x = 0; x < 16; x += 1) {
    for (let z = 0; z < 16; z += 1) {
      const c = columnAt(index, x, z);
      (report.pixels[c.block] ??= []).push(map.surfacePixel(x, z).slice(0, 3));
    }
  }
  // The chunk view's levels show them in the same colours.
  pressChunk($('#worlds-canvas'), worldsMap().view, 0, 0);
  await until(() => text('#worlds-chunk-colours')?.startsWith('Colours: textures'), 'the chunk in the profile\u2019s colours');
  report.swatches = Object.fromEntries([...document.querySelectorAll('#worlds-chunk-blocks li')].map((li) => [
    li.querySelector('code').textContent, getComputedStyle(li.querySelector('.worlds-swatch')).backgroundColor]));
)JS";

TEST(ResourcesWindowTest, StrayModsFilesLeaveWaterBlueAndLavaOrange) {
  if (!std::getenv("DISPLAY")) GTEST_SKIP() << "no display (window tests run under xvfb-run)";
  TempDir dir;
  const fs::path base = fs::canonical(dir.path());
  const auto player =
      testing::write_player_instance(base / "launcher", testing::shared_dir() / "fixtures" / "client-1.21.1.jar");

  const fs::path world = base / "saves" / "Sea World";
  testing::write_level_dat(world);
  // Stone below y 8; at y 8 water over the north half, lava over the south.
  const testing::SectionSpec section{
      .y = 0,
      .palette = {"minecraft:air", "minecraft:stone", "minecraft:water[level=0]", "minecraft:lava[level=0]"},
      .at = [](std::size_t column, int y) -> std::uint32_t { return y < 8 ? 1 : y > 8 ? 0 : column < 128 ? 2 : 3; },
      .biomes = {"minecraft:ocean"}};
  RegionWriter().put(0, testing::chunk_with_sections({section})).write(world / "region", 0, 0);

  json report = run_worlds_script(dir, world, player.profile.instance, kLiquidScript);
  ASSERT_FALSE(report.contains("error")) << report["error"];

  EXPECT_EQ(report["stack"], json::array({"minecraft-client:1.21.1", "mod:real-mod.jar"}));
  EXPECT_EQ(report["skipped"], json::array({"mods/broken.jar Skipped: it is not a ZIP archive, so it cannot be a mod.",
                                            "mods/folder.jar Skipped: it is a folder, not a mod file.",
                                            "mods/notes.jar Skipped: it is not a ZIP archive, so it cannot be a mod."}));
  EXPECT_EQ(report["limitations"].size(), 5u);  // the stated ones; the files are listed above
  EXPECT_EQ(report["legend"], "Surface: textures of Player");
  EXPECT_THAT(report["rows"].dump(), ::testing::HasSubstr("minecraft:water[level=0] tinted: water"));
  const auto& water = report["pixels"]["minecraft:water[level=0]"];
  const auto& lava = report["pixels"]["minecraft:lava[level=0]"];
  ASSERT_EQ(water.size(), 128u) << report["pixels"];
  ASSERT_EQ(lava.size(), 128u) << report["pixels"];
  for (const auto& rgb : water) {
    EXPECT_NE(rgb, json::array({70, 70, 70}));
    EXPECT_GT(rgb[2].get<int>(), rgb[0].get<int>() + 60) << rgb;  // blue
  }
  for (const auto& rgb : lava) EXPECT_GT(rgb[0].get<int>(), rgb[2].get<int>() + 100) << rgb;  // orange
  // The chunk view has no biome to tint with, so water takes the default water colour.
  EXPECT_EQ(report["swatches"]["minecraft:water[level=0]"], "rgb(44, 82, 158)") << report["swatches"];
  EXPECT_EQ(report["swatches"]["minecraft:lava[level=0]"], "rgb(216, 104, 26)") << report["swatches"];
}

// A mod pack without the client jar, one of whose mods gives sand a texture,
// over a world of grass, sand and water: grass and water keep the
// workbench's own colours (green and blue, not one grey), sand takes the
// mod's, and the map's legend and the Resources legend say which is which.
constexpr const char* kNoClientScript = R"JS(
  setSourceSelection({ profilePath: PROFILE, summary: { fingerprint: 'pack', profileName: 'My Test Pack' } });
  worldsMap().select(0, 0, 0, 0);
  $('#worlds-surface-scan').click();
  await until(() => $('#worlds-resources-summary') && $('#worlds-legend-colours'), 'the resource catalogue');
  const map = worldsMap();
  report.stack = map.resources.record.resourceStack.map((l) => l.id);
  const index = { chunks: new Map(map.surface.chunks.map((c) => [`${c.chunkX},${c.chunkZ}`, c])),
    corrupt: new Map(), unlit: new Set() };
  report.pixels = {};
  for (let x = 1; x < 15; x += 1) {
    const c = columnAt(index, x, 8);
    report.pixels[c.block] ??= map.surfacePixel(x, 8).slice(0, 3);
  }
  report.legend = text('#worlds-legend-colours');
  report.legendTitle = $('#worlds-legend-colours').title;
  report.note = text('#worlds-resources-no-client').replace(/\s+/g, ' ');
  report.rows = [...document.querySelectorAll('#worlds-resources-legend li')].map((li) => li.textContent.replace(/\s+/g, ' ').trim());
  report.diagnostic = text('.resources-diagnostic');
  report.codeOptions = [...$('#worlds-resources-code').options].map((o) => o.textContent);
  report.cut = {};
  for (const [width, height] of [[1600, 1000], [1024, 700]]) {
    await resizeWindow(width, height);
    await wait(100);
    // The footer lets the pointer through to the map, so the legend is
    // measured against the map rather than asked what lies on top of it.
    const legend = $('#worlds-legend-colours').getBoundingClientRect();
    const box = $('#worlds-map').getBoundingClientRect();
    report.cut[`${width}x${height}`] = { inMap: legend.left >= box.left && legend.right <= box.right && legend.top >= box.top
      && legend.bottom <= box.bottom, oneLine: legend.height < 2 * parseFloat(getComputedStyle($('#worlds-legend-colours')).lineHeight) };
    if (SHOTS) {
      await screenshot(`${SHOTS}/worlds-no-client-map-${width}x${height}.png`, width, height);
      await screenshotOf('#worlds-resources-title', `${SHOTS}/worlds-no-client-resources-${width}x${height}.png`, width, height);
      await screenshotOf('#worlds-resources-entries', `${SHOTS}/worlds-no-client-entries-${width}x${height}.png`, width, height);
    }
  }
)JS";

TEST(ResourcesWindowTest, WithoutTheClientJarBlocksKeepTheWorkbenchColours) {
  if (!std::getenv("DISPLAY")) GTEST_SKIP() << "no display (window tests run under xvfb-run)";
  TempDir dir;
  const fs::path base = fs::canonical(dir.path());
  const auto pack = testing::write_layout_instance(base / "launcher", testing::GameFolderLayout::minecraft);
  testing::write_zip(pack.profile.game / "mods" / "sandy.jar",
                     {{"assets/minecraft/blockstates/sand.json", R"({"variants":{"":{"model":"minecraft:block/sand"}}})"},
                      {"assets/minecraft/models/block/sand.json",
                       R"({"textures":{"top":"minecraft:block/sand"},"elements":[{"from":[0,0,0],"to":[16,16,16],)"
                       R"("faces":{"up":{"texture":"#top"},"down":{"texture":"#top"}}}]})"},
                      {"assets/minecraft/textures/block/sand.png", testing::make_rgba_png(16, 16, 230, 140, 40, 255)}});

  const fs::path world = base / "saves" / "Beach World";
  testing::write_level_dat(world);
  // Stone below y 8; at y 8 grass, sand and water, west to east.
  const testing::SectionSpec section{
      .y = 0,
      .palette = {"minecraft:air", "minecraft:stone", "minecraft:grass_block[snowy=false]", "minecraft:sand",
                  "minecraft:water[level=0]"},
      .at = [](std::size_t column, int y) -> std::uint32_t {
        const std::size_t x = column % 16;
        return y < 8 ? 1 : y > 8 ? 0 : x < 5 ? 2 : x < 10 ? 3 : 4;
      },
      .biomes = {"minecraft:plains"}};
  RegionWriter().put(0, testing::chunk_with_sections({section})).write(world / "region", 0, 0);

  json report = run_worlds_script(dir, world, pack.profile.instance, kNoClientScript);
  ASSERT_FALSE(report.contains("error")) << report["error"];

  EXPECT_EQ(report["stack"], json::array({"mod:other-1.0.jar", "mod:sandy.jar", "mod:streams-reflowing-2.10.7.jar",
                                          "mod:terrain-1.0.jar"}));
  const auto& pixels = report["pixels"];
  ASSERT_EQ(pixels.size(), 3u) << pixels;
  const auto rgb = [&](const char* block) {
    const auto& p = pixels[block];
    return std::array<int, 3>{p[0].get<int>(), p[1].get<int>(), p[2].get<int>()};
  };
  const auto grass = rgb("minecraft:grass_block[snowy=false]"), sand = rgb("minecraft:sand"),
             water = rgb("minecraft:water[level=0]");
  EXPECT_NE(grass, sand);
  EXPECT_NE(sand, water);
  EXPECT_NE(grass, water);
  EXPECT_GT(grass[1], grass[0] + 20) << "grass is green";
  EXPECT_GT(grass[1], grass[2] + 20) << "grass is green";
  EXPECT_GT(water[2], water[0] + 60) << "water is blue";
  EXPECT_GT(sand[0], sand[2] + 100) << "sand takes the mod's orange texture";
  EXPECT_EQ(report["legend"], "Surface: textures and workbench colours (no client jar)");
  EXPECT_EQ(report["legendTitle"],
            "Colours: textures of My Test Pack for 1 block state, the workbench\u2019s own for the other 2, as My Test Pack "
            "has no Minecraft client jar");
  EXPECT_EQ(report["note"], "This profile holds no Minecraft client jar, so vanilla blocks have no textures and keep the "
                            "workbench\u2019s own colours.");
  EXPECT_THAT(report["rows"].dump(), ::testing::HasSubstr("minecraft:grass_block[snowy=false] workbench colour"));
  EXPECT_THAT(report["rows"].dump(), ::testing::HasSubstr("minecraft:sand\""));
  EXPECT_THAT(report["diagnostic"].get<std::string>(), ::testing::StartsWith("No blockstate file: "));
  EXPECT_THAT(report["codeOptions"].dump(), ::testing::Not(::testing::HasSubstr("_")));
  for (const char* size : {"1600x1000", "1024x700"})
    EXPECT_EQ(report["cut"][size], json({{"inMap", true}, {"oneLine", true}})) << size;
}

}  // namespace
}  // namespace strandel::resources_window_test
