#pragma once
// The sections of one chunk's NBT: block-state and biome palettes with their
// packed words, and the stored light, checked for the structure every reader
// of blocks relies on. The packed indices stay packed:
//  - 4096 block entries per section, index (y * 16 + z) * 16 + x; 64 biome
//    cells, index (y * 4 + z) * 4 + x;
//  - one palette entry needs no data; otherwise the width is the bit length
//    of n - 1, at least 4 for blocks and 1 for biomes;
//  - entries never straddle words: floor(64 / width) per word, lowest bits
//    first;
//  - light: 4096 nibbles, even index in the low nibble, 2048 bytes complete.
// Beyond the structure, a section with blocks must lie inside the heights
// any world can have, packed data may not be longer than its palette's
// width needs, a stored light array holds 2048 bytes, and block states and
// biome names are no longer than kMaxBlockStateBytes and kMaxStateNameBytes.
// A palette lists each value its section uses once, as the game writes it:
// at most 4096 block states, at most 64 biomes. One that lists more, or
// entries of another kind, is refused by its header; one with a wrong entry
// at that entry, and nothing after it is read.
// As the game loads a chunk, sections with blocks outside the dimension's
// heights (or below the chunk's own yPos) are ignored, above as below, and
// of two sections with one Y the last listed is kept.

#include <cstdint>
#include <expected>
#include <functional>
#include <optional>
#include <span>
#include <string>
#include <vector>

#include "world_observatory/decode_error.hpp"

namespace strandel {

struct DecodedSection {
  std::int32_t y = 0;
  std::vector<std::string> block_palette;  // canonical block-state texts, at least one
  std::vector<std::int64_t> block_data;
  std::vector<std::string> biome_palette;  // empty when the section has no biomes
  std::vector<std::int64_t> biome_data;
  std::optional<std::vector<std::uint8_t>> sky_light;
  std::optional<std::vector<std::uint8_t>> block_light;
};

// Section Y values of the game's highest world: blocks -2032 to 2031.
inline constexpr std::int32_t kMinSectionY = -127;
inline constexpr std::int32_t kMaxSectionY = 126;

// Section Y values whose blocks the game loads in one dimension; by
// default every height a world can have.
struct SectionRange {
  std::int32_t min = kMinSectionY;
  std::int32_t max = kMaxSectionY;
  bool contains(std::int32_t y) const { return y >= min && y <= max; }
  bool operator==(const SectionRange&) const = default;
};

// A chunk of the tallest world lists 254 sections with blocks and a light
// section below and above them: a longer list is refused before any of it
// is read.
inline constexpr std::int32_t kMaxChunkSections = kMaxSectionY - kMinSectionY + 1 + 2;
// What one chunk's sections may keep while the chunk is read: palette
// texts, packed words and light arrays, counted as kept (what a palette
// entry holds while it is read is given back once its text is made). The
// largest chunk the game writes, 24 sections of 4,096 distinct states with
// full data and light, keeps some 7 MiB; a common one some 200 KiB.
inline constexpr std::size_t kMaxChunkSectionBytes = 16u << 20;

// What a chunk read is held to beyond the format.
struct ChunkDecodeOptions {
  SectionRange heights;                            // the dimension's
  const std::function<bool()>* stopped = nullptr;  // asked while the NBT is read
};

struct DecodedChunk {
  // In the chunk's order, one per Y: sections without block states, outside
  // the heights, or listed again later with the same Y left out.
  std::vector<DecodedSection> sections;
  bool light_complete = false;
  std::optional<std::int32_t> x_pos;  // the chunk's own xPos and zPos, when it stores them
  std::optional<std::int32_t> z_pos;
  std::vector<std::int32_t> ignored_y;  // sections with blocks outside `heights`, in list order
  SectionRange heights;                 // the sections loaded: the dimension's, none below yPos
};

std::expected<DecodedChunk, SurfaceDecodeError> decode_chunk_sections(std::span<const std::uint8_t> payload,
                                                                     const ChunkDecodeOptions& options = {});

// decode_chunk_sections for the chunk of slot (chunk_x, chunk_z): a chunk
// that says it is another one (a region header that lies) is refused.
std::expected<DecodedChunk, SurfaceDecodeError> decode_chunk_at(std::span<const std::uint8_t> payload,
                                                               std::int32_t chunk_x, std::int32_t chunk_z,
                                                               const ChunkDecodeOptions& options = {});

// The coded fault of packed data too short for its entries, naming the
// array: block states or biomes.
SurfaceDecodeError packed_data_truncated(bool biome);

// Bits each entry of a section's packed data takes for a palette of n
// entries: the bit length of n - 1, at least min_bits (4 for blocks, 1 for
// biomes). Entries never straddle two words.
unsigned packed_entry_bits(std::size_t palette_size, unsigned min_bits);

// Words of packed data that 4096 block entries (64 biome cells) need for a
// palette of n entries.
std::size_t block_data_words(std::size_t palette_size);
std::size_t biome_data_words(std::size_t palette_size);

}  // namespace strandel
