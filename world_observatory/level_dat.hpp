#pragma once
// A world's level.dat: its NBT bytes.

#include <cstdint>
#include <expected>
#include <filesystem>
#include <string>
#include <vector>

namespace strandel {

// level.dat is read whole and inflated whole, at most this much either way.
inline constexpr std::size_t kLevelDatMaxBytes = 64u << 20;

// The NBT of world_root/level.dat: the gzip file the game writes, or plain
// NBT as it stands. Texts start "could not read level.dat: " or "could not
// decompress level.dat: ".
std::expected<std::vector<std::uint8_t>, std::string> read_level_dat(const std::filesystem::path& world_root);

}  // namespace strandel
