#include "source_profiles/map_png_export.hpp"

#include <gmock/gmock.h>
#include <gtest/gtest.h>

#include "common/hash.hpp"
#include "tests/support/temp_dir.hpp"

namespace strandel {
namespace {

namespace fs = std::filesystem;
using ::testing::StartsWith;

const std::string kPng = std::string("\x89PNG\r\n\x1A\n", 8) + "rest of the image";

std::string base64(std::string_view bytes) {
  return base64_encode({reinterpret_cast<const std::uint8_t*>(bytes.data()), bytes.size()});
}

TEST(MapPngExport, FileNames) {
  const std::pair<std::string, std::string> cases[] = {
      {"My Map (1).PNG", "My-Map--1-.png"},
      {"maps/summer.png", "summer.png"},
      {"maps/summer/", "summer.png"},
      {"   ", "qrn-map.png"},
      {"", "qrn-map.png"},
      {"...", "qrn-map.png"},
      {".png", "qrn-map.png"},
      {"/", "qrn-map.png"},
      {"a/..", "qrn-map.png"},
      {"\xC3\xBC" "ber-karte", "-ber-karte.png"},
      {"a.png.png", "a.png.png"},
      {"..hidden..", "hidden.png"},
      {"bad\xFF", "qrn-map.png"},
      {"\xE2\x80\x83 spaced out \t", "spaced-out.png"},
  };
  for (const auto& [requested, saved] : cases) EXPECT_EQ(map_png_file_name(requested), saved) << requested;
}

TEST(MapPngExport, WritesToFreeNamesWithoutFollowingLinks) {
  testing::TempDir tmp;
  const fs::path downloads = tmp / "home" / "Downloads";
  auto first = write_map_png(downloads, "", base64(kPng));
  ASSERT_TRUE(first.has_value()) << first.error();  // the missing folder is created
  EXPECT_EQ(*first, (downloads / "qrn-map.png").string());
  EXPECT_EQ(testing::read_file(downloads / "qrn-map.png"), kPng);
  EXPECT_EQ(*write_map_png(downloads, "qrn-map.png", base64(kPng)), (downloads / "qrn-map-2.png").string());
  EXPECT_EQ(*write_map_png(downloads, "  ", base64(kPng)), (downloads / "qrn-map-3.png").string());

  // A dangling link and a folder count as taken names; the link's target is never written.
  fs::create_symlink(tmp / "elsewhere.png", downloads / "qrn-map-4.png");
  fs::create_directory(downloads / "qrn-map-5.png");
  EXPECT_EQ(*write_map_png(downloads, "qrn-map", base64(kPng)), (downloads / "qrn-map-6.png").string());
  EXPECT_FALSE(fs::exists(tmp / "elsewhere.png"));
}

TEST(MapPngExport, RefusesBadPayloadsBeforeTouchingTheFolder) {
  testing::TempDir tmp;
  const fs::path downloads = tmp / "Downloads";
  const std::string good = base64(kPng);
  struct Case {
    std::string payload;
    std::string message;
  };
  const Case cases[] = {
      {"data:image/png;base64," + good, "decode PNG export: "},
      {good.substr(0, 12) + "\n" + good.substr(12), "decode PNG export: "},
      {base64(kPng.substr(0, 10)).substr(0, 14), "decode PNG export: "},  // padding cut off
      {"iVBORw0KGgp=", "decode PNG export: "},                                // non-zero trailing bits
      {base64("\x89PNG\r\n\x1A"), "PNG export did not contain a valid PNG signature."},
      {base64("\xFF\xD8\xFF\xE0 JFIF jpeg"), "PNG export did not contain a valid PNG signature."},
      {"", "PNG export did not contain a valid PNG signature."},
  };
  for (const auto& c : cases) {
    SCOPED_TRACE(c.payload);
    auto written = write_map_png(downloads, "map", c.payload);
    ASSERT_FALSE(written.has_value()) << c.payload;
    EXPECT_THAT(written.error(), StartsWith(c.message));
    EXPECT_FALSE(fs::exists(downloads));
  }
  testing::write_file(tmp / "blocked", "file in the way");
  auto blocked = write_map_png(tmp / "blocked" / "Downloads", "map", good);
  EXPECT_THAT(blocked.error(), StartsWith("create Downloads directory: "));
}

}  // namespace
}  // namespace strandel
