#pragma once
// A box of baked blocks turned into one textured quad per visible face:
// faces hidden against full-cube neighbours, fluids cut to their level (a
// fluid hides only faces of the same fluid, as in the game), blocks
// without a model drawn as diagnostic cubes. The quads come out in one
// canonical order with two digests, the same whatever the worker count.

#include <array>
#include <cstdint>
#include <expected>
#include <functional>
#include <initializer_list>
#include <memory>
#include <optional>
#include <string>
#include <string_view>
#include <vector>

#include "world_observatory/resources/block_model.hpp"

namespace strandel::block_mesh {

using block_models::BakedModelApplication;
using block_models::BakedModelElement;
using block_models::BakedModelFace;
using block_models::ElementRotation;
using block_models::Vec3;
using BlockPos = std::array<std::int32_t, 3>;

inline constexpr std::size_t kMaxMeshBlocks = 1000000;
inline constexpr unsigned kMaxMeshWorkers = 64;
inline constexpr std::uint16_t kFluidIndex = 65535;
inline constexpr const char* kMissingModelTexture = "orven:diagnostic/missing_model";

enum MaterialClass : std::uint8_t {
  kOpaque = 0,
  kCutout = 1,
  kTranslucent = 2,
  kFluid = 3,
  kDiagnostic = 4,
};

// A block's fluid; the texture tells one fluid from another. Water takes
// its biome's tint and is drawn see-through; lava is drawn solid, untinted.
struct MeshFluid {
  std::string texture;
  std::uint8_t level = 0;  // 0 is the highest surface
  bool water = true;
  bool operator==(const MeshFluid&) const = default;
};

// A block's applications, read like a vector and shared by the blocks that
// draw the same models: a chunk repeats few, and each block holding a copy
// of its models would cost megabytes.
class BlockApplications {
 public:
  using List = std::vector<BakedModelApplication>;
  BlockApplications() = default;
  BlockApplications(List list) : list_(list.empty() ? nullptr : std::make_shared<const List>(std::move(list))) {}
  BlockApplications(std::initializer_list<BakedModelApplication> list) : BlockApplications(List(list)) {}

  const List& list() const { return list_ ? *list_ : empty_list(); }
  std::size_t size() const { return list().size(); }
  bool empty() const { return list().empty(); }
  List::const_iterator begin() const { return list().begin(); }
  List::const_iterator end() const { return list().end(); }
  const BakedModelApplication& front() const { return list().front(); }
  const BakedModelApplication& operator[](std::size_t i) const { return list()[i]; }

 private:
  static const List& empty_list() {
    static const List none;
    return none;
  }
  std::shared_ptr<const List> list_;
};

struct MeshBlock {
  std::string state;
  BlockApplications applications;
  std::optional<MeshFluid> fluid;
  BlockPos position{};
  std::uint8_t material_class = kOpaque;
};

struct MeshTileInput {
  std::vector<MeshBlock> blocks;  // the box and its one-block halo, any order
  BlockPos origin{};
  std::array<std::uint16_t, 3> size{};
};

// One copy of each texture name a mesh's quads use. The quads view these
// names instead of each holding a string: a large mesh has a million quads
// and a few hundred names.
class TextureNames;

struct BlockMeshQuad {
  std::string_view face;     // after rotation, or "custom"; a static name
  std::string_view texture;  // in the mesh's TextureNames, or a string literal
  std::optional<std::int32_t> tint_index;
  std::array<Vec3, 4> vertices{};
  std::array<std::array<float, 2>, 4> uvs{};
  BlockPos block{};
  Vec3 normal{};  // unit, pointing out of the face
  std::uint16_t application_index = 0;
  std::uint16_t element_index = 0;
  bool diagnostic = false;
  std::uint8_t layer = kOpaque;
};

struct CompiledBlockMesh {
  std::vector<BlockMeshQuad> quads;  // canonical order
  std::shared_ptr<const TextureNames> texture_names;  // what the quads' textures view: keep it with them
  std::string geometry_digest;       // 64 lower-case hex digits
  std::string material_digest;
};

std::expected<CompiledBlockMesh, std::string> compile_block_mesh_with_workers(const MeshTileInput& input,
                                                                              unsigned workers);

// The pieces of a quad, for callers that place single faces. A baked quad's
// texture views the face's name.
Vec3 rotate_element(Vec3 p, const ElementRotation& rotation);
Vec3 rotate_application(Vec3 p, const BakedModelApplication& application);
BlockMeshQuad bake_quad(const MeshBlock& block, const BakedModelApplication& application, std::uint16_t application_index,
                        const BakedModelElement& element, std::uint16_t element_index, const BakedModelFace& face);

// The 32-bit float height of a fluid surface of this level.
float fluid_height(std::uint8_t level);

#ifdef STRANDEL_TEST_SEAMS
// Runs on the worker before each block of the box is meshed (test builds
// only), so tests can make a worker fail.
void set_mesh_block_hook(std::function<void(const MeshBlock&)> hook);
#endif

}  // namespace strandel::block_mesh
