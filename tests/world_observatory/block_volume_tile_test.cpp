// The tile format: packing, the checks every tile must pass, the binary form.

#include "world_observatory/block_volume_tile.hpp"

#include <gtest/gtest.h>

#include <functional>
#include <random>

namespace strandel {
namespace {

// One present section of air and stone over one biome, at slot 0 of 1.
BlockVolumeTileV1 small_tile() {
  // The starting point for the validation cases: valid as built, so a change made to it is the
  // sole cause of a failure. The sizes belong together, and changing the palettes, the presence or
  // the section count usually calls for other payload lengths.
  BlockVolumeTileV1 tile;
  tile.identity = {kTileSourceWorld, 0, 9, -3, 4, -4, 1, "r", "f", "c", "d"};
  tile.block_palette = {"minecraft:air", "minecraft:stone"};
  tile.biome_palette = {"minecraft:plains"};
  tile.section_presence = {1};
  // A section has 16 * 16 * 16 = 4096 blocks. With two palette entries one bit per block is
  // enough, which makes 64 words.
  std::vector<std::uint32_t> blocks(4096, 0);
  // A single block uses palette entry 1. Without it, removing that entry from the palette would
  // leave a valid tile and the case for an index beyond the palette would fail.
  blocks[17] = 1;
  tile.block_indices = *pack_palette_indices(blocks, 1);
  // Biomes are stored per cell of 4 * 4 * 4 blocks, so a section has 64 of them. Even a palette of
  // one entry takes one bit each, which fills exactly one word.
  tile.biome_indices = *pack_palette_indices(std::vector<std::uint32_t>(64, 0), 1);
  // Light takes half a byte per block, so 4096 blocks need 2048 bytes for each kind of light.
  tile.sky_light.assign(2048, 0xFF);
  tile.block_light.assign(2048, 0);
  return tile;
}

TEST(BlockVolumeTile, PackingFollowsTheWorkedExamples) {
  // The first index takes the lowest bits: 1 + (2 << 2) + (0 << 4) + (1 << 6) = 1 + 8 + 0 + 64 =
  // 73, which is 0x49.
  EXPECT_EQ(*pack_palette_indices(std::vector<std::uint32_t>{1, 2, 0, 1}, 2), std::vector<std::uint64_t>{0x49});

  std::vector<std::uint32_t> indices(13, 0);
  indices[12] = 22;  // starts at bit 60: 0110 ends word 0, the top bit opens word 1
  auto words = *pack_palette_indices(indices, 5);
  // 13 indices of 5 bits are 65 bits, one more than a word holds. The index that crosses the
  // border is split instead of being moved to the next word.
  ASSERT_EQ(words.size(), 2u);
  EXPECT_EQ(words[0], std::uint64_t(0x6) << 60);
  EXPECT_EQ(words[1], 1u);
  EXPECT_EQ(unpack_palette_indices(words, 13, 5)->at(12), 22u);

  // Too large a value is refused and not cut to its low bits, which would silently turn 4 into 0.
  // The widths allowed are 1 to 32.
  EXPECT_EQ(pack_palette_indices(std::vector<std::uint32_t>{4}, 2).error(), "Palette index 4 does not fit in 2 bits.");
  EXPECT_EQ(pack_palette_indices(std::vector<std::uint32_t>{0}, 0).error(), "Packed palette bit width is invalid.");
  EXPECT_EQ(pack_palette_indices(std::vector<std::uint32_t>{0}, 33).error(), "Packed palette bit width is invalid.");
  // 64 indices of 3 bits are 192 bits, exactly three words. A fourth word is an error and not
  // ignored, so one content has one length.
  EXPECT_EQ(unpack_palette_indices(std::vector<std::uint64_t>(4), 64, 3).error(), "Packed palette word count is invalid.");
  EXPECT_EQ(unpack_palette_indices(std::vector<std::uint64_t>(3), 64, 3)->size(), 64u);
  // 2^60 times 32 is 2^65, which wraps to 0 in 64 bits. Without the overflow check the empty input
  // would seem to have the right length, and a huge result would be requested.
  EXPECT_EQ(unpack_palette_indices({}, std::size_t(1) << 60, 32).error(), "Packed palette length overflowed.");
}

TEST(BlockVolumeTile, EveryWidthRoundTripsWithExactWordCounts) {
  // The fixed seed gives the same numbers on each run, so a failure can be repeated.
  std::mt19937_64 random(7);
  for (unsigned bits = 1; bits <= 32; ++bits) {
    // Covers empty input, the counts around a full word and the size of a section.
    for (std::size_t count : {0u, 1u, 63u, 64u, 65u, 4096u}) {
      std::vector<std::uint32_t> indices(count);
      // Needs 64 bits: for a width of 32 the limit is 2^32, which does not fit in a 32-bit number.
      const std::uint64_t limit = std::uint64_t(1) << bits;
      for (auto& v : indices) v = static_cast<std::uint32_t>(random() % limit);
      auto words = pack_palette_indices(indices, bits);
      ASSERT_TRUE(words) << words.error();
      // Rounds up to whole words. 65 indices of 5 bits are 325 bits, and (325 + 63) / 64 gives 6;
      // a count of 0 gives 0 words.
      EXPECT_EQ(words->size(), (count * bits + 63) / 64) << bits << " " << count;
      EXPECT_EQ(*unpack_palette_indices(*words, count, bits), indices) << bits << " " << count;
    }
  }
  EXPECT_EQ(pack_palette_indices(std::vector<std::uint32_t>(4096), 5)->size(), 320u);
}

// The width has to hold the largest index, which is the size minus one: 17 entries reach index 16
// and need 5 bits, and 65536 entries reach 65535 and need 16. A single entry would need none but
// gets 1, because packing refuses a width of 0.
TEST(BlockVolumeTile, PaletteWidths) {
  EXPECT_EQ(*bits_for_palette(1), 1u);
  EXPECT_EQ(*bits_for_palette(2), 1u);
  EXPECT_EQ(*bits_for_palette(3), 2u);
  EXPECT_EQ(*bits_for_palette(17), 5u);
  EXPECT_EQ(*bits_for_palette(65536), 16u);
  EXPECT_EQ(bits_for_palette(0).error(), "Palette size is outside the supported range.");
  EXPECT_EQ(bits_for_palette(65537).error(), "Palette size is outside the supported range.");
}

TEST(BlockVolumeTile, ValidationTable) {
  struct Case {
    const char* name;
    std::function<void(BlockVolumeTileV1&)> change;
    std::string message;  // empty: valid
  };
  // The payload lengths follow from the number of present sections, so clearing the presence means
  // emptying all four payloads too. The presence keeps its number of words, which depends on the
  // declared sections.
  auto no_sections = [](BlockVolumeTileV1& t) {
    t.section_presence.assign(t.section_presence.size(), 0);
    t.block_indices.clear();
    t.biome_indices.clear();
    t.sky_light.clear();
    t.block_light.clear();
  };
  // Most limits are tested from both sides, with the last accepted value and the first refused
  // one. Several changes break more than one rule, so the message also fixes the order of the
  // checks: with 65,537 palette entries the packed words no longer fit either, but the palette is
  // reported. A no-break space counts as blank.
  const Case cases[] = {
      {"as built", [](BlockVolumeTileV1&) {}, ""},
      {"blank source revision", [](BlockVolumeTileV1& t) { t.identity.source_revision = " \u00a0"; },
       "Block volume tile identity is incomplete."},
      {"blank fingerprint", [](BlockVolumeTileV1& t) { t.identity.source_fingerprint = ""; },
       "Block volume tile identity is incomplete."},
      {"blank resource revision", [](BlockVolumeTileV1& t) { t.identity.resource_revision = "\t"; },
       "Block volume tile identity is incomplete."},
      {"blank dimension", [](BlockVolumeTileV1& t) { t.identity.dimension_id = " "; },
       "Block volume tile identity is incomplete."},
      {"0 sections", [](BlockVolumeTileV1& t) { t.identity.section_count = 0; },
       "Block volume tile section count is outside the supported range."},
      {"128 sections",
       [&](BlockVolumeTileV1& t) {
         t.identity.section_count = 128;
         // 128 sections need two words of 64 bits. Just one section is present, so the payload of
         // the small tile still fits.
         t.section_presence = {1, 0};
       },
       ""},
      {"129 sections",
       [](BlockVolumeTileV1& t) {
         t.identity.section_count = 129;
         // Three words are the right length for 129 sections, which leaves the count itself as the
         // reason for the refusal.
         t.section_presence = {1, 0, 0};
       },
       "Block volume tile section count is outside the supported range."},
      {"presence words short", [](BlockVolumeTileV1& t) { t.identity.section_count = 65; },
       "Block volume tile section-presence length is invalid."},
      {"presence bit beyond the range",
       [](BlockVolumeTileV1& t) {
         t.identity.section_count = 65;
         // With 65 sections the second word has one valid bit, its lowest. The value 2 sets the
         // bit after it, for a section that does not exist.
         t.section_presence = {1, 2};
       },
       "Block volume tile section presence exceeds its declared range."},
      {"64 sections, top bit set",
       [](BlockVolumeTileV1& t) {
         t.identity.section_count = 64;
         // Bit 63 is the last slot of a full word. It is still one present section, so the payload
         // fits without change.
         t.section_presence = {std::uint64_t(1) << 63};
       },
       ""},
      {"empty block palette", [](BlockVolumeTileV1& t) { t.block_palette.clear(); },
       "Block volume tile block-state palette size is invalid."},
      {"65,536 block entries",
       [&](BlockVolumeTileV1& t) {
         // A palette of 65536 entries takes 16 bits per block, which the one-bit payload does not
         // match. With no sections present the size of the palette is tested alone.
         no_sections(t);
         t.block_palette.resize(65536, "minecraft:stone");
       },
       ""},
      {"65,537 block entries", [](BlockVolumeTileV1& t) { t.block_palette.resize(65537, "minecraft:stone"); },
       "Block volume tile block-state palette size is invalid."},
      {"65,537 biome entries", [](BlockVolumeTileV1& t) { t.biome_palette.resize(65537, "minecraft:plains"); },
       "Block volume tile biome palette size is invalid."},
      {"entry of 16,384 bytes", [](BlockVolumeTileV1& t) { t.block_palette[1] = std::string(16384, 's'); }, ""},
      {"entry of 16,385 bytes", [](BlockVolumeTileV1& t) { t.block_palette[1] = std::string(16385, 's'); },
       "Block volume tile block-state palette contains an invalid entry."},
      {"blank biome entry", [](BlockVolumeTileV1& t) { t.biome_palette[0] = " "; },
       "Block volume tile biome palette contains an invalid entry."},
      {"identity text of 4097 bytes", [](BlockVolumeTileV1& t) { t.identity.dimension_id = std::string(4097, 'd'); },
       ""},
      {"too many words", [](BlockVolumeTileV1& t) { t.block_indices.resize(4194305); },
       "Block volume tile payload exceeds a bounded vector limit."},
      {"block words short", [](BlockVolumeTileV1& t) { t.block_indices.pop_back(); },
       "Packed palette word count is invalid."},
      {"index beyond the block palette", [](BlockVolumeTileV1& t) { t.block_palette.pop_back(); },
       "Block volume tile packed block-state index is outside its palette."},
      {"index beyond the biome palette",
       [](BlockVolumeTileV1& t) {
         t.biome_palette = {"a", "b", "c"};
         // Three entries take 2 bits, and 2 bits can also hold 3, one past the last index. The
         // packing is correct, so the fault shows when the values are compared with the palette.
         t.biome_indices = *pack_palette_indices(std::vector<std::uint32_t>(64, 3), 2);
       },
       "Block volume tile packed biome index is outside its palette."},
      {"light of 2047 bytes", [](BlockVolumeTileV1& t) { t.sky_light.pop_back(); },
       "Block volume tile light payload length is invalid."},
      {"block light of 2047 bytes", [](BlockVolumeTileV1& t) { t.block_light.pop_back(); },
       "Block volume tile light payload length is invalid."},
      {"no present section", no_sections, ""},
  };
  for (const auto& c : cases) {
    // A new tile for each case, so no change carries over into the next one.
    BlockVolumeTileV1 tile = small_tile();
    c.change(tile);
    auto checked = tile.validate();
    if (c.message.empty()) {
      EXPECT_TRUE(checked) << c.name << ": " << checked.error();
    } else {
      ASSERT_FALSE(checked) << c.name;
      EXPECT_EQ(checked.error(), c.message) << c.name;
      // The encoder has to refuse with the same message, so a tile that fails the checks cannot be
      // written out.
      EXPECT_EQ(tile.encode_binary().error(), c.message) << c.name;
    }
  }
}

// The limit of 4096 bytes for identity texts belongs to the binary form and is not part of
// validate(). A caller cannot conclude from a passed check that encoding will succeed.
TEST(BlockVolumeTile, AnOverlongIdentityTextPassesTheChecksButNotTheEncoder) {
  BlockVolumeTileV1 tile = small_tile();
  tile.identity.source_revision = std::string(4097, 'r');
  EXPECT_TRUE(tile.validate());
  EXPECT_EQ(tile.encode_binary().error(), "Block volume tile string exceeds its bounded length.");
  tile.identity.source_revision = std::string(4096, 'r');
  EXPECT_TRUE(tile.encode_binary());
}

TEST(BlockVolumeTile, TheSmallestTileIs99Bytes) {
  BlockVolumeTileV1 tile;
  // The bytes of the generation all differ and the coordinates include negative numbers, so a
  // wrong byte order or a wrong sign shows up in the comparison. Texts and palette entries have
  // one byte each, since blank ones are refused.
  tile.identity = {kTileSourcePreview, 2, 0x0102030405060708ull, -1, 2, -3, 5, "a", "b", "c", "d"};
  tile.block_palette = {"x"};
  tile.biome_palette = {"y"};
  // Five sections are declared and none is present, so the presence still takes one word while the
  // packed indices and the light are empty.
  tile.section_presence = {0};
  tile.light_complete = true;
  auto bytes = tile.encode_binary();
  ASSERT_TRUE(bytes) << bytes.error();
  // Numbers are written lowest byte first, and -3 becomes FD FF FF FF. Each text and list is
  // preceded by its length in four bytes, even when it is empty. The groups add up to 8 + 2 + 8 +
  // 14 + 20 + 9 + 12 + 12 + 9 + 4 + 1 = 99, and the last byte is light_complete.
  const std::vector<std::uint8_t> expected = {
      'Q', 'R', 'N', 'B', 'T', 'V', '1', 0,                            // magic
      1, 2,                                                            // kind, lod
      8, 7, 6, 5, 4, 3, 2, 1,                                          // generation
      0xFF, 0xFF, 0xFF, 0xFF, 2, 0, 0, 0, 0xFD, 0xFF, 0xFF, 0xFF, 5, 0,  // x, z, min y, count
      1, 0, 0, 0, 'a', 1, 0, 0, 0, 'b', 1, 0, 0, 0, 'c', 1, 0, 0, 0, 'd',
      1, 0, 0, 0, 1, 0, 0, 0, 'x',                  // block palette
      1, 0, 0, 0, 0, 0, 0, 0, 0, 0, 0, 0,           // presence
      0, 0, 0, 0, 0, 0, 0, 0, 0, 0, 0, 0,           // block words, sky, block light
      1, 0, 0, 0, 1, 0, 0, 0, 'y',                  // biome palette
      0, 0, 0, 0,                                   // biome words
      1};
  EXPECT_EQ(bytes->size(), 99u);
  EXPECT_EQ(*bytes, expected);
}

}  // namespace
}  // namespace strandel
