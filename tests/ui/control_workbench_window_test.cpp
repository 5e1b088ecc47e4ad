// A command-line peer drives the workbench over the control socket: the real
// program in a private X server, its page answering the viewport, render,
// analytics, profile, auto-tuning and learning commands.

#include <gtest/gtest.h>

#include <cstdlib>
#include <thread>

#include "common/json.hpp"
#include "tests/app/x11_window.hpp"
#include "tests/support/app_env.hpp"
#include "tests/support/child_process.hpp"
#include "tests/support/control_peer.hpp"
#include "tests/support/generated_profile.hpp"
#include "tests/support/temp_dir.hpp"

namespace strandel::control_workbench_window_test {
namespace {

namespace fs = std::filesystem;
using namespace std::chrono_literals;
using testing::ChildProcess;
using testing::PeerDiscoveryRecord;
using testing::TempDir;

// Starts the program for each test, waits until its page has announced itself in a discovery
// record, and then talks to it through that record as an outside process would. Requests go
// through two helpers, one for commands that must succeed and one for commands that must be
// refused, and both check the envelope before handing back its content. The tests are sequences:
// later answers depend on the view set or the tuning run started earlier in the same test. At the
// end the window is closed and the program must exit normally.
constexpr const char* kProgram = STRANDEL_PROGRAM_PATH;

class ControlWorkbenchTest : public ::testing::Test {
 protected:
  // A failed assertion or a skip here keeps the test body from running, but GoogleTest still calls
  // TearDown, which is why TearDown has to cope with a program that was never started.
  void SetUp() override {
    if (!std::getenv("DISPLAY")) GTEST_SKIP() << "no display (window tests run under xvfb-run)";
    ASSERT_TRUE(x11.connected());
    // Renders under a loaded machine may take longer than the relay's 30 s.
    program.emplace(kProgram, std::vector<std::string>{"--test-relay-timeout-ms", "240000"}, testing::program_env(dir));
    // The record is matched by process id, so one left by a different process is not used. Waiting
    // for it also means that no request is sent before the page can answer.
    auto ready = testing::wait_for_ready_record(testing::program_data_dir(dir) / "control-sessions",
                                                static_cast<std::uint32_t>(program->pid()), 90s);
    ASSERT_TRUE(ready) << "the page never marked the channel ready";
    record = *ready;
  }

  // If no window turns up within 10 seconds, nothing asks the program to close, and the wait below
  // then fails the test unless the program ends by itself.
  void TearDown() override {
    if (!program) return;
    if (auto window = x11.find_window(program->pid(), 10s)) x11.request_close(*window);
    EXPECT_EQ(program->wait(30s), std::optional<int>(0));
  }

  // The page's result of a request that must succeed.
  json result(std::string_view command, const json& payload = nullptr) {
    // The command's name doubles as the request id, which lets the check below confirm that the
    // answer belongs to this request.
    auto envelope = testing::ask_control(record, command, payload, command);
    EXPECT_TRUE(envelope) << envelope.error();
    // GoogleTest's fatal assertions can't be used in a function that returns a value, so the
    // failure is recorded and null is returned. Callers that go on to read fields check for an
    // object first where that matters.
    if (!envelope) return nullptr;
    EXPECT_EQ((*envelope)["ok"], true) << command << ": " << envelope->dump();
    EXPECT_EQ((*envelope)["requestId"], command);
    return envelope->value("result", json());
  }

  // The page's error answer of a request that must be refused.
  json refusal(std::string_view command, const json& payload) {
    auto envelope = testing::ask_control(record, command, payload, "refused");
    EXPECT_TRUE(envelope) << envelope.error();
    if (!envelope) return nullptr;
    EXPECT_EQ((*envelope)["ok"], false) << command << ": " << envelope->dump();
    // The whole error object is returned, so a test can compare both code and message, or the code
    // alone.
    return envelope->value("error", json());
  }

  // Members are destroyed in reverse order: the program goes before its folder and before the X
  // connection. Keep the program below both.
  testing::X11Session x11;
  TempDir dir;
  // Empty until SetUp reaches the start of the program, and TearDown relies on that.
  std::optional<ChildProcess> program;
  PeerDiscoveryRecord record;
};

// The steps build on each other: the view is set, then rendered, then measured, and at the end it
// is compared with what the first command returned.
TEST_F(ControlWorkbenchTest, APeerSetsTheViewRendersItAndReadsItsMetrics) {
  // The view a peer asks for; the map follows.
  json view = result("viewport.set", {{"seed", "12345"}, {"minecraftVersion", "1_21_1"}, {"dimension", "minecraft:overworld"}});
  ASSERT_TRUE(view.is_object());
  EXPECT_EQ(view["seed"], "12345");
  EXPECT_EQ(view["minecraftVersion"], "1_21_1");
  EXPECT_EQ(view["dimension"], "minecraft:overworld");
  for (const char* key : {"centerX", "centerZ", "blocksPerPixel", "widthPx", "heightPx"}) EXPECT_TRUE(view[key].is_number()) << key;
  EXPECT_EQ(view["surfaceAccuracy"], "exact");
  EXPECT_EQ(view["computeTerrain"], true);
  EXPECT_TRUE(view["sourceProfilePath"].is_null());
  EXPECT_EQ(view["selectedSourceKeys"], json::array());
  // Reading the view back gives the same object as setting it. The copy kept here is also the
  // reference for the refused requests further down.
  EXPECT_EQ(result("viewport.get"), view);

  // Rendered to the end: every tile of the view, drawn.
  json render = result("render.viewport");
  ASSERT_TRUE(render.is_object());
  EXPECT_EQ(render["complete"], true) << render.dump();
  EXPECT_TRUE(render["revision"].get<std::string>().starts_with("preview:")) << render["revision"];
  EXPECT_GT(render["renderRunId"].get<double>(), 0);
  EXPECT_GE(render["elapsedMs"].get<double>(), 0);
  const json& tiles = render["tiles"];
  ASSERT_TRUE(tiles.is_array());
  // The first tile is read directly below, so an empty list has to stop the test here.
  ASSERT_FALSE(tiles.empty());
  const int tile_size = render["tileSize"].get<int>();
  // Each tile is computed with three extra cells along each side's length. With a tile size of 64,
  // one tile counts 67 * 67 = 4489 cells, and ten tiles count 44890.
  EXPECT_EQ(render["cells"].get<std::int64_t>(), static_cast<std::int64_t>(tiles.size()) * (tile_size + 3) * (tile_size + 3));
  EXPECT_EQ(render["failedTiles"], 0);
  for (const char* key : {"tx", "tz", "minX", "minZ", "maxX", "maxZ"}) EXPECT_TRUE(tiles[0][key].is_number()) << key;
  // The view's width in blocks is covered by whole tiles.
  const double span_blocks = (tiles[0]["maxX"].get<double>() - tiles[0]["minX"].get<double>()) * 4;
  const double view_blocks = view["widthPx"].get<double>() * view["blocksPerPixel"].get<double>();
  // Starting from the opposite extremes lets the first tile set both limits.
  int min_tx = INT32_MAX, max_tx = INT32_MIN;
  for (const auto& tile : tiles) {
    min_tx = std::min(min_tx, tile["tx"].get<int>());
    max_tx = std::max(max_tx, tile["tx"].get<int>());
  }
  // Both end columns count, hence the added one: tiles from -2 to 2 are five columns. Bounds of
  // tiles are in steps of four blocks, which the factor of 4 above turns into blocks.
  EXPECT_GE((max_tx - min_tx + 1) * span_blocks, view_blocks);

  // The region metrics of that view.
  json metrics = result("analytics.viewport");
  ASSERT_TRUE(metrics.is_object());
  EXPECT_EQ(metrics["schema"], "orven-strandel.region-metrics.v1");
  EXPECT_EQ(metrics["gridSize"], 96);
  // The left edge is the centre less half the width in blocks. With centre 0, 800 pixels and 4
  // blocks to a pixel, that is -1600.
  EXPECT_EQ(metrics["bounds"]["minBlockX"].get<double>(),
            view["centerX"].get<double>() - view["widthPx"].get<double>() / 2 * view["blocksPerPixel"].get<double>());
  EXPECT_FALSE(metrics["biomeShares"]["top"].empty());
  EXPECT_GT(metrics["samples"]["finiteSurface"].get<int>(), 0);
  json region = result("analytics.region", {{"minBlockX", -256}, {"minBlockZ", -256}, {"maxBlockX", 256},
                                            {"maxBlockZ", 256}, {"gridSize", 16}});
  EXPECT_EQ(region["gridSize"], 16);
  EXPECT_EQ(region["bounds"], json({{"maxBlockX", 256}, {"maxBlockZ", 256}, {"minBlockX", -256}, {"minBlockZ", -256}}));

  // Bad requests are refused by name and change nothing.
  EXPECT_EQ(refusal("viewport.set", {{"seed", "999"}, {"zoom", 2}}),
            json({{"code", "ARGUMENT_INVALID"}, {"message", "Unknown viewport key 'zoom'."}}));
  EXPECT_EQ(refusal("viewport.set", {{"seed", "999"}, {"centerX", "far"}}),
            json({{"code", "ARGUMENT_INVALID"}, {"message", "Viewport key 'centerX' must be a number of blocks within 30,000,000."}}));
  // Both refused requests also carried a valid seed of 999. An unchanged view shows that a request
  // is checked as a whole before any part of it is applied.
  EXPECT_EQ(result("viewport.get"), view);
  EXPECT_EQ(refusal("analytics.region", {{"minBlockX", 0}, {"minBlockZ", 0}, {"maxBlockX", 16}}),
            json({{"code", "ARGUMENT_INVALID"}, {"message", "Missing key 'maxBlockZ'."}}));
  EXPECT_EQ(refusal("render.viewport", {{"wait", true}}),
            json({{"code", "ARGUMENT_INVALID"}, {"message", "Unknown render.viewport key 'wait'."}}));
}

// The order matters: the refusals that depend on nothing having been chosen or run come before the
// profile and the tuning run, and the learnt results are read after the run has ended.
TEST_F(ControlWorkbenchTest, ProfilesAutoTuningAndWhatWasLearnt) {
  // The map's first render ends first, so trials have the sampler alone.
  EXPECT_EQ(result("render.viewport")["complete"], true);
  // No path is given and no profile has been chosen yet, so there is nothing to inspect.
  EXPECT_EQ(refusal("profile.inspect", nullptr)["code"], "PROFILE_REQUIRED");
  auto profile = testing::write_generated_profile(dir / "launcher");
  json summary = result("profile.inspect", {{"profilePath", profile.game.string()}});
  EXPECT_EQ(summary["schema"], "orven-strandel-next.source-profile-summary.v1");
  EXPECT_EQ(summary["runtimeIdentity"]["minecraftVersion"], "1.20.1");
  EXPECT_EQ(summary["inventory"]["mods"], 2);

  EXPECT_EQ(refusal("autotune.explain", nullptr)["code"], "AUTOTUNE_NOT_RUN");
  // 33 is not among the permitted sizes. The refusal must not leave a run behind, or the real one
  // below would be answered as busy.
  EXPECT_EQ(refusal("autotune.run", {{"tileSizes", {33}}})["message"],
            "Key 'tileSizes' must be a non-empty array of 32, 48, 64, 96, 128.");

  // A small run: two tile sizes at the estimate surface, a few tiles each.
  json payload = {{"surfaceAccuracies", {"estimate"}}, {"minSurfaceAccuracy", "estimate"}, {"tileSizes", {32, 64}},
                  {"maxTilesPerTrial", 4}};
  json started = result("autotune.run", payload);
  EXPECT_EQ(started["state"], "running");
  // One surface accuracy times two tile sizes makes two trials.
  EXPECT_EQ(started["trialsTotal"], 2);
  // Sent straight after the start, while the first run is still going, since a finished run would
  // no longer be in the way.
  EXPECT_EQ(refusal("autotune.run", payload)["code"], "AUTOTUNE_BUSY");
  json status;
  // Up to 600 polls with 200 ms between them allow at least two minutes. If the run is still going
  // after that, the status stays at running and the assertion below prints it.
  for (int i = 0; i < 600; ++i) {
    status = result("autotune.status");
    if (status["state"] != "running") break;
    std::this_thread::sleep_for(200ms);
  }
  ASSERT_EQ(status["state"], "done") << status.dump();
  EXPECT_TRUE(status["stackRevision"].get<std::string>().starts_with("autotune-preview:"));
  json explanation = result("autotune.explain");
  EXPECT_EQ(explanation["trials"].size(), 2u);
  EXPECT_EQ(explanation["chosen"]["surfaceAccuracy"], "estimate");
  EXPECT_EQ(explanation["hintId"], "fastest-preview-settings:vanilla:1.21.1:minecraft:overworld");
  EXPECT_FALSE(explanation["reasons"].empty());
  // Cancelling a run that has already ended leaves its state at done and does not turn it into a
  // cancelled one.
  EXPECT_EQ(result("autotune.cancel")["state"], "done");

  // The store holds the trials and the hint.
  json learnt = result("learning.status");
  EXPECT_EQ(learnt["profileKey"], "vanilla:1.21.1:minecraft:overworld");
  // A lower bound, as the store may count more trials than this run made.
  EXPECT_GE(learnt["autotuneTrials"].get<int>(), 2);
  EXPECT_EQ(learnt["fastestByAccuracy"]["estimate"]["surfaceAccuracy"], "estimate");
  ASSERT_EQ(learnt["hints"].size(), 1u);
  EXPECT_EQ(learnt["hints"][0]["evidence"]["source"], "autotune");
  json explained = result("learning.explain");
  EXPECT_FALSE(explained["speeds"].empty());
  // The same run id on both sides ties the explanation to the run started above.
  EXPECT_EQ(explained["autotune"]["runId"], status["runId"]);
}

}  // namespace
}  // namespace strandel::control_workbench_window_test
