/*
 * Checks the packed shading of single quad corners, and the tint class, biome and brightness of
 * whole quads, against small hand-made maps of block contexts. The quads come from one helper that
 * builds an upward unit face, whose fields the tests then change. The packed word holds, from the
 * top byte down, an occlusion brightness, block light, sky light and the centre argument. Tests
 * share no state, but within a test the context map is changed between calls, so the order of
 * those lines matters.
 */
#include "world_observatory/mesh/quad_material.hpp"

#include <gtest/gtest.h>

namespace strandel::block_mesh {
namespace {

BlockMeshQuad up_quad(BlockPos block = {0, 0, 0}) {
  BlockMeshQuad quad;
  quad.face = "up";
  quad.texture = "minecraft:block/stone";
  quad.block = block;
  quad.vertices = {{{0, 1, 0}, {1, 1, 0}, {1, 1, 1}, {0, 1, 1}}};
  quad.normal = {0, 1, 0};
  return quad;
}

BlockContext lit(std::uint8_t sky, std::uint8_t block, bool occluder = false) {
  return BlockContext{"minecraft:plains", true, occluder, false, sky, block};
}

TEST(QuadMaterial, CornerSamplesLieBesideTheVertexInFrontOfTheFace) {
  // Vertex (1, 1, 0) of an up face: signs +1 on x and -1 on z.
  const BlockPos f{0, 1, 0}, s1{1, 1, 0}, s2{0, 1, -1}, c{1, 1, -1};
  BlockContextMap contexts{{f, lit(15, 0)}, {s1, lit(15, 0)}, {s2, lit(15, 0)}, {c, lit(14, 0)}};
  auto quad = up_quad();
  EXPECT_EQ(shade_vertex(quad, {1, 1, 0}, contexts, 1), 0xFF000F01u);
  // Any one of the four missing leaves the corner unlit.
  for (const BlockPos& gone : {f, s1, s2, c}) {
    // A block that is present with light_valid false counts like an absent one. In both cases the
    // light goes to zero, the centre byte as well although 1 is passed in, and occlusion stays at
    // 0xFF.
    auto fewer = contexts;
    fewer.erase(gone);
    EXPECT_EQ(shade_vertex(quad, {1, 1, 0}, fewer, 1), 0xFF000000u);
    fewer[gone] = lit(15, 0);
    fewer[gone].light_valid = false;
    EXPECT_EQ(shade_vertex(quad, {1, 1, 0}, fewer, 1), 0xFF000000u);
  }
  // The other corner samples elsewhere.
  EXPECT_EQ(shade_vertex(quad, {0, 1, 1}, contexts, 1), 0xFF000000u);
}

TEST(QuadMaterial, OcclusionLevelsAndLightAverages) {
  const BlockPos f{0, 1, 0}, s1{1, 1, 0}, s2{0, 1, -1}, c{1, 1, -1};
  struct Case {
    bool o1, o2, oc;
    std::array<std::uint8_t, 4> sky;  // f, s1, s2, c
    std::uint8_t center;
    std::uint32_t packed;
  };
  // One, two or three occluders give 0xCD, 0x9B and 0x69, but two occluding sides give 0x69 even
  // with an open diagonal. Light is the mean of the four samples with halves rounded up:
  // 15+15+15+14 is 59, or 14.75, stored as 0x0F, and 0+0+1+1 is stored as 1. A centre of 0 clears
  // the light and keeps the occlusion.
  const std::vector<Case> cases = {
      {true, true, false, {15, 15, 15, 14}, 1, 0x69000F01u},
      {true, true, true, {0, 0, 0, 1}, 1, 0x69000001u},
      {false, false, true, {0, 0, 1, 1}, 1, 0xCD000101u},
      {true, false, true, {0, 0, 1, 1}, 1, 0x9B000101u},
      {false, false, false, {0, 0, 1, 1}, 0, 0xFF000000u},
      {true, false, false, {15, 15, 15, 15}, 0, 0xCD000000u},
  };
  for (const auto& k : cases) {
    BlockContextMap contexts{{f, lit(k.sky[0], 0)},
                             {s1, lit(k.sky[1], 0, k.o1)},
                             {s2, lit(k.sky[2], 0, k.o2)},
                             {c, lit(k.sky[3], 0, k.oc)}};
    EXPECT_EQ(shade_vertex(up_quad(), {1, 1, 0}, contexts, k.center), k.packed) << std::hex << k.packed;
  }
  // Level 1 with block light 15 and sky 3.
  BlockContextMap glowing{{f, lit(3, 15)}, {s1, lit(3, 15)}, {s2, lit(3, 15)}, {c, lit(3, 15, true)}};
  EXPECT_EQ(shade_vertex(up_quad(), {1, 1, 0}, glowing, 1), 0xCD0F0301u);
}

TEST(QuadMaterial, TintClassesBiomeAndBrightness) {
  struct Case {
    std::string texture;
    std::optional<std::int32_t> tint;
    std::uint8_t layer;
    std::uint8_t tint_class;
  };
  // Without a tint index the class is kUntinted whatever the texture or layer. With one, water
  // wins over leaves in a name, and the fluid layer alone is enough, as the stone case shows.
  const std::vector<Case> cases = {
      {"minecraft:block/oak_leaves", 0, kCutout, kFoliageTint},
      {"minecraft:block/water_still", 0, kFluid, kWaterTint},
      {"minecraft:block/grass_block_top", 0, kOpaque, kTinted},
      {"minecraft:block/vine", 0, kCutout, kFoliageTint},
      {"x:block/water_leaves", 1, kOpaque, kWaterTint},
      {"minecraft:block/stone", 0, kFluid, kWaterTint},
      {"minecraft:block/oak_leaves", std::nullopt, kCutout, kUntinted},
      {"minecraft:block/water_still", std::nullopt, kFluid, kUntinted},
  };
  std::vector<BlockMeshQuad> quads;
  for (const auto& c : cases) {
    auto quad = up_quad();
    quad.texture = c.texture;
    quad.tint_index = c.tint;
    quad.layer = c.layer;
    quads.push_back(quad);
  }
  BlockContextMap contexts{{{0, 0, 0}, BlockContext{"minecraft:forest", true, false, false, 15, 14}}};
  auto evidence = collect_quad_material_evidence(quads, contexts, 1);
  ASSERT_EQ(evidence.size(), cases.size());
  for (std::size_t i = 0; i < cases.size(); ++i) {
    EXPECT_EQ(evidence[i].tint_class, cases[i].tint_class) << cases[i].texture;
    EXPECT_EQ(evidence[i].biome, "minecraft:forest");
    EXPECT_EQ(evidence[i].bright, 1);
  }

  auto nowhere = collect_quad_material_evidence({up_quad({5, 5, 5})}, contexts, 1);
  EXPECT_EQ(nowhere[0].biome, "orven:unknown_biome");
  EXPECT_EQ(nowhere[0].bright, 0);
  for (auto shading : nowhere[0].vertex_shading) EXPECT_EQ(shading, 0xFF000000u);
  // Block light 14 counts as bright and 13 does not, unless the block's own bright flag is set.
  contexts[{0, 0, 0}].block_light = 13;
  EXPECT_EQ(collect_quad_material_evidence({up_quad()}, contexts, 1)[0].bright, 0);
  contexts[{0, 0, 0}].bright = true;
  EXPECT_EQ(collect_quad_material_evidence({up_quad()}, contexts, 1)[0].bright, 1);
}

}  // namespace
}  // namespace strandel::block_mesh
