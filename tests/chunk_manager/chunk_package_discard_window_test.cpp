// A reset interrupted while it copied, in the real program: its package is
// listed as interrupted before any change, with "Discard" instead of
// "Restore", and Discard (confirmed in the page) removes it while the world
// stays as it was. A stale
// candidate the kill left in the world is gone once the list is read.

#include <gtest/gtest.h>

#include <cstdlib>

#include "app/test_seam_commands.hpp"
#include "chunk_manager/chunk_operations.hpp"
#include "tests/app/x11_window.hpp"
#include "tests/chunk_manager/reset_world_fixture.hpp"
#include "tests/support/app_env.hpp"
#include "tests/support/child_process.hpp"
#include "tests/support/page_program.hpp"

namespace strandel {
namespace {

namespace fs = std::filesystem;
using namespace std::chrono_literals;

// The test plants the leftovers of a reset killed while copying, starts the real program on them
// and lets a script inside the page do the clicking. The script gathers what the page showed into
// `report`, which the C++ side reads back from the program and checks against the files on disk.
// The files must be in place before the program starts, and the disk is checked only after the
// report, which follows the discard.
constexpr const char* kImports = "";

// The panel's texts are read before Discard is clicked, since the discard takes them away. The
// last wait needs both the Discard button and the busy marker gone, so that `after` is not read
// while the removal still runs.
constexpr const char* kScript = R"JS(
  await until(() => document.body.dataset.ready === 'true', 'the page to start');
  $('#nav-chunks').click();
  await until(() => $('.chunks-reset-journal'), 'the package in the list');
  report.journal = text('.chunks-reset-journal');
  report.restoreButtons = document.querySelectorAll('.chunks-reset-restore').length;
  report.discard = text('.chunks-reset-discard');
  await wait(300);
  report.shot = true;
  await wait(300);
  $('.chunks-reset-discard').click();
  await until(() => $('#chunks-discard-confirm'), 'the discard confirmation');
  report.question = text('#chunks-discard-confirm .confirm-inline-title');
  $('#chunks-discard-confirm .confirm-inline-go').click();
  await until(() => !$('.chunks-reset-discard') && !$('#chunks-reset-busy'), 'the discard');
  report.after = text('#chunks-reset-packages');
  report.panelError = $('#chunks-reset-error') ? text('#chunks-reset-error') : null;
)JS";

TEST(ChunkPackageDiscardWindowTest, AnInterruptedPackageIsShownAndDiscarded) {
  if (!std::getenv("DISPLAY")) GTEST_SKIP() << "no display (window tests run under xvfb-run)";
  testing::X11Session x11;
  ASSERT_TRUE(x11.connected());
  testing::TempDir dir;
  const fs::path config = dir / "home/.config/orven.strandel";
  const fs::path world = fs::canonical(dir.path()) / "saves" / "Reset World";
  testing::write_reset_world(config, world);
  // Taken before the stale candidate is written below, so the comparison at the end also fails if
  // the candidate is still in the world.
  const auto original = testing::snapshot_files(world);
  const fs::path package = config / "chunk-operations" / "p1" / "reset-20261214-190507-7fff";
  // Only a cut-off region copy goes into the package, which is what makes the page say that
  // nothing was changed yet.
  testing::write_file(package / "region" / "r.0.0.mca", "the first mebibyte of a co");
  testing::write_file(candidate_path(world / "region" / "r.0.0.mca"), "a killed reset's candidate");

  testing::write_file(dir / "test.js", testing::page_test_script(kImports, kScript));
  testing::ChildProcess program(STRANDEL_PROGRAM_PATH, {"--test-script", (dir / "test.js").string()},
                                testing::program_env(dir));
  auto read = testing::read_page_report(program, kTestReportPrefix, 300s);
  ASSERT_TRUE(read.has_value()) << "the page never reported";
  json report = *read;
  // A failed script would leave the other fields unset, so its error is asserted first and
  // printed.
  ASSERT_FALSE(report.contains("error")) << report["error"];
  EXPECT_TRUE(report["panelError"].is_null()) << report["panelError"];

  EXPECT_EQ(report["journal"], "interrupted before any change: the world was not touched");
  EXPECT_EQ(report["restoreButtons"], 0);
  EXPECT_EQ(report["discard"], "Discard");
  EXPECT_EQ(report["question"], "Discard package reset-20261214-190507-7fff?");
  EXPECT_EQ(report["after"], "No resets yet.");
  EXPECT_FALSE(fs::exists(package));
  EXPECT_EQ(testing::snapshot_files(world), original);

  testing::save_screenshot_if_asked();
  // An exit status of 0 also needs the window to have been found and the program to have ended in
  // time; otherwise the answer is empty and does not match.
  EXPECT_EQ(x11.close_and_wait(program), std::optional<int>(0));
}

}  // namespace
}  // namespace strandel
