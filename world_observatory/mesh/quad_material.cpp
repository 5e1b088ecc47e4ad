/*
 * Works out how each quad is to be coloured and lit: biome, tint class, a bright flag and one
 * packed shading word per vertex. The shared templates take a lookup that returns a block's
 * context or null, so the map and the grid give the same results through one code path. The grid
 * must be filled before collecting, as shading samples the blocks in front of a face and beside
 * it.
 */
#include "world_observatory/mesh/quad_material.hpp"

#include <string_view>

namespace strandel::block_mesh {

namespace {

// A known face name wins over the normal. Otherwise each axis is rounded on its own, so a normal
// of (0.7, 0, 0.7) gives (1, 0, 1), which shade treats as slanted.
std::array<int, 3> face_direction(const BlockMeshQuad& quad) {
  std::string_view face = quad.face;
  if (face == "up") return {0, 1, 0};
  if (face == "down") return {0, -1, 0};
  if (face == "north") return {0, 0, -1};
  if (face == "south") return {0, 0, 1};
  if (face == "west") return {-1, 0, 0};
  if (face == "east") return {1, 0, 0};
  std::array<int, 3> d{};
  for (int axis = 0; axis < 3; ++axis) d[axis] = quad.normal[axis] > 0.5f ? 1 : quad.normal[axis] < -0.5f ? -1 : 0;
  return d;
}

// The order decides: no tint index means untinted whatever the texture, and water is tested before
// foliage. A tinted "oak_leaves" texture gets kFoliageTint, and one matching no word gets kTinted.
std::uint8_t tint_class_of(const BlockMeshQuad& quad) {
  if (!quad.tint_index) return kUntinted;
  if (quad.layer == kFluid) return kWaterTint;
  std::string_view texture = quad.texture;
  if (texture.find("water") != std::string::npos) return kWaterTint;
  for (const char* foliage : {"leaves", "foliage", "vine"})
    if (texture.find(foliage) != std::string::npos) return kFoliageTint;
  return kTinted;
}

// Indexed by occlusion level, from 0 for an open corner to 3 for a closed one.
constexpr std::array<std::uint32_t, 4> kOcclusionBrightness{255, 205, 155, 105};

// `find` answers the context at a position, or null.
template <class Find>
std::uint32_t shade(const BlockMeshQuad& quad, const Vec3& vertex, const Find& find, std::uint8_t center_light_valid) {
  auto d = face_direction(quad);
  std::array<int, 2> tangents{};
  int found = 0;
  for (int axis = 0; axis < 3 && found < 2; ++axis)
    if (d[axis] == 0) tangents[found++] = axis;
  // A slanted face has no corner neighbours to sample: open and unlit.
  if (found < 2) return kOcclusionBrightness[0] << 24;

  const BlockPos& block = quad.block;
  // All four samples lie in the layer in front of the face: the block ahead, one to each side, and
  // the diagonal between them.
  BlockPos front{block[0] + d[0], block[1] + d[1], block[2] + d[2]};
  std::array<BlockPos, 2> side{front, front};
  BlockPos corner = front;
  for (int i = 0; i < 2; ++i) {
    int axis = tangents[i];
    // The half of the block the vertex lies in picks the side. For a block at x = 4, a vertex at 4
    // samples x = 3 and a vertex at 5 samples x = 5.
    int sign = vertex[axis] <= float(block[axis]) + 0.5f ? -1 : 1;
    side[i][axis] += sign;
    corner[axis] += sign;
  }
  const BlockContext* f = find(front);
  const BlockContext* s1 = find(side[0]);
  const BlockContext* s2 = find(side[1]);
  const BlockContext* c = find(corner);

  std::uint32_t sky = 0, light = 0, lit = 0;
  // One missing or invalid sample drops the light of the whole vertex. The lit flag of 0 then
  // tells missing light from real darkness.
  bool all_valid = center_light_valid == 1;
  for (const BlockContext* sample : {f, s1, s2, c}) all_valid = all_valid && sample && sample->light_valid;
  if (all_valid) {
    // Adding 2 rounds to the nearest: 15, 14, 14 and 12 sum to 55, and 57 / 4 gives 14.
    sky = (f->sky_light + s1->sky_light + s2->sky_light + c->sky_light + 2u) / 4u;
    light = (f->block_light + s1->block_light + s2->block_light + c->block_light + 2u) / 4u;
    lit = 1;
  }
  int o1 = s1 && s1->occluder, o2 = s2 && s2->occluder, oc = c && c->occluder;
  // Two occluding sides hide the corner, so the level is 3 whatever the corner holds. Missing
  // contexts count as open.
  int level = o1 && o2 ? 3 : o1 + o2 + oc;
  // One occluding side with block light 14 and sky light 15 packs to 0xCD0E0F01.
  return kOcclusionBrightness[level] << 24 | light << 16 | sky << 8 | lit;
}

template <class Find>
std::vector<QuadMaterialEvidence> collect(const std::vector<BlockMeshQuad>& quads, const Find& find,
                                          std::uint8_t center_light_valid) {
  std::vector<QuadMaterialEvidence> out;
  out.reserve(quads.size());
  for (const auto& quad : quads) {
    QuadMaterialEvidence evidence;
    const BlockContext* context = find(quad.block);
    evidence.biome = context ? context->biome : kUnknownBiome;
    evidence.tint_class = tint_class_of(quad);
    // Looks at the quad's own block, unlike the shading, which samples the blocks in front.
    evidence.bright = context && (context->bright || (context->light_valid && context->block_light >= 14)) ? 1 : 0;
    for (std::size_t k = 0; k < 4; ++k)
      evidence.vertex_shading[k] = shade(quad, quad.vertices[k], find, center_light_valid);
    out.push_back(std::move(evidence));
  }
  return out;
}

// The finder keeps a reference to the map, so it must not outlive it.
auto map_finder(const BlockContextMap& contexts) {
  return [&contexts](const BlockPos& p) -> const BlockContext* {
    auto it = contexts.find(p);
    return it == contexts.end() ? nullptr : &it->second;
  };
}

}  // namespace

// Cells start empty, which find reports as null. Extents must not be negative, as they are cast to
// unsigned sizes.
BlockContextGrid::BlockContextGrid(BlockPos low, std::array<std::int32_t, 3> extent)
    : low_(low), extent_(extent), cells_(std::size_t(extent[0]) * std::size_t(extent[1]) * std::size_t(extent[2])) {}

std::optional<std::size_t> BlockContextGrid::cell(const BlockPos& p) const {
  std::array<std::int64_t, 3> at{};
  for (int axis = 0; axis < 3; ++axis) {
    at[axis] = std::int64_t(p[axis]) - low_[axis];
    if (at[axis] < 0 || at[axis] >= extent_[axis]) return std::nullopt;
  }
  // z runs fastest, then y, then x. With low (-1, 0, -1) and extent (18, 128, 18), position (0, 2,
  // 3) is cell (1 * 128 + 2) * 18 + 4 = 2344.
  return std::size_t((at[0] * extent_[1] + at[1]) * extent_[2] + at[2]);
}

// A second set at the same position replaces the first; a position outside the grid changes
// nothing and returns false.
bool BlockContextGrid::set(const BlockPos& position, BlockContext context) {
  auto at = cell(position);
  if (!at) return false;
  cells_[*at] = std::move(context);
  return true;
}

// The pointer leads into the grid's own storage, so it is valid only while the grid lives.
const BlockContext* BlockContextGrid::find(const BlockPos& position) const {
  auto at = cell(position);
  return at && cells_[*at] ? &*cells_[*at] : nullptr;
}

std::uint32_t shade_vertex(const BlockMeshQuad& quad, const Vec3& vertex, const BlockContextMap& contexts,
                           std::uint8_t center_light_valid) {
  return shade(quad, vertex, map_finder(contexts), center_light_valid);
}

std::vector<QuadMaterialEvidence> collect_quad_material_evidence(const std::vector<BlockMeshQuad>& quads,
                                                                 const BlockContextMap& contexts,
                                                                 std::uint8_t center_light_valid) {
  return collect(quads, map_finder(contexts), center_light_valid);
}

std::vector<QuadMaterialEvidence> collect_quad_material_evidence(const std::vector<BlockMeshQuad>& quads,
                                                                 const BlockContextGrid& contexts,
                                                                 std::uint8_t center_light_valid) {
  return collect(
      quads, [&contexts](const BlockPos& p) { return contexts.find(p); }, center_light_valid);
}

}  // namespace strandel::block_mesh
