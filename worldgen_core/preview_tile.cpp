/*
 * Packs sampled cells into columns and writes those columns out as one flat byte tile.
 * assemble_tile_response walks the cells once and replaces biome and top-block names by indices
 * into palettes that grow as new names turn up; encode_tile_response then serialises the result
 * through Writer. The two steps share only the TileResponse. The encoder takes its cell count from
 * biome_indices alone, so the other columns must have that same length. Palettes that grow too
 * large are reported as error strings.
 */
#include "worldgen_core/preview_tile.hpp"

#include <bit>
#include <unordered_map>

#include "common/json.hpp"

namespace strandel::worldgen {

namespace {

class Writer {
 public:
  explicit Writer(std::size_t size) { out_.reserve(size); }

  void u8(std::uint8_t v) { out_.push_back(v); }
  void u16(std::uint16_t v) {
    out_.push_back(static_cast<std::uint8_t>(v));
    out_.push_back(static_cast<std::uint8_t>(v >> 8));
  }
  void u32(std::uint32_t v) {
    // Shifting, rather than copying memory, fixes the byte order whatever the host uses:
    // 0x01020304 goes out as 04 03 02 01.
    for (int shift = 0; shift < 32; shift += 8) out_.push_back(static_cast<std::uint8_t>(v >> shift));
  }
  void i32(std::int32_t v) { u32(static_cast<std::uint32_t>(v)); }
  void f64(double v) {
    // The bit pattern is copied unchanged, so negative zero, infinities and NaN survive the trip.
    const auto bits = std::bit_cast<std::uint64_t>(v);
    for (int shift = 0; shift < 64; shift += 8) out_.push_back(static_cast<std::uint8_t>(bits >> shift));
  }
  void bytes(const std::string& text) { out_.insert(out_.end(), text.begin(), text.end()); }
  // Moves the buffer out, so this is the last call on a writer.
  std::vector<std::uint8_t> take() { return std::move(out_); }

 private:
  std::vector<std::uint8_t> out_;
};

// Compact JSON with non-ASCII text left as UTF-8. The size of the result is therefore the byte
// length the tile needs: two names "a" and "b" give 9 bytes, an empty palette gives 2.
std::string palette_json(const std::vector<std::string>& palette) {
  // Invalid UTF-8 cannot come from parsed JSON; replacing it keeps the
  // encoder total all the same.
  return json(palette).dump(-1, ' ', false, json::error_handler_t::replace);
}

}  // namespace

std::optional<std::string> check_tile_size(std::int32_t tile_size) {
  if (tile_size < 1) return std::string("tile_size must be positive");
  if (tile_size > kMaxTileSize) return "tile_size must be <= " + std::to_string(kMaxTileSize);
  return std::nullopt;
}

std::expected<TileResponse, std::string> assemble_tile_response(std::span<const TileCell> cells, double step,
                                                                std::int32_t tile_size) {
  TileResponse r;
  const std::size_t n = cells.size();
  r.biome_indices.reserve(n);
  r.surface_heights.reserve(n);
  r.terrain_values.reserve(n);
  r.surface_kinds.reserve(n);
  r.vegetation_kinds.reserve(n);
  r.top_block_indices.reserve(n);
  // Each map gives the palette position of a name already seen, so a repeated name costs a lookup
  // instead of a scan of the palette.
  std::unordered_map<std::string, std::uint16_t> biomes;
  std::unordered_map<std::string, std::uint16_t> top_blocks;
  for (const TileCell& cell : cells) {
    auto biome = biomes.find(cell.biome_id);
    if (biome == biomes.end()) {
      // At 65,536 entries the indices 0 to 65535 are all taken; one more would wrap to 0 in the
      // cast and alias the first biome.
      if (r.biome_palette.size() >= 65536) return std::unexpected(std::string("biome palette overflow"));
      biome = biomes.emplace(cell.biome_id, static_cast<std::uint16_t>(r.biome_palette.size())).first;
      r.biome_palette.push_back(cell.biome_id);
    }
    r.biome_indices.push_back(biome->second);
    r.surface_heights.push_back(cell.surface_y);
    r.terrain_values.push_back(cell.terrain);
    r.surface_kinds.push_back(cell.surface_kind);
    r.vegetation_kinds.push_back(cell.vegetation_kind);
    if (!cell.top_block) {
      // The marker keeps this column as long as the others.
      r.top_block_indices.push_back(kNoTopBlock);
      continue;
    }
    auto top = top_blocks.find(*cell.top_block);
    if (top == top_blocks.end()) {
      // One entry fewer than for biomes, because index 65535 is kNoTopBlock.
      if (r.top_block_palette.size() >= 65535) return std::unexpected(std::string("top-block palette overflow"));
      top = top_blocks.emplace(*cell.top_block, static_cast<std::uint16_t>(r.top_block_palette.size())).first;
      r.top_block_palette.push_back(*cell.top_block);
    }
    r.top_block_indices.push_back(top->second);
  }
  r.step = step;
  r.tile_size = tile_size;
  return r;
}

std::expected<std::vector<std::uint8_t>, std::string> encode_tile_response(const TileResponse& r) {
  constexpr std::size_t kMaxLength = 0x7FFFFFFF;
  const std::string biomes = palette_json(r.biome_palette);
  if (biomes.size() > kMaxLength) return std::unexpected(std::string("biome palette overflow"));
  const std::string top_blocks = palette_json(r.top_block_palette);
  if (top_blocks.size() > kMaxLength) return std::unexpected(std::string("top-block palette overflow"));
  const std::size_t n = r.biome_indices.size();
  // 28 is the fixed part: five 4-byte integers and the 8-byte step. 22 is the cost per cell: 2 + 8
  // + 8 + 1 + 1 + 2. A 64 x 64 tile thus takes 90,112 bytes of columns.
  Writer out(28 + biomes.size() + top_blocks.size() + 22 * n);
  out.i32(kPreviewTileVersion);
  out.f64(r.step);
  out.i32(r.tile_size);
  out.i32(static_cast<std::int32_t>(n));
  out.i32(static_cast<std::int32_t>(biomes.size()));
  out.bytes(biomes);
  for (std::uint16_t v : r.biome_indices) out.u16(v);
  for (double v : r.surface_heights) out.f64(v);
  for (double v : r.terrain_values) out.f64(v);
  for (std::uint8_t v : r.surface_kinds) out.u8(v);
  for (std::uint8_t v : r.vegetation_kinds) out.u8(v);
  out.i32(static_cast<std::int32_t>(top_blocks.size()));
  out.bytes(top_blocks);
  for (std::uint16_t v : r.top_block_indices) out.u16(v);
  return out.take();
}

}  // namespace strandel::worldgen
