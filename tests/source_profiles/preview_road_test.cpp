// The preview road through the dispatcher, as the page walks it: a stack
// command's payload, uploaded with set_preview_stack, then tiles.

#include <gmock/gmock.h>
#include <gtest/gtest.h>

#include "source_profiles/commands.hpp"
#include "vanilla_data/vanilla_preview_resources.hpp"
#include "tests/support/generated_profile.hpp"
#include "tests/source_profiles/layered_profile.hpp"
#include "tests/support/temp_dir.hpp"
#include "tests/support/vantrel_plan_fixture.hpp"
#include "tests/worldgen_core/tile_decoding.hpp"
#include "worldgen_core/approved_plan_sampler.hpp"
#include "worldgen_core/commands.hpp"
#include "worldgen_core/sampler_service.hpp"

namespace strandel {
namespace {

namespace fs = std::filesystem;
using ::testing::Contains;
using ::testing::Each;
using ::testing::Lt;
using ::testing::StartsWith;
using worldgen::SamplerService;

// A fresh dispatcher is built for each test, with the source profile and the worldgen core
// commands in one table over one shared state. Tests therefore drive the commands by name with
// JSON arguments, and an uploaded stack stays available to later calls in the same test under its
// revision string.
class PreviewRoad : public ::testing::Test {
 protected:
  PreviewRoad() {
    auto state = std::make_shared<SharedState>();
    // The sampler service lives in the shared state, so a stack stored by set_preview_stack is
    // there when sample_preview_tile asks for the same revision. The smoke test takes this very
    // object back out through the dispatcher's env.
    state->manage(std::make_shared<SamplerService>(SamplerService::with_threads(2)));
    CommandTable table;
    register_source_profiles_commands(table);
    register_worldgen_core_commands(table);
    // Both register calls must come first, because the table is moved into the dispatcher here and
    // nothing can be added through this variable afterwards. The member is an optional so that it
    // can stay empty until the table is ready.
    dispatcher.emplace(std::move(table), CommandEnv{AppHandle{}, state}, TaskRuntimeOptions{.runtime_workers = 2});
  }

  // A failed command becomes an exception that carries the command name and its error text.
  // GoogleTest reports it as a test failure, so callers can use the returned value without
  // checking it.
  CommandValue call(std::string_view name, const json& args) {
    auto result = dispatcher->call_sync(name, args);
    if (!result) throw std::runtime_error(std::string(name) + ": " + result.error());
    return std::move(*result);
  }
  // On success a marker string comes back instead of an error, so a test that expects a refusal
  // fails on a readable mismatch and never reads error() from a result that holds a value.
  std::string failure(std::string_view name, const json& args) {
    auto result = dispatcher->call_sync(name, args);
    return result ? std::string("<succeeded>") : result.error();
  }
  // The stack command's result, uploaded the way the page does: as JSON text.
  ordered_json upload(std::string_view command, const json& args, const std::string& revision) {
    ordered_json payload = std::get<ordered_json>(call(command, args));
    // The payload travels as a string inside the arguments, not as a nested object, so the command
    // has to parse it again. Later tile calls find the stack only by this same revision string.
    call("set_preview_stack", {{"revision", revision}, {"payloadJson", payload.dump()}, {"baseRevision", nullptr}});
    return payload;
  }
  // No maximum z is passed: the x range and the size fix one step for both axes. From -16 to 16.25
  // at size 16 the step is 32.25 / 16 = 2.015625, and z runs from min_z in the same steps.
  std::vector<std::uint8_t> tile_bytes(const std::string& revision, double min_x, double min_z, double max_x,
                                       int size, const char* accuracy = "estimate") {
    auto value = call("sample_preview_tile", {{"revision", revision},
                                              {"minX", min_x},
                                              {"minZ", min_z},
                                              {"maxX", max_x},
                                              {"tileSize", size},
                                              {"surfaceAccuracy", accuracy},
                                              {"computeTerrain", true}});
    return std::get<Bytes>(value).data;
  }

  std::optional<Dispatcher> dispatcher;
};

TEST_F(PreviewRoad, EveryVanillaVersionAndDimensionGivesATile) {
  int generation = 0;
  for (std::string_view version : vanilla_version_keys()) {
    for (const char* dimension : {"minecraft:overworld", "minecraft:the_nether", "minecraft:the_end"}) {
      SCOPED_TRACE(std::string(version) + " " + dimension);
      // Each upload gets a revision of its own, vanilla:1, vanilla:2 and so on, so a tile cannot
      // come from the stack of an earlier pass through the loop.
      const std::string revision = "vanilla:" + std::to_string(++generation);
      const ordered_json payload =
          upload("load_vanilla_preview_stack",
                 {{"seed", "12345"}, {"dimension", dimension}, {"minecraftVersion", std::string(version)}}, revision);
      // The dimension is wrapped in a string_view because comparing the bare const char* with a
      // literal would compare addresses. Exact ids and levels are pinned for this one combination;
      // the tile checks below run for all of them.
      if (version == "1_21_1" && std::string_view(dimension) == "minecraft:overworld") {
        EXPECT_EQ(payload["surfaceDensityFunctionId"], "minecraft:overworld/snowcapped_surface");
        EXPECT_TRUE(payload["terrainDensityFunctionId"].is_null());
        EXPECT_EQ(payload["levelMinY"], -64);
        EXPECT_EQ(payload["levelMaxY"], 320);
      }
      const auto tile = testing::decode_tile(tile_bytes(revision, 0, 0, 16, 4));
      EXPECT_EQ(tile.version, 3);
      // A tile of size n holds (n + 3) squared cells: n + 1 grid points per axis plus one
      // neighbour on either side. Size 4 gives 7 * 7 = 49.
      EXPECT_EQ(tile.cells, 49);
      const json palette = json::parse(tile.biome_palette_json);
      // Stops here on an empty palette, since no index could be below zero and the next check
      // would then fail for every cell without showing the cause.
      ASSERT_FALSE(palette.empty());
      // Cells store positions in the palette, so each index has to be below the palette's size to
      // name a biome.
      EXPECT_THAT(tile.biome_indices, Each(Lt(palette.size())));
    }
  }
}

// Seed, dimension and version are the same for both uploads, so a difference between the two tiles
// has to come from the layers of the profile.
TEST_F(PreviewRoad, ProfileLayersChangeTheTile) {
  testing::TempDir tmp;
  const auto p = testing::write_layered_profile(tmp.path());
  upload("load_vanilla_preview_stack",
         {{"seed", "12345"}, {"dimension", "minecraft:overworld"}, {"minecraftVersion", "1_21_1"}}, "vanilla:1");
  const ordered_json payload = upload("load_source_profile_preview_stack",
                                      {{"profilePath", p.game.string()},
                                       {"selectedSourceKeys", json::array()},
                                       {"seed", "12345"},
                                       {"dimension", "minecraft:overworld"},
                                       {"minecraftVersion", "1_21_1"}},
                                      "profile:1");
  const auto& origins = payload["resourceOrigins"]["densityFunctions"];
  // Three functions are each won by a different layer: a datapack, a mod and the client origin. An
  // origin that moved to another layer would mean that the precedence between them had changed.
  EXPECT_EQ(origins["minecraft:overworld/continents"], testing::kLayeredDatapackKey);
  EXPECT_EQ(origins["minecraft:overworld/erosion"], testing::kLayeredModKey);
  EXPECT_EQ(origins["minecraft:overworld/ridges"], testing::kLayeredClientOrigin);
  // The request selected no keys, yet the payload names both the mod and the datapack, the mod
  // first. The client origin supplies a function above but is not listed as a selected source.
  EXPECT_EQ(payload["selectedSourceKeys"],
            ordered_json::array({testing::kLayeredModKey, testing::kLayeredDatapackKey}));

  const auto vanilla = tile_bytes("vanilla:1", 0, 0, 64, 8);
  // Both tiles cover the same ground, 0 to 64 at size 8, so a step of 8, which makes the raw bytes
  // comparable.
  const auto layered = tile_bytes("profile:1", 0, 0, 64, 8);
  EXPECT_NE(vanilla, layered);
  // Continents far below the coast: the layered map is ocean.
  const json palette = json::parse(testing::decode_tile(layered).biome_palette_json);
  for (const auto& biome : palette) EXPECT_NE(biome.get<std::string>().find("ocean"), std::string::npos) << biome;
}

// Samples the plan a second time, straight from the payload and without the dispatcher, and holds
// every cell of the tile against it. This shows that the uploaded plan decides the tile's biomes,
// heights and blocks.
TEST_F(PreviewRoad, ApprovedPlanTilesComeFromThePlan) {
  testing::TempDir tmp;
  testing::write_zip(tmp / "mods" / "vantrel.jar", testing::vantrel_jar_entries());
  const ordered_json payload = upload("load_source_profile_preview_stack",
                                      {{"profilePath", tmp.path().string()},
                                       {"selectedSourceKeys", json::array()},
                                       {"seed", "42"},
                                       {"dimension", "orven_vantrel:vantrel"},
                                       {"minecraftVersion", "1_21_1"}},
                                      "vantrel:1");
  EXPECT_EQ(payload["preset"], "orven_worldgen:vantrel");
  // The plan is copied out of the ordered payload into a plain json value, the form handed to the
  // sampler.
  const json plan = json(payload["orvenVantrelApprovedPlan"]);
  const auto sampler = worldgen::vantrel_approved::VantrelApprovedSampler::from_value(plan);
  ASSERT_TRUE(sampler.has_value()) << sampler.error();

  // A tile over the plan's bounds (quart coordinates) and one block beyond.
  const int size = 16;
  // In blocks, four to a quart, x runs from -64 to 65. The neighbour ring reaches one step further
  // on each side, to -72.0625 and 73.0625.
  const double min_x = -16, min_z = -8, max_x = 16.25;
  const auto tile = testing::decode_tile(tile_bytes("vantrel:1", min_x, min_z, max_x, size));
  const json palette = json::parse(tile.biome_palette_json);
  const json top_blocks = json::parse(tile.top_block_palette_json);
  const double step = (max_x - min_x) / size;
  ASSERT_EQ(tile.cells, (size + 3) * (size + 3));
  std::set<std::string> biomes;
  // Index -1 is the ring before the first grid point and size + 1 the ring after the last one, so
  // the loops visit 19 * 19 = 361 cells.
  for (int i = -1; i <= size + 1; ++i) {
    for (int j = -1; j <= size + 1; ++j) {
      // Cells are stored with z running fastest, and the + 1 shifts the ring's -1 to 0. Cell (-1,
      // -1) is 0, cell (0, 0) is 1 * 19 + 1 = 20 and the last, (17, 17), is 18 * 19 + 18 = 360.
      const std::size_t k = static_cast<std::size_t>((i + 1) * (size + 3) + (j + 1));
      // The tile request is in quarts while the sampler takes blocks, hence the factor 4.0. The
      // position has to be computed exactly as the tile does it, or cells near a border could land
      // on the other side.
      const auto cell = sampler->sample_block(4.0 * (min_x + i * step), 4.0 * (min_z + j * step));
      // ASSERT ends the test at the first wrong cell, where EXPECT could report hundreds of them.
      // Biomes are compared by name, as the index means something only together with this tile's
      // palette.
      ASSERT_EQ(palette.at(tile.biome_indices[k]), cell.biome_id) << i << "," << j;
      ASSERT_EQ(tile.surface_heights[k], cell.surface_y) << i << "," << j;
      // With a plan the terrain value is 1.0 in every cell, including those outside the plan's
      // bounds.
      ASSERT_EQ(tile.terrain_values[k], 1.0);
      ASSERT_EQ(tile.surface_kinds[k], cell.surface_kind);
      ASSERT_EQ(tile.vegetation_kinds[k], cell.vegetation_kind);
      ASSERT_EQ(top_blocks.at(tile.top_block_indices[k]), *cell.top_block);
      biomes.insert(cell.biome_id);
    }
  }
  // Plan cells of every kind, and the out-of-plan ocean at the far edge.
  EXPECT_THAT(biomes, Contains("orven_vantrel:dulmere_mountain"));
  EXPECT_THAT(biomes, Contains("orven_vantrel:dulmere_lake"));
  EXPECT_THAT(biomes, Contains("minecraft:ocean"));

  // Region metrics read the plan as well.
  auto metrics = dispatcher->call_sync("scan_region_metrics", {{"revision", "vantrel:1"},
                                                               {"minBlockX", -64},
                                                               {"minBlockZ", -32},
                                                               {"maxBlockX", 64},
                                                               {"maxBlockZ", 64},
                                                               {"gridSize", 8},
                                                               {"topN", 3},
                                                               {"seaLevel", 63}});
  // Bounds for this command are in blocks, so -64 to 64 is the same x span as -16 to 16 in the
  // tile request. Success is the only thing asked of it here.
  ASSERT_TRUE(metrics.has_value()) << metrics.error();
}

TEST_F(PreviewRoad, SmokeTestReportsSampledCells) {
  testing::TempDir tmp;
  // A reference to the service the page's commands use, kept so that the end of the test can look
  // at its stacks directly. page:4 is uploaded before the smoke calls begin.
  auto& shared = dispatcher->env().state->get<SamplerService>();
  upload("load_vanilla_preview_stack",
         {{"seed", "1"}, {"dimension", "minecraft:the_end"}, {"minecraftVersion", "1_21_1"}}, "page:4");
  const auto p = testing::write_layered_profile(tmp / "layered");
  auto smoke = [&](const fs::path& profile, int size, const char* dimension = "minecraft:overworld") {
    return json(std::get<ordered_json>(call("smoke_source_profile_preview_stack", {{"profilePath", profile.string()},
                                                                                   {"selectedSourceKeys", json::array()},
                                                                                   {"seed", "12345"},
                                                                                   {"dimension", dimension},
                                                                                   {"tileSize", size}})));
  };
  // Called without the helper because json sorts its keys, and the member order checked below
  // survives only in ordered_json.
  const auto report_value = call("smoke_source_profile_preview_stack", {{"profilePath", p.game.string()},
                                                                        {"selectedSourceKeys", json::array()},
                                                                        {"seed", "12345"},
                                                                        {"dimension", "minecraft:overworld"},
                                                                        {"tileSize", 1}});
  // The report is a reference into report_value, so that variable has to stay alive for as long as
  // the report is read.
  const ordered_json& report = std::get<ordered_json>(report_value);
  std::vector<std::string> keys;
  for (const auto& [key, value] : report.items()) keys.push_back(key);
  EXPECT_THAT(keys, ::testing::ElementsAre("schema", "sourceProfilePath", "dimension", "seed", "selectedSourceKeys",
                                           "sourceStackFingerprint", "sampledCells", "tileSize", "palette",
                                           "finiteSurfaceSamples", "finiteTerrainSamples", "warnings"));
  EXPECT_EQ(report["schema"], "orven-strandel-next.profile-preview-smoke.v1");
  EXPECT_EQ(report["sourceProfilePath"], p.game.string());
  EXPECT_EQ(report["sampledCells"], 16u);  // the tile and its ring of neighbours
  EXPECT_EQ(report["tileSize"], 1);
  EXPECT_EQ(report["finiteSurfaceSamples"], 16u);
  EXPECT_EQ(report["finiteTerrainSamples"], 0u);  // the vanilla overworld names no terrain function
  // No minecraftVersion was sent, yet the fingerprint says 1.21.1, which is thus the version used
  // by default. Only the start is compared; the part after the seed is left open.
  EXPECT_THAT(report["sourceStackFingerprint"].get<std::string>(), StartsWith("profile:1.21.1:minecraft:overworld:12345:"));
  EXPECT_EQ(report["warnings"], ordered_json::array());

  // A generated profile's nether, and a plan at the largest size: every value finite.
  const auto generated = testing::write_generated_profile(tmp / "generated", 1);
  const json nether = smoke(generated.game, 3, "minecraft:the_nether");
  // Size 3 gives (3 + 3) squared, 36 cells.
  EXPECT_EQ(nether["sampledCells"], 36u);
  EXPECT_FALSE(nether["palette"].empty());
  testing::write_zip(tmp / "plan" / "mods" / "vantrel.jar", testing::vantrel_jar_entries());
  // 256 is the largest size accepted; 257 is among the refusals below.
  const json plan = smoke(tmp / "plan", 256, "orven_vantrel:vantrel");
  EXPECT_EQ(plan["sampledCells"], 259u * 259u);
  EXPECT_EQ(plan["finiteTerrainSamples"], plan["sampledCells"]);
  EXPECT_EQ(plan["finiteSurfaceSamples"], plan["sampledCells"]);

  struct Refusal {
    fs::path profile;
    json size;
    std::string message;
  };
  // The row with size 257 and a missing folder expects the size message, which shows that the size
  // is checked before the path is looked at.
  const Refusal refusals[] = {
      {p.game, 0, "tile_size must be positive"},
      {p.game, -5, "tile_size must be positive"},
      {tmp / "gone", 257, "tile_size must be <= 256"},
      {tmp / "gone", 8, "Profile path does not exist: " + (tmp / "gone").string()},
      {tmp / "empty", 8, "No selected profile preview sources are available."},
  };
  // The table above only holds path names, so creating the folder here is early enough. Without it
  // the last row would be told that the path does not exist instead of that it has no sources.
  fs::create_directories(tmp / "empty");
  for (const auto& r : refusals) {
    EXPECT_EQ(failure("smoke_source_profile_preview_stack", {{"profilePath", r.profile.string()},
                                                             {"selectedSourceKeys", json::array()},
                                                             {"seed", "1"},
                                                             {"dimension", "minecraft:overworld"},
                                                             {"tileSize", r.size}}),
              r.message);
  }
  // A fraction is refused while the arguments are read, with a message that names the argument and
  // the command. What follows the colon is not pinned.
  EXPECT_THAT(failure("smoke_source_profile_preview_stack", {{"profilePath", p.game.string()},
                                                             {"selectedSourceKeys", json::array()},
                                                             {"seed", "1"},
                                                             {"dimension", "minecraft:overworld"},
                                                             {"tileSize", 8.5}}),
              StartsWith("invalid args `tileSize` for command `smoke_source_profile_preview_stack`: "));

  // The page's service never saw the smoke revision.
  EXPECT_TRUE(shared.stack_snapshot("page:4").has_value());
  // Smoke runs must leave the page's stacks alone: page:4 still resolves after all of them, while
  // the smoke revision is unknown to this service.
  EXPECT_EQ(shared.stack_snapshot("profile-smoke:1").error(), "unknown preview stack revision 'profile-smoke:1'");
}

}  // namespace
}  // namespace strandel
