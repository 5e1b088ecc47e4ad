#pragma once
// Preview tiles: the request a tile job carries, the response assembled from
// a grid of cells with its biome and top-block palettes, and the binary
// preview tile (version 3) the page draws from.
//
// Binary tile, little-endian, no padding (n cells, L1 and L2 the byte lengths
// of the two palettes as compact JSON arrays of strings):
//   i32 version 3 | f64 step | i32 tile size | i32 n | i32 L1 | biome palette
//   n u16 biome indices | n f64 surface heights | n f64 terrain values
//   n u8 surface kinds | n u8 vegetation kinds
//   i32 L2 | top-block palette | n u16 top-block indices (0xFFFF: none)

#include <cstdint>
#include <expected>
#include <optional>
#include <span>
#include <string>
#include <vector>

#include "worldgen_core/tile_sampler.hpp"

namespace strandel::worldgen {

inline constexpr std::int32_t kPreviewTileVersion = 3;
inline constexpr std::uint16_t kNoTopBlock = 0xFFFF;
// Cells per tile side. The page asks for 64; the bound keeps a tile's cells
// and bytes (about 100 MB at the bound) within reason.
inline constexpr std::int32_t kMaxTileSize = 1024;

struct TileRequest {
  std::string revision;
  double min_x = 0.0, min_z = 0.0, max_x = 0.0;  // quart coordinates
  std::int32_t tile_size = 0;
  bool compute_terrain = true;
  SurfaceAccuracy surface_accuracy = SurfaceAccuracy::Exact;
  std::optional<std::string> render_layer{};
  std::optional<std::uint64_t> render_run_id{};
};

struct TileResponse {
  std::vector<std::string> biome_palette;  // in order of first appearance
  std::vector<std::uint16_t> biome_indices;
  std::vector<double> surface_heights;
  std::vector<double> terrain_values;
  std::vector<std::uint8_t> surface_kinds;
  std::vector<std::uint8_t> vegetation_kinds;
  std::vector<std::string> top_block_palette;
  std::vector<std::uint16_t> top_block_indices;
  double step = 0.0;
  std::int32_t tile_size = 0;
};

// "tile_size must be positive" below 1, "tile_size must be <= 1024" above
// the bound; nothing for a size that may be sampled.
std::optional<std::string> check_tile_size(std::int32_t tile_size);

// The response of cells in grid order. Fails with "biome palette overflow"
// past 65,536 distinct biomes and "top-block palette overflow" past 65,535
// distinct top blocks.
std::expected<TileResponse, std::string> assemble_tile_response(std::span<const TileCell> cells, double step,
                                                                std::int32_t tile_size);

// The binary tile, sized exactly before it is written. A palette whose JSON
// text does not fit its 32-bit length fails as that palette's overflow.
std::expected<std::vector<std::uint8_t>, std::string> encode_tile_response(const TileResponse& response);

}  // namespace strandel::worldgen
