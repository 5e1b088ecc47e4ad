// The sampler commands through the dispatcher, with no window: a vanilla
// 1.21.1 stack is uploaded and sampled in every accuracy, each cell checked
// against a direct biome lookup; stale revisions and render runs; region
// metrics; a failing job; and the compute status.

#include "worldgen_core/commands.hpp"

#include <gtest/gtest.h>

#include <cmath>

#include "tests/support/app_env.hpp"
#include "tests/worldgen_core/fake_plan_sampler.hpp"
#include "tests/worldgen_core/preview_payload.hpp"
#include "tests/worldgen_core/tile_decoding.hpp"
#include "worldgen_core/dimension.hpp"
#include "worldgen_core/sampler_service.hpp"
#include "worldgen_core/stack_normalize.hpp"

namespace strandel {
namespace {

using worldgen::SamplerService;

// Every test gets its own dispatcher and sampler service, so revisions and render runs never carry
// over between tests. Shared across tests are the payload text and the two installed factories,
// which the destructor resets.
class SamplerCommands : public ::testing::Test {
 protected:
  SamplerCommands() {
    auto state = std::make_shared<SharedState>();
    // One sampler thread makes the jobs run one after another, and a thread lost to a failing job
    // would show up in the next request.
    state->manage(std::make_shared<SamplerService>(SamplerService::with_threads(1)));
    CommandTable table;
    register_worldgen_core_commands(table);
    // The dispatcher is optional because it can only be built once the table is filled; the table
    // is moved into it.
    dispatcher.emplace(std::move(table), CommandEnv{AppHandle{}, state}, TaskRuntimeOptions{.runtime_workers = 2});
  }
  // The factories are installed outside the fixture and would outlive it. One of them captures the
  // fixture's this pointer, so it has to be gone before the next test builds a sampler.
  ~SamplerCommands() override {
    worldgen::install_climate_batch_evaluator_factory(nullptr);
    worldgen::install_approved_plan_sampler_factory(nullptr);
  }

  static void SetUpTestSuite() { vanilla = new std::string(testing::vanilla_preview_payload_text()); }
  static void TearDownTestSuite() { delete vanilla; }

  CommandResult call(std::string_view name, const json& args) { return dispatcher->call_sync(name, args); }
  // A fatal assertion leaves only this helper, not the calling test, so later lines of the test
  // still run after a failed command. Success means a JSON null answer.
  void ok(std::string_view name, const json& args) {
    auto result = call(name, args);
    ASSERT_TRUE(result.has_value()) << name << ": " << result.error();
    EXPECT_EQ(std::get<json>(*result), json(nullptr));
  }
  // Returns an empty string when the command unexpectedly succeeds, so the caller's comparison
  // with a message fails as well.
  std::string failure(std::string_view name, const json& args) {
    auto result = call(name, args);
    if (result) ADD_FAILURE() << name << " succeeded";
    return result ? std::string() : result.error();
  }
  // Throws rather than asserting, because fatal GoogleTest assertions need a function returning
  // void. The thrown error text ends the test as a failure.
  testing::DecodedTile tile(const json& args) {
    auto result = call("sample_preview_tile", args);
    if (!result) throw std::runtime_error(result.error());
    return testing::decode_tile(std::get<Bytes>(*result).data);
  }

  static std::string* vanilla;
  std::optional<Dispatcher> dispatcher;
};
std::string* SamplerCommands::vanilla = nullptr;

TEST_F(SamplerCommands, VanillaTilesMatchDirectBiomeLookups) {
  ok("set_preview_stack", {{"revision", "vanilla:1"}, {"payloadJson", *vanilla}});
  // The reference world is built without the service, from the stack data and seed 12345. That
  // seed has to agree with the payload's, or the biomes below would belong to another world.
  auto stack = worldgen::load_vanilla_dimension("1_21_1", "minecraft:overworld");
  ASSERT_TRUE(stack.has_value());
  auto world = worldgen::bind_dimension(*stack, 12345);
  ASSERT_TRUE(world.has_value());

  // 16 blocks in x over a tile size of 8 give a step of 2. The request has no maxZ; z advances by
  // the same step.
  const double min_x = -100, min_z = 40, max_x = -84;
  for (const char* accuracy : {"estimate", "local", "exact"}) {
    SCOPED_TRACE(accuracy);
    const auto t = tile({{"revision", "vanilla:1"}, {"minX", min_x}, {"minZ", min_z}, {"maxX", max_x},
                         {"tileSize", 8}, {"surfaceAccuracy", accuracy}});
    EXPECT_EQ(t.version, 3);
    EXPECT_EQ(t.step, 2.0);
    EXPECT_EQ(t.tile_size, 8);
    // The tile has 8 + 1 grid points per side plus a border of one on each side: 11 * 11 = 121.
    // This is fatal because the loops below index up to 120.
    ASSERT_EQ(t.cells, 121);
    const json palette = json::parse(t.biome_palette_json);
    ASSERT_TRUE(palette.is_array());
    ASSERT_FALSE(palette.empty());
    EXPECT_EQ(t.top_block_palette_json, "[]");
    // With no top block known, each cell holds 0xFFFF, an index that points into no palette, and
    // the palette itself is empty.
    EXPECT_EQ(t.top_block_indices, std::vector<std::uint16_t>(121, 0xFFFF));
    EXPECT_EQ(t.surface_kinds, std::vector<std::uint8_t>(121, 0));
    EXPECT_EQ(t.vegetation_kinds, std::vector<std::uint8_t>(121, 0));

    for (int i = -1; i <= 9; ++i) {
      for (int j = -1; j <= 9; ++j) {
        // x is the outer index. The corner (-1, -1) is cell 0, the tile's own origin (0, 0) is
        // cell 12, and (9, 9) is cell 120.
        const std::size_t k = static_cast<std::size_t>((i + 1) * 11 + (j + 1));
        const double h = t.surface_heights[k];
        ASSERT_TRUE(std::isfinite(h)) << k;
        EXPECT_GE(h, -64);
        EXPECT_LT(h, 320);
        // Only the local and exact modes promise whole block heights; an estimate may be
        // fractional.
        if (std::string(accuracy) != "estimate") {
          EXPECT_EQ(h, std::floor(h)) << k;
        }
        // The vanilla stack names no terrain function.
        EXPECT_EQ(t.terrain_values[k], std::numeric_limits<double>::infinity());
        // Biomes are looked up as at the surface, 4 blocks above it.
        const double qx = min_x + i * t.step, qz = min_z + j * t.step;
        // The cap at 319 keeps the lookup under the top of the world, and the shift turns blocks
        // into biome layers four blocks high. A height of 70 gives 74 >> 2 = 18, and -64 gives -60
        // >> 2 = -15. The shift rounds negative values down, where a division would round toward
        // zero.
        const double qy = static_cast<double>(static_cast<std::int32_t>(std::min(h + 4.0, 319.0)) >> 2);
        // Fatal, because the next line uses the index on the palette. Comparing through the
        // palette leaves the order of its entries open.
        ASSERT_LT(t.biome_indices[k], palette.size());
        EXPECT_EQ(palette[t.biome_indices[k]], world->biome_at(qx, qy, qz, true)) << i << "," << j;
      }
    }
  }
}

TEST_F(SamplerCommands, TerrainValuesWhenTheStackNamesATerrainFunction) {
  json payload = json::parse(*vanilla);
  // Naming a density function is the only change to the vanilla payload, so the finite terrain
  // values come from it alone.
  payload["terrainDensityFunctionId"] = "minecraft:overworld/sloped_cheese";
  ok("set_preview_stack", {{"revision", "terrain:1"}, {"payloadJson", payload.dump()}});
  const json args = {{"revision", "terrain:1"}, {"minX", 0}, {"minZ", 0}, {"maxX", 4}, {"tileSize", 4},
                     {"surfaceAccuracy", "estimate"}};
  const auto with = tile(args);
  for (double v : with.terrain_values) EXPECT_TRUE(std::isfinite(v));
  json without = args;
  // Leaving computeTerrain out counts as on. Turned off, it gives the same infinity as a stack
  // that names no function.
  without["computeTerrain"] = false;
  for (double v : tile(without).terrain_values) EXPECT_EQ(v, std::numeric_limits<double>::infinity());
}

TEST_F(SamplerCommands, ANewerRenderRunStopsAnInFlightTile) {
  ok("set_preview_stack", {{"revision", "inflight:1"}, {"payloadJson", *vanilla}});
  ok("set_current_viewport_render_run", {{"renderLayer", "tiles"}, {"renderRunId", 1}});

  // The batch offer comes from inside the tile, after the checks before it:
  // the page starts a newer run right then.
  struct RaiseRun : worldgen::ClimateBatchEvaluator {
    // A plain pointer to the fixture's dispatcher, set by the factory below. The fixture owns the
    // dispatcher, so the pointer stays valid for the whole test.
    Dispatcher* dispatcher;
    bool available(std::span<const worldgen::DfPtr>, const worldgen::DfRegistry&, std::size_t) override {
      (void)dispatcher->call_sync("set_current_viewport_render_run", {{"renderLayer", "tiles"}, {"renderRunId", 2}});
      // Declining the offer leaves the tile to be computed without a batch, so the error that
      // follows can only come from the raised run.
      return false;
    }
    std::optional<std::vector<double>> evaluate(std::span<const worldgen::DfPtr>, const worldgen::DfRegistry&,
                                                std::span<const double>) override {
      return std::nullopt;
    }
  };
  // Installed before the first tile is requested, so that the sampler built for this revision
  // picks up the evaluator.
  worldgen::install_climate_batch_evaluator_factory([this](worldgen::ComputeBackend) {
    auto evaluator = std::make_unique<RaiseRun>();
    evaluator->dispatcher = &*dispatcher;
    return evaluator;
  });
  const json args = {{"revision", "inflight:1"}, {"minX", 0}, {"minZ", 0}, {"maxX", 16}, {"tileSize", 16},
                     {"renderLayer", "tiles"}, {"renderRunId", 1}};
  // Run 1 was current when the job started, so the refusal shows that the run is checked again
  // during sampling and not just on entry.
  EXPECT_EQ(failure("sample_preview_tile", args), "stale render run '1' for layer 'tiles' (latest is 2)");

  json current = args;
  // Asking as run 2 matches the latest run, and a repeated raise to 2 changes nothing. A tile size
  // of 2 gives (2 + 3) * (2 + 3) = 25 cells.
  current["renderRunId"] = 2;
  current["tileSize"] = 2;
  EXPECT_EQ(tile(current).cells, 25);
  // An older run than the latest is stale too, before any sampling.
  EXPECT_EQ(failure("sample_preview_tile", args), "stale render run '1' for layer 'tiles' (latest is 2)");
}

TEST_F(SamplerCommands, RevisionsThroughTheCommands) {
  // One autotune label and nine pages make ten revisions where nine are kept, so the autotune
  // label is dropped and page:1 stays. Empty payloads are enough, as nothing is sampled from them.
  ok("set_preview_stack", {{"revision", "autotune-a:1"}, {"payloadJson", "{}"}});
  for (int i = 1; i <= 9; ++i) {
    ok("set_preview_stack", {{"revision", "page:" + std::to_string(i)}, {"payloadJson", "{}"}});
  }
  auto& service = dispatcher->env().state->get<SamplerService>();
  EXPECT_FALSE(service.stack_snapshot("autotune-a:1").has_value());
  EXPECT_TRUE(service.stack_snapshot("page:1").has_value());

  // A lower generation is stored but its tiles are refused as stale.
  ok("set_preview_stack", {{"revision", "gen:5"}, {"payloadJson", *vanilla}});
  // Sent as a delta over gen:5, so the snapshot holds the vanilla members with y replaced. Storing
  // succeeds even though generation 3 is below 5.
  ok("set_preview_stack", {{"revision", "gen:3"}, {"payloadJson", R"({"y":100})"}, {"baseRevision", "gen:5"}});
  EXPECT_EQ(*service.stack_snapshot("gen:3").value()->find("y"), 100);
  EXPECT_FALSE(service.is_current_revision("gen:3").value());
  EXPECT_EQ(failure("sample_preview_tile", {{"revision", "gen:3"}, {"minX", 0}, {"minZ", 0}, {"maxX", 1},
                                            {"tileSize", 1}}),
            "stale preview revision 'gen:3' (latest is 'gen:5')");

  EXPECT_EQ(failure("set_preview_stack", {{"revision", ""}, {"payloadJson", "{}"}}), "revision must not be empty");
  // 28 is the length of the expected prefix; the parser's own wording after it is left open.
  EXPECT_EQ(failure("set_preview_stack", {{"revision", "x:1"}, {"payloadJson", "{nope"}}).substr(0, 28),
            "invalid stack payload JSON: ");
  EXPECT_EQ(failure("set_preview_stack", {{"revision", "x:1"}, {"payloadJson", "{}"}, {"baseRevision", "gone:1"}}),
            "unknown base preview stack revision 'gone:1'");
  // A missing or mistyped argument is reported with the argument and command names, unlike the
  // plain messages above. A negative run id is refused, not wrapped to a large unsigned number.
  EXPECT_EQ(failure("set_preview_stack", {{"payloadJson", "{}"}}),
            "invalid args `revision` for command `set_preview_stack`: command set_preview_stack missing required key "
            "revision");
  EXPECT_EQ(failure("set_current_viewport_render_run", {{"renderLayer", "l"}, {"renderRunId", -1}}),
            "invalid args `renderRunId` for command `set_current_viewport_render_run`: invalid value: integer `-1`, "
            "expected u64");
}

TEST_F(SamplerCommands, TileArgumentsAreBounded) {
  // The revision none:1 was never stored, so getting the size message shows that the size is
  // checked before the revision is looked up.
  for (int size : {0, -5}) {
    EXPECT_EQ(failure("sample_preview_tile", {{"revision", "none:1"}, {"minX", 0}, {"minZ", 0}, {"maxX", 1},
                                              {"tileSize", size}}),
              "tile_size must be positive");
  }
  EXPECT_EQ(failure("sample_preview_tile", {{"revision", "none:1"}, {"minX", 0}, {"minZ", 0}, {"maxX", 1},
                                            {"tileSize", 1025}}),
            "tile_size must be <= 1024");
  // 2^32 would become 0 if cut to 32 bits. It is refused while the arguments are read, with a
  // range message instead of "must be positive".
  EXPECT_EQ(failure("sample_preview_tile", {{"revision", "none:1"}, {"minX", 0}, {"minZ", 0}, {"maxX", 1},
                                            {"tileSize", 4294967296LL}}),
            "invalid args `tileSize` for command `sample_preview_tile`: invalid value: integer `4294967296`, "
            "expected i32");
  // A valid size gets past the bounds, and now the missing revision is reported.
  EXPECT_EQ(failure("sample_preview_tile", {{"revision", "none:1"}, {"minX", 0}, {"minZ", 0}, {"maxX", 1},
                                            {"tileSize", 1}}),
            "unknown preview stack revision 'none:1'");
}

TEST_F(SamplerCommands, RegionMetricsOfA1024BlockSquare) {
  ok("set_preview_stack", {{"revision", "region:1"}, {"payloadJson", *vanilla}});
  // 1024 blocks over a grid of 32 give a step of 32 blocks and 32 * 32 = 1024 samples.
  json args = {{"revision", "region:1"}, {"minBlockX", 0},   {"minBlockZ", 0},     {"maxBlockX", 1024},
               {"maxBlockZ", 1024},      {"gridSize", 32},   {"topN", 4},          {"seaLevel", 63},
               {"levelMinY", -64},       {"levelMaxY", 320}};
  auto result = call("scan_region_metrics", args);
  ASSERT_TRUE(result.has_value()) << result.error();
  const ordered_json& m = std::get<ordered_json>(*result);

  // The result is an ordered object, so this pins the order of the keys as well as their names.
  std::vector<std::string> keys;
  for (const auto& [key, value] : m.items()) keys.push_back(key);
  EXPECT_EQ(keys, (std::vector<std::string>{"schema", "revision", "bounds", "gridSize", "sampleStepBlocksX",
                                            "sampleStepBlocksZ", "samples", "biomeShares", "surface", "landOcean",
                                            "terrain", "roughness", "spatial"}));
  EXPECT_EQ(m["schema"], "orven-strandel.region-metrics.v1");
  EXPECT_EQ(m["revision"], "region:1");
  EXPECT_EQ(m["bounds"]["maxBlockX"], 1024.0);
  EXPECT_EQ(m["gridSize"], 32);
  EXPECT_EQ(m["sampleStepBlocksX"], 32.0);
  EXPECT_EQ(m["sampleStepBlocksZ"], 32.0);

  const auto& samples = m["samples"];
  EXPECT_EQ(samples["total"], 1024);
  // Samples without a surface height are counted apart. The surface, land and spatial figures
  // below rest on the finite ones, while the biome shares cover all 1024.
  const std::uint64_t finite = samples["finiteSurface"];
  EXPECT_EQ(finite + samples["failedSurface"].get<std::uint64_t>(), 1024u);
  EXPECT_GT(finite, 0u);

  const auto& shares = m["biomeShares"];
  EXPECT_EQ(shares["totalSamples"], 1024);
  // Starts from the "other" entry and adds the listed biomes. Cutting the list to topN = 4 must
  // lose no sample, so the sum is the full 1024.
  std::uint64_t listed = shares["other"]["samples"];
  EXPECT_LE(shares["top"].size(), 4u);
  for (std::size_t k = 0; k < shares["top"].size(); ++k) {
    listed += shares["top"][k]["samples"].get<std::uint64_t>();
    if (k > 0) {
      EXPECT_GE(shares["top"][k - 1]["samples"], shares["top"][k]["samples"]);
    }
  }
  EXPECT_EQ(listed, 1024u);
  EXPECT_EQ(shares["other"]["id"], "other");

  const auto& surface = m["surface"];
  EXPECT_LE(surface["min"].get<double>(), surface["mean"].get<double>());
  EXPECT_LE(surface["mean"].get<double>(), surface["max"].get<double>());
  // Every finite height falls into exactly one bin, the lowest and highest included, or the sum
  // would miss the finite count.
  std::uint64_t binned = 0;
  for (const auto& bin : surface["histogram"]) binned += bin["samples"].get<std::uint64_t>();
  EXPECT_EQ(binned, finite);

  const auto& land_ocean = m["landOcean"];
  EXPECT_EQ(land_ocean["seaLevel"], 63.0);
  EXPECT_EQ(land_ocean["landSamples"].get<std::uint64_t>() + land_ocean["oceanSamples"].get<std::uint64_t>(), finite);
  EXPECT_NEAR(land_ocean["landPercent"].get<double>() + land_ocean["oceanPercent"].get<double>(), 100.0, 1e-9);

  EXPECT_EQ(m["terrain"]["finite"], 0);  // no terrain function in the vanilla stack
  EXPECT_TRUE(m["terrain"]["mean"].is_null());
  // A 32 by 32 grid has 32 * 31 neighbour pairs in each of two directions, 1984 in all. This is an
  // upper limit; the count may be lower.
  EXPECT_LE(m["roughness"]["gradientPairs"].get<std::uint64_t>(), 2u * 32 * 31);
  EXPECT_EQ(m["spatial"]["basisSamples"], finite);
  const auto& spatial = m["spatial"];
  // Lowland, highland and ocean split the samples without overlap, so their shares add up to 100.
  EXPECT_NEAR(spatial["lowlandPercent"].get<double>() + spatial["highlandPercent"].get<double>() +
                  spatial["oceanPercent"].get<double>(),
              100.0, 1e-9);

  // Bounds on the grid, and a revision that is no longer current.
  for (auto [size, message] : {std::pair{0, "grid_size must be positive"}, {1025, "grid_size must be <= 1024"}}) {
    json bad = args;
    bad["gridSize"] = size;
    EXPECT_EQ(failure("scan_region_metrics", bad), message);
  }
  // Storing generation 2 under the same key makes region:1 stale. The new payload is empty, so the
  // last request passes the revision check and then fails for want of a seed.
  ok("set_preview_stack", {{"revision", "region:2"}, {"payloadJson", "{}"}});
  EXPECT_EQ(failure("scan_region_metrics", args), "stale preview revision 'region:1' (latest is 'region:2')");
  args["revision"] = "region:2";
  EXPECT_EQ(failure("scan_region_metrics", args), "update.seed (string) is required");
}

TEST_F(SamplerCommands, AFailingJobIsAnsweredAndTheNextWorks) {
  // Held through a shared pointer, so the test can arm the failure and read the build count after
  // the fake is installed.
  auto plans = std::make_shared<testing::FakePlans>();
  testing::install_fake_plans(plans);
  ok("set_preview_stack", {{"revision", "plan:1"}, {"payloadJson", testing::plan_payload("P")}});
  const json args = {{"revision", "plan:1"}, {"minX", 0}, {"minZ", 0}, {"maxX", 2}, {"tileSize", 2}};
  // The exception thrown in the job must come back as an error text. The service has a single
  // sampler thread, so the tile that follows also proves that the thread survived.
  plans->throw_next = true;
  EXPECT_EQ(failure("sample_preview_tile", args), "native sampler panicked: plan exploded");
  const auto t = tile(args);
  EXPECT_EQ(t.biome_palette_json, R"(["plan:P"])");
  EXPECT_EQ(t.top_block_palette_json, R"(["minecraft:stone"])");
  // The second request builds a new sampler; nothing from the failed attempt is reused.
  EXPECT_EQ(plans->builds, 2);
}

TEST_F(SamplerCommands, ComputeStatusBeforeAnyGpuWork) {
  auto result = call("get_compute_acceleration_status", json::object());
  ASSERT_TRUE(result.has_value());
  // Comparing the dumped text fixes the key order and the difference between zero counters and
  // null for values not measured yet.
  EXPECT_EQ(std::get<ordered_json>(*result).dump(),
            R"({"device":null,"gpuBatches":0,"gpuPoints":0,"fallbackBatches":0,"lastReason":null,)"
            R"("lastCpuMs":null,"lastGpuMs":null})");
}

TEST(SamplerCommandTable, ModesAndPrefixes) {
  CommandTable table;
  register_worldgen_core_commands(table);
  for (const char* name : {"set_preview_stack", "sample_preview_tile", "scan_region_metrics",
                           "set_current_viewport_render_run"}) {
    const Command* command = table.find(name);
    ASSERT_NE(command, nullptr) << name;
    // These commands wait for sampler work or its locks, so they run on the blocking pool; the
    // status query below is answered at once.
    EXPECT_EQ(command->mode, CommandMode::blocking_pool);
    EXPECT_EQ(command->failure_prefix, "sampler task join failed: ");
  }
  ASSERT_NE(table.find("get_compute_acceleration_status"), nullptr);
  EXPECT_EQ(table.find("get_compute_acceleration_status")->mode, CommandMode::at_once);
}

TEST(ComputeBackend, FromText) {
  using enum worldgen::ComputeBackend;
  // Case is ignored but spaces are not trimmed. Empty text means Auto, and text that is not
  // recognised means Cpu, "gpu" included.
  const std::pair<const char*, worldgen::ComputeBackend> cases[] = {
      {"", Auto},     {"auto", Auto}, {"AUTO", Auto}, {"OpenCL", OpenCl}, {"opencl", OpenCl},
      {"cpu", Cpu},   {"gpu", Cpu},   {" auto", Cpu}, {"open cl", Cpu},   {" cpu", Cpu},
  };
  for (const auto& [text, backend] : cases) EXPECT_EQ(worldgen::compute_backend_from_text(text), backend) << text;

  // Read from the environment each time a sampler is built.
  testing::ScopedEnv env;
  const json payload = {{"seed", "1"}};
  // An unset variable and a value that is not valid UTF-8 both give Auto, unlike readable but
  // unknown text, which gives Cpu.
  const std::pair<std::optional<std::string>, worldgen::ComputeBackend> settings[] = {
      {std::nullopt, Auto}, {"OpenCL", OpenCl}, {"cpu", Cpu}, {"\xff", Auto}};
  for (const auto& [value, backend] : settings) {
    env.set("QRN_COMPUTE_BACKEND", value);
    EXPECT_EQ(worldgen::compute_backend_from_environment(), backend) << value.value_or("unset");
    auto built = worldgen::build_sampler(payload);
    ASSERT_TRUE(built.has_value());
    // A payload with nothing but a seed is enough to build the TileSampler variant. The get throws
    // if another kind was built.
    EXPECT_EQ(std::get<std::unique_ptr<worldgen::TileSampler>>(built->sampler)->backend(), backend);
  }
}

}  // namespace
}  // namespace strandel
