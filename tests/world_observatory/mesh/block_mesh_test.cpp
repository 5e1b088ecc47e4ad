/*
 * Builds small tiles of blocks by hand, runs them through the block mesher and compares the quads,
 * digests and error texts that come back. The helpers nest: a face goes into a cube, a cube into a
 * block, blocks into a tile made by box, and compile turns that tile into a mesh, from which
 * faces_of lists the faces drawn at one position. Most tiles are one block in size, so the blocks
 * around the origin only decide what is hidden. The tests keep no state between them, except that
 * the last one installs a global hook and must clear it again.
 */
#include "world_observatory/mesh/block_mesh.hpp"

#include <cmath>
#include <memory>
#include <set>

#include <gtest/gtest.h>

namespace strandel::block_mesh {
namespace {

BakedModelFace face(std::string direction, std::optional<std::string> cullface, std::string texture = "t:stone") {
  BakedModelFace out;
  out.direction = std::move(direction);
  out.cullface = std::move(cullface);
  out.texture_id = std::move(texture);
  return out;
}

// The faces are listed alphabetically, while the tests expect quads in the order down, up, north,
// south, west, east, so the mesher's order doesn't come from this list. Each face names its own
// direction as its cullface, which lets a neighbour on that side hide it.
BakedModelApplication cube(std::int32_t x = 0, std::int32_t y = 0, bool uvlock = false) {
  BakedModelElement element;
  element.from = {0, 0, 0};
  element.to = {16, 16, 16};
  for (const char* name : {"down", "east", "north", "south", "up", "west"}) element.faces.push_back(face(name, name));
  BakedModelApplication application;
  application.elements = {element};
  application.x = x;
  application.y = y;
  application.uvlock = uvlock;
  return application;
}

// Passing an empty application list gives a block without a model; leaving the argument out gives
// a full, unrotated cube. The fluid stays unset, so tests of waterlogged blocks fill it in
// afterwards.
MeshBlock block(BlockPos position, std::vector<BakedModelApplication> applications = {cube()},
                std::uint8_t material = kOpaque, std::string state = "minecraft:stone") {
  return MeshBlock{std::move(state), std::move(applications), std::nullopt, position, material};
}

// The material here is kOpaque, yet the quads are expected in layer kFluid: for water the layer
// follows from the fluid, not from the block's material.
MeshBlock water(BlockPos position, std::uint8_t level) {
  MeshBlock out{"minecraft:water", {}, MeshFluid{"minecraft:block/water_still", level}, position, kOpaque};
  return out;
}

// The box starts at the origin. Blocks one step outside the size belong to the halo: they can hide
// faces of the blocks inside but emit no quads. With the default size only the block at (0, 0, 0)
// is drawn, so a quad count speaks of that block alone.
MeshTileInput box(std::vector<MeshBlock> blocks, std::array<std::uint16_t, 3> size = {1, 1, 1}) {
  return MeshTileInput{std::move(blocks), {0, 0, 0}, size};
}

// Keeps the order of the mesh's quads, so comparing with a list checks the order of the faces as
// well as which ones are drawn.
std::vector<std::string> faces_of(const CompiledBlockMesh& mesh, BlockPos at = {0, 0, 0}) {
  std::vector<std::string> out;
  for (const auto& quad : mesh.quads)
    if (quad.block == at) out.emplace_back(quad.face);
  return out;
}

// A failed compile is recorded with its error text and gives an empty mesh instead of ending the
// test. Callers that index into the quads therefore need their own ASSERT on the size first.
CompiledBlockMesh compile(const MeshTileInput& input, unsigned workers = 1) {
  auto mesh = compile_block_mesh_with_workers(input, workers);
  EXPECT_TRUE(mesh) << mesh.error();
  return mesh ? *mesh : CompiledBlockMesh{};
}

// Stone at the origin with a neighbour on every side but the top.
MeshTileInput stone_with(MeshBlock neighbour_above) {
  std::vector<MeshBlock> blocks{block({0, 0, 0})};
  for (BlockPos p : {BlockPos{0, -1, 0}, {0, 0, -1}, {0, 0, 1}, {-1, 0, 0}, {1, 0, 0}}) blocks.push_back(block(p));
  // Overwrites whatever position the caller gave, which is why the cases can build their block
  // with block({}).
  neighbour_above.position = {0, 1, 0};
  blocks.push_back(std::move(neighbour_above));
  return box(std::move(blocks));
}

TEST(BlockMesh, NeighboursHideFacesByTheirShape) {
  struct Case {
    const char* name;
    MeshBlock above;
    std::vector<std::string> faces;
  };
  auto stone_state = [](std::uint8_t material, std::string state) {
    return block({}, {cube()}, material, std::move(state));
  };
  // Five sides of the stone are covered already, so each expected list is either empty, when the
  // block above hides the top, or just "up". A quarter turn about y leaves a cube able to hide;
  // the same turn about x does not, though the shape is unchanged.
  const std::vector<Case> cases = {
      {"plain cube", block({}), {}},
      {"x-rotated cube", block({}, {cube(90, 0)}), {"up"}},
      {"y-rotated cube", block({}, {cube(0, 90)}), {}},
      {"cutout", stone_state(kCutout, "minecraft:glass"), {"up"}},
      {"translucent", stone_state(kTranslucent, "minecraft:ice"), {"up"}},
      {"class 3 of another state", stone_state(kFluid, "minecraft:stone"), {"up"}},
      {"diagnostic without model", block({}, {}, kDiagnostic), {}},
  };
  for (const auto& c : cases) {
    EXPECT_EQ(faces_of(compile(stone_with(c.above))), c.faces) << c.name;
  }
  // Air above: exactly the up face.
  auto open = stone_with(block({}));
  // stone_with appends the block above last, so removing the last element leaves exactly the top
  // open.
  open.blocks.pop_back();
  EXPECT_EQ(faces_of(compile(open)), std::vector<std::string>{"up"});
}

TEST(BlockMesh, ClassThreeCubesOfOneStateHideEachOther) {
  // The tile is one block in size, so only the first cube is drawn: five faces mean its east side
  // was hidden by the second, six that it was not.
  auto pair = [](std::string other_state) {
    return box({block({0, 0, 0}, {cube()}, kFluid, "s:a"), block({1, 0, 0}, {cube()}, kFluid, other_state)});
  };
  auto same = compile(pair("s:a"));
  EXPECT_EQ(faces_of(same).size(), 5u);
  auto different = compile(pair("s:b"));
  EXPECT_EQ(faces_of(different).size(), 6u);
  // A cutout block never hides its neighbour either.
  auto glass = compile(box({block({0, 0, 0}), block({1, 0, 0}, {cube()}, kCutout, "minecraft:glass")}));
  EXPECT_EQ(faces_of(glass).size(), 6u);
}

// Quads view their texture names in the mesh's own table: the names stay
// after the input (and the mesh the copy came from) are gone, with one copy
// of each name however many quads and workers use it.
TEST(BlockMesh, TextureNamesOutliveTheInputAndTheOriginalMesh) {
  const std::string stone = "modpack:block/a_texture_name_too_long_for_any_inline_buffer";
  std::vector<MeshBlock> blocks;
  for (std::int32_t x = 0; x < 4; ++x) {
    BakedModelApplication application = cube();
    for (auto& f : application.elements[0].faces) f.texture_id = stone;
    blocks.push_back(block({x, 0, 0}, {application}));
  }
  blocks.push_back(water({0, 1, 0}, 0));
  std::optional<CompiledBlockMesh> copy;
  {
    // Held by pointer so that the input can be destroyed while the mesh lives on. The mesh itself
    // ends with this scope, leaving only the copy to read the names from.
    auto input = std::make_unique<MeshTileInput>(box(std::move(blocks), {4, 2, 1}));
    auto mesh = compile(*input, 3);
    input.reset();
    copy = mesh;
  }
  ASSERT_EQ(copy->quads.size(), 18u + 5u);  // a row of four cubes, and water on one with its bottom hidden
  // A set of char pointers compares addresses, not text. Two entries for 23 quads therefore mean
  // that each of the two names is stored once and shared, even with three workers.
  std::set<const char*> names;
  for (const auto& quad : copy->quads) {
    EXPECT_EQ(quad.texture, quad.layer == kFluid ? "minecraft:block/water_still" : stone);
    names.insert(quad.texture.data());
  }
  EXPECT_EQ(names.size(), 2u);
}

TEST(BlockMesh, BlocksWithoutModelBecomeDiagnosticCubes) {
  auto alone = compile(box({block({0, 0, 0}, {}, kDiagnostic)}));
  ASSERT_EQ(alone.quads.size(), 6u);
  for (const auto& quad : alone.quads) {
    EXPECT_EQ(quad.texture, "orven:diagnostic/missing_model");
    EXPECT_EQ(quad.layer, kDiagnostic);
    EXPECT_TRUE(quad.diagnostic);
    EXPECT_FALSE(quad.tint_index);
  }
  // The second block lies in the halo, and the first loses its east face to it: a diagnostic cube
  // hides another one as a full cube would.
  auto beside = compile(box({block({0, 0, 0}, {}, kDiagnostic), block({1, 0, 0}, {}, kDiagnostic)}));
  EXPECT_EQ(faces_of(beside), (std::vector<std::string>{"down", "up", "north", "south", "west"}));
}

TEST(BlockMesh, WaterSidesFollowTheLevels) {
  struct Case {
    std::uint8_t own, other;
    bool side;
  };
  // The side is drawn only where the water's own surface is the higher one. Level 0 beside 1
  // compares 8/9 with 7/9 and draws it; 1 beside 0 does not. Levels 0 and 8 hide each other's
  // sides both ways, so they count as equally high, and 9 beside 2 draws its side as a full level
  // would.
  const std::vector<Case> cases = {{0, 1, true}, {0, 0, false}, {1, 0, false}, {8, 1, true}, {8, 0, false},
                                   {0, 8, false}, {3, 9, false}, {9, 2, true}};
  for (const auto& c : cases) {
    auto mesh = compile(box({water({0, 0, 0}, c.own), water({1, 0, 0}, c.other)}));
    auto faces = faces_of(mesh);
    bool east = std::find(faces.begin(), faces.end(), "east") != faces.end();
    EXPECT_EQ(east, c.side) << int(c.own) << " beside " << int(c.other);
  }
  // Never up or down toward water; the top sits at the level's height.
  auto column = compile(box({water({0, 0, 0}, 0), water({0, 1, 0}, 0), water({0, -1, 0}, 0)}));
  EXPECT_EQ(faces_of(column), (std::vector<std::string>{"north", "south", "west", "east"}));
  auto level8 = compile(box({water({0, 0, 0}, 8)}));
  ASSERT_EQ(level8.quads.size(), 6u);
  // The up face comes second in the mesher's order, after down. Its vertices are in blocks, not
  // sixteenths, so the height is 8/9 as a float.
  EXPECT_EQ(level8.quads[1].face, "up");
  EXPECT_EQ(level8.quads[1].vertices[0][1], 0.8888888955f);
  EXPECT_EQ(level8.quads[1].application_index, 65535);
  EXPECT_EQ(level8.quads[1].layer, kFluid);
  EXPECT_EQ(level8.quads[1].tint_index, 0);
  EXPECT_EQ(fluid_height(1), 7.0f / 9.0f);
  // A full opaque cube beside water hides its side.
  auto walled = compile(box({water({0, 0, 0}, 0), block({1, 0, 0})}));
  EXPECT_EQ(faces_of(walled).size(), 5u);
}

// Water and lava as the builder gives them: no model of their own (class 4
// without applications), so they hide no other block's faces, as their
// occlusion shape in the game is empty; faces between two fluids of one
// kind follow the levels, between two kinds both are drawn.
TEST(BlockMesh, AFluidHidesOnlyFacesOfTheSameFluid) {
  auto fluid = [](BlockPos position, MeshFluid f) {
    // Class kDiagnostic without applications would normally give a diagnostic cube, which draws
    // six faces and hides its neighbours. With a fluid set it does neither, and only the fluid's
    // own faces appear.
    return MeshBlock{f.water ? "minecraft:water" : "minecraft:lava", {}, std::move(f), position, kDiagnostic};
  };
  const MeshFluid still_water{"minecraft:block/water_still", 0};
  const MeshFluid still_lava{"minecraft:block/lava_still", 0, false};
  // Stone under, beside and above water keeps the faces toward it.
  auto lake = compile(box({block({0, 0, 0}), fluid({0, 1, 0}, still_water), block({1, 1, 0}), fluid({0, 2, 0}, still_water)},
                          {2, 3, 1}));
  EXPECT_EQ(faces_of(lake, {0, 0, 0}), (std::vector<std::string>{"down", "up", "north", "south", "west", "east"}));
  EXPECT_EQ(faces_of(lake, {1, 1, 0}), (std::vector<std::string>{"down", "up", "north", "south", "west", "east"}));
  EXPECT_EQ(faces_of(lake, {0, 1, 0}), (std::vector<std::string>{"north", "south", "west"}));
  // A waterlogged block keeps its model's faces toward the water around it.
  MeshBlock logged = block({1, 0, 0});
  logged.fluid = still_water;
  auto pond = compile(box({fluid({0, 0, 0}, still_water), logged}, {2, 1, 1}));
  EXPECT_EQ(faces_of(pond, {1, 0, 0}).size(), 6u + 5u);  // its six, and its water's but the one toward the pond
  EXPECT_EQ(faces_of(pond, {0, 0, 0}), (std::vector<std::string>{"down", "up", "north", "south", "west"}));
  // Lava beside water: each draws its side toward the other.
  auto meeting = compile(box({fluid({0, 0, 0}, still_water), fluid({1, 0, 0}, still_lava)}, {2, 1, 1}));
  EXPECT_EQ(faces_of(meeting, {0, 0, 0}).size(), 6u);
  EXPECT_EQ(faces_of(meeting, {1, 0, 0}).size(), 6u);
  // Lava is drawn solid and untinted, cut to its level like water.
  for (const auto& quad : meeting.quads) {
    if (quad.block != BlockPos{1, 0, 0}) continue;
    EXPECT_EQ(quad.texture, "minecraft:block/lava_still");
    EXPECT_EQ(quad.layer, kOpaque);
    EXPECT_FALSE(quad.tint_index);
    EXPECT_FALSE(quad.diagnostic);
    EXPECT_EQ(quad.application_index, kFluidIndex);
  }
  // The still lava stands higher than level 2, so it keeps its east side, while the lower lava
  // drops the west side that faces it.
  auto flowing = compile(box({fluid({0, 0, 0}, still_lava), fluid({1, 0, 0}, {"minecraft:block/lava_still", 2, false})},
                             {2, 1, 1}));
  EXPECT_EQ(faces_of(flowing, {0, 0, 0}), (std::vector<std::string>{"down", "up", "north", "south", "west", "east"}));
  EXPECT_EQ(faces_of(flowing, {1, 0, 0}), (std::vector<std::string>{"down", "up", "north", "south", "east"}));
}

TEST(BlockMesh, UvsTurnWithTheFaceAndWithUvlock) {
  BakedModelElement element;
  element.from = {0, 0, 0};
  element.to = {16, 16, 16};
  auto up = face("up", std::nullopt);
  up.rotation = 90;
  element.faces = {up};
  // Bakes a single face directly, without compiling a tile. The face has a rotation of 90 of its
  // own, so even the case without a block turn starts from turned UVs.
  auto uvs = [&](std::int32_t y, bool uvlock) {
    auto application = cube(0, y, uvlock);
    return bake_quad(block({0, 0, 0}), application, 0, element, 0, element.faces[0]).uvs;
  };
  using Uvs = std::array<std::array<float, 2>, 4>;
  EXPECT_EQ(uvs(0, false), (Uvs{{{0, 16}, {0, 0}, {16, 0}, {16, 16}}}));
  EXPECT_EQ(uvs(90, false), (Uvs{{{0, 16}, {0, 0}, {16, 0}, {16, 16}}}));
  // Without uvlock the texture turns along with the block, so the corners keep their UVs. With it,
  // each vertex takes the UV that the vertex before it had, a quarter turn that makes up for the
  // block's: the first now has the last one's {16, 16}.
  EXPECT_EQ(uvs(90, true), (Uvs{{{16, 16}, {0, 16}, {0, 0}, {16, 0}}}));
}

TEST(BlockMesh, ElementRotationAndRescale) {
  // The rotation's origin is in sixteenths, while the points are in blocks, so the pivot is at
  // 0.5. The corner lies (-0.5, -0.5) from it in x and z, at a distance of 0.7071; after 45
  // degrees that lies wholly along x, giving 0.5 - 0.7071 = -0.2071 and z = 0.5.
  ElementRotation rotation{{8, 8, 8}, "y", 45, false};
  auto turned = rotate_element({0, 0, 0}, rotation);
  EXPECT_NEAR(turned[0], -0.2071f, 1e-4);
  EXPECT_NEAR(turned[2], 0.5f, 1e-6);
  EXPECT_EQ(turned[1], 0.0f);
  // Rescaling stretches the offset across the axis by 1 / cos 45 = 1.4142, so 0.7071 becomes 1 and
  // x ends at 0.5 - 1 = -0.5.
  rotation.rescale = true;
  auto stretched = rotate_element({0, 0, 0}, rotation);
  EXPECT_NEAR(stretched[0], -0.5f, 1e-6);
  EXPECT_NEAR(stretched[2], 0.5f, 1e-6);
  // An unknown axis returns the point as it came, with neither the turn nor the rescaling applied.
  rotation.axis = "w";
  EXPECT_EQ(rotate_element({0.25f, 0, 0}, rotation), (Vec3{0.25f, 0, 0}));
}

float dot(const Vec3& a, const Vec3& b) { return a[0] * b[0] + a[1] * b[1] + a[2] * b[2]; }

TEST(BlockMesh, EveryNormalPointsOutOfItsFace) {
  const std::map<std::string, Vec3, std::less<>> outward{{"down", {0, -1, 0}}, {"up", {0, 1, 0}},  {"north", {0, 0, -1}},
                                            {"south", {0, 0, 1}}, {"west", {-1, 0, 0}}, {"east", {1, 0, 0}}};
  for (auto [x, y] : {std::pair{0, 0}, {90, 0}, {0, 90}, {270, 180}, {180, 0}}) {
    auto mesh = compile(box({block({0, 0, 0}, {cube(x, y)})}));
    ASSERT_EQ(mesh.quads.size(), 6u);
    for (const auto& quad : mesh.quads) {
      ASSERT_TRUE(outward.contains(quad.face)) << quad.face;
      // The face name has to agree with the normal after the block's turn, so it names the
      // direction in the world and not the one in the model.
      EXPECT_GT(dot(quad.normal, outward.find(quad.face)->second), 0.999f) << x << "," << y << " " << quad.face;
      // The centre of the face lies on the side the normal names.
      Vec3 centre{};
      for (const auto& v : quad.vertices)
        for (int a = 0; a < 3; ++a) centre[a] += v[a] / 4;
      Vec3 from_middle{centre[0] - 0.5f, centre[1] - 0.5f, centre[2] - 0.5f};
      // The centre of a unit cube's face lies 0.5 from the cube's middle, so the product is about
      // 0.5 for a normal pointing outward and about -0.5 for one pointing inward.
      EXPECT_GT(dot(from_middle, quad.normal), 0.49f) << x << "," << y << " " << quad.face;
    }
  }
}

TEST(BlockMesh, BoundsHaloAndDuplicatesAreChecked) {
  struct Case {
    MeshTileInput input;
    unsigned workers;
    std::string message;
  };
  auto at = [](BlockPos p) { return box({block({0, 0, 0}), block(p)}, {1, 1, 1}); };
  MeshTileInput low_origin = box({});
  // The halo reaches one block below the origin, which has no 32-bit coordinate here. The tile
  // holds no blocks, so the range is checked even when nothing would be drawn.
  low_origin.origin = {0, INT32_MIN, 0};
  MeshTileInput high_origin = box({});
  high_origin.origin = {INT32_MAX, 0, 0};
  const std::vector<Case> cases = {
      {box({}), 0, "Block mesh worker count must be between 1 and 64."},
      {box({}), 65, "Block mesh worker count must be between 1 and 64."},
      {box({}, {16, 129, 16}), 1, "Block mesh tile dimensions are outside the supported range."},
      {box({}, {0, 1, 1}), 1, "Block mesh tile dimensions are outside the supported range."},
      {box({}, {65, 1, 1}), 1, "Block mesh tile dimensions are outside the supported range."},
      {low_origin, 1, "Block mesh tile origin underflows its halo."},
      {high_origin, 1, "Block mesh tile range overflows coordinates."},
      {at({0, 0, 0}), 1, "Block mesh tile has duplicate position [0, 0, 0]."},
      {at({2, 0, 0}), 1, "Block mesh position [2, 0, 0] exceeds its one-block halo."},
      {at({0, -2, 0}), 1, "Block mesh position [0, -2, 0] exceeds its one-block halo."},
  };
  for (const auto& c : cases) {
    auto mesh = compile_block_mesh_with_workers(c.input, c.workers);
    ASSERT_FALSE(mesh) << c.message;
    EXPECT_EQ(mesh.error(), c.message);
  }
  // 128 is the greatest height accepted; the same tile at 129 is refused above.
  EXPECT_TRUE(compile_block_mesh_with_workers(box({}, {16, 128, 16}), 1));
  MeshTileInput too_many = box({}, {1, 1, 1});
  // The added blocks are all alike and so share one position. Getting the count message shows that
  // the limit is checked before duplicates are looked for.
  too_many.blocks.resize(kMaxMeshBlocks + 1);
  EXPECT_EQ(compile_block_mesh_with_workers(too_many, 1).error(), "Block mesh tile exceeds the bounded block count.");

  // Halo blocks alone emit nothing: both digests are those of empty input.
  auto halo_only = compile(box({block({1, 0, 0}), block({-1, -1, -1})}));
  const std::string empty = "e3b0c44298fc1c149afbf4c8996fb92427ae41e4649b934ca495991b7852b855";
  EXPECT_TRUE(halo_only.quads.empty());
  EXPECT_EQ(halo_only.geometry_digest, empty);
  EXPECT_EQ(halo_only.material_digest, empty);
}

TEST(BlockMesh, WorkerCountsGiveIdenticalBytes) {
  MeshTileInput input;
  input.origin = {-8, 0, 3};
  input.size = {8, 6, 8};
  // The loops run one step past the box on each side, x from -9 to 0 for a box from -8 to -1, so
  // the halo is filled as well.
  for (int x = -9; x <= 0; ++x)
    for (int y = -1; y <= 6; ++y)
      for (int z = 2; z <= 11; ++z) {
        // The mask keeps the result within 0 to 7 for negative sums too, where a remainder would
        // turn negative: x = -8, y = 0, z = 3 gives -41, which becomes 7 and so plain stone. Half
        // of the eight kinds are stone.
        int kind = (x * 7 + y * 3 + z * 5) & 7;
        if (kind == 0) continue;
        if (kind == 1)
          input.blocks.push_back(water({x, y, z}, std::uint8_t(y & 7)));
        else if (kind == 2)
          input.blocks.push_back(block({x, y, z}, {}, kDiagnostic));
        else if (kind == 3)
          input.blocks.push_back(block({x, y, z}, {cube(90, 270, true)}, kCutout, "minecraft:glass"));
        else
          input.blocks.push_back(block({x, y, z}));
      }
  auto one = compile(input, 1);
  ASSERT_GT(one.quads.size(), 100u);
  // Seven doesn't divide the 384 positions of the box evenly, and 64 is the highest worker count
  // accepted.
  for (unsigned workers : {7u, 64u}) {
    auto many = compile(input, workers);
    EXPECT_EQ(many.geometry_digest, one.geometry_digest) << workers;
    EXPECT_EQ(many.material_digest, one.material_digest) << workers;
    ASSERT_EQ(many.quads.size(), one.quads.size());
    for (std::size_t i = 0; i < one.quads.size(); ++i) {
      EXPECT_EQ(many.quads[i].block, one.quads[i].block);
      EXPECT_EQ(many.quads[i].face, one.quads[i].face);
    }
  }
}

#ifdef STRANDEL_TEST_SEAMS
// Built only with STRANDEL_TEST_SEAMS defined. An exception in one worker must come back as an
// error of the whole call, with a fixed message in place of the exception's own text, for a single
// worker as well as for several.
TEST(BlockMesh, AFailingWorkerFailsTheWholeCall) {
  // A row of stone, and a box of glass large enough that its digests are
  // taken while the workers write: the failure must reach those too.
  MeshTileInput row = box({}, {16, 1, 1});
  for (int x = 0; x < 16; ++x) row.blocks.push_back(block({x, 0, 0}));
  MeshTileInput glass = box({}, {16, 16, 16});
  for (int x = 0; x < 16; ++x)
    for (int y = 0; y < 16; ++y)
      for (int z = 0; z < 16; ++z) glass.blocks.push_back(block({x, y, z}, {cube()}, kCutout, "minecraft:glass"));
  // The first position exists in both inputs, the second only in the glass box, so the glass fails
  // both early and late in its range.
  set_mesh_block_hook([](const MeshBlock& b) {
    if (b.position == BlockPos{11, 0, 0} || b.position == BlockPos{11, 15, 15}) throw std::runtime_error("broken");
  });
  for (const auto* input : {&row, &glass})
    for (unsigned workers : {1u, 7u}) {
      auto mesh = compile_block_mesh_with_workers(*input, workers);
      ASSERT_FALSE(mesh) << workers;
      EXPECT_EQ(mesh.error(), "Block mesh worker panicked.");
    }
  // The hook is global and would go on throwing in later compiles. The same inputs must now
  // succeed, which shows that a failed call leaves nothing behind.
  set_mesh_block_hook(nullptr);
  EXPECT_TRUE(compile_block_mesh_with_workers(row, 7));
  auto whole = compile_block_mesh_with_workers(glass, 7);
  ASSERT_TRUE(whole);
  // Cutout blocks never hide each other, so all 4096 keep their six faces, inner ones included:
  // 24,576 quads.
  EXPECT_EQ(whole->quads.size(), 6u * 16 * 16 * 16);
}
#endif

}  // namespace
}  // namespace strandel::block_mesh
