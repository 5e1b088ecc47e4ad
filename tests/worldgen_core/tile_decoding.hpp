#pragma once
// Reads a binary preview tile (version 3) field by field, independently of
// the encoder, for the tests.

#include <cstdint>
#include <span>
#include <string>
#include <vector>

namespace strandel::testing {

struct DecodedTile {
  std::int32_t version = 0;
  double step = 0.0;
  std::int32_t tile_size = 0;
  std::int32_t cells = 0;
  std::string biome_palette_json;
  std::vector<std::uint16_t> biome_indices;
  std::vector<double> surface_heights;
  std::vector<double> terrain_values;
  std::vector<std::uint8_t> surface_kinds;
  std::vector<std::uint8_t> vegetation_kinds;
  std::string top_block_palette_json;
  std::vector<std::uint16_t> top_block_indices;
};

// Throws std::runtime_error when the bytes are short or run past the end.
DecodedTile decode_tile(std::span<const std::uint8_t> bytes);

}  // namespace strandel::testing
