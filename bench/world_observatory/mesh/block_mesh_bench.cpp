// The mesh bundle of one full 8-section chunk column of real blocks baked
// with the client jar (ms per bundle), and the mesher alone on a
// 64 x 128 x 64 box with 1, 2, 4 and 8 workers (the speed-up).

#include <benchmark/benchmark.h>

#include <cstdlib>
#include <filesystem>
#include <stdexcept>

#include "world_observatory/block_volume_tile.hpp"
#include "world_observatory/mesh/block_mesh.hpp"
#include "world_observatory/mesh/mesh_bundle_builder.hpp"

namespace strandel::block_mesh {
namespace {

// As the program does at start: without TZ glibc re-reads the zone file
// for every ZIP entry's time.
const bool kZoneSet = [] { return ::setenv("TZ", ":/etc/localtime", 0) == 0; }();

const std::filesystem::path kJar = std::filesystem::path(STRANDEL_SHARED_DIR) / "fixtures" / "client-1.21.1.jar";

const std::vector<std::string> kStates = {
    "minecraft:air",
    "minecraft:stone",
    "minecraft:dirt",
    "minecraft:grass_block[snowy=false]",
    "minecraft:oak_log[axis=y]",
    "minecraft:oak_leaves[distance=1,persistent=true,waterlogged=false]",
    "minecraft:glass",
    "minecraft:water[level=0]",
    "minecraft:oak_stairs[facing=north,half=bottom,shape=straight,waterlogged=false]",
    "minecraft:cobblestone",
    "minecraft:sand",
    "minecraft:torch",
};

// Ground of stone and dirt, a surface of mixed blocks, air above; the
// pattern shifts per column so that many faces stay visible.
BlockVolumeTileV1 column_tile(std::int32_t chunk_x, std::int32_t chunk_z) {
  BlockVolumeTileIdentity identity{kTileSourceWorld, 0, 1, chunk_x, chunk_z, 0, 8, "src", "fp", "res",
                                   "minecraft:overworld"};
  std::vector<TileSectionDraft> sections;
  for (std::size_t s = 0; s < 8; ++s) {
    TileSectionDraft draft{s, kStates, std::vector<std::uint32_t>(4096), {"minecraft:plains"},
                           std::vector<std::uint32_t>(64, 0), std::vector<std::uint8_t>(2048, 0xF0),
                           std::vector<std::uint8_t>(2048, 0x00)};
    for (int y = 0; y < 16; ++y)
      for (int z = 0; z < 16; ++z)
        for (int x = 0; x < 16; ++x) {
          int world_y = int(16 * s) + y;
          unsigned hash = unsigned(x * 73 + z * 151 + world_y * 29) % 97;
          std::uint32_t state = 0;
          if (world_y < 40) state = hash % 5 == 0 ? 2 : 1;
          else if (world_y < 88) state = hash % 3 == 0 ? 0 : 1 + hash % 11;
          draft.blocks[std::size_t(256 * y + 16 * z + x)] = state;
        }
    sections.push_back(std::move(draft));
  }
  auto tile = assemble_tile(identity, sections, "minecraft:air", "minecraft:plains", true);
  if (!tile) throw std::runtime_error(tile.error());
  return *tile;
}

void BM_ChunkColumnBundle(benchmark::State& state) {
  PreviewTiles tiles;
  for (int dx = -1; dx <= 1; ++dx)
    for (int dz = -1; dz <= 1; ++dz) tiles.emplace(std::pair{dx, dz}, column_tile(dx, dz));
  std::size_t bytes = 0;
  for (auto _ : state) {
    auto bundle = build_block_mesh_bundle(tiles, kJar, "res", 0, 0);
    if (!bundle) {
      state.SkipWithError(bundle.error().c_str());
      return;
    }
    bytes = bundle->size();
    benchmark::DoNotOptimize(bundle->data());
  }
  state.counters["bundle_bytes"] = double(bytes);
}
BENCHMARK(BM_ChunkColumnBundle)->Unit(benchmark::kMillisecond)->UseRealTime();

const MeshTileInput& box_input() {
  static const MeshTileInput input = [] {
    BakedModelElement element;
    element.from = {0, 0, 0};
    element.to = {16, 16, 16};
    for (const char* name : {"down", "east", "north", "south", "up", "west"}) {
      BakedModelFace face;
      face.direction = name;
      face.cullface = name;
      face.texture_id = "minecraft:block/stone";
      element.faces.push_back(face);
    }
    BakedModelApplication cube;
    cube.elements = {element};
    MeshTileInput out;
    out.origin = {0, 0, 0};
    out.size = {64, 128, 64};
    for (int x = -1; x <= 64; ++x)
      for (int y = -1; y <= 128; ++y)
        for (int z = -1; z <= 64; ++z) {
          unsigned hash = unsigned(x * 73 + z * 151 + y * 29) % 7;
          if (hash == 0) continue;
          std::uint8_t material = hash == 1 ? kCutout : kOpaque;
          out.blocks.push_back(MeshBlock{"minecraft:stone", {cube}, std::nullopt, {x, y, z}, material});
        }
    return out;
  }();
  return input;
}

void BM_MesherWorkers(benchmark::State& state) {
  const auto& input = box_input();
  std::size_t quads = 0;
  for (auto _ : state) {
    auto mesh = compile_block_mesh_with_workers(input, unsigned(state.range(0)));
    if (!mesh) {
      state.SkipWithError(mesh.error().c_str());
      return;
    }
    quads = mesh->quads.size();
  }
  state.counters["quads"] = double(quads);
  state.counters["blocks"] = double(input.blocks.size());
}
BENCHMARK(BM_MesherWorkers)->Arg(1)->Arg(2)->Arg(4)->Arg(8)->Unit(benchmark::kMillisecond)->UseRealTime();

}  // namespace
}  // namespace strandel::block_mesh
