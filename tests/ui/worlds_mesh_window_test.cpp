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
#include "tests/ui/mesh_world.hpp"

namespace strandel {
namespace {

namespace fs = std::filesystem;
using namespace std::chrono_literals;
using testing::ChildProcess;
using testing::TempDir;

constexpr const char* kProgram = STRANDEL_PROGRAM_PATH;

constexpr const char* kImports = R"JS(
import { worldsMap, worldsMeshView as meshView } from '../modules/worlds_page.js';
import { setSourceSelection } from '../modules/source_selection.js';
)JS";

// Opens chunk (0, 0) in the 3D tab without a profile, then with the
// profile (PROFILE), asks twice in a row and reads what the page shows.
// With NO_WEBGL the web view's WebGL is hidden from the page first.
constexpr const char* kScript = R"JS(
  if (NO_WEBGL) {
    const getContext = HTMLCanvasElement.prototype.getContext;
    HTMLCanvasElement.prototype.getContext = function (kind, ...rest) {
      return kind.startsWith('webgl') ? null : getContext.call(this, kind, ...rest);
    };
  }
  await until(() => document.body.dataset.ready === 'true', 'the page to start');
  $('#nav-worlds').click();
  await until(() => $('#worlds-open'), 'the Worlds area');
  $('#worlds-open').click();
  await until(() => $('#worlds-count-terrain'), 'the coverage');
  const canvas = $('#worlds-canvas');
  const rect = canvas.getBoundingClientRect();
  const v = worldsMap().view;
  const at = { bubbles: true, button: 0, pointerId: 1,
    clientX: rect.left + rect.width / 2 + (0.5 - v.centerX) * v.pixelsPerChunk,
    clientY: rect.top + rect.height / 2 + (0.5 - v.centerZ) * v.pixelsPerChunk };
  canvas.dispatchEvent(new PointerEvent('pointerdown', at));
  canvas.dispatchEvent(new PointerEvent('pointerup', at));
  await until(() => $('#worlds-chunk-grid'), 'the chunk view');
  $('#worlds-chunk-tab-3d').click();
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
  const cx = box.left + box.width / 2;
  const cy = box.top + box.height / 2;
  const before = meshView().camera;
  stage.dispatchEvent(new WheelEvent('wheel', { bubbles: true, cancelable: true, deltaY: 100, clientX: cx, clientY: cy }));
  const drag = (shiftKey) => {
    stage.dispatchEvent(new PointerEvent('pointerdown', { bubbles: true, button: 0, pointerId: 1, clientX: cx, clientY: cy, shiftKey }));
    stage.dispatchEvent(new PointerEvent('pointermove', { bubbles: true, pointerId: 1, clientX: cx + 40, clientY: cy + 10, shiftKey }));
    stage.dispatchEvent(new PointerEvent('pointerup', { bubbles: true, pointerId: 1, clientX: cx + 40, clientY: cy + 10, shiftKey }));
  };
  const zoomed = meshView().camera;
  drag(false);
  const orbited = meshView().camera;
  drag(true);
  const panned = meshView().camera;
  report.camera = { zoomedOut: zoomed.distance > before.distance, orbited: orbited.yaw !== zoomed.yaw,
    panned: panned.target.some((v, i) => v !== orbited.target[i]) && panned.yaw === orbited.yaw };
  report.paintedAfterMoves = meshView().paintedPixels();
  report.status = statusText();
  $('#worlds-mesh').scrollIntoView();
  await wait(SETTLE_MS);
)JS";

void check_chunk_in_3d(bool without_webgl) {
  if (!std::getenv("DISPLAY")) GTEST_SKIP() << "no display (window tests run under xvfb-run)";
  testing::X11Session x11;
  ASSERT_TRUE(x11.connected());
  TempDir dir;
  const fs::path base = fs::canonical(dir.path());
  const fs::path instance = testing::write_client_profile(base);
  const fs::path world = testing::write_mesh_test_world(base);

  std::string script = kScript;
  script.replace(script.find("PROFILE"), 7, json(instance.string()).dump());
  script.replace(script.find("NO_WEBGL"), 8, without_webgl ? "true" : "false");
  const char* settle = std::getenv("STRANDEL_SCREENSHOT_SETTLE_MS");
  script.replace(script.find("SETTLE_MS"), 9, settle ? settle : "0");
  testing::write_file(dir / "test.js", testing::page_test_script(kImports, script));
  testing::write_file(dir / "answers.json", json::array({{{"path", world.string()}}}).dump());
  ChildProcess program(kProgram,
                       {"--test-script", (dir / "test.js").string(), "--test-dialog-answers",
                        (dir / "answers.json").string()},
                       testing::program_env(dir));
  auto read = testing::read_page_report(program, kTestReportPrefix, 300s);
  ASSERT_TRUE(read.has_value()) << "the page never reported";
  testing::save_screenshot_if_asked(without_webgl ? "STRANDEL_SCREENSHOT_CANVAS" : "STRANDEL_SCREENSHOT");
  json report = *read;
  ASSERT_FALSE(report.contains("error")) << report["error"];
  EXPECT_EQ(x11.close_and_wait(program), std::optional<int>(0));

  EXPECT_TRUE(report["busySeen"].get<bool>());
  EXPECT_NE(report["noProfile"].get<std::string>().find("textures and models will be missing"), std::string::npos)
      << report["noProfile"];
  ASSERT_TRUE(report["message"].is_null()) << report["message"];
  EXPECT_TRUE(report["clientNote"].is_null()) << report["clientNote"];
  EXPECT_NE(report["firstId"], report["request"]["generationId"]);
  EXPECT_EQ(report["meshId"], std::to_string(report["request"]["generationId"].get<std::uint64_t>()));
  EXPECT_EQ(report["request"]["sectionCount"], 4);
  EXPECT_GT(report["painted"].get<int>(), 1000) << "renderer " << report["renderer"];
  EXPECT_GT(report["paintedPlain"].get<int>(), 1000);
  EXPECT_EQ(report["plainMode"], "plain");
  EXPECT_EQ(report["renderer"], without_webgl ? "2d" : "webgl");
  EXPECT_EQ(report["camera"], json({{"zoomedOut", true}, {"orbited", true}, {"panned", true}}));
  EXPECT_GT(report["paintedAfterMoves"].get<int>(), 1000);

  // The same request straight to the command.
  auto direct = testing::call_mesh_command(base / "direct", report["request"]);
  ASSERT_TRUE(direct.has_value()) << direct.error();
  const auto& bytes = std::get<Bytes>(*direct).data;
  json expected = testing::bundle_summary(bytes);
  EXPECT_GT(expected["quads"].get<int>(), 0);
  EXPECT_EQ(report["quads"], expected["quads"]);
  EXPECT_EQ(report["digests"], expected["digests"]);
  EXPECT_EQ(report["shown"]["geometry"], expected["digests"]["geometry"]);
  EXPECT_EQ(report["shown"]["mesh"], expected["digests"]["mesh"]);
  EXPECT_EQ(report["shown"]["atlas"], expected["digests"]["atlas"]);
  EXPECT_EQ(report["shown"]["quads"], std::to_string(expected["quads"].get<int>()));
}

TEST(WorldsMeshWindowTest, TheChunkIsDrawnWithWebGl) { check_chunk_in_3d(false); }

TEST(WorldsMeshWindowTest, WithoutWebGlQuadsArePaintedOnACanvas) { check_chunk_in_3d(true); }

}  // namespace
}  // namespace strandel
