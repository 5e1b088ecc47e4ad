/*
 * Checks a finished mesh with its atlas and packs both into one little-endian byte buffer with no
 * padding. Encoding validates first, then estimates the size to reserve memory, then writes the
 * header, identity texts, bounds, atlas regions, quads and finally the raw pixels. Quads and
 * materials are parallel arrays matched by index, so the encoder relies on validation having found
 * their counts equal. Every failure returns a message and no bytes. The order and width of the
 * writes are the format, so a change to either changes what a reader must expect.
 */
#include "world_observatory/mesh/block_mesh_bundle.hpp"

#include <bit>
#include <cmath>
#include <algorithm>
#include <cstring>
#include <limits>
#include <string_view>

#include "common/text.hpp"

namespace strandel::block_mesh {

namespace {

constexpr std::size_t kMaxIdentityText = 4096;
constexpr std::size_t kMaxTextureText = 16384;

// The width written is that of the argument's type, so widening a field's type shifts all bytes
// after it.
template <typename T>
void put(std::vector<std::uint8_t>& out, T value) {
  static_assert(std::endian::native == std::endian::little);
  std::uint8_t bytes[sizeof(T)];
  std::memcpy(bytes, &value, sizeof(T));
  out.insert(out.end(), bytes, bytes + sizeof(T));
}

// Unlike the tile writer, an empty text is refused too.
std::expected<void, std::string> put_text(std::vector<std::uint8_t>& out, std::string_view text, std::size_t max) {
  // The limit counts bytes, not characters. The check runs before the length prefix is written, so
  // a refused text adds nothing to the buffer.
  if (text.empty() || text.size() > max) return std::unexpected(std::string("Block mesh string length is invalid."));
  put(out, std::uint32_t(text.size()));
  out.insert(out.end(), text.begin(), text.end());
  return {};
}

// Refuses a count that a 32-bit prefix can't hold instead of truncating it: 4294967297 would
// otherwise be written as 1.
std::expected<std::uint32_t, std::string> count32(std::size_t n, const char* message) {
  if (n > std::numeric_limits<std::uint32_t>::max()) return std::unexpected(std::string(message));
  return std::uint32_t(n);
}

bool blank(std::string_view text) { return trim_white_space(text).empty(); }

}  // namespace

// Returns the first failure found. Text lengths and material biomes are not checked here, so a
// bundle that passes can still be refused while encoding.
std::expected<void, std::string> BlockMeshBundle::validate() const {
  for (const std::string* text : {&source_revision, &source_fingerprint, &resource_revision, &dimension_id,
                                  &geometry_digest, &mesh_digest, &atlas_digest})
    if (blank(*text)) return std::unexpected(std::string("Block mesh bundle identity is incomplete."));
  if (section_count < 1 || section_count > kMaxBundleSections)
    return std::unexpected(std::string("Block mesh section count must be between 1 and 8."));
  if (lod != 0) return std::unexpected(std::string("Block mesh bundle currently supports only LOD 0."));
  if (atlas_width < 1 || atlas_width > kMaxAtlasEdge || atlas_height < 1 || atlas_height > kMaxAtlasEdge)
    return std::unexpected(std::string("Block mesh atlas dimensions are invalid."));
  // Four bytes a pixel, so a 16 by 16 atlas needs exactly 1024. The cast comes first so the whole
  // product is computed as size_t.
  if (atlas_pixels.size() != std::size_t(atlas_width) * atlas_height * 4)
    return std::unexpected(std::string("Block mesh atlas pixel length is invalid."));
  for (const auto& [id, region] : atlas_regions) {
    // Summed in 64 bits so a huge offset can't wrap back into range: x 4294967295 with width 2
    // gives 4294967297, not 1.
    std::uint64_t right = std::uint64_t(region.x) + region.width;
    std::uint64_t bottom = std::uint64_t(region.y) + region.height;
    if (blank(id) || region.width == 0 || region.height == 0 || right > 0xffffffffu || bottom > 0xffffffffu ||
        right > atlas_width || bottom > atlas_height)
      return std::unexpected(std::string("Block mesh atlas region is invalid."));
  }
  if (quads.size() > kMaxBundleQuads) return std::unexpected(std::string("Block mesh bundle exceeds the quad limit."));
  if (materials.size() != quads.size())
    return std::unexpected(std::string("Block mesh material evidence count differs from its quads."));
  for (const auto& quad : quads) {
    if (!atlas_regions.contains(quad.texture))
      return std::unexpected("Block mesh texture " + std::string(quad.texture) + " is absent from the atlas.");
    // The flag and the layer state the same fact twice, and both are written out, so they must
    // agree in both directions.
    if (quad.diagnostic != (quad.layer == kDiagnostic))
      return std::unexpected(std::string("Block mesh diagnostic flag and material layer differ."));
  }
  // Finiteness is tested before order because a NaN compares false with everything and would slip
  // through the next loop.
  for (float bound : bounds)
    if (!std::isfinite(bound)) return std::unexpected(std::string("Block mesh bounds are invalid."));
  // The first three bounds are the minimums and the last three the maximums. Equal values pass, so
  // a flat or empty box is allowed.
  for (int axis = 0; axis < 3; ++axis)
    if (bounds[axis] > bounds[axis + 3]) return std::unexpected(std::string("Block mesh bounds are invalid."));
  return {};
}

std::expected<std::vector<std::uint8_t>, std::string> BlockMeshBundle::encode_binary() const {
  if (auto valid = validate(); !valid) return std::unexpected(valid.error());
  // Sized once: a bundle is megabytes, and growing it would copy them again.
  std::size_t size = 31 + 24 + 8 + 4 + 4 + 4 + atlas_pixels.size();
  for (const std::string* text : {&source_revision, &source_fingerprint, &resource_revision, &dimension_id,
                                  &geometry_digest, &mesh_digest, &atlas_digest})
    size += 4 + text->size();
  for (const auto& [id, region] : atlas_regions) size += 4 + id.size() + 16;
  // Each quad takes 160 bytes besides its two texts: 96 for positions and normals, 32 for texture
  // coordinates, 16 for shading and 16 for the remaining fields and text lengths. Counting stops
  // once the limit is passed, as the exact total no longer matters.
  for (std::size_t i = 0; i < quads.size() && size <= kMaxBundleBytes; ++i)
    size += 160 + quads[i].texture.size() + materials[i].biome.size();
  std::vector<std::uint8_t> out;
  // The cap keeps an oversized bundle from reserving more than one byte past the limit before it
  // is refused.
  out.reserve(std::min(size, kMaxBundleBytes + 1));
  static constexpr char kMagic[8] = {'Q', 'R', 'N', 'B', 'M', 'V', '2', '\0'};
  out.insert(out.end(), kMagic, kMagic + 8);
  put(out, generation_id);
  put(out, chunk_x);
  put(out, chunk_z);
  put(out, min_section_y);
  put(out, section_count);
  put(out, lod);
  for (const std::string* text : {&source_revision, &source_fingerprint, &resource_revision, &dimension_id,
                                  &geometry_digest, &mesh_digest, &atlas_digest})
    if (auto ok = put_text(out, *text, kMaxIdentityText); !ok) return std::unexpected(ok.error());
  for (float bound : bounds) put(out, bound);
  put(out, atlas_width);
  put(out, atlas_height);

  auto regions = count32(atlas_regions.size(), "Block mesh atlas region count overflowed.");
  if (!regions) return std::unexpected(regions.error());
  put(out, *regions);
  for (const auto& [id, region] : atlas_regions) {
    if (auto ok = put_text(out, id, kMaxTextureText); !ok) return std::unexpected(ok.error());
    put(out, region.x);
    put(out, region.y);
    put(out, region.width);
    put(out, region.height);
  }

  auto quad_count = count32(quads.size(), "Block mesh quad count overflowed.");
  if (!quad_count) return std::unexpected(quad_count.error());
  put(out, *quad_count);
  for (std::size_t i = 0; i < quads.size(); ++i) {
    const auto& quad = quads[i];
    const auto& material = materials[i];
    put(out, quad.layer);
    if (auto ok = put_text(out, quad.texture, kMaxTextureText); !ok) return std::unexpected(ok.error());
    // An absent index becomes -1, which keeps the field at a fixed width without a presence flag.
    put(out, quad.tint_index.value_or(-1));
    put(out, std::uint8_t(quad.diagnostic ? 1 : 0));
    // An empty biome makes the whole encoding fail, even for a quad without a tint.
    if (auto ok = put_text(out, material.biome, kMaxIdentityText); !ok) return std::unexpected(ok.error());
    put(out, material.tint_class);
    put(out, material.bright);
    // Each packed value becomes four bytes: bits 8 to 31, lowest byte first, then bit 0 alone. For
    // example, 0x11223301 is written as 33, 22, 11, 01 in hex; bits 1 to 7 are dropped.
    for (std::uint32_t shading : material.vertex_shading) {
      put(out, std::uint8_t(shading >> 8));
      put(out, std::uint8_t(shading >> 16));
      put(out, std::uint8_t(shading >> 24));
      put(out, std::uint8_t(shading & 1));
    }
    for (const auto& vertex : quad.vertices) {
      for (float c : vertex) put(out, c);
      // The quad's one normal is repeated after each position, so every vertex is a self-contained
      // 24 bytes.
      for (float c : quad.normal) put(out, c);
    }
    for (const auto& uv : quad.uvs) {
      put(out, uv[0]);
      put(out, uv[1]);
    }
    // Stop early rather than grow far past the limit.
    if (out.size() > kMaxBundleBytes)
      return std::unexpected(std::string("Block mesh bundle exceeds the 32 MiB transport limit."));
  }

  auto pixel_bytes = count32(atlas_pixels.size(), "Block mesh atlas pixel length overflowed.");
  if (!pixel_bytes) return std::unexpected(pixel_bytes.error());
  // Checked before the pixels are appended, with 4 for their length prefix. A bundle of exactly
  // the limit still passes.
  if (out.size() + 4 + atlas_pixels.size() > kMaxBundleBytes)
    return std::unexpected(std::string("Block mesh bundle exceeds the 32 MiB transport limit."));
  put(out, *pixel_bytes);
  out.insert(out.end(), atlas_pixels.begin(), atlas_pixels.end());
  return out;
}

}  // namespace strandel::block_mesh
