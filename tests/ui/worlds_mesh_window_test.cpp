// The 3D tab of the Worlds area's chunk view in the real program: a world
// written by the test, meshed with the models and textures of a profile
// whose launcher holds the client jar, drawn on the page, and the page's
// decoded bundle against the same command called directly.

#include <gtest/gtest.h>

#include <cstdlib>
#include <iostream>

#include "app/test_seam_commands.hpp"
#include "common/json.hpp"
#include "tests/app/x11_window.hpp"
#include "tests/support/app_env.hpp"
#include "tests/support/child_process.hpp"
#include "tests/support/page_program.hpp"
#include "tests/support/temp_dir.hpp"
#include "tests/support/mesh_world.hpp"

namespace strandel::worlds_mesh_window_test {
namespace {

namespace fs = std::filesystem;
using namespace std::chrono_literals;
using testing::ChildProcess;
using testing::TempDir;

constexpr const char* kProgram = STRANDEL_PROGRAM_PATH;

// Handed to page_test_script apart from the script bodies. The scripts call meshView() again after
// a step instead of keeping an earlier result, because busy, mode and camera change in between.
constexpr const char* kImports = R"JS(
import { worldsMap, worldsMeshView as meshView } from '../modules/worlds_page.js';
import { setSourceSelection } from '../modules/source_selection.js';
)JS";

// Opens chunk (0, 0) in the 3D tab without a profile, then with the
// profile (PROFILE), asks twice in a row and reads what the page shows;
// then moves the camera in the panel and in the large view, closes that
// by Esc, by its button and by a click beside it, and tabs round in it. With NO_WEBGL the web view's WebGL is
// hidden from the page first; with LARGE_AT_END the large view is left open
// for a screenshot.
// The script (after kOpenChunkIn3d of mesh_world.hpp) run in the real program with `world` as the
// dialog's answer; the page's report. `screenshot_env` names the variable
// that asks for a screenshot of the window as the script left it.
json run_page(const TempDir& dir, const std::string& imports, const std::string& script, const fs::path& world,
              const char* screenshot_env = nullptr) {
  // Opened before the program, so a missing X connection is answered without starting anything;
  // the session is needed again at the end to close the window. Failures come back as an object
  // with an error key, so callers have one thing to check.
  testing::X11Session x11;
  if (!x11.connected()) return {{"error", "no X connection"}};
  testing::write_file(dir / "test.js", testing::page_test_script(imports, testing::kOpenChunkIn3d + script));
  testing::write_file(dir / "answers.json", json::array({{{"path", world.string()}}}).dump());
  ChildProcess program(kProgram,
                       {"--test-script", (dir / "test.js").string(), "--test-dialog-answers",
                        (dir / "answers.json").string()},
                       testing::program_env(dir));
  auto read = testing::read_page_report(program, kTestReportPrefix, 300s);
  if (!read) return {{"error", "the page never reported"}};
  // Needs the window as the script left it, so it comes before the close.
  if (screenshot_env) testing::save_screenshot_if_asked(screenshot_env);
  // An EXPECT, because ASSERT returns without a value and this function answers json. A wrong exit
  // code fails the test, yet the report still goes back to be checked.
  EXPECT_EQ(x11.close_and_wait(program), std::optional<int>(0));
  return *read;
}

// The steps build on each other: each leaves the camera, the shading and the open or closed view
// that the next one starts from. WebGL is hidden first, by a getContext that answers null for
// kinds starting with webgl and passes the rest on. The two submits go out with no await between
// them, so the second is made before the page can handle an answer to the first. Each camera move
// is compared with the state just before it, so a zoom cannot pass for an orbit.
constexpr const char* kScript = R"JS(
  if (NO_WEBGL) {
    const getContext = HTMLCanvasElement.prototype.getContext;
    HTMLCanvasElement.prototype.getContext = function (kind, ...rest) {
      return kind.startsWith('webgl') ? null : getContext.call(this, kind, ...rest);
    };
  }
  await openChunkIn3d(0, 0);
  report.busySeen = Boolean($('#worlds-mesh-busy'));
  await until(() => !meshView().busy, 'the first mesh');
  report.noProfile = $('#worlds-mesh-no-client')?.textContent ?? null;

  setSourceSelection({ profilePath: PROFILE, summary: { fingerprint: 'test-profile', profileName: 'Test instance' } });
  // Two requests in a row: only the second one's answer is shown.
  $('#worlds-mesh-range').dispatchEvent(new Event('submit', { bubbles: true, cancelable: true }));
  const first = meshView().request.generationId;
  $('#worlds-mesh-range').dispatchEvent(new Event('submit', { bubbles: true, cancelable: true }));
  await until(() => !meshView().busy, 'the mesh with the profile');
  const view = meshView();
  report.message = view.message;
  report.request = view.request;
  report.firstId = first;
  report.meshId = view.mesh ? String(view.mesh.generationId) : null;
  report.renderer = view.renderer;
  report.clientNote = $('#worlds-mesh-no-client')?.textContent ?? null;
  report.quads = view.mesh?.quads.count;
  report.digests = view.mesh ? { geometry: view.mesh.geometryDigest, mesh: view.mesh.meshDigest, atlas: view.mesh.atlasDigest } : null;
  report.shown = { quads: text('#worlds-mesh-quads').replace(/,/g, ''), geometry: $('#worlds-mesh-geometry')?.title,
    mesh: $('#worlds-mesh-digest')?.title, atlas: $('#worlds-mesh-atlas-digest')?.title };
  report.painted = view.paintedPixels();
  $('#worlds-mesh-shading [data-mesh-mode="plain"]').click();
  report.plainMode = meshView().mode;
  report.paintedPlain = meshView().paintedPixels();
  $('#worlds-mesh-shading [data-mesh-mode="lit"]').click();

  // Scrolling zooms, dragging orbits, Shift-dragging pans.
  const stage = $('#worlds-mesh-canvas');
  const box = stage.getBoundingClientRect();
  const centre = (el) => {
    const r = el.getBoundingClientRect();
    return [r.left + r.width / 2, r.top + r.height / 2];
  };
  const wheel = (el) => {
    const [cx, cy] = centre(el);
    el.dispatchEvent(new WheelEvent('wheel', { bubbles: true, cancelable: true, deltaY: 100, clientX: cx, clientY: cy }));
  };
  const drag = (el, shiftKey) => {
    const [cx, cy] = centre(el);
    el.dispatchEvent(new PointerEvent('pointerdown', { bubbles: true, button: 0, pointerId: 1, clientX: cx, clientY: cy, shiftKey }));
    el.dispatchEvent(new PointerEvent('pointermove', { bubbles: true, pointerId: 1, clientX: cx + 40, clientY: cy + 10, shiftKey }));
    el.dispatchEvent(new PointerEvent('pointerup', { bubbles: true, pointerId: 1, clientX: cx + 40, clientY: cy + 10, shiftKey }));
  };
  const before = meshView().camera;
  wheel(stage);
  const zoomed = meshView().camera;
  drag(stage, false);
  const orbited = meshView().camera;
  drag(stage, true);
  const panned = meshView().camera;
  report.camera = { zoomedOut: zoomed.distance > before.distance, orbited: orbited.yaw !== zoomed.yaw,
    panned: panned.target.some((v, i) => v !== orbited.target[i]) && panned.yaw === orbited.yaw };
  report.paintedAfterMoves = meshView().paintedPixels();
  report.status = statusText();

  // The large view holds the same canvas over the area, drawn at the size
  // it is shown, and it still zooms and orbits.
  const panelSize = meshView().canvasSize;
  $('#worlds-mesh-enlarge').click();
  const big = $('#worlds-mesh-large-stage #worlds-mesh-canvas');
  const shown = big?.getBoundingClientRect();
  const [bx, by] = big ? centre(big) : [0, 0];
  const beforeLarge = meshView().camera;
  if (big) wheel(big);
  const zoomedLarge = meshView().camera;
  if (big) drag(big, false);
  report.large = {
    open: meshView().large, modal: $('#worlds-mesh-large')?.matches(':modal') ?? false,
    focus: document.activeElement?.id ?? null, onTop: document.elementFromPoint(bx, by) === big,
    wider: Boolean(shown) && shown.width > box.width * 1.5 && shown.height > box.height,
    sized: Boolean(shown) && meshView().canvasSize[0] === Math.min(2560, Math.round(shown.width * devicePixelRatio))
      && meshView().canvasSize[1] === Math.min(2560, Math.round(shown.height * devicePixelRatio)),
    title: text('#worlds-mesh-large-title'),
    zoomed: zoomedLarge.distance > beforeLarge.distance, orbited: meshView().camera.yaw !== zoomedLarge.yaw,
    painted: meshView().paintedPixels(),
  };
  $('#worlds-mesh-large-shading [data-mesh-mode="plain"]').click();
  report.large.plain = meshView().mode === 'plain' && Boolean($('#worlds-mesh-large-stage #worlds-mesh-canvas'));
  $('#worlds-mesh-large-shading [data-mesh-mode="lit"]').click();

  // Esc puts the canvas back into the panel at its own size.
  document.activeElement?.dispatchEvent(new KeyboardEvent('keydown', { key: 'Escape', bubbles: true, cancelable: true }));
  report.closed = {
    open: meshView().large, overlay: Boolean($('#worlds-mesh-large')),
    inPanel: Boolean($('#worlds-mesh-stage #worlds-mesh-canvas')), back: String(meshView().canvasSize) === String(panelSize),
    focus: document.activeElement?.id ?? null, painted: meshView().paintedPixels(),
  };
  $('#worlds-mesh-enlarge').click();
  const reopened = meshView().large;
  $('#worlds-mesh-large-close').click();
  report.closedByButton = reopened && !meshView().large && !$('#worlds-mesh-large');

  // Modal: Tab from the last stop (the canvas) goes round to the first and
  // Shift+Tab back, and the page behind takes neither focus nor clicks.
  $('#worlds-mesh-enlarge').click();
  const focused = () => {
    const el = document.activeElement;
    return el?.dataset.meshMode ? `${el.parentElement.id}:${el.dataset.meshMode}` : el?.id ?? null;
  };
  const tab = (shiftKey) => document.activeElement.dispatchEvent(
    new KeyboardEvent('keydown', { key: 'Tab', shiftKey, bubbles: true, cancelable: true }));
  $('#worlds-mesh-canvas').focus();
  tab(false);
  const wrapped = focused();
  tab(true);
  const back = focused();
  $('#worlds-mesh-from').focus();
  const nav = $('#nav-worlds').getBoundingClientRect();
  report.trap = { wrapped, back, outside: focused(),
    navCovered: document.elementFromPoint(nav.left + nav.width / 2, nav.top + nav.height / 2)?.id ?? null };

  // A click on the card keeps the dialog; one beside it closes it as Close does.
  const title = $('#worlds-mesh-large-title').getBoundingClientRect();
  const onCard = clickAt(title.right + 2, title.top + title.height / 2).id;
  const keptOpen = meshView().large;
  const margin = $('#worlds-mesh-large').getBoundingClientRect();
  report.beside = { onCard, keptOpen, hit: clickAt(margin.left + 6, margin.top + 6).id, open: meshView().large,
    inPanel: Boolean($('#worlds-mesh-stage #worlds-mesh-canvas')), focus: focused(), painted: meshView().paintedPixels() };

  if (LARGE_AT_END) $('#worlds-mesh-enlarge').click();
  else $('#worlds-mesh').scrollIntoView();
  await wait(SETTLE_MS);
)JS";

// GTEST_SKIP and ASSERT return from the function they stand in, which is why this one is void.
// Both tests call it as their only statement, so leaving it also ends the test.
void check_chunk_in_3d(bool without_webgl) {
  if (!std::getenv("DISPLAY")) GTEST_SKIP() << "no display (window tests run under xvfb-run)";
  TempDir dir;
  const fs::path base = fs::canonical(dir.path());
  const fs::path instance = testing::write_client_profile(base);
  const fs::path world = testing::write_mesh_test_world(base);

  // Each placeholder is replaced once, at its first place, and the number is the length of its
  // name: 7 for PROFILE, 12 for LARGE_AT_END. If a name is changed in the script alone, find
  // answers npos and replace throws, so the mismatch cannot go unnoticed. dump quotes and escapes
  // the path, which makes it a valid JavaScript string.
  std::string script = kScript;
  script.replace(script.find("PROFILE"), 7, json(instance.string()).dump());
  script.replace(script.find("NO_WEBGL"), 8, without_webgl ? "true" : "false");
  const char* screenshot_large = std::getenv("STRANDEL_SCREENSHOT_LARGE");
  // The large view stays open only in the WebGL run. The variable passed to run_page follows the
  // same choice: the canvas run has its own name, and the WebGL run uses the large one if it is
  // set and the plain one otherwise.
  script.replace(script.find("LARGE_AT_END"), 12, screenshot_large && !without_webgl ? "true" : "false");
  const char* settle = std::getenv("STRANDEL_SCREENSHOT_SETTLE_MS");
  script.replace(script.find("SETTLE_MS"), 9, settle ? settle : "0");
  json report = run_page(dir, kImports, script, world,
                         without_webgl      ? "STRANDEL_SCREENSHOT_CANVAS"
                         : screenshot_large ? "STRANDEL_SCREENSHOT_LARGE"
                                            : "STRANDEL_SCREENSHOT");
  ASSERT_FALSE(report.contains("error")) << report["error"];

  // Read straight after the chunk opens and before the wait for the first mesh, so it shows that
  // the busy note was there while the request ran.
  EXPECT_TRUE(report["busySeen"].get<bool>());
  EXPECT_NE(report["noProfile"].get<std::string>().find("textures and models will be missing"), std::string::npos)
      << report["noProfile"];
  ASSERT_TRUE(report["message"].is_null()) << report["message"];
  EXPECT_TRUE(report["clientNote"].is_null()) << report["clientNote"];
  EXPECT_NE(report["firstId"], report["request"]["generationId"]);
  // Compared as text, because the page turns the mesh's id into a string while the request's stays
  // a number: id 3 becomes "3" on both sides. Together with the check above, this shows that the
  // second request's answer is the one kept.
  EXPECT_EQ(report["meshId"], std::to_string(report["request"]["generationId"].get<std::uint64_t>()));
  EXPECT_EQ(report["request"]["sectionCount"], 4);
  // Only a lower bound, since the exact count depends on the renderer and the canvas size; it
  // tells a drawn chunk from an empty canvas.
  EXPECT_GT(report["painted"].get<int>(), 1000) << "renderer " << report["renderer"];
  EXPECT_GT(report["paintedPlain"].get<int>(), 1000);
  EXPECT_EQ(report["plainMode"], "plain");
  EXPECT_EQ(report["renderer"], without_webgl ? "2d" : "webgl");
  EXPECT_EQ(report["camera"], json({{"zoomedOut", true}, {"orbited", true}, {"panned", true}}));
  EXPECT_GT(report["paintedAfterMoves"].get<int>(), 1000);
  // painted is set against itself so that the object can be compared whole, where a missing or
  // extra key also fails; the count is judged on its own below. For sized, the script expects the
  // canvas in device pixels, capped at 2560: a side shown at 900 with a pixel ratio of 2 needs
  // 1800, and one at 1500 needs 2560, not 3000.
  EXPECT_EQ(report["large"], json({{"open", true}, {"modal", true}, {"focus", "worlds-mesh-large-close"},
                                   {"onTop", true}, {"wider", true}, {"sized", true},
                                   {"title", "Chunk 0, 0 in 3D"}, {"zoomed", true}, {"orbited", true},
                                   {"painted", report["large"]["painted"]}, {"plain", true}}));
  EXPECT_GT(report["large"]["painted"].get<int>(), report["paintedAfterMoves"].get<int>());
  // Closing by Esc must undo the enlarging completely: the canvas is in the panel again at the
  // size noted before, and the focus is on the button that opened the view.
  EXPECT_EQ(report["closed"], json({{"open", false}, {"overlay", false}, {"inPanel", true}, {"back", true},
                                    {"focus", "worlds-mesh-enlarge"}, {"painted", report["closed"]["painted"]}}));
  EXPECT_GT(report["closed"]["painted"].get<int>(), 1000);
  EXPECT_TRUE(report["closedByButton"].get<bool>());
  // From the canvas, Tab lands on the lit button and Shift+Tab returns. Calling focus on a field
  // of the page behind leaves the canvas focused, and the point over the navigation button hits
  // the dialog instead, so the page is out of reach for keys and mouse.
  EXPECT_EQ(report["trap"], json({{"wrapped", "worlds-mesh-large-shading:lit"}, {"back", "worlds-mesh-canvas"},
                                  {"outside", "worlds-mesh-canvas"}, {"navCovered", "worlds-mesh-large"}}));
  EXPECT_EQ(report["beside"], json({{"onCard", report["beside"]["onCard"]}, {"keptOpen", true}, {"hit", "worlds-mesh-large"},
                                    {"open", false}, {"inPanel", true}, {"focus", "worlds-mesh-enlarge"},
                                    {"painted", report["beside"]["painted"]}}));
  // Which element of the card was hit is left open. It must not be the dialog element itself,
  // because that is what a point beside the card hits, and such a click closes the view.
  EXPECT_NE(report["beside"]["onCard"], "worlds-mesh-large");
  EXPECT_GT(report["beside"]["painted"].get<int>(), 1000);

  // The same request straight to the command.
  auto direct = testing::call_mesh_command(base / "direct", report["request"]);
  ASSERT_TRUE(direct.has_value()) << direct.error();
  const auto& bytes = std::get<Bytes>(*direct).data;
  json expected = testing::bundle_summary(bytes);
  // Without this, two empty meshes would agree in the comparisons that follow.
  EXPECT_GT(expected["quads"].get<int>(), 0);
  // The same request must give the same bundle through the page and directly, so the decoded
  // values and the texts on the page are both held against one summary. The script strips the
  // commas from the shown count, so 1,234 is compared as 1234.
  EXPECT_EQ(report["quads"], expected["quads"]);
  EXPECT_EQ(report["digests"], expected["digests"]);
  EXPECT_EQ(report["shown"]["geometry"], expected["digests"]["geometry"]);
  EXPECT_EQ(report["shown"]["mesh"], expected["digests"]["mesh"]);
  EXPECT_EQ(report["shown"]["atlas"], expected["digests"]["atlas"]);
  EXPECT_EQ(report["shown"]["quads"], std::to_string(expected["quads"].get<int>()));
}

// The shore of the lake world (chunk 1, 0: water over sand beside a stone
// rimmed lava pool) in 3D with the client jar's textures: the lake bed under
// the water and the lava drawn from its still texture, no block without its
// model. With STRANDEL_SHOTS_DIR the large view is saved there.
constexpr const char* kLakeScript = R"JS(
  setSourceSelection({ profilePath: PROFILE, summary: { fingerprint: 'lake-profile', profileName: 'Test instance' } });
  await openChunkIn3d(1, 0);
  await until(() => !meshView().busy && meshView().mesh, 'the mesh');
  const mesh = meshView().mesh;
  const tops = (texture) => {
    let n = 0;
    for (let i = 0; i < mesh.quads.count; i++) {
      const q = quadAt(mesh, i);
      if (q.texture === texture && q.normal[1] > 0.5) n++;
    }
    return n;
  };
  report.request = meshView().request;
  report.message = meshView().message;
  report.textures = [...mesh.textures].sort();
  report.diagnostic = Array.from(mesh.quads.diagnostic).filter((d) => d === 1).length;
  report.lavaTops = tops('minecraft:block/lava_still');
  report.sandTops = tops('minecraft:block/sand');
  report.painted = meshView().paintedPixels();
  $('#worlds-mesh-enlarge').click();
  await wait(500);
  report.largePainted = meshView().paintedPixels();
  if (SHOTS) await screenshot(`${SHOTS}/lake-and-lava-3d.png`, 1600, 1000);
)JS";

// Here the profile is chosen before the chunk is opened, so the mesh that is waited for already
// has its textures, and no request without a client jar comes first.
TEST(WorldsMeshWindowTest, ALakeAndALavaPoolAreDrawnAsTheGameDrawsThem) {
  if (!std::getenv("DISPLAY")) GTEST_SKIP() << "no display (window tests run under xvfb-run)";
  TempDir dir;
  const fs::path base = fs::canonical(dir.path());
  const fs::path instance = testing::write_client_profile(base);
  const char* shots = std::getenv("STRANDEL_SHOTS_DIR");
  std::string script = kLakeScript;
  script.replace(script.find("PROFILE"), 7, json(instance.string()).dump());
  // Put in front as a constant instead of replaced like PROFILE, because the script uses the name
  // twice and a single replace would reach only the first. PROFILE is filled in before this, so
  // the folder's own text cannot be taken for the placeholder.
  script = "const SHOTS = " + json(shots ? shots : "").dump() + ";\n" + script;
  json report = run_page(dir, std::string(kImports) + "import { quadAt } from '../modules/block_mesh.js';\n", script,
                         testing::write_lake_world(base));
  ASSERT_FALSE(report.contains("error")) << report["error"];

  ASSERT_TRUE(report["message"].is_null()) << report["message"];
  EXPECT_EQ(report["request"]["chunkX"], 1);
  // The script sorts the names, so the list can be compared whole: a missing texture fails, and so
  // does an unexpected fifth one.
  EXPECT_EQ(report["textures"], json::array({"minecraft:block/lava_still", "minecraft:block/sand",
                                             "minecraft:block/stone", "minecraft:block/water_still"}));
  EXPECT_EQ(report["diagnostic"], 0);
  // The script counts quads of one texture whose normal points up (y above 0.5). The lava must
  // give 6 * 14 = 84 and the sand 8 * 16 = 128, half of a chunk's 256 columns. The sand lies under
  // water, so its count holds only if the water above does not hide the faces beneath it.
  EXPECT_EQ(report["lavaTops"], 6 * 14);
  EXPECT_EQ(report["sandTops"], 8 * 16);
  EXPECT_GT(report["painted"].get<int>(), 1000);
  EXPECT_GT(report["largePainted"].get<int>(), report["painted"].get<int>());
}

TEST(WorldsMeshWindowTest, TheChunkIsDrawnWithWebGl) { check_chunk_in_3d(false); }

// The digests must match here too: the mesh comes from the same command whichever way the page
// draws it, and only the renderer's name differs.
TEST(WorldsMeshWindowTest, WithoutWebGlQuadsArePaintedOnACanvas) { check_chunk_in_3d(true); }

}  // namespace
}  // namespace strandel::worlds_mesh_window_test
