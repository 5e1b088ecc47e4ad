// The Chunks area in the real program: a managed world registered by the
// test is listed with its seed, the grid colours chunks as its region files
// say, its protected zones are drawn, a damaged header and a changed world
// are said beside the grid while the grid stays usable.

#include <gtest/gtest.h>

#include <cstdlib>

#include "app/test_seam_commands.hpp"
#include "common/hash.hpp"
#include "tests/app/x11_window.hpp"
#include "tests/chunk_manager/managed_world_fixture.hpp"
#include "tests/support/app_env.hpp"
#include "tests/support/child_process.hpp"
#include "tests/support/page_program.hpp"
#include "tests/support/region_writer.hpp"
#include "tests/support/temp_dir.hpp"

namespace strandel {
namespace {

namespace fs = std::filesystem;
using namespace std::chrono_literals;
using testing::ChildProcess;
using testing::RegionWriter;
using testing::TempDir;

// Runs the built program in an X11 window against worlds registered in a temporary folder, and
// checks what its Chunks page shows. Each test first writes worlds, region files and a page
// script, then starts the program with that script. The script drives the page, gathers what it
// sees into a JSON report, and the C++ side reads that report and compares it with the data it
// wrote. The order matters: the files must exist before the program starts, and the script waits
// for a page state before it reads from it. One test covers content and refusals, the other covers
// what survives a restart of the page.
constexpr const char* kProgram = STRANDEL_PROGRAM_PATH;

// Kept apart from the script body because a static import is only valid at the top level of a
// JavaScript module.
constexpr const char* kImports = R"JS(
import { chunksMap } from '../modules/chunks_page.js';
)JS";

// The steps build on one another in one page session. The settled check needs regionsRead above
// zero as well as no fetch running, since an idle map that has read nothing would otherwise count
// as done. It cannot serve for the tampered world, where regionsRead is expected to stay at 0, so
// that step has its own condition. The second Go to submit changes only the x field, so z is still
// -50 in the message it provokes.
constexpr const char* kScript = R"JS(
const settled = () => !chunksMap().fetching && chunksMap().regionsRead > 0;
  await until(() => document.body.dataset.ready === 'true', 'the page to start');
  $('#nav-chunks').click();
  await until(() => $('#chunks-canvas'), 'the Chunks area');
  report.area = text('#area-title');
  report.comingLater = !$('#area-state').hidden;
  await until(() => $('#chunks-seed') && text('#chunks-seed') !== '\u2014', 'the world inspection');
  report.worlds = [...$('#chunks-world').options].map((o) => o.value);
  report.seed = text('#chunks-seed');
  report.root = text('#chunks-world-root');
  report.fingerprint = $('#chunks-fingerprint').title;
  report.dimensions = [...$('#chunks-dimension').options].map((o) => o.value);
  await until(settled, 'the presence of the regions in view');
  await until(() => $('#chunks-presence-error'), 'the damaged header');
  const map = chunksMap();
  report.chunks = Object.fromEntries([[0, 0], [1, 0], [2, 0], [-1, 0], [8, 8], [20, 20], [13, 0]]
    .map(([x, z]) => [`${x},${z}`, map.chunk(x, z).text]));
  report.zonesAt = { origin: map.chunk(0, 0).zones, farm: map.chunk(15, -4).zones, outside: map.chunk(30, 30).zones };
  map.draw();
  report.pixels = { terrain: map.pixel(8, 8), absent: map.pixel(20, 20) };
  report.damaged = text('#chunks-presence-error');
  report.regionsRead = map.regionsRead;
  report.zones = text('#chunks-zones').replace(/\s+/g, ' ');

  map.select({ x: -40, z: -3 }, { x: 5, z: 2 });
  report.selection = text('#chunks-selection');

  $('#chunks-goto-x').value = '100';
  $('#chunks-goto-z').value = '-50';
  $('#chunks-goto-form').dispatchEvent(new Event('submit', { bubbles: true, cancelable: true }));
  report.goto = [chunksMap().view.centerX, chunksMap().view.centerZ];
  // A chunk beyond the world's edge is refused in words; the map stays.
  $('#chunks-goto-x').value = '34567891';
  $('#chunks-goto-form').dispatchEvent(new Event('submit', { bubbles: true, cancelable: true }));
  report.beyond = { status: statusText(), view: [chunksMap().view.centerX, chunksMap().view.centerZ] };

  // A world whose level.dat no longer matches its document.
  const worldSelect = $('#chunks-world');
  worldSelect.value = 'tampered-world';
  worldSelect.dispatchEvent(new Event('change', { bubbles: true }));
  await until(() => $('#chunks-presence-error') && text('#chunks-world-root') && chunksMap().regionsRead === 0
    && !chunksMap().fetching, 'the changed world');
  report.changed = text('#chunks-presence-error');
  report.changedStatus = statusText();

  // A world named from its server folder is shown and inspected as the
  // folder the chunk commands read; one leading out of it is refused.
  const loaded = () => $('#chunks-world-error') || text('#chunks-seed') === '-4242';
  $('#chunks-world').value = 'world-by-name';
  $('#chunks-world').dispatchEvent(new Event('change', { bubbles: true }));
  await until(loaded, 'the world named from its server folder');
  report.byName = { root: text('#chunks-world-root'), seed: text('#chunks-seed'), error: text('#chunks-world-error') };
  $('#chunks-world').value = 'world-leaving-server';
  $('#chunks-world').dispatchEvent(new Event('change', { bubbles: true }));
  await until(loaded, 'the world leading out of its server folder');
  report.leaving = { root: text('#chunks-world-root'), error: text('#chunks-world-error') };

  // Back to the first world, close to spawn, for the picture.
  $('#chunks-world').value = 'spawn-world';
  $('#chunks-world').dispatchEvent(new Event('change', { bubbles: true }));
  await until(() => text('#chunks-seed') === '-4242', 'the first world again');
  chunksMap().show({ centerX: 14, centerZ: -2, pixelsPerChunk: 16 });
  chunksMap().select({ x: -6, z: 6 }, { x: 2, z: 9 });
  await until(() => settled() && $('#chunks-presence-error'), 'the presence again');
  await wait(400);
  if (SHOTS) {
    await screenshot(`${SHOTS}/chunks-1600x1000.png`, 1600, 1000);
    await screenshot(`${SHOTS}/chunks-1024x700.png`, 1024, 700);
  }
)JS";

// The worlds differ only in their documents and share one world folder, so each refusal comes from
// the document and not from the files on disk. Results travel back as one JSON report, and the
// expected values below are worked out from the terrain loops and zones set up here.
TEST(ChunksWindowTest, AManagedWorldsChunksAndZonesAreDrawn) {
  if (!std::getenv("DISPLAY")) GTEST_SKIP() << "no display (window tests run under xvfb-run)";
  testing::X11Session x11;
  ASSERT_TRUE(x11.connected());
  // Declared before the child process, so it is destroyed after it: the program's files outlive
  // the object that runs the program.
  TempDir dir;
  const fs::path config = dir / "home/.config/orven.strandel";
  // The temporary folder is resolved before the world's name is appended, because canonical needs
  // a path that exists and the world is not written yet. A resolved path also lets the root shown
  // on the page be compared as plain text.
  const fs::path world = fs::canonical(dir.path()) / "saves" / "Spawn World";
  // The farm corners are given from high to low on purpose: x 20 to 10 and z -2 to -6 must still
  // cover chunk (15, -4), which the script asks about. The nether zone is there to prove that it
  // is left out while the overworld is shown.
  const json zones = json::array(
      {{{"id", "spawn"}, {"dimensionId", "minecraft:overworld"}, {"overrideAllowed", false},
        {"selection", {{"kind", "square"}, {"center", {{"x", 0}, {"z", 0}}}, {"radiusChunks", 3}}}},
       {{"id", "farm"}, {"dimensionId", "minecraft:overworld"}, {"overrideAllowed", true},
        {"selection", {{"kind", "rectangle"}, {"from", {{"x", 20}, {"z", -2}}}, {"to", {{"x", 10}, {"z", -6}}}}}},
       {{"id", "nether-hub"}, {"dimensionId", "minecraft:the_nether"},
        {"selection", {{"kind", "circle"}, {"center", {{"x", 0}, {"z", 0}}}, {"radiusChunks", 4}}}}});
  // Writes level.dat and throws if the document cannot be saved, so no assertion is needed here.
  // The returned document holds the SHA-256 of level.dat as its fingerprint; the variants below
  // are copied from it and the expected texts reuse it.
  const json document = testing::register_managed_world(config, "spawn-world", world, -4242, zones);

  // Terrain in a disc of radius 12 around spawn over four regions, entities
  // and POI in some of it; chunk (-1, 0) has POI only.
  std::map<std::pair<int, int>, RegionWriter> terrain, entities, poi;
  // The square from -12 to 12 crosses both axes, so negative chunk coordinates are exercised along
  // with positive ones.
  for (int x = -12; x <= 12; ++x) {
    for (int z = -12; z <= 12; ++z) {
      // The edge is inclusive: (12, 0) gives 144 and is kept, while (13, 0) gives 169 and is left
      // absent, as the report expects.
      if (x * x + z * z > 144) continue;
      // A region spans 32 chunks a side, and the right shift rounds down: -1 >> 5 is -1, where
      // division by 32 would give 0 and put the chunk in the wrong file.
      const auto region = std::pair(x >> 5, z >> 5);
      const int index = testing::chunk_index(x, z);
      if (!(x == -1 && z == 0)) terrain[region].put(index, "x");
      // For a negative sum the remainder is negative or zero, so comparing with zero works on both
      // sides of the origin. Chunk (8, 8) has the sum 16 and gets entities; (1, 0) has 1 and gets
      // none.
      if ((x + z) % 4 == 0 && !(x == 2 && z == 0)) entities[region].put(index, "x");
      // Chunk (0, 0) gives 0 and has POI, while (8, 8) gives 32, which leaves 4, and has none. The
      // two named chunks are added by hand because their sums, 6 and -3, would not qualify.
      if ((x * 3 + z) % 7 == 0 || (x == 2 && z == 0) || (x == -1 && z == 0)) poi[region].put(index, "x");
    }
  }
  // Region files are written only after the loops, since the chunks of one region are gathered
  // over many passes.
  for (auto& [region, writer] : terrain) writer.write(world / "region", region.first, region.second);
  for (auto& [region, writer] : entities) writer.write(world / "entities", region.first, region.second);
  for (auto& [region, writer] : poi) writer.write(world / "poi", region.first, region.second);
  // Region (1, -1) starts at chunk x 32, outside the disc, so this file replaces none of those
  // written above. A region header takes 8192 bytes, so 100 bytes cannot hold one.
  testing::write_file(world / "entities" / "r.1.-1.mca", std::string(100, '\0'));  // damaged

  // Only the recorded fingerprint is altered; level.dat stays as it was. The mismatch therefore
  // reports the zeros as expected and the real hash as actual.
  json tampered = document;
  tampered["fingerprint"] = std::string(64, '0');
  ASSERT_TRUE(pregen::write_document_to_dir(config, pregen::PregenDocumentKind::managed_world, "tampered-world", tampered));
  // The same world named from its server folder (the folder above it), and a
  // name that leads out of that folder.
  json by_name = document;
  // Relative to serverRoot, which the fixture sets to the parent of the world folder, this names
  // the same folder as the absolute path, so the page must show the same root and seed.
  by_name["worldRoot"] = "./Spawn World";
  ASSERT_TRUE(pregen::write_document_to_dir(config, pregen::PregenDocumentKind::managed_world, "world-by-name", by_name));
  json leaving = document;
  // The two dots climb above serverRoot, so the path must be refused whether or not such a folder
  // exists.
  leaving["worldRoot"] = "../outside/Spawn World";
  ASSERT_TRUE(
      pregen::write_document_to_dir(config, pregen::PregenDocumentKind::managed_world, "world-leaving-server", leaving));

  // STRANDEL_SHOTS_DIR: a folder for screenshots of the area at two sizes.
  const char* shots = std::getenv("STRANDEL_SHOTS_DIR");
  // The screenshot folder goes through json and dump so that it arrives as a quoted and escaped
  // JavaScript string, even if the path holds quotes or backslashes.
  testing::write_file(dir / "test.js", testing::page_test_script(kImports, "const SHOTS = " + json(shots ? shots : "").dump() +
                                                                             ";\n" + kScript));
  ChildProcess program(kProgram, {"--test-script", (dir / "test.js").string()}, testing::program_env(dir));
  auto read = testing::read_page_report(program, kTestReportPrefix, 300s);
  // Must stop the test here, because the next line dereferences the result.
  ASSERT_TRUE(read.has_value()) << "the page never reported";
  json report = *read;
  // Checked before the fields, so a script that failed midway shows its own message instead of a
  // row of missing values.
  ASSERT_FALSE(report.contains("error")) << report["error"];

  EXPECT_EQ(report["area"], "Chunks");
  EXPECT_FALSE(report["comingLater"].get<bool>());
  // The tampered world and the one leading out of its folder are listed too: they are refused when
  // selected, not when the list is built.
  EXPECT_EQ(report["worlds"], json({"spawn-world", "tampered-world", "world-by-name", "world-leaving-server"}));
  EXPECT_EQ(report["seed"], "-4242");
  EXPECT_EQ(report["root"], world.string());
  EXPECT_EQ(report["fingerprint"], document["fingerprint"]);
  EXPECT_EQ(report["dimensions"], json({"minecraft:overworld", "minecraft:the_nether"}));
  // One chunk for each case: (-1, 0) shows that POI without terrain is not called absent, and (13,
  // 0) lies one step outside the disc.
  EXPECT_EQ(report["chunks"], json({{"0,0", "terrain, entities, POI"},
                                    {"1,0", "terrain"},
                                    {"2,0", "terrain, POI"},
                                    {"-1,0", "POI"},
                                    {"8,8", "terrain, entities"},
                                    {"20,20", "absent"},
                                    {"13,0", "absent"}}));
  EXPECT_EQ(report["zonesAt"], json({{"origin", {"spawn"}}, {"farm", {"farm"}}, {"outside", json::array()}}));
  // Terrain is drawn in a colour, an absent chunk stays dark.
  const auto& terrain_pixel = report["pixels"]["terrain"];
  const auto& absent_pixel = report["pixels"]["absent"];
  // Thresholds rather than exact colours, so the palette can shift a little. Component 3 separates
  // a painted cell from an empty one: above 200 here, below 40 for the absent chunk.
  EXPECT_GT(terrain_pixel[3].get<int>(), 200) << terrain_pixel;
  EXPECT_GT(terrain_pixel[1].get<int>(), 100) << terrain_pixel;
  EXPECT_LT(absent_pixel[3].get<int>(), 40) << absent_pixel;
  EXPECT_EQ(report["damaged"], "The region file " + (world / "entities" / "r.1.-1.mca").string() +
                                   " is shorter than its header: it is damaged or still being written. Move it out of "
                                   "the world folder or restore it from a backup, then look again.");
  // The disc fills four regions. The bound is a minimum because the view may take in more.
  EXPECT_GE(report["regionsRead"].get<int>(), 4);
  EXPECT_NE(report["zones"].get<std::string>().find("spawn"), std::string::npos);
  // The script folds runs of white space into single spaces, so this phrase matches even if the
  // page spreads it over several elements.
  EXPECT_NE(report["zones"].get<std::string>().find("farm override allowed"), std::string::npos);
  EXPECT_EQ(report["zones"].get<std::string>().find("nether-hub"), std::string::npos);
  // Both corners count: x from -40 to 5 is 46 chunks and z from -3 to 2 is 6, which makes 276. In
  // regions, x runs from -2 to 0 and z from -1 to 0, so 3 times 2 gives 6.
  EXPECT_EQ(report["selection"], "46 \u00d7 6 chunks (276) across 6 regions");
  // Go to centres on the middle of the chunk, hence the added half: 100 becomes 100.5 and -50
  // becomes -49.5.
  EXPECT_EQ(report["goto"], json({100.5, -49.5}));
  // The view equals that of the accepted Go to, which shows that the refused one did not move the
  // map.
  EXPECT_EQ(report["beyond"],
            json({{"status", "Chunk 34,567,891, -50 lies beyond the world\u2019s edge: chunks run from -1,874,999 to 1,874,999."},
                  {"view", {100.5, -49.5}}}));
  const std::string actual = document["fingerprint"];
  EXPECT_EQ(report["changed"], "This world's level.dat changed since it was registered, so it may not be the same "
                               "world. Register it again from Pre-generation. (managed world fingerprint changed: "
                               "expected " + std::string(64, '0') + ", actual " + actual + ")");
  // The same cause appears in two wordings: advice beside the grid, and this shorter text in the
  // status line.
  EXPECT_EQ(report["changedStatus"], "Chunk presence could not be read: managed world fingerprint changed: expected " +
                                         std::string(64, '0') + ", actual " + actual);

  // The null stands for an error element that is not on the page, so the check fails if an error
  // is shown at all.
  EXPECT_EQ(report["byName"], json({{"root", world.string()}, {"seed", "-4242"}, {"error", nullptr}}));
  EXPECT_EQ(report["leaving"],
            json({{"root", "\u2014"},
                  {"error", "The world folder could not be read: managed world must stay under the server root "
                            "unless the profile marks it external"}}));

  // Comes before closing, while the window is still there to be captured.
  testing::save_screenshot_if_asked();
  EXPECT_EQ(x11.close_and_wait(program), std::optional<int>(0));
}

// The grid zoomed, centred by Go to and zoomed again, and new Go to
// coordinates typed and not gone to, a second before the web process died:
// the page loaded again shows the same view and fields.
constexpr const char* kRestartScript = R"JS(
const shown = () => ({ world: $('#chunks-world').value, view: chunksMap().view, x: $('#chunks-goto-x').value,
  z: $('#chunks-goto-z').value });
  const load = await invoke('test_seam_page_load');
  await until(() => document.body.dataset.ready === 'true', 'the page to start');
  await until(() => $('#chunks-canvas'), 'the Chunks area');
  await until(() => $('#chunks-seed') && text('#chunks-seed') !== '\u2014', 'the world inspection');
  if (load === 1) {
    $('#chunks-zoom-in').click();
    $('#chunks-zoom-in').click();
    typeInto('#chunks-goto-x', '40');
    typeInto('#chunks-goto-z', '-12');
    $('#chunks-goto').click();
    $('#chunks-zoom-in').click();
    typeInto('#chunks-goto-x', '7');
    // The view changed before the last key: kept with it.
    await untilKept((record) => record.chunks?.goto?.x === '7', 'the view and the fields');
    await invoke('test_seam_report', { report: { phase: 'before', shown: shown() } });
    await wait(120000);
  }
  await wait(1000);
  report.load = load;
  report.area = text('#area-title');
  report.shown = shown();
)JS";

// The script runs once for each page load and branches on the load number. The first load zooms,
// goes to (40, -12), zooms again, types 7, waits until that is kept, reports, and then idles for
// up to 120 seconds so the web process can die under it. The second load skips those steps and
// only reports what it finds.
TEST(ChunksWindowTest, AKilledWebProcessGivesTheViewAndGoToFieldsBack) {
  if (!std::getenv("DISPLAY")) GTEST_SKIP() << "no display (window tests run under xvfb-run)";
  testing::X11Session x11;
  ASSERT_TRUE(x11.connected());
  TempDir dir;
  const fs::path world = fs::canonical(dir.path()) / "saves" / "Spawn World";
  testing::register_managed_world(dir / "home/.config/orven.strandel", "spawn-world", world, -4242);
  RegionWriter terrain;
  // A single chunk is enough, as this test compares the view and the fields, not the chunks drawn.
  terrain.put(testing::chunk_index(1, 1), "x");
  terrain.write(world / "region", 0, 0);
  // The Chunks area is the start area, so the page loaded again shows it too.
  testing::write_file(dir / "test.js", testing::page_test_script(kImports, std::string(R"JS(
  await until(() => document.body.dataset.ready === 'true', 'the page to start');
  if (location.hash !== '#/chunks') $('#nav-chunks').click();
)JS") + kRestartScript));
  ChildProcess program(kProgram, {"--test-script", (dir / "test.js").string()}, testing::program_env(dir));
  const auto reports = testing::reports_around_restart(program, kTestReportPrefix, 300s);
  ASSERT_EQ(reports.failure, "");
  // Shows that the second report comes from a page loaded again, not from the first page carrying
  // on.
  EXPECT_EQ(reports.after["load"], 2);
  EXPECT_EQ(reports.after["area"], "Chunks");
  // Compares the world, the whole view and both fields at once. The checks below then pin the
  // values from before, since two equal but untouched views would also pass here.
  EXPECT_EQ(reports.after["shown"], reports.before["shown"]);
  const json& view = reports.before["shown"]["view"];
  EXPECT_EQ(view["centerX"], 40.5);
  EXPECT_EQ(view["centerZ"], -11.5);
  EXPECT_GT(view["pixelsPerChunk"].get<double>(), 30.0) << "not zoomed after Go to";
  // The x field holds 7 while the centre is still 40.5: typed text is kept without being applied.
  EXPECT_EQ(reports.before["shown"]["x"], "7");
  EXPECT_EQ(reports.before["shown"]["z"], "-12");
  EXPECT_EQ(x11.close_and_wait(program), std::optional<int>(0));
}

}  // namespace
}  // namespace strandel
