#pragma once
// The block mesh bundle of a centre chunk from the block-volume tiles of it
// and its eight neighbours: every non-air block of the centre and a
// one-block ring baked with the profile's models, meshed, lit from the
// tiles' light and packed with one atlas of the textures it uses.

#include <array>
#include <cstdint>
#include <expected>
#include <filesystem>
#include <optional>
#include <span>
#include <string>
#include <string_view>
#include <utility>
#include <vector>

#include "world_observatory/mesh/block_mesh.hpp"
#include "world_observatory/preview_block_volume.hpp"

namespace strandel::block_mesh {

// The 3 x 3 chunks around the centre, dx outer, dz inner.
std::expected<std::vector<std::pair<std::int32_t, std::int32_t>>, std::string> halo_coordinates(std::int32_t chunk_x,
                                                                                                std::int32_t chunk_z);

struct HaloPosition {
  bool inside = false;
  std::int32_t x = 0, y = 0, z = 0;  // relative to the centre chunk
  bool operator==(const HaloPosition&) const = default;
};

std::expected<HaloPosition, std::string> halo_local_position(std::int32_t center_x, std::int32_t center_z,
                                                             std::int32_t tile_x, std::int32_t tile_z, std::int32_t x,
                                                             std::int32_t y, std::int32_t z);

bool is_air_state(std::string_view state);
// Water (any level), a waterlogged block, or lava; none for anything else.
std::optional<MeshFluid> fluid_from_state(std::string_view state);
std::uint8_t classify_material(const std::vector<BakedModelApplication>& applications);
std::expected<std::uint8_t, std::string> light_nibble(std::span<const std::uint8_t> light, std::size_t base,
                                                      std::size_t index);

// The encoded bundle; tiles are keyed by chunk (x, z).
std::expected<std::vector<std::uint8_t>, std::string> build_block_mesh_bundle(const PreviewTiles& tiles,
                                                                               const std::filesystem::path& profile,
                                                                               std::string_view resource_revision,
                                                                               std::int32_t chunk_x,
                                                                               std::int32_t chunk_z);

}  // namespace strandel::block_mesh
