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
// the game allows (and not below the chunk's own yPos), and packed data may
// not be longer than its palette's width needs.

#include <cstdint>
#include <expected>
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

struct DecodedChunk {
  std::vector<DecodedSection> sections;  // in the chunk's order, sections without block states left out
  bool light_complete = false;
  std::optional<std::int32_t> x_pos;  // the chunk's own xPos and zPos, when it stores them
  std::optional<std::int32_t> z_pos;
};

std::expected<DecodedChunk, SurfaceDecodeError> decode_chunk_sections(std::span<const std::uint8_t> payload);

// decode_chunk_sections for the chunk of slot (chunk_x, chunk_z): a chunk
// that says it is another one (a region header that lies) is refused.
std::expected<DecodedChunk, SurfaceDecodeError> decode_chunk_at(std::span<const std::uint8_t> payload,
                                                               std::int32_t chunk_x, std::int32_t chunk_z);

// Bits each entry of a section's packed data takes for a palette of n
// entries: the bit length of n - 1, at least min_bits (4 for blocks, 1 for
// biomes). Entries never straddle two words.
unsigned packed_entry_bits(std::size_t palette_size, unsigned min_bits);

// Words of packed data that 4096 block entries (64 biome cells) need for a
// palette of n entries.
std::size_t block_data_words(std::size_t palette_size);
std::size_t biome_data_words(std::size_t palette_size);

}  // namespace strandel
