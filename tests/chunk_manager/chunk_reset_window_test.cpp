// Resetting and restoring chunks through the Chunks area in the real
// program: Reset says what to mark before it can be pressed; the
// confirmation shows whole with Cancel focused in a large and a small
// window, and names the chunks, the files to copy and the space they
// need in bytes, and a fresh operation; the package list shows
// the journal, and after "Restore" every world file is byte-equal to what
// it was. A package whose reset was interrupted while copying offers only
// "Discard"; one whose reset stopped says where and to restore it; a restore
// over a file changed since the reset asks first, and one that could not
// give a file all its attributes says so; one that stopped at a file
// marked immutable says so in the page's words, the system's text muted
// under them. Closing the window while a
// reset runs asks first; quitting then stops the reset where it is.

#include <gtest/gtest.h>
#include <unistd.h>

#include <chrono>
#include <cstdlib>
#include <thread>

#include <fmt/format.h>

#include "app/test_seam_commands.hpp"
#include "chunk_manager/chunk_operations.hpp"
#include "tests/app/x11_window.hpp"
#include "tests/chunk_manager/reset_world_fixture.hpp"
#include "tests/support/app_env.hpp"
#include "tests/support/child_process.hpp"
#include "tests/support/file_attributes.hpp"
#include "tests/support/page_program.hpp"

namespace strandel {
namespace {

namespace fs = std::filesystem;
using namespace std::chrono_literals;

constexpr const char* kImports = R"JS(
import { chunksMap } from '../modules/chunks_page.js';
)JS";

constexpr const char* kScript = R"JS(
  await until(() => document.body.dataset.ready === 'true', 'the page to start');
  $('#nav-chunks').click();
  await until(() => $('#chunks-reset-start'), 'the reset card');
  await until(() => $('#chunks-reset-packages'), 'the package list');
  // Nothing marked yet, once the world's dimension is open: Reset says what to do.
  await until(() => !text('#chunks-reset-reason')?.startsWith('Choose a dimension'), 'the dimension to open');
  report.unmarked = await disabledReason('#chunks-reset-start', '#chunks-reset-reason');
  chunksMap().show({ centerX: 0, centerZ: 0, pixelsPerChunk: 12 });
  chunksMap().select({ x: -1, z: -1 }, { x: 3, z: 2 });
  const go = () => $('#chunks-reset-confirm .confirm-inline-go');
  // At each size the confirmation, asked with the panel scrolled to its top,
  // shows whole once its plan is in, with Cancel focused.
  report.confirmSeen = {};
  for (const [width, height] of [[1600, 1000], [1024, 700]]) {
    if ($('#chunks-reset-confirm')) {
      $('#chunks-reset-confirm .confirm-inline-cancel').click();
      await until(() => !$('#chunks-reset-start').disabled, 'the confirmation to close');
    }
    await resizeWindow(width, height);
    $('#chunks-panel').scrollTop = 0;
    $('#chunks-reset-start').click();
    await until(() => $('#chunks-reset-confirm'), 'the reset confirmation');
    report.counting ??= text('#chunks-reset-files');
    await until(() => !go().disabled, 'the files to copy');
    // The plan made the block taller: it follows into sight as the next
    // frame observes its size, however late a busy machine draws that frame.
    await painted();
    await wait(300);
    report.confirmSeen[`${width}x${height}`] = {
      cut: cutBy($('#chunks-reset-confirm')),
      focus: document.activeElement === $('#chunks-reset-confirm .confirm-inline-cancel') ? 'Cancel' : document.activeElement?.outerHTML.slice(0, 80),
    };
    if (SHOTS) await screenshot(`${SHOTS}/chunks-reset-confirm-${width}x${height}.png`, width, height);
  }
  report.count = text('#chunks-reset-count');
  report.files = text('#chunks-reset-files');
  report.space = text('#chunks-reset-space');
  report.operation = text('#chunks-reset-operation');
  go().click();
  await until(() => $('#chunks-reset-summary') || $('#chunks-reset-error'), 'the reset');
  report.summary = text('#chunks-reset-summary');
  await until(() => $('.chunks-reset-journal') && !$('#chunks-reset-busy'), 'the package in the list');
  report.journal = text('.chunks-reset-journal');
  await wait(300);
  report.resetStatus = statusText();
  $('.chunks-reset-restore').click();
  await until(() => $('#chunks-restore-confirm'), 'the restore warning');
  report.restoreWarning = text('#chunks-restore-confirm');
  report.restoreFocus = document.activeElement?.textContent ?? '';
  $('#chunks-restore-confirm .confirm-inline-go').click();
  await wait(500);
  await until(() => !$('#chunks-reset-busy') && $('.chunks-reset-journal'), 'the restore');
  await wait(300);
  report.restoreError = $('#chunks-reset-error') ? text('#chunks-reset-error') : null;
  report.restoredJournal = text('.chunks-reset-journal');
  report.summaryAfterRestore = text('#chunks-reset-summary');
  report.restoreStatus = statusText();
)JS";

// The reset world registered in a fresh home, and the program run on it
// with a page script.
class ChunkResetWindowTest : public ::testing::Test {
 protected:
  void SetUp() override {
    if (!std::getenv("DISPLAY")) GTEST_SKIP() << "no display (window tests run under xvfb-run)";
    ASSERT_TRUE(x11.connected());
    testing::write_reset_world(config, world);
    original = testing::snapshot_files(world);
  }
  // What the page reported; the program must then close cleanly.
  std::optional<json> run_page(const char* script) {
    // STRANDEL_SCREENSHOT_DIR, when set, receives the views the script saves.
    const char* shots = std::getenv("STRANDEL_SCREENSHOT_DIR");
    const std::string head = std::string("const SHOTS = ") + (shots ? json(shots).dump() : "null") + ";\n";
    testing::write_file(dir / "test.js", testing::page_test_script(kImports, head + script));
    testing::ChildProcess program(STRANDEL_PROGRAM_PATH, {"--test-script", (dir / "test.js").string()},
                                  testing::program_env(dir));
    auto report = testing::read_page_report(program, kTestReportPrefix, 300s);
    testing::save_screenshot_if_asked();
    EXPECT_EQ(x11.close_and_wait(program), std::optional<int>(0));
    return report;
  }

  testing::X11Session x11;
  testing::TempDir dir;
  fs::path config = dir / "home/.config/orven.strandel";
  fs::path world = fs::canonical(dir.path()) / "saves" / "Reset World";
  std::map<std::string, std::string> original;
};

TEST_F(ChunkResetWindowTest, ResetAndRestoreThroughThePage) {

  auto read = run_page(kScript);
  ASSERT_TRUE(read.has_value()) << "the page never reported";
  json report = *read;
  ASSERT_FALSE(report.contains("error")) << report["error"];

  const std::string unmarked = "Mark the chunks to reset first: shift-drag on the grid.";
  EXPECT_EQ(report["unmarked"], json({{"disabled", true}, {"title", unmarked}, {"line", unmarked}, {"sight", "seen"}}));
  EXPECT_EQ(report["count"], "20");
  std::uint64_t total = 0;
  for (const auto& [entry, bytes] : original) {
    const auto name = fs::path(entry).filename().string();
    for (const char* region : {"r.-1.-1.mca", "r.-1.0.mca", "r.0.-1.mca", "r.0.0.mca"}) {
      if (name == region) total += bytes.size();
    }
  }
  EXPECT_EQ(report["counting"], "counting\u2026");
  EXPECT_TRUE(report["files"].get<std::string>().starts_with("6 files, " + testing::grouped(total) + " bytes"))
      << report["files"];
  const std::uint64_t needed = 2 * total + (16u << 20);
  EXPECT_EQ(report["space"], testing::grouped(needed) + " bytes (" + fmt::format("{:.1f}", needed / 1048576.0) +
                                 " MiB), twice the files plus 16 MiB, checked before copying");
  EXPECT_TRUE(report["operation"].get<std::string>().starts_with("reset-")) << report["operation"];
  EXPECT_EQ(report["summary"], "Package " + report["operation"].get<std::string>() +
                                   ": 20 chunks reset in 6 files, copies kept.");
  EXPECT_EQ(report["journal"], "completed, 6 files reset");
  // Wholly in sight and focused at both sizes, so a stray Enter cannot reset.
  for (const char* size : {"1600x1000", "1024x700"}) {
    EXPECT_EQ(report["confirmSeen"][size]["cut"], json::array()) << size;
    EXPECT_EQ(report["confirmSeen"][size]["focus"], "Cancel") << size;
  }
  EXPECT_EQ(report["resetStatus"], "Reset 20 chunks; package " + report["operation"].get<std::string>() +
                                       " keeps the copies.")
      << "the reset's own result stays on the status line";
  EXPECT_EQ(report["restoredJournal"], "restored, 6 files put back");
  EXPECT_TRUE(report["summaryAfterRestore"].is_null()) << report["summaryAfterRestore"];
  EXPECT_EQ(report["restoreStatus"], "Restored package " + report["operation"].get<std::string>() + ".");
  EXPECT_NE(report["restoreWarning"].get<std::string>().find("is lost"), std::string::npos);
  EXPECT_EQ(report["restoreFocus"], "Cancel") << "a stray Enter must not restore";
  EXPECT_TRUE(report["restoreError"].is_null()) << report["restoreError"];
  EXPECT_EQ(testing::snapshot_files(world), original);
}

constexpr const char* kPackagesScript = R"JS(
  await until(() => document.body.dataset.ready === 'true', 'the page to start');
  $('#nav-chunks').click();
  await until(() => $('.chunks-reset-discard') && $('.chunks-reset-restore'), 'both packages in the list');
  const row = (id) => $(`#chunks-package-${id}`);
  report.interrupted = row('reset-20261214-190507-7fff').querySelector('.chunks-reset-journal').textContent;
  report.interruptedRestores = row('reset-20261214-190507-7fff').querySelectorAll('.chunks-reset-restore').length;
  report.stopped = row('stopped-nether').querySelector('.chunks-reset-journal').textContent;
  report.immutable = row('immutable').querySelector('.chunks-reset-journal').textContent;
  report.immutableDetail = row('immutable').querySelector('.chunks-reset-journal-detail')?.textContent ?? null;
  report.stoppedDetail = row('stopped-nether').querySelector('.chunks-reset-journal-detail')?.textContent ?? null;
  report.discard = text('.chunks-reset-discard');

  // A restore over a file the game wrote since the reset asks again.
  row('played-on').querySelector('.chunks-reset-restore').click();
  await until(() => $('#chunks-restore-confirm'), 'the restore warning');
  $('#chunks-restore-confirm .confirm-inline-go').click();
  await until(() => $('#chunks-restore-overwrite-confirm'), 'the question about the changed file');
  report.overwriteTitle = text('#chunks-restore-overwrite-confirm .confirm-inline-title');
  report.overwriteLines = text('#chunks-restore-overwrite-confirm .confirm-inline-details');
  report.overwriteFocus = document.activeElement?.textContent ?? '';
  report.refusalStatus = statusText();
  $('#chunks-restore-overwrite-confirm .confirm-inline-go').click();
  await until(() => !$('#chunks-reset-busy') && /restored/.test(row('played-on')?.textContent ?? ''), 'the restore');
  report.restored = row('played-on').querySelector('.chunks-reset-journal').textContent;
  report.restoreStatus = statusText();
  report.keptLess = text('#chunks-restore-kept-less');

  $('.chunks-reset-discard').click();
  await until(() => $('#chunks-discard-confirm'), 'the discard confirmation');
  report.question = text('#chunks-discard-confirm .confirm-inline-title');
  $('#chunks-discard-confirm .confirm-inline-go').click();
  await until(() => !$('.chunks-reset-discard') && !$('#chunks-reset-busy'), 'the discard');
  report.left = [...document.querySelectorAll('#chunks-reset-packages li')].map((li) => li.id).sort();
  report.panelError = $('#chunks-reset-error') ? text('#chunks-reset-error') : null;
)JS";

TEST_F(ChunkResetWindowTest, AnInterruptedPackageIsDiscardedAndARestoreOverAChangedFileAsksFirst) {
  // A finished reset, then the game writes into one of its files. Its
  // package records an attribute the world's file system does not take.
  ResetRequest request{"p1", "minecraft:overworld", "played-on", {{1, 2}, {-1, -1}}, {}};
  auto reset = reset_managed_world_chunks(config, request);
  ASSERT_TRUE(reset) << reset.error();
  testing::write_file(world / "region" / "r.0.0.mca", testing::RegionWriter().put(5, "played on").bytes());
  const fs::path manifest = config / "chunk-operations" / "p1" / "played-on" / "manifest.json";
  json recorded = json::parse(testing::read_file(manifest));
  recorded["file_attribute_list"]["region/r.0.0.mca"].push_back(json{{"name", "b3J2ZW4udW5rbm93bg=="}, {"value", ""}});
  testing::write_file(manifest, recorded.dump(2));
  // A reset killed while it copied: no manifest, and its candidate in the world.
  const fs::path interrupted = config / "chunk-operations" / "p1" / "reset-20261214-190507-7fff";
  testing::write_file(interrupted / "region" / "r.0.0.mca", "the first mebibyte of a co");
  testing::write_file(candidate_path(world / "entities" / "r.0.0.mca"), "a killed reset's candidate");
  // A reset in the nether that stopped at a file it could not read.
  for (const char* kind : {"region", "entities"}) {
    const fs::path written = testing::RegionWriter().put(0, kind).write(world / "DIM-1" / kind, 0, 0);
    original["DIM-1/" + std::string(kind) + "/r.0.0.mca"] = testing::read_file(written);
  }
  {
    auto folders = open_dimension_folders(world, world / "DIM-1");
    ASSERT_TRUE(folders) << folders.error();
    const std::vector<ChunkCoordinate> chunks{{0, 0}};
    auto made = create_operations_backup(*folders, config, "p1", "stopped-nether", chunks,
                                         PackageIdentity{"p1", "minecraft:the_nether", std::nullopt, {}});
    ASSERT_TRUE(made) << made.error();
    const fs::path unreadable = world / "DIM-1" / "entities" / "r.0.0.mca";
    fs::rename(unreadable, dir / "aside.mca");
    fs::create_directory(unreadable);
    ASSERT_FALSE(reset_chunks(*folders, *made));
    fs::remove(unreadable);
    fs::rename(dir / "aside.mca", unreadable);
  }
  // A reset that met an immutable file, marked (as root, who may) after
  // its plan found none.
  if (::geteuid() == 0) {
    auto folders = open_dimension_folders(world, world);
    ASSERT_TRUE(folders) << folders.error();
    const std::vector<ChunkCoordinate> chunks{{-1, -1}};
    auto made = create_operations_backup(*folders, config, "p1", "immutable", chunks,
                                         PackageIdentity{"p1", "minecraft:overworld", std::nullopt, {}});
    ASSERT_TRUE(made) << made.error();
    testing::ImmutableFlag flag(world / "region" / "r.-1.-1.mca");
    ASSERT_FALSE(reset_chunks(*folders, *made));
  }

  auto read = run_page(kPackagesScript);
  ASSERT_TRUE(read.has_value()) << "the page never reported";
  json report = *read;
  ASSERT_FALSE(report.contains("error")) << report["error"];
  EXPECT_TRUE(report["panelError"].is_null()) << report["panelError"];

  EXPECT_EQ(report["interrupted"], "interrupted before any change: the world was not touched");
  EXPECT_EQ(report["interruptedRestores"], 0);
  EXPECT_EQ(report["stopped"], "stopped after 0 of 2 files at entities/r.0.0.mca: could not read " +
                                   (world / "DIM-1" / "entities" / "r.0.0.mca").string() +
                                   ": Is a directory (os error 21). Restore the package to put them back.");
  EXPECT_TRUE(report["stoppedDetail"].is_null()) << report["stoppedDetail"];
  if (::geteuid() == 0) {
    EXPECT_EQ(report["immutable"],
              "stopped after 0 of 3 files at region/r.-1.-1.mca: region/r.-1.-1.mca cannot be replaced: the file is "
              "marked immutable or the folder does not allow it. Restore the package to put them back.");
    EXPECT_EQ(report["immutableDetail"], "Operation not permitted (os error 1)");
  }
  EXPECT_EQ(report["discard"], "Discard");
  const std::string refusal =
      "restore would overwrite changes made since the reset in region/r.0.0.mca; nothing was restored. Confirm "
      "overwriting them to restore anyway.";
  EXPECT_EQ(report["overwriteTitle"], "Overwrite files changed since the reset?");
  EXPECT_EQ(report["overwriteLines"], refusal);
  EXPECT_EQ(report["overwriteFocus"], "Cancel") << "a stray Enter must not overwrite";
  EXPECT_EQ(report["refusalStatus"], refusal);
  EXPECT_EQ(report["restored"], "restored, 6 files put back");
  const std::string kept_less =
      "region/r.0.0.mca is back without extended attributes it had (orven.unknown). The world's file system does not "
      "take them here, or only root may set them; every byte is back.";
  EXPECT_EQ(report["restoreStatus"], "Restored package played-on; " + kept_less);
  EXPECT_EQ(report["keptLess"], "Package played-on: " + kept_less);
  EXPECT_EQ(report["question"], "Discard package reset-20261214-190507-7fff?");
  json left = json::array({"chunks-package-played-on", "chunks-package-stopped-nether"});
  if (::geteuid() == 0) left.insert(left.begin(), "chunks-package-immutable");
  EXPECT_EQ(report["left"], left);
  EXPECT_FALSE(fs::exists(interrupted));
  EXPECT_TRUE(fs::exists(config / "chunk-operations" / "p1" / "played-on" / "manifest.json"));
  // The restore put the copies back over the game's change; the listing took the candidate.
  EXPECT_EQ(testing::snapshot_files(world), original);
}

// The page resets one chunk in each of 1,500 regions. The window is closed
// as soon as the reset runs: the page asks first. Once the reset has
// changed a first file, the program is quit (`QUIT`: the page's button, or
// a second close of the window), which stops the reset there.
constexpr const char* kQuitScript = R"JS(
  await until(() => document.body.dataset.ready === 'true', 'the page to start');
  $('#nav-chunks').click();
  await until(() => $('#chunks-reset-row') && $('#chunks-reset-packages'), 'the reset card');
  const chunks = [];
  for (let x = 0; x < 50; x += 1) for (let z = 0; z < 30; z += 1) chunks.push({ x: 32 * x, z: 32 * z });
  invoke('reset_managed_world_chunks', {
    profileId: 'p1', dimensionId: 'minecraft:overworld', operationId: 'many', chunks, protectionOverrideIds: [],
  }).catch(() => {});
  await invoke('test_seam_report', { report: { started: chunks.length } });
  await until(() => $('#chunks-close-confirm'), 'the question before the window closes');
  // On a busy machine the area may still be filling in around the question,
  // which then scrolls back into sight: it is to come into sight and stay.
  for (const end = performance.now() + 10000; cutBy($('#chunks-close-confirm')).length && performance.now() < end;) {
    await wait(50);
  }
  await wait(300);
  const question = {
    title: text('#chunks-close-confirm .confirm-inline-title'),
    lines: [...document.querySelectorAll('#chunks-close-confirm .confirm-inline-details p')].map((p) => p.textContent),
    go: text('#chunks-close-confirm .confirm-inline-go'),
    keep: text('#chunks-close-confirm .confirm-inline-cancel'),
    focus: document.activeElement?.textContent ?? '',
    cut: cutBy($('#chunks-close-confirm')),
  };
  if (SHOTS) await screenshot(`${SHOTS}/chunks-close-during-reset.png`, 1280, 860);
  await invoke('test_seam_report', { report: { question } });
  if (QUIT === 'button') {
    for (;;) {
      const listed = await invoke('list_managed_world_chunk_operations', { profileId: 'p1' });
      const reset = listed.find((p) => p.operationId === 'many');
      if (reset?.journalState === 'resetting' && reset.completedFiles > 0) break;
      if (reset?.journalState === 'completed') throw new Error('the reset ended before the quit');
    }
    $('#chunks-close-confirm .confirm-inline-go').click();
  }
)JS";

// What the reset's journal says now, or null before it exists.
json journal_now(const fs::path& package) {
  try {
    return json::parse(testing::read_file(package / "journal.json"));
  } catch (const std::exception&) {
    return nullptr;
  }
}

class ChunkResetQuitTest : public ChunkResetWindowTest {
 protected:
  void close_during_a_reset(const std::string& quit);
};

void ChunkResetQuitTest::close_during_a_reset(const std::string& quit) {
  // 1,500 region files, one the fixture's own.
  for (int rx = 0; rx < 50; ++rx) {
    for (int rz = 0; rz < 30; ++rz) {
      if (rx == 0 && rz == 0) continue;
      testing::RegionWriter().put(0, "terrain").put(33, "more").write(world / "region", rx, rz);
    }
  }
  const auto original = testing::snapshot_files(world);
  const fs::path package = config / "chunk-operations" / "p1" / "many";
  const char* shots = std::getenv("STRANDEL_SCREENSHOT_DIR");
  const std::string head = std::string("const SHOTS = ") + (shots ? json(shots).dump() : "null") +
                           ";\nconst QUIT = " + json(quit).dump() + ";\n";
  testing::write_file(dir / "test.js", testing::page_test_script(kImports, head + kQuitScript));
  testing::ChildProcess program(STRANDEL_PROGRAM_PATH, {"--test-script", (dir / "test.js").string()},
                                testing::program_env(dir));
  auto started = testing::read_page_report(program, kTestReportPrefix, 120s);
  ASSERT_TRUE(started.has_value()) << "the page never started the reset";
  ASSERT_EQ((*started)["started"], 1500) << started->dump();

  // Closed as soon as the reset runs (it has made its package).
  for (auto until = std::chrono::steady_clock::now() + 60s; !fs::exists(package);) {
    ASSERT_LT(std::chrono::steady_clock::now(), until) << "the reset never began";
    std::this_thread::sleep_for(1ms);
  }
  auto window = x11.find_window(program.pid(), 10s);
  ASSERT_TRUE(window.has_value());
  x11.request_close(*window);

  auto asked = testing::read_page_report(program, kTestReportPrefix, 60s);
  ASSERT_TRUE(asked.has_value()) << "the page never asked before the window closed";
  ASSERT_FALSE(asked->contains("error")) << (*asked)["error"];
  const json& question = (*asked)["question"];
  EXPECT_EQ(question["title"], "A chunk reset is running. Stop it and quit?");
  EXPECT_EQ(question["lines"],
            json::array({"It stops where it is: the file being replaced is finished, the others are left as they are, "
                         "and the package\u2019s journal says where it stopped. Restore the package to put the reset "
                         "files back.",
                         "Closing the window again quits too."}));
  EXPECT_EQ(question["go"], "Stop and quit");
  EXPECT_EQ(question["keep"], "Keep resetting");
  EXPECT_EQ(question["focus"], "Keep resetting") << "a stray Enter must not quit";
  EXPECT_EQ(question["cut"], json::array());

  // Quit once the reset has changed a first file (the page watches for that itself).
  json journal;
  for (auto until = std::chrono::steady_clock::now() + 120s; quit == "close again";) {
    journal = journal_now(package);
    if (journal.is_object() && (journal["state"] != "resetting" || !journal["completedFiles"].empty())) break;
    ASSERT_LT(std::chrono::steady_clock::now(), until) << "the reset never changed a file";
    std::this_thread::sleep_for(1ms);
  }
  const auto quit_at = std::chrono::steady_clock::now();
  if (quit == "close again") {
    ASSERT_EQ(journal["state"], "resetting") << "the reset ended before the quit: " << journal.dump();
    x11.request_close(*window);
  }
  const auto exit_code = program.wait(10s);
  const auto took = std::chrono::steady_clock::now() - quit_at;
  ASSERT_EQ(exit_code, std::optional<int>(0)) << "the program did not end within 10 s of the quit";
  std::printf("the program ended %lld ms after the quit\n",
              static_cast<long long>(std::chrono::duration_cast<std::chrono::milliseconds>(took).count()));

  // Stopped at a file boundary, and the journal says where.
  journal = journal_now(package);
  EXPECT_EQ(journal["state"], "stopped") << journal.dump();
  EXPECT_EQ(journal["stopMessage"], "the program was closed");
  const auto files = load_operations_package(config, "p1", "many")->files;
  const auto completed = journal["completedFiles"].get<std::vector<std::string>>();
  ASSERT_LT(completed.size(), files.size());
  std::printf("the reset stopped after %zu of %zu files\n", completed.size(), files.size());
  EXPECT_EQ(journal["stoppedAt"], files[completed.size()]);
  EXPECT_EQ(testing::staging_files(world), std::vector<std::string>()) << "a candidate was left";
  auto now = testing::snapshot_files(world);
  // Each file reset (its chunk's header entry cleared) or untouched.
  for (std::size_t i = 0; i < completed.size(); ++i) {
    ASSERT_EQ(completed[i], files[i]);
    const std::string& reset = now.at(completed[i]);
    EXPECT_TRUE(reset.substr(0, 4) == std::string(4, '\0') && reset.substr(4096, 4) == std::string(4, '\0'))
        << completed[i];
    now[completed[i]] = original.at(completed[i]);
  }
  EXPECT_TRUE(now == original) << "a file the reset did not get to was changed";

  auto restored = restore_managed_world_chunks(config, "p1", "minecraft:overworld", "many");
  ASSERT_TRUE(restored) << restored.error();
  EXPECT_EQ(testing::snapshot_files(world), original);
}

TEST_F(ChunkResetQuitTest, ClosingTheWindowTwiceDuringAResetStopsItWhereItIs) { close_during_a_reset("close again"); }

TEST_F(ChunkResetQuitTest, QuittingFromThePageDuringAResetStopsItWhereItIs) { close_during_a_reset("button"); }

}  // namespace
}  // namespace strandel
