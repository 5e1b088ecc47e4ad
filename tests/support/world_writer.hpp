#pragma once
// Worlds for tests: a level.dat as the game writes it (gzip NBT) and chunk
// NBT in the current layout, for region files written with RegionWriter.

#include <cstdint>
#include <filesystem>
#include <optional>
#include <string>

#include "tests/support/nbt_writer.hpp"

namespace strandel::testing {

// world/level.dat: gzip NBT with Data.LevelName and, when given,
// Data.WorldGenSettings.seed. Answers the bytes written.
std::string write_level_dat(const std::filesystem::path& world, std::optional<std::int64_t> seed = 1234,
                            const std::string& level_name = "Test world");

// A chunk in the current layout: xPos, zPos, Status, isLightOn and
// `sections` sections from Y = -4 up, each with a block palette of
// `palette_size` states and packed data, a biome palette with data, and
// full sky and block light.
Nbt chunk_nbt(std::int32_t chunk_x, std::int32_t chunk_z, int sections = 24, int palette_size = 6);

}  // namespace strandel::testing
