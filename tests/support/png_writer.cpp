/*
 * Builds PNG files in memory as byte strings: from packed samples, from one colour, or with a
 * header that the pixel data need not match. The builders put the signature first and then chunks,
 * which chunk() frames with length and checksum. with_header instead patches a finished file and
 * redoes its checksum.
 */
#include "tests/support/png_writer.hpp"

#include <zlib.h>

#include <stdexcept>

namespace strandel::testing {

namespace {

void put32(std::string& out, std::uint32_t v) {
  for (int shift = 24; shift >= 0; shift -= 8) out.push_back(static_cast<char>(v >> shift & 0xff));
}

// The length counts the data alone, while the CRC covers type and data, so those two are joined
// first. type must hold at least four characters.
void chunk(std::string& out, const char* type, const std::string& data) {
  put32(out, static_cast<std::uint32_t>(data.size()));
  std::string body = std::string(type, 4) + data;
  out += body;
  put32(out, static_cast<std::uint32_t>(crc32(0, reinterpret_cast<const Bytef*>(body.data()), body.size())));
}

}  // namespace

std::string make_png(const PngSpec& spec) {
  const int channels = spec.colour_type == 2 ? 3 : spec.colour_type == 4 ? 2 : spec.colour_type == 6 ? 4 : 1;
  // Rows are rounded up to whole bytes: 10 pixels of one channel at 1 bit give (10 + 7) / 8 = 2.
  const std::size_t stride = (std::size_t{spec.width} * channels * spec.bit_depth + 7) / 8;
  if (spec.samples.size() != stride * spec.height) throw std::invalid_argument("sample count does not fit the image");
  std::string raw;
  for (std::uint32_t y = 0; y < spec.height; ++y) {
    // PNG wants a filter byte ahead of each row; 0 means the samples stand unfiltered.
    raw.push_back(0);
    raw.append(reinterpret_cast<const char*>(spec.samples.data()) + y * stride, stride);
  }
  uLongf packed_size = compressBound(raw.size());
  std::string packed(packed_size, '\0');
  compress(reinterpret_cast<Bytef*>(packed.data()), &packed_size, reinterpret_cast<const Bytef*>(raw.data()), raw.size());
  packed.resize(packed_size);

  std::string out("\x89PNG\r\n\x1a\n", 8);
  std::string header;
  put32(header, spec.width);
  put32(header, spec.height);
  header += {static_cast<char>(spec.bit_depth), static_cast<char>(spec.colour_type), 0, 0, 0};
  chunk(out, "IHDR", header);
  if (!spec.palette.empty()) chunk(out, "PLTE", std::string(spec.palette.begin(), spec.palette.end()));
  if (!spec.trns.empty()) chunk(out, "tRNS", std::string(spec.trns.begin(), spec.trns.end()));
  chunk(out, "IDAT", packed);
  chunk(out, "IEND", "");
  return out;
}

std::string make_rgba_png(std::uint32_t width, std::uint32_t height, std::uint8_t r, std::uint8_t g, std::uint8_t b,
                          std::uint8_t a) {
  PngSpec spec{width, height, 8, 6, {}, {}, {}};
  for (std::uint32_t i = 0; i < width * height; ++i) spec.samples.insert(spec.samples.end(), {r, g, b, a});
  return make_png(spec);
}

std::string with_header(std::string png, std::uint32_t width, std::uint32_t height, std::uint8_t interlace) {
  // Signature (8), length (4), "IHDR" (4), 13 data bytes, CRC (4).
  if (png.size() < 33 || png.compare(12, 4, "IHDR") != 0) throw std::invalid_argument("no PNG header");
  std::string fields;
  put32(fields, width);
  put32(fields, height);
  png.replace(16, 8, fields);
  png[28] = static_cast<char>(interlace);
  std::string crc;
  // Type and data, 4 + 13 = 17 bytes from offset 12. With the old CRC, a reader that checks it
  // would stop there and not at the forged numbers.
  put32(crc, static_cast<std::uint32_t>(crc32(0, reinterpret_cast<const Bytef*>(png.data() + 12), 17)));
  png.replace(29, 4, crc);
  return png;
}

std::string make_png_header_only(std::uint32_t width, std::uint32_t height) {
  std::string out("\x89PNG\r\n\x1a\n", 8);
  std::string header;
  put32(header, width);
  put32(header, height);
  header += {8, 6, 0, 0, 0};
  chunk(out, "IHDR", header);
  // No IDAT comes before this, so a reader finds a size but no pixels.
  chunk(out, "IEND", "");
  return out;
}

}  // namespace strandel::testing
