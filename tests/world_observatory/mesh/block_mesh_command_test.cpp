// The block mesh command on the mesh test world, with the models and
// textures of the real client jar.

#include "world_observatory/mesh/commands.hpp"

#include <set>

#include <gtest/gtest.h>

#include "tests/support/generated_profile.hpp"
#include "tests/support/mesh_world.hpp"
#include "tests/support/temp_dir.hpp"
#include "world_observatory/block_volume_tile.hpp"
#include "world_observatory/mesh/mesh_bundle_builder.hpp"

namespace strandel::block_mesh {
namespace {

namespace fs = std::filesystem;

fs::path client_fixture() { return testing::shared_dir() / "fixtures" / "client-1.21.1.jar"; }

using testing::ReadBundle;
using testing::read_mesh_bundle;

class BlockMeshCommand : public ::testing::Test {
 protected:
  void SetUp() override {
    profile = testing::write_client_profile(tmp.path());
    source = testing::mesh_test_source(testing::write_mesh_test_world(tmp.path()));
  }

  CommandResult mesh(int chunk_x, int chunk_z, std::string revision = "res-1") {
    return testing::call_mesh_command(tmp / "app", {{"source", source}, {"profilePath", profile.string()},
                                                    {"resourceRevision", revision}, {"generationId", 9},
                                                    {"chunkX", chunk_x}, {"chunkZ", chunk_z},
                                                    {"minSectionY", testing::kMeshTestSectionY},
                                                    {"sectionCount", 1}, {"lod", 0}});
  }

  testing::TempDir tmp;
  fs::path profile;
  json source;
};

std::vector<std::string> faces_at(const ReadBundle& bundle, std::array<int, 3> block, std::uint8_t layer) {
  std::vector<std::string> out;
  for (const auto& quad : bundle.quads)
    if (quad.block == block && quad.layer == layer) out.push_back(quad.face);
  std::sort(out.begin(), out.end());
  return out;
}

TEST_F(BlockMeshCommand, MeshesTheWorldWithTheClientModels) {
  auto result = mesh(0, 0);
  ASSERT_TRUE(result) << result.error();
  const auto& bytes = std::get<Bytes>(*result).data;
  auto bundle = read_mesh_bundle(bytes);
  ASSERT_GT(bundle.quads.size(), 100u);

  std::set<std::array<int, 3>> diagnostic_blocks;
  std::set<std::string> textures;
  for (const auto& quad : bundle.quads) {
    textures.insert(quad.texture);
    if (quad.diagnostic) diagnostic_blocks.insert(quad.block);
    EXPECT_TRUE(bundle.regions.contains(quad.texture)) << quad.texture;
  }
  EXPECT_EQ(diagnostic_blocks, (std::set<std::array<int, 3>>{{12, 1, 0}}));
  for (const char* texture : {"minecraft:block/stone", "minecraft:block/grass_block_top", "minecraft:block/oak_planks",
                              "minecraft:block/oak_leaves", "minecraft:block/glass", "minecraft:block/water_still"})
    EXPECT_TRUE(textures.contains(texture)) << texture;

  // Floor stone under air: its top, and its bottom over nothing; the sides
  // against stone are hidden, across the chunk edge too.
  EXPECT_EQ(faces_at(bundle, {5, 0, 5}, 0), (std::vector<std::string>{"down", "up"}));
  EXPECT_EQ(faces_at(bundle, {15, 0, 5}, 0), (std::vector<std::string>{"down", "up"}));
  EXPECT_EQ(faces_at(bundle, {0, 0, 5}, 0), (std::vector<std::string>{"down", "up", "west"}));
  // Grass has an overlay element, so it is no plain cube and hides nothing.
  EXPECT_EQ(faces_at(bundle, {1, 0, 0}, 0), (std::vector<std::string>{"down", "north", "up"}));
  // Water: every side toward air, toward the lower water, never onto stone
  // or toward the higher water.
  EXPECT_EQ(faces_at(bundle, {7, 1, 8}, 3), (std::vector<std::string>{"east", "north", "south", "up", "west"}));
  EXPECT_EQ(faces_at(bundle, {8, 1, 8}, 3), (std::vector<std::string>{"east", "north", "south", "up"}));
  // Waterlogged stairs and slab carry water as well as wood.
  EXPECT_FALSE(faces_at(bundle, {4, 1, 0}, 3).empty());
  EXPECT_FALSE(faces_at(bundle, {6, 1, 0}, 3).empty());
  EXPECT_FALSE(faces_at(bundle, {6, 1, 0}, 0).empty());

  auto again = mesh(0, 0);
  ASSERT_TRUE(again) << again.error();
  EXPECT_EQ(std::get<Bytes>(*again).data, bytes);
}

// Fluids as the game draws them: a fluid hides only faces of the same
// fluid, so the lake's bed shows through its water, and lava is meshed like
// water from the first frame of its still texture, solid and untinted.
TEST_F(BlockMeshCommand, TheLakeBedShowsUnderItsWater) {
  source = testing::mesh_test_source(testing::write_lake_world(tmp / "lake"));
  auto result = mesh(0, 0);
  ASSERT_TRUE(result) << result.error();
  auto bundle = read_mesh_bundle(std::get<Bytes>(*result).data);
  const float surface = 1 + 8.0f / 9.0f;  // y counts from the range's bottom
  std::size_t sand_tops = 0, water_tops = 0;
  for (const auto& quad : bundle.quads) {
    EXPECT_FALSE(quad.diagnostic) << quad.texture;
    if (quad.texture == "minecraft:block/sand" && quad.face == "up" && quad.block[1] == 0) ++sand_tops;
    if (quad.texture == "minecraft:block/water_still" && quad.face == "up" && quad.block[1] == 1) {
      ++water_tops;
      EXPECT_FLOAT_EQ(quad.vertices[1], surface);
      EXPECT_EQ(quad.tint_index, 0);
      EXPECT_EQ(quad.layer, 3);
    }
  }
  EXPECT_EQ(sand_tops, 256u);   // under the stair too: a stair is no full cube
  EXPECT_EQ(water_tops, 256u);  // the stair's water too
  // No water faces between water: down onto sand, up, and sides only at
  // the chunk's open edges.
  EXPECT_EQ(faces_at(bundle, {5, 1, 5}, 3), (std::vector<std::string>{"up"}));
  EXPECT_EQ(faces_at(bundle, {0, 1, 5}, 3), (std::vector<std::string>{"up", "west"}));
  // The waterlogged stair keeps every wooden face in the water (of its two
  // boxes), but the bottom on the sand.
  EXPECT_EQ(faces_at(bundle, {4, 1, 4}, 0), (std::vector<std::string>{"east", "east", "north", "north", "south",
                                                                      "south", "up", "up", "west", "west"}));
}

TEST_F(BlockMeshCommand, ALavaPoolIsMeshedAsTheGameDrawsLava) {
  source = testing::mesh_test_source(testing::write_lake_world(tmp / "lake"));
  auto result = mesh(1, 0);
  ASSERT_TRUE(result) << result.error();
  auto bundle = read_mesh_bundle(std::get<Bytes>(*result).data);
  EXPECT_TRUE(bundle.regions.contains("minecraft:block/lava_still"));
  EXPECT_FALSE(bundle.regions.contains(kMissingModelTexture));
  const float y = 1;  // counted from the range's bottom
  std::size_t lava = 0;
  for (const auto& quad : bundle.quads) {
    EXPECT_FALSE(quad.diagnostic) << quad.texture;
    EXPECT_NE(quad.texture, kMissingModelTexture);
    if (quad.texture != "minecraft:block/lava_still") continue;
    ++lava;
    EXPECT_EQ(quad.tint_index, -1);
    EXPECT_EQ(quad.layer, 0);
    if (quad.face == "up") {
      const bool flowing = quad.block == std::array<int, 3>{12, 1, 7};
      EXPECT_FLOAT_EQ(quad.vertices[1], y + (flowing ? 6.0f : 8.0f) / 9.0f);
    }
  }
  EXPECT_EQ(lava, 6u * 14u + 4u);  // every top, and the pool's four sides down to the flowing block
  // Lava meets lava and stone only: no face between lava blocks of one
  // height, none onto the stone rim or floor.
  EXPECT_EQ(faces_at(bundle, {10, 1, 5}, 0), (std::vector<std::string>{"up"}));
  EXPECT_EQ(faces_at(bundle, {12, 1, 7}, 0), (std::vector<std::string>{"up"}));
  EXPECT_EQ(faces_at(bundle, {12, 1, 8}, 0), (std::vector<std::string>{"north", "up"}));
  // Blocks under and beside a fluid keep their faces: the floor under the
  // lava and under the water, the rim beside both.
  EXPECT_EQ(faces_at(bundle, {10, 0, 5}, 0), (std::vector<std::string>{"down", "up"}));
  EXPECT_EQ(faces_at(bundle, {3, 0, 5}, 0), (std::vector<std::string>{"down", "up"}));
  EXPECT_EQ(faces_at(bundle, {8, 1, 5}, 0), (std::vector<std::string>{"east", "up", "west"}));
}

TEST_F(BlockMeshCommand, AChunkStoredBesideItsRegionMeshesTheSame) {
  auto stored = mesh(0, 0);
  ASSERT_TRUE(stored) << stored.error();
  testing::TempDir other;
  source = testing::mesh_test_source(testing::write_mesh_test_world(other.path(), /*external_origin=*/true));
  ASSERT_TRUE(fs::exists(other.path() / "saves" / "Mesh World" / "region" / "c.0.0.mcc"));
  auto external = mesh(0, 0);
  ASSERT_TRUE(external) << external.error();
  const json a = testing::bundle_summary(std::get<Bytes>(*stored).data);
  const json b = testing::bundle_summary(std::get<Bytes>(*external).data);
  EXPECT_EQ(a["quads"], b["quads"]);
  EXPECT_EQ(a["digests"]["geometry"], b["digests"]["geometry"]);
}

TEST_F(BlockMeshCommand, ACentreWithoutNeighboursStillMeshes) {
  auto result = mesh(4, 4);
  ASSERT_TRUE(result) << result.error();
  auto bundle = read_mesh_bundle(std::get<Bytes>(*result).data);
  // Its edge stones show their sides toward the chunks that are not there.
  EXPECT_EQ(faces_at(bundle, {15, 0, 5}, 0), (std::vector<std::string>{"down", "east", "up"}));
  EXPECT_EQ(bundle.texts[3], "minecraft:overworld");
}

// A stray file in mods/ (a text file named like a jar, a jar cut short, a
// folder) is left out; the client jar still gives every texture.
TEST_F(BlockMeshCommand, StrayModsFilesDoNotTakeTheTexturesAway) {
  auto plain = mesh(0, 0);
  ASSERT_TRUE(plain) << plain.error();
  profile = testing::write_player_instance(tmp / "player", client_fixture()).profile.instance;
  auto stray = mesh(0, 0);
  ASSERT_TRUE(stray) << stray.error();
  EXPECT_EQ(testing::bundle_summary(std::get<Bytes>(*stray).data),
            testing::bundle_summary(std::get<Bytes>(*plain).data));
}

TEST_F(BlockMeshCommand, WithoutAProfileEveryBlockTakesTheMissingModelMaterial) {
  profile = fs::path();
  auto result = mesh(0, 0);
  ASSERT_TRUE(result) << result.error();
  auto bundle = read_mesh_bundle(std::get<Bytes>(*result).data);
  ASSERT_FALSE(bundle.quads.empty());
  std::size_t blocks = 0;
  for (const auto& quad : bundle.quads) {
    if (quad.layer == 3) continue;  // water is meshed from its level, model or not
    ++blocks;
    EXPECT_TRUE(quad.diagnostic);
    EXPECT_EQ(quad.texture, "orven:diagnostic/missing_model");
  }
  EXPECT_GT(blocks, 0u);
  // A profile that is named but missing is still refused.
  profile = tmp.path() / "no such profile";
  auto missing = mesh(0, 0);
  ASSERT_FALSE(missing);
  EXPECT_TRUE(missing.error().starts_with("Resource profile path does not exist: ")) << missing.error();
}

TEST_F(BlockMeshCommand, RefusesStaleRevisionsMissingChunksAndBrokenTiles) {
  struct Case {
    int x, z;
    std::string revision;
    std::string message;
  };
  const Case cases[] = {
      {0, 0, " res-1 ", "Block mesh tile resource revision is stale."},
      {20, 20, "res-1", "Chunk 20,20 is unavailable."},
      {9, 9, "res-1", "NBT_LIGHT_DATA_INVALID: section 4 SkyLight must contain 2048 bytes."},
      {2147483647, 0, "res-1", "Block-mesh halo chunk X overflowed."},
  };
  for (const auto& c : cases) {
    auto result = mesh(c.x, c.z, c.revision);
    ASSERT_FALSE(result) << c.x;
    EXPECT_EQ(result.error(), c.message);
  }
}

// Helpers of the builder, by the examples they must meet.
TEST(MeshBundleBuilder, HaloPositionsStatesAndLight) {
  EXPECT_EQ(*halo_local_position(0, 0, -1, 0, 15, 5, 0), (HaloPosition{true, -1, 5, 0}));
  EXPECT_FALSE(halo_local_position(0, 0, -1, 0, 14, 5, 0)->inside);
  EXPECT_EQ(*halo_local_position(0, 0, 1, 1, 0, 0, 0), (HaloPosition{true, 16, 0, 16}));
  EXPECT_EQ(halo_local_position(-200000000, 0, 200000000, 0, 0, 0, 0).error(), "Block-mesh halo local X overflowed.");
  EXPECT_EQ(halo_coordinates(2147483647, 0).error(), "Block-mesh halo chunk X overflowed.");
  EXPECT_EQ(halo_coordinates(0, -2147483648).error(), "Block-mesh halo chunk Z overflowed.");
  auto nine = halo_coordinates(3, -2);
  ASSERT_TRUE(nine);
  EXPECT_EQ(nine->front(), (std::pair<std::int32_t, std::int32_t>{2, -3}));
  EXPECT_EQ((*nine)[1], (std::pair<std::int32_t, std::int32_t>{2, -2}));

  EXPECT_TRUE(is_air_state("minecraft:cave_air[]"));
  EXPECT_TRUE(is_air_state("minecraft:void_air"));
  EXPECT_FALSE(is_air_state("minecraft:air_block"));

  const MeshFluid still0{"minecraft:block/water_still", 0};
  EXPECT_EQ(fluid_from_state("minecraft:water[level=3]"), (MeshFluid{"minecraft:block/water_still", 3}));
  EXPECT_EQ(fluid_from_state("minecraft:water[level=+7]"), (MeshFluid{"minecraft:block/water_still", 7}));
  for (const char* zero : {"minecraft:water[level=x]", "minecraft:water[level=300]", "minecraft:water",
                           "minecraft:oak_slab[type=top,waterlogged=true]"})
    EXPECT_EQ(fluid_from_state(zero), still0) << zero;
  EXPECT_EQ(fluid_from_state("minecraft:lava[level=2]"), (MeshFluid{"minecraft:block/lava_still", 2, false}));
  EXPECT_EQ(fluid_from_state("minecraft:lava"), (MeshFluid{"minecraft:block/lava_still", 0, false}));
  EXPECT_FALSE(fluid_from_state("minecraft:oak_slab[type=top,waterlogged=false]"));
  EXPECT_FALSE(fluid_from_state("minecraft:stone"));

  std::vector<std::uint8_t> light(4096, 0);
  light[4095] = 0xA3;
  EXPECT_EQ(*light_nibble(light, 2048, 4095), 0xA);
  EXPECT_EQ(*light_nibble(light, 2047, 4096), 0x3);
  light.pop_back();
  EXPECT_EQ(light_nibble(light, 2048, 4095).error(), "Block mesh light index exceeds its payload.");
}

TEST(MeshBundleBuilder, EveryTileIsValidatedFirst) {
  BlockVolumeTileIdentity identity{kTileSourceWorld, 0, 1, 0, 0, 0, 1, "src", "fp", "res", "minecraft:overworld"};
  TileSectionDraft draft{0, {"minecraft:stone"}, std::vector<std::uint32_t>(4096, 0), {"minecraft:plains"},
                         std::vector<std::uint32_t>(64, 0), std::vector<std::uint8_t>(2048, 0),
                         std::vector<std::uint8_t>(2048, 0)};
  auto tile = assemble_tile(identity, {draft}, "minecraft:air", "minecraft:plains", true);
  ASSERT_TRUE(tile) << tile.error();
  PreviewTiles tiles{{{0, 0}, *tile}};
  auto good = build_block_mesh_bundle(tiles, client_fixture(), "res", 0, 0);
  ASSERT_TRUE(good) << good.error();

  auto neighbour = *tile;
  neighbour.identity.chunk_x = 1;
  neighbour.block_light.pop_back();
  tiles[{1, 0}] = neighbour;
  auto refused = build_block_mesh_bundle(tiles, client_fixture(), "res", 0, 0);
  ASSERT_FALSE(refused);
  EXPECT_EQ(refused.error(), neighbour.validate().error());

  neighbour = *tile;
  neighbour.identity.source_revision = "other";
  tiles[{1, 0}] = neighbour;
  EXPECT_EQ(build_block_mesh_bundle(tiles, client_fixture(), "res", 0, 0).error(),
            "Block-mesh halo tile identity differs from its center tile.");
}

TEST(MeshBundleBuilder, AnAllAirColumnCarriesTheMissingModelTexture) {
  BlockVolumeTileIdentity identity{kTileSourceWorld, 0, 1, 0, 0, 0, 2, "src", "fp", "res", "minecraft:overworld"};
  auto tile = assemble_tile(identity, {}, "minecraft:air", "minecraft:plains", true);
  ASSERT_TRUE(tile) << tile.error();
  auto bytes = build_block_mesh_bundle({{{0, 0}, *tile}}, client_fixture(), "res", 0, 0);
  ASSERT_TRUE(bytes) << bytes.error();
  auto bundle = read_mesh_bundle(*bytes);
  EXPECT_TRUE(bundle.quads.empty());
  EXPECT_EQ(bundle.atlas_width, 16u);
  EXPECT_EQ(bundle.atlas_height, 16u);
  EXPECT_EQ(bundle.regions, (std::map<std::string, std::array<std::uint32_t, 4>>{
                                {"orven:diagnostic/missing_model", {0, 0, 16, 16}}}));
}

}  // namespace
}  // namespace strandel::block_mesh
