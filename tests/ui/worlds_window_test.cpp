// The Worlds area in the real program: the folder chooser (answered from a
// file) opens a world the test wrote, the coverage map shows its regions and
// the record's counts, the readout names the chunk under the pointer, and
// another dimension is scanned from its own folder.

#include <gtest/gtest.h>

#include <cstdlib>

#include "app/test_seam_commands.hpp"
#include "common/hash.hpp"
#include "common/json.hpp"
#include "tests/app/x11_window.hpp"
#include "tests/support/app_env.hpp"
#include "tests/support/child_process.hpp"
#include "tests/support/nbt_writer.hpp"
#include "tests/support/page_program.hpp"
#include "tests/support/region_writer.hpp"
#include "tests/support/temp_dir.hpp"
#include "tests/support/world_writer.hpp"
#include "world_observatory/coverage.hpp"

namespace strandel::worlds_window_test {
namespace {

namespace fs = std::filesystem;
using namespace std::chrono_literals;
using testing::ChildProcess;
using testing::RegionWriter;
using testing::TempDir;

// Each test writes a world to disk, starts the real program on it through run_page, and compares
// the JSON report filled in by a page script with expected values. A script and its test are
// therefore a pair: they share the report's keys, and the test's list of chooser answers must
// follow the order in which the script opens the chooser. Expected values come from fixed texts,
// from the fixture's own numbers, or from calling the same library code in the test process. The
// tests need a display and are skipped without one.
constexpr const char* kProgram = STRANDEL_PROGRAM_PATH;

// Put in front of each page script by run_page. hover turns a chunk into a pointer position by
// measuring from the canvas's middle, which shows centerX and centerZ: with centerX 0 and 8 pixels
// per chunk, chunk 2 lies (2 + 0.5) * 8 = 20 pixels to the right. dispatchEvent runs its handlers
// before it returns, so the readout is read without waiting, and a page that updated it later
// would give the previous text.
constexpr const char* kImports = R"JS(
import { worldsChunkView, worldsMap } from '../modules/worlds_page.js';
import { worldState } from '../modules/world_state.js';
import { canonicalText, composeBundle, blockColour } from '../modules/surface_truth.js';

// The pointer over the middle of a chunk of the map; answers the readout.
const hover = (chunkX, chunkZ) => {
  const canvas = document.querySelector('#worlds-canvas');
  const rect = canvas.getBoundingClientRect();
  const v = worldsMap().view;
  canvas.dispatchEvent(new PointerEvent('pointermove', { bubbles: true,
    clientX: rect.left + rect.width / 2 + (chunkX + 0.5 - v.centerX) * v.pixelsPerChunk,
    clientY: rect.top + rect.height / 2 + (chunkZ + 0.5 - v.centerZ) * v.pixelsPerChunk }));
  return document.querySelector('#worlds-readout').textContent.trim();
};

)JS";

// Commas are stripped in count because Number gives NaN for a text such as 1,234. The wait after
// the change to the Nether compares the dimension's id, since the Overworld's counts are still on
// the page and a wait for the element alone could read them. The state is recorded before the
// missing folder is tried, so report.kept describes the Nether that was opened and not what the
// refusal leaves behind.
constexpr const char* kTestScript = R"JS(
const count = (key) => Number(text(`#worlds-count-${key} .count-value`).replace(/,/g, ''));
  await until(() => document.body.dataset.ready === 'true', 'the page to start');
  $('#nav-worlds').click();
  await until(() => $('#worlds-open'), 'the Worlds area');
  report.area = text('#area-title');
  report.comingLater = !$('#area-state').hidden;
  report.empty = text('#worlds-empty-title');

  // The chooser is cancelled once, then answers the world folder.
  $('#worlds-open').click();
  await until(() => statusText() === 'No world chosen', 'the cancelled chooser');
  $('#worlds-open').click();
  await until(() => $('#worlds-count-terrain'), 'the coverage');
  report.counts = Object.fromEntries(['regions', 'terrain', 'partial', 'entities', 'poi'].map((k) => [k, count(k)]));
  report.root = text('#worlds-root');
  report.dimension = text('#worlds-dimension-id');
  report.fingerprint = $('#worlds-fingerprint').title;
  report.revision = $('#worlds-revision').title;
  report.shortRevision = text('#worlds-revision');
  report.status = statusText();
  report.regionsDrawn = worldsMap().regionsDrawn;
  report.emptyHidden = $('#worlds-empty').hidden;

  // The pointer over chunk (0, 0), the entities-only chunk (-30, 1) and nothing.
  report.readoutTerrain = hover(0, 0);
  report.readoutPartial = hover(-30, 1);
  report.readoutEmpty = hover(20, 20);

  // Zooming keeps the map on the world.
  const before = worldsMap().view.pixelsPerChunk;
  $('#worlds-zoom-in').click();
  report.zoomed = worldsMap().view.pixelsPerChunk > before;

  // The Nether is read from DIM-1.
  const select = $('#worlds-dimension');
  select.value = 'nether';
  select.dispatchEvent(new Event('change', { bubbles: true }));
  await until(() => $('#worlds-dimension-id') && text('#worlds-dimension-id') === 'minecraft:the_nether', 'the Nether');
  report.nether = { regions: count('regions'), terrain: count('terrain'), regionRoot: text('#worlds-region-root') };
  const s = worldState();
  report.kept = { worldRoot: s.worldRoot, dimension: s.dimension, schema: s.coverage.schema };

  // A folder that is not there is refused in the page's words, which say so.
  $('#worlds-path').value = '/nonexistent-world';
  $('#worlds-path-form').dispatchEvent(new Event('submit', { bubbles: true, cancelable: true }));
  await until(() => $('#worlds-error'), 'the refusal');
  report.refusal = failureOf('#worlds-error');
  report.refusalStatus = statusText();
)JS";

// Marks chunks, scans their surface, freezes a snapshot, saves a review
// bundle into the folder the chooser answers, then opens the snapshot.
constexpr const char* kSurfaceScript = R"JS(
  await until(() => document.body.dataset.ready === 'true', 'the page to start');
  $('#nav-worlds').click();
  await until(() => $('#worlds-open'), 'the Worlds area');
  $('#worlds-open').click();
  await until(() => $('#worlds-count-terrain'), 'the coverage');
  worldsMap().select(0, 0, 2, 1);
  report.selection = text('#worlds-selection');
  $('#worlds-surface-scan').click();
  await until(() => $('#worlds-surface-decoded'), 'the surface');
  report.decoded = text('#worlds-surface-decoded');
  report.corrupt = text('#worlds-surface-corrupt');
  report.diagnostics = text('#worlds-diagnostics');
  report.surfaceRevision = worldsMap().surface.surfaceRevision;
  report.surfaceStatus = statusText();
  $('#worlds-freeze').click();
  await until(() => $('#worlds-snapshots'), 'the snapshot');
  const snapshot = worldsMap().snapshots[0];
  report.snapshot = { id: snapshot.snapshotId, worldRoot: snapshot.worldRoot, files: snapshot.regionFileCount };
  const note = $('#worlds-note');
  note.value = 'Spawn looks right \u{1F600}';
  note.dispatchEvent(new Event('change', { bubbles: true }));
  $('#worlds-save-bundle').click();
  await until(() => $('#worlds-bundle-path'), 'the saved bundle');
  report.bundlePath = text('#worlds-bundle-path');
  report.bundleSha = $('#worlds-bundle-sha').title;
  report.pageText = canonicalText(composeBundle({ surface: worldsMap().surface, snapshot, note: note.value }));
  document.querySelector('.worlds-open-snapshot').click();
  await until(() => text('#worlds-root') === snapshot.worldRoot, 'the snapshot opened as a world');
  report.openedTerrain = text('#worlds-count-terrain .count-value');
)JS";

// Clicks chunk (0, 0) on the map, then moves the level slider to two
// levels and reads what the grid shows: the readout under the pointer and
// the colour drawn in the cell.
constexpr const char* kChunkScript = R"JS(
  await until(() => document.body.dataset.ready === 'true', 'the page to start');
  $('#nav-worlds').click();
  await until(() => $('#worlds-open'), 'the Worlds area');
  $('#worlds-open').click();
  await until(() => $('#worlds-count-terrain'), 'the coverage');
  const click = (chunkX, chunkZ) => pressChunk($('#worlds-canvas'), worldsMap().view, chunkX, chunkZ);
  click(3, 3);
  await until(() => $('#worlds-chunk-message'), 'the not-generated answer');
  report.notGenerated = text('#worlds-chunk-message');
  click(0, 0);
  await until(() => $('#worlds-chunk-grid'), 'the chunk view');
  report.title = text('#worlds-chunk-title');
  report.sections = text('#worlds-chunk-sections');
  report.startLevel = worldsChunkView().level;
  const show = (y, x, z) => {
    const slider = $('#worlds-chunk-level');
    slider.value = String(y);
    slider.dispatchEvent(new Event('input', { bubbles: true }));
    const grid = $('#worlds-chunk-grid');
    const rect = grid.getBoundingClientRect();
    grid.dispatchEvent(new PointerEvent('pointermove', { bubbles: true,
      clientX: rect.left + (x + 0.5) * rect.width / 16, clientY: rect.top + (z + 0.5) * rect.height / 16 }));
    const [r, g, b] = grid.getContext('2d').getImageData(x * 16 + 8, z * 16 + 8, 1, 1).data;
    return { y: text('#worlds-chunk-y'), readout: text('#worlds-chunk-readout'), colour: [r, g, b] };
  };
  report.low = show(3, 5, 6);
  report.lowStone = show(3, 1, 1);
  report.high = show(20, 2, 9);
  report.highAir = show(20, 3, 9);
  report.expected = { gold: blockColour('minecraft:gold_block'), diamond: blockColour('minecraft:diamond_block'),
    stone: blockColour('minecraft:stone') };
  report.blocks = text('#worlds-chunk-blocks');
  report.resourceRevision = worldsChunkView().tile.identity.resourceRevision;
  report.route = document.querySelector('#worlds-chunk-route')?.textContent;
)JS";

// Opens a world with stray and damaged files and lying chunks: the files
// that were not read are listed and named under the pointer, the damaged
// chunks are red and named, and a surface scan is stopped from the page.
constexpr const char* kProblemsScript = R"JS(
  await until(() => document.body.dataset.ready === 'true', 'the page to start');
  $('#nav-worlds').click();
  await until(() => $('#worlds-open'), 'the Worlds area');
  $('#worlds-open').click();
  await until(() => $('#worlds-count-terrain'), 'the coverage');
  const items = (selector) => [...document.querySelectorAll(`${selector} li`)].map((li) => li.textContent.trim().replace(/\s+/g, ' '));
  report.regions = text('#worlds-count-regions .count-value');
  report.skipped = items('#worlds-skipped-files');
  report.damaged = items('#worlds-damaged-regions');
  report.readoutDamaged = hover(40, 3);
  report.readoutGood = hover(0, 0);

  worldsMap().select(0, 0, 3, 1);
  $('#worlds-surface-scan').click();
  await until(() => $('#worlds-surface-decoded'), 'the surface');
  report.decoded = text('#worlds-surface-decoded');
  report.corrupt = text('#worlds-surface-corrupt');
  report.diagnostics = items('#worlds-diagnostics');
  report.corruptPixel = worldsMap().surfacePixel(17, 1);
  report.goodPixel = worldsMap().surfacePixel(1, 17);
  report.readoutCorrupt = hover(1, 0);
  const surfaceRevision = worldsMap().surface.surfaceRevision;

  // Scan again and stop at once: the scan ends and the surface stays.
  $('#worlds-surface-scan').click();
  report.stopShown = Boolean($('#worlds-surface-stop'));
  $('#worlds-surface-stop').click();
  await until(() => statusText() === 'Surface scan stopped.', 'the stopped scan');
  report.stopGone = !$('#worlds-surface-stop');
  report.keptSurface = worldsMap().surface?.surfaceRevision === surfaceRevision;
  report.scanEnabled = !$('#worlds-surface-scan').disabled;
)JS";

// Runs the program on `script` with the folder chooser answering
// `answers`, closes its window and answers the page's report (null when the
// page never reported).
json run_page(testing::X11Session& x11, const TempDir& dir, const char* script, const json& answers) {
  // Both files must be on disk before the program starts, because it receives only their paths.
  // The answers are one JSON array with an entry for each time the script opens the chooser.
  testing::write_file(dir / "test.js", testing::page_test_script(kImports, script));
  testing::write_file(dir / "answers.json", answers.dump());
  ChildProcess program(kProgram,
                       {"--test-script", (dir / "test.js").string(), "--test-dialog-answers",
                        (dir / "answers.json").string()},
                       testing::program_env(dir));
  // A missing report gives a null json, which differs from a report holding "error": the first
  // means nothing arrived in 300 seconds, the second that the page answered with a failure.
  // Returning here skips the window and exit checks, so the caller has to test for null first.
  auto read = testing::read_page_report(program, kTestReportPrefix, 300s);
  if (!read) return nullptr;
  // Done before the close request, while the page still shows the state the script ended in.
  testing::save_screenshot_if_asked();
  // The window is found by process id, so another program's window on the same display is not
  // closed by mistake. These checks are EXPECT and not ASSERT because a fatal assertion can only
  // be used in a function returning void.
  auto window = x11.find_window(program.pid(), 10s);
  EXPECT_TRUE(window.has_value());
  if (window) x11.request_close(*window);
  // An empty result compares unequal to 0, so a program that gives no exit code within 30 seconds
  // fails here, as does one that exits with an error.
  EXPECT_EQ(program.wait(30s), std::optional<int>(0));
  return *read;
}

// The chunk says it is at 0, 0 wherever it is stored. That is enough for the coverage test, which
// counts such chunks at other positions too, but not for a surface scan, which reports a chunk
// whose stated position differs from its slot.
std::string tiny_chunk() { return testing::encode_nbt(testing::chunk_nbt(0, 0, 1, 1)); }

// Covers the map, the readout, the change of dimension and the refusal of a missing folder in one
// run of the program. The fixture spreads chunks over terrain, entities and poi folders so that
// each count has a different source.
TEST(WorldsWindowTest, AWorldIsChosenScannedAndMapped) {
  // Comes before the X11 session, whose connection is asserted: without a display the test is
  // skipped instead of failing.
  if (!std::getenv("DISPLAY")) GTEST_SKIP() << "no display (window tests run under xvfb-run)";
  testing::X11Session x11;
  ASSERT_TRUE(x11.connected());
  TempDir dir;
  // The temporary folder is made canonical so that links in its path are resolved and the text
  // compared with the page's root matches. Only dir.path() can go through fs::canonical, which
  // fails on a path that does not exist yet, as the world does not at this point.
  const fs::path world = fs::canonical(dir.path()) / "saves" / "Test World";
  testing::write_level_dat(world);
  // A slot's index is x + 32 * z inside its region, so 0, 1 and 2 are chunks (0, 0), (1, 0) and
  // (2, 0).
  RegionWriter().put(0, tiny_chunk()).put(1, tiny_chunk()).put(2, tiny_chunk()).write(world / "region", 0, 0);
  RegionWriter().put(0, tiny_chunk()).write(world / "region", 1, 1);
  // Index 34 is 32 + 2, so x 2 and z 1 inside the region. Region -1 starts at chunk -32, which
  // makes it chunk (-30, 1), the one the script hovers over. Neither of these two chunks has
  // terrain, so both count as partial.
  RegionWriter().put(34, tiny_chunk()).put(35, tiny_chunk()).write(world / "entities", -1, 0);  // chunks (2..3, 1) of region -1
  // Lies on chunk (0, 0), which has terrain already: it raises the poi count and adds to that
  // chunk's readout, but makes no partial chunk and no further region.
  RegionWriter().put(0, tiny_chunk()).write(world / "poi", 0, 0);
  // Index 5 of region (-3, 2) is chunk (-96 + 5, 64) = (-91, 64). It must stay out of the
  // Overworld's counts and be the only chunk seen after the change to the Nether.
  RegionWriter().put(5, tiny_chunk()).write(world / "DIM-1" / "region", -3, 2);

  // Two answers for the script's two presses of the open button: the first is a cancel, which must
  // leave no world open.
  json report = run_page(x11, dir, kTestScript, json::array({{{"cancel", true}}, {{"path", world.string()}}}));
  // The order matters: contains is false on a null json, so without this check a silent page would
  // pass the next line and fail further down on values that were never sent.
  ASSERT_FALSE(report.is_null()) << "the page never reported";
  ASSERT_FALSE(report.contains("error")) << report["error"];

  // Scans the same folder in the test process once the program has ended. The fingerprint and
  // revision depend on the fixture's files, so they are compared with this result and not with
  // fixed texts.
  auto expected = scan_coverage(world, "minecraft:overworld", "region");
  ASSERT_TRUE(expected.has_value()) << expected.error();

  EXPECT_EQ(report["area"], "Worlds");
  EXPECT_FALSE(report["comingLater"].get<bool>());
  EXPECT_EQ(report["empty"], "No world open");
  // The three regions are (0, 0), (1, 1) and (-1, 0); the last has only entities and still counts.
  // Terrain is 3 + 1 = 4 chunks, partial is the two chunks with entities alone, and poi is the one
  // on chunk (0, 0).
  EXPECT_EQ(report["counts"], json({{"regions", 3}, {"terrain", 4}, {"partial", 2}, {"entities", 2}, {"poi", 1}}));
  EXPECT_EQ(report["root"], world.string());
  EXPECT_EQ(report["dimension"], "minecraft:overworld");
  EXPECT_EQ(report["fingerprint"], expected->world_fingerprint);
  EXPECT_EQ(report["revision"], expected->world_revision);
  // The page shows the first 12 characters and an ellipsis, while the full revision is in the
  // element's title, which the line above reads.
  EXPECT_EQ(report["shortRevision"], expected->world_revision.substr(0, 12) + "\u2026");
  EXPECT_EQ(report["status"], "3 region files: 4 terrain chunks, 2 partial");
  EXPECT_EQ(report["regionsDrawn"], 3);
  EXPECT_TRUE(report["emptyHidden"].get<bool>());
  EXPECT_EQ(report["readoutTerrain"], "Chunk 0, 0 \u00b7 Region 0, 0 \u00b7 terrain, poi");
  // Negative chunks round down to their region: -30 / 32 gives -1, where a division that cuts
  // towards zero would name region 0.
  EXPECT_EQ(report["readoutPartial"], "Chunk -30, 1 \u00b7 Region -1, 0 \u00b7 entities");
  // Region (0, 0) has a file but no record for this chunk, so the region is still named and the
  // chunk is given as not generated.
  EXPECT_EQ(report["readoutEmpty"], "Chunk 20, 20 \u00b7 Region 0, 0 \u00b7 not generated");
  EXPECT_TRUE(report["zoomed"].get<bool>());
  // The new scan replaces the Overworld's 3 regions and 4 terrain chunks; it does not add to them.
  EXPECT_EQ(report["nether"], json({{"regions", 1}, {"terrain", 1}, {"regionRoot", "DIM-1/region"}}));
  // The state keeps the value of the selector, nether, while the page shows the full id
  // minecraft:the_nether that the script waits for.
  EXPECT_EQ(report["kept"], json({{"worldRoot", world.string()}, {"dimension", "nether"},
                                  {"schema", "orven-strandel.world-observatory-coverage.v1"}}));
  const std::string missing =
      "The folder /nonexistent-world does not exist. Check the path, or press Open world\u2026 to choose it.";
  // There is no separate next step, as the message already says what to do; the status line below
  // must carry the same sentence.
  EXPECT_EQ(report["refusal"], json({{"message", missing}, {"next", nullptr}}));
  EXPECT_EQ(report["refusalStatus"], missing);
}

// Follows one world from selection to surface, snapshot, saved bundle and back to the opened
// snapshot. One of its six chunks cannot be decoded, which separates what the surface scan reports
// from what the coverage counts.
TEST(WorldsWindowTest, ASurfaceIsDrawnFrozenAndSavedForReview) {
  if (!std::getenv("DISPLAY")) GTEST_SKIP() << "no display (window tests run under xvfb-run)";
  testing::X11Session x11;
  ASSERT_TRUE(x11.connected());
  TempDir dir;
  const fs::path world = fs::canonical(dir.path()) / "saves" / "Surface World";
  const fs::path reviews = fs::canonical(dir.path()) / "reviews";
  // The folder has to exist before the program runs, since it is the chooser's second answer, the
  // one used when the bundle is saved.
  fs::create_directories(reviews);
  testing::write_level_dat(world);
  RegionWriter writer;
  // Undoes x + 32 * z: index 33 gives chunk (33 % 32, 33 / 32) = (1, 1). Each chunk states the
  // position it is stored at, so none is reported as misplaced by the surface scan.
  for (int i : {0, 1, 2, 32, 33}) writer.put(i, testing::encode_nbt(testing::chunk_nbt(i % 32, i / 32, 4, 6)));
  // Index 34 is chunk (2, 1), the last of the selection. Its data is well-formed NBT without
  // sections, so it fails at the chunk's content and not at decompression or parsing.
  writer.put(34, testing::encode_nbt(testing::Nbt::compound().set("x", testing::Nbt::byte(1))));
  writer.write(world / "region", 0, 0);

  json report = run_page(x11, dir, kSurfaceScript, json::array({{{"path", world.string()}}, {{"path", reviews.string()}}}));
  ASSERT_FALSE(report.is_null()) << "the page never reported";
  ASSERT_FALSE(report.contains("error")) << report["error"];

  // Both corners are part of the selection: 0 to 2 and 0 to 1 make 3 by 2 chunks.
  EXPECT_EQ(report["selection"], "Chunks 0, 0 to 2, 1: 3 \u00d7 2 chunks (6)");
  EXPECT_EQ(report["decoded"], "5 of 6");
  EXPECT_EQ(report["corrupt"], "1");
  EXPECT_NE(report["diagnostics"].get<std::string>().find("NBT_SECTIONS_MISSING"), std::string::npos);
  EXPECT_EQ(report["snapshot"]["files"], 1);
  // The snapshot's root is laid out as a world with its own region folder, which is what lets the
  // page open it like any other world at the end of the script.
  EXPECT_TRUE(fs::exists(fs::path(report["snapshot"]["worldRoot"].get<std::string>()) / "region" / "r.0.0.mca"));
  const std::string page_text = report["pageText"];
  // The file is named after the first 12 characters of the surface's revision, inside the folder
  // the chooser answered.
  EXPECT_EQ(report["bundlePath"], (reviews / ("review-" + report["surfaceRevision"].get<std::string>().substr(0, 12) +
                                              ".json")).string());
  // The page composes the bundle's text itself, and the saved file must equal it byte for byte.
  // The note ends in a character outside the basic plane, so a difference in escaping or encoding
  // between the page and the program would show here.
  EXPECT_EQ(testing::read_file(report["bundlePath"].get<std::string>()), page_text);
  EXPECT_EQ(report["bundleSha"], to_hex(sha256(page_text)));
  EXPECT_NE(page_text.find(report["snapshot"]["id"].get<std::string>()), std::string::npos);
  // All six, although only five could be decoded: the coverage goes by the records in the region
  // file, and the snapshot keeps the broken chunk.
  EXPECT_EQ(report["openedTerrain"], "6");
}

// Checks the way from a block in the fixture to the text and colour on the grid, at two levels
// lying in different sections, so that a mistake in the section, the level or the column order
// shows up.
TEST(WorldsWindowTest, AChunkIsOpenedAndShownLevelByLevel) {
  if (!std::getenv("DISPLAY")) GTEST_SKIP() << "no display (window tests run under xvfb-run)";
  testing::X11Session x11;
  ASSERT_TRUE(x11.connected());
  TempDir dir;
  const fs::path world = fs::canonical(dir.path()) / "saves" / "Chunk World";
  testing::write_level_dat(world);
  // Section 0: stone up to Y 3 with gold at (5, 3, 6); section 1: one
  // diamond block at (2, 20, 9) in air.
  testing::SectionSpec low{.y = 0,
                           .palette = {"minecraft:air", "minecraft:stone", "minecraft:gold_block"},
                           .at = [](std::size_t column, int y) -> std::uint32_t {
                             // A column is z * 16 + x, so 6 * 16 + 5 = 101 is x 5, z 6. The value
                             // returned is an index into the palette above, where 2 is gold. The
                             // test for gold comes first because Y 3 is also within the stone.
                             if (column == 6 * 16 + 5 && y == 3) return 2;
                             return y <= 3 ? 1 : 0;
                           },
                           .biomes = {"minecraft:plains"}};
  // Section 1 begins at Y 16 and y counts from the section's floor, so y 4 is Y 20. The comparison
  // gives true or false, which become palette indices 1 and 0: diamond at column 9 * 16 + 2 = 146
  // and air elsewhere.
  testing::SectionSpec high{.y = 1,
                            .palette = {"minecraft:air", "minecraft:diamond_block"},
                            .at = [](std::size_t column, int y) -> std::uint32_t { return column == 9 * 16 + 2 && y == 4; },
                            .biomes = {"minecraft:forest"}};
  // Only slot 0 is filled, so the script's first click, on chunk (3, 3), must be answered with a
  // message before the second opens a grid.
  RegionWriter().put(0, testing::chunk_with_sections({low, high})).write(world / "region", 0, 0);

  json report = run_page(x11, dir, kChunkScript, json::array({{{"path", world.string()}}}));
  ASSERT_FALSE(report.is_null()) << "the page never reported";
  ASSERT_FALSE(report.contains("error")) << report["error"];

  EXPECT_EQ(report["notGenerated"], "Chunk 3, 3 is not generated.");
  EXPECT_EQ(report["title"], "Chunk 0, 0");
  // Section -4 starts at -4 * 16 = -64, and 24 sections end at 20 * 16 - 1 = 319. The two sections
  // of the fixture are the ones with blocks.
  EXPECT_EQ(report["sections"], "24 from section -4 (Y -64 to 319), 2 with blocks");
  // The view opens at Y 20, the level of the diamond block and the highest one holding a block.
  EXPECT_EQ(report["startLevel"], 20);
  EXPECT_EQ(report["low"]["y"], "Y 3");
  EXPECT_EQ(report["low"]["readout"], "Block 5, 3, 6 \u00b7 minecraft:gold_block \u00b7 minecraft:plains \u00b7 sky 15 \u00b7 block light 15");
  // The script reads one pixel in the middle of the 16-pixel cell: for x 5, z 6 that is (88, 104),
  // clear of the cell's edges. The expected colour comes from the page's own blockColour, so a new
  // palette does not break the test.
  EXPECT_EQ(report["low"]["colour"], report["expected"]["gold"]);
  // The same level in another column: gold must colour its own cell only.
  EXPECT_EQ(report["lowStone"]["colour"], report["expected"]["stone"]);
  EXPECT_EQ(report["high"]["y"], "Y 20");
  EXPECT_NE(report["high"]["readout"].get<std::string>().find("Block 2, 20, 9 \u00b7 minecraft:diamond_block"), std::string::npos);
  EXPECT_EQ(report["high"]["colour"], report["expected"]["diamond"]);
  // One block beside the diamond, column 9 * 16 + 3 = 147, which the fixture leaves as air.
  EXPECT_NE(report["highAir"]["readout"].get<std::string>().find("minecraft:air"), std::string::npos);
  EXPECT_NE(report["blocks"].get<std::string>().find("minecraft:diamond_block"), std::string::npos);
  EXPECT_EQ(report["resourceRevision"], "no-resource-catalogue");
  EXPECT_EQ(report["route"], "Read from the world\u2019s region files.");
}

// Mixes files with wrong names, a region that is too short and chunks whose records contradict
// each other. The rest of the world must still be shown, with each problem named where it lies.
TEST(WorldsWindowTest, FilesThatWereNotReadAndDamagedChunksAreShownAndAScanStops) {
  if (!std::getenv("DISPLAY")) GTEST_SKIP() << "no display (window tests run under xvfb-run)";
  testing::X11Session x11;
  ASSERT_TRUE(x11.connected());
  TempDir dir;
  const fs::path world = fs::canonical(dir.path()) / "saves" / "Damaged World";
  const fs::path region = world / "region";
  testing::write_level_dat(world);
  // Takes the position the chunk claims, which is independent of the slot it is put in; that is
  // how a misplaced chunk is made below.
  auto good = [](std::int32_t x, std::int32_t z) { return testing::encode_nbt(testing::chunk_nbt(x, z, 4, 6)); };
  // The first record follows the 8192-byte header, two sectors of 4096, so it starts at sector 2,
  // where the slots of (1, 0) and (2, 0) are pointed as well. Those three and the chunk at (3, 0)
  // are damaged; (0, 1), stored externally, and (1, 1) are the two good ones.
  RegionWriter()
      .put(testing::chunk_index(0, 0), good(0, 0))
      .set_location(testing::chunk_index(1, 0), 2, 1)  // three slots at one record
      .set_location(testing::chunk_index(2, 0), 2, 1)
      .put(testing::chunk_index(3, 0), good(9, 0))  // says it is chunk 9, 0
      .put_external(testing::chunk_index(0, 1), good(0, 1), testing::ChunkCompression::lz4)
      .put(testing::chunk_index(1, 1), good(1, 1), testing::ChunkCompression::lz4)
      .write(region, 0, 0);
  // With 4000 bytes the file is shorter than a region's header. Its name is valid, so it is listed
  // as damaged and not as skipped.
  testing::write_file(region / "r.1.0.mca", std::string(4000, 'x'));
  // The content is a proper region, so this file and the next are skipped for their names alone.
  testing::write_file(region / "backup.mca", RegionWriter().put(0, good(0, 0)).bytes());
  testing::write_file(region / "r.0.0 (copy).mca", RegionWriter().put(0, good(0, 0)).bytes());

  json report = run_page(x11, dir, kProblemsScript, json::array({{{"path", world.string()}}}));
  ASSERT_FALSE(report.is_null()) << "the page never reported";
  ASSERT_FALSE(report.contains("error")) << report["error"];

  const std::string skipped =
      ": it is not a region file name as the game writes one (r.<x>.<z>.mca with whole numbers, no plus sign or "
      "leading zero).";
  // Only r.0.0.mca counts: neither the unreadable region nor the two skipped files raise the
  // number.
  EXPECT_EQ(report["regions"], "1");
  // The order of the list is compared too, so it must not depend on the order in which the folder
  // returns its files.
  EXPECT_EQ(report["skipped"], json({"region/backup.mca Skipped backup.mca" + skipped,
                                     "region/r.0.0 (copy).mca Skipped r.0.0 (copy).mca" + skipped}));
  const std::string short_header = "Anvil region is missing its 8192-byte header: " + (region / "r.1.0.mca").string();
  EXPECT_EQ(report["damaged"], json({"region/r.1.0.mca " + short_header}));
  // Chunk 40 is in region 40 / 32 = 1, so the readout gives the reason that region could not be
  // read instead of calling the chunk not generated.
  EXPECT_EQ(report["readoutDamaged"],
            "Chunk 40, 3 \u00b7 Region 1, 0 \u00b7 region/r.1.0.mca could not be read: " + short_header);
  // Read before the surface scan: the coverage sees a record for this chunk and calls it terrain,
  // and the overlap is only found when the chunks are decoded.
  EXPECT_EQ(report["readoutGood"], "Chunk 0, 0 \u00b7 Region 0, 0 \u00b7 terrain");

  // The selection is 4 by 2 chunks. Two decode, four are corrupt, and (2, 1) and (3, 1) have no
  // record, so they count as neither.
  EXPECT_EQ(report["decoded"], "2 of 8");
  EXPECT_EQ(report["corrupt"], "4");
  const std::string overlap = "CHUNK_SECTORS_OVERLAP: Chunk record shares its sectors with chunk ";
  // Chunks that say the same are one line.
  EXPECT_EQ(report["diagnostics"],
            json({"2 chunks (1, 0; 2, 0) " + overlap + "0, 0; the region header is damaged.",
                  "1 chunk (0, 0) " + overlap + "1, 0; the region header is damaged.",
                  "1 chunk (3, 0) CHUNK_POSITION_MISMATCH: Chunk data says it is chunk 9, 0 but is stored as chunk 3, 0."}));
  // surfacePixel takes block positions: (17, 1) is in chunk (1, 0), which is corrupt, and (1, 17)
  // on the next line is in chunk (0, 1), which decoded.
  EXPECT_EQ(report["corruptPixel"], json({190, 52, 52, 255}));
  EXPECT_NE(report["goodPixel"], json({190, 52, 52, 255}));
  EXPECT_NE(report["readoutCorrupt"].get<std::string>().find(overlap + "0, 0;"), std::string::npos)
      << report["readoutCorrupt"];

  // The script looks for the stop button straight after the click, without waiting, so the page
  // must show it at once. A stopped scan then has to leave the earlier surface in place and allow
  // a new scan.
  EXPECT_TRUE(report["stopShown"].get<bool>());
  EXPECT_TRUE(report["stopGone"].get<bool>());
  EXPECT_TRUE(report["keptSurface"].get<bool>());
  EXPECT_TRUE(report["scanEnabled"].get<bool>());
}

}  // namespace
}  // namespace strandel::worlds_window_test
