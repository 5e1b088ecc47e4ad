#pragma once
// Builds small PNG files for texture tests: any colour type and bit depth,
// unfiltered rows, optional palette and transparency chunk.

#include <cstdint>
#include <string>
#include <vector>

namespace strandel::testing {

struct PngSpec {
  std::uint32_t width = 1;
  std::uint32_t height = 1;
  std::uint8_t bit_depth = 8;
  std::uint8_t colour_type = 6;       // 0 grey, 2 RGB, 3 palette, 4 grey+alpha, 6 RGBA
  std::vector<std::uint8_t> samples;  // packed rows without filter bytes, big-endian 16-bit samples
  std::vector<std::uint8_t> palette;  // r g b per entry
  std::vector<std::uint8_t> trns;     // the tRNS chunk's bytes, none when empty
};

std::string make_png(const PngSpec& spec);

// An 8-bit RGBA image, width x height, every pixel the same.
std::string make_rgba_png(std::uint32_t width, std::uint32_t height, std::uint8_t r, std::uint8_t g, std::uint8_t b,
                          std::uint8_t a);

// The PNG with its header's size and interlace method rewritten (and the
// header's CRC with them), the image data left as it is: for data a test
// lays out itself, such as the passes of an interlaced image.
std::string with_header(std::string png, std::uint32_t width, std::uint32_t height, std::uint8_t interlace);

// Signature, an RGBA header of the given size and the end chunk: enough for
// a decoder to refuse the size before it looks for pixels.
std::string make_png_header_only(std::uint32_t width, std::uint32_t height);

}  // namespace strandel::testing
