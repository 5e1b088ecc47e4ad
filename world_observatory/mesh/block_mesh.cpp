#include "world_observatory/mesh/block_mesh.hpp"

#include <algorithm>
#include <atomic>
#include <bit>
#include <climits>
#include <cmath>
#include <condition_variable>
#include <cstring>
#include <exception>
#include <mutex>
#include <optional>
#include <span>
#include <thread>
#include <type_traits>
#include <unordered_set>

#include <sys/mman.h>

#include <fmt/format.h>

#include "common/hash.hpp"

namespace strandel::block_mesh {

namespace {

using Offset = std::array<int, 3>;

struct Direction {
  std::string_view name;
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

std::string_view offset_name(Offset d) {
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

bool plain_full_cube(const MeshBlock& block) {
  if (block.applications.size() != 1) return false;
  const auto& application = block.applications.front();
  if (application.elements.size() != 1 || application.x != 0) return false;
  const auto& element = application.elements.front();
  return element.from == Vec3{0, 0, 0} && element.to == Vec3{16, 16, 16} && !element.rotation;
}

// What a block hides of its neighbours' facing sides, worked out once per
// block: opaque full cubes and blocks without a model hide every side;
// fluid-class full cubes hide fluid surfaces and blocks of their own state.
// A fluid block (water, lava: no model of their own) hides no other block's
// faces, as its occlusion shape in the game is empty; faces between the same
// fluid are left out by the fluid rule.
enum Hides : std::uint8_t { kHidesNothing = 0, kHidesAll = 1, kHidesSameFluid = 2 };

std::uint8_t hides_of(const MeshBlock& block) {
  switch (block.material_class) {
    case kDiagnostic:
      return block.applications.empty() && !block.fluid ? kHidesAll : kHidesNothing;
    case kOpaque:
      return plain_full_cube(block) ? kHidesAll : kHidesNothing;
    case kFluid:
      return plain_full_cube(block) ? kHidesSameFluid : kHidesNothing;
    default:
      return kHidesNothing;
  }
}

// The blocks of the box and its one-block halo by position, in a grid of at
// most 66 x 130 x 66 cells, x outermost: walking the cells in order walks
// the positions in their (x, y, z) order. What each block hides sits in a
// grid of its own, so that culling reads a few bytes, not the models.
struct BlockIndex {
  std::array<std::int64_t, 3> low{};     // the halo's lowest corner
  std::array<std::int64_t, 3> extent{};  // the box's size plus the halo
  std::vector<const MeshBlock*> cells;
  std::vector<std::uint8_t> hides;

  std::optional<std::size_t> cell(std::int64_t x, std::int64_t y, std::int64_t z) const {
    x -= low[0], y -= low[1], z -= low[2];
    if (x < 0 || y < 0 || z < 0 || x >= extent[0] || y >= extent[1] || z >= extent[2]) return std::nullopt;
    return std::size_t((x * extent[1] + y) * extent[2] + z);
  }
};

struct Neighbour {
  const MeshBlock* block = nullptr;  // none: no block there
  std::uint8_t hides = kHidesNothing;
};

Neighbour neighbour(const BlockIndex& index, const BlockPos& p, Offset d) {
  // Positions lie within the halo of a box whose bounds were checked, so
  // one step from a box block never leaves 32 bits.
  auto at = index.cell(std::int64_t(p[0]) + d[0], std::int64_t(p[1]) + d[1], std::int64_t(p[2]) + d[2]);
  return at ? Neighbour{index.cells[*at], index.hides[*at]} : Neighbour{};
}

// Whether `other` hides the facing side of `self`; a fluid surface passes
// no `self` and skips the same-state clause.
bool occludes(const Neighbour& other, const MeshBlock* self) {
  if (other.hides == kHidesAll) return true;
  if (other.hides != kHidesSameFluid) return false;
  return self == nullptr || (self->material_class == kFluid && self->state == other.block->state);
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
  if (fluid.water) quad.tint_index = 0;
  quad.application_index = kFluidIndex;
  quad.element_index = kFluidIndex;
  quad.layer = fluid.water ? kFluid : kOpaque;
  return quad;
}

// A neighbour's height nudged two float steps up, so that equal levels and
// higher neighbours both hide the side.
float neighbour_fluid_height(std::uint8_t level) {
  if (level > 7) return 0.8888890147f;
  return float(8 - level) / 9.0f + kNormalEpsilon;
}

// Where a block's quads go: counted first, then made in their place, so
// that both passes take the same decisions.
struct QuadCounter {
  std::size_t count = 0;
  template <class Make>
  void add(Make&&) {
    ++count;
  }
};

// Views text by its bytes, so that a set of views finds a name by value.
struct TextHash {
  using is_transparent = void;
  std::size_t operator()(std::string_view text) const { return std::hash<std::string_view>{}(text); }
};

// A worker's way into the mesh's texture names: most quads repeat the last
// texture, and the rest seldom reach the shared table's lock.
class TextureInterner {
 public:
  explicit TextureInterner(TextureNames& names) : names_(names) {}
  std::string_view operator()(std::string_view name);

 private:
  TextureNames& names_;
  std::string_view last_;
  std::unordered_set<std::string_view, TextHash, std::equal_to<>> seen_;  // views into names_
};

struct QuadWriter {
  BlockMeshQuad* next;
  TextureInterner& textures;
  template <class Make>
  void add(Make&& make) {
    *next = make();
    next->texture = textures(next->texture);
    ++next;
  }
};

template <class Sink>
void emit_fluid_quads(const BlockIndex& index, const MeshBlock& block, Sink& out) {
  const MeshFluid& fluid = *block.fluid;
  float own = fluid_height(fluid.level);
  for (unsigned slot = 0; slot < kDirections.size(); ++slot) {
    const Neighbour other = neighbour(index, block.position, kDirections[slot].offset);
    const bool same_fluid = other.block && other.block->fluid && other.block->fluid->texture == fluid.texture;
    const bool emit = other.block == nullptr ? true
                      : !same_fluid          ? !occludes(other, nullptr)
                                             : slot >= 2 && own > neighbour_fluid_height(other.block->fluid->level);
    if (emit) out.add([&] { return fluid_quad(block.position, fluid, slot); });
  }
}

#ifdef STRANDEL_TEST_SEAMS
std::function<void(const MeshBlock&)> mesh_block_hook;
#endif

template <class Sink>
void emit_indexed_block_quads(const BlockIndex& index, const MeshBlock& block, Sink& out) {
  if (block.applications.empty() && !block.fluid) {
    for (unsigned slot = 0; slot < kDirections.size(); ++slot) {
      const Neighbour other = neighbour(index, block.position, kDirections[slot].offset);
      if (!other.block || !occludes(other, &block)) out.add([&] { return diagnostic_quad(block.position, slot); });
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
            const Neighbour other = neighbour(index, block.position, d);
            if (other.block && occludes(other, &block)) continue;
          }
        }
        out.add([&] { return bake_quad(block, application, std::uint16_t(i), element, std::uint16_t(j), face); });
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

// A value's bytes as the little-endian machine holds them; arrays of floats
// and integers go whole, since they hold no padding.
template <typename T>
void put(std::string& bytes, const T& value) {
  static_assert(std::endian::native == std::endian::little && std::is_trivially_copyable_v<T>);
  bytes.append(reinterpret_cast<const char*>(&value), sizeof(T));
}

static_assert(sizeof(BlockPos) == 12 && sizeof(Vec3) == 12 && sizeof(std::array<Vec3, 4>) == 48 &&
              sizeof(std::array<std::array<float, 2>, 4>) == 32);

void put_geometry(const BlockMeshQuad& quad, std::string& out) {
  put(out, quad.block);
  put(out, quad.application_index);
  put(out, quad.element_index);
  out += quad.face;
  put(out, quad.vertices);
  put(out, quad.normal);
}

void put_material(const BlockMeshQuad& quad, std::string& out) {
  out += quad.texture;
  put(out, quad.layer);
  put(out, std::uint8_t(quad.diagnostic ? 1 : 0));
  put(out, quad.tint_index.value_or(-1));
  put(out, quad.uvs);
}

// A block's quads in canonical order: stable, and by insertion for the few
// quads most blocks have, since they come nearly sorted.
void sort_block_quads(BlockMeshQuad* begin, BlockMeshQuad* end) {
  if (end - begin > 32) {
    std::stable_sort(begin, end, key_less);
    return;
  }
  for (auto* it = begin + 1; it < end; ++it) {
    if (!key_less(*it, *(it - 1))) continue;
    BlockMeshQuad moving = std::move(*it);
    auto* hole = it;
    do {
      *hole = std::move(*(hole - 1));
      --hole;
    } while (hole != begin && key_less(moving, *(hole - 1)));
    *hole = std::move(moving);
  }
}

// The work list cut into slices of consecutive blocks. Workers take the
// slices in order, and the digests read each slice as soon as it is
// written, so that hashing overlaps meshing instead of following it.
struct Slices {
  std::span<const MeshBlock* const> work;
  std::size_t blocks = 1;  // per slice
  std::size_t count() const { return (work.size() + blocks - 1) / blocks; }
  std::span<const MeshBlock* const> operator[](std::size_t s) const {
    std::size_t begin = s * blocks;
    return work.subspan(begin, std::min(work.size(), begin + blocks) - begin);
  }
};

class SliceProgress {
 public:
  explicit SliceProgress(std::size_t slices) : written_(slices, 0) {}
  void written(std::size_t s) {
    {
      std::lock_guard lock(mutex_);
      written_[s] = 1;
    }
    changed_.notify_all();
  }
  void fail() {
    {
      std::lock_guard lock(mutex_);
      failed_ = true;
    }
    changed_.notify_all();
  }
  // False when meshing failed before slice `s` was written.
  bool wait(std::size_t s) {
    std::unique_lock lock(mutex_);
    changed_.wait(lock, [&] { return written_[s] || failed_; });
    return written_[s];
  }

 private:
  std::mutex mutex_;
  std::condition_variable changed_;
  std::vector<char> written_;
  bool failed_ = false;
};

// SHA-256 over the bytes of every quad in slice order, fed in blocks rather
// than field by field; nothing when meshing failed.
std::optional<std::string> slices_digest(const std::vector<BlockMeshQuad>& quads, const std::vector<std::size_t>& first,
                                         SliceProgress& progress, void (*put_quad)(const BlockMeshQuad&, std::string&)) {
  constexpr std::size_t kBlock = 64 << 10;
  Sha256Stream hash;
  std::string bytes;
  bytes.reserve(kBlock + 4096);
  for (std::size_t s = 0; s + 1 < first.size(); ++s) {
    if (!progress.wait(s)) return std::nullopt;
    for (std::size_t q = first[s]; q < first[s + 1]; ++q) {
      put_quad(quads[q], bytes);
      if (bytes.size() >= kBlock) {
        hash.update(bytes);
        bytes.clear();
      }
    }
  }
  hash.update(bytes);
  return to_hex(hash.finish());
}

// The quads of a large mesh take a hundred megabytes and more. Where page
// faults are slow (virtual machines) faulting that in 4 KiB pages costs more
// than meshing, so the buffer asks for huge pages before it is first touched.
std::vector<BlockMeshQuad> allocate_quads(std::size_t count) {
  std::vector<BlockMeshQuad> quads;
  quads.reserve(count);
  constexpr std::uintptr_t kHugePage = 2 << 20;
  auto begin = (reinterpret_cast<std::uintptr_t>(quads.data()) + kHugePage - 1) & ~(kHugePage - 1);
  auto end = reinterpret_cast<std::uintptr_t>(quads.data() + count) & ~(kHugePage - 1);
  if (end > begin) ::madvise(reinterpret_cast<void*>(begin), end - begin, MADV_HUGEPAGE);  // advice only
  quads.resize(count);
  return quads;
}

// Runs `work(part)` for every part on a thread of its own (a single part on
// the calling thread); false when one of them failed or could not start.
template <class Work>
bool run_parts(std::size_t parts, Work work) {
  if (parts == 1) {
    try {
      work(0);
      return true;
    } catch (...) {
      return false;
    }
  }
  std::atomic<bool> failed{false};
  std::vector<std::jthread> running;
  running.reserve(parts);
  try {
    for (std::size_t part = 0; part < parts; ++part)
      running.emplace_back([&, part] {
        try {
          work(part);
        } catch (...) {
          failed = true;
        }
      });
  } catch (...) {
    failed = true;
  }
  running.clear();  // joins
  return !failed;
}

std::string position_text(const BlockPos& p) { return fmt::format("[{}, {}, {}]", p[0], p[1], p[2]); }

}  // namespace

class TextureNames {
 public:
  // Safe from any thread; the view lasts as long as the table.
  std::string_view intern(std::string_view name) {
    std::lock_guard lock(mutex_);
    auto it = names_.find(name);
    if (it == names_.end()) it = names_.emplace(name).first;
    return *it;  // set nodes never move
  }

 private:
  std::mutex mutex_;
  std::unordered_set<std::string, TextHash, std::equal_to<>> names_;
};

namespace {

std::string_view TextureInterner::operator()(std::string_view name) {
  if (name == last_) return last_;
  auto it = seen_.find(name);
  if (it == seen_.end()) it = seen_.insert(names_.intern(name)).first;
  return last_ = *it;
}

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
  for (int axis = 0; axis < 3; ++axis) {
    index.low[axis] = low[axis] - 1;
    index.extent[axis] = high[axis] - low[axis] + 2;
  }
  const auto cells = std::size_t(index.extent[0] * index.extent[1] * index.extent[2]);
  index.cells.assign(cells, nullptr);
  index.hides.assign(cells, kHidesNothing);
  for (const auto& block : input.blocks) {
    const auto& p = block.position;
    auto at = index.cell(p[0], p[1], p[2]);
    if (at && index.cells[*at])
      return std::unexpected("Block mesh tile has duplicate position " + position_text(block.position) + ".");
    if (!at) return std::unexpected("Block mesh position " + position_text(block.position) + " exceeds its one-block halo.");
    index.cells[*at] = &block;
  }
  // What each block hides reads its models: worked out on the workers.
  const std::size_t index_parts = std::min<std::size_t>(workers, (cells + 4095) / 4096);
  bool indexed = run_parts(index_parts, [&](std::size_t part) {
    for (std::size_t c = part * cells / index_parts, end = (part + 1) * cells / index_parts; c < end; ++c)
      if (index.cells[c]) index.hides[c] = hides_of(*index.cells[c]);
  });
  if (!indexed) return std::unexpected(std::string("Block mesh worker panicked."));

  std::vector<const MeshBlock*> work;
  for (std::int64_t x = low[0]; x < high[0]; ++x)
    for (std::int64_t y = low[1]; y < high[1]; ++y)
      for (std::int64_t z = low[2]; z < high[2]; ++z)
        if (const MeshBlock* block = index.cells[*index.cell(x, y, z)]) work.push_back(block);

  // The blocks come in key order, so each block's quads sorted among
  // themselves and written at their slice's place give the canonical order:
  // the workers count each slice's quads, then write them straight into the
  // one result.
  constexpr std::size_t kSliceBlocks = 2048;
  const Slices slices{work, kSliceBlocks};
  const std::size_t threads = std::max<std::size_t>(1, std::min<std::size_t>(workers, slices.count()));
  std::atomic<std::size_t> next{0};
  std::vector<std::size_t> first(slices.count() + 1, 0);
  bool counted = run_parts(threads, [&](std::size_t) {
    for (std::size_t s; (s = next++) < slices.count();) {
      QuadCounter counter;
      for (const MeshBlock* block : slices[s]) emit_indexed_block_quads(index, *block, counter);
      first[s + 1] = counter.count;
    }
  });
  if (!counted) return std::unexpected(std::string("Block mesh worker panicked."));
  for (std::size_t s = 0; s < slices.count(); ++s) first[s + 1] += first[s];

  CompiledBlockMesh mesh;
  mesh.quads = allocate_quads(first.back());
  auto texture_names = std::make_shared<TextureNames>();
  mesh.texture_names = texture_names;
  SliceProgress progress(slices.count());
  auto write_slices = [&](std::size_t) {
    try {
      TextureInterner textures(*texture_names);
      for (std::size_t s; (s = next++) < slices.count();) {
        QuadWriter writer{mesh.quads.data() + first[s], textures};
        for (const MeshBlock* block : slices[s]) {
#ifdef STRANDEL_TEST_SEAMS
          if (mesh_block_hook) mesh_block_hook(*block);
#endif
          BlockMeshQuad* block_first = writer.next;
          emit_indexed_block_quads(index, *block, writer);
          sort_block_quads(block_first, writer.next);
        }
        progress.written(s);
      }
    } catch (...) {
      progress.fail();
      throw;
    }
  };
  // The two digests are independent: a large mesh takes each on a thread
  // of its own while the workers write, a small one after them.
  struct Digest {
    void (*put_quad)(const BlockMeshQuad&, std::string&);
    std::optional<std::string> hex;
    std::exception_ptr failure;
  };
  Digest geometry{put_geometry}, material{put_material};
  auto take_digest = [&](Digest& digest) {
    try {
      digest.hex = slices_digest(mesh.quads, first, progress, digest.put_quad);
    } catch (...) {
      digest.failure = std::current_exception();
    }
  };
  next = 0;
  bool written = false;
  constexpr std::size_t kDigestOnThread = 1 << 14;
  if (mesh.quads.size() >= kDigestOnThread) {
    std::jthread geometry_thread, material_thread;
    try {
      geometry_thread = std::jthread(take_digest, std::ref(geometry));
      material_thread = std::jthread(take_digest, std::ref(material));
    } catch (...) {
      progress.fail();  // lets a started digest end before the throw joins it
      throw;
    }
    written = run_parts(threads, write_slices);
    if (!written) progress.fail();  // a worker that never started wrote nothing
  } else {
    written = run_parts(threads, write_slices);
    if (written) take_digest(geometry), take_digest(material);
  }
  if (!written) return std::unexpected(std::string("Block mesh worker panicked."));
  for (const Digest* digest : {&geometry, &material})
    if (digest->failure) std::rethrow_exception(digest->failure);
  mesh.geometry_digest = std::move(*geometry.hex);
  mesh.material_digest = std::move(*material.hex);
  return mesh;
}

}  // namespace strandel::block_mesh
