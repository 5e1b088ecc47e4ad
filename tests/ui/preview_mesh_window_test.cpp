// The 3D tab of the Preview area's chunk view in the real program: the
// Preview draws a profile whose approved plan it samples and whose launcher
// holds the client jar, "Blocks of this chunk" opens the chunk built by the
// workbench, and its 3D tab draws it and enlarges it into the dialog.

#include <gtest/gtest.h>

#include <cstdlib>

#include "app/test_seam_commands.hpp"
#include "common/json.hpp"
#include "tests/app/x11_window.hpp"
#include "tests/support/app_env.hpp"
#include "tests/support/child_process.hpp"
#include "tests/support/mesh_world.hpp"
#include "tests/support/page_program.hpp"
#include "tests/support/preview_page.hpp"
#include "tests/support/temp_dir.hpp"

namespace strandel::preview_mesh_window_test {
namespace {

namespace fs = std::filesystem;
using namespace std::chrono_literals;
using testing::ChildProcess;
using testing::TempDir;

constexpr const char* kProgram = STRANDEL_PROGRAM_PATH;

constexpr const char* kImports = R"JS(
import { setSourceSelection } from '../modules/source_selection.js';
)JS";

// The profile is picked in Sources before the Preview is drawn on it, as
// the 3D tab takes its textures from there.
constexpr const char* kPickProfile = R"JS(
  await until(() => document.body.dataset.ready === 'true', 'the page to start');
  setSourceSelection({ profilePath: PROFILE });
)JS";

// The 3D tab of the chunk at the centre, then the large view, closed by a
// click beside it; with LARGE_AT_END it is left open for a screenshot.
constexpr const char* kScript = R"JS(
  $('#preview-blocks-native').click();
  await until(settled, 'the chunk built by the workbench');
  report.chunkMessage = previewChunkView().message?.text ?? null;
  $('#preview-chunk-tab-3d').click();
  report.busySeen = Boolean($('#preview-mesh-busy'));
  const mesh = () => previewChunkView().mesh;
  await until(() => !mesh().busy, 'the mesh');
  report.message = mesh().message;
  report.clientNote = text('#preview-mesh-no-client');
  report.source = mesh().request?.source.sourceKind ?? null;
  report.renderer = mesh().renderer;
  report.quads = mesh().mesh?.quads.count ?? 0;
  report.shownQuads = text('#preview-mesh-quads')?.replace(/,/g, '') ?? null;
  report.painted = mesh().paintedPixels();

  $('#preview-mesh-enlarge').click();
  const big = $('#preview-mesh-large-stage #preview-mesh-canvas');
  const shown = big?.getBoundingClientRect();
  report.large = {
    open: mesh().large, modal: $('#preview-mesh-large')?.matches(':modal') ?? false,
    focus: document.activeElement?.id ?? null,
    onTop: Boolean(shown) && document.elementFromPoint(shown.left + shown.width / 2, shown.top + shown.height / 2) === big,
    wider: Boolean(shown) && mesh().canvasSize[0] > 480,
    title: text('#preview-mesh-large-title'),
  };
  report.large.painted = mesh().paintedPixels();
  const margin = $('#preview-mesh-large').getBoundingClientRect();
  clickAt(margin.right - 6, margin.bottom - 6);
  report.closed = { open: mesh().large, inPanel: Boolean($('#preview-mesh-stage #preview-mesh-canvas')),
    focus: document.activeElement?.id ?? null };

  if (LARGE_AT_END) $('#preview-mesh-enlarge').click();
  else $('#preview-mesh').scrollIntoView();
  await wait(SETTLE_MS);
)JS";

TEST(PreviewMeshWindowTest, ThePreviewChunkIsDrawnIn3dAndEnlarged) {
  if (!std::getenv("DISPLAY")) GTEST_SKIP() << "no display (window tests run under xvfb-run)";
  testing::X11Session x11;
  ASSERT_TRUE(x11.connected());
  TempDir dir;
  const fs::path base = fs::canonical(dir.path());
  const fs::path profile = testing::write_client_profile(base) / ".minecraft";
  testing::write_vantrel_mods(profile);

  std::string script = kScript;
  const char* screenshot_large = std::getenv("STRANDEL_SCREENSHOT_LARGE");
  script.replace(script.find("LARGE_AT_END"), 12, screenshot_large ? "true" : "false");
  const char* settle = std::getenv("STRANDEL_SCREENSHOT_SETTLE_MS");
  script.replace(script.find("SETTLE_MS"), 9, settle ? settle : "0");
  const std::string body = "const PROFILE = " + json(profile.string()).dump() + ";\n" + kPickProfile +
                           testing::kPreviewOnProfileScript + script;
  testing::write_file(dir / "test.js",
                      testing::page_test_script(std::string(testing::kPreviewImports) + kImports, body));
  ChildProcess program(kProgram, {"--test-script", (dir / "test.js").string()}, testing::program_env(dir));
  auto read = testing::read_page_report(program, kTestReportPrefix, 300s);
  ASSERT_TRUE(read.has_value()) << "the page never reported";
  testing::save_screenshot_if_asked(screenshot_large ? "STRANDEL_SCREENSHOT_LARGE" : "STRANDEL_SCREENSHOT");
  const json report = *read;
  ASSERT_FALSE(report.contains("error")) << report["error"];
  EXPECT_EQ(x11.close_and_wait(program), std::optional<int>(0));

  EXPECT_TRUE(report["chunkMessage"].is_null()) << report["chunkMessage"];
  EXPECT_TRUE(report["busySeen"].get<bool>());
  ASSERT_TRUE(report["message"].is_null()) << report["message"];
  EXPECT_TRUE(report["clientNote"].is_null()) << report["clientNote"];
  EXPECT_EQ(report["source"], "preview");
  EXPECT_EQ(report["renderer"], "webgl");
  EXPECT_GT(report["quads"].get<int>(), 0);
  EXPECT_EQ(report["shownQuads"], std::to_string(report["quads"].get<int>()));
  EXPECT_GT(report["painted"].get<int>(), 1000);
  EXPECT_EQ(report["large"], json({{"open", true}, {"modal", true}, {"focus", "preview-mesh-large-close"},
                                   {"onTop", true}, {"wider", true}, {"title", "Chunk 0, 0 in 3D"},
                                   {"painted", report["large"]["painted"]}}));
  EXPECT_GT(report["large"]["painted"].get<int>(), report["painted"].get<int>());
  EXPECT_EQ(report["closed"], json({{"open", false}, {"inPanel", true}, {"focus", "preview-mesh-enlarge"}}));
}

}  // namespace
}  // namespace strandel::preview_mesh_window_test
