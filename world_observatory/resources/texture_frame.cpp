/*
 * Turns a texture identifier into the first frame its animation shows, either with its pixels
 * (load_texture_frame) or as a description with only the alpha class (scan_texture_frame). Both
 * find the PNG through the stack, decode it, and then have frame_descriptor read the metadata and
 * check the frame's bounds, so an unreadable image is reported before bad metadata. TextureScans
 * keeps scan results by identifier.
 */
#include "world_observatory/resources/texture_frame.hpp"

#include <fmt/format.h>

#include "common/json.hpp"
#include "world_observatory/resources/png_image.hpp"

namespace strandel {

// Checks each part between slashes. An empty path fails, and so does a leading, trailing or
// doubled slash, since each yields an empty part: "block//stone" is refused, "block/stone" passes.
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
  // Asked first because at() throws when the pointer leads nowhere. A frames list starting with 3
  // or with {"index": 3} gives 3; a negative number, a fraction or a string falls through to 0.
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

// The asset path travels with the bytes because the metadata path and later messages are built
// from it.
struct TexturePng {
  std::string asset;
  ResolvedResourceAsset png;
};

std::expected<TexturePng, std::string> find_texture_png(const ResourceStack& stack, std::string_view id) {
  // Splits at the first colon, so "minecraft:block/stone" becomes
  // "assets/minecraft/textures/block/stone.png". Any further colon stays in the path part.
  const auto colon = id.find(':');
  if (colon == std::string_view::npos) return std::unexpected(fmt::format("Texture identifier must be namespaced: {}", id));
  const auto ns = id.substr(0, colon), path = id.substr(colon + 1);
  if (ns.empty() || path.empty() || id.find('\0') != std::string_view::npos ||
      id.find('\\') != std::string_view::npos || !resource_path_parts_valid(path))
    return std::unexpected(fmt::format("Invalid texture identifier: {}", id));

  auto asset = fmt::format("assets/{}/textures/{}.png", ns, path);
  auto found = stack.lookup(asset);
  if (std::holds_alternative<MissingResourceAsset>(found))
    return std::unexpected(fmt::format("Missing texture asset {}.", asset));
  if (const auto* same = std::get_if<SamePriorityResourceAsset>(&found))
    return std::unexpected(fmt::format("Texture asset {} has same-priority sources: {}.", asset, joined(same->labels)));
  if (const auto* error = std::get_if<ResourceAssetError>(&found)) return std::unexpected(error->message);
  // The other three outcomes have returned by now, so this get cannot throw.
  return TexturePng{std::move(asset), std::move(std::get<ResolvedResourceAsset>(found))};
}

// What follows a decoded image: the animation metadata (asked only once the
// pixels are known to be readable) and the frame it names.
std::expected<TextureDescriptor, std::string> frame_descriptor(const ResourceStack& stack, std::string_view id,
                                                               const TexturePng& texture, std::uint32_t width,
                                                               std::uint32_t height) {
  // Frames are squares stacked downwards: 16 x 64 holds 4, and 16 x 40 holds 2 with the last 8
  // rows unused. An image wider than high counts as one frame but fails the size check below: 32 x
  // 16 has 2048 bytes where a square needs 4096.
  const std::uint32_t frame_count = height >= width && width > 0 ? height / width : 1;
  TextureDescriptor descriptor{std::string(id), texture.png.source, 0, frame_count, false, AlphaClass::opaque};
  const auto meta_asset = texture.asset + ".mcmeta";
  // A missing metadata file is no error: none of the branches below applies, and the texture stays
  // still at frame 0.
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

  // Frames are cut from the decoded RGBA rows.
  const std::uint64_t size = std::uint64_t{width} * width * 4;
  const std::uint64_t start = size * descriptor.frame_index;
  // Dividing back reveals a product that wrapped; frame 0 is left out because it would divide by
  // zero.
  if (descriptor.frame_index != 0 && start / descriptor.frame_index != size)
    return std::unexpected(fmt::format("Texture frame size overflow for {}.", id));
  const std::uint64_t end = start + size;
  if (end < start) return std::unexpected(fmt::format("Texture frame size overflow for {}.", id));
  // For a 16 x 64 image, frame 2 starts at byte 2048 and ends at 3072, within the 4096 available.
  // load_texture_frame cuts its slice on the strength of this check.
  if (std::uint64_t{width} * height * 4 < end)
    return std::unexpected(fmt::format("Texture frame {} is truncated for {}.", descriptor.frame_index, id));
  return descriptor;
}

// Which alpha values a frame holds.
struct AlphaSeen {
  bool cut = false, partial = false;

  void add(std::span<const std::uint8_t> rgba) {
    // Starts at 3 to visit the alpha byte of each pixel. The loop ends once a partial value is
    // seen, because translucent outranks cutout; this also keeps the flag set across calls, as add
    // may be called row by row.
    for (std::size_t i = 3; i < rgba.size() && !partial; i += 4) {
      partial = rgba[i] != 0 && rgba[i] != 255;
      cut = cut || rgba[i] == 0;
    }
  }
  AlphaClass alpha_class() const {
    return partial ? AlphaClass::translucent : cut ? AlphaClass::cutout : AlphaClass::opaque;
  }
};

}  // namespace

std::expected<TextureFrame, std::string> load_texture_frame(const ResourceStack& stack, std::string_view id) {
  auto texture = find_texture_png(stack, id);
  if (!texture) return std::unexpected(std::move(texture.error()));
  auto image = decode_png_rgba(texture->png.bytes);
  if (!image) return std::unexpected(fmt::format("Could not decode {}: {}", texture->asset, image.error().message));
  auto descriptor = frame_descriptor(stack, id, *texture, image->width, image->height);
  if (!descriptor) return std::unexpected(std::move(descriptor.error()));

  // Repeats the arithmetic frame_descriptor has already checked, so neither product wraps and the
  // slice ends within width x height x 4 bytes.
  const std::size_t size = std::size_t{image->width} * image->width * 4;
  const std::size_t start = size * descriptor->frame_index;
  TextureFrame frame{std::move(*descriptor), image->width, image->width, {}};
  frame.rgba.assign(image->rgba.begin() + static_cast<std::ptrdiff_t>(start),
                    image->rgba.begin() + static_cast<std::ptrdiff_t>(start + size));
  AlphaSeen seen;
  seen.add(frame.rgba);
  // Classified from the cut slice, so transparency in other animation frames does not count.
  frame.descriptor.alpha_class = seen.alpha_class();
  return frame;
}

std::expected<TextureScan, std::string> scan_texture_frame(const ResourceStack& stack, std::string_view id) {
  auto texture = find_texture_png(stack, id);
  if (!texture) return std::unexpected(std::move(texture.error()));
  // Which frame counts is known only from the metadata, read after the
  // pixels: every square frame's alpha values are kept meanwhile.
  std::vector<AlphaSeen> frames;
  auto size = decode_png_rows(texture->png.bytes, [&](std::uint32_t row, std::span<const std::uint8_t> rgba) {
    // The row length in pixels is the frame height: at width 16, row 35 belongs to frame 2. The
    // max avoids dividing by zero on an empty row. Leftover rows below the last whole square land
    // in an extra entry that the bounds check keeps from being chosen.
    const std::size_t frame = row / std::max<std::size_t>(1, rgba.size() / 4);  // rows are as long as frames are high
    if (frame >= frames.size()) frames.resize(frame + 1);
    frames[frame].add(rgba);
  });
  if (!size) return std::unexpected(fmt::format("Could not decode {}: {}", texture->asset, size.error().message));
  auto descriptor = frame_descriptor(stack, id, *texture, size->width, size->height);
  if (!descriptor) return std::unexpected(std::move(descriptor.error()));
  // Falls back to opaque when no row was delivered for the chosen frame.
  descriptor->alpha_class =
      descriptor->frame_index < frames.size() ? frames[descriptor->frame_index].alpha_class() : AlphaClass::opaque;
  return TextureScan{std::move(*descriptor), size->width};
}

TextureScans::TextureScans(const ResourceStack& stack) : stack_(stack) {}

const std::expected<TextureScan, std::string>& TextureScans::scan(std::string_view texture_id) {
  auto found = scans_.find(texture_id);
  // Failures are stored like successes, so a texture that could not be scanned gives the same
  // message again without another read.
  if (found == scans_.end()) found = scans_.emplace(std::string(texture_id), scan_texture_frame(stack_, texture_id)).first;
  return found->second;
}

}  // namespace strandel
