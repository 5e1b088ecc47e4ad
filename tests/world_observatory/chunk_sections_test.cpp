// Section decoding over chunk NBT written by the test's NBT writer.

#include "world_observatory/chunk_sections.hpp"

#include <gtest/gtest.h>

#include <cstdio>

#include "tests/support/nbt_writer.hpp"
#include "tests/support/world_writer.hpp"

namespace strandel {
namespace {

using testing::Nbt;
namespace tag = testing::nbt_tag;

// Builds chunk NBT in memory, decodes it, and checks either the sections, light and positions that
// come out or the exact error. The small builders nest: block makes a palette entry, states wraps
// a palette, section adds the Y, and chunk_with puts the list under a root and encodes it to
// bytes. Payloads the builders would not produce, such as a list whose count has no elements
// behind it, go in as raw bytes. Most tests pass the result to decode, which uses default options;
// those about world heights call decode_chunk_sections with a range, and one calls decode_chunk_at
// with a slot. The tests share no state, so each can run alone.
Nbt block(std::string name) { return Nbt::compound().set("Name", Nbt::string(name)); }

// Without data the "data" key is left out altogether, which is valid for a palette of one entry.
// That differs from passing an empty long array, which writes the key with no words in it.
Nbt states(std::vector<Nbt> palette, std::optional<Nbt> data = std::nullopt) {
  Nbt out = Nbt::compound().set("palette", Nbt::list(tag::compound, std::move(palette)));
  if (data) out.set("data", std::move(*data));
  return out;
}

// Passing nullopt leaves out block_states and so makes a light-only section. The decoder accepts
// such a section but does not list it among the decoded ones, and the stricter limits on Y do not
// apply to it.
Nbt section(std::int8_t y, std::optional<Nbt> block_states) {
  Nbt out = Nbt::compound().set("Y", Nbt::byte(y));
  if (block_states) out.set("block_states", std::move(*block_states));
  return out;
}

// Views the string's bytes without copying them, so nbt has to live until the call returns. No
// options are given, so no dimension range narrows the heights; tests that need one call
// decode_chunk_sections themselves.
std::expected<DecodedChunk, SurfaceDecodeError> decode(const std::string& nbt) {
  return decode_chunk_sections({reinterpret_cast<const std::uint8_t*>(nbt.data()), nbt.size()});
}

// The extra members land in the root beside the sections list; this is how tests supply isLightOn,
// xPos, zPos or yPos.
std::string chunk_with(std::vector<Nbt> sections, std::vector<std::pair<std::string, Nbt>> extra = {}) {
  Nbt root = Nbt::compound(std::move(extra));
  root.set("sections", Nbt::list(tag::compound, std::move(sections)));
  return testing::encode_nbt(root);
}

TEST(ChunkSections, AFullSectionDecodesWithEverything) {
  // The spaces around the second name must be trimmed. Three words are far fewer than the 256 a
  // palette of two entries needs, yet they decode as they are: here it is surplus words that
  // refuse a chunk, not a shortfall.
  Nbt s = section(-4, states({block("minecraft:stone"), block(" minecraft:air ")}, Nbt::long_array({1, 2, 3})));
  s.set("biomes", Nbt::compound()
                      .set("palette", Nbt::list(tag::string, {Nbt::string(" minecraft:plains"), Nbt::string("b")}))
                      .set("data", Nbt::long_array({7})));
  // 2048 bytes are 4096 blocks at half a byte each, the one length accepted for a light array.
  s.set("SkyLight", Nbt::byte_array(std::vector<std::uint8_t>(2048, 0xFF)));
  s.set("BlockLight", Nbt::byte_array(std::vector<std::uint8_t>(2048)));
  // Three sections go in and two come out: the one at Y 0 has no block states. The one at Y 1
  // holds nothing but air and is still kept, since it does have a palette.
  auto chunk = decode(chunk_with({s, section(0, std::nullopt), section(1, states({block("minecraft:air")}))},
                                 {{"isLightOn", Nbt::byte(1)}}));
  // The message after << is evaluated only when the assertion fails, so error() is never asked of
  // a chunk that decoded. The same pattern recurs in the tests below.
  ASSERT_TRUE(chunk.has_value()) << chunk.error().message;
  EXPECT_TRUE(chunk->light_complete);
  // An ASSERT, because the lines below index the vector and must not run if the count is wrong.
  ASSERT_EQ(chunk->sections.size(), 2u);
  const DecodedSection& first = chunk->sections[0];
  EXPECT_EQ(first.y, -4);
  EXPECT_EQ(first.block_palette, (std::vector<std::string>{"minecraft:stone", "minecraft:air"}));
  EXPECT_EQ(first.block_data, (std::vector<std::int64_t>{1, 2, 3}));
  EXPECT_EQ(first.biome_palette, (std::vector<std::string>{"minecraft:plains", "b"}));
  EXPECT_EQ(first.biome_data, (std::vector<std::int64_t>{7}));
  EXPECT_EQ(first.sky_light->size(), 2048u);
  EXPECT_EQ(first.block_light->size(), 2048u);
  const DecodedSection& second = chunk->sections[1];
  EXPECT_EQ(second.y, 1);
  // A palette of one entry needs no packed data, so its absence gives an empty vector and not an
  // error.
  EXPECT_TRUE(second.block_data.empty());
  EXPECT_TRUE(second.biome_palette.empty());
  EXPECT_FALSE(second.sky_light.has_value());
}

TEST(ChunkSections, LightFlagAndSectionLists) {
  // The flag rows show an order of precedence. An isLightOn held as a byte or an int decides, even
  // when it is 0 and LightPopulated is 1. Held as a long it does not count, and LightPopulated
  // answers instead. With neither present the light is not complete.
  struct Case {
    const char* what;
    std::string nbt;
    bool light;
    // Number of decoded sections expected, not of those listed; the upper-case Sections row gives
    // 1, so that spelling is read as well.
    std::size_t sections;
  } cases[] = {
      {"an empty sections list", chunk_with({}, {{"isLightOn", Nbt::int_(1)}}), true, 0},
      {"isLightOn a long, LightPopulated a byte 1", chunk_with({}, {{"isLightOn", Nbt::long_(1)}, {"LightPopulated", Nbt::byte(1)}}), true, 0},
      {"isLightOn a byte 0", chunk_with({}, {{"isLightOn", Nbt::byte(0)}, {"LightPopulated", Nbt::byte(1)}}), false, 0},
      {"no flag", chunk_with({}), false, 0},
      {"upper-case Sections", testing::encode_nbt(Nbt::compound().set(
                                  "Sections", Nbt::list(tag::compound, {section(2, states({block("a")}))}))),
       false, 1},
      {"bytes after the root are ignored", chunk_with({}) + "trailing", false, 0},
  };
  for (const auto& c : cases) {
    auto chunk = decode(c.nbt);
    ASSERT_TRUE(chunk.has_value()) << c.what << ": " << chunk.error().message;
    EXPECT_EQ(chunk->light_complete, c.light) << c.what;
    EXPECT_EQ(chunk->sections.size(), c.sections) << c.what;
  }
}

TEST(ChunkSections, StructureFaultsFailWithTheirCodes) {
  // An NBT list has one element type, taken here from the first entry, so a palette of numbers
  // becomes a list of ints and reaches the decoder as the wrong kind. An empty palette has no
  // first entry to ask and is written as a list of strings.
  auto biomes = [](std::vector<Nbt> palette, std::optional<Nbt> data = std::nullopt) {
    Nbt out = Nbt::compound().set("palette", Nbt::list(palette.empty() ? tag::string : palette[0].tag(), palette));
    if (data) out.set("data", std::move(*data));
    return out;
  };
  // Takes the section by value, so the shared section "one" stays unchanged from case to case.
  auto with = [](Nbt s, const char* key, Nbt value) { return s.set(key, std::move(value)); };
  // Valid by itself: one palette entry and no data. Whatever a case adds to it is then the sole
  // cause of the error.
  const Nbt one = section(0, states({block("a")}));
  // The word counts in the messages follow from the packing. Indices do not straddle words: 17
  // entries need 5 bits, 12 indices fit in 64 bits, and 4096 / 12 rounds up to 342. Two block
  // states need 256 words, which is 16 indices a word, so 4 bits is the width used even where 1
  // would do. Biomes have no such floor: two of them need 1 bit for each of 64 cells, which is 1
  // word.
  struct Case {
    const char* what;
    // Strings that hold a NUL byte are built with an explicit length, since the plain constructor
    // would stop at the NUL. The broken UTF-8 in block_entities shows that members the decoder
    // does not keep are still parsed, and that their faults refuse the chunk.
    std::string nbt;
    // Compared whole, so the wording of a message is tested along with its code; changing a text
    // in the decoder means changing it here.
    SurfaceDecodeError error;
  } cases[] = {
      {"an empty payload", "", {"NBT_TRUNCATED", "Chunk NBT ended unexpectedly."}},
      {"a list root", testing::encode_nbt(Nbt::list(tag::end)), {"NBT_ROOT_INVALID", "Chunk NBT root is not a compound."}},
      {"sections of strings", testing::encode_nbt(Nbt::compound().set("sections", Nbt::list(tag::string, {Nbt::string("x")}))),
       {"NBT_SECTIONS_MISSING", "Chunk has no sections list."}},
      {"sections nested in Level (old layout)",
       testing::encode_nbt(Nbt::compound().set("Level", Nbt::compound().set("sections", Nbt::list(tag::compound)))),
       {"NBT_SECTIONS_MISSING", "Chunk has no sections list."}},
      {"a section without Y", chunk_with({Nbt::compound()}), {"NBT_SECTION_INVALID", "Chunk section has no integer Y."}},
      {"a long Y", chunk_with({Nbt::compound().set("Y", Nbt::long_(1))}), {"NBT_SECTION_INVALID", "Chunk section has no integer Y."}},
      {"block_states a list", chunk_with({section(0, Nbt::list(tag::end))}),
       {"NBT_BLOCK_STATES_INVALID", "Chunk section block_states is not a compound."}},
      {"no palette", chunk_with({section(0, Nbt::compound())}), {"NBT_PALETTE_MISSING", "Chunk section has no block-state palette."}},
      {"an empty palette", chunk_with({section(0, states({}))}), {"NBT_PALETTE_INVALID", "Block-state palette must not be empty."}},
      {"a palette entry without a name", chunk_with({section(0, states({Nbt::compound()}))}),
       {"NBT_PALETTE_INVALID", "Block-state palette entry has no Name string."}},
      {"data as an int array", chunk_with({section(0, states({block("a")}, Nbt::int_array({1})))}),
       {"NBT_BLOCK_DATA_INVALID", "Block-state data must be a long array."}},
      {"two entries with empty data", chunk_with({section(0, states({block("a"), block("b")}, Nbt::long_array({})))}),
       {"NBT_BLOCK_DATA_MISSING", "Multi-value block-state palette has no packed data."}},
      {"biomes a string", chunk_with({with(one, "biomes", Nbt::string("x"))}),
       {"NBT_BIOMES_INVALID", "Chunk section biomes is not a compound."}},
      {"biomes without palette", chunk_with({with(one, "biomes", Nbt::compound())}),
       {"NBT_BIOME_PALETTE_MISSING", "Chunk section has no biome palette."}},
      {"a blank biome", chunk_with({with(one, "biomes", biomes({Nbt::string("  ")}))}),
       {"NBT_BIOME_PALETTE_INVALID", "Biome palette entries must be non-empty strings."}},
      {"a biome that is a number", chunk_with({with(one, "biomes", biomes({Nbt::int_(3)}))}),
       {"NBT_BIOME_PALETTE_INVALID", "Biome palette entries must be non-empty strings."}},
      {"an empty biome palette", chunk_with({with(one, "biomes", biomes({}))}),
       {"NBT_BIOME_PALETTE_INVALID", "Biome palette must not be empty."}},
      {"biome data as bytes", chunk_with({with(one, "biomes", biomes({Nbt::string("a")}, Nbt::byte_array({1})))}),
       {"NBT_BIOME_DATA_INVALID", "Biome data must be a long array."}},
      {"two biomes without data", chunk_with({with(one, "biomes", biomes({Nbt::string("a"), Nbt::string("b")}))}),
       {"NBT_BIOME_DATA_MISSING", "Multi-value biome palette has no packed data."}},
      {"SkyLight a string", chunk_with({with(one, "SkyLight", Nbt::string("x"))}),
       {"NBT_LIGHT_DATA_INVALID", "SkyLight must be a byte array."}},
      {"BlockLight an int array", chunk_with({with(one, "BlockLight", Nbt::int_array({1}))}),
       {"NBT_LIGHT_DATA_INVALID", "BlockLight must be a byte array."}},
      {"a reader fault passes through", testing::encode_nbt(Nbt::compound().set("x", Nbt::raw(13, ""))),
       {"NBT_TAG_UNSUPPORTED", "Unsupported NBT tag type 13."}},
      {"a reader fault in a member that is not kept",
       testing::encode_nbt(Nbt::compound()
                               .set("block_entities", Nbt::list(tag::compound, {Nbt::compound().set("id", Nbt::raw(8, std::string("\x00\x02\xc0\xc0", 4)))}))
                               .set("sections", Nbt::list(tag::compound))),
       {"NBT_STRING_INVALID", "NBT string is not UTF-8."}},
      {"a section above the highest world", chunk_with({section(127, states({block("a")}))}),
       {"NBT_SECTION_INVALID", "Chunk section Y 127 lies outside the heights a world can have."}},
      {"a section below the lowest world", chunk_with({section(-128, states({block("a")}))}),
       {"NBT_SECTION_INVALID", "Chunk section Y -128 lies outside the heights a world can have."}},
      {"a million words of block data",
       chunk_with({section(0, states({block("a"), block("b")}, Nbt::long_array(std::vector<std::int64_t>(1'000'000))))}),
       {"NBT_BLOCK_DATA_INVALID", "Block-state data holds 1000000 words; its palette of 2 entries needs 256."}},
      {"one word too many for 17 entries",
       chunk_with({section(0, states(std::vector<Nbt>(17, block("a")), Nbt::long_array(std::vector<std::int64_t>(343))))}),
       {"NBT_BLOCK_DATA_INVALID", "Block-state data holds 343 words; its palette of 17 entries needs 342."}},
      {"biome data longer than its palette needs",
       chunk_with({with(one, "biomes", biomes({Nbt::string("a"), Nbt::string("b")}, Nbt::long_array({1, 2})))}),
       {"NBT_BIOME_DATA_INVALID", "Biome data holds 2 words; its palette of 2 entries needs 1."}},
      // The game refuses the chunk for a light array of another length.
      {"a SkyLight of 1,000 bytes",
       chunk_with({with(one, "SkyLight", Nbt::byte_array(std::vector<std::uint8_t>(1000)))}),
       {"NBT_LIGHT_DATA_INVALID", "section 0 SkyLight must contain 2048 bytes."}},
      {"a short BlockLight in a light-only section",
       chunk_with({section(-1, std::nullopt).set("BlockLight", Nbt::byte_array({1, 2, 3}))}),
       {"NBT_LIGHT_DATA_INVALID", "section -1 BlockLight must contain 2048 bytes."}},
  };
  for (const auto& c : cases) {
    auto chunk = decode(c.nbt);
    ASSERT_FALSE(chunk.has_value()) << c.what;
    EXPECT_EQ(chunk.error(), c.error) << c.what << ": " << chunk.error().code << " " << chunk.error().message;
  }
}

// Pins the outermost heights that pass. With blocks these are -127 and 126, one step inside the
// -128 and 127 refused in the test above; without blocks -128 and 127 pass too. The section at 126
// also carries 256 words that its single entry does not need, and that is accepted.
TEST(ChunkSections, LightSectionsBeyondTheHeightsAndFullDataStillDecode) {
  // The game stores light one section below and above the blocks: no block_states there.
  std::vector<Nbt> sections = {section(-128, std::nullopt), section(127, std::nullopt),
                               section(-127, states({block("a"), block("b")}, Nbt::long_array(std::vector<std::int64_t>(256)))),
                               section(126, states({block("a")}, Nbt::long_array(std::vector<std::int64_t>(256))))};
  auto chunk = decode(chunk_with(sections));
  ASSERT_TRUE(chunk.has_value()) << chunk.error().message;
  // The two light-only sections are read without error but are not listed.
  EXPECT_EQ(chunk->sections.size(), 2u);
}

TEST(ChunkSections, AChunkStoredInAnotherChunksSlotIsRefused) {
  // The position stored inside the chunk, which decode_chunk_at compares with the slot it is
  // given.
  const std::string moved = chunk_with({}, {{"xPos", Nbt::int_(5)}, {"zPos", Nbt::int_(-2)}});
  // The span points into the caller's string, so it is used with named strings that outlive the
  // call, not with temporaries.
  const auto bytes = [](const std::string& nbt) {
    return std::span(reinterpret_cast<const std::uint8_t*>(nbt.data()), nbt.size());
  };
  EXPECT_TRUE(decode_chunk_at(bytes(moved), 5, -2).has_value());
  // The x agrees and the z alone differs, which is enough to refuse the chunk.
  auto wrong = decode_chunk_at(bytes(moved), 5, 3);
  ASSERT_FALSE(wrong.has_value());
  EXPECT_EQ(wrong.error(), (SurfaceDecodeError{"CHUNK_POSITION_MISMATCH",
                                               "Chunk data says it is chunk 5, -2 but is stored as chunk 5, 3."}));
  // Plain decoding has no slot to compare with; it reports the position and leaves the check to
  // decode_chunk_at.
  auto decoded = decode(moved);
  ASSERT_TRUE(decoded.has_value());
  EXPECT_EQ(decoded->x_pos, 5);
  EXPECT_EQ(decoded->z_pos, -2);
  // A chunk that does not say where it is is taken at its slot.
  const std::string silent = chunk_with({});
  EXPECT_TRUE(decode_chunk_at(bytes(silent), 9, 9).has_value());
}

// A sections list of 999,999 empty compounds costs no records: its length
// alone refuses it. A list at the limit still reads.
TEST(ChunkSections, ASectionsListLongerThanAnyWorldIsRefusedByItsLength) {
  // A list payload is one byte for the element type, a big-endian 32-bit count, then the elements.
  // An empty compound is just its end tag, a zero byte, so each element costs one byte of input.
  auto empty_compounds = [](std::int32_t count) {
    return Nbt::raw(tag::list, std::string(1, char(tag::compound)) + testing::be32(std::uint32_t(count)) +
                                   std::string(std::size_t(count), '\0'));
  };
  // Both spellings of the key must be guarded, since the decoder reads sections from either.
  for (const char* key : {"sections", "Sections"}) {
    auto refused = decode(testing::encode_nbt(Nbt::compound().set(key, empty_compounds(999'999))));
    ASSERT_FALSE(refused.has_value()) << key;
    EXPECT_EQ(refused.error(),
              (SurfaceDecodeError{"NBT_SECTIONS_TOO_MANY",
                                  "Chunk lists 999999 sections; a world keeps at most 256 in a chunk (254 with blocks "
                                  "in the tallest world and a light section below and above)."}))
        << key;
  }
  // Only the header is read: the elements need not even be there.
  const std::string header_only = testing::encode_nbt(
      Nbt::compound().set("sections", Nbt::raw(tag::list, std::string(1, char(tag::compound)) + testing::be32(257))));
  // A count of 257 is one past the limit. Had the decoder gone on to the elements, it would have
  // failed on them with another code.
  EXPECT_EQ(decode(header_only).error().code, std::string_view("NBT_SECTIONS_TOO_MANY"));
  std::vector<Nbt> sections;
  // Runs through each value a signed byte can hold, 256 in all, which is exactly the limit. The
  // counter is an int because an int8_t could not reach 128 to end the loop.
  for (int y = -128; y < 128; ++y) sections.push_back(section(std::int8_t(y), std::nullopt));
  auto full = decode(chunk_with(std::move(sections)));
  ASSERT_TRUE(full.has_value()) << full.error().message;
  // None of these has block states, so the list passes the length check and yields no decoded
  // section.
  EXPECT_TRUE(full->sections.empty());
}

// Small NBT that would grow into large records: every member kept is
// charged to the chunk, and the read stops once past its budget.
TEST(ChunkSections, WhatAChunkKeepsIsBounded) {
  // Each member is a type byte, a two-byte name length, the name k and a one-byte value. 300,000
  // stays well under the million entries a compound may hold, so it is the budget that must refuse
  // the chunk and not the item limit.
  std::string members;  // 300,000 times k = 1b, five bytes each
  for (int i = 0; i < 300'000; ++i) members += std::string("\x01\x00\x01k\x01", 5);
  Nbt entry = Nbt::compound()
                  .set("Name", Nbt::string("minecraft:stone"))
                  .set("Properties", Nbt::raw(tag::compound, members + std::string(1, '\0')));
  // About 1.5 MB of input has to overrun a budget of 16 MiB, which it can do only if the records
  // built are charged, at some 56 bytes or more a member, and not the bytes read.
  auto refused = decode(chunk_with({section(0, states({entry}))}));
  ASSERT_FALSE(refused.has_value());
  EXPECT_EQ(refused.error(),
            (SurfaceDecodeError{"CHUNK_SECTIONS_TOO_LARGE",
                                "Chunk sections hold more than 16 MiB of palettes, packed data and light; no world "
                                "keeps that much in one chunk."}));
  // Data of a kind that is never kept is skipped, not built: a list of a
  // million compounds where the packed words belong is refused as data.
  Nbt many = Nbt::raw(tag::list, std::string(1, char(tag::compound)) + testing::be32(1'000'000) +
                                     std::string(1'000'000, '\0'));
  // Two palette entries make the data necessary, so the expected code also tells data of the wrong
  // kind apart from data that is missing. A budget error here would mean that the list had been
  // built.
  auto wrong = decode(chunk_with({section(0, states({block("a"), block("b")}, many))}));
  ASSERT_FALSE(wrong.has_value());
  EXPECT_EQ(wrong.error(), (SurfaceDecodeError{"NBT_BLOCK_DATA_INVALID", "Block-state data must be a long array."}));
}

// A palette the game cannot have written (more entries than the section
// has cells, or entries of another kind) is refused by its header, and one
// with a wrong entry at that entry: nothing after it is read, so what
// follows it neither costs nor changes the answer.
TEST(ChunkSections, PalettesTheGameCannotHaveWrittenAreRefusedAtTheirFirstWrongEntry) {
  // Nothing ties the count to the bytes given or to the element type, so a header can be written
  // independently of what follows it.
  auto raw_list = [](std::uint8_t element, std::int32_t count, std::string elements) {
    return Nbt::raw(tag::list, std::string(1, char(element)) + testing::be32(std::uint32_t(count)) + elements);
  };
  // Like states, but takes the palette ready made, so that it can be a list of any kind.
  auto block_palette = [](Nbt palette) { return Nbt::compound().set("palette", std::move(palette)); };
  // The block states are valid here, so an error can come only from the biomes.
  auto with_biomes = [](Nbt palette) {
    return section(0, states({block("a")})).set("biomes", Nbt::compound().set("palette", std::move(palette)));
  };
  auto names = [](std::vector<std::string> list) {
    std::vector<Nbt> out;
    for (auto& name : list) out.push_back(Nbt::string(name));
    return Nbt::list(tag::string, std::move(out));
  };
  // One name more than a section has biome cells. The first 64 serve again below as the largest
  // palette that reads.
  std::vector<std::string> biome_names;
  for (int i = 0; i < 65; ++i) biome_names.push_back("mod:biome_" + std::to_string(i));
  // Expected even for the list of bytes, whose element type is wrong as well: the count is judged
  // before the kind. The short list of three strings passes the count and gets the error about
  // kind.
  const SurfaceDecodeError too_many_blocks{"NBT_PALETTE_INVALID",
                                           "Block-state palette lists 190000 entries; a section has 4096 blocks, so "
                                           "its palette has at most 4096."};
  const SurfaceDecodeError too_many_biomes{"NBT_BIOME_PALETTE_INVALID",
                                           "Biome palette lists 190000 entries; a section has 64 biome cells, so its "
                                           "palette has at most 64."};
  // Two cases put a name over the length limit after a faulty entry. Read in full, they would be
  // open to NBT_BLOCK_STATE_TOO_LONG or NBT_BIOME_NAME_TOO_LONG; the expected code is that of the
  // earlier entry.
  struct Case {
    const char* what;
    Nbt section;
    SurfaceDecodeError error;
  } cases[] = {
      {"190,000 one-byte entries", section(0, block_palette(raw_list(tag::byte, 190'000, std::string(190'000, '\1')))),
       too_many_blocks},
      {"190,000 empty compounds", section(0, block_palette(raw_list(tag::compound, 190'000, std::string(190'000, '\0')))),
       too_many_blocks},
      {"4,097 states", section(0, states(std::vector<Nbt>(4097, block("minecraft:stone")))),
       {"NBT_PALETTE_INVALID",
        "Block-state palette lists 4097 entries; a section has 4096 blocks, so its palette has at most 4096."}},
      {"three strings", section(0, block_palette(names({"a", "b", "c"}))),
       {"NBT_PALETTE_INVALID", "Block-state palette entry is not a compound."}},
      {"an entry without a name before a state too long to keep",
       section(0, states({block("a"), Nbt::compound(), block(std::string(60'000, 'x'))})),
       {"NBT_PALETTE_INVALID", "Block-state palette entry has no Name string."}},
      {"65 biomes", with_biomes(names(biome_names)),
       {"NBT_BIOME_PALETTE_INVALID",
        "Biome palette lists 65 entries; a section has 64 biome cells, so its palette has at most 64."}},
      {"190,000 empty compounds for biomes", with_biomes(raw_list(tag::compound, 190'000, std::string(190'000, '\0'))),
       too_many_biomes},
      {"a blank biome before a name too long to keep", with_biomes(names({"a", " ", std::string(300, 'x')})),
       {"NBT_BIOME_PALETTE_INVALID", "Biome palette entries must be non-empty strings."}},
  };
  // Each case runs twice, first at Y 0 where its palette is refused, then at Y 100 where the same
  // palette must not matter.
  for (auto& c : cases) {
    auto decoded = decode(chunk_with({c.section}));
    ASSERT_FALSE(decoded.has_value()) << c.what;
    EXPECT_EQ(decoded.error(), c.error) << c.what << ": " << decoded.error().code << " " << decoded.error().message;
    // The game does not load a section outside the dimension's heights, nor
    // do we: its palette is never judged.
    Nbt above = c.section;
    // Replaces the Y 0 the section was built with; 100 is above the 19 that the range ends on.
    above.set("Y", Nbt::byte(100));
    // The case with the 60,000-byte name passes here as well, although an over-long state refuses
    // a chunk even from an ignored section: reading stops at the nameless entry before it.
    auto ignored = decode_chunk_sections(testing::bytes_of(chunk_with({above})), {SectionRange{-4, 19}});
    ASSERT_TRUE(ignored.has_value()) << c.what << ": " << ignored.error().message;
    EXPECT_EQ(ignored->ignored_y, std::vector<std::int32_t>{100}) << c.what;
  }
  // At the limits, palettes read.
  std::vector<Nbt> distinct;
  for (int i = 0; i < 4096; ++i) distinct.push_back(block("mod:block_" + std::to_string(i)));
  std::vector<std::string> sixty_four(biome_names.begin(), biome_names.begin() + 64);
  // 4096 entries need 12 bits, five indices a word, so 4096 / 5 rounds up to 820 words. For 64
  // biomes it is 6 bits, ten a word, and 7 words. The longest data allowed thus meets the longest
  // palette.
  Nbt full = section(0, states(std::move(distinct), Nbt::long_array(std::vector<std::int64_t>(std::size_t(block_data_words(4096))))));
  full.set("biomes", Nbt::compound()
                         .set("palette", names(sixty_four))
                         .set("data", Nbt::long_array(std::vector<std::int64_t>(biome_data_words(64)))));
  auto decoded = decode(chunk_with({full}));
  ASSERT_TRUE(decoded.has_value()) << decoded.error().message;
  EXPECT_EQ(decoded->sections[0].block_palette.size(), 4096u);
  EXPECT_EQ(decoded->sections[0].biome_palette.size(), 64u);
}

// As the game loads a chunk, sections with blocks below the dimension's
// lowest (or the chunk's own yPos) are left out as those above its highest
// are, and never judged; only a Y no world can have refuses the chunk.
TEST(ChunkSections, SectionsBelowTheBottomAreIgnoredAsThoseAboveTheTop) {
  // Both ends are included: -4 to 19 makes 24 sections.
  const SectionRange overworld{-4, 19};
  const SectionRange every;
  const Nbt broken = states({});  // would fail if judged
  // The lowest section loaded is the higher of the range's bottom and yPos. With yPos -4 and no
  // range given, the heights become -4 to kMaxSectionY. With yPos -8 and the overworld's range,
  // the bottom stays at -4, so yPos can raise it but not lower it.
  struct Case {
    const char* what;
    SectionRange heights;
    std::optional<std::int32_t> y_pos;
    std::vector<std::int8_t> ys;  // sections with blocks, listed after one at Y 0
    // In the order the chunk lists them, not sorted by height.
    std::vector<std::int32_t> ignored;
    SectionRange loaded;
  } cases[] = {
      {"one below the overworld", overworld, -4, {-5}, {-5}, overworld},
      {"far below the overworld", overworld, -4, {-20}, {-20}, overworld},
      {"above the overworld", overworld, -4, {20, 100}, {20, 100}, overworld},
      {"both sides", overworld, -4, {-5, 20}, {-5, 20}, overworld},
      {"below yPos, heights unknown", every, -4, {-5, -20}, {-5, -20}, SectionRange{-4, kMaxSectionY}},
      {"at yPos, heights unknown", every, -4, {-4}, {}, SectionRange{-4, kMaxSectionY}},
      {"no yPos, heights unknown", every, std::nullopt, {-5, -127}, {}, every},
      {"below the dimension, yPos lower", overworld, -8, {-5}, {-5}, overworld},
  };
  for (const auto& c : cases) {
    std::vector<Nbt> sections = {section(0, states({block("minecraft:stone")}))};
    // In these cases either each extra section is ignored or none is. Where they are to be ignored
    // they get the broken palette, so judging even one of them would fail the decode; where they
    // are to load they get a valid one.
    for (auto y : c.ys) sections.push_back(section(y, c.ignored.empty() ? states({block("a")}) : broken));
    std::vector<std::pair<std::string, Nbt>> root;
    // Without a value the root has no yPos at all, and the range alone decides.
    if (c.y_pos) root.emplace_back("yPos", Nbt::int_(*c.y_pos));
    auto decoded =
        decode_chunk_sections(testing::bytes_of(chunk_with(std::move(sections), std::move(root))), {c.heights});
    ASSERT_TRUE(decoded.has_value()) << c.what << ": " << decoded.error().message;
    EXPECT_EQ(decoded->ignored_y, c.ignored) << c.what;
    // The leading 1 is the section at Y 0, which loads in each case. For "both sides" that gives 1
    // + 2 - 2 = 1, for "at yPos" 1 + 1 - 0 = 2.
    EXPECT_EQ(decoded->sections.size(), 1 + c.ys.size() - c.ignored.size()) << c.what;
    // The decoder reports the range it went by, after yPos has narrowed it.
    EXPECT_EQ(decoded->heights, c.loaded) << c.what;
  }
}

// The largest chunk the game writes: 24 sections, each of 4,096 distinct
// states (names of 24 bytes) with full packed data, biomes and light.
TEST(ChunkSections, TheLargestChunkTheGameWritesDecodes) {
  std::vector<Nbt> sections;
  std::vector<std::uint32_t> indices(4096);
  for (std::uint32_t i = 0; i < 4096; ++i) indices[i] = i;
  // 12 bits is the least that holds the largest index, 4095. Each block has a state of its own, so
  // no palette could be longer.
  const auto data = testing::pack_chunk_entries(indices, 12);
  for (int y = -4; y < 20; ++y) {
    std::vector<Nbt> palette;
    for (int i = 0; i < 4096; ++i) {
      char name[32];
      // The prefix takes 10 bytes, the section 3, the underscore 1 and the index 10, which fits
      // the buffer with its closing NUL. Adding 4 to y turns -4 to 19 into 0 to 23, so the number
      // never has a sign and the length stays constant.
      std::snprintf(name, sizeof name, "mod:block_%03d_%010d", y + 4, i);  // 24 bytes
      palette.push_back(block(name));
    }
    // The single biome needs no data, while both light arrays have their full 2048 bytes.
    sections.push_back(section(std::int8_t(y), states(std::move(palette), Nbt::long_array(data)))
                           .set("biomes", Nbt::compound().set("palette", Nbt::list(tag::string, {Nbt::string("b")})))
                           .set("SkyLight", Nbt::byte_array(std::vector<std::uint8_t>(2048, 0xF0)))
                           .set("BlockLight", Nbt::byte_array(std::vector<std::uint8_t>(2048, 0x0F))));
  }
  const std::string nbt = chunk_with(std::move(sections), {{"yPos", Nbt::int_(-4)}});
  // Guards the test itself against shrinking. A palette entry takes 34 bytes, so 24 * 4096 of them
  // make 3,342,336; packed data and light bring the total to about 3.6 million. The chunk must
  // decode within the same 16 MiB budget that refuses the inflated one above.
  EXPECT_GT(nbt.size(), 3'500'000u);
  auto chunk = decode_chunk_sections(testing::bytes_of(nbt), {SectionRange{-4, 19}});
  ASSERT_TRUE(chunk.has_value()) << chunk.error().code << ": " << chunk.error().message;
  ASSERT_EQ(chunk->sections.size(), 24u);
  EXPECT_EQ(chunk->sections[23].block_palette.size(), 4096u);
  // The last entry of the top section, Y 19: its name carries 19 + 4 and its index, so a palette
  // cut short or out of order would show.
  EXPECT_EQ(chunk->sections[23].block_palette[4095], "mod:block_023_0000004095");
  EXPECT_EQ(chunk->sections[0].block_data, data);
}

// A block state or biome name longer than any of the game or a mod refuses
// the chunk, also in a section the game would not load; at the limits it reads.
TEST(ChunkSections, StatesAndBiomeNamesLongerThanAnyGameHasAreRefused) {
  // Writes the property values as strings, so their lengths count towards the state written out as
  // name[key=value,...].
  const auto with_properties = [](std::string name, std::vector<std::pair<std::string, std::string>> properties) {
    Nbt map = Nbt::compound();
    for (auto& [key, value] : properties) map.set(key, Nbt::string(value));
    return Nbt::compound().set("Name", Nbt::string(name)).set("Properties", std::move(map));
  };
  const std::string v256(256, 'v');
  // name[a1=v...,a2=v...,a3=v...,a4=v...]: 4 + 1 + 4 * 259 + 3 + 1 = 1045 bytes.
  const auto four = with_properties("name", {{"a1", v256}, {"a2", v256}, {"a3", v256}, {"a4", v256}});
  // The same at exactly 1024 bytes: the last value 21 bytes shorter.
  const auto fits = with_properties("name", {{"a1", v256}, {"a2", v256}, {"a3", v256}, {"a4", std::string(235, 'v')}});
  const auto biomes = [](std::string name) {
    return Nbt::compound().set("palette", Nbt::list(tag::string, {Nbt::string(std::move(name))}));
  };
  struct Case {
    const char* what;
    Nbt section;
    // Empty where the chunk must decode. The name of 257 bytes has a space on either side and is
    // still reported as 257, so the length is taken after trimming.
    std::optional<SurfaceDecodeError> error;
  } cases[] = {
      {"a name of 256 bytes", section(0, states({block(std::string(256, 'n'))})), std::nullopt},
      {"a name of 257 bytes", section(0, states({block(" " + std::string(257, 'n') + " ")})),
       SurfaceDecodeError{"NBT_BLOCK_STATE_TOO_LONG",
                          "Block state has a name of 257 bytes; no block of the game or of a mod has one over 256."}},
      {"a value of 60,000 bytes", section(0, states({with_properties("minecraft:stone", {{"p", std::string(60'000, 'a')}})})),
       SurfaceDecodeError{"NBT_BLOCK_STATE_TOO_LONG", "Block state has a property value of 60000 bytes; no block of "
                                                      "the game or of a mod has one over 256."}},
      {"a property name of 300 bytes", section(0, states({with_properties("x", {{std::string(300, 'k'), "1"}})})),
       SurfaceDecodeError{"NBT_BLOCK_STATE_TOO_LONG", "Block state has a property name of 300 bytes; no block of "
                                                      "the game or of a mod has one over 256."}},
      {"a state of 1,024 bytes", section(0, states({fits})), std::nullopt},
      {"a state of 1,045 bytes", section(0, states({four})),
       SurfaceDecodeError{"NBT_BLOCK_STATE_TOO_LONG", "Block state is longer than 1024 bytes with its properties; no "
                                                      "block of the game or of a mod comes near that."}},
      {"a long state in a section never loaded", section(100, states({four})),
       SurfaceDecodeError{"NBT_BLOCK_STATE_TOO_LONG", "Block state is longer than 1024 bytes with its properties; no "
                                                      "block of the game or of a mod comes near that."}},
      {"a biome of 256 bytes", section(0, states({block("a")})).set("biomes", biomes(std::string(256, 'b'))),
       std::nullopt},
      {"a biome of 257 bytes", section(0, states({block("a")})).set("biomes", biomes(std::string(257, 'b'))),
       SurfaceDecodeError{"NBT_BIOME_NAME_TOO_LONG",
                          "Biome has a name of 257 bytes; no biome of the game or of a mod has one over 256."}},
  };
  for (const auto& c : cases) {
    // The range matters for the section at Y 100: its blocks would not be loaded, yet its
    // over-long state still refuses the chunk.
    auto chunk = decode_chunk_sections(testing::bytes_of(chunk_with({c.section})), {SectionRange{-4, 19}});
    if (!c.error) {
      EXPECT_TRUE(chunk.has_value()) << c.what << ": " << chunk.error().message;
    } else {
      ASSERT_FALSE(chunk.has_value()) << c.what;
      EXPECT_EQ(chunk.error(), *c.error) << c.what << ": " << chunk.error().code << " " << chunk.error().message;
    }
  }
}

// A compound counts every entry, a repeated name too, so one of a million
// entries and more is refused in the one pass that reads the chunk, at the
// root as in a member no reader wants.
TEST(ChunkSections, ACompoundPastAMillionEntriesOfOneNameIsRefused) {
  // Gives just the entries, with no end tag; whoever uses them adds the closing zero byte. Each
  // entry is five bytes under the same name k, so counting distinct names would find one.
  const auto entries = [](int count) {
    std::string out;
    for (int i = 0; i < count; ++i) out += std::string("\x01\x00\x01k\x00", 5);
    return out;
  };
  const SurfaceDecodeError too_large{"NBT_CONTAINER_TOO_LARGE", "NBT compound exceeds the item limit."};
  // An empty sections list written out by hand: type, name length 8, name, element type and a
  // count of 0. It makes the root a valid chunk, leaving the number of entries as the only
  // possible fault.
  const std::string sections = std::string(1, char(tag::list)) + testing::be16(8) + "sections" +
                               std::string(1, char(tag::compound)) + testing::be32(0);
  // In the root, sections counts too, so 999,999 entries make exactly 1,000,000, which still
  // reads. The larger count is over the limit in both places.
  for (int count : {1'000'000 - 1, 1'000'004}) {
    const std::string member =
        testing::encode_nbt(Nbt::compound()
                                .set("Ignored", Nbt::raw(tag::compound, entries(count) + '\0'))
                                .set("sections", Nbt::list(tag::compound)));
    // The compound tag and an empty name open the root; the entries then sit in the root itself,
    // beside sections, and not inside a member.
    const std::string root = std::string(1, char(tag::compound)) + testing::be16(0) + sections + entries(count) + '\0';
    // Pointers, so that payloads of about 5 MB each are not copied for the loop.
    for (const std::string* nbt : {&member, &root}) {
      auto chunk = decode(*nbt);
      if (count < 1'000'000) {
        EXPECT_TRUE(chunk.has_value()) << count << ": " << chunk.error().message;
      } else {
        ASSERT_FALSE(chunk.has_value());
        EXPECT_EQ(chunk.error(), too_large);
      }
    }
  }
}

// As the game loads a chunk: blocks outside the dimension's sections are
// ignored (and not judged), of two sections with one Y the last listed
// stands, and light is checked in every section.
TEST(ChunkSections, SectionsLoadAsTheGameLoadsThem) {
  const ChunkDecodeOptions overworld{SectionRange{-4, 19}};
  const Nbt broken = section(100, states({}));  // would fail if judged
  // Five sections go in. Y 0 loads, 100 and -5 lie outside the range, and the two at Y 3 come down
  // to one.
  auto decoded = decode_chunk_sections(
      testing::bytes_of(chunk_with({section(0, states({block("minecraft:stone")})), broken,
                                    section(-5, states({block("minecraft:dirt")})), section(3, states({block("a")})),
                                    section(3, states({block("b")}))})),
      overworld);
  ASSERT_TRUE(decoded.has_value()) << decoded.error().message;
  ASSERT_EQ(decoded->sections.size(), 2u);
  EXPECT_EQ(decoded->sections[0].y, 0);
  EXPECT_EQ(decoded->sections[1].y, 3);
  EXPECT_EQ(decoded->sections[1].block_palette, (std::vector<std::string>{"b"}));
  // Left in the order listed, 100 before -5. The broken palette at 100 caused no error, so it was
  // not judged.
  EXPECT_EQ(decoded->ignored_y, (std::vector<std::int32_t>{100, -5}));

  // The later section of one Y stands even without block states (air), but
  // an earlier one is still judged, as the game parses it first.
  auto aired = decode(chunk_with({section(2, states({block("a")})), section(2, std::nullopt)}));
  ASSERT_TRUE(aired.has_value());
  EXPECT_TRUE(aired->sections.empty());
  // The first section would be replaced by the valid second one, but its empty palette has already
  // refused the chunk.
  auto judged = decode(chunk_with({section(2, states({})), section(2, states({block("a")}))}));
  ASSERT_FALSE(judged.has_value());
  EXPECT_EQ(judged.error().code, std::string_view("NBT_PALETTE_INVALID"));

  // Every height a world can have, unless told otherwise.
  auto wide = decode(chunk_with({section(100, states({block("a")}))}));
  ASSERT_TRUE(wide.has_value());
  EXPECT_EQ(wide->sections.size(), 1u);
  EXPECT_TRUE(wide->ignored_y.empty());

  // The blocks at Y 100 are ignored under this range, but the light array of one byte in the same
  // section still refuses the chunk, and the message names the section's Y.
  auto lit = decode_chunk_sections(
      testing::bytes_of(chunk_with({section(100, states({block("a")})).set("SkyLight", Nbt::byte_array({1}))})),
      overworld);
  ASSERT_FALSE(lit.has_value());
  EXPECT_EQ(lit.error(), (SurfaceDecodeError{"NBT_LIGHT_DATA_INVALID", "section 100 SkyLight must contain 2048 bytes."}));
}

}  // namespace
}  // namespace strandel
