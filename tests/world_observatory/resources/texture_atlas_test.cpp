/*
 * Turns small hand-made texture frames into an atlas and compares the result with values worked
 * out by hand. A map from identifier to frame goes to atlas_layout, which answers with a size and
 * regions or with an error text; atlas_pixels then needs those same frames together with that
 * layout to fill the image and its digest. Tests that look at layouts alone pass frames without
 * pixels. The checkerboard made by diagnostic_frame is checked on its own.
 */
#include "world_observatory/resources/texture_atlas.hpp"

#include <gmock/gmock.h>
#include <gtest/gtest.h>

namespace strandel {
namespace {

// A frame of one colour; the pixels are left out for layouts only.
TextureFrame frame(std::uint32_t w, std::uint32_t h, std::uint8_t value = 0, bool pixels = false) {
  TextureFrame f{{"", "test", 0, 1, false, AlphaClass::opaque}, w, h, {}};
  // Fills four bytes a pixel with one value, alpha included, so value 7 gives the pixel 7, 7, 7,
  // 7.
  if (pixels) f.rgba.assign(std::size_t{w} * h * 4, value);
  return f;
}

TEST(TextureAtlas, ShelvesPackFramesInIdentifierOrder) {
  struct Case {
    std::string name;
    TextureFrameMap frames;
    std::uint32_t width, height;
    AtlasRegions regions;
  };
  TextureFrameMap seventeen;
  AtlasRegions seventeen_regions;
  for (std::uint32_t i = 0; i < 17; ++i) {
    // One letter per frame, 'a' to 'q', keeps the map's text order equal to i; numbers would put
    // t10 before t2. Eight frames of 64 fill a row of 512, so i = 16 lands at 0, 128, and the
    // three rows end at 192 inside an expected height of 256.
    const auto id = "t" + std::string(1, static_cast<char>('a' + i));
    seventeen[id] = frame(64, 64);
    seventeen_regions[id] = {(i % 8) * 64, (i / 8) * 64, 64, 64};
  }
  const std::vector<Case> cases{
      {"three 16 x 16", {{"a", frame(16, 16)}, {"b", frame(16, 16)}, {"c", frame(16, 16)}}, 32, 32,
       {{"a", {0, 0, 16, 16}}, {"b", {16, 0, 16, 16}}, {"c", {0, 16, 16, 16}}}},
      {"a wide middle", {{"a", frame(16, 16)}, {"b", frame(32, 32)}, {"c", frame(16, 16)}}, 64, 32,
       {{"a", {0, 0, 16, 16}}, {"b", {16, 0, 32, 32}}, {"c", {48, 0, 16, 16}}}},
      {"seventeen 64 x 64", seventeen, 512, 256, seventeen_regions},
      {"the widest allowed", {{"w", frame(8192, 1)}}, 8192, 1, {{"w", {0, 0, 8192, 1}}}},
      {"nothing", {}, 1, 1, {}},
  };
  for (const auto& c : cases) {
    auto layout = atlas_layout(c.frames);
    ASSERT_TRUE(layout) << c.name << ": " << layout.error();
    EXPECT_EQ(layout->width, c.width) << c.name;
    EXPECT_EQ(layout->height, c.height) << c.name;
    EXPECT_EQ(layout->regions, c.regions) << c.name;
  }
}

TEST(TextureAtlas, EdgeLimitsAreRefused) {
  EXPECT_EQ(atlas_layout({{"wide", frame(8193, 1)}}).error(), "Texture wide exceeds the atlas edge limit.");
  TextureFrameMap tall;
  // Each frame is within the limit by itself, but its full width leaves no room beside it, so
  // three stack to 3 * 4096 = 12288 rows.
  for (int i = 0; i < 3; ++i) tall["t" + std::to_string(i)] = frame(8192, 4096);
  EXPECT_EQ(atlas_layout(tall).error(), "Block mesh atlas exceeds the 8192-pixel edge limit.");
}

TEST(TextureAtlas, TheDiagnosticFrameIsAMagentaCheckerboard) {
  const auto f = diagnostic_frame("minecraft:block/gone");
  EXPECT_EQ(f.descriptor.texture_id, "minecraft:block/gone");
  EXPECT_EQ(f.descriptor.source, "diagnostic");
  ASSERT_EQ(f.rgba.size(), 1024u);
  // Pixel (4, 4) starts at byte (4 * 16 + 4) * 4 = 272. Squares are four pixels wide, so (3, 3) is
  // still in the first one and (4, 0) in the next.
  const auto pixel = [&](int x, int y) { return std::vector<std::uint8_t>(f.rgba.begin() + (y * 16 + x) * 4, f.rgba.begin() + (y * 16 + x) * 4 + 4); };
  const std::vector<std::uint8_t> magenta{255, 0, 255, 255}, dark{18, 18, 18, 255};
  EXPECT_EQ(pixel(0, 0), magenta);
  EXPECT_EQ(pixel(3, 3), magenta);
  EXPECT_EQ(pixel(4, 0), dark);
  EXPECT_EQ(pixel(0, 4), dark);
  EXPECT_EQ(pixel(4, 4), magenta);
  EXPECT_EQ(pixel(15, 15), magenta);
}

TEST(TextureAtlas, PixelsAndDigestOfASmallAtlas) {
  const TextureFrameMap frames{{"a", frame(2, 2, 7, true)}, {"b", frame(1, 1, 9, true)}};
  auto layout = atlas_layout(frames);
  ASSERT_TRUE(layout);
  ASSERT_EQ(layout->width, 4u);
  ASSERT_EQ(layout->height, 2u);
  const auto image = atlas_pixels(frames, *layout);
  ASSERT_EQ(image.rgba.size(), 4u * 2 * 4);
  std::vector<std::uint8_t> want(32, 0);
  // A row of the 4-pixel atlas is 16 bytes: a takes the first 8 of both rows, b the next 4 of the
  // top row, and what no frame covers stays zero.
  for (int row = 0; row < 2; ++row)
    for (int i = 0; i < 8; ++i) want[row * 16 + i] = 7;
  for (int i = 0; i < 4; ++i) want[8 + i] = 9;
  EXPECT_EQ(image.rgba, want);
  // SHA-256 of 4, 2, "a" 0 0 2 2, "b" 2 0 1 1 (little-endian 32-bit) and the pixels.
  EXPECT_EQ(image.digest, "937a1b3c3d3f37391bd8840d58e1fb1949b88465ba53e13858743cb62ff73dee");
}

}  // namespace
}  // namespace strandel
