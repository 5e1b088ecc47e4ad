#pragma once
// Worlds for tests: a level.dat as the game writes it (gzip NBT) and chunk
// NBT in the current layout, for region files written with RegionWriter.

#include <cstdint>
#include <filesystem>
#include <functional>
#include <optional>
#include <string>
#include <vector>

#include "tests/support/nbt_writer.hpp"

namespace strandel::testing {

// world/level.dat: gzip NBT with Data.LevelName and, when given,
// Data.WorldGenSettings.seed. Answers the bytes written.
std::string write_level_dat(const std::filesystem::path& world, std::optional<std::int64_t> seed = 1234,
                            const std::string& level_name = "Test world");
// world/level.dat holding `data` as its Data compound, gzip as the game writes it.
std::string write_level_dat(const std::filesystem::path& world, const Nbt& data);
// world/level.dat of a world whose dimension has its type written out with
// these heights, as a world of a height data pack stores it.
std::string write_level_dat_with_heights(const std::filesystem::path& world, const std::string& dimension_id,
                                         std::int32_t min_y, std::int32_t height);

// A chunk in the current layout: xPos, zPos, yPos, Status, isLightOn and
// `sections` sections from Y = lowest_section up, each with a block palette
// of `palette_size` states and packed data, a biome palette with data, and
// full sky and block light.
Nbt chunk_nbt(std::int32_t chunk_x, std::int32_t chunk_z, int sections = 24, int palette_size = 6,
              std::int32_t lowest_section = -4);

// Indices packed by the chunk format's rules (no straddling) at `width`.
std::vector<std::int64_t> pack_chunk_entries(const std::vector<std::uint32_t>& indices, unsigned width);
// max(min_bits, bit length of n - 1): 4 for blocks, 1 for biomes.
unsigned chunk_entry_width(std::size_t n, unsigned min_bits);
// A palette entry from a canonical block-state text ("name[key=value,...]").
Nbt block_state_nbt(const std::string& canonical);

// A section whose block at (x, y, z) is palette[at(z * 16 + x, y)].
struct SectionSpec {
  std::int32_t y = 0;
  std::vector<std::string> palette;
  std::function<std::uint32_t(std::size_t column, int y)> at;
  std::vector<std::string> biomes;  // none: no biomes compound
  std::function<std::uint32_t(std::size_t cell)> biome_at = [](std::size_t) { return 0u; };
  std::optional<std::vector<std::uint8_t>> sky, light;
  std::optional<std::size_t> data_words;        // cut the packed data to this many words
  std::optional<std::size_t> biome_data_words;  // likewise the biomes' packed data
};
Nbt section_nbt(const SectionSpec& spec);
// A chunk of these sections, marked lit when asked, with yPos when given; encoded.
std::string chunk_with_sections(std::vector<SectionSpec> specs, bool lit = true,
                                std::optional<std::int32_t> y_pos = std::nullopt);

}  // namespace strandel::testing
