/*
 * Turns short descriptions of worlds into NBT that tests can store as level.dat or as chunks. Two
 * routes lead to a chunk: chunk_nbt makes a complete one from a fixed pattern, and
 * chunk_with_sections encodes sections whose blocks, biomes and light the test chooses through
 * section_nbt. Both choose a bit width with chunk_entry_width and pack palette indices with
 * pack_chunk_entries. The level.dat writers all end in the overload taking an Nbt, which wraps,
 * compresses and writes it.
 */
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

// A fixed pattern over the palette, packed at least min_bits wide.
std::vector<std::int64_t> packed(int entries, int palette, int min_bits) {
  std::vector<std::uint32_t> indices(static_cast<std::size_t>(entries));
  // The i / 16 term shifts the pattern by one after every 16 entries. With a palette of 6, entry
  // 15 gets 105 % 6 = 3 and entry 16 gets 113 % 6 = 5.
  for (int i = 0; i < entries; ++i) indices[std::size_t(i)] = std::uint32_t((i * 7 + i / 16) % palette);
  return pack_chunk_entries(indices, chunk_entry_width(std::size_t(palette), unsigned(min_bits)));
}

}  // namespace

// Each word holds as many whole entries as fit, and leftover high bits stay zero. At width 4 that
// is 16 per word, so 4096 entries take 256 words; at width 5 it is 12 per word, with 4 bits
// unused, and 342 words. The width must be from 1 to 64.
std::vector<std::int64_t> pack_chunk_entries(const std::vector<std::uint32_t>& indices, unsigned width) {
  const std::size_t per_word = 64 / width;
  std::vector<std::int64_t> words((indices.size() + per_word - 1) / per_word);
  for (std::size_t i = 0; i < indices.size(); ++i) {
    // Lower indices go into lower bits: at width 5, entry 13 lands in word 1 shifted by 5. An
    // index must fit in width bits, or it would run into its neighbour. The shifting is done
    // unsigned, and the result is stored as the signed long that NBT uses.
    words[i / per_word] = std::int64_t(std::uint64_t(words[i / per_word]) |
                                       (std::uint64_t(indices[i]) << ((i % per_word) * width)));
  }
  return words;
}

unsigned chunk_entry_width(std::size_t n, unsigned min_bits) {
  // Six states need 3 bits and are raised to the block minimum of 4; 17 states need 5. A single
  // state gives min_bits. n must be at least 1, because n - 1 wraps around at zero.
  return std::max<unsigned>(min_bits, std::bit_width(n - 1));
}

Nbt block_state_nbt(const std::string& name) {
  const auto bracket = name.find('[');
  // Without a bracket, find gives npos and substr takes the whole text as the name.
  Nbt out = Nbt::compound().set("Name", Nbt::string(name.substr(0, bracket)));
  if (bracket != std::string::npos) {
    Nbt properties = Nbt::compound();
    // Drops both brackets: for "a[x=1,y=2]" the size is 10 and the bracket is at 1, so 7
    // characters remain, "x=1,y=2". The text must end with the closing bracket.
    std::string rest = name.substr(bracket + 1, name.size() - bracket - 2);
    while (!rest.empty()) {
      auto comma = rest.find(',');
      std::string pair = rest.substr(0, comma);
      auto eq = pair.find('=');
      properties.set(pair.substr(0, eq), Nbt::string(pair.substr(eq + 1)));
      // The last pair has no comma after it, which empties rest and ends the loop.
      rest = comma == std::string::npos ? "" : rest.substr(comma + 1);
    }
    out.set("Properties", std::move(properties));
  }
  return out;
}

Nbt section_nbt(const SectionSpec& spec) {
  std::vector<Nbt> palette;
  for (const auto& p : spec.palette) palette.push_back(block_state_nbt(p));
  Nbt states = Nbt::compound().set("palette", Nbt::list(nbt_tag::compound, std::move(palette)));
  // A palette of one state fills the whole section, so no data is written and spec.at is not
  // called. With more states spec.at must be set, as calling an empty std::function throws.
  if (spec.palette.size() > 1) {
    std::vector<std::uint32_t> indices(4096);
    // Blocks are ordered by y, then z, then x: index 4095 is column 255 at y 15.
    for (std::size_t i = 0; i < 4096; ++i) indices[i] = spec.at(i % 256, static_cast<int>(i / 256));
    auto words = pack_chunk_entries(indices, chunk_entry_width(spec.palette.size(), 4));
    // Applied after packing, so a test can get an array whose length does not fit its palette; a
    // count above the packed length adds zero words.
    if (spec.data_words) words.resize(*spec.data_words);
    states.set("data", Nbt::long_array(std::move(words)));
  }
  Nbt out = Nbt::compound().set("Y", Nbt::int_(spec.y)).set("block_states", std::move(states));
  if (!spec.biomes.empty()) {
    std::vector<Nbt> names;
    for (const auto& b : spec.biomes) names.push_back(Nbt::string(b));
    Nbt biomes = Nbt::compound().set("palette", Nbt::list(nbt_tag::string, std::move(names)));
    if (spec.biomes.size() > 1) {
      std::vector<std::uint32_t> cells(64);
      // A section has 64 biome cells, 4 along each axis, and one biome needs no data, as with
      // blocks.
      for (std::size_t i = 0; i < 64; ++i) cells[i] = spec.biome_at(i);
      auto words = pack_chunk_entries(cells, chunk_entry_width(spec.biomes.size(), 1));
      if (spec.biome_data_words) words.resize(*spec.biome_data_words);
      biomes.set("data", Nbt::long_array(std::move(words)));
    }
    out.set("biomes", std::move(biomes));
  }
  if (spec.sky) out.set("SkyLight", Nbt::byte_array(*spec.sky));
  if (spec.light) out.set("BlockLight", Nbt::byte_array(*spec.light));
  return out;
}

std::string chunk_with_sections(std::vector<SectionSpec> specs, bool lit, std::optional<std::int32_t> y_pos) {
  Nbt list = Nbt::list(nbt_tag::compound);
  for (const auto& s : specs) list.add(section_nbt(s));
  Nbt root = Nbt::compound();
  // An unlit chunk has no isLightOn tag at all, rather than one set to 0.
  if (lit) root.set("isLightOn", Nbt::byte(1));
  if (y_pos) root.set("yPos", Nbt::int_(*y_pos));
  root.set("sections", std::move(list));
  return encode_nbt(root);
}

std::string write_level_dat(const std::filesystem::path& world, std::optional<std::int64_t> seed,
                            const std::string& level_name) {
  Nbt data = Nbt::compound().set("LevelName", Nbt::string(level_name)).set("DataVersion", Nbt::int_(3955));
  if (seed) data.set("WorldGenSettings", Nbt::compound().set("seed", Nbt::long_(*seed)));
  // Passing an Nbt selects the overload below, so this does not call itself.
  return write_level_dat(world, data);
}

std::string write_level_dat(const std::filesystem::path& world, const Nbt& data) {
  // The returned bytes are the compressed ones, identical to the file's content.
  std::string bytes = gzip_bytes(encode_nbt(Nbt::compound().set("Data", data)));
  write_file(world / "level.dat", bytes);
  return bytes;
}

std::string write_level_dat_with_heights(const std::filesystem::path& world, const std::string& dimension_id,
                                         std::int32_t min_y, std::int32_t height) {
  // The dimension type is written as a compound holding the heights, not as the name of a
  // registered type.
  Nbt type = Nbt::compound().set("min_y", Nbt::int_(min_y)).set("height", Nbt::int_(height));
  Nbt dimensions = Nbt::compound().set(dimension_id, Nbt::compound().set("type", std::move(type)));
  return write_level_dat(world, Nbt::compound()
                                    .set("LevelName", Nbt::string("Test world"))
                                    .set("DataVersion", Nbt::int_(3955))
                                    .set("WorldGenSettings", Nbt::compound()
                                                                 .set("seed", Nbt::long_(1234))
                                                                 .set("dimensions", std::move(dimensions))));
}

Nbt chunk_nbt(std::int32_t chunk_x, std::int32_t chunk_z, int sections, int palette_size, std::int32_t lowest_section) {
  Nbt list = Nbt::list(nbt_tag::compound);
  for (int s = 0; s < sections; ++s) {
    std::vector<Nbt> palette;
    for (int p = 0; p < palette_size; ++p) {
      // Each section starts its palette one block later and wraps after eight: section 7 begins
      // with sand and continues with stone. A palette_size above 8 repeats names.
      Nbt entry = Nbt::compound().set("Name", Nbt::string(kBlocks[(s + p) % 8]));
      // The second state carries properties whatever its block is, so that every palette of two or
      // more has an entry with them.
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
                 .set("Y", Nbt::byte(std::int8_t(lowest_section + s)))
                 .set("block_states", std::move(states))
                 .set("biomes", std::move(biomes))
                 .set("SkyLight", Nbt::byte_array(std::vector<std::uint8_t>(2048, 0xFF)))
                 .set("BlockLight", Nbt::byte_array(std::vector<std::uint8_t>(2048, 0x00))));
  }
  return Nbt::compound()
      .set("DataVersion", Nbt::int_(3955))
      .set("xPos", Nbt::int_(chunk_x))
      .set("zPos", Nbt::int_(chunk_z))
      .set("yPos", Nbt::int_(lowest_section))
      .set("Status", Nbt::string("minecraft:full"))
      .set("LastUpdate", Nbt::long_(100))
      .set("isLightOn", Nbt::byte(1))
      .set("Heightmaps", Nbt::compound().set("WORLD_SURFACE", Nbt::long_array(std::vector<std::int64_t>(37, 0))))
      .set("sections", std::move(list))
      .set("block_entities", Nbt::list(nbt_tag::compound));
}

}  // namespace strandel::testing
