// The 3D tab of the Worlds area's chunk view in the real program: a world
// written by the test, meshed with the models and textures of a profile
// whose launcher holds the client jar, drawn on the page, and the page's
// decoded bundle against the same command called directly.

#include <gtest/gtest.h>

#include <cstdlib>
#include <iostream>

#include "app/dispatcher.hpp"
#include "app/test_seam_commands.hpp"
#include "common/hash.hpp"
#include "common/json.hpp"
#include "tests/app/x11_window.hpp"
#include "tests/support/app_env.hpp"
#include "tests/support/child_process.hpp"
#include "tests/support/page_program.hpp"
#include "tests/support/region_writer.hpp"
#include "tests/support/temp_dir.hpp"
#include "tests/support/world_writer.hpp"
#include "world_observatory/commands.hpp"

namespace strandel {
namespace {

namespace fs = std::filesystem;
using namespace std::chrono_literals;
using testing::ChildProcess;
using testing::RegionWriter;
using testing::TempDir;

constexpr const char* kProgram = STRANDEL_PROGRAM_PATH;

constexpr const char* kImports = R"JS(
import { worldsMap } from '../modules/worlds_page.js';
import { setSourceSelection } from '../modules/source_selection.js';
import { meshView } from '../modules/worlds_mesh_panel.js';
)JS";

// Opens chunk (0, 0) in the 3D tab without a profile, then with the
// profile (PROFILE), asks twice in a row and reads what the page shows.
constexpr const char* kScript = R"JS(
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
  report.status = statusText();
  $('#worlds-mesh').scrollIntoView();
  await wait(SETTLE_MS);
)JS";

// Sections 4 of chunk (0, 0): a stone floor and, on it, grass, waterlogged
// stairs and a slab, leaves, still and flowing water, glass and a block of
// a mod no profile knows.
std::string test_chunk() {
  testing::SectionSpec section{
      .y = 4,
      .palette = {"minecraft:air", "minecraft:stone", "minecraft:grass_block[snowy=false]",
                  "minecraft:oak_stairs[facing=east,half=bottom,shape=straight,waterlogged=true]",
                  "minecraft:oak_slab[type=bottom,waterlogged=true]",
                  "minecraft:oak_leaves[distance=1,persistent=true,waterlogged=false]", "minecraft:glass",
                  "strangemod:widget", "minecraft:water[level=0]", "minecraft:water[level=2]"},
      .at = [](std::size_t column, int y) -> std::uint32_t {
        const std::size_t x = column % 16;
        const std::size_t z = column / 16;
        if (y == 0) return 1;
        if (y != 1 && !(y == 2 && x == 8 && z == 8)) return 0;
        if (x < 4 && z < 4) return 2;
        if (z == 5 && x == 5) return 3;
        if (z == 5 && x == 6) return 4;
        if (x == 8 && z == 8) return 5;
        if (x == 10 && z == 10) return 6;
        if (x == 12 && z == 12) return 7;
        if (z == 12 && (x == 2 || x == 3)) return 8;
        if (z == 12 && x == 4) return 9;
        return 0;
      },
      .biomes = {"minecraft:forest"}};
  return testing::chunk_with_sections({section});
}

std::uint32_t read_u32(const std::vector<std::uint8_t>& b, std::size_t& at) {
  if (at + 4 > b.size()) throw std::runtime_error("short bundle");
  std::uint32_t v = 0;
  for (int i = 3; i >= 0; --i) v = (v << 8) | b[at + i];
  at += 4;
  return v;
}

std::string read_text(const std::vector<std::uint8_t>& b, std::size_t& at) {
  const std::uint32_t n = read_u32(b, at);
  if (at + n > b.size()) throw std::runtime_error("short bundle");
  std::string s(b.begin() + static_cast<std::ptrdiff_t>(at), b.begin() + static_cast<std::ptrdiff_t>(at + n));
  at += n;
  return s;
}

// The quad count and the three digests of an encoded bundle.
json bundle_summary(const std::vector<std::uint8_t>& bytes) {
  std::size_t at = 31;
  std::vector<std::string> texts;
  for (int i = 0; i < 7; ++i) texts.push_back(read_text(bytes, at));
  at += 6 * 4 + 8;
  const std::uint32_t regions = read_u32(bytes, at);
  for (std::uint32_t i = 0; i < regions; ++i) {
    read_text(bytes, at);
    at += 16;
  }
  const std::uint32_t quads = read_u32(bytes, at);
  return {{"quads", quads}, {"digests", {{"geometry", texts[4]}, {"mesh", texts[5]}, {"atlas", texts[6]}}}};
}

TEST(WorldsMeshWindowTest, TheChunkIsDrawnIn3dFromTheCommandsBundle) {
  if (!std::getenv("DISPLAY")) GTEST_SKIP() << "no display (window tests run under xvfb-run)";
  testing::X11Session x11;
  ASSERT_TRUE(x11.connected());
  TempDir dir;
  const fs::path base = fs::canonical(dir.path());
  const fs::path client = base / "launcher/libraries/net/minecraft/client/1.21.1";
  fs::create_directories(client);
  fs::copy_file(testing::shared_dir() / "fixtures" / "client-1.21.1.jar", client / "client-1.21.1-extra.jar");
  const fs::path instance = base / "launcher/instances/Test instance";
  fs::create_directories(instance / ".minecraft");
  const fs::path world = base / "saves" / "Mesh World";
  testing::write_level_dat(world);
  RegionWriter().put(0, test_chunk()).write(world / "region", 0, 0);

  std::string script = kScript;
  script.replace(script.find("PROFILE"), 7, json(instance.string()).dump());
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
  testing::save_screenshot_if_asked();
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

  // The same request straight to the command.
  CommandTable table;
  register_world_observatory_commands(table);
  auto folders = std::make_shared<const AppFolders>(app_folders_under(base / "direct"));
  Dispatcher dispatcher(std::move(table), CommandEnv{testing::test_app_handle(folders), std::make_shared<SharedState>()});
  auto direct = dispatcher.call_sync("load_world_observatory_block_mesh", report["request"]);
  ASSERT_TRUE(direct.has_value()) << direct.error();
  const auto& bytes = std::get<Bytes>(*direct).data;
  json expected = bundle_summary(bytes);
  EXPECT_GT(expected["quads"].get<int>(), 0);
  EXPECT_EQ(report["quads"], expected["quads"]);
  EXPECT_EQ(report["digests"], expected["digests"]);
  EXPECT_EQ(report["shown"]["geometry"], expected["digests"]["geometry"]);
  EXPECT_EQ(report["shown"]["mesh"], expected["digests"]["mesh"]);
  EXPECT_EQ(report["shown"]["atlas"], expected["digests"]["atlas"]);
  EXPECT_EQ(report["shown"]["quads"], std::to_string(expected["quads"].get<int>()));
  std::cout << "renderer: " << report["renderer"] << ", painted pixels: " << report["painted"] << "\n";
}

}  // namespace
}  // namespace strandel
