// Assembling tile responses from cells and the binary preview tile.

#include "worldgen_core/preview_tile.hpp"

#include <gtest/gtest.h>

#include <limits>

#include "common/json.hpp"
#include "tests/worldgen_core/tile_decoding.hpp"

namespace strandel::worldgen::preview_tile_test {
namespace {

constexpr double kInf = std::numeric_limits<double>::infinity();

// The parameters are not in member order: the top block comes second in TileCell but last here, so
// that most cells can omit it. Both kinds start at 0 and are set by the tests that need them.
TileCell cell(std::string biome, double surface, double terrain = kInf,
              std::optional<std::string> top = std::nullopt) {
  return TileCell{std::move(biome), std::move(top), surface, terrain, 0, 0};
}

// Throws on an encoding error, since a function returning a value cannot use ASSERT. The bytes are
// moved out of the result.
std::vector<std::uint8_t> encoded(const TileResponse& r) {
  auto bytes = encode_tile_response(r);
  if (!bytes) throw std::runtime_error(bytes.error());
  return std::move(*bytes);
}

TEST(PreviewTile, PalettesInOrderOfFirstAppearance) {
  std::vector<TileCell> cells = {cell("b", 1), cell("a", 2, 0.5, "stone"), cell("b", 3, -1, "dirt"),
                                 cell("c", kInf, kInf, "stone")};
  // The two kinds are set on different cells with different values, so swapped arrays would be
  // noticed.
  cells[1].surface_kind = 4;
  cells[2].vegetation_kind = 9;
  auto r = assemble_tile_response(cells, 0.25, 7);
  ASSERT_TRUE(r.has_value());
  EXPECT_EQ(r->biome_palette, (std::vector<std::string>{"b", "a", "c"}));
  // The second "b" reuses index 0, so "c" gets 2 and not 3.
  EXPECT_EQ(r->biome_indices, (std::vector<std::uint16_t>{0, 1, 0, 2}));
  EXPECT_EQ(r->top_block_palette, (std::vector<std::string>{"stone", "dirt"}));
  // 0xFFFF marks a cell without a top block, which adds nothing to the palette. "stone" is then 0
  // for both of its cells.
  EXPECT_EQ(r->top_block_indices, (std::vector<std::uint16_t>{0xFFFF, 0, 1, 0}));
  EXPECT_EQ(r->surface_kinds, (std::vector<std::uint8_t>{0, 4, 0, 0}));
  EXPECT_EQ(r->vegetation_kinds, (std::vector<std::uint8_t>{0, 0, 9, 0}));
  EXPECT_EQ(r->step, 0.25);
  EXPECT_EQ(r->tile_size, 7);

  const auto t = testing::decode_tile(encoded(*r));
  EXPECT_EQ(t.version, 3);
  EXPECT_EQ(t.step, 0.25);
  EXPECT_EQ(t.tile_size, 7);
  EXPECT_EQ(t.cells, 4);
  EXPECT_EQ(t.biome_palette_json, R"(["b","a","c"])");
  EXPECT_EQ(t.biome_indices, r->biome_indices);
  EXPECT_EQ(t.surface_heights, (std::vector<double>{1, 2, 3, kInf}));
  EXPECT_EQ(t.terrain_values, (std::vector<double>{kInf, 0.5, -1, kInf}));
  EXPECT_EQ(t.surface_kinds, r->surface_kinds);
  EXPECT_EQ(t.vegetation_kinds, r->vegetation_kinds);
  EXPECT_EQ(t.top_block_palette_json, R"(["stone","dirt"])");
  EXPECT_EQ(t.top_block_indices, r->top_block_indices);
}

TEST(PreviewTile, SixteenCellsOfOneBiome) {
  std::vector<TileCell> cells(16, cell("minecraft:plains", 64));
  auto r = assemble_tile_response(cells, 1.0, 1);
  ASSERT_TRUE(r.has_value());
  const auto bytes = encoded(*r);
  const std::string palette = R"(["minecraft:plains"])";
  // Each cell takes 2 + 8 + 8 + 1 + 1 + 2 = 22 bytes, so 16 cells take 352. The lone 2 is the
  // empty top-block palette "[]". With the 20-byte biome palette the total is 402.
  EXPECT_EQ(bytes.size(), 28 + palette.size() + 2 + 352);
  // Byte by byte: the header, and +infinity as 00 .. F0 7F.
  EXPECT_EQ((std::vector<std::uint8_t>(bytes.begin(), bytes.begin() + 4)), (std::vector<std::uint8_t>{3, 0, 0, 0}));
  // The terrain values follow 24 bytes of header, the biome palette, the 2-byte biome indices and
  // the 8-byte surface heights: 24 + 20 + 32 + 128 = 204.
  const std::size_t terrain = 24 + palette.size() + 2 * 16 + 8 * 16;
  EXPECT_EQ((std::vector<std::uint8_t>(bytes.begin() + terrain, bytes.begin() + terrain + 8)),
            (std::vector<std::uint8_t>{0, 0, 0, 0, 0, 0, 0xF0, 0x7F}));
  const auto t = testing::decode_tile(bytes);
  EXPECT_EQ(t.biome_indices, std::vector<std::uint16_t>(16, 0));
  EXPECT_EQ(t.top_block_palette_json, "[]");
  EXPECT_EQ(t.top_block_indices, std::vector<std::uint16_t>(16, 0xFFFF));
}

TEST(PreviewTile, PaletteTextIsEscapedJson) {
  // Quotes, backslashes and control characters must be escaped, while the snowflake stays as plain
  // UTF-8. Parsing the palette again must return the original names.
  std::vector<TileCell> cells = {cell("quote\"back\\slash\x01", 0), cell("snow\u2744", 0)};
  auto r = assemble_tile_response(cells, 1.0, 1);
  ASSERT_TRUE(r.has_value());
  const auto t = testing::decode_tile(encoded(*r));
  EXPECT_EQ(t.biome_palette_json, "[\"quote\\\"back\\\\slash\\u0001\",\"snow\u2744\"]");
  EXPECT_EQ(json::parse(t.biome_palette_json), json({"quote\"back\\slash\x01", "snow\u2744"}));
}

TEST(PreviewTile, PaletteOverflow) {
  std::vector<TileCell> cells;
  // Indices are 16 bits wide, so 65536 biomes use 0 to 65535 in full and one more distinct name
  // has no index left.
  for (int k = 0; k < 65536; ++k) cells.push_back(cell("b" + std::to_string(k), 0));
  auto full = assemble_tile_response(cells, 1.0, 1);
  ASSERT_TRUE(full.has_value());
  EXPECT_EQ(full->biome_indices.back(), 65535);
  cells.push_back(cell("one-more", 0));
  EXPECT_EQ(assemble_tile_response(cells, 1.0, 1).error(), "biome palette overflow");

  std::vector<TileCell> tops;
  // The top-block palette holds one entry less, because index 65535 is the 0xFFFF marker. All
  // cells share the biome "b", so the biome palette cannot be the one that overflows.
  for (int k = 0; k < 65535; ++k) tops.push_back(cell("b", 0, 0, "t" + std::to_string(k)));
  auto top_full = assemble_tile_response(tops, 1.0, 1);
  ASSERT_TRUE(top_full.has_value());
  EXPECT_EQ(top_full->top_block_indices.back(), 65534);
  tops.push_back(cell("b", 0, 0, "one-more"));
  EXPECT_EQ(assemble_tile_response(tops, 1.0, 1).error(), "top-block palette overflow");
}

// The result is an error message, or nullopt for a size that is accepted. Both ends of 1 to 1024
// are included.
TEST(PreviewTile, TileSizeBounds) {
  EXPECT_EQ(check_tile_size(0), "tile_size must be positive");
  EXPECT_EQ(check_tile_size(-5), "tile_size must be positive");
  EXPECT_EQ(check_tile_size(std::numeric_limits<std::int32_t>::min()), "tile_size must be positive");
  EXPECT_EQ(check_tile_size(1), std::nullopt);
  EXPECT_EQ(check_tile_size(1024), std::nullopt);
  EXPECT_EQ(check_tile_size(1025), "tile_size must be <= 1024");
  EXPECT_EQ(check_tile_size(std::numeric_limits<std::int32_t>::max()), "tile_size must be <= 1024");
}

}  // namespace
}  // namespace strandel::worldgen::preview_tile_test
