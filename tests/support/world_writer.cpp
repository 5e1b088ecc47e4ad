#include "tests/support/world_writer.hpp"

#include <algorithm>
#include <bit>
#include <vector>

#include "tests/support/region_writer.hpp"
#include "tests/support/temp_dir.hpp"

namespace strandel::testing {

namespace {

constexpr const char* kBlocks[] = {"minecraft:stone", "minecraft:dirt", "minecraft:grass_block", "minecraft:air",
                                   "minecraft:water", "minecraft:deepslate", "minecraft:gravel", "minecraft:sand"};

// Indices 0..count-1 packed by the chunk format's rules, at least min_bits wide.
std::vector<std::int64_t> packed(int entries, int palette, int min_bits) {
  int bits = std::max(min_bits, static_cast<int>(std::bit_width(unsigned(palette - 1))));
  int per_word = 64 / bits;
  std::vector<std::int64_t> words((entries + per_word - 1) / per_word);
  for (int i = 0; i < entries; ++i) {
    std::uint64_t index = std::uint64_t((i * 7 + i / 16) % palette);
    words[i / per_word] = std::int64_t(std::uint64_t(words[i / per_word]) | (index << ((i % per_word) * bits)));
  }
  return words;
}

}  // namespace

std::string write_level_dat(const std::filesystem::path& world, std::optional<std::int64_t> seed,
                            const std::string& level_name) {
  Nbt data = Nbt::compound().set("LevelName", Nbt::string(level_name)).set("DataVersion", Nbt::int_(3955));
  if (seed) data.set("WorldGenSettings", Nbt::compound().set("seed", Nbt::long_(*seed)));
  std::string bytes = gzip_bytes(encode_nbt(Nbt::compound().set("Data", std::move(data))));
  write_file(world / "level.dat", bytes);
  return bytes;
}

Nbt chunk_nbt(std::int32_t chunk_x, std::int32_t chunk_z, int sections, int palette_size) {
  Nbt list = Nbt::list(nbt_tag::compound);
  for (int s = 0; s < sections; ++s) {
    std::vector<Nbt> palette;
    for (int p = 0; p < palette_size; ++p) {
      Nbt entry = Nbt::compound().set("Name", Nbt::string(kBlocks[(s + p) % 8]));
      if (p == 1) entry.set("Properties", Nbt::compound().set("snowy", Nbt::string("false")).set("axis", Nbt::string("y")));
      palette.push_back(std::move(entry));
    }
    Nbt states = Nbt::compound().set("palette", Nbt::list(nbt_tag::compound, std::move(palette)));
    if (palette_size > 1) states.set("data", Nbt::long_array(packed(4096, palette_size, 4)));
    Nbt biomes = Nbt::compound()
                     .set("palette", Nbt::list(nbt_tag::string, {Nbt::string("minecraft:plains"),
                                                                 Nbt::string("minecraft:river")}))
                     .set("data", Nbt::long_array(packed(64, 2, 1)));
    list.add(Nbt::compound()
                 .set("Y", Nbt::byte(std::int8_t(s - 4)))
                 .set("block_states", std::move(states))
                 .set("biomes", std::move(biomes))
                 .set("SkyLight", Nbt::byte_array(std::vector<std::uint8_t>(2048, 0xFF)))
                 .set("BlockLight", Nbt::byte_array(std::vector<std::uint8_t>(2048, 0x00))));
  }
  return Nbt::compound()
      .set("DataVersion", Nbt::int_(3955))
      .set("xPos", Nbt::int_(chunk_x))
      .set("zPos", Nbt::int_(chunk_z))
      .set("yPos", Nbt::int_(-4))
      .set("Status", Nbt::string("minecraft:full"))
      .set("LastUpdate", Nbt::long_(100))
      .set("isLightOn", Nbt::byte(1))
      .set("Heightmaps", Nbt::compound().set("WORLD_SURFACE", Nbt::long_array(std::vector<std::int64_t>(37, 0))))
      .set("sections", std::move(list))
      .set("block_entities", Nbt::list(nbt_tag::compound));
}

}  // namespace strandel::testing
