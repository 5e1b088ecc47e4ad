// Block mesh bundles and meshes compared byte for byte with recordings: a
// chunk column of common blocks, chunks holding every block state of the
// client jar, chunks of a profile whose mods and packs override textures of
// several sizes, the mesh test world through the command, and the mesher
// alone on a large box with one and with eight workers.
//
// To record the digests again (only when the results are meant to change):
//   STRANDEL_RECORD_MESHES=<path of recorded_meshes.txt> test_world_observatory_mesh
//       --gtest_filter='RecordedMeshes.*'

#include <gtest/gtest.h>

#include <filesystem>
#include <string>
#include <vector>

#include <fmt/format.h>

#include "common/hash.hpp"
#include "tests/support/mesh_world.hpp"
#include "tests/support/recorded_digests.hpp"
#include "tests/world_observatory/mesh/mesh_inputs.hpp"
#include "tests/world_observatory/resources/jar_states.hpp"
#include "tests/world_observatory/resources/layered_profile.hpp"
#include "world_observatory/mesh/mesh_bundle_builder.hpp"

namespace strandel::recorded_meshes {
namespace {

namespace fs = std::filesystem;

fs::path recording_path() {
  return fs::path(STRANDEL_SOURCE_DIR) / "tests" / "world_observatory" / "mesh" / "recorded_meshes.txt";
}

std::string bundle_digest(const std::expected<std::vector<std::uint8_t>, std::string>& bundle) {
  if (!bundle) {
    ADD_FAILURE() << bundle.error();
    return "error";
  }
  return to_hex(sha256(std::span<const std::uint8_t>(*bundle)));
}

TEST(RecordedMeshes, BundlesAndMeshesMatchTheRecording) {
  testing::DigestMap computed;
  const fs::path jar = testing::client_jar_fixture();
  computed["bundle/column"] = bundle_digest(block_mesh::build_block_mesh_bundle(testing::column_tiles(), jar, "res", 0, 0));

  auto client = ResourceLayer::stack_archive("client", ResourceLayerKind::minecraft_client, 0, jar);
  ASSERT_TRUE(client) << client.error();
  const auto states = testing::every_jar_state(ResourceStack({std::move(*client)}));
  constexpr std::size_t kPerSection = 256;
  for (std::size_t first = 0, part = 0; first < states.size(); first += 8 * kPerSection, ++part)
    computed[fmt::format("bundle/jar/{}", part)] =
        bundle_digest(block_mesh::build_block_mesh_bundle(testing::tiles_of_states(states, first, kPerSection), jar,
                                                          "res", 0, 0));

  testing::TempDir dir;
  const auto layered = testing::write_layered_profile(dir / "layered");
  for (std::size_t sections : {1, 8})
    computed[fmt::format("bundle/layered/{}", sections)] = bundle_digest(block_mesh::build_block_mesh_bundle(
        testing::tiles_of_states(layered.states, 0, layered.states.size(), sections), layered.profile, "res", 0, 0));

  const fs::path base = fs::canonical(dir.path());
  const fs::path profile = testing::write_client_profile(base);
  const json source = testing::mesh_test_source(testing::write_mesh_test_world(base));
  for (const auto& [x, z] : std::vector<std::pair<int, int>>{{0, 0}, {4, 4}, {1, 0}}) {
    auto result = testing::call_mesh_command(
        base / "app", {{"source", source}, {"profilePath", profile.string()}, {"resourceRevision", "res-1"},
                       {"generationId", 9}, {"chunkX", x}, {"chunkZ", z},
                       {"minSectionY", testing::kMeshTestSectionY}, {"sectionCount", 1}, {"lod", 0}});
    ASSERT_TRUE(result) << result.error();
    const auto& bytes = std::get<Bytes>(*result).data;
    computed[fmt::format("bundle/world/{},{}", x, z)] = to_hex(sha256(std::span<const std::uint8_t>(bytes)));
  }

  const auto box = testing::cube_box_input();
  for (unsigned workers : {1u, 8u}) {
    auto mesh = block_mesh::compile_block_mesh_with_workers(box, workers);
    ASSERT_TRUE(mesh) << mesh.error();
    computed[fmt::format("mesher/box/{}", workers)] =
        to_hex(sha256(fmt::format("{} {} {}", mesh->quads.size(), mesh->geometry_digest, mesh->material_digest)));
  }

  testing::expect_recorded_digests(computed, recording_path(), "STRANDEL_RECORD_MESHES");
}

}  // namespace
}  // namespace strandel::recorded_meshes
