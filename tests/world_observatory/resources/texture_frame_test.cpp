/*
 * Writes small PNG files and their metadata into temporary resource packs and checks what
 * load_texture_frame reads back: the pixels of one square frame, its descriptor, or a refusal.
 * Layers puts the files on disk and builds the ResourceStack; load wraps the common case of a
 * single pack. The strip helper paints each square with its own number, so a pixel tells which
 * frame was picked. scan_texture_frame is run on the same stacks and has to agree with the load.
 */
#include "world_observatory/resources/texture_frame.hpp"

#include <gmock/gmock.h>
#include <gtest/gtest.h>

#include "tests/support/png_writer.hpp"
#include "tests/support/temp_dir.hpp"

namespace strandel {
namespace {

using strandel::testing::make_png;
using strandel::testing::make_png_header_only;
using strandel::testing::PngSpec;
using strandel::testing::TempDir;
using strandel::testing::write_file;

constexpr std::string_view kPng = "assets/minecraft/textures/block/t.png";

// A strip whose square k is filled with the grey value k.
std::string strip(std::uint32_t width, std::uint32_t height) {
  PngSpec spec{width, height, 8, 0, {}};
  // row / width is the square's number: in a 16 x 64 strip rows 0 to 15 hold 0 and rows 48 to 63
  // hold 3. A 32 x 16 image is less than one square and holds 0 throughout. Numbers past 255 would
  // wrap in the byte.
  for (std::uint32_t row = 0; row < height; ++row)
    for (std::uint32_t col = 0; col < width; ++col) spec.samples.push_back(static_cast<std::uint8_t>(row / width));
  return make_png(spec);
}

// Owns the folder that its layers point into, so a stack has to be used while this object is
// alive.
struct Layers {
  TempDir dir;
  std::vector<ResourceLayer> layers;
  // Files go under a folder named by the label, which later shows up as the frame's source or in a
  // list of rival sources. The layers differ in label, kind and files alone; two of one kind
  // therefore rank equal, which the same-priority test relies on.
  void add(const std::string& label, ResourceLayerKind kind, const std::vector<std::pair<std::string, std::string>>& files) {
    for (const auto& [asset, bytes] : files) write_file(dir / label / asset, bytes);
    layers.push_back({label, ResourceDirectory{dir / label}, 0, kind});
  }
  ResourceStack stack() const { return ResourceStack(layers); }
};

// The pack's folder lives until the return, so the files are there while the frame is read; the
// frame itself comes back by value.
std::expected<TextureFrame, std::string> load(const std::vector<std::pair<std::string, std::string>>& files,
                                              std::string_view id = "minecraft:block/t") {
  Layers layers;
  layers.add("pack", ResourceLayerKind::resource_pack, files);
  return load_texture_frame(layers.stack(), id);
}

// The frame index comes from the first entry of the list, 2 in [2,0,1], not from the lowest; an
// entry may be a number or an object with an index. The count comes from the strip alone: 40 / 16
// gives 2 whole squares and the 8 rows left over are ignored. Metadata marks the texture as
// animated just when it has an animation member, even an empty one.
TEST(TextureFrames, StripsGiveTheFirstFrameTheAnimationShows) {
  struct Case {
    std::string name;
    std::string png;
    std::string mcmeta;  // none when empty
    std::uint32_t frame_index, frame_count;
    bool animated;
  };
  const std::string meta = std::string(kPng) + ".mcmeta";
  const std::vector<Case> cases{
      {"still", strip(16, 16), "", 0, 1, false},
      {"frame numbers", strip(16, 64), R"({"animation":{"frames":[2,0,1]}})", 2, 4, true},
      {"frame objects", strip(16, 64), R"({"animation":{"frames":[{"index":1,"time":4},0]}})", 1, 4, true},
      {"no frames", strip(16, 64), R"({"animation":{}})", 0, 4, true},
      {"16 x 40", strip(16, 40), "", 0, 2, false},
      {"metadata without animation", strip(16, 32), R"({"villager":{}})", 0, 2, false},
  };
  for (const auto& c : cases) {
    std::vector<std::pair<std::string, std::string>> files{{std::string(kPng), c.png}};
    if (!c.mcmeta.empty()) files.emplace_back(meta, c.mcmeta);
    auto frame = load(files);
    ASSERT_TRUE(frame) << c.name << ": " << frame.error();
    EXPECT_EQ(frame->descriptor.frame_index, c.frame_index) << c.name;
    EXPECT_EQ(frame->descriptor.frame_count, c.frame_count) << c.name;
    EXPECT_EQ(frame->descriptor.animated, c.animated) << c.name;
    EXPECT_EQ(frame->descriptor.source, "pack");
    EXPECT_EQ(frame->width, 16u);
    EXPECT_EQ(frame->height, 16u);
    ASSERT_EQ(frame->rgba.size(), 16u * 16 * 4) << c.name;
    // The strip's grey value is the frame index, so the first pixel and the last one, at byte
    // 1020, show that the crop began and ended in the right square.
    const auto g = static_cast<std::uint8_t>(c.frame_index);
    EXPECT_EQ(std::vector<std::uint8_t>(frame->rgba.begin(), frame->rgba.begin() + 4), (std::vector<std::uint8_t>{g, g, g, 255}))
        << c.name;
    EXPECT_EQ(frame->rgba[frame->rgba.size() - 4], g) << c.name;
  }
}

TEST(TextureFrames, ColourTypesAndAlphaClasses) {
  // Palette with tRNS: index 0 fully clear beside opaque pixels.
  auto cutout = load({{std::string(kPng), make_png({2, 2, 8, 3, {0, 1, 1, 1}, {0, 0, 0, 9, 9, 9}, {0}})}});
  // The tRNS data has one entry; index 1 has none and so counts as 255. Nothing lies between 0 and
  // 255, which makes this cutout, while the 128 below makes translucent.
  ASSERT_TRUE(cutout) << cutout.error();
  EXPECT_EQ(cutout->descriptor.alpha_class, AlphaClass::cutout);
  EXPECT_EQ(cutout->rgba, (std::vector<std::uint8_t>{0, 0, 0, 0, 9, 9, 9, 255, 9, 9, 9, 255, 9, 9, 9, 255}));
  auto translucent = load({{std::string(kPng), strandel::testing::make_rgba_png(4, 4, 1, 2, 3, 128)}});
  ASSERT_TRUE(translucent);
  EXPECT_EQ(translucent->descriptor.alpha_class, AlphaClass::translucent);
  // 16-bit grey: high byte into red, green and blue, alpha 255.
  auto grey = load({{std::string(kPng), make_png({1, 1, 16, 0, {0x80, 0xFF}})}});
  ASSERT_TRUE(grey);
  EXPECT_EQ(grey->rgba, (std::vector<std::uint8_t>{0x80, 0x80, 0x80, 255}));
  EXPECT_EQ(grey->descriptor.alpha_class, AlphaClass::opaque);
}

// The malformed identifiers come without files: their messages show that the identifier is judged
// before a missing asset is reported. An empty message means that the end of the text comes from
// the decoder or parser, so these cases are checked below by their beginning.
TEST(TextureFrames, RefusalsInTheirOrder) {
  const std::string meta = std::string(kPng) + ".mcmeta";
  struct Case {
    std::string name;
    std::vector<std::pair<std::string, std::string>> files;
    std::string id;
    std::string message;
  };
  // A 32 x 16 image has a square of 32 and so no whole frame at all, hence frame 0 is truncated. A
  // strip of 64 / 16 = 4 frames takes indices 0 to 3, so 7 is refused rather than clamped or
  // wrapped.
  const std::vector<Case> cases{
      {"no namespace", {}, "stone", "Texture identifier must be namespaced: stone"},
      {"empty namespace", {}, ":stone", "Invalid texture identifier: :stone"},
      {"empty path", {}, "minecraft:", "Invalid texture identifier: minecraft:"},
      {"doubled slash", {}, "minecraft:block//stone", "Invalid texture identifier: minecraft:block//stone"},
      {"dot dot", {}, "minecraft:block/../stone", "Invalid texture identifier: minecraft:block/../stone"},
      {"dot", {}, "minecraft:./stone", "Invalid texture identifier: minecraft:./stone"},
      {"dots inside parts pass the checks", {{"pack.mcmeta", "{}"}}, "a.b:block/stone", "Missing texture asset assets/a.b/textures/block/stone.png."},
      {"truncated wide image", {{std::string(kPng), strip(32, 16)}}, "minecraft:block/t",
       "Texture frame 0 is truncated for minecraft:block/t."},
      {"first frame past the strip", {{std::string(kPng), strip(16, 64)}, {meta, R"({"animation":{"frames":[7]}})"}},
       "minecraft:block/t", "Animation first frame 7 exceeds 4 frames for minecraft:block/t."},
      {"the PNG before its metadata", {{std::string(kPng), "not a png"}, {meta, "{"}}, "minecraft:block/t", ""},
      {"broken metadata", {{std::string(kPng), strip(16, 16)}, {meta, "{"}}, "minecraft:block/t", ""},
      {"over the size limit", {{std::string(kPng), make_png_header_only(8193, 16)}}, "minecraft:block/t", ""},
  };
  for (const auto& c : cases) {
    auto frame = load(c.files, c.id);
    ASSERT_FALSE(frame) << c.name;
    if (!c.message.empty()) {
      EXPECT_EQ(frame.error(), c.message) << c.name;
    }
  }
  // Both files are broken here, so the PNG's error winning fixes the order of the two checks.
  EXPECT_THAT(load({{std::string(kPng), "not a png"}, {meta, "{"}}).error(),
              ::testing::StartsWith("Could not decode assets/minecraft/textures/block/t.png: "));
  EXPECT_THAT(load({{std::string(kPng), strip(16, 16)}, {meta, "{"}}).error(),
              ::testing::StartsWith("Could not parse assets/minecraft/textures/block/t.png.mcmeta: "));
  EXPECT_THAT(load({{std::string(kPng), make_png_header_only(8193, 16)}}).error(),
              ::testing::StartsWith("Could not decode assets/minecraft/textures/block/t.png: "));
}

TEST(TextureFrames, SamePriorityProvidersAreReportedForThePngAndItsMetadata) {
  Layers png;
  png.add("a.jar", ResourceLayerKind::mod_assets, {{std::string(kPng), strip(16, 16)}});
  png.add("b.jar", ResourceLayerKind::mod_assets, {{std::string(kPng), strip(16, 16)}});
  EXPECT_EQ(load_texture_frame(png.stack(), "minecraft:block/t").error(),
            "Texture asset assets/minecraft/textures/block/t.png has same-priority sources: a.jar, b.jar.");
  Layers meta;
  const std::string mcmeta = std::string(kPng) + ".mcmeta";
  meta.add("a.jar", ResourceLayerKind::mod_assets, {{std::string(kPng), strip(16, 16)}, {mcmeta, "{}"}});
  // Leaves the PNG out, so that the PNG has one source and the tie is between the metadata files
  // alone.
  meta.add("b.jar", ResourceLayerKind::mod_assets, {{mcmeta, "{}"}});
  EXPECT_EQ(load_texture_frame(meta.stack(), "minecraft:block/t").error(),
            "Animation metadata assets/minecraft/textures/block/t.png.mcmeta has same-priority sources: a.jar, b.jar.");
}

// A scan keeps no pixels but finds what a load finds: the frame the
// animation shows, its alpha class (of that frame only) and every refusal.
TEST(TextureFrames, ScansAnswerAsLoadsDo) {
  const std::string meta = std::string(kPng) + ".mcmeta";
  // Four squares: opaque, cut out, translucent, opaque.
  PngSpec mixed{8, 32, 8, 6, {}};
  for (std::uint32_t row = 0; row < 32; ++row)
    for (std::uint32_t col = 0; col < 8; ++col) {
      // Rows 8 to 15 are square 1, with column 3 clear; rows 16 to 23 are square 2, with column 5
      // at alpha 77.
      const std::uint8_t alpha = row / 8 == 1 && col == 3 ? 0 : row / 8 == 2 && col == 5 ? 77 : 255;
      mixed.samples.insert(mixed.samples.end(), {std::uint8_t(row), std::uint8_t(col), 9, alpha});
    }
  const std::string strip_png = make_png(mixed);
  // Cuts off the closing IEND chunk of 12 bytes and 8 bytes before it. Paired with broken metadata
  // below, it asks which of two errors both functions give.
  const std::string cut = strip_png.substr(0, strip_png.size() - 20);
  const std::vector<std::vector<std::pair<std::string, std::string>>> cases{
      {{std::string(kPng), strip_png}},
      {{std::string(kPng), strip_png}, {meta, R"({"animation":{"frames":[1]}})"}},
      {{std::string(kPng), strip_png}, {meta, R"({"animation":{"frames":[{"index":2}]}})"}},
      {{std::string(kPng), strip_png}, {meta, R"({"animation":{"frames":[3]}})"}},
      {{std::string(kPng), strip_png}, {meta, R"({"animation":{"frames":[4]}})"}},
      {{std::string(kPng), strip_png}, {meta, "{"}},
      {{std::string(kPng), cut}, {meta, "{"}},
      {{std::string(kPng), strip(32, 16)}},
      {{std::string(kPng), make_png({2, 2, 8, 3, {0, 1, 1, 1}, {0, 0, 0, 9, 9, 9}, {0}})}},
      {{std::string(kPng), make_png_header_only(4096, 4096)}},
      {{std::string(kPng), make_png_header_only(8193, 16)}},
      {},
  };
  for (std::size_t i = 0; i < cases.size(); ++i) {
    Layers layers;
    layers.add("pack", ResourceLayerKind::resource_pack, cases[i]);
    const auto stack = layers.stack();
    auto loaded = load_texture_frame(stack, "minecraft:block/t");
    auto scanned = scan_texture_frame(stack, "minecraft:block/t");
    // Whether an answer is a frame or a refusal is compared first, so that neither side is read
    // for what it does not hold.
    ASSERT_EQ(scanned.has_value(), loaded.has_value()) << i;
    if (!loaded) {
      EXPECT_EQ(scanned.error(), loaded.error()) << i;
      continue;
    }
    EXPECT_EQ(scanned->descriptor, loaded->descriptor) << i;
    EXPECT_EQ(scanned->width, loaded->width) << i;
  }
  Layers layers;
  // Case 2 shows frame 2. Cutout would mean that the clear pixels of square 1 had been counted.
  layers.add("pack", ResourceLayerKind::resource_pack, cases[2]);
  auto third = scan_texture_frame(layers.stack(), "minecraft:block/t");
  ASSERT_TRUE(third) << third.error();
  EXPECT_EQ(third->descriptor.alpha_class, AlphaClass::translucent);
  EXPECT_EQ(third->width, 8u);
}

}  // namespace
}  // namespace strandel
