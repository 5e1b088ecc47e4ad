#pragma once
// PNG textures from resource layers decoded to 8-bit RGBA: palettes, low bit
// depths and transparency chunks expanded, 16-bit samples cut to their high
// byte. Image size is bounded before any pixel is decoded.

#include <cstdint>
#include <expected>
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

}  // namespace strandel
