#include "world_observatory/mesh/block_mesh.hpp"

#include <algorithm>
#include <atomic>
#include <bit>
#include <climits>
#include <cmath>
#include <cstring>
#include <map>
#include <thread>

#include <fmt/format.h>

#include "common/hash.hpp"

namespace strandel::block_mesh {

namespace {

using Offset = std::array<int, 3>;

struct Direction {
  const char* name;
  Offset offset;
};

constexpr std::array<Direction, 6> kDirections{{
    {"down", {0, -1, 0}},
    {"up", {0, 1, 0}},
    {"north", {0, 0, -1}},
    {"south", {0, 0, 1}},
    {"west", {-1, 0, 0}},
    {"east", {1, 0, 0}},
}};

constexpr float kDegreesToRadians = 0.017453292f;
constexpr float kNormalEpsilon = 1.1920929e-7f;  // 2^-23

// Table rank of a face name, 6 for any other name.
unsigned face_rank(std::string_view name) {
  for (unsigned i = 0; i < kDirections.size(); ++i)
    if (name == kDirections[i].name) return i;
  return 6;
}

// Unknown names bake as "up".
unsigned face_slot(std::string_view name) {
  unsigned rank = face_rank(name);
  return rank == 6 ? 1 : rank;
}

int quarter_turns(std::int32_t degrees) { return ((degrees % 360 + 360) % 360) / 90; }

Offset rotate_offset(Offset d, const BakedModelApplication& application) {
  for (int i = quarter_turns(application.x); i > 0; --i) d = {d[0], -d[2], d[1]};
  for (int i = quarter_turns(application.y); i > 0; --i) d = {d[2], d[1], -d[0]};
  return d;
}

const char* offset_name(Offset d) {
  for (const auto& direction : kDirections)
    if (direction.offset == d) return direction.name;
  return "custom";
}

// The four corners of a box face in the order every quad keeps.
std::array<Vec3, 4> face_corners(unsigned slot, Vec3 f, Vec3 t) {
  switch (slot) {
    case 0:
      return {{{f[0], f[1], t[2]}, {t[0], f[1], t[2]}, {t[0], f[1], f[2]}, {f[0], f[1], f[2]}}};
    case 2:
      return {{{t[0], f[1], f[2]}, {f[0], f[1], f[2]}, {f[0], t[1], f[2]}, {t[0], t[1], f[2]}}};
    case 3:
      return {{{f[0], f[1], t[2]}, {t[0], f[1], t[2]}, {t[0], t[1], t[2]}, {f[0], t[1], t[2]}}};
    case 4:
      return {{{f[0], f[1], f[2]}, {f[0], f[1], t[2]}, {f[0], t[1], t[2]}, {f[0], t[1], f[2]}}};
    case 5:
      return {{{t[0], f[1], t[2]}, {t[0], f[1], f[2]}, {t[0], t[1], f[2]}, {t[0], t[1], t[2]}}};
    default:
      return {{{f[0], t[1], f[2]}, {t[0], t[1], f[2]}, {t[0], t[1], t[2]}, {f[0], t[1], t[2]}}};
  }
}

Vec3 offset_floats(Offset d) { return {float(d[0]), float(d[1]), float(d[2])}; }

Vec3 add_position(Vec3 p, const BlockPos& position) {
  return {p[0] + float(position[0]), p[1] + float(position[1]), p[2] + float(position[2])};
}

constexpr std::array<std::array<float, 2>, 4> kUnitUvs{{{0, 0}, {16, 0}, {16, 16}, {0, 16}}};

using BlockIndex = std::map<BlockPos, const MeshBlock*>;

const MeshBlock* neighbour(const BlockIndex& index, const BlockPos& p, Offset d) {
  // Positions lie within the halo of a box whose bounds were checked, so
  // one step from a box block never leaves 32 bits.
  auto it = index.find({p[0] + d[0], p[1] + d[1], p[2] + d[2]});
  return it == index.end() ? nullptr : it->second;
}

bool plain_full_cube(const MeshBlock& block) {
  if (block.applications.size() != 1) return false;
  const auto& application = block.applications.front();
  if (application.elements.size() != 1 || application.x != 0) return false;
  const auto& element = application.elements.front();
  return element.from == Vec3{0, 0, 0} && element.to == Vec3{16, 16, 16} && !element.rotation;
}

// Whether `other` hides the facing side of `self`; a fluid surface passes
// no `self` and skips the same-state clause.
bool occludes(const MeshBlock& other, const MeshBlock* self) {
  switch (other.material_class) {
    case kDiagnostic:
      return other.applications.empty();
    case kOpaque:
      return plain_full_cube(other);
    case kFluid:
      if (!plain_full_cube(other)) return false;
      return self == nullptr || (self->material_class == kFluid && self->state == other.state);
    default:
      return false;
  }
}

BlockMeshQuad unit_face(const BlockPos& position, unsigned slot, float height) {
  BlockMeshQuad quad;
  quad.face = kDirections[slot].name;
  auto corners = face_corners(slot, {0, 0, 0}, {1, height, 1});
  for (std::size_t k = 0; k < 4; ++k) quad.vertices[k] = add_position(corners[k], position);
  quad.normal = offset_floats(kDirections[slot].offset);
  quad.uvs = kUnitUvs;
  quad.block = position;
  return quad;
}

BlockMeshQuad diagnostic_quad(const BlockPos& position, unsigned slot) {
  BlockMeshQuad quad = unit_face(position, slot, 1.0f);
  quad.texture = kMissingModelTexture;
  quad.diagnostic = true;
  quad.layer = kDiagnostic;
  return quad;
}

BlockMeshQuad fluid_quad(const BlockPos& position, const MeshFluid& fluid, unsigned slot) {
  BlockMeshQuad quad = unit_face(position, slot, fluid_height(fluid.level));
  quad.texture = fluid.texture;
  quad.tint_index = 0;
  quad.application_index = kFluidIndex;
  quad.element_index = kFluidIndex;
  quad.layer = kFluid;
  return quad;
}

// A neighbour's height nudged two float steps up, so that equal levels and
// higher neighbours both hide the side.
float neighbour_fluid_height(std::uint8_t level) {
  if (level > 7) return 0.8888890147f;
  return float(8 - level) / 9.0f + kNormalEpsilon;
}

void emit_fluid_quads(const BlockIndex& index, const MeshBlock& block, std::vector<BlockMeshQuad>& out) {
  const MeshFluid& fluid = *block.fluid;
  float own = fluid_height(fluid.level);
  for (unsigned slot = 0; slot < kDirections.size(); ++slot) {
    const MeshBlock* other = neighbour(index, block.position, kDirections[slot].offset);
    if (other == nullptr) {
      out.push_back(fluid_quad(block.position, fluid, slot));
    } else if (!other->fluid) {
      if (!occludes(*other, nullptr)) out.push_back(fluid_quad(block.position, fluid, slot));
    } else if (slot >= 2 && own > neighbour_fluid_height(other->fluid->level)) {
      out.push_back(fluid_quad(block.position, fluid, slot));
    }
  }
}

#ifdef STRANDEL_TEST_SEAMS
std::function<void(const MeshBlock&)> mesh_block_hook;
#endif

void emit_indexed_block_quads(const BlockIndex& index, const MeshBlock& block, std::vector<BlockMeshQuad>& out) {
#ifdef STRANDEL_TEST_SEAMS
  if (mesh_block_hook) mesh_block_hook(block);
#endif
  if (block.applications.empty() && !block.fluid) {
    for (unsigned slot = 0; slot < kDirections.size(); ++slot) {
      const MeshBlock* other = neighbour(index, block.position, kDirections[slot].offset);
      if (other == nullptr || !occludes(*other, &block)) out.push_back(diagnostic_quad(block.position, slot));
    }
    return;
  }
  for (std::size_t i = 0; i < block.applications.size(); ++i) {
    const auto& application = block.applications[i];
    for (std::size_t j = 0; j < application.elements.size(); ++j) {
      const auto& element = application.elements[j];
      for (const auto& face : element.faces) {
        if (face.cullface) {
          unsigned rank = face_rank(*face.cullface);
          if (rank != 6) {
            Offset d = rotate_offset(kDirections[rank].offset, application);
            const MeshBlock* other = neighbour(index, block.position, d);
            if (other != nullptr && occludes(*other, &block)) continue;
          }
        }
        out.push_back(bake_quad(block, application, std::uint16_t(i), element, std::uint16_t(j), face));
      }
    }
  }
  if (block.fluid) emit_fluid_quads(index, block, out);
}

bool key_less(const BlockMeshQuad& a, const BlockMeshQuad& b) {
  if (a.block != b.block) return a.block < b.block;
  if (a.application_index != b.application_index) return a.application_index < b.application_index;
  if (a.element_index != b.element_index) return a.element_index < b.element_index;
  unsigned ra = face_rank(a.face), rb = face_rank(b.face);
  if (ra != rb) return ra < rb;
  return a.texture < b.texture;  // std::string compares bytes, a prefix first
}

template <typename T>
void put(Sha256Stream& hash, T value) {
  std::array<std::uint8_t, sizeof(T)> bytes;
  std::memcpy(bytes.data(), &value, sizeof(T));
  static_assert(std::endian::native == std::endian::little);
  hash.update(bytes);
}

CompiledBlockMesh canonicalize_mesh(std::vector<BlockMeshQuad> quads) {
  std::stable_sort(quads.begin(), quads.end(), key_less);
  Sha256Stream geometry, material;
  for (const auto& quad : quads) {
    for (auto c : quad.block) put(geometry, c);
    put(geometry, quad.application_index);
    put(geometry, quad.element_index);
    geometry.update(quad.face);
    for (const auto& v : quad.vertices)
      for (float c : v) put(geometry, c);
    for (float c : quad.normal) put(geometry, c);

    material.update(quad.texture);
    put(material, quad.layer);
    put(material, std::uint8_t(quad.diagnostic ? 1 : 0));
    put(material, quad.tint_index.value_or(-1));
    for (const auto& uv : quad.uvs)
      for (float c : uv) put(material, c);
  }
  CompiledBlockMesh mesh;
  mesh.quads = std::move(quads);
  mesh.geometry_digest = to_hex(geometry.finish());
  mesh.material_digest = to_hex(material.finish());
  return mesh;
}

std::string position_text(const BlockPos& p) { return fmt::format("[{}, {}, {}]", p[0], p[1], p[2]); }

}  // namespace

#ifdef STRANDEL_TEST_SEAMS
void set_mesh_block_hook(std::function<void(const MeshBlock&)> hook) { mesh_block_hook = std::move(hook); }
#endif

float fluid_height(std::uint8_t level) {
  if (level > 7) return 0.8888888955f;
  return float(8 - level) / 9.0f;
}

Vec3 rotate_element(Vec3 p, const ElementRotation& rotation) {
  int a, b;  // the two coordinates the axis turns
  if (rotation.axis == "x") {
    a = 1, b = 2;
  } else if (rotation.axis == "y") {
    a = 2, b = 0;
  } else if (rotation.axis == "z") {
    a = 0, b = 1;
  } else {
    return p;
  }
  Vec3 o{rotation.origin[0] / 16.0f, rotation.origin[1] / 16.0f, rotation.origin[2] / 16.0f};
  float angle = rotation.angle * kDegreesToRadians;
  float s = ::sinf(angle), c = ::cosf(angle);
  float ra = p[a] - o[a], rb = p[b] - o[b];
  // For y the pair is (z, x): x' = c x + s z, z' = -s x + c z, the same form.
  Vec3 out = p;
  out[a] = c * ra - s * rb;
  out[b] = s * ra + c * rb;
  out[a] = out[a] + o[a];
  out[b] = out[b] + o[b];
  if (rotation.rescale) {
    float k = 1.0f / std::fabs(c);
    out[a] = (out[a] - o[a]) * k + o[a];
    out[b] = (out[b] - o[b]) * k + o[b];
  }
  return out;
}

Vec3 rotate_application(Vec3 p, const BakedModelApplication& application) {
  if (application.x % 360 != 0) {
    float theta = float(application.x) * kDegreesToRadians;
    float s = ::sinf(theta), c = ::cosf(theta);
    float y = p[1] - 0.5f, z = p[2] - 0.5f;
    p[1] = y * c - z * s + 0.5f;
    p[2] = y * s + z * c + 0.5f;
  }
  if (application.y % 360 != 0) {
    float theta = float(application.y) * kDegreesToRadians;
    float s = ::sinf(theta), c = ::cosf(theta);
    float x = p[0] - 0.5f, z = p[2] - 0.5f;
    p[0] = x * c + z * s + 0.5f;
    p[2] = -x * s + z * c + 0.5f;
  }
  return p;
}

BlockMeshQuad bake_quad(const MeshBlock& block, const BakedModelApplication& application, std::uint16_t application_index,
                        const BakedModelElement& element, std::uint16_t element_index, const BakedModelFace& face) {
  BlockMeshQuad quad;
  unsigned slot = face_slot(face.direction);
  Vec3 f{element.from[0] / 16.0f, element.from[1] / 16.0f, element.from[2] / 16.0f};
  Vec3 t{element.to[0] / 16.0f, element.to[1] / 16.0f, element.to[2] / 16.0f};
  auto corners = face_corners(slot, f, t);
  for (std::size_t k = 0; k < 4; ++k) {
    Vec3 p = corners[k];
    if (element.rotation) p = rotate_element(p, *element.rotation);
    quad.vertices[k] = add_position(rotate_application(p, application), block.position);
  }
  Offset offset = rotate_offset(kDirections[slot].offset, application);
  quad.face = offset_name(offset);

  const auto& v = quad.vertices;
  Vec3 e1{v[1][0] - v[0][0], v[1][1] - v[0][1], v[1][2] - v[0][2]};
  Vec3 e2{v[2][0] - v[0][0], v[2][1] - v[0][1], v[2][2] - v[0][2]};
  Vec3 n{e1[1] * e2[2] - e1[2] * e2[1], e1[2] * e2[0] - e1[0] * e2[2], e1[0] * e2[1] - e1[1] * e2[0]};
  float length = ::sqrtf(n[0] * n[0] + n[1] * n[1] + n[2] * n[2]);
  if (length > kNormalEpsilon) {
    n = {n[0] / length, n[1] / length, n[2] / length};
    // The corner orders wind "up" and "down" inwards: turn every normal
    // to the side the face looks at.
    if (n[0] * float(offset[0]) + n[1] * float(offset[1]) + n[2] * float(offset[2]) < 0.0f)
      n = {-n[0], -n[1], -n[2]};
  } else {
    n = offset_floats(offset);
  }
  quad.normal = n;

  auto uv = face.uv.value_or(std::array<float, 4>{0, 0, 16, 16});
  std::array<std::array<float, 2>, 4> pairs{{{uv[0], uv[1]}, {uv[2], uv[1]}, {uv[2], uv[3]}, {uv[0], uv[3]}}};
  int turns = face.rotation / 90 + (application.uvlock ? application.y / 90 : 0);
  int k = ((turns % 4) + 4) % 4;
  std::rotate(pairs.rbegin(), pairs.rbegin() + k, pairs.rend());
  quad.uvs = pairs;

  quad.texture = face.texture_id;
  quad.tint_index = face.tint_index;
  quad.block = block.position;
  quad.application_index = application_index;
  quad.element_index = element_index;
  quad.layer = block.material_class;
  return quad;
}

std::expected<CompiledBlockMesh, std::string> compile_block_mesh_with_workers(const MeshTileInput& input,
                                                                              unsigned workers) {
  if (workers < 1 || workers > kMaxMeshWorkers)
    return std::unexpected(std::string("Block mesh worker count must be between 1 and 64."));
  constexpr std::array<unsigned, 3> kMaxSize{64, 128, 64};
  for (int axis = 0; axis < 3; ++axis)
    if (input.size[axis] < 1 || input.size[axis] > kMaxSize[axis])
      return std::unexpected(std::string("Block mesh tile dimensions are outside the supported range."));
  if (input.blocks.size() > kMaxMeshBlocks)
    return std::unexpected(std::string("Block mesh tile exceeds the bounded block count."));
  std::array<std::int64_t, 3> low{}, high{};  // the box, end exclusive
  for (int axis = 0; axis < 3; ++axis) {
    if (input.origin[axis] == INT32_MIN)
      return std::unexpected(std::string("Block mesh tile origin underflows its halo."));
    low[axis] = input.origin[axis];
    high[axis] = low[axis] + input.size[axis];
    if (high[axis] > INT32_MAX) return std::unexpected(std::string("Block mesh tile range overflows coordinates."));
  }

  BlockIndex index;
  for (const auto& block : input.blocks) {
    if (!index.emplace(block.position, &block).second)
      return std::unexpected("Block mesh tile has duplicate position " + position_text(block.position) + ".");
    for (int axis = 0; axis < 3; ++axis)
      if (block.position[axis] < low[axis] - 1 || block.position[axis] > high[axis])
        return std::unexpected("Block mesh position " + position_text(block.position) + " exceeds its one-block halo.");
  }

  std::vector<const MeshBlock*> work;
  for (const auto& [position, block] : index) {
    bool inside = true;
    for (int axis = 0; axis < 3; ++axis) inside = inside && position[axis] >= low[axis] && position[axis] < high[axis];
    if (inside) work.push_back(block);
  }
  if (work.empty()) return canonicalize_mesh({});

  std::size_t n = work.size();
  std::size_t threads = std::min<std::size_t>(workers, n);
  std::size_t chunk = (n + threads - 1) / threads;
  std::size_t parts = (n + chunk - 1) / chunk;
  std::vector<std::vector<BlockMeshQuad>> lists(parts);
  std::atomic<bool> failed{false};
  {
    std::vector<std::jthread> running;
    running.reserve(parts);
    try {
      for (std::size_t part = 0; part < parts; ++part) {
        running.emplace_back([&, part] {
          try {
            std::size_t end = std::min(n, (part + 1) * chunk);
            for (std::size_t b = part * chunk; b < end; ++b) emit_indexed_block_quads(index, *work[b], lists[part]);
          } catch (...) {
            failed = true;
          }
        });
      }
    } catch (...) {
      failed = true;  // a thread that cannot start fails the call like one that broke
    }
  }
  if (failed) return std::unexpected(std::string("Block mesh worker panicked."));

  std::vector<BlockMeshQuad> quads;
  std::size_t total = 0;
  for (const auto& list : lists) total += list.size();
  quads.reserve(total);
  for (auto& list : lists) std::move(list.begin(), list.end(), std::back_inserter(quads));
  return canonicalize_mesh(std::move(quads));
}

}  // namespace strandel::block_mesh
