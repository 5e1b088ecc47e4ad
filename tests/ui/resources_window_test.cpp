// The Worlds area colours a scanned surface from the resource catalogue of
// the selected source profile: an instance whose launcher holds the client
// jar, a world written by the test, and the Resources panel beside the map.

#include <gtest/gtest.h>

#include <cstdlib>

#include "app/test_seam_commands.hpp"
#include "common/json.hpp"
#include "tests/app/x11_window.hpp"
#include "tests/support/app_env.hpp"
#include "tests/support/child_process.hpp"
#include "tests/support/nbt_writer.hpp"
#include "tests/support/page_program.hpp"
#include "tests/support/region_writer.hpp"
#include "tests/support/temp_dir.hpp"
#include "tests/support/world_writer.hpp"

namespace strandel {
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

// The profile path arrives through the report's "profile" placeholder.
constexpr const char* kScript = R"JS(
  await until(() => document.body.dataset.ready === 'true', 'the page to start');
  $('#nav-worlds').click();
  await until(() => $('#worlds-open'), 'the Worlds area');
  $('#worlds-open').click();
  await until(() => $('#worlds-count-terrain'), 'the coverage');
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
  // The chunk view's levels take the profile's colours too, and say so.
  const canvas = $('#worlds-canvas');
  const rect = canvas.getBoundingClientRect();
  const v = worldsMap().view;
  const at = { bubbles: true, button: 0, pointerId: 1,
    clientX: rect.left + rect.width / 2 + (1.5 - v.centerX) * v.pixelsPerChunk,
    clientY: rect.top + rect.height / 2 + (0.5 - v.centerZ) * v.pixelsPerChunk };
  canvas.dispatchEvent(new PointerEvent('pointerdown', at));
  canvas.dispatchEvent(new PointerEvent('pointerup', at));
  await until(() => text('#worlds-chunk-colours')?.startsWith('Colours: textures'), 'the chunk in the profile\u2019s colours');
  report.chunkColours = text('#worlds-chunk-colours');
  const swatches = [...document.querySelectorAll('#worlds-chunk-blocks li')].map((li) => [li.querySelector('code').textContent,
    getComputedStyle(li.querySelector('.worlds-swatch')).backgroundColor]);
  report.swatches = Object.fromEntries(swatches);
  const card = $('#worlds-resources-title').closest('.panel-card');
  card.parentElement.scrollTop = card.offsetTop - card.parentElement.offsetTop;
  await wait(SETTLE_MS);
)JS";

TEST(ResourcesWindowTest, TheSurfaceTakesItsColoursFromTheCatalogue) {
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

  const fs::path world = base / "saves" / "Coloured World";
  testing::write_level_dat(world);
  // Chunk (0, 0): one section of stone; chunk (1, 0): dirt and grass on top.
  RegionWriter()
      .put(0, testing::encode_nbt(testing::chunk_nbt(0, 0, 1, 1)))
      .put(1, testing::encode_nbt(testing::chunk_nbt(1, 0, 2, 2)))
      .write(world / "region", 0, 0);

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
  json report = *read;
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
  EXPECT_EQ(report["status"].get<std::string>().rfind("Resources: ", 0), 0u) << report["status"];
  EXPECT_EQ(report["chunkColours"], "Colours: textures of Test instance.");
  EXPECT_EQ(report["swatches"]["minecraft:stone"], "rgb(125, 125, 125)") << report["swatches"];

  EXPECT_EQ(x11.close_and_wait(program), std::optional<int>(0));
}

}  // namespace
}  // namespace strandel
