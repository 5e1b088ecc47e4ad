// Native preview tiles from the project's approved-plan fixture, and the
// decorations on columns made by the test.

#include "world_observatory/preview_block_volume.hpp"

#include <fmt/format.h>
#include <gtest/gtest.h>

#include "tests/support/vantrel_plan_fixture.hpp"
#include "worldgen_core/sampler_service.hpp"

namespace strandel {
namespace {

constexpr const char* kGrove = "orven_vantrel:dulmere_sparse_grove_islands";

// Every column of the chunks the same dry grass column at height 64.
ColumnMap uniform_columns(const ChunkSet& chunks, std::string biome = kGrove) {
  // surface_y and fluid_y are equal, which makes a column dry; a fluid_y above the surface puts
  // water on it. With the top block at 64, plants and trunks start at 65.
  ApprovedColumn column;
  column.top_block = "minecraft:grass_block";
  column.under_block = "minecraft:dirt";
  column.biome_id = std::move(biome);
  column.surface_y = 64;
  column.fluid_y = 64;
  ColumnMap map;
  for (auto [x, z] : chunks) map.chunks.emplace(ColumnMap::key(x, z), std::vector<ApprovedColumn>(256, column));
  return map;
}

TEST(PreviewDecorations, MixIsTheSplitMixFinaliser) {
  static_assert(splitmix_finalise(0) == 0);
  // The function only mixes its argument. SplitMix64 adds this constant to its state before
  // mixing, so the constant itself is the state after the first step from seed 0.
  EXPECT_EQ(splitmix_finalise(0x9E3779B97F4A7C15ull), 0xE220A8397B1DCDAFull);  // SplitMix64's first output for seed 0
}

// Figures worked out apart from this code for seed 42 and chunk (1, 2):
// plants where the block hash divides by 17, two oaks from the chunk hash
// (remainder 8 of 10) at their first free draws.
TEST(PreviewDecorations, OneChunkMatchesTheFiguresWorkedOutByHand) {
  const ChunkSet halo{{1, 2}};
  const ColumnMap columns = uniform_columns(halo);
  auto decorations = compose_registered_decorations(columns, halo, 42);
  ASSERT_TRUE(decorations) << decorations.error();
  const std::tuple<int, int, const char*> plants[] = {
      {10, 3, "minecraft:dandelion"},  {3, 4, "minecraft:dandelion"},   {4, 5, "minecraft:poppy"},
      {12, 5, "minecraft:short_grass"}, {13, 5, "minecraft:short_grass"}, {9, 10, "minecraft:short_grass"},
      {3, 11, "minecraft:dandelion"},  {13, 12, "minecraft:dandelion"}};
  for (auto [lx, lz, name] : plants) EXPECT_EQ(decorations->at({16 + lx, 65, 32 + lz}), name) << lx << "," << lz;
  // Oak at local (13, 13): x + z = 74, trunk 4; at (10, 9): x + z = 67, trunk 5.
  for (int y = 65; y <= 68; ++y) EXPECT_EQ(decorations->at({29, y, 45}), "minecraft:oak_log") << y;
  // The first log stands on the surface at 64, so a trunk of 4 fills 65 to 68 and one of 5 fills
  // 65 to 69.
  for (int y = 65; y <= 69; ++y) EXPECT_EQ(decorations->at({26, y, 41}), "minecraft:oak_log") << y;
  EXPECT_FALSE(decorations->contains({29, 69, 45}) && decorations->at({29, 69, 45}) == "minecraft:oak_log");
  EXPECT_EQ(decorations->at({29, 69, 45}), "minecraft:oak_leaves");  // top layer over the trunk
  // The trunk is at (29, 45): (31, 47) is two blocks off both ways and open, (31, 46) is two and
  // one off and has a leaf. Two blocks is also all the room there is, since x 31 and z 47 are the
  // last of the chunk.
  EXPECT_FALSE(decorations->contains({31, 67, 47}));                 // crown corners stay open
  EXPECT_EQ(decorations->at({31, 67, 46}), "minecraft:oak_leaves");
  // 8 plants, 9 logs and 49 leaves for each crown (51 positions less two logs).
  EXPECT_EQ(decorations->size(), 8u + 9u + 49u + 49u);
  auto top = block_at(columns, *decorations, 29, 70, 45);
  EXPECT_EQ(*top, "minecraft:air");
}

TEST(PreviewDecorations, NoTreeStandsAtTheChunkMiddle) {
  // Chunk (-19, -7) draws (8, 8) first; the tree moves to (9, 8), trunk 5.
  const ChunkSet halo{{-19, -7}};
  const ColumnMap columns = uniform_columns(halo);
  auto decorations = compose_registered_decorations(columns, halo, 42);
  ASSERT_TRUE(decorations) << decorations.error();
  const int x = -19 * 16, z = -7 * 16;
  EXPECT_FALSE(decorations->contains({x + 8, 65, z + 8}));
  for (int y = 65; y <= 69; ++y) EXPECT_EQ(decorations->at({x + 9, y, z + 8}), "minecraft:oak_log") << y;

  // Chunk (-14, 15) moves its tree the same way onto a plant: the plant stays, no tree.
  const ChunkSet other{{-14, 15}};
  const ColumnMap other_columns = uniform_columns(other);
  decorations = compose_registered_decorations(other_columns, other, 42);
  ASSERT_TRUE(decorations) << decorations.error();
  // Both the logs and the leaves have oak in their names, so this rules out a crown without a
  // trunk too. With no oak anywhere, the block found at (9, 8) below has to be a plant.
  for (const auto& [at, name] : *decorations) EXPECT_EQ(name.find("oak"), std::string_view::npos);
  EXPECT_TRUE(decorations->contains({-14 * 16 + 9, 65, 15 * 16 + 8}));
}

TEST(PreviewDecorations, ClearingsWaterAndOtherBiomesStayBare) {
  const ChunkSet halo{{1, 2}};
  ColumnMap columns = uniform_columns(halo);
  columns.chunks.begin()->second[255].in_reserve = true;
  EXPECT_TRUE(compose_registered_decorations(columns, halo, 42)->empty());

  columns = uniform_columns(halo, "orven_vantrel:dulmere_open_land");
  EXPECT_TRUE(compose_registered_decorations(columns, halo, 42)->empty());

  columns = uniform_columns(halo, "orven_vantrel:dulmere_limestone_shelf");
  auto shelf = compose_registered_decorations(columns, halo, 42);
  ASSERT_EQ(shelf->size(), 8u);  // the same draws, all short grass, no trees
  for (const auto& [at, name] : *shelf) EXPECT_EQ(name, "minecraft:short_grass");

  columns = uniform_columns(halo);
  // Water at 65 and 66 now stands over the surface at 64. Going down, block_at gives water at 66,
  // the top block at 64, the under block still at 61, three below the surface, and stone at 60.
  for (auto& column : columns.chunks.begin()->second) column.fluid_y = 66;
  EXPECT_TRUE(compose_registered_decorations(columns, halo, 42)->empty());
  EXPECT_EQ(*block_at(columns, {}, 20, 66, 40), "minecraft:water");
  EXPECT_EQ(*block_at(columns, {}, 20, 64, 40), "minecraft:grass_block");
  EXPECT_EQ(*block_at(columns, {}, 20, 61, 40), "minecraft:dirt");
  EXPECT_EQ(*block_at(columns, {}, 20, 60, 40), "minecraft:stone");
  EXPECT_EQ(block_at(columns, {}, 0, 60, 40).error(), "Preview block column 0,40 is unavailable.");
  EXPECT_EQ(compose_registered_decorations(columns, {{1, 2}, {1, 3}}, 42).error(), "Preview decoration column is missing.");
}

class PreviewTilesTest : public ::testing::Test {
 protected:
  void SetUp() override {
    json plan = testing::vantrel_plan_document(42);
    // Decorations depend on the biome, so the region's samples are given the one with trees and
    // plants. The seed 42 and the name vantrel:1 have to match the request below, or its loads
    // would be refused.
    for (auto& sample : plan["terrainFacade"]["samples"]) {
      if (sample["regionId"] == "dulmere") sample["biomeId"] = kGrove;
    }
    ASSERT_TRUE(service.set_stack("vantrel:1", json{{"orvenVantrelApprovedPlan", plan}}.dump(), std::nullopt));
  }
  // The hook is set through a free function and outlives the fixture, while the lambda set in one
  // test refers to that fixture's service; left in place, it could be called by a later load after
  // that service is gone.
  void TearDown() override { set_after_tile_reads_hook(nullptr); }

  std::expected<PreviewTiles, std::string> load(const ChunkSet& batch) {
    return load_preview_block_volume_tiles(service, batch, request);
  }
  static std::size_t count_of(const BlockVolumeTileV1& tile, std::string_view needle) {
    return std::count_if(tile.block_palette.begin(), tile.block_palette.end(),
                         [&](const std::string& name) { return name.find(needle) != std::string::npos; });
  }

  worldgen::SamplerService service = worldgen::SamplerService::with_threads(1);
  PreviewBlockVolumeRequest request{"vantrel:1", testing::vantrel_bundle(), "config-1", kPreviewBlockCapability,
                                    kPreviewBlockDimension, " catalogue-1 ", 42, 11, 2, 2, 3, 4, 0};
};

TEST_F(PreviewTilesTest, TheSameTilesWhateverTheBatch) {
  auto batch = load({{2, 2}, {1, 2}, {2, 1}});
  ASSERT_TRUE(batch) << batch.error();
  auto alone = load({{2, 2}});
  ASSERT_TRUE(alone) << alone.error();
  ASSERT_EQ(batch->size(), 3u);
  const auto& tile = batch->at({2, 2});
  // The bytes have to match because a chunk's tile may depend on its own surroundings only, not on
  // which other chunks were asked for with it.
  EXPECT_EQ(*tile.encode_binary(), *alone->at({2, 2}).encode_binary());
  EXPECT_EQ(tile.identity.source_kind, kTileSourcePreview);
  EXPECT_EQ(tile.identity.source_revision, "vantrel:1");
  EXPECT_EQ(tile.identity.source_fingerprint, preview_profile_fingerprint(request));
  EXPECT_EQ(tile.identity.resource_revision, "catalogue-1");
  EXPECT_EQ(tile.identity.generation_id, 11u);
  EXPECT_FALSE(tile.light_complete);
  // Each light array is compared with one built at the other's length, so the two lines together
  // also require equal sizes. Preview light is a plain fill, no block light and full sky light,
  // and the tile is marked as not light complete.
  EXPECT_EQ(tile.block_light, std::vector<std::uint8_t>(tile.sky_light.size(), 0));
  EXPECT_EQ(tile.sky_light, std::vector<std::uint8_t>(tile.block_light.size(), 0xFF));
  EXPECT_GT(count_of(tile, "minecraft:"), 2u);
  // The texts avoid grass_block, which the terrain itself brings; "grass[" does not occur in it.
  // An entry may match two of them, which does no harm as only a sum above zero is asked for.
  EXPECT_GT(count_of(tile, "oak") + count_of(tile, "grass[") + count_of(tile, "short_grass") +
                count_of(tile, "dandelion") + count_of(tile, "poppy"),
            0u);
}

TEST_F(PreviewTilesTest, AChunkTouchingTheClearingIsUndecorated) {
  // The centre has to move along, since a batch without its centre chunk is refused.
  request.center_chunk_x = 1;
  request.center_chunk_z = 1;
  auto tiles = load({{1, 1}});
  ASSERT_TRUE(tiles) << tiles.error();
  const auto& tile = tiles->at({1, 1});
  for (const char* plant : {"oak", "short_grass", "dandelion", "poppy", "birch"}) EXPECT_EQ(count_of(tile, plant), 0u) << plant;
}

TEST_F(PreviewTilesTest, SectionsAboveTheTerrainAreAbsent) {
  // Section 20 starts at block 20 * 16 = 320, above all the terrain here. With air as the only
  // palette entry no indices are stored, yet the tile keeps a biome palette and can be encoded.
  request.min_section_y = 20;
  auto tiles = load({{2, 2}});
  ASSERT_TRUE(tiles) << tiles.error();
  const auto& tile = tiles->at({2, 2});
  EXPECT_EQ(tile.block_palette, std::vector<std::string>{"minecraft:air"});
  ASSERT_EQ(tile.biome_palette.size(), 1u);
  EXPECT_TRUE(tile.block_indices.empty());
  EXPECT_TRUE(tile.encode_binary());
}

TEST_F(PreviewTilesTest, StaleRevisionsBeforeAndAfterTheWork) {
  // A new stack replaces the one the request names. The new one has no plan, but the answer is
  // still the stale revision, so that check comes before the plan is looked up.
  ASSERT_TRUE(service.set_stack("vantrel:2", json{{"orvenVantrelApprovedPlan", nullptr}}.dump(), std::nullopt));
  EXPECT_EQ(load({{2, 2}}).error(), "stale preview revision");

  request.preview_revision = "vantrel:3";
  ASSERT_TRUE(service.set_stack("vantrel:3", json{{"orvenVantrelApprovedPlan", testing::vantrel_plan_document(42)}}.dump(),
                                std::nullopt));
  // Replaces the stack in the middle of the load, after its reads, when the first revision check
  // has passed. The load still fails because the revision is compared once more after the work.
  set_after_tile_reads_hook([&] { (void)service.set_stack("vantrel:4", "{}", std::nullopt); });
  EXPECT_EQ(load({{2, 2}}).error(), "stale preview revision");
}

TEST_F(PreviewTilesTest, RequestsThatDoNotMatchTheStack) {
  struct Case {
    const char* name;
    std::function<void(PreviewBlockVolumeRequest&, ChunkSet&)> change;
    std::string message;
  };
  const Case cases[] = {
      {"blank revision", [](auto& r, auto&) { r.preview_revision = " "; }, "Preview block preview revision is invalid."},
      {"long config", [](auto& r, auto&) { r.config_revision = std::string(4097, 'c'); },
       "Preview block config revision is invalid."},
      {"blank resource", [](auto& r, auto&) { r.resource_revision = ""; }, "Preview block resource revision is invalid."},
      {"capability with a blank", [](auto& r, auto&) { r.capability_revision = fmt::format(" {}", kPreviewBlockCapability); },
       "Unsupported Preview block capability revision:  orven-preview-block-volume-v1."},
      {"overworld", [](auto& r, auto&) { r.dimension_id = "minecraft:overworld"; },
       "Unsupported Preview block dimension: minecraft:overworld."},
      {"9 sections", [](auto& r, auto&) { r.section_count = 9; }, "Preview block section count must be between 1 and 8."},
      {"range overflow", [](auto& r, auto&) { r.min_section_y = std::numeric_limits<std::int32_t>::max(); },
       "Preview block section range overflowed."},
      {"lod 1", [](auto& r, auto&) { r.lod = 1; }, "Preview block volumes currently support only LOD 0."},
      {"ten chunks",
       [](auto&, auto& c) {
         // These join (2, 2), which stays in the batch, so there are eleven chunks, over the limit
         // of nine, and the centre is still among them.
         for (int i = 0; i < 10; ++i) c.insert({i, 0});
       },
       "Preview block batch must contain between 1 and 9 unique chunks."},
      {"no centre", [](auto& r, auto&) { r.center_chunk_x = 0; }, "Preview block batch does not contain its center chunk."},
      {"unknown revision", [](auto& r, auto&) { r.preview_revision = "other:1"; }, "stale preview revision"},
      {"another seed", [](auto& r, auto&) { r.world_seed = 43; },
       "Preview block request world seed does not match the uploaded stack."},
      {"another source", [](auto& r, auto&) { r.source_fingerprint = "abc"; },
       "Preview block request source fingerprint does not match the uploaded stack."},
      {"the facade's edge",
       [](auto& r, auto& c) {
         // The centre moves with the batch so that only the edge is wrong. Chunk (3, 0) covers x
         // 48 to 63 and z 0 to 15; column (64, -16) is the first one of chunk (4, -1), so the load
         // needs neighbouring chunks too.
         r.center_chunk_x = 3;
         r.center_chunk_z = 0;
         c = {{3, 0}};
       },
       "Preview block coordinate 64,-16 is outside the approved facade."},
  };
  for (const auto& c : cases) {
    PreviewBlockVolumeRequest r = request;
    ChunkSet batch{{2, 2}};
    c.change(r, batch);
    auto out = load_preview_block_volume_tiles(service, batch, r);
    ASSERT_FALSE(out) << c.name;
    EXPECT_EQ(out.error(), c.message) << c.name;
  }
  ASSERT_TRUE(service.set_stack("bare:1", "{}", std::nullopt));
  request.preview_revision = "bare:1";
  EXPECT_EQ(load({{2, 2}}).error(), "Preview stack does not contain an approved ORVEN Vantrel plan.");
}

TEST(PreviewProfileFingerprint, HashesFivePartsWithLittleEndianLengths) {
  // Five of these fields go into the digest; preview_revision does not, so a new revision with the
  // same source, seed, configuration, dimension and capability keeps its fingerprint. The expected
  // digest fixes the order of the parts and their encoding, and tiles carry this value as their
  // source_fingerprint.
  PreviewBlockVolumeRequest r;
  r.source_fingerprint = "fp";
  r.world_seed = -5;
  r.config_revision = "c";
  r.dimension_id = "d";
  r.capability_revision = "k";
  r.preview_revision = "ignored:1";
  EXPECT_EQ(preview_profile_fingerprint(r), "a129370fefb046b5dca8a3fbdcfdc4f97e245346fc017fcb0c01165aacddae8c");
}

}  // namespace
}  // namespace strandel
