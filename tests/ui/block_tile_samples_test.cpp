// Writes block tiles for the page's decoder test, each with what the page
// must read from it.

#include <gtest/gtest.h>

#include "common/json.hpp"
#include "tests/support/temp_dir.hpp"
#include "tests/support/world_writer.hpp"
#include "tests/ui/page_samples.hpp"
#include "world_observatory/world_block_volume.hpp"

namespace strandel {
namespace {

namespace fs = std::filesystem;
using testing::SectionSpec;
using testing::bytes_of;

// A world tile and the smallest tile, with what the program knows of them
// (identity, palettes, probes of single blocks).
TEST(BlockTileSamples, WritesTilesForThePageDecoder) {
  // Builds a chunk of two sections, decodes it into a tile, encodes the tile and records single
  // blocks read back from it as the expectations. A second, hand-filled tile covers the smallest
  // case. The encoded bytes and the JSON come from the same tile object, and the files are written
  // at the end, once decoding and both encodings have succeeded. Seventeen names, wool_100 to
  // wool_116, push the palette past the 16 entries that four bits can tell apart.
  std::vector<std::string> seventeen;
  for (int i = 0; i < 17; ++i) seventeen.push_back("minecraft:wool_" + std::to_string(100 + i));
  // Each block takes four bits, so 4096 blocks fill 2048 bytes. The two arrays follow different
  // patterns, so mixing up sky and block light shows in the probes.
  std::vector<std::uint8_t> sky(2048), light(2048);
  for (std::size_t i = 0; i < 2048; ++i) sky[i] = std::uint8_t(i * 7), light[i] = std::uint8_t(i * 13 + 1);
  // This section spans y -16 to -1. Stone fills its lowest four layers, and the single log is at
  // column 7 * 16 + 3, local height 5, which is x 3, y -11, z 7 within the chunk. Every third
  // biome cell is river.
  SectionSpec low{.y = -1,
                  .palette = {"minecraft:air", "minecraft:stone", "minecraft:oak_log[axis=y]"},
                  .at = [](std::size_t column, int y) -> std::uint32_t {
                    if (column == 7 * 16 + 3 && y == 5) return 2;
                    return y < 4 ? 1 : 0;
                  },
                  .biomes = {"minecraft:plains", "minecraft:river"},
                  .biome_at = [](std::size_t cell) { return cell % 3 == 0 ? 1u : 0u; },
                  .sky = sky,
                  .light = light};
  // This section spans y 32 to 47 and is given no light, which goes with lightComplete being false
  // in the expectations.
  SectionSpec high{.y = 2,
                   .palette = seventeen,
                   .at = [](std::size_t column, int y) { return std::uint32_t((column * 5 + y) % 17); },
                   .biomes = {"minecraft:forest"}};
  // Six sections starting at -2 are covered. The two that exist, -1 and 2, therefore take slots 1
  // and 4.
  BlockVolumeTileIdentity identity{kTileSourceWorld, 0, 0xFEDCBA9876543210ull, -3, 7, -2, 6,
                                   "revision \u00e9", "fingerprint", "catalogue", "minecraft:overworld"};
  auto tile = decode_generated_chunk_payload(identity, bytes_of(testing::chunk_with_sections({low, high})));
  ASSERT_TRUE(tile) << tile.error();
  auto bytes = tile->encode_binary();
  ASSERT_TRUE(bytes) << bytes.error();

  const unsigned bits = *bits_for_palette(tile->block_palette.size());
  // The indices hold just the two present sections, one after the other, so 2 * 4096 blocks are
  // unpacked and not six sections' worth. Biomes have 64 cells to a section.
  const auto blocks = *unpack_palette_indices(tile->block_indices, 2 * 4096, bits);
  const auto biomes = *unpack_palette_indices(tile->biome_indices, 2 * 64, *bits_for_palette(tile->biome_palette.size()));
  json probes = json::array();
  // The log, the lowest corner, the first air above the stone, the air above the log, a block
  // inside the upper section and its last corner.
  const std::tuple<int, int, int> at[] = {{3, -11, 7}, {0, -16, 0}, {15, -12, 15}, {3, -10, 7}, {5, 33, 9}, {15, 47, 15}};
  for (auto [x, y, z] : at) {
    const int n = y < 0 ? 0 : 1;
    // The remainder of a negative number is negative in C++, so 16 is added first: -11 gives -11,
    // then 5.
    const int ly = ((y % 16) + 16) % 16;
    // Blocks run along x, then z, then y. The log gives (5 * 16 + 7) * 16 + 3 = 1395, whose light
    // is in byte 697, in the upper half because 1395 is odd. Its biome cell is (1 * 4 + 1) * 4 + 0
    // = 20.
    const std::size_t i = std::size_t((ly * 16 + z) * 16 + x);
    const std::size_t cell = std::size_t(((ly / 4) * 4 + z / 4) * 4 + x / 4);
    probes.push_back({{"x", x}, {"y", y}, {"z", z},
                      {"state", tile->block_palette[blocks[n * 4096 + i]]},
                      {"biome", tile->biome_palette[biomes[n * 64 + cell]]},
                      {"sky", (tile->sky_light[n * 2048 + i / 2] >> ((i % 2) * 4)) & 15},
                      {"light", (tile->block_light[n * 2048 + i / 2] >> ((i % 2) * 4)) & 15}});
  }
  json expected{{"generationId", "18364758544493064720"}, {"chunkX", -3}, {"chunkZ", 7}, {"minSectionY", -2},
                {"sectionCount", 6}, {"sourceRevision", "revision \u00e9"}, {"slots", {1, 4}},
                {"blockPalette", tile->block_palette}, {"biomePalette", tile->biome_palette},
                {"blockWordCount", tile->block_indices.size()}, {"probes", probes}, {"lightComplete", false}};
  EXPECT_EQ(tile->block_palette.size(), 20u);  // air, oak log, stone and the seventeen: 5 bits, straddling

  // One section that is marked absent, so there are no indices and no light, and each palette
  // holds one name of one letter.
  BlockVolumeTileV1 smallest;
  smallest.identity = {kTileSourcePreview, 0, 1, 0, 0, 0, 1, "a", "b", "c", "d"};
  smallest.block_palette = {"x"};  // the 99-byte smallest tile
  smallest.biome_palette = {"y"};
  smallest.section_presence = {0};
  auto small_bytes = smallest.encode_binary();
  ASSERT_TRUE(small_bytes) << small_bytes.error();

  const fs::path out = testing::sample_dir("QRN_BLOCK_TILE_DIR");
  fs::create_directories(out);
  testing::write_file(out / "world.qrnbt", std::string(bytes->begin(), bytes->end()));
  testing::write_file(out / "world.json", expected.dump());
  testing::write_file(out / "smallest.qrnbt", std::string(small_bytes->begin(), small_bytes->end()));
}

}  // namespace
}  // namespace strandel
