// The block mesh command on a world written here, with the models and
// textures of the real client jar.

#include "world_observatory/mesh/commands.hpp"

#include <cstring>
#include <set>

#include <gtest/gtest.h>

#include "app/dispatcher.hpp"
#include "tests/support/app_env.hpp"
#include "tests/support/region_writer.hpp"
#include "tests/support/temp_dir.hpp"
#include "tests/support/world_writer.hpp"
#include "world_observatory/block_volume_tile.hpp"
#include "world_observatory/coverage.hpp"
#include "world_observatory/mesh/mesh_bundle_builder.hpp"
#include "worldgen_core/sampler_service.hpp"

namespace strandel::block_mesh {
namespace {

namespace fs = std::filesystem;

fs::path client_fixture() { return testing::shared_dir() / "fixtures" / "client-1.21.1.jar"; }

// What the tests look at of a decoded bundle.
struct ReadQuad {
  std::uint8_t layer = 0;
  std::string texture;
  bool diagnostic = false;
  std::array<float, 12> vertices{};
  std::array<float, 3> normal{};
  std::array<int, 3> block{};
  std::string face;
};

struct ReadBundle {
  std::vector<std::string> texts;
  std::uint32_t atlas_width = 0, atlas_height = 0;
  std::map<std::string, std::array<std::uint32_t, 4>> regions;
  std::vector<ReadQuad> quads;
  std::size_t pixel_bytes = 0;
};

class Reader {
 public:
  explicit Reader(const std::vector<std::uint8_t>& bytes) : bytes_(bytes) {}
  template <typename T>
  T get() {
    T value;
    EXPECT_LE(at_ + sizeof(T), bytes_.size());
    std::memcpy(&value, bytes_.data() + at_, sizeof(T));
    at_ += sizeof(T);
    return value;
  }
  std::string text() {
    auto n = get<std::uint32_t>();
    std::string out(reinterpret_cast<const char*>(bytes_.data() + at_), n);
    at_ += n;
    return out;
  }
  std::size_t left() const { return bytes_.size() - at_; }

 private:
  const std::vector<std::uint8_t>& bytes_;
  std::size_t at_ = 0;
};

// The face a quad looks at and the block it sits in, from its geometry.
void place(ReadQuad& quad) {
  static const std::map<std::array<int, 3>, std::string> names{
      {{0, -1, 0}, "down"}, {{0, 1, 0}, "up"},    {{0, 0, -1}, "north"},
      {{0, 0, 1}, "south"}, {{-1, 0, 0}, "west"}, {{1, 0, 0}, "east"}};
  std::array<int, 3> d{};
  for (int a = 0; a < 3; ++a) d[a] = quad.normal[a] > 0.9f ? 1 : quad.normal[a] < -0.9f ? -1 : 0;
  quad.face = names.contains(d) ? names.at(d) : "custom";
  for (int a = 0; a < 3; ++a) {
    float centre = 0;
    for (int k = 0; k < 4; ++k) centre += quad.vertices[k * 3 + a] / 4;
    // Pull the centre back inside its block before flooring.
    quad.block[a] = int(std::floor(centre - 0.01f * float(d[a])));
  }
}

ReadBundle read_bundle(const std::vector<std::uint8_t>& bytes) {
  ReadBundle out;
  Reader r(bytes);
  EXPECT_EQ(std::memcmp(bytes.data(), "QRNBMV2\0", 8), 0);
  r.get<std::array<std::uint8_t, 31>>();
  for (int i = 0; i < 7; ++i) out.texts.push_back(r.text());
  r.get<std::array<float, 6>>();
  out.atlas_width = r.get<std::uint32_t>();
  out.atlas_height = r.get<std::uint32_t>();
  for (auto n = r.get<std::uint32_t>(); n > 0; --n) {
    auto id = r.text();
    out.regions[id] = r.get<std::array<std::uint32_t, 4>>();
  }
  for (auto n = r.get<std::uint32_t>(); n > 0; --n) {
    ReadQuad quad;
    quad.layer = r.get<std::uint8_t>();
    quad.texture = r.text();
    r.get<std::int32_t>();
    quad.diagnostic = r.get<std::uint8_t>() == 1;
    r.text();
    r.get<std::array<std::uint8_t, 2 + 16>>();
    for (int k = 0; k < 4; ++k) {
      auto vertex = r.get<std::array<float, 6>>();
      for (int a = 0; a < 3; ++a) quad.vertices[k * 3 + a] = vertex[a];
      for (int a = 0; a < 3; ++a) quad.normal[a] = vertex[3 + a];
    }
    r.get<std::array<float, 8>>();
    place(quad);
    out.quads.push_back(std::move(quad));
  }
  out.pixel_bytes = r.get<std::uint32_t>();
  EXPECT_EQ(r.left(), out.pixel_bytes);
  return out;
}

const std::vector<std::string> kPalette = {
    "minecraft:air",
    "minecraft:stone",
    "minecraft:grass_block[snowy=false]",
    "minecraft:oak_stairs[facing=east,half=bottom,shape=straight,waterlogged=true]",
    "minecraft:oak_slab[type=bottom,waterlogged=true]",
    "minecraft:oak_leaves[distance=1,persistent=true,waterlogged=false]",
    "minecraft:water[level=0]",
    "minecraft:water[level=3]",
    "minecraft:glass",
    "examplemod:gizmo",
};

// Stone floor at y 0; on it a row of grass, stairs, slab, leaves and glass
// along z 0, the unknown block at (12, 1, 0), two waters at z 8.
std::uint32_t scene(std::size_t column, int y) {
  int x = int(column % 16), z = int(column / 16);
  if (y == 0) return 1;
  if (y != 1) return 0;
  if (z == 0) {
    if (x < 4) return 2;
    if (x == 4) return 3;
    if (x == 6) return 4;
    if (x == 8) return 5;
    if (x == 10) return 8;
    if (x == 12) return 9;
  }
  if (z == 8 && x == 7) return 6;
  if (z == 8 && x == 8) return 7;
  return 0;
}

testing::SectionSpec section(std::int32_t y, std::function<std::uint32_t(std::size_t, int)> at) {
  return testing::SectionSpec{.y = y,
                              .palette = kPalette,
                              .at = std::move(at),
                              .biomes = {"minecraft:plains"},
                              .sky = std::vector<std::uint8_t>(2048, 0xFF),
                              .light = std::vector<std::uint8_t>(2048, 0x00)};
}

class BlockMeshCommand : public ::testing::Test {
 protected:
  void SetUp() override {
    CommandTable table;
    register_world_observatory_mesh_commands(table);
    auto state = std::make_shared<SharedState>();
    state->manage(std::make_shared<worldgen::SamplerService>(service));
    dispatcher.emplace(std::move(table), CommandEnv{testing::test_app_handle(testing::temp_app_folders(tmp)), state},
                       TaskRuntimeOptions{.runtime_workers = 1});

    // A launcher with the client jar and an instance to name as profile.
    const fs::path client = tmp.path() / "launcher/libraries/net/minecraft/client/1.21.1";
    fs::create_directories(client);
    fs::create_symlink(client_fixture(), client / "client-1.21.1-extra.jar");
    profile = tmp.path() / "launcher/instances/Example/minecraft";
    fs::create_directories(profile);

    testing::write_level_dat(world);
    testing::RegionWriter writer;
    writer.put(testing::chunk_index(0, 0), testing::chunk_with_sections({section(0, scene)}));
    writer.put(testing::chunk_index(1, 0), testing::chunk_with_sections({section(0, [](std::size_t, int y) {
                 return y == 0 ? 1u : 0u;
               })}));
    writer.put(testing::chunk_index(4, 4), testing::chunk_with_sections({section(0, scene)}));
    // Two sections at one Y.
    writer.put(testing::chunk_index(9, 9),
               testing::chunk_with_sections({section(0, scene), section(0, scene)}));
    writer.write(world / "region", 0, 0);
    auto coverage = scan_coverage(world, "minecraft:overworld", "region");
    ASSERT_TRUE(coverage) << coverage.error();
    source = {{"sourceKind", "generated"},
              {"worldRoot", world.string()},
              {"dimensionId", "minecraft:overworld"},
              {"regionRoot", "region"},
              {"expectedWorldFingerprint", coverage->world_fingerprint},
              {"expectedCoverageRevision", coverage->world_revision}};
  }

  CommandResult mesh(int chunk_x, int chunk_z, std::string revision = "res-1") {
    return dispatcher->call_sync("load_world_observatory_block_mesh",
                                 {{"source", source}, {"profilePath", profile.string()},
                                  {"resourceRevision", revision}, {"generationId", 9}, {"chunkX", chunk_x},
                                  {"chunkZ", chunk_z}, {"minSectionY", 0}, {"sectionCount", 1}, {"lod", 0}});
  }

  testing::TempDir tmp;
  worldgen::SamplerService service = worldgen::SamplerService::with_threads(1);
  std::optional<Dispatcher> dispatcher;
  fs::path world = tmp.path() / "world";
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
  auto bundle = read_bundle(bytes);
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

TEST_F(BlockMeshCommand, ACentreWithoutNeighboursStillMeshes) {
  auto result = mesh(4, 4);
  ASSERT_TRUE(result) << result.error();
  auto bundle = read_bundle(std::get<Bytes>(*result).data);
  // Its edge stones show their sides toward the chunks that are not there.
  EXPECT_EQ(faces_at(bundle, {15, 0, 5}, 0), (std::vector<std::string>{"down", "east", "up"}));
  EXPECT_EQ(bundle.texts[3], "minecraft:overworld");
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
      {9, 9, "res-1", "Packed palette word count is invalid."},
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
  auto bundle = read_bundle(*bytes);
  EXPECT_TRUE(bundle.quads.empty());
  EXPECT_EQ(bundle.atlas_width, 16u);
  EXPECT_EQ(bundle.atlas_height, 16u);
  EXPECT_EQ(bundle.regions, (std::map<std::string, std::array<std::uint32_t, 4>>{
                                {"orven:diagnostic/missing_model", {0, 0, 16, 16}}}));
}

}  // namespace
}  // namespace strandel::block_mesh
