#pragma once
// The square frame a block texture shows first: the PNG from the resource
// stack decoded to RGBA, cut to the first frame its animation shows, and
// classified by its alpha values.

#include <cstdint>
#include <expected>
#include <map>
#include <string>
#include <string_view>
#include <vector>

#include "world_observatory/resources/catalog.hpp"
#include "world_observatory/resources/resource_stack.hpp"

namespace strandel {

// What a baked face keeps of its frame: everything but the pixels.
struct TextureDescriptor {
  std::string texture_id;  // as requested
  std::string source;      // label of the layer that provided the PNG
  std::uint32_t frame_index = 0;
  std::uint32_t frame_count = 1;
  bool animated = false;
  AlphaClass alpha_class = AlphaClass::opaque;
  bool operator==(const TextureDescriptor&) const = default;
};

struct TextureFrame {
  TextureDescriptor descriptor;
  std::uint32_t width = 0;  // == height
  std::uint32_t height = 0;
  std::vector<std::uint8_t> rgba;  // rows top to bottom
};

// Every "/" part non-empty and neither "." nor "..".
bool resource_path_parts_valid(std::string_view path);

std::expected<TextureFrame, std::string> load_texture_frame(const ResourceStack& stack, std::string_view texture_id);

// What load_texture_frame finds without keeping any pixels: the image is
// decoded a row at a time and only the frame's alpha values are looked at.
// The same descriptor, or the same message.
struct TextureScan {
  TextureDescriptor descriptor;
  std::uint32_t width = 0;  // of the square frame
};
std::expected<TextureScan, std::string> scan_texture_frame(const ResourceStack& stack, std::string_view texture_id);

// The scans of one stack, each texture scanned once: models ask for the
// same textures face after face, and an atlas is laid out from the scans
// of its textures before their pixels are loaded.
class TextureScans {
 public:
  explicit TextureScans(const ResourceStack& stack);
  const std::expected<TextureScan, std::string>& scan(std::string_view texture_id);

 private:
  const ResourceStack& stack_;
  std::map<std::string, std::expected<TextureScan, std::string>, std::less<>> scans_;
};

}  // namespace strandel
