// Tiles from worlds written by the test helpers: repacking, palettes, light,
// the coverage guards and the command's answers.

#include "world_observatory/world_block_volume.hpp"

#include <gtest/gtest.h>

#include "dispatch/dispatcher.hpp"
#include "world_observatory/commands.hpp"
#include "world_observatory/coverage.hpp"
#include "world_observatory/world_reads.hpp"
#include "tests/support/region_writer.hpp"
#include "tests/support/temp_dir.hpp"
#include "tests/support/world_writer.hpp"

namespace strandel::world_block_volume_test {
namespace {

namespace fs = std::filesystem;
using testing::SectionSpec;
using testing::bytes_of;

// Identity of a world tile that starts at section `min_y` and spans `count` sections. The defaults
// cover sections -4 to 3, so a section's bit in `section_presence` is its Y plus 4.
BlockVolumeTileIdentity world_identity(std::int32_t min_y = -4, std::uint16_t count = 8) {
  return {kTileSourceWorld, 0, 5, 0, 0, min_y, count, "rev", "fp", "res", "minecraft:overworld"};
}

// Runs the decoder straight on chunk NBT bytes, with no region file, coverage or request involved.
// The range passed here decides which sections reach the tile, so a test can decode one chunk
// twice and see a section once inside the range and once outside it.
std::expected<BlockVolumeTileV1, std::string> decode(const std::string& chunk, std::int32_t min_y = -4,
                                                     std::uint16_t count = 8) {
  return decode_generated_chunk_payload(world_identity(min_y, count), bytes_of(chunk));
}

// The block names of present section `n` of a tile.
std::vector<std::string> names_of(const BlockVolumeTileV1& tile, std::size_t n) {
  // The palette size alone fixes the index width, so the tile stores no separate bit count. The
  // result is used unchecked: the tile needs a palette size that `bits_for_palette` accepts, and
  // `n` counts present sections from 0 and is not a section Y.
  const unsigned bits = *bits_for_palette(tile.block_palette.size());
  // The words hold size * 64 / bits entries: 320 words at 5 bits give 4096, one section. Rounding
  // to a multiple of 4096 asks for whole sections only.
  auto indices = *unpack_palette_indices(tile.block_indices, tile.block_indices.size() * 64 / bits / 4096 * 4096, bits);
  std::vector<std::string> out;
  for (std::size_t i = n * 4096; i < (n + 1) * 4096; ++i) out.push_back(tile.block_palette[indices[i]]);
  return out;
}

// Builds a section with one biome and both light arrays present. Sky and block light get different
// fill bytes, so a decoder that swapped the two arrays would show up in the comparisons. 2048
// bytes hold 4 bits for each of the 4096 blocks. `at` maps a column of 0 to 255 and a height to a
// palette index, and callers leave it empty for a one-entry palette.
SectionSpec section_of(std::int32_t y, std::vector<std::string> palette,
                       std::function<std::uint32_t(std::size_t, int)> at) {
  return SectionSpec{.y = y,
                     .palette = std::move(palette),
                     .at = std::move(at),
                     .biomes = {"minecraft:forest"},
                     .sky = std::vector<std::uint8_t>(2048, 0x5A),
                     .light = std::vector<std::uint8_t>(2048, 0x01)};
}

// Seventeen entries are the fewest that need 5 bits, a width that does not divide 64, so the two
// packings differ in size. Without straddling a word holds 12 entries and 4096 of them take 342
// words; with straddling 4096 * 5 / 64 gives 320. Reading one form as the other would shift the
// entries from the thirteenth on.
TEST(WorldBlockVolume, SeventeenEntriesAreReadUnstraddledAndWrittenStraddled) {
  std::vector<std::string> palette;
  for (int i = 0; i < 17; ++i) palette.push_back("minecraft:block_" + std::string(1, char('a' + i)));
  SectionSpec spec = section_of(2, palette, [](std::size_t column, int y) { return std::uint32_t((column + y) % 17); });
  EXPECT_EQ(testing::pack_chunk_entries(std::vector<std::uint32_t>(4096), 5).size(), 342u);
  auto tile = decode(testing::chunk_with_sections({spec}));
  ASSERT_TRUE(tile) << tile.error();
  EXPECT_EQ(tile->block_palette, palette);  // already in byte order
  EXPECT_EQ(tile->block_indices.size(), 320u);
  // Section 2 lies 6 above the range's start at -4, hence bit 6.
  EXPECT_EQ(tile->section_presence, std::vector<std::uint64_t>{1u << 6});
  const auto names = names_of(*tile, 0);
  // The samples take the first block, both sides of the step from layer 0 to layer 1, and the last
  // block. Entry 255 is column 255 at height 0, so index 255 % 17 = 0; entry 256 is column 0 at
  // height 1, so index 1; entry 4095 gives (255 + 15) % 17 = 15.
  for (std::size_t i : {0u, 255u, 256u, 4095u}) EXPECT_EQ(names[i], palette[(i % 256 + i / 256) % 17]) << i;
  EXPECT_EQ(tile->sky_light, std::vector<std::uint8_t>(2048, 0x5A));
  EXPECT_EQ(tile->block_light, std::vector<std::uint8_t>(2048, 0x01));
  EXPECT_TRUE(tile->light_complete);
  EXPECT_TRUE(tile->encode_binary());
}

// A chunk never packs block indices below 4 bits, while the tile uses the fewest that fit, 2 for
// three names. That is 256 words in and 4096 * 2 / 64 = 128 words out, so the width for reading
// can't be taken from the rule for writing.
TEST(WorldBlockVolume, ThreeEntriesAreReadAtFourBitsAndWrittenAtTwo) {
  SectionSpec spec = section_of(0, {"minecraft:stone", "minecraft:air", "minecraft:dirt[snowy=false]"},
                                [](std::size_t column, int y) { return std::uint32_t((column + y) % 3); });
  EXPECT_EQ(testing::pack_chunk_entries(std::vector<std::uint32_t>(4096), 4).size(), 256u);
  auto tile = decode(testing::chunk_with_sections({spec}));
  ASSERT_TRUE(tile) << tile.error();
  EXPECT_EQ(tile->block_palette,
            (std::vector<std::string>{"minecraft:air", "minecraft:dirt[snowy=false]", "minecraft:stone"}));
  EXPECT_EQ(tile->block_indices.size(), 128u);
  // Block 2 has source index 2, which is dirt. Sorting the palette moves dirt to index 1, so the
  // indices must be rewritten along with it; left as they were, this block would come out as
  // stone.
  EXPECT_EQ(names_of(*tile, 0)[2], "minecraft:dirt[snowy=false]");
}

// A tile with no blocks still carries one air entry and one biome, though its index and light
// arrays are empty. All three kinds of air count as air, even mixed within one section.
TEST(WorldBlockVolume, AirSectionsAreDroppedAndTheFallbackBiomeComesFromBelow) {
  auto air_only = [](std::int32_t y) {
    return section_of(y, {"minecraft:air", "minecraft:cave_air", "minecraft:void_air"},
                      [](std::size_t column, int) { return std::uint32_t(column % 3); });
  };
  // Section -6 is below the tile's range, so its stone must not appear, yet its biome is the one
  // expected. The air sections say forest, and the list puts this section between them, so neither
  // their biome nor the first place in the list explains the result.
  SectionSpec below = section_of(-6, {"minecraft:stone"}, {});
  below.biomes = {"minecraft:deep_dark", "minecraft:plains"};
  auto tile = decode(testing::chunk_with_sections({air_only(0), below, air_only(1)}));
  ASSERT_TRUE(tile) << tile.error();
  EXPECT_EQ(tile->block_palette, std::vector<std::string>{"minecraft:air"});
  EXPECT_EQ(tile->biome_palette, std::vector<std::string>{"minecraft:deep_dark"});
  EXPECT_EQ(tile->section_presence, std::vector<std::uint64_t>{0});
  EXPECT_TRUE(tile->block_indices.empty());
  EXPECT_TRUE(tile->sky_light.empty());

  // With no biome found in the chunk the tile falls back to plains and does not fail. Compare the
  // fault table further on, where a section with blocks but no biomes is an error.
  SectionSpec no_biomes = air_only(0);
  no_biomes.biomes.clear();
  tile = decode(testing::chunk_with_sections({no_biomes}));
  ASSERT_TRUE(tile) << tile.error();
  EXPECT_EQ(tile->biome_palette, std::vector<std::string>{"minecraft:plains"});

  // Water and an unnamespaced "air" are blocks.
  for (const char* name : {"minecraft:water", "air"}) {
    tile = decode(testing::chunk_with_sections({section_of(0, {name}, {})}));
    ASSERT_TRUE(tile) << tile.error();
    EXPECT_EQ(tile->block_palette, std::vector<std::string>{name});
    EXPECT_EQ(tile->section_presence, std::vector<std::uint64_t>{1u << 4});
  }
}

// Absent sky light is filled with 0xFF, the brightest value for both blocks in a byte, and
// `light_complete` tells the reader that the array was filled in. The flag needs both things: the
// light arrays in the sections and the chunk's own mark that it is lit.
TEST(WorldBlockVolume, MissingLightIsFullAndIncomplete) {
  SectionSpec spec = section_of(0, {"minecraft:stone"}, {});
  spec.sky.reset();
  auto tile = decode(testing::chunk_with_sections({spec}));
  ASSERT_TRUE(tile) << tile.error();
  EXPECT_EQ(tile->sky_light, std::vector<std::uint8_t>(2048, 0xFF));
  EXPECT_FALSE(tile->light_complete);

  tile = decode(testing::chunk_with_sections({section_of(0, {"minecraft:stone"}, {})}, false));
  ASSERT_TRUE(tile) << tile.error();
  EXPECT_FALSE(tile->light_complete);  // the chunk is not marked lit
}

// Each fault is put into section 1 and decoded twice, once with the section in range and once
// without. Bad packed data or biomes matter only where the tile needs them, but a light array of
// the wrong length fails the decode in both ranges.
TEST(WorldBlockVolume, FaultsInsideTheRangeFailAndOutsideAreIgnored) {
  struct Case {
    const char* name;
    std::function<void(SectionSpec&)> change;
    std::string message;
    bool whole_chunk = false;  // the game refuses the chunk, whatever the range
  };
  // The three-entry block palette is packed at 4 bits and needs 256 words, so 255 is one short. An
  // index of 5 fits in those 4 bits and is caught only by comparing it with the palette size.
  const Case cases[] = {
      {"sky light of 2047 bytes", [](SectionSpec& s) { s.sky = std::vector<std::uint8_t>(2047, 0); },
       "NBT_LIGHT_DATA_INVALID: section 1 SkyLight must contain 2048 bytes.", true},
      {"block light of 4096 bytes", [](SectionSpec& s) { s.light = std::vector<std::uint8_t>(4096, 0); },
       "NBT_LIGHT_DATA_INVALID: section 1 BlockLight must contain 2048 bytes.", true},
      {"data cut short", [](SectionSpec& s) { s.data_words = 255; },
       "NBT_BLOCK_DATA_TRUNCATED: Packed block-state data is truncated."},
      {"biome data cut short",
       [](SectionSpec& s) {
         // Three biomes need 2 bits for each of the section's 64 cells, 128 bits or two words, so
         // a single word is too short.
         s.biomes = {"minecraft:a", "minecraft:b", "minecraft:c"};
         s.biome_data_words = 1;
       },
       "NBT_BIOME_DATA_TRUNCATED: Packed biome data is truncated."},
      {"index beyond the palette", [](SectionSpec& s) { s.at = [](std::size_t c, int) { return c == 9 ? 5u : 1u; }; },
       "NBT_PALETTE_INDEX_INVALID: packed block-state index 5 is outside the palette."},
      {"no biomes", [](SectionSpec& s) { s.biomes.clear(); },
       "NBT_BIOMES_MISSING: non-air section 1 has no biome palette."},
      {"biome index beyond the palette",
       [](SectionSpec& s) {
         s.biomes = {"minecraft:a", "minecraft:b", "minecraft:c"};
         // Index 3 is the one value that 2 bits can hold and a three-entry palette lacks.
         s.biome_at = [](std::size_t cell) { return cell == 3 ? 3u : 0u; };
       },
       "NBT_BIOME_PALETTE_INDEX_INVALID: packed biome index 3 is outside the palette."},
  };
  for (const auto& c : cases) {
    // The indices alternate between 1 and 2 and never pick air at index 0. The section therefore
    // counts as non-air, and can't be dropped before its biomes are looked at.
    SectionSpec spec = section_of(1, {"minecraft:air", "minecraft:stone", "minecraft:dirt"},
                                  [](std::size_t column, int) { return std::uint32_t(column % 2 + 1); });
    c.change(spec);
    const std::string chunk = testing::chunk_with_sections({spec});
    // Six sections from -4 reach up to 1, so the faulty section is the top one in the range. The
    // second range starts at 2, directly above it.
    auto inside = decode(chunk, -4, 6);
    ASSERT_FALSE(inside) << c.name;
    EXPECT_EQ(inside.error(), c.message) << c.name;
    auto outside = decode(chunk, 2, 4);
    if (c.whole_chunk) {
      ASSERT_FALSE(outside) << c.name;
      EXPECT_EQ(outside.error(), c.message) << c.name;
    } else {
      EXPECT_TRUE(outside) << c.name << ": " << outside.error();
    }
  }
  // A one-entry palette needs no data, however short.
  SectionSpec single = section_of(0, {"minecraft:stone"}, {});
  EXPECT_TRUE(decode(testing::chunk_with_sections({single})));
}

TEST(WorldBlockVolume, IdentityAndRangeChecks) {
  BlockVolumeTileIdentity preview = world_identity();
  preview.source_kind = kTileSourcePreview;
  const std::string chunk = testing::chunk_with_sections({section_of(0, {"minecraft:stone"}, {})});
  EXPECT_EQ(decode_generated_chunk_payload(preview, bytes_of(chunk)).error(),
            "Generated Anvil decoding requires a generated tile identity.");
  // Starting 2 below the largest 32-bit value, a range of 8 would end past it. The check has to
  // come before the addition is relied on, since signed overflow is undefined and a wrapped end
  // would describe another range.
  EXPECT_EQ(decode(chunk, std::numeric_limits<std::int32_t>::max() - 2, 8).error(),
            "Block volume tile section range overflowed.");
  EXPECT_EQ(decode("").error(), "NBT_TRUNCATED: Chunk NBT ended unexpectedly.");
}

// The later section replaces the earlier one completely: stone is gone from the palette, not just
// unused. Encoding is checked as well, because two entries for one Y would leave more index data
// than the presence bits account for.
TEST(WorldBlockVolume, OfTwoSectionsOfOneYTheLastStandsAsInTheGame) {
  SectionSpec a = section_of(0, {"minecraft:stone"}, {});
  SectionSpec b = section_of(0, {"minecraft:dirt"}, {});
  auto tile = decode(testing::chunk_with_sections({a, b}));
  ASSERT_TRUE(tile) << tile.error();
  EXPECT_EQ(tile->block_palette, (std::vector<std::string>{"minecraft:dirt"}));
  EXPECT_TRUE(tile->encode_binary().has_value());
}

TEST(WorldBlockVolume, SectionsOutsideTheDimensionAreLeftOutWhateverTheRange) {
  const std::string chunk = testing::chunk_with_sections(
      {section_of(0, {"minecraft:stone"}, {}), section_of(20, {"minecraft:dirt"}, {})});
  // The tile's 128 sections from -4 take in section 20, so only the extra limit of 0 to 15 can
  // leave the dirt out. The second decode has no such limit and finds both names.
  auto nether = decode_generated_chunk_payload(world_identity(-4, 128), bytes_of(chunk),
                                               ChunkDecodeOptions{SectionRange{0, 15}});
  ASSERT_TRUE(nether) << nether.error();
  EXPECT_EQ(nether->block_palette, (std::vector<std::string>{"minecraft:stone"}));
  auto any = decode(chunk, -4, 128);
  ASSERT_TRUE(any) << any.error();
  EXPECT_EQ(any->block_palette, (std::vector<std::string>{"minecraft:dirt", "minecraft:stone"}));
}

// A small world on disk and a request that matches it. The loader compares the request's
// fingerprint and revision with the world, so a test that rewrites the region must scan it again
// and store the new revision, or its load is refused as out of date.
class WorldTiles : public ::testing::Test {
 protected:
  // The files must exist before the scan, as the two expected values come from what it finds. A
  // failed assertion here keeps the test body from running with an empty request.
  void SetUp() override {
    testing::write_level_dat(world);
    write_region({{0, 0}, {1, 0}});
    auto coverage = scan_coverage(world, "minecraft:overworld", "region");
    ASSERT_TRUE(coverage) << coverage.error();
    request.expected_world_fingerprint = coverage->world_fingerprint;
    request.expected_coverage_revision = coverage->world_revision;
  }
  // The hook is set through a free function and outlives the fixture, while the lambda given to it
  // refers to the fixture's members. It is cleared after each test so that a later read can't call
  // into a destroyed object.
  void TearDown() override { set_after_tile_reads_hook(nullptr); }

  // Replaces region 0,0 with just the chunks listed, so calling it again with another list changes
  // the header and with it the coverage revision.
  void write_region(std::vector<std::pair<int, int>> chunks) {
    testing::RegionWriter writer;
    for (auto [x, z] : chunks) writer.put(testing::chunk_index(x, z), testing::encode_nbt(testing::chunk_nbt(x, z, 4, 3)));
    writer.write(world / "region", 0, 0);
  }

  std::expected<std::vector<BlockVolumeTileV1>, std::string> load(const ChunkSet& chunks) {
    return load_generated_block_volume_tiles(world, "minecraft:overworld", "region", request, chunks);
  }

  testing::TempDir tmp;
  fs::path world = tmp.path() / "world";
  // The two empty strings are filled in by `SetUp`. The spaces around the catalogue name are
  // deliberate input: the tile is expected to carry it trimmed.
  GeneratedTileRequest request{"", "", " catalogue-1 ", 77, -4, 4};
};

// The set folds the repeated chunk into one and puts 0,0 ahead of 1,0, whatever the order of the
// list, which is why the second tile is chunk 1. Chunk 5,5 was never written and is left out
// without an error. A presence of 0xF means that all four requested sections hold blocks.
TEST_F(WorldTiles, ReadsGeneratedChunksAndLeavesOutTheOthers) {
  auto tiles = load({{1, 0}, {0, 0}, {5, 5}, {1, 0}});
  ASSERT_TRUE(tiles) << tiles.error();
  ASSERT_EQ(tiles->size(), 2u);
  const auto& id = (*tiles)[1].identity;
  EXPECT_EQ(id.chunk_x, 1);
  EXPECT_EQ(id.generation_id, 77u);
  EXPECT_EQ(id.source_revision, request.expected_coverage_revision);
  EXPECT_EQ(id.source_fingerprint, request.expected_world_fingerprint);
  EXPECT_EQ(id.resource_revision, "catalogue-1");
  EXPECT_EQ(id.dimension_id, "minecraft:overworld");
  EXPECT_EQ((*tiles)[0].section_presence, std::vector<std::uint64_t>{0xF});

  // Nine chunks are the most that one batch accepts. None of these exist, and the answer is an
  // empty list and not a failure.
  ChunkSet nine;
  for (int i = 0; i < 9; ++i) nine.insert({i + 10, 0});
  EXPECT_TRUE(load(nine)->empty());
}

// An empty message in the table checks only that the load is refused. For the two mismatches the
// full text holds values known at run time, so it is compared after the loop.
TEST_F(WorldTiles, RefusesBeforeReading) {
  struct Case {
    const char* name;
    std::function<void(GeneratedTileRequest&, ChunkSet&)> change;
    std::string message;
  };
  const Case cases[] = {
      {"0 sections", [](auto& r, auto&) { r.section_count = 0; },
       "Block volume tile section count must be between 1 and 128."},
      {"129 sections", [](auto& r, auto&) { r.section_count = 129; },
       "Block volume tile section count must be between 1 and 128."},
      {"blank resource revision", [](auto& r, auto&) { r.resource_revision = "  "; },
       "Block volume tile resource revision is required."},
      {"no chunk", [](auto&, auto& c) { c.clear(); }, "Block volume tile batch must contain between 1 and 9 unique chunks."},
      {"ten chunks",
       [](auto&, auto& c) {
         // The set already holds chunk 0,0, so these ten bring it to eleven, past the limit of
         // nine.
         for (int i = 0; i < 10; ++i) c.insert({i, 3});
       },
       "Block volume tile batch must contain between 1 and 9 unique chunks."},
      {"another world", [](auto& r, auto&) { r.expected_world_fingerprint = "abc"; }, ""},
      {"another revision", [](auto& r, auto&) { r.expected_coverage_revision = "def"; }, ""},
  };
  for (const auto& c : cases) {
    GeneratedTileRequest r = request;
    ChunkSet chunks{{0, 0}};
    c.change(r, chunks);
    auto out = load_generated_block_volume_tiles(world, "minecraft:overworld", "region", r, chunks);
    ASSERT_FALSE(out) << c.name;
    if (!c.message.empty()) {
      EXPECT_EQ(out.error(), c.message) << c.name;
    }
  }
  GeneratedTileRequest r = request;
  r.expected_world_fingerprint = "abc";
  EXPECT_EQ(load_generated_block_volume_tiles(world, "minecraft:overworld", "region", r, {{0, 0}}).error(),
            "World fingerprint changed: expected abc, actual " + request.expected_world_fingerprint);
  r = request;
  r.expected_coverage_revision = "def";
  EXPECT_EQ(load_generated_block_volume_tiles(world, "minecraft:overworld", "region", r, {{0, 0}}).error(),
            "Generated Coverage revision changed: expected def, actual " + request.expected_coverage_revision);
  // The level of detail is checked before the world is touched.
  EXPECT_EQ(load_generated_block_volume_tile(tmp.path() / "nowhere", "d", "region", request, 0, 0, 1).error(),
            "Full generated block-volume transport currently supports only LOD 0.");
}

// The hook runs between reading the chunks and the final check, and adds chunk 2,0 to the region.
// The requested chunk 0,0 has the same content as before, yet the whole answer is refused, since
// the revision it would be labelled with no longer describes the world.
TEST_F(WorldTiles, AHeaderChangedAroundTheReadsRefusesTheAnswer) {
  set_after_tile_reads_hook([&] { write_region({{0, 0}, {1, 0}, {2, 0}}); });
  EXPECT_EQ(load({{0, 0}}).error(), "Generated Coverage changed while the block volume was being read; request again.");
}

// This loader takes an identity as a template and no expected fingerprint or revision. The chunk
// position and the dimension come from the other arguments, so "ignored" and chunk 0 are
// overwritten, while the source kind is kept and must be preview.
TEST_F(WorldTiles, DisposableWorldsAreReadAsPreviewTiles) {
  BlockVolumeTileIdentity identity{kTileSourcePreview, 0, 3, 0, 0, -4, 2, "preview:1", "pf", "res", "ignored"};
  auto tiles = load_disposable_block_volume_tiles(world, "orven_vantrel:vantrel", "region", identity, {{1, 0}});
  ASSERT_TRUE(tiles) << tiles.error();
  ASSERT_EQ(tiles->size(), 1u);
  EXPECT_EQ((*tiles)[0].identity.source_kind, kTileSourcePreview);
  EXPECT_EQ((*tiles)[0].identity.dimension_id, "orven_vantrel:vantrel");
  EXPECT_EQ((*tiles)[0].identity.chunk_x, 1);
  identity.source_kind = kTileSourceWorld;
  EXPECT_EQ(load_disposable_block_volume_tiles(world, "d", "region", identity, {{1, 0}}).error(),
            "Disposable Preview decoding requires Preview tile identity.");
}

// The chunks differ only in X and in how they are stored: three compressions inside the region
// file and two in external records. The first tile serves as the reference for the others, so the
// size check must come first to show that none was left out.
TEST_F(WorldTiles, EveryWayAChunkIsStoredMakesTheSameTile) {
  using testing::ChunkCompression;
  auto full = [](std::int32_t x) { return testing::encode_nbt(testing::chunk_nbt(x, 0, 4, 3)); };
  testing::RegionWriter()
      .put(testing::chunk_index(0, 0), full(0), ChunkCompression::zlib)
      .put(testing::chunk_index(1, 0), full(1), ChunkCompression::lz4)
      .put(testing::chunk_index(2, 0), full(2), ChunkCompression::none)
      .put_external(testing::chunk_index(3, 0), full(3), ChunkCompression::lz4)
      .put_external(testing::chunk_index(4, 0), full(4), ChunkCompression::gzip)
      .write(world / "region", 0, 0);
  auto coverage = scan_coverage(world, "minecraft:overworld", "region");
  // The region was rewritten after `SetUp`, so the revision must be replaced before loading. The
  // fingerprint from `SetUp` is still the right one.
  request.expected_coverage_revision = coverage->world_revision;
  auto tiles = load({{0, 0}, {1, 0}, {2, 0}, {3, 0}, {4, 0}});
  ASSERT_TRUE(tiles) << tiles.error();
  ASSERT_EQ(tiles->size(), 5u);
  for (const auto& tile : *tiles) {
    EXPECT_EQ(tile.block_palette, (*tiles)[0].block_palette) << tile.identity.chunk_x;
    EXPECT_EQ(tile.block_indices, (*tiles)[0].block_indices) << tile.identity.chunk_x;
    EXPECT_EQ(tile.sky_light, (*tiles)[0].sky_light) << tile.identity.chunk_x;
  }
}

// Two separate checks are needed. Chunk 1,0 is pointed at sector 2, the first after the two header
// sectors, which chunk 0,0 already occupies. Chunk 2,0 has sectors of its own, so only the
// position written inside its data gives the mismatch away.
TEST_F(WorldTiles, ALyingHeaderIsRefusedNeverShownAsAnotherChunk) {
  testing::RegionWriter()
      .put(testing::chunk_index(0, 0), testing::encode_nbt(testing::chunk_nbt(0, 0, 4, 3)))
      .set_location(testing::chunk_index(1, 0), 2, 1)
      .put(testing::chunk_index(2, 0), testing::encode_nbt(testing::chunk_nbt(0, 0, 4, 3)))
      .write(world / "region", 0, 0);
  auto coverage = scan_coverage(world, "minecraft:overworld", "region");
  request.expected_coverage_revision = coverage->world_revision;
  EXPECT_EQ(load({{1, 0}}).error(),
            "CHUNK_SECTORS_OVERLAP: Chunk record shares its sectors with chunk 0, 0; the region header is damaged.");
  EXPECT_EQ(load({{2, 0}}).error(),
            "CHUNK_POSITION_MISMATCH: Chunk data says it is chunk 0, 0 but is stored as chunk 2, 0.");
}

// Sends the same world through the registered command, which adds argument parsing, the run check
// and the binary encoding to what the loader tests cover.
class TileCommand : public WorldTiles {
 protected:
  // The run tracker has to be in the shared state before a command asks for it, and the table has
  // to be filled before it is moved into the dispatcher.
  TileCommand() {
    CommandTable table;
    register_world_observatory_commands(table);
    auto state = std::make_shared<SharedState>();
    state->manage(std::make_shared<WorldReadRuns>());
    dispatcher.emplace(std::move(table), CommandEnv{AppHandle{}, state}, TaskRuntimeOptions{.runtime_workers = 1});
  }
  // Reads the request when called, so a test that changes the revision must do so before building
  // its arguments. The generation id is the largest unsigned 64-bit value, which neither a signed
  // integer nor a double could carry exactly.
  json args(std::int32_t x) {
    return {{"worldRoot", world.string()},  {"dimensionId", "minecraft:overworld"},
            {"regionRoot", "region"},       {"expectedWorldFingerprint", request.expected_world_fingerprint},
            {"expectedCoverageRevision", request.expected_coverage_revision},
            {"resourceRevision", "none"},   {"generationId", 18446744073709551615ull},
            {"chunkX", x},                  {"chunkZ", 0},
            {"minSectionY", -4},            {"sectionCount", 4},
            {"lod", 0}};
  }
  std::optional<Dispatcher> dispatcher;
};

TEST_F(TileCommand, AnswersTheTileBytesOrTheMessage) {
  auto bytes = dispatcher->call_sync("load_world_observatory_block_tile", args(1));
  ASSERT_TRUE(bytes) << bytes.error();
  const auto& data = std::get<Bytes>(*bytes).data;
  EXPECT_EQ(std::string(data.begin(), data.begin() + 7), "QRNBTV1");
  EXPECT_EQ(data[10], 0xFF);  // the generation id travels unchanged

  // A request for one chunk reports a missing chunk as an error, unlike the batch loader, which
  // leaves it out.
  EXPECT_EQ(dispatcher->call_sync("load_world_observatory_block_tile", args(-7)).error(), "Chunk -7,0 is not generated.");
}

// Run 9 is made current for the layer, so a read tagged 8 is stopped and one tagged 9 goes
// through. Setting run 3 afterwards must not lower the current run, or run 9 would lose its place
// to a message that arrived late.
TEST_F(TileCommand, AReadOfAnOlderRunStopsBeforeItsChunk) {
  ASSERT_TRUE(dispatcher->call_sync("set_current_world_observatory_read", {{"readLayer", "worlds-chunk"}, {"readRunId", 9}}));
  json older = args(1);
  older.update({{"readLayer", "worlds-chunk"}, {"readRunId", 8}});
  EXPECT_EQ(dispatcher->call_sync("load_world_observatory_block_tile", older).error(), kWorldReadStopped);
  json current = args(1);
  current.update({{"readLayer", "worlds-chunk"}, {"readRunId", 9}});
  EXPECT_TRUE(dispatcher->call_sync("load_world_observatory_block_tile", current));
  // An older run set late leaves the newer one current.
  ASSERT_TRUE(dispatcher->call_sync("set_current_world_observatory_read", {{"readLayer", "worlds-chunk"}, {"readRunId", 3}}));
  EXPECT_TRUE(dispatcher->call_sync("load_world_observatory_block_tile", current));
}

// Section -1 is the top one of the four requested. Getting bytes back shows that the duplicate
// also passes the binary encoding at the end of the command, not only the decoder.
TEST_F(TileCommand, TwoSectionsOfOneYAnswerATileOfTheLast) {
  testing::RegionWriter()
      .put(0, testing::chunk_with_sections({section_of(-1, {"minecraft:stone"}, {}), section_of(-1, {"minecraft:dirt"}, {})}))
      .write(world / "region", 0, 0);
  auto coverage = scan_coverage(world, "minecraft:overworld", "region");
  request.expected_coverage_revision = coverage->world_revision;
  auto answer = dispatcher->call_sync("load_world_observatory_block_tile", args(0));
  ASSERT_TRUE(answer) << answer.error();
  EXPECT_TRUE(std::holds_alternative<Bytes>(*answer));
}

}  // namespace
}  // namespace strandel::world_block_volume_test
