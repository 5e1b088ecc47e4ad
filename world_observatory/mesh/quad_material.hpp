#pragma once
// What the page needs beside a quad's geometry to colour and light it: the
// biome that tints it and the kind of tint, whether its block glows, and a
// packed shading per corner with ambient occlusion and smoothed light.

#include <array>
#include <cstdint>
#include <map>
#include <optional>
#include <string>
#include <vector>

#include "world_observatory/mesh/block_mesh.hpp"

namespace strandel::block_mesh {

inline constexpr const char* kUnknownBiome = "orven:unknown_biome";

enum TintClass : std::uint8_t { kUntinted = 0, kTinted = 1, kFoliageTint = 2, kWaterTint = 3 };

struct BlockContext {
  std::string biome;
  bool light_valid = false;
  bool occluder = false;
  bool bright = false;
  std::uint8_t sky_light = 0;
  std::uint8_t block_light = 0;
};

using BlockContextMap = std::map<BlockPos, BlockContext>;

// The same for a box of positions held in one grid, as the bundle builder
// fills it for every block of a chunk column and its ring.
class BlockContextGrid {
 public:
  BlockContextGrid(BlockPos low, std::array<std::int32_t, 3> extent);
  // False outside the box.
  bool set(const BlockPos& position, BlockContext context);
  const BlockContext* find(const BlockPos& position) const;

 private:
  std::optional<std::size_t> cell(const BlockPos& position) const;
  BlockPos low_;
  std::array<std::int32_t, 3> extent_;
  std::vector<std::optional<BlockContext>> cells_;
};

struct QuadMaterialEvidence {
  std::string biome;
  std::array<std::uint32_t, 4> vertex_shading{};
  std::uint8_t bright = 0;
  std::uint8_t tint_class = kUntinted;
  bool operator==(const QuadMaterialEvidence&) const = default;
};

// Bits 24-31 occlusion brightness (255, 205, 155, 105), 16-23 block light,
// 8-15 sky light, bit 0 set when the light average was taken.
std::uint32_t shade_vertex(const BlockMeshQuad& quad, const Vec3& vertex, const BlockContextMap& contexts,
                           std::uint8_t center_light_valid);

// One per quad, in quad order.
std::vector<QuadMaterialEvidence> collect_quad_material_evidence(const std::vector<BlockMeshQuad>& quads,
                                                                 const BlockContextMap& contexts,
                                                                 std::uint8_t center_light_valid);
std::vector<QuadMaterialEvidence> collect_quad_material_evidence(const std::vector<BlockMeshQuad>& quads,
                                                                 const BlockContextGrid& contexts,
                                                                 std::uint8_t center_light_valid);

}  // namespace strandel::block_mesh
