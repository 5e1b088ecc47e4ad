// The Sources area in the real program: the folder picker (answered from a
// file instead of a GTK chooser) opens a generated mod pack, its summary and
// Brelloc configuration show, the archive choice reaches the Preview, an
// archive joins the imported sources and clearing them closes the profile.

#include <gtest/gtest.h>

#include <cstdlib>

#include "app/test_seam_commands.hpp"
#include "common/json.hpp"
#include "tests/app/x11_window.hpp"
#include "tests/support/app_env.hpp"
#include "tests/support/child_process.hpp"
#include "tests/support/generated_profile.hpp"
#include "tests/support/page_program.hpp"
#include "tests/support/temp_dir.hpp"
#include "tests/support/zip_writer.hpp"

namespace strandel {
namespace {

namespace fs = std::filesystem;
using namespace std::chrono_literals;
using testing::ChildProcess;
using testing::TempDir;

constexpr const char* kProgram = STRANDEL_PROGRAM_PATH;

constexpr const char* kImports = R"JS(
import { previewController } from '../modules/preview_page.js';
import { sourceSelection } from '../modules/source_selection.js';
)JS";

constexpr const char* kTestScript = R"JS(
const count = (key) => Number(text(`#sources-count-${key} .count-value`));
  await until(() => document.body.dataset.ready === 'true', 'the page to start');
  $('#nav-sources').click();
  await until(() => $('#sources-pick-folder'), 'the Sources area');
  report.area = text('#area-title');
  report.comingLater = !$('#area-state').hidden;
  report.empty = text('#sources-none-title');

  // The folder picker answers with the generated instance's game folder.
  $('#sources-pick-folder').click();
  await until(() => $('#sources-profile-name'), 'the summary');
  report.name = text('#sources-profile-name');
  report.path = text('#sources-profile-path');
  report.runtime = text('#sources-runtime');
  report.previewVersion = text('#sources-preview-version');
  report.counts = Object.fromEntries(['mods', 'datapacks', 'resourcepacks', 'configs', 'biomes', 'structures',
    'structureSets', 'templatePools', 'previewSources', 'warnings'].map((k) => [k, count(k)]));
  report.archives = [...document.querySelectorAll('#sources-archives tbody tr')].map((tr) => tr.dataset.sourceKey);
  report.placements = document.querySelectorAll('#sources-placements tbody tr').length;
  report.colours = [...document.querySelectorAll('#sources-colours tbody tr')].map((tr) => tr.dataset.biome);
  report.replacesPlains = text('#sources-colours tr[data-biome="minecraft:plains"] .pill-warn') === 'Replaced';
  report.brellocArchive = text('#sources-brelloc-archive');
  report.brellocGroups = [...document.querySelectorAll('#sources-brelloc .brelloc-group')].map((g) => g.dataset.group);
  report.brellocPeaks = [...document.querySelectorAll('#sources-brelloc [data-group="peaks"] dt')].map((dt) => dt.textContent);
  report.status = statusText();

  // Leaving the datapack whose overworld has no generator out of the stack.
  const toggle = $('.sources-archive-toggle[data-source-key="datapack_zip:datapacks/terrain.zip"]');
  toggle.checked = false;
  toggle.dispatchEvent(new Event('change', { bubbles: true }));
  report.selected = sourceSelection().selectedSourceKeys;
  report.note = text('#sources-selection-note');

  // The Preview renders the profile, as the version it targets.
  $('#sources-preview').click();
  await until(() => text('#area-title') === 'Preview', 'the Preview');
  const v = previewController().getViewport();
  report.viewport = { sourceProfilePath: v.sourceProfilePath, selectedSourceKeys: v.selectedSourceKeys, minecraftVersion: v.minecraftVersion };
  report.sourceOption = $('#preview-source').selectedOptions[0].textContent;
  const rendered = await previewController().render();
  report.profileRender = { complete: rendered.complete, tiles: rendered.tiles.length, errors: rendered.errors };
  report.stackFingerprint = previewController().state.stack.payload.sourceStackFingerprint;

  // The jar picker is cancelled once, then adds an archive to the imported sources.
  $('#nav-sources').click();
  await until(() => $('#sources-add-jar'), 'the Sources area again');
  $('#sources-add-jar').click();
  await until(() => statusText() === 'Nothing added', 'the cancelled picker');
  $('#sources-add-jar').click();
  await until(() => statusText().startsWith('Added '), 'the staged archive');
  report.addedStatus = statusText();
  report.collectionName = text('#sources-profile-name');
  report.collectionPath = text('#sources-collection-path');
  report.collectionArchives = [...document.querySelectorAll('#sources-archives tbody tr')].map((tr) => tr.dataset.sourceKey);
  report.previewFollows = previewController().getViewport().sourceProfilePath;

  // Clearing the collection closes it; the Preview goes back to vanilla.
  $('#sources-clear-collection').click();
  await until(() => statusText() === 'Imported sources cleared', 'the cleared collection');
  report.afterClear = { empty: text('#sources-none-title'), selection: sourceSelection().profilePath,
    viewport: previewController().getViewport().sourceProfilePath };
)JS";

// A valid Brelloc terrain configuration with comments and docs.
std::string brelloc_config() {
  return R"({"_schema":"orven.vantrel.terrain-config.v1","_comment":"test",
    "peaks":{"height":320,"sharpness":1.5,"sharpness_doc":"How sharp the summits are"},"summitBand":{"width":24},
    "rangeVariation":{"amount":0.2},"gorges":{"depth":40},"belt":{"width":12},"surface":{"roughness":0.3},
    "limits":{"maxY":400}})";
}

TEST(SourcesWindowTest, AGeneratedProfileIsPickedSummarisedPreviewedAndImported) {
  if (!std::getenv("DISPLAY")) GTEST_SKIP() << "no display (window tests run under xvfb-run)";
  testing::X11Session x11;
  ASSERT_TRUE(x11.connected());
  TempDir dir;
  auto profile = testing::write_generated_profile(dir / "launcher");
  testing::write_zip(profile.game / "mods" / "orven-worldgen.jar",
                     {{"data/orven_worldgen/vantrel/terrain_config.json", brelloc_config()}});
  const fs::path extra = dir / "downloads" / "Extra.JAR";
  testing::write_zip(extra, testing::worldgen_mod_entries("extra", "2.0"));
  testing::write_file(dir / "test.js", testing::page_test_script(kImports, kTestScript));
  testing::write_file(dir / "answers.json", json::array({{{"path", profile.game.string()}},
                                                          {{"cancel", true}},
                                                          {{"path", extra.string()}}})
                                                .dump());

  ChildProcess program(kProgram,
                       {"--test-script", (dir / "test.js").string(), "--test-dialog-answers",
                        (dir / "answers.json").string()},
                       testing::program_env(dir));
  auto read = testing::read_page_report(program, kTestReportPrefix, 300s);
  ASSERT_TRUE(read.has_value()) << "the page never reported";
  json report = *read;
  ASSERT_FALSE(report.contains("error")) << report["error"];

  EXPECT_EQ(report["area"], "Sources");
  EXPECT_FALSE(report["comingLater"].get<bool>());
  EXPECT_EQ(report["empty"], "No source profile");

  EXPECT_EQ(report["name"], "minecraft");
  EXPECT_EQ(report["path"], profile.game.string());
  EXPECT_EQ(report["runtime"], "1.20.1 \u00b7 neoforge 47.1.0");
  EXPECT_EQ(report["previewVersion"], "Minecraft 1.20");
  EXPECT_EQ(report["counts"], json({{"mods", 3}, {"datapacks", 2}, {"resourcepacks", 2}, {"configs", 3}, {"biomes", 2},
                                    {"structures", 2}, {"structureSets", 3}, {"templatePools", 2},
                                    {"previewSources", 5}, {"warnings", 0}}));
  EXPECT_EQ(report["archives"], json({"mod_jar:mods/mod000.jar", "mod_jar:mods/mod001.jar", "mod_jar:mods/orven-worldgen.jar",
                                      "datapack_zip:datapacks/terrain.zip", "datapack_zip:datapacks/villages.zip"}));
  EXPECT_EQ(report["placements"], 3);
  EXPECT_EQ(report["colours"], json({"minecraft:plains", "mod000:glade", "mod001:glade"}));
  EXPECT_TRUE(report["replacesPlains"].get<bool>());
  EXPECT_EQ(report["brellocArchive"], "orven-worldgen.jar");
  EXPECT_EQ(report["brellocGroups"], json({"peaks", "summitBand", "rangeVariation", "gorges", "belt", "surface", "limits"}));
  EXPECT_EQ(report["brellocPeaks"], json({"height", "sharpness"}));
  EXPECT_EQ(report["status"], "minecraft: 5 archive(s), 2 biome(s)");

  const json kept = {"mod_jar:mods/mod000.jar", "mod_jar:mods/mod001.jar", "mod_jar:mods/orven-worldgen.jar",
                     "datapack_zip:datapacks/villages.zip"};
  EXPECT_EQ(report["selected"], kept);
  EXPECT_EQ(report["note"], "4 of 5 archive(s) are layered over the game\u2019s data, in this order.");
  EXPECT_EQ(report["viewport"], json({{"sourceProfilePath", profile.game.string()}, {"selectedSourceKeys", kept},
                                      {"minecraftVersion", "1_20"}}));
  EXPECT_EQ(report["sourceOption"], "Profile: minecraft");
  EXPECT_EQ(report["profileRender"]["complete"], true) << report["profileRender"];
  EXPECT_GT(report["profileRender"]["tiles"].get<int>(), 0);
  EXPECT_TRUE(report["stackFingerprint"].get<std::string>().starts_with("profile:")) << report["stackFingerprint"];

  const fs::path collection = testing::program_data_dir(dir) / "imported-sources";
  EXPECT_EQ(report["addedStatus"], "Added Extra.JAR to the imported sources");
  EXPECT_EQ(report["collectionName"], "imported-sources");
  EXPECT_EQ(report["collectionPath"], collection.string());
  EXPECT_EQ(report["collectionArchives"], json({"mod_jar:mods/Extra.JAR", "mod_jar:mods/mod000.jar", "mod_jar:mods/mod001.jar",
                                                "mod_jar:mods/orven-worldgen.jar", "datapack_zip:datapacks/villages.zip"}));
  EXPECT_EQ(report["previewFollows"], collection.string());
  EXPECT_EQ(report["afterClear"], json({{"empty", "No source profile"}, {"selection", nullptr}, {"viewport", nullptr}}));
  EXPECT_FALSE(fs::exists(collection));

  auto window = x11.find_window(program.pid(), 10s);
  ASSERT_TRUE(window.has_value());
  x11.request_close(*window);
  EXPECT_EQ(program.wait(30s), std::optional<int>(0));
}

}  // namespace
}  // namespace strandel
