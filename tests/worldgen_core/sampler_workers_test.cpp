// The sampler workers, watched through a stand-in approved-plan sampler:
// thread names, the per-worker cache of four samplers, a failure inside a
// job, render runs raised while a tile is sampled, and the grid of plan tiles.

#include "worldgen_core/sampler_service.hpp"

#include <gtest/gtest.h>

#include <future>

#include "tests/worldgen_core/fake_plan_sampler.hpp"

namespace strandel::worldgen {
namespace {

// The service runs one worker thread, so jobs follow one another and the build counts can be
// predicted exactly. Tests steer the sampler through the shared `plans` object: they set its
// switches before a call and read its counters afterwards.
class Workers : public ::testing::Test {
 protected:
  void SetUp() override { testing::install_fake_plans(plans); }
  // The factory is installed outside the service and would outlast the test, so the null one takes
  // the fake away again.
  void TearDown() override { install_approved_plan_sampler_factory(nullptr); }

  void store(const std::string& label, const std::string& name) {
    // ASSERT needs a void function and leaves only this helper: a refused payload is reported here
    // while the calling test goes on.
    auto stored = service.set_stack(label, testing::plan_payload(name), std::nullopt);
    ASSERT_TRUE(stored.has_value()) << stored.error();
  }
  std::expected<TileResponse, std::string> tile(const std::string& label, std::int32_t size = 1,
                                                std::optional<std::uint64_t> run = std::nullopt) {
    // The width equals tile_size, so the step is one block position per cell.
    TileRequest request{.revision = label, .min_x = 0, .min_z = 0, .max_x = static_cast<double>(size),
                        .tile_size = size};
    // A run id is sent together with its layer, because runs are compared within one layer.
    if (run) {
      request.render_layer = "plan";
      request.render_run_id = run;
    }
    return service.sample_tile(request);
  }

  std::shared_ptr<testing::FakePlans> plans = std::make_shared<testing::FakePlans>();
  SamplerService service = SamplerService::with_threads(1);
};

TEST_F(Workers, PlanTilesSampleBlockPositionsWithAMargin) {
  store("a:1", "A");
  TileRequest request{.revision = "a:1", .min_x = 10, .min_z = -4, .max_x = 14, .tile_size = 2};
  auto response = service.sample_tile(request);
  ASSERT_TRUE(response.has_value()) << response.error();
  EXPECT_EQ(response->step, 2.0);
  EXPECT_EQ(response->tile_size, 2);
  // Two cells have three edges per axis, and one more position on each side makes 5 x 5 = 25.
  ASSERT_EQ(response->surface_heights.size(), 25u);
  // Cell (i, j) at block (4 (10 + 2i), 4 (-4 + 2j)), i and j from -1.
  EXPECT_EQ(response->surface_heights[0], 32.0);
  // The fake answers with block x as the surface and block z as the terrain: the first cell gives
  // 4 (10 - 2) = 32 and 4 (-4 - 2) = -24, the last 4 (10 + 6) = 64 and 4 (-4 + 6) = 8.
  EXPECT_EQ(response->terrain_values[0], -24.0);
  EXPECT_EQ(response->surface_heights[24], 64.0);
  EXPECT_EQ(response->terrain_values[24], 8.0);
  EXPECT_EQ(response->biome_palette, std::vector<std::string>{"plan:A"});
  EXPECT_EQ(response->top_block_palette, std::vector<std::string>{"minecraft:stone"});
  EXPECT_EQ(response->top_block_indices, std::vector<std::uint16_t>(25, 0));
  EXPECT_EQ(response->surface_kinds, std::vector<std::uint8_t>(25, 1));
  EXPECT_EQ(response->vegetation_kinds, std::vector<std::uint8_t>(25, 2));

  // The names are recorded during sampling on the worker thread, so they are read under the fake's
  // mutex.
  std::lock_guard<std::mutex> lock(plans->mutex);
  ASSERT_FALSE(plans->full_names.empty());
  EXPECT_EQ(plans->full_names.front(), "worldgen-tile-sampler-0");
  // Linux keeps at most 15 characters of a thread name, which cuts the full name after the "s".
  EXPECT_EQ(plans->kernel_names.front(), "worldgen-tile-s");
}

TEST_F(Workers, EachWorkerKeepsFourSamplers) {
  for (const char* name : {"A", "B", "C", "D", "E"}) store(std::string(name) + ":1", name);
  for (const char* name : {"A", "B", "C", "D"}) ASSERT_TRUE(tile(std::string(name) + ":1"));
  EXPECT_EQ(plans->builds, 4);
  // A hit also makes the sampler the most recently used. The order becomes B, C, D, A, so the next
  // build pushes out B and not A.
  ASSERT_TRUE(tile("A:1"));  // cached
  EXPECT_EQ(plans->builds, 4);
  ASSERT_TRUE(tile("E:1"));  // evicts B, the least recently used
  EXPECT_EQ(plans->builds, 5);
  ASSERT_TRUE(tile("C:1"));
  ASSERT_TRUE(tile("A:1"));
  EXPECT_EQ(plans->builds, 5);
  // The hits on C and A left the order D, E, C, A, oldest first.
  ASSERT_TRUE(tile("B:1"));  // rebuilt, evicting D
  EXPECT_EQ(plans->builds, 6);
  ASSERT_TRUE(tile("D:1"));
  EXPECT_EQ(plans->builds, 7);

  // A sampler outlives the eviction of its revision from the store.
  for (int k = 0; k < 9; ++k) store("filler" + std::to_string(k) + ":1", "F");
  // Storing the fillers builds no samplers, so the worker's cache is untouched and still answers
  // for D after its payload has gone.
  ASSERT_FALSE(service.stack_snapshot("D:1").has_value());
  EXPECT_TRUE(tile("D:1").has_value());
}

TEST_F(Workers, AFailureInsideAJobIsAnsweredAndTheWorkerGoesOn) {
  store("a:1", "A");
  ASSERT_TRUE(tile("a:1"));
  EXPECT_EQ(plans->builds, 1);
  // The sampler is already cached here, so the exception comes from a reused sampler and not from
  // a first build.
  plans->throw_next = true;
  EXPECT_EQ(tile("a:1").error(), "native sampler panicked: plan exploded");
  // The cache was emptied: the next job rebuilds its sampler.
  auto next = tile("a:1");
  ASSERT_TRUE(next.has_value()) << next.error();
  EXPECT_EQ(plans->builds, 2);
}

TEST_F(Workers, AGraphTheDataMakesTooDeepIsAnErrorNotAPanic) {
  store("a:1", "A");
  plans->refuse_next = true;
  // The text lacks the "native sampler panicked" prefix, which tells a refusal reported as an
  // error from an escaped exception.
  EXPECT_EQ(tile("a:1").error(), "density function graph is nested deeper than 512 levels");
  EXPECT_TRUE(tile("a:1").has_value());
}

TEST_F(Workers, ARunRaisedMidTileStopsItAtTheNextRow) {
  store("a:1", "A");
  ASSERT_TRUE(service.set_current_render_run("plan", 1));
  // Atomic because the hook counts during the worker's job while the test thread reads the total.
  std::atomic<int> blocks{0};
  plans->on_block = [&] {
    // Only the first block raises the run; the rest of its row is still sampled and counted.
    if (++blocks == 1) (void)service.set_current_render_run("plan", 2);
  };
  EXPECT_EQ(tile("a:1", 4, 1).error(), "stale render run '1' for layer 'plan' (latest is 2)");
  // One row of 7 blocks was sampled before the check between rows.
  EXPECT_EQ(blocks, 7);
  // The hook is removed before the second tile, which carries the now current run 2 and must
  // finish.
  plans->on_block = nullptr;
  EXPECT_TRUE(tile("a:1", 4, 2).has_value());
}

TEST_F(Workers, BuildFailuresAndUnknownRevisions) {
  // set_stack accepts these payloads although no sampler can be built from them; the error appears
  // with the first tile.
  ASSERT_TRUE(service.set_stack("bad:1", R"({"orvenVantrelApprovedPlan":{}})", std::nullopt));
  EXPECT_EQ(tile("bad:1").error(), "plan has no name");
  ASSERT_TRUE(service.set_stack("seedless:1", R"({"seed":7})", std::nullopt));
  EXPECT_EQ(tile("seedless:1").error(), "update.seed (string) is required");
  EXPECT_EQ(tile("nowhere:1").error(), "unknown preview stack revision 'nowhere:1'");
  EXPECT_EQ(plans->builds, 0);
}

TEST_F(Workers, RegionMetricsOfAPlan) {
  store("a:1", "A");
  RegionMetricsRequest request{.revision = "a:1", .max_block_x = 64, .max_block_z = 64, .grid_size = 4,
                               .top_n = 1, .sea_level = 63};
  auto metrics = service.scan_region_metrics(request);
  ASSERT_TRUE(metrics.has_value()) << metrics.error();
  EXPECT_EQ(metrics->samples.surface_window_saturated, 0u);
  EXPECT_EQ(metrics->biome_shares.top[0].id, "plan:A");
  // A 4 x 4 grid gives 16 samples, and 64 blocks over 4 columns gives the step of 16.
  EXPECT_EQ(metrics->land_ocean.land_samples, 16u);
  EXPECT_EQ(metrics->sample_step_blocks_x, 16.0);
}

TEST_F(Workers, ManyWorkersShareTheChannel) {
  SamplerService wide = SamplerService::with_threads(4);
  ASSERT_TRUE(wide.set_stack("a:1", testing::plan_payload("A"), std::nullopt));
  // Declared after `wide`, so an early return destroys the futures first. Those from std::async
  // wait for their calls, which still use the service.
  std::vector<std::future<std::expected<TileResponse, std::string>>> answers;
  for (int k = 0; k < 16; ++k) {
    answers.push_back(std::async(std::launch::async, [&] {
      return wide.sample_tile(TileRequest{.revision = "a:1", .max_x = 8, .tile_size = 8});
    }));
  }
  for (auto& answer : answers) {
    auto response = answer.get();
    ASSERT_TRUE(response.has_value()) << response.error();
    EXPECT_EQ(response->biome_indices.size(), 121u);
  }
  // Each worker builds the one revision at most once; a worker that gets no job builds nothing, so
  // fewer than 4 is valid too.
  EXPECT_LE(plans->builds, 4);
  std::lock_guard<std::mutex> lock(plans->mutex);
  for (const auto& name : plans->full_names) EXPECT_TRUE(name.starts_with("worldgen-tile-sampler-")) << name;
}

}  // namespace
}  // namespace strandel::worldgen
