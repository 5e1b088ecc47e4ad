#pragma once
// A chunk column of real blocks for the 3D view's tests, and what a test
// reads of an encoded block mesh bundle without the page.

#include <cstdint>
#include <filesystem>
#include <string>
#include <vector>

#include "app/dispatcher.hpp"
#include "common/json.hpp"

namespace strandel::testing {

// Chunk (0, 0), section 4: a stone floor and, on it, grass, waterlogged
// stairs and a slab, leaves, still and flowing water, glass and a block of
// a mod no profile knows; encoded chunk NBT.
std::string mesh_test_chunk();

// A world under `root` holding that chunk; answers its folder.
std::filesystem::path write_mesh_test_world(const std::filesystem::path& root);

// A launcher instance under `root` whose launcher holds the client jar
// fixture; answers the instance folder (the profile path).
std::filesystem::path write_client_profile(const std::filesystem::path& root);

// load_world_observatory_block_mesh with these arguments, through a
// dispatcher of its own whose data folders lie under `root`.
CommandResult call_mesh_command(const std::filesystem::path& root, const json& request);

// {"quads", "digests": {"geometry", "mesh", "atlas"}} of an encoded bundle.
json bundle_summary(const std::vector<std::uint8_t>& bytes);

}  // namespace strandel::testing
