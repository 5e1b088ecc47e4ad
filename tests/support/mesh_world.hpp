#pragma once
// A world of real blocks for the block mesh tests, a launcher whose profile
// reaches the client jar fixture, the mesh command called on them, and what
// a test reads back of an encoded block mesh bundle.

#include <array>
#include <cstdint>
#include <filesystem>
#include <map>
#include <string>
#include <vector>

#include "dispatch/dispatcher.hpp"
#include "common/json.hpp"

namespace strandel::testing {

// The section Y every chunk of the mesh test world has its blocks in.
inline constexpr std::int32_t kMeshTestSectionY = 4;

// A world under `root` (answers its folder), in forest with full sky light:
// - chunks (0, 0) and (4, 4): a stone floor at the section's y 0; on it
//   along z 0 grass (x 0-3), waterlogged stairs (4), a waterlogged slab (6),
//   leaves (8), glass (10) and a block of a mod no profile knows (12); still
//   water at (7, 1, 8) and lower water at (8, 1, 8);
// - chunk (1, 0): the floor alone;
// - chunk (9, 9): a SkyLight array of 1,000 bytes, which the game refuses.
// With `external_origin`, chunk (0, 0) is stored as the game stores a chunk
// over 1 MiB: LZ4 in c.0.0.mcc beside the region file.
std::filesystem::path write_mesh_test_world(const std::filesystem::path& root, bool external_origin = false);

// A world under `root` (answers its folder) with a lake and a lava pool, in
// the mesh test world's section, biome and light:
// - chunk (0, 0), the lake: sand at the section's y 0 under still water at
//   y 1 in every column, a waterlogged oak stair in the water at (4, 1, 4);
// - chunk (1, 0), the shore: the lake goes on for x 0-7; for x 8-15 a stone
//   floor, a stone rim at y 1 round a pool of still lava, one block of it
//   flowing (level 2) at (12, 1, 7).
std::filesystem::path write_lake_world(const std::filesystem::path& root);

// A launcher under `root` holding the client jar fixture, with an instance;
// answers the instance folder (the profile path).
std::filesystem::path write_client_profile(const std::filesystem::path& root);

// For a page test module (page_program.hpp) that imports worldsMap from
// worlds_page.js: openChunkIn3d(x, z) opens the world the folder picker
// answers in the Worlds area, then chunk (x, z) of it in the chunk view's
// 3D tab.
inline constexpr const char* kOpenChunkIn3d = R"JS(
async function openChunkIn3d(x, z) {
  await until(() => document.body.dataset.ready === 'true', 'the page to start');
  $('#nav-worlds').click();
  await until(() => $('#worlds-open'), 'the Worlds area');
  $('#worlds-open').click();
  await until(() => $('#worlds-count-terrain'), 'the coverage');
  pressChunk($('#worlds-canvas'), worldsMap().view, x, z);
  await until(() => $('#worlds-chunk-grid'), 'the chunk view');
  $('#worlds-chunk-tab-3d').click();
}
)JS";

// The generated-world block source of `world` at its current coverage.
json mesh_test_source(const std::filesystem::path& world);

// load_world_observatory_block_mesh with these arguments, through a
// dispatcher of its own whose data folders lie under `root`.
CommandResult call_mesh_command(const std::filesystem::path& root, const json& request);

// A decoded quad: its layer, texture and geometry, and the face it looks at
// ("up", "north", ... or "custom") with the block it sits in.
struct ReadQuad {
  std::uint8_t layer = 0;
  std::string texture;
  std::int32_t tint_index = -1;  // -1: untinted
  bool diagnostic = false;
  std::array<float, 12> vertices{};
  std::array<float, 3> normal{};
  std::array<int, 3> block{};
  std::string face;
};

struct ReadBundle {
  std::vector<std::string> texts;  // revisions, dimension, the three digests
  std::uint32_t atlas_width = 0, atlas_height = 0;
  std::map<std::string, std::array<std::uint32_t, 4>> regions;
  std::vector<ReadQuad> quads;
  std::size_t pixel_bytes = 0;
};

// Throws std::runtime_error on a wrong magic, a cut bundle or bytes left over.
ReadBundle read_mesh_bundle(const std::vector<std::uint8_t>& bytes);

// {"quads", "digests": {"geometry", "mesh", "atlas"}} of an encoded bundle.
json bundle_summary(const std::vector<std::uint8_t>& bytes);

}  // namespace strandel::testing
