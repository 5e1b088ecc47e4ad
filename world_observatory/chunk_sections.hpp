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

struct DecodedChunk {
  std::vector<DecodedSection> sections;  // in the chunk's order, sections without block states left out
  bool light_complete = false;
};

std::expected<DecodedChunk, SurfaceDecodeError> decode_chunk_sections(std::span<const std::uint8_t> payload);

}  // namespace strandel
