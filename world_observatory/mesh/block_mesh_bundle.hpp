#pragma once
// One finished 3D mesh of a chunk column as the page receives it: the
// identity of the tile it was cut from, three digests, the quads with their
// material evidence, and one RGBA atlas with a region per texture.
//
// Binary form "QRNBMV2\0", little-endian, no padding. Texts are a u32 byte
// length then the bytes (never empty).
//   head (31 bytes): magic[8], generationId u64, chunkX i32, chunkZ i32,
//     minSectionY i32, sectionCount u16, lod u8
//   sourceRevision, sourceFingerprint, resourceRevision, dimensionId,
//     geometryDigest, meshDigest, atlasDigest: texts (<= 4096 bytes)
//   bounds: 6 f32 (min x y z, max x y z)
//   atlasWidth u32, atlasHeight u32
//   region count u32, then per region (identifier byte order): text id
//     (<= 16384 bytes), x, y, width, height u32
//   quad count u32, then per quad:
//     layer u8, texture text (<= 16384), tint index i32 (-1 none),
//     diagnostic u8, biome text (<= 4096), tint class u8, bright u8,
//     4 x vertex shading, each 4 bytes: sky light, block light, occlusion
//       brightness, lit flag (1 or 0),
//     4 x vertex: position x y z then the quad normal x y z (6 f32),
//     8 f32 uvs: u v of vertex 0, then 1, 2, 3
//   pixel byte count u32 (width * height * 4), RGBA rows top first
// The whole bundle is at most 32 MiB.

#include <array>
#include <cstdint>
#include <expected>
#include <map>
#include <memory>
#include <string>
#include <vector>

#include "world_observatory/mesh/block_mesh.hpp"
#include "world_observatory/mesh/quad_material.hpp"
#include "world_observatory/resources/texture_atlas.hpp"

namespace strandel::block_mesh {

inline constexpr std::size_t kMaxBundleBytes = 33554432;
inline constexpr std::size_t kMaxBundleQuads = 1000000;
inline constexpr std::uint16_t kMaxBundleSections = 8;

struct BlockMeshBundle {
  std::string source_revision;
  std::string source_fingerprint;
  std::string resource_revision;
  std::string dimension_id;
  std::uint64_t generation_id = 0;
  std::int32_t chunk_x = 0;
  std::int32_t chunk_z = 0;
  std::int32_t min_section_y = 0;
  std::uint16_t section_count = 0;
  std::uint8_t lod = 0;
  std::vector<BlockMeshQuad> quads;
  std::shared_ptr<const TextureNames> texture_names;  // what the quads' textures view, when from a mesh
  std::string geometry_digest;
  std::string mesh_digest;
  std::vector<QuadMaterialEvidence> materials;  // one per quad
  std::string atlas_digest;
  std::vector<std::uint8_t> atlas_pixels;  // RGBA, rows top first
  AtlasRegions atlas_regions;
  std::array<float, 6> bounds{};
  std::uint32_t atlas_width = 0;
  std::uint32_t atlas_height = 0;

  std::expected<void, std::string> validate() const;
  // Validates first; never more than kMaxBundleBytes.
  std::expected<std::vector<std::uint8_t>, std::string> encode_binary() const;
};

}  // namespace strandel::block_mesh
