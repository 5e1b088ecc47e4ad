/*
 * Builds a small Minecraft world and a launcher folder on disk for tests of the 3D block view, and
 * runs its mesh command in process. The test chunk goes into a region file inside a world folder;
 * the caller's request goes through a dispatcher built for that one call. An encoded bundle is
 * read front to back through one position that the read helpers move on, so its fields must be
 * read in the order they lie in.
 */
#include "tests/ui/mesh_world.hpp"

#include <stdexcept>

#include "tests/support/app_env.hpp"
#include "tests/support/region_writer.hpp"
#include "tests/support/world_writer.hpp"
#include "world_observatory/mesh/commands.hpp"
#include "worldgen_core/sampler_service.hpp"

namespace strandel::testing {

namespace fs = std::filesystem;

std::string mesh_test_chunk() {
  SectionSpec section{
      .y = 4,
      .palette = {"minecraft:air", "minecraft:stone", "minecraft:grass_block[snowy=false]",
                  "minecraft:oak_stairs[facing=east,half=bottom,shape=straight,waterlogged=true]",
                  "minecraft:oak_slab[type=bottom,waterlogged=true]",
                  "minecraft:oak_leaves[distance=1,persistent=true,waterlogged=false]", "minecraft:glass",
                  "strangemod:widget", "minecraft:water[level=0]", "minecraft:water[level=2]"},
      .at = [](std::size_t column, int y) -> std::uint32_t {
        // Columns run along x first: column 136 is x = 136 % 16 = 8 and z = 136 / 16 = 8.
        const std::size_t x = column % 16;
        const std::size_t z = column / 16;
        // The numbers returned are places in the palette above, so reordering the palette changes
        // the blocks: 1 is stone, 5 the leaves, 9 the water of level 2.
        if (y == 0) return 1;
        // Above the floor one layer is filled, save for column (8, 8), where the leaves stand two
        // blocks high.
        if (y != 1 && !(y == 2 && x == 8 && z == 8)) return 0;
        if (x < 4 && z < 4) return 2;
        if (z == 5 && x == 5) return 3;
        if (z == 5 && x == 6) return 4;
        if (x == 8 && z == 8) return 5;
        if (x == 10 && z == 10) return 6;
        if (x == 12 && z == 12) return 7;
        if (z == 12 && (x == 2 || x == 3)) return 8;
        if (z == 12 && x == 4) return 9;
        return 0;
      },
      .biomes = {"minecraft:forest"}};
  return chunk_with_sections({section});
}

fs::path write_mesh_test_world(const fs::path& root) {
  const fs::path world = root / "saves" / "Mesh World";
  write_level_dat(world);
  RegionWriter().put(0, mesh_test_chunk()).write(world / "region", 0, 0);
  return world;
}

fs::path write_client_profile(const fs::path& root) {
  const fs::path client = root / "launcher/libraries/net/minecraft/client/1.21.1";
  fs::create_directories(client);
  // copy_file throws when the target is there already, so this can run once per root.
  fs::copy_file(shared_dir() / "fixtures" / "client-1.21.1.jar", client / "client-1.21.1-extra.jar");
  const fs::path instance = root / "launcher/instances/Test instance";
  fs::create_directories(instance / ".minecraft");
  return instance;
}

CommandResult call_mesh_command(const fs::path& root, const json& request) {
  worldgen::SamplerService service = worldgen::SamplerService::with_threads(1);
  CommandTable table;
  register_world_observatory_mesh_commands(table);
  auto state = std::make_shared<SharedState>();
  state->manage(std::make_shared<worldgen::SamplerService>(service));
  auto folders = std::make_shared<const AppFolders>(app_folders_under(root));
  // Commands must be registered before this line, which moves the table away.
  Dispatcher dispatcher(std::move(table), CommandEnv{test_app_handle(folders), state});
  return dispatcher.call_sync("load_world_observatory_block_mesh", request);
}

namespace {

// Least significant byte first: 01 02 00 00 gives 513. With fewer than four bytes left it throws
// and leaves the position where it was.
std::uint32_t read_u32(const std::vector<std::uint8_t>& b, std::size_t& at) {
  if (at + 4 > b.size()) throw std::runtime_error("the bundle ends early");
  std::uint32_t v = 0;
  for (int i = 3; i >= 0; --i) v = (v << 8) | b[at + i];
  at += 4;
  return v;
}

std::string read_text(const std::vector<std::uint8_t>& b, std::size_t& at) {
  const std::uint32_t n = read_u32(b, at);
  if (at + n > b.size()) throw std::runtime_error("the bundle ends early");
  std::string s(b.begin() + static_cast<std::ptrdiff_t>(at), b.begin() + static_cast<std::ptrdiff_t>(at + n));
  at += n;
  return s;
}

}  // namespace

json bundle_summary(const std::vector<std::uint8_t>& bytes) {
  std::size_t at = 31;  // the fixed head
  std::vector<std::string> texts;
  for (int i = 0; i < 7; ++i) texts.push_back(read_text(bytes, at));
  // Skips 32 bytes unchecked; the read that follows throws if that went past the end.
  at += 6 * 4 + 8;  // bounds, atlas size
  const std::uint32_t regions = read_u32(bytes, at);
  // Each region's text varies in length, so the quad count is reached only by walking them all.
  for (std::uint32_t i = 0; i < regions; ++i) {
    read_text(bytes, at);
    at += 16;
  }
  const std::uint32_t quads = read_u32(bytes, at);
  return {{"quads", quads}, {"digests", {{"geometry", texts[4]}, {"mesh", texts[5]}, {"atlas", texts[6]}}}};
}

}  // namespace strandel::testing
