/*
 * Turns the bytes of a tile into a DecodedTile by reading little-endian fields in a fixed order. A
 * Reader keeps the offset and checks the remaining length before it takes bytes, so short input
 * throws. The cell count from the header sizes all six arrays, while each palette has its own
 * length in front.
 */
#include "tests/worldgen_core/tile_decoding.hpp"

#include <bit>
#include <stdexcept>

namespace strandel::testing {

namespace {

class Reader {
 public:
  explicit Reader(std::span<const std::uint8_t> bytes) : bytes_(bytes) {}

  std::uint64_t little(std::size_t size) {
    need(size);
    std::uint64_t v = 0;
    // Widened before the shift, since a promoted byte is only an int. The bytes 01 02 give 1 + 2 *
    // 256 = 513.
    for (std::size_t k = 0; k < size; ++k) v |= std::uint64_t{bytes_[offset_ + k]} << (8 * k);
    offset_ += size;
    return v;
  }
  std::int32_t i32() { return static_cast<std::int32_t>(static_cast<std::uint32_t>(little(4))); }
  double f64() { return std::bit_cast<double>(little(8)); }
  std::string text(std::int32_t length) {
    // Checked before the cast, which would turn -1 into a huge size.
    if (length < 0) throw std::runtime_error("negative length");
    need(static_cast<std::size_t>(length));
    std::string out(reinterpret_cast<const char*>(bytes_.data() + offset_), static_cast<std::size_t>(length));
    offset_ += static_cast<std::size_t>(length);
    return out;
  }
  template <class T> std::vector<T> many(std::int32_t n) {
    std::vector<T> out;
    for (std::int32_t k = 0; k < n; ++k) {
      // A double needs its bits reinterpreted; a cast would convert the integer's value.
      if constexpr (std::is_same_v<T, double>) out.push_back(f64());
      else out.push_back(static_cast<T>(little(sizeof(T))));
    }
    return out;
  }
  std::size_t left() const { return bytes_.size() - offset_; }

 private:
  void need(std::size_t size) {
    // Comparing with what is left avoids an overflow in offset plus size.
    if (size > left()) throw std::runtime_error("tile is truncated at offset " + std::to_string(offset_));
  }
  std::span<const std::uint8_t> bytes_;
  std::size_t offset_ = 0;
};

}  // namespace

DecodedTile decode_tile(std::span<const std::uint8_t> bytes) {
  Reader in(bytes);
  DecodedTile t;
  // These statements are the layout, so their order matters. A cell takes 22 bytes across the
  // arrays, 550 for 25 cells.
  t.version = in.i32();
  t.step = in.f64();
  t.tile_size = in.i32();
  t.cells = in.i32();
  t.biome_palette_json = in.text(in.i32());
  t.biome_indices = in.many<std::uint16_t>(t.cells);
  t.surface_heights = in.many<double>(t.cells);
  t.terrain_values = in.many<double>(t.cells);
  t.surface_kinds = in.many<std::uint8_t>(t.cells);
  t.vegetation_kinds = in.many<std::uint8_t>(t.cells);
  t.top_block_palette_json = in.text(in.i32());
  t.top_block_indices = in.many<std::uint16_t>(t.cells);
  if (in.left() != 0) throw std::runtime_error(std::to_string(in.left()) + " bytes after the last field");
  return t;
}

}  // namespace strandel::testing
