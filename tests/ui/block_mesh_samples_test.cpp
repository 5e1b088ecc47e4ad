// Writes block mesh bundles for the page's decoder test: a record with known
// values through the bundle encoder, and the bundle the mesh command builds
// for a world written here, each with what the page must read from it.

#include <gtest/gtest.h>

#include "common/json.hpp"
#include "tests/support/mesh_world.hpp"
#include "tests/support/temp_dir.hpp"
#include "tests/ui/page_samples.hpp"
#include "world_observatory/mesh/block_mesh_bundle.hpp"

namespace strandel {
namespace {

namespace fs = std::filesystem;
using namespace block_mesh;

// Produces two pairs of files, each a binary bundle with a JSON file stating what a reader must
// find in it. The record pair starts from a bundle filled in by hand, so its expectations come
// from the values that went into the encoder. The world pair starts from a mesh command run on a
// small world, so its expectations are drawn from the bytes that came back. Both tests write to
// the folder chosen through QRN_BLOCK_MESH_DIR under different names, so neither depends on the
// other having run.
fs::path sample_dir() { return testing::sample_dir("QRN_BLOCK_MESH_DIR"); }

// The string is built from a range and not from a pointer, so zero bytes inside the bundle don't
// cut it short.
void write_bytes(const fs::path& path, const std::vector<std::uint8_t>& bytes) {
  testing::write_file(path, std::string(bytes.begin(), bytes.end()));
}

TEST(BlockMeshSamples, ARecordWithKnownValues) {
  BlockMeshBundle b;
  // The last letter takes two bytes in UTF-8: 10 characters make 11 bytes, so a reader that
  // confuses the two lengths goes wrong from here on.
  b.source_revision = "revision \u00e9";
  b.source_fingerprint = "fingerprint";
  b.resource_revision = "catalogue";
  b.dimension_id = "minecraft:overworld";
  // Larger than 2 to the power of 53, so a JavaScript number can't hold it exactly. The expected
  // JSON therefore gives it as decimal text.
  b.generation_id = 0xFEDCBA9876543210ull;
  b.chunk_x = -3;
  b.chunk_z = 7;
  // Sections -1 and 0 are covered, and two sections of 16 blocks give the height of 32 in the
  // bounds below.
  b.min_section_y = -1;
  b.section_count = 2;
  b.geometry_digest = std::string(64, 'a');
  b.mesh_digest = std::string(64, 'b');
  b.atlas_digest = std::string(64, 'c');
  b.bounds = {0, 0, 0, 16, 32, 16};
  b.atlas_width = 32;
  b.atlas_height = 16;
  // The first two bytes of each pixel hold its index, low byte first, so every pixel differs:
  // pixel 300 becomes 44, 1, 7, 255. The 512 pixels make 2048 bytes.
  for (std::uint32_t i = 0; i < 32 * 16; ++i) {
    for (std::uint8_t c : {std::uint8_t(i), std::uint8_t(i >> 8), std::uint8_t(7), std::uint8_t(255)}) b.atlas_pixels.push_back(c);
  }
  // The two regions lie side by side and fill the atlas of 32 by 16 exactly.
  b.atlas_regions["minecraft:block/water_still"] = {0, 0, 16, 16};
  b.atlas_regions["orven:diagnostic/missing_model"] = {16, 0, 16, 16};
  // The height 0.875 is seven eighths, which a binary float holds exactly, so it compares equal
  // after encoding. This quad has a tint index of 0, which must stay distinct from having none.
  BlockMeshQuad water{.face = "up", .texture = "minecraft:block/water_still", .tint_index = 0,
                      .vertices = {{{0, 0.875f, 0}, {0, 0.875f, 1}, {1, 0.875f, 1}, {1, 0.875f, 0}}},
                      .uvs = {{{0, 0}, {0, 16}, {16, 16}, {16, 0}}}, .normal = {0, 1, 0}, .layer = kFluid};
  // No tint index is set here, so the expected JSON shows -1 for this quad.
  BlockMeshQuad missing{.face = "north", .texture = "orven:diagnostic/missing_model",
                        .vertices = {{{3, 5, 2}, {3, 6, 2}, {4, 6, 2}, {4, 5, 2}}},
                        .uvs = {{{16, 16}, {16, 0}, {0, 0}, {0, 16}}}, .normal = {0, 0, -1}, .diagnostic = true,
                        .layer = kDiagnostic};
  // Quads and materials are matched by position: the loop below pairs the water with the swamp and
  // the missing model with the unknown biome. The order and length of both lists must agree.
  b.quads = {water, missing};
  // One shading value for each of the four vertices. Several have the top bit set, so they must be
  // read as unsigned. The second material leaves the remaining fields at their defaults, which are
  // then expected too.
  b.materials = {{.biome = "minecraft:swamp", .vertex_shading = {0xCD0F0301u, 0xFF000000u, 0x69070B01u, 0x9B000000u},
                  .bright = 1, .tint_class = kWaterTint},
                 {.biome = "orven:unknown_biome", .vertex_shading = {0xFF000000u, 0xFF000000u, 0xFF000000u, 0xFF000000u}}};
  auto bytes = b.encode_binary();
  ASSERT_TRUE(bytes) << bytes.error();
  write_bytes(sample_dir() / "record.qrnbm", *bytes);
  json expected{
      {"generationId", "18364758544493064720"}, {"chunkX", -3}, {"chunkZ", 7}, {"minSectionY", -1}, {"sectionCount", 2},
      {"sourceRevision", b.source_revision}, {"atlasWidth", 32}, {"atlasHeight", 16},
      {"regions", {{"minecraft:block/water_still", {0, 0, 16, 16}}, {"orven:diagnostic/missing_model", {16, 0, 16, 16}}}},
      {"quads", json::array()}};
  for (std::size_t i = 0; i < b.quads.size(); ++i) {
    const auto& q = b.quads[i];
    const auto& m = b.materials[i];
    expected["quads"].push_back({{"layer", q.layer}, {"texture", q.texture}, {"tintIndex", q.tint_index.value_or(-1)},
                                 {"diagnostic", q.diagnostic}, {"biome", m.biome}, {"tintClass", m.tint_class},
                                 {"bright", m.bright}, {"shading", m.vertex_shading}, {"positions", q.vertices},
                                 {"normal", q.normal}, {"uvs", q.uvs}});
  }
  testing::write_file(sample_dir() / "record.json", expected.dump());
}

TEST(BlockMeshSamples, TheCommandsBundleOfAWorld) {
  testing::TempDir dir;
  const fs::path base = fs::canonical(dir.path());
  const fs::path profile = testing::write_client_profile(base);
  const fs::path world = testing::write_mesh_test_world(base);
  const json request{
      {"source", testing::mesh_test_source(world)},
      {"profilePath", profile.string()}, {"resourceRevision", "no-resource-catalogue"}, {"generationId", 41},
      {"chunkX", 0}, {"chunkZ", 0}, {"minSectionY", testing::kMeshTestSectionY}, {"sectionCount", 1}, {"lod", 0}};
  auto result = testing::call_mesh_command(base / "app", request);
  ASSERT_TRUE(result) << result.error();
  // If the command answered with something other than bytes, std::get throws and the test fails
  // here.
  const auto& bytes = std::get<Bytes>(*result).data;
  write_bytes(sample_dir() / "world.qrnbm", bytes);
  json expected = testing::bundle_summary(bytes);
  // The request goes along with the expectations, so a reader can compare the bundle with what was
  // asked for.
  expected["request"] = request;
  testing::write_file(sample_dir() / "world.json", expected.dump());
}

}  // namespace
}  // namespace strandel
