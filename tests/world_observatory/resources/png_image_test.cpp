#include "world_observatory/resources/png_image.hpp"

#include <gmock/gmock.h>
#include <gtest/gtest.h>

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
  for (auto [width, height] : {std::pair<std::uint32_t, std::uint32_t>{8193, 1}, {8192, 8193}, {4096, 20000}}) {
    auto image = decode_png_rgba(strandel::testing::make_png_header_only(width, height));
    ASSERT_FALSE(image) << width << "x" << height;
    EXPECT_TRUE(image.error().in_header);
  }
  auto broken = decode_png_rgba("not a png");
  ASSERT_FALSE(broken);
  EXPECT_TRUE(broken.error().in_header);
}

}  // namespace
}  // namespace strandel
