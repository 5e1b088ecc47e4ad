#include "world_observatory/resources/texture_frame.hpp"

#include <fmt/format.h>

#include "common/json.hpp"
#include "world_observatory/resources/png_image.hpp"

namespace strandel {

bool resource_path_parts_valid(std::string_view path) {
  std::size_t start = 0;
  while (true) {
    const auto slash = path.find('/', start);
    const auto part = path.substr(start, slash == std::string_view::npos ? std::string_view::npos : slash - start);
    if (part.empty() || part == "." || part == "..") return false;
    if (slash == std::string_view::npos) return true;
    start = slash + 1;
  }
}

namespace {

std::string joined(const std::vector<std::string>& labels) {
  return fmt::format("{}", fmt::join(labels, ", "));
}

// The first frame the animation shows: "/animation/frames/0" as an index or
// an object with one; anything else is frame 0.
std::uint32_t first_frame(const json& meta) {
  const auto pointer = json::json_pointer("/animation/frames/0");
  if (!meta.contains(pointer)) return 0;
  const json* first = &meta.at(pointer);
  if (first->is_object()) {
    const auto index = first->find("index");
    if (index == first->end()) return 0;
    first = &*index;
  }
  if (first->is_number_unsigned()) return static_cast<std::uint32_t>(first->get<std::uint64_t>());
  if (first->is_number_integer() && first->get<std::int64_t>() >= 0)
    return static_cast<std::uint32_t>(first->get<std::int64_t>());
  return 0;
}

}  // namespace

std::expected<TextureFrame, std::string> load_texture_frame(const ResourceStack& stack, std::string_view id) {
  const auto colon = id.find(':');
  if (colon == std::string_view::npos) return std::unexpected(fmt::format("Texture identifier must be namespaced: {}", id));
  const auto ns = id.substr(0, colon), path = id.substr(colon + 1);
  if (ns.empty() || path.empty() || id.find('\0') != std::string_view::npos ||
      id.find('\\') != std::string_view::npos || !resource_path_parts_valid(path))
    return std::unexpected(fmt::format("Invalid texture identifier: {}", id));

  const auto asset = fmt::format("assets/{}/textures/{}.png", ns, path);
  auto found = stack.lookup(asset);
  if (std::holds_alternative<MissingResourceAsset>(found))
    return std::unexpected(fmt::format("Missing texture asset {}.", asset));
  if (const auto* same = std::get_if<SamePriorityResourceAsset>(&found))
    return std::unexpected(fmt::format("Texture asset {} has same-priority sources: {}.", asset, joined(same->labels)));
  if (const auto* error = std::get_if<ResourceAssetError>(&found)) return std::unexpected(error->message);
  auto& png = std::get<ResolvedResourceAsset>(found);

  auto image = decode_png_rgba(png.bytes);
  if (!image) return std::unexpected(fmt::format("Could not decode {}: {}", asset, image.error().message));
  const std::uint32_t width = image->width, height = image->height;
  const std::uint32_t frame_count = height >= width && width > 0 ? height / width : 1;

  // The metadata is asked only once the pixels are known to be readable.
  TextureDescriptor descriptor{std::string(id), png.source, 0, frame_count, false, AlphaClass::opaque};
  const auto meta_asset = asset + ".mcmeta";
  auto meta = stack.lookup(meta_asset);
  if (const auto* same = std::get_if<SamePriorityResourceAsset>(&meta))
    return std::unexpected(
        fmt::format("Animation metadata {} has same-priority sources: {}.", meta_asset, joined(same->labels)));
  if (const auto* error = std::get_if<ResourceAssetError>(&meta)) return std::unexpected(error->message);
  if (const auto* text = std::get_if<ResolvedResourceAsset>(&meta)) {
    auto parsed = parse_json(text->bytes);
    if (!parsed) return std::unexpected(fmt::format("Could not parse {}: {}", meta_asset, parsed.error()));
    descriptor.animated = parsed->is_object() && parsed->contains("animation");
    descriptor.frame_index = first_frame(*parsed);
  }
  if (descriptor.frame_index >= frame_count)
    return std::unexpected(fmt::format("Animation first frame {} exceeds {} frames for {}.", descriptor.frame_index,
                                       frame_count, id));

  // Frames are cut from the decoder's RGBA rows.
  const std::uint64_t size = std::uint64_t{width} * width * 4;
  const std::uint64_t start = size * descriptor.frame_index;
  if (descriptor.frame_index != 0 && start / descriptor.frame_index != size)
    return std::unexpected(fmt::format("Texture frame size overflow for {}.", id));
  const std::uint64_t end = start + size;
  if (end < start) return std::unexpected(fmt::format("Texture frame size overflow for {}.", id));
  if (image->rgba.size() < end)
    return std::unexpected(fmt::format("Texture frame {} is truncated for {}.", descriptor.frame_index, id));

  TextureFrame frame{std::move(descriptor), width, width, {}};
  frame.rgba.assign(image->rgba.begin() + static_cast<std::ptrdiff_t>(start),
                    image->rgba.begin() + static_cast<std::ptrdiff_t>(end));
  bool cut = false;
  for (std::size_t i = 3; i < frame.rgba.size(); i += 4) {
    const auto a = frame.rgba[i];
    if (a != 0 && a != 255) {
      frame.descriptor.alpha_class = AlphaClass::translucent;
      break;
    }
    if (a == 0) cut = true;
  }
  if (cut && frame.descriptor.alpha_class != AlphaClass::translucent) frame.descriptor.alpha_class = AlphaClass::cutout;
  return frame;
}

}  // namespace strandel
