// The blocks of a preview chunk in the real program: the Preview draws a
// profile whose approved plan it samples, a click picks a chunk, "Blocks of
// this chunk" shows it built by the workbench, and "Generate with NeoForge",
// once confirmed, shows the run's elapsed time, can be left, and ends in the
// chunk a headless run of the fake java generated.

#include <gtest/gtest.h>

#include <cstdlib>

#include "app/test_seam_commands.hpp"
#include "tests/app/x11_window.hpp"
#include "tests/support/app_env.hpp"
#include "tests/support/child_process.hpp"
#include "tests/support/page_program.hpp"
#include "tests/support/temp_dir.hpp"
#include "tests/support/preview_page.hpp"
#include "world_observatory/headless/managed_preview.hpp"

namespace strandel {
namespace {

namespace fs = std::filesystem;
using namespace std::chrono_literals;
using testing::ChildProcess;
using testing::TempDir;

// The build hands over the program's path as a macro, so the test starts that binary as a process
// of its own.
constexpr const char* kProgram = STRANDEL_PROGRAM_PATH;

// Runs in the page after the opening script, which together with the imports has to supply
// `report`, `settled`, `c` and the helpers used here. Results go into `report` under the keys the
// first test reads. The press lands in chunk 1, 2 because 20 / 16 and 40 / 16 round down to 1 and
// 2. The pattern for the elapsed second starts with a space and is anchored at the end, so "11 s"
// does not match. For the second run the script waits for the busy line before `settled`, which
// could otherwise pass before that run has begun.
constexpr const char* kScript = R"JS(

  // A press without a drag, 20 blocks east and 40 south of the centre.
  const canvas = $('#preview-canvas');
  const rect = canvas.getBoundingClientRect();
  const at = { bubbles: true, button: 0, pointerId: 1,
    clientX: rect.left + rect.width / 2 + 20, clientY: rect.top + rect.height / 2 + 40 };
  canvas.dispatchEvent(new PointerEvent('pointerdown', at));
  canvas.dispatchEvent(new PointerEvent('pointerup', at));
  report.chunk = text('#preview-blocks-chunk');

  $('#preview-blocks-native').click();
  await until(settled, 'the chunk built by the workbench');
  const shown = () => ({
    message: previewChunkView().message?.text ?? null,
    title: text('#preview-chunk-title'),
    route: text('#preview-chunk-route'),
    source: text('#preview-chunk-source'),
    dimension: previewChunkView().tile?.identity.dimensionId ?? null,
    sourceRevision: previewChunkView().tile?.identity.sourceRevision ?? null,
    grid: Boolean($('#preview-chunk-grid')),
    states: previewChunkView().tile?.blockPalette.length ?? 0,
  });
  report.native = shown();
  report.stackRevision = c.state.stack.revision;

  $('#preview-blocks-neoforge').click();
  report.confirm = text('#preview-blocks-confirm');
  report.confirmCut = cutBy($('#preview-blocks-confirm'));
  report.confirmFocus = document.activeElement?.id ?? null;
  $('#preview-blocks-cancel').click();
  report.confirmGone = !$('#preview-blocks-confirm');

  // The first run is left while it runs; the second one is waited for.
  $('#preview-blocks-neoforge').click();
  $('#preview-blocks-start').click();
  await until(() => / 1 s$/.test(text('#preview-chunk-busy-text') ?? ''), 'a second of the run to pass');
  report.busy = text('#preview-chunk-busy-text');
  $('#preview-chunk-cancel').click();
  report.left = text('#preview-chunk-message');

  $('#preview-blocks-neoforge').click();
  $('#preview-blocks-start').click();
  await until(() => $('#preview-chunk-busy'), 'the second run to start');
  await until(settled, 'the chunk the NeoForge run generated');
  report.headless = shown();
  $('#preview-chunk').scrollIntoView();
  await wait(300);
)JS";

// Without a runtime the choice says where "runtime.json" goes.
constexpr const char* kUnprovisionedScript = R"JS(
  $('#preview-blocks-neoforge').click();
  $('#preview-blocks-start').click();
  await until(settled, 'the answer of a run without a runtime');
  report.message = text('#preview-chunk-message');
)JS";

// GoogleTest builds a new fixture for each test, so the `runtime.json` that one test writes is
// absent in the other.
class PreviewBlocksWindowTest : public ::testing::Test {
 protected:
  // Runs the program on the opening script and then `script`, closes its
  // window and answers the page's report.
  json run(const char* script, bool screenshot = false) {
    const fs::path profile = dir / "profile";
    testing::write_vantrel_mods(profile);
    // Dumping the path as JSON yields a quoted, escaped JavaScript string, so a quote or backslash
    // in it cannot break the script. `PROFILE` is declared ahead of the code that follows it.
    const std::string body = "const PROFILE = " + json(profile.string()).dump() + ";\n" + testing::kPreviewOnProfileScript + script;
    testing::write_file(dir / "test.js", testing::page_test_script(testing::kPreviewImports, body));
    ChildProcess program(kProgram, {"--test-script", (dir / "test.js").string()}, testing::program_env(dir));
    // In the first test the 300 s must cover the start, the render, a native build and two
    // NeoForge runs. If no report comes, `value_or` below turns that into an `error` entry, which
    // the callers check first.
    auto read = testing::read_page_report(program, kTestReportPrefix, 300s);
    // The picture has to be taken while the window is still open, after the script has scrolled
    // the chunk into view.
    if (screenshot) testing::save_screenshot_if_asked();
    // An ASSERT would not compile in a function that returns a value. An empty optional fails here
    // as a nonzero exit code does.
    EXPECT_EQ(x11.close_and_wait(program), std::optional<int>(0));
    return read.value_or(json{{"error", "the page never reported"}});
  }

  testing::X11Session x11;
  TempDir dir;
  // Members are built in declaration order, so this has to stay below `dir`, from which it is
  // computed.
  const fs::path runtime = preview_headless::runtime_folder(testing::program_data_dir(dir));
};

TEST_F(PreviewBlocksWindowTest, AChunkIsShownBuiltByTheWorkbenchAndGeneratedByNeoForge) {
  // A missing display skips the test, while one that is named but cannot be reached fails at the
  // next assertion.
  if (!std::getenv("DISPLAY")) GTEST_SKIP() << "no display (window tests run under xvfb-run)";
  ASSERT_TRUE(x11.connected());
  // The 2500 ms delay outlasts the "1 s" text the script waits for and leaves about 1.5 s to press
  // cancel while the run is going. With a delay under a second that text might not appear at all.
  testing::write_file(runtime / "template" / "fake-headless.json", R"({"delayMs":2500,"sections":24})");
  // The Java path points at the fake, so no real server is started, and `serverTemplate` is the
  // folder that received the fake's settings above.
  testing::write_file(runtime / "runtime.json", json{{"schema", preview_headless::kRuntimeSchema},
                                                     {"javaExecutable", STRANDEL_FAKE_JAVA},
                                                     {"serverTemplate", (runtime / "template").string()},
                                                     {"launchArguments", {"-Xms64M"}}}
                                                    .dump());

  const json report = run(kScript, true);
  // Has to stop the test: `report` is const, and reading an absent key of a const json with `[]`
  // is undefined behaviour.
  ASSERT_FALSE(report.contains("error")) << report["error"];

  // `before` is not set by `kScript`; it comes from the opening script.
  EXPECT_EQ(report["before"], "Render a profile with an approved plan to look at its blocks.");
  EXPECT_EQ(report["chunk"], "Chunk 1, 2 \u00b7 click the map to pick another");

  const json& native = report["native"];
  EXPECT_EQ(native["message"], nullptr);
  EXPECT_EQ(native["title"], "Chunk 1, 2");
  EXPECT_EQ(native["route"], "Built by the workbench from the preview stack.");
  EXPECT_EQ(native["source"], "Preview");
  EXPECT_EQ(native["dimension"], "orven_vantrel:vantrel");
  // Ties the tile to the stack the page holds, so a chunk built from another revision fails.
  EXPECT_EQ(native["sourceRevision"], report["stackRevision"]);
  EXPECT_TRUE(native["grid"].get<bool>());
  // `states` falls back to 0 without a tile, and a palette of one state would be a uniform chunk,
  // so at least two are asked for.
  EXPECT_GT(native["states"].get<int>(), 1);

  EXPECT_NE(report["confirm"].get<std::string>().find("starts a NeoForge server"), std::string::npos) << report["confirm"];
  EXPECT_NE(report["confirm"].get<std::string>().find("up to four minutes"), std::string::npos) << report["confirm"];
  EXPECT_EQ(report["confirmCut"], json::array()) << "the confirmation shows whole";
  EXPECT_EQ(report["confirmFocus"], "preview-blocks-cancel") << "a stray Enter must not start a server";
  EXPECT_TRUE(report["confirmGone"].get<bool>());
  EXPECT_EQ(report["busy"], "Starting a headless NeoForge server for this chunk (up to four minutes)\u2026 1 s");
  EXPECT_EQ(report["left"], "Stopped waiting. The NeoForge run ends by itself within four minutes; its chunk is dropped.");

  // Taken after the second run. The first was left about one second into its 2.5 s, so it may
  // still be going when the second starts. The null message also shows that the "Stopped waiting"
  // text has been cleared.
  const json& headless = report["headless"];
  EXPECT_EQ(headless["message"], nullptr);
  EXPECT_EQ(headless["route"],
            "Generated by a headless NeoForge server, started for this chunk (up to four minutes). "
            "The accepted capability is outside orven-preview-block-volume-v1.");
  EXPECT_EQ(headless["source"], "Preview");
  EXPECT_EQ(headless["dimension"], "orven_vantrel:vantrel");
  EXPECT_TRUE(headless["grid"].get<bool>());
  EXPECT_GT(headless["states"].get<int>(), 1);

  // Both runs succeeded, so neither left a workspace.
  for (const auto& entry : fs::directory_iterator(runtime))
    EXPECT_FALSE(entry.path().filename().string().starts_with("preview-")) << entry.path();
}

TEST_F(PreviewBlocksWindowTest, WithoutARuntimeTheChoiceSaysWhereItGoes) {
  if (!std::getenv("DISPLAY")) GTEST_SKIP() << "no display (window tests run under xvfb-run)";
  ASSERT_TRUE(x11.connected());
  const json report = run(kUnprovisionedScript);
  ASSERT_FALSE(report.contains("error")) << report["error"];
  // The conversion throws if the page reported null, so a missing message fails the test here.
  const std::string message = report["message"];
  // The prefix ends at the colon because the rest of the text is checked separately below, for the
  // name of a key the file needs.
  EXPECT_TRUE(message.starts_with("NeoForge is not set up for the preview. Put \"runtime.json\" at " +
                                  (runtime / "runtime.json").string() + ": "))
      << message;
  EXPECT_NE(message.find("\"javaExecutable\""), std::string::npos) << message;
  // Telling the user where the file belongs must not create it.
  EXPECT_FALSE(fs::exists(runtime / "runtime.json"));
}

}  // namespace
}  // namespace strandel
