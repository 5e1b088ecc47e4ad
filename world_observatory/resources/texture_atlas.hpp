#pragma once
// The texture frames of one mesh packed in shelves into one power-of-two
// RGBA atlas of at most 8192 x 8192 pixels, with the digest the page uses to
// tell whether the atlas it holds is current.

#include <cstdint>
#include <expected>
#include <map>
#include <string>
#include <string_view>
#include <vector>

#include "world_observatory/resources/texture_frame.hpp"

namespace strandel {

inline constexpr std::uint32_t kMaxAtlasEdge = 8192;

using TextureFrameMap = std::map<std::string, TextureFrame>;  // by identifier bytes

struct AtlasRegion {
  std::uint32_t x = 0, y = 0, width = 0, height = 0;
  bool operator==(const AtlasRegion&) const = default;
};

// By identifier bytes; looked up by view as well.
using AtlasRegions = std::map<std::string, AtlasRegion, std::less<>>;

struct AtlasLayout {
  std::uint32_t width = 1;
  std::uint32_t height = 1;
  AtlasRegions regions;
};

struct AtlasImage {
  std::vector<std::uint8_t> rgba;  // zero where no texture lies
  std::string digest;              // 64 lower-case hex digits
};

// 16 x 16 checkerboard of 4 x 4 cells, magenta at the top left, for a
// texture that cannot be loaded.
TextureFrame diagnostic_frame(std::string_view texture_id);

std::expected<AtlasLayout, std::string> atlas_layout(const TextureFrameMap& frames);

AtlasImage atlas_pixels(const TextureFrameMap& frames, const AtlasLayout& layout);

}  // namespace strandel
