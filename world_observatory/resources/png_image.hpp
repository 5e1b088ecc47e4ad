#pragma once
// PNG textures from resource layers decoded to 8-bit RGBA: palettes, low bit
// depths and transparency chunks expanded, 16-bit samples cut to their high
// byte. Image size is bounded before any pixel is decoded.

#include <cstdint>
#include <expected>
#include <functional>
#include <span>
#include <string>
#include <string_view>
#include <vector>

namespace strandel {

inline constexpr std::uint32_t kMaxPngWidth = 8192;
inline constexpr std::uint64_t kMaxPngRgbaBytes = std::uint64_t{256} << 20;

struct RgbaImage {
  std::uint32_t width = 0;
  std::uint32_t height = 0;
  std::vector<std::uint8_t> rgba;  // rows top to bottom, r g b a per pixel
};

struct PngDecodeError {
  bool in_header = false;  // false: the header was fine, the pixels were not
  std::string message;
};

std::expected<RgbaImage, PngDecodeError> decode_png_rgba(std::string_view bytes);

struct PngSize {
  std::uint32_t width = 0;
  std::uint32_t height = 0;
};

// The same decoding a row at a time: each RGBA row goes to `row` (by its
// number, top to bottom) and the whole image is never held, while the
// checks and the messages stay those of decode_png_rgba.
std::expected<PngSize, PngDecodeError> decode_png_rows(
    std::string_view bytes, const std::function<void(std::uint32_t, std::span<const std::uint8_t>)>& row);

}  // namespace strandel
