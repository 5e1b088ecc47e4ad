/*
 * Checks the binary form of a block mesh bundle and the rules a bundle must meet before it is
 * encoded. The tests start from one small valid bundle, change a copy and call `encode_binary`,
 * which returns either the bytes or a refusal text. The layout is checked at offsets added up from
 * field widths, so a change to the format or to the sample's strings has to be carried into those
 * sums.
 */
#include "world_observatory/mesh/block_mesh_bundle.hpp"

#include <cmath>
#include <cstring>
#include <functional>
#include <limits>

#include <gtest/gtest.h>

namespace strandel::block_mesh {
namespace {

// The 64 characters enter the size sum of the encoding test three times. Parentheses matter here:
// braces would make a string of two characters.
const std::string kDigest(64, 'a');

// A unit square at y = 1 with texture coordinates from 0 to 16. The tint index of 2 lets the
// encoding test recognise that field by its value.
BlockMeshQuad stone_quad() {
  BlockMeshQuad quad;
  quad.face = "up";
  quad.texture = "minecraft:block/stone";
  quad.tint_index = 2;
  quad.vertices = {{{0, 1, 0}, {1, 1, 0}, {1, 1, 1}, {0, 1, 1}}};
  quad.uvs = {{{0, 0}, {16, 0}, {16, 16}, {0, 16}}};
  quad.normal = {0, 1, 0};
  return quad;
}

// Quads and materials are matched by count, so a test that changes the number of one has to change
// the other, unless the mismatch is its point.
BlockMeshBundle small_bundle() {
  BlockMeshBundle bundle;
  bundle.source_revision = "source";
  bundle.source_fingerprint = "fingerprint";
  bundle.resource_revision = "resources";
  bundle.dimension_id = "minecraft:overworld";
  // Eight different bytes, so a swapped byte order or a shortened write shows up.
  bundle.generation_id = 0x0102030405060708ull;
  bundle.chunk_x = -3;
  bundle.chunk_z = 7;
  bundle.min_section_y = -4;
  bundle.section_count = 2;
  bundle.geometry_digest = kDigest;
  bundle.mesh_digest = kDigest;
  bundle.atlas_digest = kDigest;
  bundle.atlas_width = 16;
  bundle.atlas_height = 16;
  bundle.atlas_pixels.assign(16 * 16 * 4, 0x7f);
  bundle.atlas_regions["minecraft:block/stone"] = {0, 0, 16, 16};
  bundle.quads = {stone_quad()};
  // The first packed value holds, from its low byte up, lit 0x01, sky 0x03, block 0x0F and
  // occlusion 0xCD. The encoder writes them in another order: sky, block, occlusion, lit.
  bundle.materials = {{"minecraft:plains", {0xCD0F0301u, 0xFF000000u, 0xFF000000u, 0xFF000000u}, 1, 1}};
  // Three minimums, then three maximums. The height of 32 is two sections of 16 blocks.
  bundle.bounds = {0, 0, 0, 16, 32, 16};
  return bundle;
}

// Copies the bytes because the fields are not aligned, the first text length sitting at offset 31.
// It reads in the host's byte order and checks no bounds, so the caller must stay inside the data.
template <typename T>
T read_at(const std::vector<std::uint8_t>& bytes, std::size_t at) {
  T value;
  std::memcpy(&value, bytes.data() + at, sizeof(T));
  return value;
}

TEST(BlockMeshBundle, EncodesTheHeadTextsAndQuadRecords) {
  auto bundle = small_bundle();
  auto bytes = bundle.encode_binary();
  ASSERT_TRUE(bytes) << bytes.error();
  ASSERT_EQ(std::memcmp(bytes->data(), "QRNBMV2\0", 8), 0);
  EXPECT_EQ(read_at<std::uint64_t>(*bytes, 8), 0x0102030405060708ull);
  EXPECT_EQ(read_at<std::int32_t>(*bytes, 16), -3);
  EXPECT_EQ(read_at<std::int32_t>(*bytes, 20), 7);
  EXPECT_EQ(read_at<std::int32_t>(*bytes, 24), -4);
  EXPECT_EQ(read_at<std::uint16_t>(*bytes, 28), 2);
  EXPECT_EQ((*bytes)[30], 0);
  EXPECT_EQ(read_at<std::uint32_t>(*bytes, 31), 6u);
  EXPECT_EQ(std::string(bytes->begin() + 35, bytes->begin() + 41), "source");

  // Seven texts with a four-byte length each: 28 + 6 + 11 + 9 + 19 + 192 = 265 bytes.
  std::size_t texts = 7 * 4 + 6 + 11 + 9 + 19 + 3 * 64;
  std::size_t region = 4 + 21 + 16;
  // 160 fixed bytes plus the 21 characters of the texture name and the 16 of the biome, 197 in
  // all.
  std::size_t quad = 160 + 21 + 16;
  // The sum is 1602 bytes: the head of 31, the texts, 24 for six bounds, 8 for the atlas size, the
  // counted region and quad, and the pixels behind their length.
  EXPECT_EQ(bytes->size(), 31 + texts + 24 + 8 + 4 + region + 4 + quad + 4 + 1024);

  std::size_t q = 31 + texts + 24 + 8 + 4 + region + 4;
  EXPECT_EQ((*bytes)[q], 0);                                       // layer
  EXPECT_EQ(read_at<std::int32_t>(*bytes, q + 1 + 4 + 21), 2);     // tint index
  std::size_t shading = q + 1 + 25 + 4 + 1 + 4 + 16 + 2;
  EXPECT_EQ((*bytes)[shading + 0], 3);     // sky
  EXPECT_EQ((*bytes)[shading + 1], 15);    // block
  EXPECT_EQ((*bytes)[shading + 2], 0xCD);  // occlusion
  EXPECT_EQ((*bytes)[shading + 3], 1);     // lit
  // Four shading groups of four bytes come first. Of the 128 bytes from here, positions and
  // normals fill 96 and the texture coordinates 32, so vertex 1's u lies at 96 + 8. The pixel
  // length follows at 128.
  std::size_t vertices = shading + 16;
  EXPECT_EQ(read_at<float>(*bytes, vertices + 4), 1.0f);       // vertex 0 y
  EXPECT_EQ(read_at<float>(*bytes, vertices + 16), 1.0f);      // normal y
  EXPECT_EQ(read_at<float>(*bytes, vertices + 96 + 8), 16.0f);  // vertex 1 u
  EXPECT_EQ(read_at<std::uint32_t>(*bytes, vertices + 128), 1024u);
}

TEST(BlockMeshBundle, TwoEncodingsAreByteIdentical) {
  auto bundle = small_bundle();
  auto first = bundle.encode_binary();
  auto second = small_bundle().encode_binary();
  ASSERT_TRUE(first && second);
  EXPECT_EQ(*first, *second);
}

TEST(BlockMeshBundle, ValidationRefusesEachBrokenField) {
  const float nan = std::numeric_limits<float>::quiet_NaN();
  struct Case {
    std::function<void(BlockMeshBundle&)> change;
    std::string message;
  };
  // The region starting at 0xffffffff with width 2 would wrap to 1 in 32 bits and seem to fit, so
  // the check must not overflow. The dimension of one em space shows that Unicode blanks count as
  // blank too.
  const std::vector<Case> cases = {
      {[](auto& b) { b.source_revision = " \t"; }, "Block mesh bundle identity is incomplete."},
      {[](auto& b) { b.dimension_id = "\xe2\x80\x83"; }, "Block mesh bundle identity is incomplete."},
      {[](auto& b) { b.atlas_digest.clear(); }, "Block mesh bundle identity is incomplete."},
      {[](auto& b) { b.section_count = 0; }, "Block mesh section count must be between 1 and 8."},
      {[](auto& b) { b.section_count = 9; }, "Block mesh section count must be between 1 and 8."},
      {[](auto& b) { b.lod = 1; }, "Block mesh bundle currently supports only LOD 0."},
      {[](auto& b) { b.atlas_width = 0; }, "Block mesh atlas dimensions are invalid."},
      {[](auto& b) { b.atlas_height = 8193; }, "Block mesh atlas dimensions are invalid."},
      {[](auto& b) { b.atlas_pixels.pop_back(); }, "Block mesh atlas pixel length is invalid."},
      {[](auto& b) { b.atlas_regions[" "] = {0, 0, 1, 1}; }, "Block mesh atlas region is invalid."},
      {[](auto& b) { b.atlas_regions["x"] = {0, 0, 0, 1}; }, "Block mesh atlas region is invalid."},
      {[](auto& b) { b.atlas_regions["x"] = {1, 0, 16, 16}; }, "Block mesh atlas region is invalid."},
      {[](auto& b) { b.atlas_regions["x"] = {0xffffffffu, 0, 2, 1}; }, "Block mesh atlas region is invalid."},
      {[](auto& b) {
         b.quads.assign(1000001, stone_quad());
         // Keeps the counts equal, so the quad limit is the rule that is broken.
         b.materials.resize(1000001);
       },
       "Block mesh bundle exceeds the quad limit."},
      {[](auto& b) { b.materials.clear(); }, "Block mesh material evidence count differs from its quads."},
      {[](auto& b) { b.quads[0].texture = "minecraft:block/dirt"; },
       "Block mesh texture minecraft:block/dirt is absent from the atlas."},
      {[](auto& b) { b.quads[0].diagnostic = true; }, "Block mesh diagnostic flag and material layer differ."},
      {[](auto& b) { b.quads[0].layer = kDiagnostic; }, "Block mesh diagnostic flag and material layer differ."},
      {[nan](auto& b) { b.bounds[4] = nan; }, "Block mesh bounds are invalid."},
      {[](auto& b) { b.bounds[0] = INFINITY; }, "Block mesh bounds are invalid."},
      {[](auto& b) { b.bounds[2] = 17; }, "Block mesh bounds are invalid."},
      {[](auto& b) { b.materials[0].biome.clear(); }, "Block mesh string length is invalid."},
      {[](auto& b) { b.source_revision.assign(4097, 'r'); }, "Block mesh string length is invalid."},
  };
  for (std::size_t i = 0; i < cases.size(); ++i) {
    // A new bundle for each case, so no change leaks into the next.
    auto bundle = small_bundle();
    cases[i].change(bundle);
    auto bytes = bundle.encode_binary();
    ASSERT_FALSE(bytes) << "case " << i;
    EXPECT_EQ(bytes.error(), cases[i].message) << "case " << i;
  }
}

TEST(BlockMeshBundle, EmptyMeshStillCarriesItsAtlas) {
  auto bundle = small_bundle();
  bundle.quads.clear();
  bundle.materials.clear();
  ASSERT_TRUE(bundle.encode_binary());
}

TEST(BlockMeshBundle, ExactlyThirtyTwoMebibytesPassAndOneByteMoreIsRefused) {
  auto bundle = small_bundle();
  bundle.quads.clear();
  bundle.materials.clear();
  bundle.atlas_width = 4096;
  bundle.atlas_height = 2047;
  // The pixels take 4096 * 2047 * 4 = 33,538,048 bytes, which leaves 16,384 of the 32 MiB for
  // everything else.
  bundle.atlas_pixels.assign(std::size_t(4096) * 2047 * 4, 0);
  bundle.atlas_regions = {{"p", {0, 0, 16, 16}}};
  auto probe = bundle.encode_binary();
  ASSERT_TRUE(probe) << probe.error();
  // The probe's region name has one character, and each further one adds one byte, so the name
  // grows by exactly the missing size. The subtraction cannot wrap, since the probe was accepted.
  std::string padded(1 + (kMaxBundleBytes - probe->size()), 'p');
  ASSERT_LE(padded.size(), 16384u);

  bundle.atlas_regions = {{padded, {0, 0, 16, 16}}};
  auto full = bundle.encode_binary();
  ASSERT_TRUE(full) << full.error();
  EXPECT_EQ(full->size(), kMaxBundleBytes);

  bundle.atlas_regions = {{padded + "p", {0, 0, 16, 16}}};
  auto over = bundle.encode_binary();
  ASSERT_FALSE(over);
  EXPECT_EQ(over.error(), "Block mesh bundle exceeds the 32 MiB transport limit.");
}

}  // namespace
}  // namespace strandel::block_mesh
