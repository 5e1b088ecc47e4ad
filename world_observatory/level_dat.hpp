#pragma once
// A world's level.dat: its NBT bytes, and what it says about the heights of
// a dimension, which decide the sections the game loads from a chunk.

#include <cstdint>
#include <expected>
#include <filesystem>
#include <span>
#include <string>
#include <string_view>
#include <vector>

#include "world_observatory/chunk_sections.hpp"

namespace strandel {

// level.dat is read whole and inflated whole, at most this much either way.
inline constexpr std::size_t kLevelDatMaxBytes = 64u << 20;

// The NBT of world_root/level.dat: the gzip file the game writes, or plain
// NBT as it stands. Texts start "could not read level.dat: " or "could not
// decompress level.dat: ".
std::expected<std::vector<std::uint8_t>, std::string> read_level_dat(const std::filesystem::path& world_root);

// The sections whose blocks the game loads in the dimension `dimension_id`,
// from level.dat's NBT: the dimension type written into
// Data.WorldGenSettings.dimensions.<id>.type when it carries min_y and height;
// else the game's own type of that name (the type the entry names, or the
// dimension id itself) while Data.DataPacks.Enabled names only the game's
// built-in packs. Anything else, a data pack or mod that may redefine
// heights included, gives every height a world can have, so no section is
// ever dropped on a guess.
SectionRange dimension_section_range(std::span<const std::uint8_t> level_dat_nbt, std::string_view dimension_id);
// The same from the world's level.dat; a level.dat that cannot be read
// gives every height a world can have.
SectionRange world_section_range(const std::filesystem::path& world_root, std::string_view dimension_id);

}  // namespace strandel
