/*
 * Builds small PNG files in memory and checks the RGBA pixels and errors that come back from two
 * decoders, one returning the whole image and one handing over a row at a time. The expected
 * pixels of the whole-image decoder are written out by hand. That decoder then serves as the
 * reference for the row decoder, so a mistake common to both can only show against hand-written
 * pixels. Errors are compared by message and by whether they arose in the header.
 */
#include "world_observatory/resources/png_image.hpp"

#include <gmock/gmock.h>
#include <gtest/gtest.h>

#include <algorithm>

#include "tests/support/png_writer.hpp"

namespace strandel {
namespace {

using strandel::testing::make_png;
using strandel::testing::PngSpec;

TEST(PngImage, EveryColourTypeExpandsToEightBitRgba) {
  struct Case {
    std::string name;
    PngSpec spec;
    std::vector<std::uint8_t> rgba;
  };
  // A spec lists width, height, bit depth, colour type, packed samples, palette and transparency.
  // In the palette case 0b00011001 splits into 0, 1, 2, 1; index 2 has no transparency entry, so
  // blue gets alpha 255. In the 16-bit RGB case 0xFF01 is the telling sample: dividing by 257
  // would give 254, while keeping the high byte gives 255.
  const std::vector<Case> cases{
      {"grey", {2, 1, 8, 0, {10, 200}}, {10, 10, 10, 255, 200, 200, 200, 255}},
      {"grey with a transparent key", {2, 1, 8, 0, {10, 200}, {}, {0, 200}}, {10, 10, 10, 255, 200, 200, 200, 0}},
      {"grey with alpha", {2, 1, 8, 4, {10, 128, 200, 0}}, {10, 10, 10, 128, 200, 200, 200, 0}},
      // Two-bit palette: indexes 0, 1, 2, 1 packed into one byte.
      {"palette with transparency",
       {4, 1, 2, 3, {0b00011001}, {255, 0, 0, 0, 255, 0, 0, 0, 255}, {0, 128}},
       {255, 0, 0, 0, 0, 255, 0, 128, 0, 0, 255, 255, 0, 255, 0, 128}},
      {"16-bit RGB keeps the high byte", {1, 1, 16, 2, {0x12, 0x34, 0xAB, 0xCD, 0xFF, 0x01}}, {0x12, 0xAB, 0xFF, 255}},
      {"16-bit grey", {1, 1, 16, 0, {0x80, 0xFF}}, {0x80, 0x80, 0x80, 255}},
      {"1-bit grey", {8, 1, 1, 0, {0b10100000}}, {255, 255, 255, 255, 0, 0, 0, 255, 255, 255, 255, 255, 0, 0, 0, 255,
                                                   0, 0, 0, 255, 0, 0, 0, 255, 0, 0, 0, 255, 0, 0, 0, 255}},
  };
  for (const auto& c : cases) {
    auto image = decode_png_rgba(make_png(c.spec));
    ASSERT_TRUE(image) << c.name << ": " << image.error().message;
    EXPECT_EQ(image->width, c.spec.width) << c.name;
    EXPECT_EQ(image->rgba, c.rgba) << c.name;
  }
}

TEST(PngImage, OversizedImagesFailInTheHeader) {
  // One image is too wide by a single column and one too tall by a single row; the last has an
  // allowed width but 20000 rows. No pixel data follows the header, so the size has to be judged
  // before any is read.
  for (auto [width, height] : {std::pair<std::uint32_t, std::uint32_t>{8193, 1}, {8192, 8193}, {4096, 20000}}) {
    auto image = decode_png_rgba(strandel::testing::make_png_header_only(width, height));
    ASSERT_FALSE(image) << width << "x" << height;
    EXPECT_TRUE(image.error().in_header);
  }
  auto broken = decode_png_rgba("not a png");
  ASSERT_FALSE(broken);
  EXPECT_TRUE(broken.error().in_header);
}

// Row by row, an image decodes to the same pixels as whole, and a broken one
// fails with the same message at the same stage.
TEST(PngImage, RowsComeAsTheWholeImageDoesAndFailAlike) {
  const std::string rgba = strandel::testing::make_rgba_png(5, 3, 9, 8, 7, 128);
  const std::string palette = make_png({4, 2, 2, 3, {0b00011001, 0b10010000}, {255, 0, 0, 0, 255, 0, 0, 0, 255}, {0, 128}});
  // Two pixels side by side, interlaced: pass 1 holds the first, pass 6 the
  // second, each as a one-pixel row, which is how a 1 x 2 image is laid out.
  const std::string interlaced =
      strandel::testing::with_header(make_png({1, 2, 8, 6, {1, 2, 3, 4, 5, 6, 7, 8}}), 2, 1, 1);
  // Twenty bytes are the 12-byte end chunk, the 4-byte CRC of the data and the last 4 bytes of the
  // data itself.
  const std::string cut = rgba.substr(0, rgba.size() - 20);      // into the image data
  const std::string no_end = rgba.substr(0, rgba.size() - 12);   // without its end chunk
  std::string bad_crc = rgba;
  bad_crc[bad_crc.size() - 13] ^= 0x55;  // the image data's CRC
  std::string scrambled = rgba;
  // The signature takes 8 bytes, the header chunk 25, and the data chunk's length and type 8, so
  // its data starts at byte 41.
  for (std::size_t i = 45; i < 60; ++i) scrambled[i] = static_cast<char>(scrambled[i] ^ 0x5A);  // inside the data
  const std::vector<std::pair<std::string, std::string>> cases{
      {"rgba", rgba},
      {"palette", palette},
      {"16-bit", make_png({1, 2, 16, 2, {0x12, 0x34, 0xAB, 0xCD, 0xFF, 0x01, 1, 2, 3, 4, 5, 6}})},
      {"interlaced", interlaced},
      {"cut in its data", cut},
      {"no end chunk", no_end},
      {"bad data CRC", bad_crc},
      {"scrambled data", scrambled},
      {"header only", strandel::testing::make_png_header_only(4, 4)},
      {"over the size limit", strandel::testing::make_png_header_only(4096, 20000)},
      {"not a png", "not a png"},
  };
  // No case says whether it should decode; what counts is that both decoders agree.
  for (const auto& [name, bytes] : cases) {
    auto whole = decode_png_rgba(bytes);
    std::vector<std::uint8_t> pixels;
    auto rows = decode_png_rows(bytes, [&](std::uint32_t row, std::span<const std::uint8_t> line) {
      // The buffer only grows, so a row that comes after a later one cuts nothing off. With
      // 16-byte lines, row 1 fills bytes 16 to 31.
      pixels.resize(std::max<std::size_t>(pixels.size(), (row + 1) * line.size()));
      std::copy(line.begin(), line.end(), pixels.begin() + std::ptrdiff_t(row * line.size()));
    });
    ASSERT_EQ(whole.has_value(), rows.has_value()) << name;
    if (!whole) {
      EXPECT_EQ(rows.error().message, whole.error().message) << name;
      EXPECT_EQ(rows.error().in_header, whole.error().in_header) << name;
      continue;
    }
    EXPECT_EQ(rows->width, whole->width) << name;
    EXPECT_EQ(rows->height, whole->height) << name;
    EXPECT_EQ(pixels, whole->rgba) << name;
  }
  // The loop shows only that the decoders agree, so the interlaced pixels are also checked against
  // known values.
  auto pair = decode_png_rgba(interlaced);
  ASSERT_TRUE(pair) << pair.error().message;
  EXPECT_EQ(pair->rgba, (std::vector<std::uint8_t>{1, 2, 3, 4, 5, 6, 7, 8}));
}

}  // namespace
}  // namespace strandel
