// Surface Truth over worlds written by the test helpers.

#include "world_observatory/surface_record.hpp"

#include <gtest/gtest.h>

#include <algorithm>
#include <bit>
#include <limits>

#include "dispatch/task_runtime.hpp"
#include "world_observatory/coverage.hpp"
#include "world_observatory/region_file.hpp"
#include "world_observatory/world_block_volume.hpp"
#include "tests/support/nbt_writer.hpp"
#include "tests/support/region_writer.hpp"
#include "tests/support/temp_dir.hpp"
#include "tests/support/world_writer.hpp"

namespace strandel::surface_test {
namespace {

namespace fs = std::filesystem;
using testing::Nbt;
using testing::RegionWriter;
namespace tag = testing::nbt_tag;

// The ends of the 32-bit range, for bounds whose width or product no longer fits the type.
constexpr std::int32_t kMin = std::numeric_limits<std::int32_t>::min();
constexpr std::int32_t kMax = std::numeric_limits<std::int32_t>::max();

using testing::SectionSpec;
constexpr auto& section = testing::section_nbt;
std::string chunk(std::vector<SectionSpec> specs, bool lit = true) {
  return testing::chunk_with_sections(std::move(specs), lit);
}

// Looks through the handles so that comparisons see the text and not which object holds it; the
// budget test further down compares the handles instead.
std::vector<std::string> texts(const std::vector<SurfaceText>& list) {
  std::vector<std::string> out;
  for (const auto& text : list) out.push_back(*text);
  return out;
}

// Sections listed out of Y order: the middle one first, then the highest,
// then the lowest.
std::string mixed_chunk(bool lit = true) {
  // Columns 0 to 3 get one block each at their own height: stone, water, waterlogged stairs, kelp.
  // Biome cell 0 is a 4 x 4 x 4 corner, so stone at y 3 and kelp at y 2 are in the river, while
  // water at y 5 is above it in the plains. Two blocks share a light byte, the even index in the
  // low half: 0xA7 gives 7 for even and 10 for odd.
  SectionSpec middle{.y = 0,
                     .palette = {"minecraft:air", "minecraft:stone", "minecraft:water[level=0]",
                                 "minecraft:oak_stairs[facing=north,waterlogged=true]", "minecraft:kelp"},
                     .at = [](std::size_t column, int y) -> std::uint32_t {
                       if (column == 0 && y == 3) return 1;
                       if (column == 1 && y == 5) return 2;
                       if (column == 2 && y == 7) return 3;
                       if (column == 3 && y == 2) return 4;
                       return 0;
                     },
                     .biomes = {"minecraft:plains", "minecraft:river"},
                     .biome_at = [](std::size_t cell) { return cell == 0 ? 1u : 0u; },
                     .sky = std::vector<std::uint8_t>(2048, 0xA7)};
  // Dirt in column 4 at the section's bottom is world y 16. With no biomes and no light, that
  // column must come out as unknown in both.
  SectionSpec high{.y = 1,
                   .palette = {"minecraft:air", "minecraft:dirt"},
                   .at = [](std::size_t column, int y) -> std::uint32_t { return column == 4 && y == 0 ? 1 : 0; }};
  // Bedrock fills the bottom layer, world y -16, except under column 5, which stays air from top
  // to bottom. Columns that have something higher must not show it.
  SectionSpec low{.y = -1,
                  .palette = {"minecraft:air", "minecraft:bedrock"},
                  .at = [](std::size_t column, int y) -> std::uint32_t { return column == 5 || y > 0 ? 0 : 1; },
                  .biomes = {"minecraft:desert"}};
  return chunk({middle, high, low}, lit);
}

// Starts from a section that reads without error, with one layer of stone, and lets the caller
// spoil one thing, so the diagnostic can be put down to that. A change that does nothing gives the
// readable chunk.
std::string broken_chunk(std::function<void(SectionSpec&)> change) {
  SectionSpec s{.y = 0, .palette = {"minecraft:air", "minecraft:stone"},
                .at = [](std::size_t, int y) -> std::uint32_t { return y == 0 ? 1 : 0; },
                .biomes = {"minecraft:plains", "minecraft:river"}};
  change(s);
  return chunk({s});
}

class Surface : public ::testing::Test {
 protected:
  Surface() : world(fs::canonical(tmp.path()) / "world") { testing::write_level_dat(world); }

  // On failure records the failure and hands back an empty snapshot, so the caller goes on to fail
  // by itself instead of reading a value that is not there.
  DizarUzivadivozeCoverageSnapshot coverage() {
    auto c = scan_coverage(world, "minecraft:overworld", "region");
    EXPECT_TRUE(c.has_value()) << c.error();
    return c.value_or(DizarUzivadivozeCoverageSnapshot{});
  }
  // Takes fresh coverage for each call, so the revisions match whatever the test wrote last. Tests
  // that want stale revisions, another dimension or a read control call scan_surface themselves.
  std::expected<DizarUzivadivozeSurfaceSnapshot, std::string> scan(SurfaceViewport viewport) {
    auto c = coverage();
    return scan_surface(world, "minecraft:overworld", "region", c.world_fingerprint, c.world_revision, viewport);
  }

  testing::TempDir tmp;
  fs::path world;
};

TEST(SurfaceBounds, TheViewportIsCheckedBeforeAnythingIsRead) {
  // Bounds are inclusive: -16 to 15 is 32 chunks, and 32 x 32 = 1024 is just allowed, while one
  // more row gives 32 x 33 = 1056. The full range is 2^32 wide, a count that still fits 64 bits
  // when one row deep; squared it is 2^64, which does not, so it has its own message.
  struct Case {
    std::int32_t min_x, min_z, max_x, max_z;
    std::string expected;  // empty: accepted
  } cases[] = {
      {1, 0, 0, 0, "Surface Truth chunk bounds must be ordered."},
      {0, 1, 0, 0, "Surface Truth chunk bounds must be ordered."},
      {-16, -16, 15, 15, ""},
      {-16, -16, 15, 16, "Surface Truth viewport covers 1056 chunks; maximum per scan is 1024."},
      {0, 0, 1024, 0, "Surface Truth viewport covers 1025 chunks; maximum per scan is 1024."},
      {kMin, 0, kMax, 0, "Surface Truth viewport covers 4294967296 chunks; maximum per scan is 1024."},
      {kMin, kMin, kMax, kMax, "Surface Truth chunk count is unsafe."},
  };
  for (const auto& c : cases) {
    auto count = checked_surface_chunk_count(c.min_x, c.min_z, c.max_x, c.max_z);
    if (c.expected.empty()) {
      // A refusal turns into 0 here and fails the comparison instead of throwing.
      EXPECT_EQ(count.value_or(0), 1024u);
    } else {
      ASSERT_FALSE(count.has_value());
      EXPECT_EQ(count.error(), c.expected);
    }
  }
  // Nothing is read for a refused viewport, not even a world that is not there.
  auto refused = scan_surface("/nowhere", "d", "region", "", "", {kMin, kMin, kMax, kMax});
  ASSERT_FALSE(refused.has_value());
  EXPECT_EQ(refused.error(), "Surface Truth chunk count is unsafe.");
}

TEST_F(Surface, ColumnsFindTheirTopsAcrossSectionsInAnyOrder) {
  RegionWriter()
      .put(testing::chunk_index(0, 0), mixed_chunk())
      .put(testing::chunk_index(1, 0), mixed_chunk())
      .put(testing::chunk_index(2, 0), mixed_chunk(false))
      .write(world / "region", 0, 0);
  auto s = scan({0, 0, 2, 0});
  ASSERT_TRUE(s.has_value()) << s.error();
  ASSERT_EQ(s->chunks.size(), 3u);
  const auto& c = s->chunks[0];
  // The palette lists the blocks that top some column, sorted by text. Air is missing, and the
  // block numbers in the table below are positions in this list: 4 is stone, 5 is water.
  EXPECT_EQ(texts(c.palette), (std::vector<std::string>{"minecraft:bedrock", "minecraft:dirt", "minecraft:kelp",
                                                        "minecraft:oak_stairs[facing=north,waterlogged=true]",
                                                        "minecraft:stone", "minecraft:water[level=0]"}));
  EXPECT_EQ(texts(c.biome_palette),
            (std::vector<std::string>{"minecraft:desert", "minecraft:plains", "minecraft:river"}));
  // Unknown values have marks of their own: 65535 for block and biome, kNoSurfaceY for heights,
  // 255 for light. No section here has block light, so that stays 255 throughout. Column 0 holds
  // stone at y 3 of section 0, block index 3 * 256 + 0 = 768, which is even and so has sky light
  // 7.
  struct Column {
    std::size_t index;
    std::uint16_t block;
    std::int16_t y, water;
    std::uint16_t biome;
    std::uint8_t sky, light;
  } columns[] = {
      {0, 4, 3, kNoSurfaceY, 2, 7, 255},        // stone; river in cell 0; even block index
      {1, 5, 5, 5, 1, 10, 255},                 // water, plains above cell 0, odd block index
      {2, 3, 7, 7, 1, 7, 255},                  // waterlogged stairs
      {3, 2, 2, kNoSurfaceY, 2, 10, 255},       // kelp is no water
      {4, 1, 16, kNoSurfaceY, 65535, 255, 255}, // highest section, no biomes, no light
      {5, 65535, kNoSurfaceY, kNoSurfaceY, 65535, 255, 255},  // only air
      {6, 0, -16, kNoSurfaceY, 0, 255, 255},    // lowest section listed last
  };
  for (const auto& e : columns) {
    SCOPED_TRACE(e.index);
    EXPECT_EQ(c.top_blocks[e.index], e.block);
    EXPECT_EQ(c.surface_y[e.index], e.y);
    EXPECT_EQ(c.water_y[e.index], e.water);
    EXPECT_EQ(c.top_biomes[e.index], e.biome);
    EXPECT_EQ(c.sky_light[e.index], e.sky);
    EXPECT_EQ(c.block_light[e.index], e.light);
  }
  // Same content elsewhere is another chunk.
  EXPECT_EQ(s->chunks[1].top_blocks, c.top_blocks);
  EXPECT_NE(s->chunks[1].chunk_revision, c.chunk_revision);
  // An unlit chunk is both reported and warned about.
  EXPECT_FALSE(s->chunks[2].light_complete);
  // The unlit chunk still counts as decoded below: missing light is a warning, not a failure. Its
  // 256 columns are part of the 768 samples.
  ASSERT_EQ(s->warnings.size(), 1u);
  EXPECT_EQ(s->warnings[0], (DizarUzivadivozeSurfaceDiagnostic{
                                2, 0, "LIGHT_INCOMPLETE",
                                "Chunk is not marked light-complete; unavailable light samples remain unknown."}));
  EXPECT_EQ(s->decoded_chunk_count, 3u);
  EXPECT_EQ(s->unlit_chunk_count, 1u);
  EXPECT_EQ(s->sample_count, 768u);
}

TEST_F(Surface, EveryChunkFailureBecomesADiagnosticInVisitingOrder) {
  // Index 9 fits the four bits a block takes but not a palette of two. Ten words are far short of
  // the 256 that 4096 blocks of four bits need. Three biomes take two bits a cell, which can also
  // say 3, one past the last entry. The last chunk is left unspoiled, to show that its neighbours'
  // failures do not spread.
  RegionWriter()
      .put(testing::chunk_index(0, 0), broken_chunk([](SectionSpec& s) {
             s.at = [](std::size_t, int) -> std::uint32_t { return 9; };
           }))
      .put(testing::chunk_index(1, 0), broken_chunk([](SectionSpec& s) { s.data_words = 10; }))
      .put(testing::chunk_index(2, 0), broken_chunk([](SectionSpec& s) { s.y = 3000; }))
      .put(testing::chunk_index(0, 1), broken_chunk([](SectionSpec& s) { s.y = kMax; }))
      .put(testing::chunk_index(1, 1), broken_chunk([](SectionSpec& s) {
             s.biomes = {"minecraft:plains", "minecraft:river", "minecraft:sea"};
             s.biome_at = [](std::size_t) { return 3u; };
           }))
      .put(testing::chunk_index(2, 1), testing::encode_nbt(Nbt::compound().set("x", Nbt::byte(1))))
      .put_raw(testing::chunk_index(0, 2), 9, "xx")
      .put(testing::chunk_index(1, 2), broken_chunk([](SectionSpec&) {}))
      .write(world / "region", 0, 0);
  // Four by three chunks make 12 targets. Eight are in the file, seven of them corrupt and one
  // decoded; the other four were never written. A corrupt chunk still counts as generated.
  auto s = scan({0, 0, 3, 2});
  ASSERT_TRUE(s.has_value()) << s.error();
  std::vector<std::pair<std::int32_t, std::int32_t>> where;
  std::vector<std::string> codes, messages;
  for (const auto& d : s->diagnostics) {
    where.emplace_back(d.chunk_x, d.chunk_z);
    codes.push_back(d.code);
    messages.push_back(d.message);
  }
  // Rows of z come one after another, with x running fastest inside a row.
  EXPECT_EQ(where, (std::vector<std::pair<std::int32_t, std::int32_t>>{{0, 0}, {1, 0}, {2, 0}, {0, 1}, {1, 1}, {2, 1}, {0, 2}}));
  ASSERT_EQ(codes.size(), 7u);
  EXPECT_EQ(codes[0], "NBT_PALETTE_INDEX_INVALID");
  EXPECT_EQ(messages[0], "Packed block-state index 9 is outside the palette.");
  EXPECT_EQ(codes[1], "NBT_BLOCK_DATA_TRUNCATED");
  EXPECT_EQ(messages[1], "Packed block-state data is truncated.");
  // Sections beyond any world's height never reach the surface walk.
  EXPECT_EQ(codes[2], "NBT_SECTION_INVALID");
  EXPECT_EQ(messages[2], "Chunk section Y 3000 lies outside the heights a world can have.");
  EXPECT_EQ(codes[3], "NBT_SECTION_INVALID");
  EXPECT_EQ(messages[3], "Chunk section Y 2147483647 lies outside the heights a world can have.");
  EXPECT_EQ(codes[4], "NBT_BIOME_PALETTE_INDEX_INVALID");
  EXPECT_EQ(messages[4], "Packed biome index 3 is outside the palette.");
  EXPECT_EQ(codes[5], "NBT_SECTIONS_MISSING");
  EXPECT_FALSE(codes[6].empty());  // the read's own code
  EXPECT_EQ(s->chunks.size(), 1u);
  EXPECT_EQ(s->target_chunk_count, 12u);
  EXPECT_EQ(s->missing_chunk_count, 4u);
  EXPECT_EQ(s->generated_chunk_count, 8u);
  EXPECT_EQ(s->corrupt_chunk_count, 7u);
  EXPECT_EQ(s->decoded_chunk_count, 1u);
}

TEST_F(Surface, EveryWayThePlayersDiskHoldsAChunkReadsTheSame) {
  using testing::ChunkCompression;
  // Each chunk carries its own x, since a position that disagrees with its slot is refused. What
  // the surface shows must not depend on x, which lets the loop below hold the chunks against the
  // first.
  auto full = [](std::int32_t x) { return testing::encode_nbt(testing::chunk_nbt(x, 0, 24, 6)); };
  RegionWriter()
      .put(testing::chunk_index(0, 0), full(0), ChunkCompression::zlib)
      .put(testing::chunk_index(1, 0), full(1), ChunkCompression::gzip)
      .put(testing::chunk_index(2, 0), full(2), ChunkCompression::none)
      .put(testing::chunk_index(3, 0), full(3), ChunkCompression::lz4)
      .put_external(testing::chunk_index(4, 0), full(4), ChunkCompression::zlib)
      .put_external(testing::chunk_index(5, 0), full(5), ChunkCompression::lz4)
      // gzip headers another writer fills: a reserved flag bit, which the
      // game's reader ignores; every reserved bit and every optional field.
      .put_raw(testing::chunk_index(6, 0), 1, testing::gzip_bytes_flagged(full(6), 0x20))
      .put_raw(testing::chunk_index(7, 0), 1, testing::gzip_bytes_flagged(full(7), 0xFE))
      .write(world / "region", 0, 0);
  auto s = scan({0, 0, 7, 0});
  ASSERT_TRUE(s.has_value()) << s.error();
  // The streamed text is evaluated when the check fails and not otherwise, so diagnostics[0] is
  // not read from an empty list.
  EXPECT_TRUE(s->diagnostics.empty()) << s->diagnostics[0].code << ": " << s->diagnostics[0].message;
  ASSERT_EQ(s->chunks.size(), 8u);
  // The chunk revision is not compared, as it differs with the position.
  for (const auto& c : s->chunks) {
    EXPECT_EQ(texts(c.palette), texts(s->chunks[0].palette)) << c.chunk_x;
    EXPECT_EQ(c.top_blocks, s->chunks[0].top_blocks) << c.chunk_x;
    EXPECT_EQ(c.surface_y, s->chunks[0].surface_y) << c.chunk_x;
    EXPECT_EQ(c.top_biomes, s->chunks[0].top_biomes) << c.chunk_x;
  }
}

TEST_F(Surface, LyingHeadersAndImpossibleSectionsAreCorruptNotAnotherChunk) {
  auto at = [](std::int32_t x, std::int32_t z) { return testing::encode_nbt(testing::chunk_nbt(x, z, 2, 2)); };
  auto section_at = [&](std::int32_t y) {
    return broken_chunk([y](SectionSpec& spec) { spec.y = y; });
  };
  // Slots 0, 1 and 2 point at the same sector. All three are refused, slot 0 among them although
  // the data was written for it, and each names one partner. Y 127 and -128 are one step outside
  // the accepted -127 to 126. Too many data words are an error just as too few are.
  RegionWriter()
      .put(testing::chunk_index(0, 0), at(0, 0))
      .set_location(testing::chunk_index(1, 0), 2, 1)  // three slots at 0x201
      .set_location(testing::chunk_index(2, 0), 2, 1)
      .put(testing::chunk_index(3, 0), at(7, 0))  // xPos says 7
      .put(testing::chunk_index(0, 1), section_at(127))
      .put(testing::chunk_index(1, 1), section_at(-128))
      .put(testing::chunk_index(2, 1),
           testing::chunk_with_sections({SectionSpec{.y = 0,
                                                     .palette = {"minecraft:air", "minecraft:stone"},
                                                     .at = [](std::size_t, int) -> std::uint32_t { return 1; },
                                                     .data_words = 1'000'000}}))
      .put(testing::chunk_index(3, 1), at(3, 1))
      .write(world / "region", 0, 0);
  auto s = scan({0, 0, 3, 1});
  ASSERT_TRUE(s.has_value()) << s.error();
  std::vector<std::string> found;
  for (const auto& d : s->diagnostics) {
    found.push_back(std::to_string(d.chunk_x) + "," + std::to_string(d.chunk_z) + " " + d.code + ": " + d.message);
  }
  EXPECT_EQ(found, (std::vector<std::string>{
                       "0,0 CHUNK_SECTORS_OVERLAP: Chunk record shares its sectors with chunk 1, 0; the region header is damaged.",
                       "1,0 CHUNK_SECTORS_OVERLAP: Chunk record shares its sectors with chunk 0, 0; the region header is damaged.",
                       "2,0 CHUNK_SECTORS_OVERLAP: Chunk record shares its sectors with chunk 0, 0; the region header is damaged.",
                       "3,0 CHUNK_POSITION_MISMATCH: Chunk data says it is chunk 7, 0 but is stored as chunk 3, 0.",
                       "0,1 NBT_SECTION_INVALID: Chunk section Y 127 lies outside the heights a world can have.",
                       "1,1 NBT_SECTION_INVALID: Chunk section Y -128 lies outside the heights a world can have.",
                       "2,1 NBT_BLOCK_DATA_INVALID: Block-state data holds 1000000 words; its palette of 2 entries needs 256.",
                   }));
  // The chunk at 3, 1 reads although the others in its file do not.
  ASSERT_EQ(s->chunks.size(), 1u);
  EXPECT_EQ(s->chunks[0].chunk_x, 3);
  EXPECT_EQ(s->chunks[0].chunk_z, 1);
}

// Chunks past a worker's own buffer among them (read one at a time) too.
TEST_F(Surface, ParallelReadsAnswerWhatOneThreadAnswersAndAStopEndsTheScan) {
  RegionWriter writer;
  for (int i = 0; i < 96; ++i) {
    // The tests are tried in this order: i = 38 matches both this one and the next, so it is
    // missing and not broken. That leaves 14 missing, 8 broken and the one oversized chunk, which
    // the decoded count further down subtracts from 96.
    if (i % 7 == 3) continue;  // some chunks never generated
    if (i % 11 == 5) {
      writer.put_raw(i, 2, "broken");
      continue;
    }
    if (i == 50) {
      // One byte past the limit once inflated, yet small on disk, as zeros compress well.
      writer.put_raw(i, 2, testing::zlib_bytes(std::string(kMaxChunkBytes + 1, '\0')));
      continue;
    }
    Nbt chunk = testing::chunk_nbt(i % 32, i / 32, 3, 5);
    if (i % 13 == 9) {  // 9 MB, past a worker's own buffer
      for (int p = 0; p < 9; ++p) chunk.set("Padding" + std::to_string(p), Nbt::byte_array(std::vector<std::uint8_t>(1'000'000)));
    }
    writer.put(i, testing::encode_nbt(chunk));
  }
  writer.write(world / "region", 0, 0);
  auto c = coverage();
  // One worker and no spawn give the answer that the parallel scan is measured against.
  auto one = scan_surface(world, "minecraft:overworld", "region", c.world_fingerprint, c.world_revision, {0, 0, 31, 2},
                          ChunkReadControl{.workers = 1});
  ASSERT_TRUE(one.has_value()) << one.error();

  TaskRuntime pool;
  // spawn holds the runtime by reference, so the runtime has to outlive the scans that use this
  // control.
  ChunkReadControl parallel{.spawn = [&](std::function<void()> job) { pool.spawn_blocking(std::move(job)); },
                            .workers = 6};
  auto many = scan_surface(world, "minecraft:overworld", "region", c.world_fingerprint, c.world_revision, {0, 0, 31, 2},
                           parallel);
  ASSERT_TRUE(many.has_value()) << many.error();
  // Comparing the written records covers the order of chunks and diagnostics and the revisions at
  // once, none of which may depend on which worker finished first.
  EXPECT_EQ(write_surface_record(*many).dump(), write_surface_record(*one).dump());
  EXPECT_EQ(many->decoded_chunk_count, 96u - 14u - 8u - 1u);
  const auto too_large = std::find_if(many->diagnostics.begin(), many->diagnostics.end(),
                                      [](const auto& d) { return d.chunk_x == 18 && d.chunk_z == 1; });
  ASSERT_NE(too_large, many->diagnostics.end());
  EXPECT_EQ(too_large->code, "CHUNK_TOO_LARGE");

  // A newer run of the layer stops the scan before its next chunk.
  WorldReadRuns runs;
  runs.set_current("surface", 5);
  // Atomic because several workers may ask at once.
  std::atomic<int> asked{0};
  parallel.stopped = [&] {
    // The twentieth question starts run 6, after which run 5 is no longer current and the answer
    // stays true.
    if (++asked == 20) runs.set_current("surface", 6);
    return !runs.is_current("surface", 5);
  };
  auto stopped = scan_surface(world, "minecraft:overworld", "region", c.world_fingerprint, c.world_revision,
                              {0, 0, 31, 2}, parallel);
  ASSERT_FALSE(stopped.has_value());
  EXPECT_EQ(stopped.error(), kWorldReadStopped);
  // Fewer questions than the 96 chunks of the viewport mean that the scan gave up part way.
  EXPECT_LT(asked.load(), 96);
  // An older run set late changes nothing.
  runs.set_current("surface", 4);
  // Run numbers do not go back, and a layer without a run set counts as current.
  EXPECT_TRUE(runs.is_current("surface", 6));
  EXPECT_TRUE(runs.is_current("another layer", 1));
}

TEST_F(Surface, MessageTextsNeverMoveARevision) {
  // Both indices are outside the palette of two, so the code is the same and just the number in
  // the message differs. The revisions must be equal even so, or a reworded message would look
  // like a changed world.
  auto scan_with_bad_index = [&](std::uint32_t index) {
    RegionWriter()
        .put(0, broken_chunk([index](SectionSpec& s) { s.at = [index](std::size_t, int) { return index; }; }))
        .put(1, mixed_chunk())
        .write(world / "region", 0, 0);
    auto s = scan({0, 0, 1, 0});
    EXPECT_TRUE(s.has_value()) << s.error();
    return s.value_or(DizarUzivadivozeSurfaceSnapshot{});
  };
  auto a = scan_with_bad_index(5);
  auto b = scan_with_bad_index(6);
  ASSERT_EQ(a.diagnostics.size(), 1u);
  ASSERT_EQ(b.diagnostics.size(), 1u);
  EXPECT_NE(a.diagnostics[0].message, b.diagnostics[0].message);
  EXPECT_EQ(a.coverage_revision, b.coverage_revision);
  EXPECT_EQ(a.surface_revision, b.surface_revision);
}

TEST_F(Surface, AnEmptyViewportStillHasItsOwnRevision) {
  RegionWriter().put(0, mixed_chunk()).write(world / "region", 0, 0);
  // Chunk 100 lies in region 3, which has no file, so neither viewport finds a chunk. They differ
  // by one row of z, and this alone has to change the surface revision.
  auto a = scan({100, 100, 101, 101});
  auto b = scan({100, 100, 101, 102});
  ASSERT_TRUE(a.has_value() && b.has_value());
  EXPECT_TRUE(a->chunks.empty() && a->diagnostics.empty() && a->warnings.empty());
  EXPECT_EQ(a->missing_chunk_count, a->target_chunk_count);
  EXPECT_EQ(a->target_chunk_count, 4u);
  EXPECT_NE(a->surface_revision, b->surface_revision);
  EXPECT_EQ(a->surface_revision.size(), 64u);
}

TEST_F(Surface, AFullViewportOfNegativeChunksIsScanned) {
  RegionWriter writer;
  // Region -1, -1 starts at chunk -32, -32, so slot i holds x = -32 + i % 32 and z = -32 + i / 32;
  // slot 33 is chunk -31, -31.
  for (int i = 0; i < 1024; ++i) writer.put(i, testing::encode_nbt(testing::chunk_nbt(-32 + i % 32, -32 + i / 32, 1, 2)));
  writer.write(world / "region", -1, -1);
  auto s = scan({-32, -32, -1, -1});
  ASSERT_TRUE(s.has_value()) << s.error();
  EXPECT_EQ(s->decoded_chunk_count, 1024u);
  EXPECT_EQ(s->chunks.front().chunk_x, -32);
  EXPECT_EQ(s->chunks[1].chunk_x, -31);
  EXPECT_EQ(s->chunks.back().chunk_z, -1);
  // One more column makes 33 x 32 = 1056 chunks.
  auto refused = scan({-32, -32, 0, -1});
  ASSERT_FALSE(refused.has_value());
  EXPECT_EQ(refused.error(), "Surface Truth viewport covers 1056 chunks; maximum per scan is 1024.");
}

TEST_F(Surface, AChangedWorldIsRefusedBeforeAndAfterTheReads) {
  RegionWriter().put(0, mixed_chunk()).write(world / "region", 0, 0);
  auto c = coverage();
  // Fingerprint and revision are spoiled one at a time, with the other one right, so each message
  // can be put down to one check.
  auto stale = scan_surface(world, "minecraft:overworld", "region", "abc", c.world_revision, {0, 0, 0, 0});
  ASSERT_FALSE(stale.has_value());
  EXPECT_EQ(stale.error(), "World fingerprint changed: expected abc, actual " + c.world_fingerprint);
  stale = scan_surface(world, "minecraft:overworld", "region", c.world_fingerprint, "def", {0, 0, 0, 0});
  ASSERT_FALSE(stale.has_value());
  EXPECT_EQ(stale.error(), "Generated Coverage revision changed: expected def, actual " + c.world_revision);

  // Adds a chunk that the viewport does not cover and leaves the content of chunk 0 as it was. The
  // scan is refused all the same, because the coverage revision it was asked for is no longer that
  // of the world.
  set_surface_scan_hook([&] { RegionWriter().put(0, mixed_chunk()).put(1, mixed_chunk()).write(world / "region", 0, 0); });
  auto changed = scan_surface(world, "minecraft:overworld", "region", c.world_fingerprint, c.world_revision, {0, 0, 0, 0});
  // Removed before the assertions, one of which could leave the test with the hook still set.
  set_surface_scan_hook({});
  ASSERT_FALSE(changed.has_value());
  EXPECT_EQ(changed.error(), "Generated Coverage changed while Surface Truth was being read; scan again.");
}

TEST_F(Surface, TheRecordKeepsItsOrderAndPlainIntegers) {
  // Unlit, so that the record has a warning to look at.
  RegionWriter().put(0, mixed_chunk(false)).write(world / "region", 0, 0);
  auto s = scan({0, 0, 0, 0});
  ASSERT_TRUE(s.has_value()) << s.error();
  // ordered_json keeps members in the order they were written, which the key lists below compare;
  // plain json would sort them.
  ordered_json record = write_surface_record(*s);
  std::vector<std::string> keys;
  for (auto it = record.begin(); it != record.end(); ++it) keys.push_back(it.key());
  EXPECT_EQ(keys, (std::vector<std::string>{"schema", "worldFingerprint", "dimensionId", "regionRoot",
                                            "coverageRevision", "surfaceRevision", "minChunkX", "minChunkZ",
                                            "maxChunkX", "maxChunkZ", "targetChunkCount", "generatedChunkCount",
                                            "decodedChunkCount", "missingChunkCount", "corruptChunkCount",
                                            "unlitChunkCount", "sampleCount", "chunks", "diagnostics",
                                            "warnings"}));
  const auto& chunk = record["chunks"][0];
  keys.clear();
  for (auto it = chunk.begin(); it != chunk.end(); ++it) keys.push_back(it.key());
  EXPECT_EQ(keys, (std::vector<std::string>{"chunkX", "chunkZ", "palette", "topBlocks", "surfaceY", "biomePalette",
                                            "topBiomes", "waterY", "skyLight", "blockLight", "lightComplete",
                                            "chunkRevision"}));
  EXPECT_EQ(chunk["surfaceY"].size(), 256u);
  // Column 5 is air, so the marks for an absent surface go out as the plain numbers -32768 and
  // 65535 and not as null.
  EXPECT_EQ(chunk["surfaceY"][5], -32768);
  EXPECT_EQ(chunk["topBlocks"][5], 65535);
  EXPECT_EQ(record["schema"], "orven-strandel.world-observatory-surface.v2");
  EXPECT_EQ(record["warnings"][0].begin().key(), "chunkX");
  // Sky light is written as a list of numbers, 7 and 10 for the first two columns, and not as
  // packed text.
  EXPECT_NE(record.dump().find("\"skyLight\":[7,10,"), std::string::npos);
}

// What the game loads of a chunk is what the surface and the block tile
// show, and what it refuses both refuse with one code and message.
TEST_F(Surface, BothReadersReadAChunkAsTheGameLoadsIt) {
  // A palette of one entry fills the section, so the block named is also the one on top unless a
  // higher section is loaded.
  const auto filled = [](std::int32_t y, const char* block) {
    return SectionSpec{.y = y, .palette = {block}, .biomes = {"minecraft:plains"}};
  };
  SectionSpec lit = filled(0, "minecraft:stone");
  lit.sky = std::vector<std::uint8_t>(1000, 0xFF);
  SectionSpec cut_biomes = filled(0, "minecraft:stone");
  cut_biomes.biomes = {"minecraft:plains", "minecraft:river", "minecraft:desert"};
  cut_biomes.biome_data_words = 1;  // of the two 64 cells need
  // An NBT list is written as element type, big-endian count, then the elements. A compound of one
  // end byte is empty, so 999,999 zero bytes are as many sections.
  const std::string many_sections = testing::encode_nbt(Nbt::compound().set(
      "sections", Nbt::raw(tag::list, std::string(1, char(tag::compound)) + testing::be32(999'999) +
                                          std::string(999'999, '\0'))));
  // Heights decide which sections load: 24 of them from -4 to 19 in the overworld, 16 from 0 to 15
  // in the Nether. The dimension of unknown heights takes its floor from the chunk's yPos, -4, and
  // reaches up to 126. Sections left out are named in the order they are stored, 20 before 16. Of
  // two sections with one Y the later one counts.
  struct Case {
    const char* what;
    std::string dimension, region_root;
    std::string chunk;
    std::string failure;               // "CODE: message" from both; empty when the chunk reads
    std::vector<std::string> palette;  // the surface's top blocks, the tile's block palette
    std::vector<std::string> warnings;
  } cases[] = {
      {"a section above the overworld", "minecraft:overworld", "region",
       chunk({filled(0, "minecraft:stone"), filled(100, "minecraft:dirt")}), "", {"minecraft:stone"},
       {"SECTIONS_OUTSIDE_HEIGHT: Section 100 lies outside this dimension's sections -4 to 19; the game does not load "
        "it, so the surface leaves it out."}},
      {"sections above the Nether", "minecraft:the_nether", "DIM-1/region",
       chunk({filled(20, "minecraft:dirt"), filled(0, "minecraft:netherrack"), filled(16, "minecraft:dirt")}), "",
       {"minecraft:netherrack"},
       {"SECTIONS_OUTSIDE_HEIGHT: Sections 20, 16 lie outside this dimension's sections 0 to 15; the game does not "
        "load them, so the surface leaves them out."}},
      {"sections below the overworld and its yPos", "minecraft:overworld", "region",
       testing::chunk_with_sections({filled(0, "minecraft:stone"), filled(-5, "minecraft:dirt"), filled(-20, "minecraft:dirt")},
                                    true, -4),
       "", {"minecraft:stone"},
       {"SECTIONS_OUTSIDE_HEIGHT: Sections -5, -20 lie outside this dimension's sections -4 to 19; the game does not "
        "load them, so the surface leaves them out."}},
      {"a section below the yPos of a dimension of unknown heights", "mymod:deep", "dimensions/mymod/deep/region",
       testing::chunk_with_sections({filled(-5, "minecraft:dirt"), filled(0, "minecraft:stone")}, true, -4), "",
       {"minecraft:stone"},
       {"SECTIONS_OUTSIDE_HEIGHT: Section -5 lies outside this dimension's sections -4 to 126; the game does not load "
        "it, so the surface leaves it out."}},
      {"a block state longer than any the game has", "minecraft:overworld", "region",
       chunk({filled(0, ("minecraft:stone[p=" + std::string(60'000, 'a') + "]").c_str())}),
       "NBT_BLOCK_STATE_TOO_LONG: Block state has a property value of 60000 bytes; no block of the game or of a mod "
       "has one over 256.",
       {}, {}},
      {"two sections of one Y", "minecraft:overworld", "region",
       chunk({filled(0, "minecraft:stone"), filled(0, "minecraft:dirt")}), "", {"minecraft:dirt"}, {}},
      {"a SkyLight of 1,000 bytes", "minecraft:overworld", "region", chunk({lit}),
       "NBT_LIGHT_DATA_INVALID: section 0 SkyLight must contain 2048 bytes.", {}, {}},
      {"biome data cut short", "minecraft:overworld", "region", chunk({cut_biomes}),
       "NBT_BIOME_DATA_TRUNCATED: Packed biome data is truncated.", {}, {}},
      {"999,999 sections", "minecraft:overworld", "region", many_sections,
       "NBT_SECTIONS_TOO_MANY: Chunk lists 999999 sections; a world keeps at most 256 in a chunk (254 with blocks in "
       "the tallest world and a light section below and above).",
       {}, {}},
  };
  for (const auto& c : cases) {
    SCOPED_TRACE(c.what);
    // The case before may have left a region in another dimension's folder; each case starts with
    // the one region it writes.
    fs::remove_all(world / "region");
    fs::remove_all(world / "DIM-1");
    fs::remove_all(world / "dimensions");
    RegionWriter().put(0, c.chunk).write(world / c.region_root, 0, 0);
    auto coverage = scan_coverage(world, c.dimension, c.region_root);
    ASSERT_TRUE(coverage.has_value()) << coverage.error();
    auto s = scan_surface(world, c.dimension, c.region_root, coverage->world_fingerprint, coverage->world_revision,
                          {0, 0, 0, 0});
    ASSERT_TRUE(s.has_value()) << s.error();
    const GeneratedTileRequest request{coverage->world_fingerprint, coverage->world_revision, "res", 1, -4, 128};
    auto tiles = load_generated_block_volume_tiles(world, c.dimension, c.region_root, request, {{0, 0}});
    // The surface reports the chunk as a diagnostic and answers all the same, while the tile
    // loader fails as a whole. The text has to be the same in both.
    if (!c.failure.empty()) {
      ASSERT_EQ(s->diagnostics.size(), 1u);
      EXPECT_EQ(s->diagnostics[0].code + ": " + s->diagnostics[0].message, c.failure);
      ASSERT_FALSE(tiles.has_value());
      EXPECT_EQ(tiles.error(), c.failure);
      continue;
    }
    ASSERT_TRUE(s->diagnostics.empty()) << s->diagnostics[0].message;
    ASSERT_EQ(s->chunks.size(), 1u);
    EXPECT_EQ(texts(s->chunks[0].palette), c.palette);
    std::vector<std::string> warnings;
    for (const auto& w : s->warnings) warnings.push_back(w.code + ": " + w.message);
    EXPECT_EQ(warnings, c.warnings);
    EXPECT_EQ(s->unlit_chunk_count, 0u);
    ASSERT_TRUE(tiles.has_value()) << tiles.error();
    ASSERT_EQ(tiles->size(), 1u);
    // Equal to the surface's palette because these cases load a section of one block, with nothing
    // else hidden under it.
    EXPECT_EQ((*tiles)[0].block_palette, c.palette);
    EXPECT_TRUE((*tiles)[0].encode_binary().has_value());
  }
}

// A viewport is bounded as a whole: past the chunk data or the text its
// answer may hold it fails, however its chunks each stay within their own
// limits. Texts the chunks share are kept once. Hostile chunks cost what
// their data costs: a chunk that fails to inflate is charged as far as it
// inflated, so a viewport of them is refused as one of that much data
// would be, while a few are each named; palettes the game cannot have
// written are refused by their length.
TEST_F(Surface, AViewportPastItsBudgetsFailsAsAWhole) {
  // 256 distinct states, each topping one column: some 19 KiB of text a chunk.
  std::vector<std::string> states;
  // Counting from 1000 keeps the names equally long. A state is 72 bytes, so 256 make 18,432 a
  // chunk: 1,024 chunks come to 18 MiB, over the 16 MiB allowed, and 512 to 9 MiB. Names are
  // counted for each chunk, although the chunks share one copy of them.
  for (int i = 0; i < 256; ++i) {
    states.push_back("mod:block_" + std::to_string(1000 + i) + "[facing=north,half=bottom,shape=straight,waterlogged=true]");
  }
  const std::string many_states = chunk({SectionSpec{
      .y = 0, .palette = states, .at = [](std::size_t column, int) { return std::uint32_t(column); }}});
  const Nbt stone = section(SectionSpec{.y = 0, .palette = {"minecraft:stone"}});
  // 600,000 bytes of chunk data in a member no reader wants.
  const std::string large = testing::encode_nbt(Nbt::compound()
                                                    .set("Padding", Nbt::byte_array(std::vector<std::uint8_t>(600'000)))
                                                    .set("sections", Nbt::list(tag::compound, {stone})));
  // The largest chunk that is allowed, 32 MiB; with one byte more it is too large. 16 of those
  // stay under 544 MiB and are named one by one, while 17 x 32 MiB already reaches it, so a
  // viewport of 1,024 is refused.
  const std::string exact(kMaxChunkBytes, '\0');
  // One byte is enough for an entry: a number, or the end tag of an empty compound. A chunk of
  // 190,000 bytes stays cheap, about 186 MiB for 1,024 of them, so the data budget does not step
  // in and each palette is refused for its length.
  auto long_palette = [](std::uint8_t element, char entry) {
    Nbt palette = Nbt::raw(tag::list, std::string(1, char(element)) + testing::be32(190'000) +
                                          std::string(190'000, entry));
    return testing::encode_nbt(Nbt::compound().set(
        "sections",
        Nbt::list(tag::compound, {Nbt::compound().set("Y", Nbt::byte(0)).set(
                                     "block_states", Nbt::compound().set("palette", std::move(palette)))})));
  };
  // Four of these lists make about 4 MB a chunk, so some 143 chunks of that size fill the 544 MiB.
  const Nbt empty_compounds = Nbt::raw(tag::list, std::string(1, char(tag::compound)) + testing::be32(997'500) +
                                                      std::string(997'500, '\0'));
  Nbt lists = Nbt::compound();
  for (const char* key : {"block_entities", "block_ticks", "fluid_ticks", "entities"}) lists.set(key, empty_compounds);
  lists.set("sections", Nbt::list(tag::compound, {stone}));
  const std::string text_refusal =
      "The marked chunks name more than 16 MiB of top block states and biomes, the most one scan answers with; mark "
      "fewer chunks.";
  const std::string data_refusal =
      "The marked chunks hold more than 544 MiB of chunk data, the most one scan reads in a dimension of 24 "
      "sections; mark fewer chunks.";
  const std::string too_large = "CHUNK_TOO_LARGE: Decompressed chunk exceeds the Surface Truth limit.";
  const std::string palette_too_long =
      "NBT_PALETTE_INVALID: Block-state palette lists 190000 entries; a section has 4096 blocks, so its palette has "
      "at most 4096.";
  // 1,024 chunks of 600,000 bytes are about 586 MiB. A wrong checksum shows after the whole 32 MiB
  // has been inflated, so that work is charged. The gzip case has 32 members of 1 MiB and 4,096
  // bytes: small one by one, together 128 KiB over the limit for a chunk.
  struct Case {
    const char* what;
    std::uint8_t compression;
    std::string stored;
    SurfaceViewport viewport;
    std::string refusal;     // the scan's, or empty
    std::string diagnostic;  // each chunk's, when the scan answers: none, or this
  } cases[] = {
      {"1,024 chunks of 256 distinct states", 2, testing::zlib_bytes(many_states), {0, 0, 31, 31}, text_refusal, ""},
      {"512 chunks of 256 distinct states", 2, testing::zlib_bytes(many_states), {0, 0, 31, 15}, "", ""},
      {"1,024 chunks of 600,000 bytes", 2, testing::zlib_bytes(large), {0, 0, 31, 31}, data_refusal, ""},
      {"chunks inflating past 32 MiB", 2, testing::zlib_bytes(exact + "x"), {0, 0, 31, 31}, data_refusal, ""},
      {"16 of them", 2, testing::zlib_bytes(exact + "x"), {0, 0, 15, 0}, "", too_large},
      {"chunks of 32 MiB with a wrong checksum", 2, testing::zlib_bytes_wrong_checksum(exact), {0, 0, 31, 31},
       data_refusal, ""},
      {"chunks of 32 gzip members", 1, testing::gzip_members(std::string((1u << 20) + 4096, '\0'), 32),
       {0, 0, 31, 31}, data_refusal, ""},
      {"palettes of 190,000 one-byte entries", 2, testing::zlib_bytes(long_palette(tag::byte, '\1')), {0, 0, 31, 31},
       "", palette_too_long},
      {"palettes of 190,000 empty compounds", 2, testing::zlib_bytes(long_palette(tag::compound, '\0')),
       {0, 0, 31, 31}, "", palette_too_long},
      {"four lists of 997,500 empty compounds", 2, testing::zlib_bytes(testing::encode_nbt(lists)), {0, 0, 31, 31},
       data_refusal, ""},
  };
  for (const auto& c : cases) {
    SCOPED_TRACE(c.what);
    RegionWriter writer;
    // The same bytes go into each slot and were compressed once, as compressing 32 MiB a thousand
    // times would be slow.
    for (int i = 0; i < 1024; ++i) writer.put_raw(i, c.compression, c.stored);
    writer.write(world / "region", 0, 0);
    auto s = scan(c.viewport);
    if (!c.refusal.empty()) {
      ASSERT_FALSE(s.has_value());
      EXPECT_EQ(s.error(), c.refusal);
      continue;
    }
    ASSERT_TRUE(s.has_value()) << s.error();
    if (!c.diagnostic.empty()) {
      // One diagnostic for each chunk asked for: none is left out and no other kind is mixed in.
      EXPECT_EQ(s->diagnostics.size(), s->target_chunk_count);
      for (const auto& d : s->diagnostics) EXPECT_EQ(d.code + ": " + d.message, c.diagnostic);
      continue;
    }
    ASSERT_EQ(s->chunks.size(), 512u);
    // Chunk 511 is the last one answered, so sharing has to hold from one end of the scan to the
    // other. The loop compares the entries without looking through them, unlike texts.
    EXPECT_EQ(texts(s->chunks[511].palette).size(), 256u);
    for (std::size_t i = 0; i < 256; ++i) EXPECT_EQ(s->chunks[511].palette[i], s->chunks[0].palette[i]);  // one text
  }
}

// Bit rot (a disk's flipped bytes, a crash in the middle of a save) beside
// large honest chunks: each damaged chunk costs the scan what it inflated
// before it broke, not the room the large chunks left in the reader's
// buffer, so the damaged chunks are named and every other chunk is drawn.
// Every way a chunk is kept is damaged alike; a gzip trailer that claims
// 8 MiB for a chunk of a few kilobytes is only a claim, and so is an LZ4
// block header that claims 32 MiB for 64 bytes.
TEST_F(Surface, DamagedChunksBesideLargeOnesAreNamedAndTheRestDrawn) {
  using testing::ChunkCompression;
  auto ordinary = [](std::int32_t x, std::int32_t z) { return testing::encode_nbt(testing::chunk_nbt(x, z, 24, 6)); };
  // 16 bytes flipped across the stream, its first and last bytes kept.
  auto rotten = [](std::string stored) {
    // Spreads the flips evenly: a stream of 1,732 bytes is hit at 116, 216 and so on up to 1616.
    // The stream must be longer than 32 bytes, or the subtraction wraps.
    for (int k = 1; k <= 16; ++k) stored[16 + (stored.size() - 32) * k / 17] ^= 0x5A;
    return stored;
  };
  auto lying_trailer = [](std::string stored) {
    // A gzip stream ends with its uncompressed length in four bytes, low byte first. The claim is
    // capped at 1,032 times the stored size, so streams of 8,129 bytes or more claim the full 8
    // MiB and shorter ones less.
    const std::uint32_t claim = static_cast<std::uint32_t>(std::min<std::size_t>(8u << 20, stored.size() * 1032));
    for (int i = 0; i < 4; ++i) stored[stored.size() - 4 + i] = static_cast<char>(claim >> (8 * i));
    return stored;
  };
  // One 64-byte LZ4 block whose header claims 32 MiB: the start of the
  // chunk's own block, or bytes of noise.
  auto lz4_claiming_32_mib = [](std::string_view nbt) {
    // substr skips the 21-byte header in front of the block, so the new header claims 32 MiB for
    // bytes that begin like real data.
    return testing::lz4_block_claiming(testing::lz4_block_bytes(nbt).substr(21, 64), kMaxChunkBytes);
  };
  auto noise_claiming_32_mib = [](int seed) {
    std::string noise(64, '\0');
    // A fixed seed for each chunk gives the same noise on every run. This generator would stay at
    // zero if it started there, which the large constant rules out for small seeds.
    std::uint32_t bits = 0x9E3779B9u + seed;
    for (char& b : noise) {
      bits ^= bits << 13, bits ^= bits >> 17, bits ^= bits << 5;
      b = static_cast<char>(bits);
    }
    return testing::lz4_block_claiming(noise, kMaxChunkBytes);
  };
  const Nbt padding = Nbt::list(tag::byte_array,
                                std::vector<Nbt>(6, Nbt::byte_array(std::vector<std::uint8_t>(980'000, 7))));
  const SurfaceViewport viewport{0, 0, 31, 7};  // 256 chunks, read in index order
  RegionWriter writer;
  std::vector<std::pair<std::int32_t, std::int32_t>> damaged;
  // Written in the order of the scan, z outside and x inside, so damaged can be compared with the
  // diagnostics entry by entry.
  for (std::int32_t z = 0; z <= viewport.max_chunk_z; ++z) {
    for (std::int32_t x = 0; x <= viewport.max_chunk_x; ++x) {
      const int i = testing::chunk_index(x, z);
      if (i < 2) {  // two honest chunks of 5.65 MiB, read first
        writer.put(i, testing::encode_nbt(testing::chunk_nbt(x, z, 24, 6).set("Padding", padding)));
        continue;
      }
      // Slots 2 to 121 are damaged, 15 for each of the eight ways; the 134 after them are ordinary
      // chunks, alternately LZ4 and zlib.
      if (i >= 2 + 120) {
        writer.put(i, ordinary(x, z), i % 2 ? ChunkCompression::zlib : ChunkCompression::lz4);
        continue;
      }
      damaged.emplace_back(x, z);
      const std::string nbt = ordinary(x, z);
      // Thirty chunks in cases 6 and 7 claim 32 MiB each. Charged by their claims they would go
      // past the 544 MiB of an overworld scan, and the whole viewport would be refused.
      switch (i % 8) {
        case 0: writer.put_raw(i, 2, rotten(testing::zlib_bytes(nbt))); break;
        case 1: writer.put_raw(i, 1, rotten(testing::gzip_bytes(nbt))); break;
        case 2: writer.put_raw(i, 1, lying_trailer(testing::gzip_bytes(nbt))); break;
        case 3: writer.put_raw(i, 4, rotten(testing::lz4_block_bytes(nbt))); break;
        case 4: writer.put_external_raw(i, ChunkCompression::zlib, rotten(testing::zlib_bytes(nbt))); break;
        case 5: writer.put_external_raw(i, ChunkCompression::gzip, rotten(testing::gzip_bytes(nbt))); break;
        case 6: writer.put_raw(i, 4, lz4_claiming_32_mib(nbt)); break;  // with case 7, 960 MiB claimed
        case 7: writer.put_raw(i, 4, noise_claiming_32_mib(i)); break;
      }
    }
  }
  writer.write(world / "region", 0, 0);
  auto s = scan(viewport);
  ASSERT_TRUE(s.has_value()) << s.error();
  std::vector<std::pair<std::int32_t, std::int32_t>> named;
  for (const auto& d : s->diagnostics) {
    named.emplace_back(d.chunk_x, d.chunk_z);
    EXPECT_EQ(d.code, "CHUNK_DECOMPRESSION_FAILED") << d.chunk_x << ", " << d.chunk_z << ": " << d.message;
  }
  EXPECT_EQ(named, damaged);
  // 256 - 120 = 136 chunks: the two large ones and the 134 ordinary ones.
  EXPECT_EQ(s->decoded_chunk_count, 256u - damaged.size());
  EXPECT_EQ(s->missing_chunk_count, 0u);

  // The same one by one: what a damaged stream inflated before it broke,
  // whatever room the reader's buffer had.
  std::vector<std::uint8_t> buffer(8u << 20);
  const std::string nbt = ordinary(0, 0);
  const std::pair<std::uint8_t, std::string> streams[] = {
      {2, rotten(testing::zlib_bytes(nbt))},
      {1, rotten(testing::gzip_bytes(nbt))},
      {1, lying_trailer(testing::gzip_bytes(nbt))},
      {4, rotten(testing::lz4_block_bytes(nbt))},
      {4, lz4_claiming_32_mib(nbt)},
      {4, noise_claiming_32_mib(0)},
  };
  for (const auto& [compression, stored] : streams) {
    std::size_t inflated = 0;
    auto out = decompress_chunk_into(compression, testing::bytes_of(stored), buffer, &inflated);
    ASSERT_FALSE(out.has_value()) << int(compression);
    // The 64 KiB are leeway for output made before the damage is noticed. Charging the whole
    // buffer of 8 MiB, or the 32 MiB a header claims, would be far above this.
    EXPECT_LE(inflated, nbt.size() + 64 * 1024) << int(compression);
  }
}

// The chunk data a scan reads follows the dimension's heights: a world of
// the game's greatest heights (blocks -2032 to 2031), lit throughout, scans
// whole at the largest viewport, and its top and bottom blocks are found;
// the same chunks in a dimension of fewer sections are more than one scan
// of it reads, and the refusal says so.
TEST_F(Surface, TheTallestWorldScansWholeAndTheDataBudgetFollowsTheDimension) {
  const std::vector<std::uint8_t> lit(2048, 0xFF), dark(2048, 0x00);
  std::vector<SectionSpec> tall;  // 254 sections of stone, each lit: 1.1 MB of NBT
  // From -127 to 126, both included, makes 254 sections.
  for (std::int32_t y = kMinSectionY; y <= kMaxSectionY; ++y) {
    tall.push_back(SectionSpec{.y = y, .palette = {"minecraft:stone"}, .sky = lit, .light = dark});
  }
  const std::string tall_chunk = testing::chunk_with_sections(tall, true, kMinSectionY);
  // Only the lowest block of the world, in one column.
  const std::string bottom_chunk = testing::chunk_with_sections(
      {SectionSpec{.y = kMinSectionY,
                   .palette = {"minecraft:air", "minecraft:bedrock"},
                   .at = [](std::size_t column, int y) -> std::uint32_t { return column == 0 && y == 0 ? 1 : 0; }}},
      true, kMinSectionY);
  // 1,024 of these come to about 469 MiB, between the 448 MiB a dimension of 16 sections allows
  // and the 544 MiB for 24, so the same chunks pass in the overworld and fail in the Nether.
  const std::string padded = testing::encode_nbt(
      Nbt::compound()
          .set("isLightOn", Nbt::byte(1))
          .set("Padding", Nbt::byte_array(std::vector<std::uint8_t>(480'000)))
          .set("sections", Nbt::list(tag::compound, {section(SectionSpec{.y = 0, .palette = {"minecraft:stone"}})})));
  struct Case {
    const char* what;
    bool tall_world;
    std::string dimension, region_root;
    // Points at the strings above, which also lets the loop pick out the tall chunk by address.
    // The second case uses it too, but is refused and has left the loop body by then.
    const std::string* chunk;
    std::string refusal;  // empty: every chunk answers
  } cases[] = {
      {"the tallest world", true, "minecraft:overworld", "region", &tall_chunk, ""},
      {"its chunks in the game's own overworld", false, "minecraft:overworld", "region", &tall_chunk,
       "The marked chunks hold more than 544 MiB of chunk data, the most one scan reads in a dimension of 24 "
       "sections; mark fewer chunks."},
      {"chunks of 480,000 bytes in the overworld", false, "minecraft:overworld", "region", &padded, ""},
      {"chunks of 480,000 bytes in the Nether", false, "minecraft:the_nether", "DIM-1/region", &padded,
       "The marked chunks hold more than 448 MiB of chunk data, the most one scan reads in a dimension of 16 "
       "sections; mark fewer chunks."},
  };
  for (const auto& c : cases) {
    SCOPED_TRACE(c.what);
    // The heights come from level.dat, so the world is built anew for each case.
    fs::remove_all(world);
    if (c.tall_world) {
      // Starts at y -2032 and is 4064 blocks high, so its top block is at -2032 + 4064 - 1 = 2031.
      testing::write_level_dat_with_heights(world, "minecraft:overworld", -2032, 4064);
    } else {
      testing::write_level_dat(world);
    }
    RegionWriter writer;
    const std::string stored = testing::zlib_bytes(*c.chunk);
    for (int i = 0; i < 1024; ++i) writer.put_raw(i, 2, stored);
    writer.write(world / c.region_root, 0, 0);
    auto coverage = scan_coverage(world, c.dimension, c.region_root);
    ASSERT_TRUE(coverage.has_value()) << coverage.error();
    auto s = scan_surface(world, c.dimension, c.region_root, coverage->world_fingerprint, coverage->world_revision,
                          {0, 0, 31, 31});
    if (!c.refusal.empty()) {
      ASSERT_FALSE(s.has_value());
      EXPECT_EQ(s.error(), c.refusal);
      continue;
    }
    ASSERT_TRUE(s.has_value()) << s.error();
    EXPECT_EQ(s->decoded_chunk_count, 1024u);
    EXPECT_TRUE(s->diagnostics.empty());
    EXPECT_TRUE(s->warnings.empty());
    if (c.chunk == &tall_chunk) {
      std::array<std::int16_t, 256> top;
      // Section 126 begins at 126 * 16 = 2016, and its top layer is 15 higher.
      top.fill(2031);
      for (const auto& chunk : s->chunks) EXPECT_EQ(chunk.surface_y, top);
    }
  }
  fs::remove_all(world);
  testing::write_level_dat_with_heights(world, "minecraft:overworld", -2032, 4064);
  RegionWriter().put(0, bottom_chunk).write(world / "region", 0, 0);
  auto s = scan({0, 0, 0, 0});
  ASSERT_TRUE(s.has_value()) << s.error();
  ASSERT_EQ(s->chunks.size(), 1u);
  // The lowest height a world can have is a real one and must not be mistaken for kNoSurfaceY,
  // which column 1 gets for being all air.
  EXPECT_EQ(s->chunks[0].surface_y[0], -2032);
  EXPECT_EQ(s->chunks[0].surface_y[1], kNoSurfaceY);
  EXPECT_EQ(texts(s->chunks[0].palette), std::vector<std::string>{"minecraft:bedrock"});
}

// A chunk whose NBT takes long to read (here a storage room's worth of block
// entities) does not hold a stopped scan until its end.
TEST_F(Surface, AStopTakesEffectWhileAChunkIsBeingRead) {
  Nbt slow = testing::chunk_nbt(0, 0, 2, 2);
  // The 100,000 zero bytes are as many empty compounds, enough of them for the reader to ask about
  // a stop again before the chunk ends.
  slow.set("block_entities", Nbt::raw(tag::list, std::string(1, char(tag::compound)) + testing::be32(100'000) +
                                                     std::string(100'000, '\0')));
  RegionWriter().put(0, testing::encode_nbt(slow)).write(world / "region", 0, 0);
  auto c = coverage();
  int asked = 0;
  // The first question gets no and the later ones yes. With one worker the plain counter is
  // enough.
  ChunkReadControl control{.stopped = [&] { return ++asked > 1; }, .workers = 1};  // Stop once the chunk is open
  auto stopped = scan_surface(world, "minecraft:overworld", "region", c.world_fingerprint, c.world_revision,
                              {0, 0, 0, 0}, control);
  ASSERT_FALSE(stopped.has_value());
  EXPECT_EQ(stopped.error(), kWorldReadStopped);
  EXPECT_EQ(asked, 3);  // before the chunk, once inside it, and the read's last look

  // Starts again, or the tile loader would be told to stop at its very first question.
  asked = 0;
  const GeneratedTileRequest request{c.world_fingerprint, c.world_revision, "res", 1, -4, 2};
  auto tiles = load_generated_block_volume_tiles(world, "minecraft:overworld", "region", request, {{0, 0}}, control);
  ASSERT_FALSE(tiles.has_value());
  EXPECT_EQ(tiles.error(), kWorldReadStopped);

  // Never stopped, the same chunk reads.
  control.stopped = [] { return false; };
  auto whole = scan_surface(world, "minecraft:overworld", "region", c.world_fingerprint, c.world_revision,
                            {0, 0, 0, 0}, control);
  ASSERT_TRUE(whole.has_value()) << whole.error();
  EXPECT_EQ(whole->decoded_chunk_count, 1u);
}

}  // namespace
}  // namespace strandel::surface_test
