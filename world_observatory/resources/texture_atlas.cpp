/*
 * Packs texture frames into one atlas in two steps: atlas_layout assigns each frame a rectangle,
 * then atlas_pixels copies the rows there and hashes the result. Both walk maps ordered by
 * identifier, so equal frames give the same layout and digest whatever order they were added in.
 * The layout passed to the second step should come from the same frames.
 */
#include "world_observatory/resources/texture_atlas.hpp"

#include <algorithm>
#include <cmath>
#include <cstring>
#include <limits>

#include "common/hash.hpp"

namespace strandel {

namespace {

// Smallest power of two not below n: 0 and 1 give 1, 17 gives 32. The callers stay within 32 bits;
// above 2^63 the shift would drop to zero and the loop would not end.
std::uint64_t next_power_of_two(std::uint64_t n) {
  std::uint64_t p = 1;
  while (p < n) p <<= 1;
  return p;
}

// Writes the bytes lowest first, so the digest does not depend on the host's byte order.
void put_u32(Sha256Stream& hash, std::uint32_t v) {
  const char bytes[4] = {static_cast<char>(v & 0xff), static_cast<char>((v >> 8) & 0xff),
                         static_cast<char>((v >> 16) & 0xff), static_cast<char>(v >> 24)};
  hash.update(std::string_view(bytes, 4));
}

}  // namespace

TextureFrame diagnostic_frame(std::string_view texture_id) {
  TextureFrame frame{{std::string(texture_id), "diagnostic", 0, 1, false, AlphaClass::opaque}, 16, 16, {}};
  frame.rgba.reserve(16 * 16 * 4);
  for (int py = 0; py < 16; ++py)
    for (int px = 0; px < 16; ++px) {
      const bool magenta = (px / 4 + py / 4) % 2 == 0;
      const std::uint8_t pixel[4] = {static_cast<std::uint8_t>(magenta ? 255 : 18), static_cast<std::uint8_t>(magenta ? 0 : 18),
                                     static_cast<std::uint8_t>(magenta ? 255 : 18), 255};
      frame.rgba.insert(frame.rgba.end(), pixel, pixel + 4);
    }
  return frame;
}

std::expected<AtlasLayout, std::string> atlas_layout(const TextureFrameMap& frames) {
  std::uint64_t area = 0;
  std::uint64_t widest = 0;
  for (const auto& [id, frame] : frames) {
    const std::uint64_t a = std::uint64_t{frame.width} * frame.height;
    // Compared by subtraction because the sum itself would already have wrapped.
    if (area > std::numeric_limits<std::uint64_t>::max() - a) return std::unexpected("Block mesh atlas area overflowed.");
    area += a;
    widest = std::max<std::uint64_t>(widest, frame.width);
  }
  // Aims for a square of the total area. Three 16 x 16 frames cover 768 pixels, the root rounds up
  // to 28 and the width becomes 32: two frames share the first shelf, the third starts at y 16,
  // and the height is 32 too.
  const double root = std::ceil(std::sqrt(static_cast<double>(area)));
  const auto side = static_cast<std::uint64_t>(std::clamp(root, 0.0, 4294967295.0));
  AtlasLayout layout;
  layout.width = static_cast<std::uint32_t>(
      std::min<std::uint64_t>(kMaxAtlasEdge, std::max(next_power_of_two(side), next_power_of_two(widest))));

  std::uint64_t x = 0, y = 0, shelf = 0;
  const auto fits32 = [](std::uint64_t v) { return v <= std::numeric_limits<std::uint32_t>::max(); };
  for (const auto& [id, frame] : frames) {
    const std::uint64_t w = frame.width, h = frame.height;
    if (w > kMaxAtlasEdge || h > kMaxAtlasEdge) return std::unexpected("Texture " + id + " exceeds the atlas edge limit.");
    // A full shelf is closed by moving down by its tallest frame, which keeps shelves from
    // overlapping.
    if (x != 0 && x + w > layout.width) {
      y += shelf;
      if (!fits32(y)) return std::unexpected("Block mesh atlas height overflowed.");
      x = 0;
      shelf = 0;
    }
    if (!fits32(y + h)) return std::unexpected("Block mesh atlas height overflowed.");
    if (y + h > kMaxAtlasEdge) return std::unexpected("Block mesh atlas exceeds the 8192-pixel edge limit.");
    layout.regions[id] = {static_cast<std::uint32_t>(x), static_cast<std::uint32_t>(y), static_cast<std::uint32_t>(w),
                          static_cast<std::uint32_t>(h)};
    shelf = std::max(shelf, h);
    x += w;
  }
  // With no frames this is 0, and the atlas is 1 x 1.
  const std::uint64_t used = y + shelf;
  if (!fits32(used)) return std::unexpected("Block mesh atlas height overflowed.");
  layout.height = static_cast<std::uint32_t>(std::min<std::uint64_t>(kMaxAtlasEdge, next_power_of_two(used)));
  return layout;
}

AtlasImage atlas_pixels(const TextureFrameMap& frames, const AtlasLayout& layout) {
  AtlasImage image;
  const std::size_t stride = std::size_t{layout.width} * 4;
  image.rgba.assign(stride * layout.height, 0);
  Sha256Stream hash;
  put_u32(hash, layout.width);
  put_u32(hash, layout.height);
  // Identifiers and rectangles are hashed along with the pixels, so moving a texture changes the
  // digest even where the pixels look alike.
  for (const auto& [id, region] : layout.regions) {
    hash.update(id);
    for (const auto v : {region.x, region.y, region.width, region.height}) put_u32(hash, v);
    const auto frame = frames.find(id);
    if (frame == frames.end()) continue;
    const std::size_t row = std::size_t{region.width} * 4;
    // Stops at the first row the frame's buffer does not hold in full; the rest of the region
    // stays zero.
    for (std::uint32_t r = 0; r < region.height && (r + 1) * row <= frame->second.rgba.size(); ++r)
      std::memcpy(image.rgba.data() + (std::size_t{region.y} + r) * stride + std::size_t{region.x} * 4,
                  frame->second.rgba.data() + r * row, row);
  }
  hash.update(std::span<const std::uint8_t>(image.rgba));
  image.digest = to_hex(hash.finish());
  return image;
}

}  // namespace strandel
