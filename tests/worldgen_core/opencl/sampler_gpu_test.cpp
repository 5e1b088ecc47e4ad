// The GPU path as the program uses it: installed at start-up, reached by a
// preview tile through the dispatcher, and seen in the compute status. The
// device is PoCL's CPU device (the machines here have no GPU).

#include <gtest/gtest.h>

#include "dispatch/dispatcher.hpp"
#include "dispatch/shared_state.hpp"
#include "pocl.hpp"
#include "tests/support/app_env.hpp"
#include "tests/worldgen_core/preview_payload.hpp"
#include "tests/worldgen_core/tile_decoding.hpp"
#include "worldgen_core/climate_batch.hpp"
#include "worldgen_core/commands.hpp"
#include "worldgen_core/opencl/batch_evaluator.hpp"
#include "worldgen_core/sampler_service.hpp"

namespace strandel {
namespace {

#ifdef STRANDEL_TEST_SEAMS

// Each test gets its own one-thread sampler service and a dispatcher holding the real commands, so
// uploads, tiles and status pass through the same calls as in the program. The batch evaluator
// factory lies outside the fixture and is shared by whatever runs in the process.
class SamplerOnGpu : public ::testing::Test {
 protected:
  SamplerOnGpu() {
    testing::use_pocl_for_batches();
    opencl::install_opencl_batch_evaluator();
    auto state = std::make_shared<SharedState>();
    state->manage(std::make_shared<worldgen::SamplerService>(worldgen::SamplerService::with_threads(1)));
    CommandTable table;
    register_worldgen_core_commands(table);
    // The table is moved into the dispatcher, so the commands must be registered before this. The
    // optional lets the dispatcher be built here, once its arguments exist.
    dispatcher.emplace(std::move(table), CommandEnv{AppHandle{}, state}, TaskRuntimeOptions{.runtime_workers = 2});
  }
  // Clears the factory so that later tests do not inherit it. This body runs before the members
  // are destroyed, while the dispatcher still exists.
  ~SamplerOnGpu() override { worldgen::install_climate_batch_evaluator_factory(nullptr); }

  std::string status() {
    // The helpers that return a value throw on failure, because ASSERT macros only work in
    // functions returning void.
    auto result = dispatcher->call_sync("get_compute_acceleration_status", json::object());
    if (!result) throw std::runtime_error(result.error());
    return std::get<ordered_json>(*result).dump();
  }
  std::vector<std::uint8_t> tile(const std::string& revision) {
    auto result = dispatcher->call_sync("sample_preview_tile", {{"revision", revision}, {"minX", -300}, {"minZ", 120},
                                                                {"maxX", -172}, {"tileSize", 64},
                                                                {"surfaceAccuracy", "estimate"}});
    if (!result) throw std::runtime_error(result.error());
    return std::get<Bytes>(*result).data;
  }
  // A failed ASSERT here leaves only this function; the calling test carries on with its next
  // line.
  void upload(const std::string& revision, const std::string& payload) {
    auto result = dispatcher->call_sync("set_preview_stack", {{"revision", revision}, {"payloadJson", payload}});
    ASSERT_TRUE(result.has_value()) << result.error();
  }

  // Declared before the dispatcher and therefore destroyed after it.
  testing::ScopedEnv env;
  std::optional<Dispatcher> dispatcher;
};

TEST_F(SamplerOnGpu, TileClimateGoesToTheGpuWithTheCpusResult) {
  // Comparing the text, not parsed JSON, also pins the member order and the nulls of an untouched
  // status.
  EXPECT_EQ(status(), R"({"device":null,"gpuBatches":0,"gpuPoints":0,"fallbackBatches":0,"lastReason":null,)"
                      R"("lastCpuMs":null,"lastGpuMs":null})");
  const std::string payload = testing::vanilla_preview_payload_text();

  // A sampler reads the backend when it is built, so each revision gets its own.
  env.set("QRN_COMPUTE_BACKEND", "opencl");
  upload("gpu:1", payload);
  const auto on_gpu = tile("gpu:1");
  // 67 x 67 cells: a batch of 4096 and one of 393.
  EXPECT_EQ(testing::decode_tile(on_gpu).cells, 4489);
  const json after = json::parse(status());
  EXPECT_TRUE(after["device"].is_string());
  EXPECT_EQ(after["gpuBatches"], 2);
  EXPECT_EQ(after["gpuPoints"], 4489);
  EXPECT_EQ(after["fallbackBatches"], 0);
  EXPECT_TRUE(after["lastReason"].is_null());
  EXPECT_TRUE(after["lastCpuMs"].is_number());
  EXPECT_TRUE(after["lastGpuMs"].is_number());

  env.set("QRN_COMPUTE_BACKEND", "cpu");
  upload("cpu:1", payload);
  // The whole encoded response must match byte for byte, not just the climate values.
  EXPECT_EQ(tile("cpu:1"), on_gpu);
  // An unchanged status, timings included, shows that the CPU tile went past the evaluator's
  // counters.
  EXPECT_EQ(json::parse(status()), after);
}

TEST_F(SamplerOnGpu, WithoutAUsableRuntimeTilesStayOnTheCpu) {
  // The setup holds a function, so the absent library is looked for when that function is called,
  // not on this line.
  opencl::set_runtime_setup_for_testing({[] { return opencl::load_api("libOpenCL-absent.so.1"); }, CL_DEVICE_TYPE_GPU});
  env.set("QRN_COMPUTE_BACKEND", "cpu");
  upload("cpu:1", testing::vanilla_preview_payload_text());
  const auto on_cpu = tile("cpu:1");
  env.set("QRN_COMPUTE_BACKEND", "auto");
  upload("auto:1", testing::vanilla_preview_payload_text());
  EXPECT_EQ(tile("auto:1"), on_cpu);
  const json after = json::parse(status());
  EXPECT_TRUE(after["device"].is_null());
  EXPECT_EQ(after["fallbackBatches"], 1);  // the first batch; the second chunk is too small for Auto
  EXPECT_TRUE(after["lastReason"].get<std::string>().starts_with("OpenCL loader unavailable: libOpenCL-absent.so.1"));
  EXPECT_EQ(after["gpuBatches"], 0);
}

#endif

}  // namespace
}  // namespace strandel
