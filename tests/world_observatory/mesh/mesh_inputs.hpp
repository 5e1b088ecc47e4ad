#pragma once
// Block-volume tiles and mesher inputs shared by the mesh benchmarks and the
// recorded mesh tests: a chunk column of common blocks, tiles whose sections
// hold many states of a list, and a box of cubes for the mesher alone.

#include <cstdint>
#include <stdexcept>
#include <string>
#include <vector>

#include "world_observatory/block_volume_tile.hpp"
#include "world_observatory/mesh/block_mesh.hpp"
#include "world_observatory/preview_block_volume.hpp"

namespace strandel::testing {

inline const std::vector<std::string>& column_states() {
  static const std::vector<std::string> states = {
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
  return states;
}

// An 8-section column: ground of stone and dirt, a surface of mixed blocks,
// air above; the pattern shifts per column so that many faces stay visible.
inline BlockVolumeTileV1 column_tile(std::int32_t chunk_x, std::int32_t chunk_z) {
  BlockVolumeTileIdentity identity{kTileSourceWorld, 0, 1, chunk_x, chunk_z, 0, 8, "src", "fp", "res",
                                   "minecraft:overworld"};
  std::vector<TileSectionDraft> sections;
  for (std::size_t s = 0; s < 8; ++s) {
    TileSectionDraft draft{s, column_states(), std::vector<std::uint32_t>(4096), {"minecraft:plains"},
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

inline PreviewTiles column_tiles() {
  PreviewTiles tiles;
  for (int dx = -1; dx <= 1; ++dx)
    for (int dz = -1; dz <= 1; ++dz) tiles.emplace(std::pair{dx, dz}, column_tile(dx, dz));
  return tiles;
}

// The 3 x 3 tiles around chunk (0, 0), `sections` high from section 2 up,
// each section drawing from `per_section` consecutive states of the list,
// starting at `first` (the centre tile's sections first, so that they cover
// the list), with seven in eight blocks air (so that the bundle stays
// small) and varied biomes and light.
inline PreviewTiles tiles_of_states(const std::vector<std::string>& states, std::size_t first,
                                    std::size_t per_section, std::size_t sections = 8) {
  const std::vector<std::string> biomes = {"minecraft:plains", "minecraft:swamp", "minecraft:forest",
                                           "minecraft:desert", "minecraft:badlands"};
  PreviewTiles tiles;
  std::size_t next = first;
  std::vector<std::pair<int, int>> order = {{0, 0}};
  for (int dx = -1; dx <= 1; ++dx)
    for (int dz = -1; dz <= 1; ++dz)
      if (dx != 0 || dz != 0) order.emplace_back(dx, dz);
  for (const auto& [cx, cz] : order) {
    BlockVolumeTileIdentity identity{kTileSourceWorld, 0, 7, cx, cz, 2, std::uint16_t(sections), "src", "fp",
                                     "res", "minecraft:overworld"};
    std::vector<TileSectionDraft> drafts;
    for (std::size_t s = 0; s < sections; ++s) {
      if ((cx + cz + int(s)) % 5 == 4) continue;  // an absent section now and then
      TileSectionDraft draft{s, {"minecraft:air"}, std::vector<std::uint32_t>(4096), biomes,
                             std::vector<std::uint32_t>(64), std::vector<std::uint8_t>(2048),
                             std::vector<std::uint8_t>(2048)};
      for (std::size_t i = 0; i < per_section; ++i) draft.block_names.push_back(states[(next + i) % states.size()]);
      next += per_section;
      for (std::uint32_t i = 0; i < 4096; ++i) {
        const std::uint32_t hash = (i * 2654435761u) ^ (std::uint32_t(s) * 40503u) ^ std::uint32_t(cx * 977 + cz * 131);
        draft.blocks[i] = hash % 8 != 0 ? 0 : 1 + (i / 8 + hash % 5) % std::uint32_t(per_section);
      }
      for (std::uint32_t i = 0; i < 64; ++i) draft.biomes[i] = (i / 3 + s + std::uint32_t(cx + 2 * cz + 6)) % 5;
      for (std::uint32_t i = 0; i < 2048; ++i) {
        draft.sky_light[i] = std::uint8_t((i * 29 + s) % 256);
        draft.block_light[i] = std::uint8_t((i * 83 + s * 7) % 256);
      }
      drafts.push_back(std::move(draft));
    }
    auto tile = assemble_tile(identity, drafts, "minecraft:air", "minecraft:plains", (cx + cz) % 2 == 0);
    if (!tile) throw std::runtime_error(tile.error());
    tiles.emplace(std::pair{cx, cz}, std::move(*tile));
  }
  return tiles;
}

// A 64 x 128 x 64 box of stone cubes with its halo, one in seven positions
// empty and one in seven cut out.
inline block_mesh::MeshTileInput cube_box_input() {
  using namespace block_mesh;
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
}

}  // namespace strandel::testing
