/*
 * Writes small Minecraft worlds to disk, runs the block mesh command on them and decodes an
 * encoded mesh bundle. Each world is described by functions that give a palette index for a column
 * and height; section() wraps one with light and biome, and RegionWriter stores the chunks.
 * mesh_test_source() must run after the world is written, because it records the fingerprint and
 * revision found at that moment. read_mesh_bundle() walks the encoded bytes field by field, and
 * bundle_summary() reduces its result to a quad count and digests.
 */
#include "tests/support/mesh_world.hpp"

#include <cmath>
#include <cstring>
#include <stdexcept>

#include "tests/support/app_env.hpp"
#include "tests/support/region_writer.hpp"
#include "tests/support/temp_dir.hpp"
#include "tests/support/world_writer.hpp"
#include "world_observatory/coverage.hpp"
#include "world_observatory/mesh/commands.hpp"
#include "worldgen_core/sampler_service.hpp"

namespace strandel::testing {

namespace fs = std::filesystem;

namespace {

// scene() returns positions in this list, so new blocks belong at the end.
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

// Columns run along x first: column 135 is x 7, z 8, which at y 1 gives index 6, still water. The
// gaps left along z 0 are air, so blocks from x 6 on have open sides.
std::uint32_t scene(std::size_t column, int y) {
  const int x = int(column % 16), z = int(column / 16);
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

std::uint32_t floor_only(std::size_t, int y) { return y == 0 ? 1u : 0u; }

// Light takes four bits a block, hence 2,048 bytes for 4,096 blocks: 0xFF is sky light 15 in both
// halves, 0x00 no block light.
SectionSpec section(std::function<std::uint32_t(std::size_t, int)> at,
                    const std::vector<std::string>& palette = kPalette) {
  return SectionSpec{.y = kMeshTestSectionY,
                     .palette = palette,
                     .at = std::move(at),
                     .biomes = {"minecraft:forest"},
                     .sky = std::vector<std::uint8_t>(2048, 0xFF),
                     .light = std::vector<std::uint8_t>(2048, 0x00)};
}

}  // namespace

fs::path write_mesh_test_world(const fs::path& root, bool external_origin) {
  const fs::path world = root / "saves" / "Mesh World";
  write_level_dat(world);
  // Same blocks as chunks (0, 0) and (4, 4), so the light array is the only difference in the
  // section.
  SectionSpec short_light = section(scene);
  short_light.sky->resize(1000);  // the game refuses the chunk
  RegionWriter writer;
  if (external_origin) {
    writer.put_external(chunk_index(0, 0), chunk_with_sections({section(scene)}), ChunkCompression::lz4);
  } else {
    writer.put(chunk_index(0, 0), chunk_with_sections({section(scene)}));
  }
  writer.put(chunk_index(1, 0), chunk_with_sections({section(floor_only)}))
      .put(chunk_index(4, 4), chunk_with_sections({section(scene)}))
      .put(chunk_index(9, 9), chunk_with_sections({short_light}))
      .write(world / "region", 0, 0);
  return world;
}

fs::path write_lake_world(const fs::path& root) {
  // These values index the palette below, so both must keep the same order.
  enum : std::uint32_t { kAir, kSand, kWater, kStone, kLava, kFlowingLava, kStair };
  const std::vector<std::string> palette = {
      "minecraft:air", "minecraft:sand", "minecraft:water[level=0]", "minecraft:stone", "minecraft:lava[level=0]",
      "minecraft:lava[level=2]", "minecraft:oak_stairs[facing=east,half=bottom,shape=straight,waterlogged=true]"};
  auto lake = [](std::size_t column, int y) -> std::uint32_t {
    if (y > 1) return kAir;
    if (y == 0) return kSand;
    return column == 4 * 16 + 4 ? kStair : kWater;
  };
  auto shore = [&](std::size_t column, int y) -> std::uint32_t {
    const int x = int(column % 16), z = int(column / 16);
    // Column 128 stands for all of them: it is not 68, the stair's column, so it gives sand at y 0
    // and water at y 1.
    if (x < 8) return lake(16 * 8, y);  // water over sand, no stair
    if (y > 1) return kAir;
    if (y == 0 || x == 8 || x == 15 || z == 0 || z == 15) return kStone;
    return x == 12 && z == 7 ? kFlowingLava : kLava;
  };
  const fs::path world = root / "saves" / "Lake World";
  write_level_dat(world);
  RegionWriter()
      .put(chunk_index(0, 0), chunk_with_sections({section(lake, palette)}))
      .put(chunk_index(1, 0), chunk_with_sections({section(shore, palette)}))
      .write(world / "region", 0, 0);
  return world;
}

fs::path write_client_profile(const fs::path& root) {
  const fs::path client = root / "launcher/libraries/net/minecraft/client/1.21.1";
  fs::create_directories(client);
  // A link saves copying the jar. create_symlink throws if the name exists, so `root` must be
  // fresh.
  fs::create_symlink(shared_dir() / "fixtures" / "client-1.21.1.jar", client / "client-1.21.1-extra.jar");
  const fs::path instance = root / "launcher/instances/Test instance";
  fs::create_directories(instance / ".minecraft");
  return instance;
}

// The expected values are those of the world as it is now; after a change to its chunks, call this
// again for a current source.
json mesh_test_source(const fs::path& world) {
  auto coverage = scan_coverage(world, "minecraft:overworld", "region");
  if (!coverage) throw std::runtime_error("the mesh test world has no coverage: " + coverage.error());
  return {{"sourceKind", "generated"},
          {"worldRoot", world.string()},
          {"dimensionId", "minecraft:overworld"},
          {"regionRoot", "region"},
          {"expectedWorldFingerprint", coverage->world_fingerprint},
          {"expectedCoverageRevision", coverage->world_revision}};
}

// Each call builds its own state and dispatcher, so nothing held in them reaches the next call.
// The commands are registered before the table is moved into the dispatcher.
CommandResult call_mesh_command(const fs::path& root, const json& request) {
  CommandTable table;
  register_world_observatory_mesh_commands(table);
  auto state = std::make_shared<SharedState>();
  state->manage(std::make_shared<worldgen::SamplerService>(worldgen::SamplerService::with_threads(1)));
  auto folders = std::make_shared<const AppFolders>(app_folders_under(root));
  Dispatcher dispatcher(std::move(table), CommandEnv{test_app_handle(folders), state},
                        TaskRuntimeOptions{.runtime_workers = 1});
  return dispatcher.call_sync("load_world_observatory_block_mesh", request);
}

namespace {

// Reads the bundle's little-endian fields in order.
class Reader {
 public:
  explicit Reader(const std::vector<std::uint8_t>& bytes) : bytes_(bytes) {}
  // memcpy is used because fields may lie at unaligned offsets. The bytes are taken as they stand,
  // so this needs a little-endian host. A std::array of bytes or floats reads a whole run at once.
  template <typename T>
  T get() {
    if (at_ + sizeof(T) > bytes_.size()) throw std::runtime_error("the bundle ends early");
    T value;
    std::memcpy(&value, bytes_.data() + at_, sizeof(T));
    at_ += sizeof(T);
    return value;
  }
  std::string text() {
    const auto n = get<std::uint32_t>();
    if (at_ + n > bytes_.size()) throw std::runtime_error("the bundle ends early");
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
  // Components must pass 0.9 to count, so a slanted normal such as (0.7, 0, 0.7) becomes all
  // zeros, is not in the table and is called "custom".
  for (int a = 0; a < 3; ++a) d[a] = quad.normal[a] > 0.9f ? 1 : quad.normal[a] < -0.9f ? -1 : 0;
  quad.face = names.contains(d) ? names.at(d) : "custom";
  // The top face of a block at y 65 lies at 66, and 66 - 0.01 floors to 65. Its bottom face lies
  // at 65, and 65 + 0.01 floors to 65 as well.
  for (int a = 0; a < 3; ++a) {
    float centre = 0;
    for (int k = 0; k < 4; ++k) centre += quad.vertices[k * 3 + a] / 4;
    // Pull the centre back inside its block before flooring.
    quad.block[a] = int(std::floor(centre - 0.01f * float(d[a])));
  }
}

}  // namespace

// Fields must be read in the encoder's order, and unwanted ones are still read to move past them.
ReadBundle read_mesh_bundle(const std::vector<std::uint8_t>& bytes) {
  if (bytes.size() < 8 || std::memcmp(bytes.data(), "QRNBMV2\0", 8) != 0)
    throw std::runtime_error("the bundle's magic is wrong");
  ReadBundle out;
  Reader r(bytes);
  // The reader starts at byte 0, so these 31 bytes include the 8 just checked.
  r.get<std::array<std::uint8_t, 31>>();  // magic, ids, chunk and range
  for (int i = 0; i < 7; ++i) out.texts.push_back(r.text());
  r.get<std::array<float, 6>>();  // bounds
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
    quad.tint_index = r.get<std::int32_t>();
    quad.diagnostic = r.get<std::uint8_t>() == 1;
    r.text();                                   // biome
    r.get<std::array<std::uint8_t, 2 + 16>>();  // tint class, brightness, shading
    // Each vertex is a position followed by a normal; the last vertex's normal is the one kept.
    for (int k = 0; k < 4; ++k) {
      auto vertex = r.get<std::array<float, 6>>();
      for (int a = 0; a < 3; ++a) quad.vertices[k * 3 + a] = vertex[a];
      for (int a = 0; a < 3; ++a) quad.normal[a] = vertex[3 + a];
    }
    r.get<std::array<float, 8>>();  // uvs
    place(quad);
    out.quads.push_back(std::move(quad));
  }
  out.pixel_bytes = r.get<std::uint32_t>();
  // Catches both a cut bundle and extra bytes, without copying the pixels.
  if (r.left() != out.pixel_bytes) throw std::runtime_error("the bundle's atlas pixels are not what it says");
  return out;
}

json bundle_summary(const std::vector<std::uint8_t>& bytes) {
  const ReadBundle bundle = read_mesh_bundle(bytes);
  return {{"quads", bundle.quads.size()},
          {"digests", {{"geometry", bundle.texts[4]}, {"mesh", bundle.texts[5]}, {"atlas", bundle.texts[6]}}}};
}

}  // namespace strandel::testing
