// The Sources area in the real program: the folder picker (answered from a
// file instead of a GTK chooser) opens a generated mod pack, its summary and
// Brelloc configuration show, the archive choice reaches the Preview, an
// archive joins the imported sources and clearing them closes the profile,
// after which Clear, like Settings' Save with nothing changed, says why it is
// disabled; and the two areas as a new user meets them.

#include <gtest/gtest.h>

#include <cstdlib>
#include <string>

#include "app/test_seam_commands.hpp"
#include "common/json.hpp"
#include "tests/app/x11_window.hpp"
#include "tests/support/app_env.hpp"
#include "tests/support/child_process.hpp"
#include "tests/support/generated_profile.hpp"
#include "tests/support/page_program.hpp"
#include "tests/support/temp_dir.hpp"
#include "tests/support/zip_writer.hpp"

namespace strandel::sources_window_test {
namespace {

namespace fs = std::filesystem;
using namespace std::chrono_literals;
using testing::ChildProcess;
using testing::TempDir;

// Both tests start this binary, each with an environment built from its own TempDir, so settings
// and imported sources are looked for under that directory.
constexpr const char* kProgram = STRANDEL_PROGRAM_PATH;

// Handed to page_test_script apart from the script body, because static import declarations are
// legal only at the top level of a module. A module is evaluated once per URL, so
// previewController() and sourceSelection() give the script the page's live state to read beside
// what the DOM shows.
constexpr const char* kImports = R"JS(
import { previewController } from '../modules/preview_page.js';
import { sourceSelection } from '../modules/source_selection.js';
)JS";

// Fills `report` step by step; the C++ side checks it only after the whole script has run. It
// needs SHOTS declared in front of it. The order of steps matters: the three picker presses use up
// the prepared answers in turn, and the wait for 'Nothing added' keeps the cancelled press apart
// from the one that adds the jar. Setting `checked` from script fires no event, so the toggle's
// change event is dispatched by hand. `look` leaves the window at 1024x700, the last size it
// tries.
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
  report.leftOut = [...document.querySelectorAll('#sources-skipped li')].map((li) => li.textContent.replace(/\s+/g, ' ').trim());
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

  // Nothing left to clear, and settings just saved: both disabled buttons say
  // why, on hover and in a line seen whole at both window sizes.
  const look = async (name, control, line) => {
    const seen = {};
    for (const [width, height] of [[1600, 1000], [1024, 700]]) {
      await resizeWindow(width, height);
      seen[`${width}x${height}`] = await disabledReason(control, line);
      if (SHOTS) await screenshot(`${SHOTS}/${name}-${width}x${height}.png`, width, height);
    }
    return seen;
  };
  await until(() => $('#sources-clear-collection')?.disabled, 'Clear to have nothing left');
  report.clear = await look('sources-clear', '#sources-clear-collection', '#sources-clear-reason');
  $('#nav-settings').click();
  await until(() => $('#settings-save'), 'the Settings area');
  $('.swatch[data-accent="amber"]').click();
  await until(() => text('#settings-file-state') === 'Loaded' && $('#settings-save').disabled, 'the saved appearance');
  report.save = await look('settings-save', '#settings-save', '#settings-save-reason');
  // A change enables Save and takes the reason away; taking it back brings both back.
  $('#reduce-motion').click();
  report.changed = await disabledReason('#settings-save', '#settings-save-reason');
  $('#reduce-motion').click();
  report.unchanged = await disabledReason('#settings-save', '#settings-save-reason');
)JS";

// A valid Brelloc terrain configuration with comments and docs.
std::string brelloc_config() {
  // The test expects the seven groups in the order they stand here, and only height and sharpness
  // under peaks. So `_schema`, `_comment` and `sharpness_doc` are there to prove that notes are
  // not shown as groups or values. A group added, renamed or moved here needs the same change in
  // the brellocGroups expectation.
  return R"({"_schema":"orven.vantrel.terrain-config.v1","_comment":"test",
    "peaks":{"height":320,"sharpness":1.5,"sharpness_doc":"How sharp the summits are"},"summitBand":{"width":24},
    "rangeVariation":{"amount":0.2},"gorges":{"depth":40},"belt":{"width":12},"surface":{"roughness":0.3},
    "limits":{"maxY":400}})";
}

// Everything the page will meet is put on disk first, then the program runs the script by itself
// and sends back one report, which the rest of the test compares. ASSERT guards what later lines
// depend on; the comparisons use EXPECT, so a single run shows every mismatch.
TEST(SourcesWindowTest, AGeneratedProfileIsPickedSummarisedPreviewedAndImported) {
  // Comes before the X11 session is opened, so a machine without a display skips the test instead
  // of failing at connected().
  if (!std::getenv("DISPLAY")) GTEST_SKIP() << "no display (window tests run under xvfb-run)";
  // The script clicks through the DOM and no real pointer is moved, so no private X server is
  // started; the session serves only to close the window at the end.
  testing::X11Session x11;
  ASSERT_TRUE(x11.connected());
  TempDir dir;
  // The generated instance brings two mod jars and two datapacks of its own. The files added below
  // change the expected counts, so the two must be kept in step.
  auto profile = testing::write_generated_profile(dir / "launcher");
  // The jar has a single entry, the terrain configuration, and no mod metadata, yet it is expected
  // among the mods and the archives: mod000, mod001 and this one make the 3 mods counted below.
  testing::write_zip(profile.game / "mods" / "orven-worldgen.jar",
                     {{"data/orven_worldgen/vantrel/terrain_config.json", brelloc_config()}});
  // A stray named like a jar: no mod, no archive to layer, listed as left out.
  testing::write_file(profile.game / "mods" / "notes.jar", "a text file named like a mod");
  // Kept outside the profile, so it can reach the page only through the jar picker. The upper-case
  // extension checks that the jar is accepted and that its name keeps its case in the status and
  // in the key mod_jar:mods/Extra.JAR.
  const fs::path extra = dir / "downloads" / "Extra.JAR";
  testing::write_zip(extra, testing::worldgen_mod_entries("extra", "2.0"));
  const char* shots = std::getenv("STRANDEL_SCREENSHOT_DIR");
  // dump() quotes and escapes the path, which makes it a valid JavaScript string literal whatever
  // characters it holds. The constant has to stand before kTestScript, whose `look` reads it.
  testing::write_file(dir / "test.js", testing::page_test_script(kImports, "const SHOTS = " + json(shots ? shots : "").dump() +
                                                                               ";\n" + kTestScript));
  // One answer for each picker press, in the order the script makes them: #sources-pick-folder
  // gets the game folder, the first #sources-add-jar is cancelled, the second gets Extra.JAR. A
  // new press in the script needs its entry at the same place in this list.
  testing::write_file(dir / "answers.json", json::array({{{"path", profile.game.string()}},
                                                          {{"cancel", true}},
                                                          {{"path", extra.string()}}})
                                                .dump());

  // Started only now because the script, the answers and the profile must all exist before the
  // page begins. The environment comes from dir, which is why the imported sources are later
  // looked for under program_data_dir(dir).
  ChildProcess program(kProgram,
                       {"--test-script", (dir / "test.js").string(), "--test-dialog-answers",
                        (dir / "answers.json").string()},
                       testing::program_env(dir));
  // The script reports once, at its end, so this one timeout has to cover start-up, reading the
  // profile, the render and all the window resizing.
  auto read = testing::read_page_report(program, kTestReportPrefix, 300s);
  ASSERT_TRUE(read.has_value()) << "the page never reported";
  json report = *read;
  // An error means the script stopped part-way and the later fields are absent. Looking up a
  // missing key in this non-const json gives null, so without this check one failed step would
  // show as a long run of unrelated mismatches.
  ASSERT_FALSE(report.contains("error")) << report["error"];

  // These three were read before the first pick, while no profile was open.
  EXPECT_EQ(report["area"], "Sources");
  EXPECT_FALSE(report["comingLater"].get<bool>());
  EXPECT_EQ(report["empty"], "No source profile");

  // The path must come back exactly as the picker gave it, while the name is the short form that
  // the status line repeats.
  EXPECT_EQ(report["name"], "minecraft");
  EXPECT_EQ(report["path"], profile.game.string());
  // The profile's full version is shown as the runtime, but the Preview works without the patch
  // number: 1.20.1 becomes "Minecraft 1.20" here and 1_20 in the viewport further down.
  EXPECT_EQ(report["runtime"], "1.20.1 \u00b7 neoforge 47.1.0");
  EXPECT_EQ(report["previewVersion"], "Minecraft 1.20");
  // previewSources counts only what can be layered: 3 mod jars plus 2 datapacks make 5, with the
  // resource packs and configs left out. notes.jar is not among the 3 mods.
  EXPECT_EQ(report["counts"], json({{"mods", 3}, {"datapacks", 2}, {"resourcepacks", 2}, {"configs", 3}, {"biomes", 2},
                                    {"structures", 2}, {"structureSets", 3}, {"templatePools", 2},
                                    {"previewSources", 5}, {"warnings", 1}}));
  // Arrays compare element by element, so this checks the order of the rows as well: mods first,
  // then datapacks. A key is the archive's kind, a colon and its path inside the profile, the same
  // form the script uses to find the toggle of terrain.zip.
  EXPECT_EQ(report["archives"], json({"mod_jar:mods/mod000.jar", "mod_jar:mods/mod001.jar", "mod_jar:mods/orven-worldgen.jar",
                                      "datapack_zip:datapacks/terrain.zip", "datapack_zip:datapacks/villages.zip"}));
  // The script folds each run of whitespace into one space, so the layout of the list item does
  // not matter, only the file's path followed by the reason.
  EXPECT_EQ(report["leftOut"], json({"mods/notes.jar Skipped: it is not a ZIP archive, so it cannot be a mod."}));
  EXPECT_EQ(report["placements"], 3);
  // Three rows although the summary counts 2 biomes: the third is the game's own minecraft:plains,
  // whose row must carry the Replaced mark.
  EXPECT_EQ(report["colours"], json({"minecraft:plains", "mod000:glade", "mod001:glade"}));
  EXPECT_TRUE(report["replacesPlains"].get<bool>());
  EXPECT_EQ(report["brellocArchive"], "orven-worldgen.jar");
  EXPECT_EQ(report["brellocGroups"], json({"peaks", "summitBand", "rangeVariation", "gorges", "belt", "surface", "limits"}));
  EXPECT_EQ(report["brellocPeaks"], json({"height", "sharpness"}));
  // Put together from the figures above: 5 preview sources, 2 biomes and 1 warning, the last in
  // the singular.
  EXPECT_EQ(report["status"], "minecraft: 5 archives, 2 biomes, 1 warning");

  // The archive list without terrain.zip, its order unchanged. It is compared twice, with the
  // Sources selection and with the Preview's viewport, to show that the choice crosses from one
  // area to the other intact. 5 archives less 1 gives the "4 of 5" in the note.
  const json kept = {"mod_jar:mods/mod000.jar", "mod_jar:mods/mod001.jar", "mod_jar:mods/orven-worldgen.jar",
                     "datapack_zip:datapacks/villages.zip"};
  EXPECT_EQ(report["selected"], kept);
  EXPECT_EQ(report["note"], "4 of 5 archives are layered over the game\u2019s data, in this order.");
  EXPECT_EQ(report["viewport"], json({{"sourceProfilePath", profile.game.string()}, {"selectedSourceKeys", kept},
                                      {"minecraftVersion", "1_20"}}));
  EXPECT_EQ(report["sourceOption"], "Profile: minecraft");
  // Complete alone could also describe a render with no tiles, so the tile count is checked too.
  // The whole object is printed on failure because it carries the render's errors.
  EXPECT_EQ(report["profileRender"]["complete"], true) << report["profileRender"];
  EXPECT_GT(report["profileRender"]["tiles"].get<int>(), 0);
  // Only the prefix is compared: it tells that the tiles came from a profile's stack, and the
  // remainder depends on the content.
  EXPECT_TRUE(report["stackFingerprint"].get<std::string>().starts_with("profile:")) << report["stackFingerprint"];

  // The program makes this folder itself when the first archive is added; the test only works out
  // where it must be.
  const fs::path collection = testing::program_data_dir(dir) / "imported-sources";
  EXPECT_EQ(report["addedStatus"], "Added Extra.JAR to the imported sources");
  EXPECT_EQ(report["collectionName"], "imported-sources");
  EXPECT_EQ(report["collectionPath"], collection.string());
  // The added jar joins the four archives that were still ticked, 5 in all. terrain.zip, unticked
  // earlier, must not come along.
  EXPECT_EQ(report["collectionArchives"], json({"mod_jar:mods/Extra.JAR", "mod_jar:mods/mod000.jar", "mod_jar:mods/mod001.jar",
                                                "mod_jar:mods/orven-worldgen.jar", "datapack_zip:datapacks/villages.zip"}));
  // Read straight after the jar was added, with no press of #sources-preview in between: the
  // Preview has to move to the collection by itself.
  EXPECT_EQ(report["previewFollows"], collection.string());
  // Null in both places: the selection and the Preview's viewport have each let go of the profile,
  // so neither still points at the folder that was cleared.
  EXPECT_EQ(report["afterClear"], json({{"empty", "No source profile"}, {"selection", nullptr}, {"viewport", nullptr}}));
  // Clearing must delete the folder on disk, not just close it in the page.
  EXPECT_FALSE(fs::exists(collection));

  const std::string nothing_to_clear =
      "No imported sources yet, so Clear has nothing to delete: Add mod jar or Add datapack starts them.";
  const std::string nothing_changed = "Nothing changed since the last save.";
  // These names must match the keys that `look` builds from width and height. The trace puts the
  // size into a failure message, since both passes check the same two buttons.
  for (const char* size : {"1600x1000", "1024x700"}) {
    SCOPED_TRACE(size);
    // The same sentence is expected twice, as the hover title and as the text of the line, so the
    // reason does not depend on hovering.
    EXPECT_EQ(report["clear"][size],
              json({{"disabled", true}, {"title", nothing_to_clear}, {"line", nothing_to_clear}, {"sight", "seen"}}));
    EXPECT_EQ(report["save"][size],
              json({{"disabled", true}, {"title", nothing_changed}, {"line", nothing_changed}, {"sight", "seen"}}));
  }
  // Once Save is enabled the title is gone altogether, hence null, while the line stays in the
  // page with no text and out of sight.
  EXPECT_EQ(report["changed"], json({{"disabled", false}, {"title", nullptr}, {"line", ""}, {"sight", "hidden"}}));
  // The second click on #reduce-motion only puts the old value back, without a save. Save must be
  // disabled again, so a change is judged against the saved values and not by whether a control
  // was touched.
  EXPECT_EQ(report["unchanged"],
            json({{"disabled", true}, {"title", nothing_changed}, {"line", nothing_changed}, {"sight", "seen"}}));

  // Left to the end because it stops the program. An exit status of 0 is part of the test: a crash
  // while closing fails here even though the page's report was good.
  EXPECT_EQ(x11.close_and_wait(program), std::optional<int>(0));
}

// The Preview and Sources as a new user meets them: the game's client jar as
// the profile paints land in land colours, an unusable profile waits for
// confirmation while the Preview keeps its own, and leaving a datapack that
// brings its own dimension falls back to the overworld.
constexpr const char* kNewUserImports = R"JS(
import { previewController } from '../modules/preview_page.js';
import { sourceSelection } from '../modules/source_selection.js';
import { screenToBlock } from '../modules/viewport.js';
)JS";

// Needs SHOTS, CLIENT_JAR, EMPTY_FOLDER, SKY_DATAPACK, MISSING and BROKEN_JAR declared in front of
// it. openTyped waits both for the path to show and for Open to be enabled, so it works for usable
// and unusable profiles alike. landPixels walks the canvas in steps of 12 CSS pixels, asks the
// controller which biome lies there, and multiplies by the device pixel ratio because getImageData
// counts the canvas's own pixels.
constexpr const char* kNewUserScript = R"JS(
const c = previewController();
async function openTyped(path) {
  $('#nav-sources').click();
  await until(() => $('#sources-path-form'), 'the Sources area');
  $('#sources-path').value = path;
  $('#sources-path-form').requestSubmit();
  await until(() => text('#sources-profile-path') === path && !$('#sources-open').disabled, `${path} read`);
}
function choose(id, value) {
  const select = $(id);
  select.value = value;
  select.dispatchEvent(new Event('change', { bubbles: true }));
}
// Land samples on the drawn canvas, with their pixel colour.
function landPixels(ids) {
  const canvas = $('#preview-canvas');
  const ctx = canvas.getContext('2d');
  const dpr = window.devicePixelRatio || 1;
  const v = { ...c.state.viewport, widthPx: canvas.clientWidth, heightPx: canvas.clientHeight };
  const found = [];
  for (let y = 8; y < v.heightPx - 8; y += 12) {
    for (let x = 8; x < v.widthPx - 8; x += 12) {
      const at = screenToBlock(v, x, y);
      const sample = c.sampleAt(at.x, at.z);
      if (!sample || !ids.includes(sample.biome)) continue;
      const [r, g, b] = ctx.getImageData(Math.round(x * dpr), Math.round(y * dpr), 1, 1).data;
      found.push({ biome: sample.biome, r, g, b });
    }
  }
  return found;
}
const land = ['minecraft:forest', 'minecraft:plains', 'minecraft:birch_forest', 'minecraft:taiga', 'minecraft:dark_forest',
  'minecraft:flower_forest', 'minecraft:meadow', 'minecraft:savanna', 'minecraft:jungle', 'minecraft:sparse_jungle'];
// The water colour the client jar's biome files declare.
const nearWater = (p) => Math.abs(p.r - 0x3f) + Math.abs(p.g - 0x76) + Math.abs(p.b - 0xe4) < 24;
const count = (key) => Number(text(`#sources-count-${key} .count-value`));

  await until(() => document.body.dataset.ready === 'true', 'the page to start');
  await until(() => c.state.phase === 'done' || c.state.phase === 'error', 'the first render');

  // Open with nothing typed says what to type; a path with nothing there is
  // named once, with what to do.
  $('#nav-sources').click();
  await until(() => $('#sources-path-form'), 'the Sources area');
  report.openEmpty = { shut: $('#sources-open').disabled, why: text('#sources-open-reason') };
  $('#sources-path').value = MISSING;
  $('#sources-path').dispatchEvent(new Event('input', { bubbles: true }));
  $('#sources-path-form').requestSubmit();
  await until(() => $('#sources-error'), 'the missing path');
  report.missing = text('#sources-error');
  for (const [width, height] of SHOTS ? [[1600, 1000], [1024, 700]] : []) {
    await screenshotOf('#sources-error', `${SHOTS}/sources-missing-${width}x${height}.png`, width, height);
  }

  // The game's own client jar as the profile.
  await openTyped(CLIENT_JAR);
  report.clientRuntime = text('#sources-runtime');
  report.clientCount = text('#sources-count-mods .count-label');
  report.clientKind = text('#sources-archives tbody td:nth-child(3)');
  report.clientVersion = text('#sources-archives tbody .archive-version');
  // The game's plains declare only a water colour: the Map column shows the
  // colour the map draws them with, never that water colour.
  const colourRow = (id) => $(`#sources-colours tr[data-biome="${id}"]`);
  report.plainsMap = colourRow('minecraft:plains').querySelector('td:nth-child(2) code').textContent.trim();
  report.plainsMapNote = colourRow('minecraft:plains').querySelector('td:nth-child(2) .muted')?.textContent.trim() ?? null;
  report.plainsWater = colourRow('minecraft:plains').querySelector('td:nth-child(3) .swatch-dot[title^="Water"]')?.title ?? null;
  for (const [width, height] of SHOTS ? [[1600, 1000], [1024, 700]] : []) {
    await screenshotOf('#sources-colours-title', `${SHOTS}/sources-biome-colours-${width}x${height}.png`, width, height);
  }
  $('#sources-preview').click();
  await until(() => text('#area-title') === 'Preview', 'the Preview');
  // Relief off: the pixels are the colour table's own.
  $('#preview-relief').checked = false;
  $('#preview-relief').dispatchEvent(new Event('change', { bubbles: true }));
  for (const choice of ['archives', 'workbench']) {
    $(`#preview-colours button[data-value="${choice}"]`).click();
    const result = await c.render();
    await painted(3);
    const pixels = landPixels(land);
    report[`${choice}Land`] = { complete: result.complete, samples: pixels.length, water: pixels.filter(nearWater).length };
  }
  const saved = await invoke('load_qrn_settings');
  report.savedColours = saved.document?.settings?.preview?.biomeColours ?? null;

  // An empty folder is read but not used: the Preview keeps the client jar.
  await openTyped(EMPTY_FOLDER);
  report.emptyPill = text('#sources-previewing');
  report.emptyProblem = text('#sources-problem');
  report.keptProfile = sourceSelection().profilePath;
  report.emptyField = $('#sources-path').value;
  $('#sources-keep').click();
  report.afterKeep = text('#sources-profile-name');

  // A jar cut in half, opened alone: no mod, no source, and the card says why.
  await openTyped(BROKEN_JAR);
  report.brokenJar = { pill: text('#sources-previewing'), problem: text('#sources-problem'), mods: count('mods'),
    modsLabel: text('#sources-count-mods .count-label'), sources: count('previewSources'),
    leftOut: [...document.querySelectorAll('#sources-skipped li')].map((li) => li.textContent.replace(/\s+/g, ' ').trim()),
    kept: sourceSelection().profilePath };
  for (const [width, height] of SHOTS ? [[1600, 1000], [1024, 700]] : []) {
    await screenshotOf('#sources-profile-name', `${SHOTS}/sources-broken-jar-${width}x${height}.png`, width, height);
  }
  $('#sources-keep').click();

  // A datapack with a dimension of its own, then back to the game's data.
  await openTyped(SKY_DATAPACK);
  $('#sources-preview').click();
  await until(() => text('#area-title') === 'Preview', 'the Preview again');
  report.offered = [...$('#preview-dimension').options].map((o) => o.value);
  choose('#preview-dimension', 'sky:realm');
  await c.render().catch(() => null);
  choose('#preview-source', 'vanilla');
  report.fallenBackTo = c.getViewport().dimension;
  report.dimensionShown = $('#preview-dimension').value;
  const back = await c.render();
  await until(() => !/\u2026$/.test(statusText()) && $('#status-line').dataset.tone !== 'busy', 'the status');
  report.vanillaRender = { complete: back.complete, failed: back.failedTiles, phase: c.state.phase };
  report.fallbackStatus = statusText();
)JS";

// One running program is taken through four profiles in turn: the client jar, which the Preview
// uses; an empty folder and a broken jar, both read and then turned down with Keep; and a datapack
// with its own dimension. The order matters, since the two unusable ones are checked by seeing
// that the client jar is still in use.
TEST(PreviewSourcesWindowTest, ClientJarColoursUnusableProfilesAndDimensionFallback) {
  if (!std::getenv("DISPLAY")) GTEST_SKIP() << "no display (window tests run under xvfb-run)";
  testing::X11Session x11;
  ASSERT_TRUE(x11.connected());
  TempDir dir;
  // A fixture outside the temporary directory. The 1.21.1 in its name is also the version the page
  // is expected to show.
  const fs::path client = testing::shared_dir() / "fixtures" / "client-1.21.1.jar";
  // It has to exist: an empty folder is read and found unusable, which is a different case from
  // MISSING, where nothing is created at the path.
  fs::create_directories(dir / "empty");
  const fs::path sky = dir / "sky.zip";
  // The smallest datapack that brings a dimension. Its id follows from the entry's path:
  // data/sky/dimension/realm.json is sky:realm. It borrows the overworld's type and noise settings
  // and uses plains everywhere, so it needs no other files. The adjacent literals join into one
  // JSON text.
  testing::write_zip(sky, {{"pack.mcmeta", R"({"pack":{"pack_format":48,"description":"sky"}})"},
                           {"data/sky/dimension/realm.json",
                            R"({"type":"minecraft:overworld","generator":{"type":"minecraft:noise",)"
                            R"("settings":"minecraft:overworld","biome_source":{"type":"minecraft:fixed",)"
                            R"("biome":"minecraft:plains"}}})"}});
  std::string script = kNewUserScript;
  // Puts a constant in front of the script built so far, so the last one placed comes first. That
  // order is harmless because no constant refers to another; what counts is that all of them
  // precede the body, as a const cannot be read before its declaration. dump() escapes the path
  // for JavaScript.
  auto place = [&](std::string_view name, const fs::path& path) {
    script = "const " + std::string(name) + " = " + json(path.string()).dump() + ";\n" + script;
  };
  place("CLIENT_JAR", client);
  place("EMPTY_FOLDER", dir / "empty");
  place("SKY_DATAPACK", sky);
  place("MISSING", dir / "jb2.");  // a path that ends in a full stop of its own
  // A ZIP's directory of entries stands at its end, so the first half of the bytes starts like a
  // real jar but cannot be opened as one. This is the damage a download that broke off would
  // leave.
  const std::string whole = testing::make_zip(testing::worldgen_mod_entries("brokenmod", "1.0"));
  testing::write_file(dir / "broken.jar", whole.substr(0, whole.size() / 2));
  place("BROKEN_JAR", dir / "broken.jar");
  const char* shots = std::getenv("STRANDEL_SHOTS_DIR");
  script = "const SHOTS = " + json(shots ? shots : "").dump() + ";\n" + script;
  testing::write_file(dir / "test.js", testing::page_test_script(kNewUserImports, script));

  // No dialog answers are passed: this script types its paths into the form and opens no picker.
  ChildProcess program(kProgram, {"--test-script", (dir / "test.js").string()}, testing::program_env(dir));
  // Longer than in the test above, as one report has to cover the first render, one for each of
  // the two colour choices, the datapack's dimension and the return to vanilla.
  auto read = testing::read_page_report(program, kTestReportPrefix, 400s);
  ASSERT_TRUE(read.has_value()) << "the page never reported";
  json report = *read;
  ASSERT_FALSE(report.contains("error")) << report["error"];

  // Taken before a path was typed: Open is disabled and the line beside it says what to enter.
  EXPECT_EQ(report["openEmpty"],
            json({{"shut", true},
                  {"why", "Type the path of a mod pack folder, a mod jar or a datapack, or choose one above."}}));
  // The path is quoted with the full stop it ends in, and a dash follows it, so the sentence adds
  // no second full stop that could be taken for part of the name.
  EXPECT_EQ(report["missing"], "Nothing is at " + (dir / "jb2.").string() +
                                   " \u2014 check the path, or choose the folder, jar or datapack with the buttons above.");
  EXPECT_EQ(report["clientRuntime"], "1.21.1 \u00b7 no mod loader");
  // The label follows what was opened: "Game jar" for the client jar, "Mod jars" for the broken
  // jar further down.
  EXPECT_EQ(report["clientCount"], "Game jar");
  EXPECT_EQ(report["clientKind"], "Game jar");
  EXPECT_EQ(report["clientVersion"], "1.21.1");
  // The colour the map draws and the declared water colour come from two columns of the same row,
  // so a mix-up between them would show here.
  EXPECT_EQ(report["plainsMap"], "#8cbf5a");
  EXPECT_EQ(report["plainsMapNote"], "workbench");
  EXPECT_EQ(report["plainsWater"], "Water #3f76e4");
  // The script makes these keys from the colour choice plus "Land", one for each button it
  // pressed.
  for (const char* choice : {"archivesLand", "workbenchLand"}) {
    SCOPED_TRACE(choice);
    EXPECT_EQ(report[choice]["complete"], true);
    // Guards the next check, which would hold trivially if no land had been sampled. Only points
    // whose biome is in the script's `land` list count, so a first view with little land fails
    // here.
    EXPECT_GT(report[choice]["samples"].get<int>(), 20);
    // nearWater adds up the three channel differences from #3f76e4 and takes less than 24 as
    // water. The workbench plains colour #8cbf5a differs by 77 + 73 + 138 = 288, far outside that
    // limit.
    EXPECT_EQ(report[choice]["water"], 0);  // no land pixel takes the biome's water colour
  }
  // The loop pressed "archives" and then "workbench", so the settings file must hold the later
  // choice.
  EXPECT_EQ(report["savedColours"], "workbench");

  // Reading a profile and using it are separate states: the area shows the empty folder and its
  // problem while the Preview's selection stays on the client jar.
  EXPECT_EQ(report["emptyPill"], "Not usable");
  EXPECT_TRUE(report["emptyProblem"].get<std::string>().starts_with("This folder holds no mod jar or datapack"))
      << report["emptyProblem"];
  EXPECT_EQ(report["keptProfile"], client.string());
  EXPECT_EQ(report["emptyField"], (dir / "empty").string());
  // Keep drops the folder that was read, and the summary goes back to the profile in use.
  EXPECT_EQ(report["afterKeep"], "client-1.21.1.jar");
  // The same reason that notes.jar gets in the test above; here it must appear both in the card's
  // problem and in the list of what was left out.
  const std::string why = "it is not a ZIP archive, so it cannot be a mod.";
  // A broken jar opened alone leaves nothing to layer, so both counts are 0, and `kept` shows that
  // the client jar is still selected.
  EXPECT_EQ(report["brokenJar"],
            json({{"pill", "Not usable"},
                  {"problem", "This file is no mod, so there is nothing to layer over the game\u2019s data: " + why},
                  {"mods", 0}, {"modsLabel", "Mod jars"}, {"sources", 0},
                  {"leftOut", {"broken.jar Skipped: " + why}}, {"kept", client.string()}}));

  // The game's three dimensions stay on offer, with the datapack's own after them.
  EXPECT_EQ(report["offered"], json({"minecraft:overworld", "minecraft:the_nether", "minecraft:the_end", "sky:realm"}));
  // The script was on sky:realm when it switched to vanilla, which lacks that dimension. The
  // result of the sky:realm render is ignored on purpose; only the fallback is under test. The
  // controller's viewport and the drop-down are both checked, since one could change without the
  // other.
  EXPECT_EQ(report["fallenBackTo"], "minecraft:overworld");
  EXPECT_EQ(report["dimensionShown"], "minecraft:overworld");
  // The render after the fallback must finish with no failed tile, which shows that the missing
  // dimension was no longer asked for.
  EXPECT_EQ(report["vanillaRender"], json({{"complete", true}, {"failed", 0}, {"phase", "done"}}));
  // The script waited until the status no longer ended in an ellipsis or had the busy tone, so
  // this is the final line. Only its start is compared, as the words after "Rendered " describe
  // that particular render.
  EXPECT_TRUE(report["fallbackStatus"].get<std::string>().starts_with(
      "sky:realm is not in this source, so the Preview shows the Overworld. Rendered "))
      << report["fallbackStatus"];

  // The program must still close with status 0 after the unusable profiles and the change of
  // dimension.
  EXPECT_EQ(x11.close_and_wait(program), std::optional<int>(0));
}

}  // namespace
}  // namespace strandel::sources_window_test
