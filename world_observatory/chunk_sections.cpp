#include "world_observatory/chunk_sections.hpp"

#include <algorithm>
#include <bit>
#include <utility>

#include "common/text.hpp"
#include "world_observatory/nbt.hpp"

namespace strandel {

namespace {

using Result = std::expected<DecodedChunk, SurfaceDecodeError>;
using Read = std::expected<void, SurfaceDecodeError>;

std::unexpected<SurfaceDecodeError> fail(const char* code, std::string message) {
  return std::unexpected(SurfaceDecodeError{code, std::move(message)});
}

// The chunk is read in one pass that keeps only what the sections need:
// block-state palettes already in their canonical text, packed words and
// light arrays taken whole, everything else checked and dropped. No tree of
// the whole chunk is built. Every NBT fault is found in that pass, and the
// structure is judged after it, member by member in the order below, each
// member the last of its name, as it would be judged over the whole tree.

// A "palette" member of block_states: not a list, or its entries.
struct RawBlockPalette {
  bool list = false;
  std::vector<std::expected<std::string, SurfaceDecodeError>> entries;
};

struct RawBlockStates {
  bool compound = false;
  std::optional<RawBlockPalette> palette;
  std::optional<NbtValue> data;
};

// A "palette" member of biomes: not a list, or its entries trimmed
// (nothing for one that is no string or blank).
struct RawBiomePalette {
  bool list = false;
  std::vector<std::optional<std::string>> entries;
};

struct RawBiomes {
  bool compound = false;
  std::optional<RawBiomePalette> palette;
  std::optional<NbtValue> data;
};

struct RawSection {
  std::optional<NbtValue> y;
  std::optional<RawBlockStates> block_states;
  std::optional<RawBiomes> biomes;
  std::optional<NbtValue> sky_light;
  std::optional<NbtValue> block_light;
};

// A "sections" member: nothing unless it is a list of compounds.
using RawSectionList = std::optional<std::vector<RawSection>>;

Read keep(NbtReader& reader, std::uint8_t tag, unsigned depth, std::optional<NbtValue>& slot) {
  auto value = reader.read_value(tag, depth);
  if (!value) return std::unexpected(std::move(value.error()));
  slot = std::move(*value);
  return {};
}

// One block-state palette entry as canonical text, or why it is none.
std::expected<std::expected<std::string, SurfaceDecodeError>, SurfaceDecodeError> read_palette_entry(
    NbtReader& reader, std::uint8_t tag, unsigned depth) {
  if (tag != 10) {
    if (auto skipped = reader.skip_value(tag, depth); !skipped) return std::unexpected(std::move(skipped.error()));
    return canonical_block_state(BlockStateParts{});
  }
  std::optional<NbtValue> name;
  BlockStateParts parts;
  parts.compound = true;
  auto read = reader.read_compound(depth, [&](std::uint8_t member, std::string_view key) -> Read {
    if (key == "Name") return keep(reader, member, depth + 1, name);
    if (key != "Properties") return reader.skip_value(member, depth + 1);
    parts.members.clear();
    if (member != 10) {
      parts.properties = BlockStateParts::Properties::not_compound;
      return reader.skip_value(member, depth + 1);
    }
    parts.properties = BlockStateParts::Properties::compound;
    return reader.read_compound(depth + 1, [&](std::uint8_t value_tag, std::string_view property) -> Read {
      if (value_tag != 8) {
        parts.members.emplace_back(std::string(property), std::nullopt);
        return reader.skip_value(value_tag, depth + 2);
      }
      auto value = reader.read_value(8, depth + 2);
      if (!value) return std::unexpected(std::move(value.error()));
      parts.members.emplace_back(std::string(property), std::move(*value->string()));
      return {};
    });
  });
  if (!read) return std::unexpected(std::move(read.error()));
  // Byte order of the keys, the later of two equal keys.
  std::stable_sort(parts.members.begin(), parts.members.end(),
                   [](const auto& a, const auto& b) { return a.first < b.first; });
  auto last = std::unique(parts.members.rbegin(), parts.members.rend(),
                          [](const auto& a, const auto& b) { return a.first == b.first; });
  parts.members.erase(parts.members.begin(), last.base());
  parts.name = name ? &*name : nullptr;
  return canonical_block_state(parts);
}

// A block_states or biomes member: when a compound, its "data" and the
// entries of its "palette" list, each read by `element` at depth + 2.
template <class Raw, class Element>
Read read_paletted(NbtReader& reader, std::uint8_t tag, unsigned depth, Raw& out, Element element) {
  out = Raw{};
  if (tag != 10) return reader.skip_value(tag, depth);
  out.compound = true;
  return reader.read_compound(depth, [&](std::uint8_t member, std::string_view key) -> Read {
    if (key == "data") return keep(reader, member, depth + 1, out.data);
    if (key != "palette") return reader.skip_value(member, depth + 1);
    auto& palette = out.palette.emplace();
    if (member != 9) return reader.skip_value(member, depth + 1);
    palette.list = true;
    return reader.read_list(depth + 1, [&](std::uint8_t entry) { return element(entry, depth + 2, palette.entries); });
  });
}

Read read_block_states(NbtReader& reader, std::uint8_t tag, unsigned depth, RawBlockStates& out) {
  return read_paletted(reader, tag, depth, out, [&](std::uint8_t entry, unsigned at, auto& entries) -> Read {
    auto state = read_palette_entry(reader, entry, at);
    if (!state) return std::unexpected(std::move(state.error()));
    entries.push_back(std::move(*state));
    return {};
  });
}

Read read_biomes(NbtReader& reader, std::uint8_t tag, unsigned depth, RawBiomes& out) {
  return read_paletted(reader, tag, depth, out, [&](std::uint8_t entry, unsigned at, auto& entries) -> Read {
    if (entry != 8) {
      entries.emplace_back();
      return reader.skip_value(entry, at);
    }
    auto name = reader.read_value(8, at);
    if (!name) return std::unexpected(std::move(name.error()));
    const std::string_view trimmed = trim_white_space(*name->string());
    entries.push_back(trimmed.empty() ? std::nullopt : std::optional<std::string>(trimmed));
    return {};
  });
}

Read read_section(NbtReader& reader, unsigned depth, RawSection& out) {
  return reader.read_compound(depth, [&](std::uint8_t tag, std::string_view key) -> Read {
    if (key == "Y") return keep(reader, tag, depth + 1, out.y);
    if (key == "block_states") return read_block_states(reader, tag, depth + 1, out.block_states.emplace());
    if (key == "biomes") return read_biomes(reader, tag, depth + 1, out.biomes.emplace());
    if (key == "SkyLight") return keep(reader, tag, depth + 1, out.sky_light);
    if (key == "BlockLight") return keep(reader, tag, depth + 1, out.block_light);
    return reader.skip_value(tag, depth + 1);
  });
}

Read read_section_list(NbtReader& reader, std::uint8_t tag, unsigned depth, RawSectionList& out) {
  out.reset();
  if (tag != 9) return reader.skip_value(tag, depth);
  std::vector<RawSection> sections;
  bool compounds = true;
  auto read = reader.read_list(depth, [&](std::uint8_t element) -> Read {
    if (element != 10) {
      compounds = false;
      return reader.skip_value(element, depth + 1);
    }
    return read_section(reader, depth + 1, sections.emplace_back());
  });
  if (!read) return read;
  if (compounds) out = std::move(sections);
  return {};
}

std::optional<bool> integer_flag(const std::optional<NbtValue>& value) {
  if (!value || !value->is_integer()) return std::nullopt;
  return value->integer() != 0;
}

std::optional<std::int32_t> integer_of(const std::optional<NbtValue>& value) {
  if (!value || !value->is_integer()) return std::nullopt;
  return value->integer();
}

std::size_t packed_words(std::size_t entries, std::size_t palette_size, unsigned min_bits) {
  const unsigned width = packed_entry_bits(palette_size, min_bits);
  if (width > 32) return 0;  // refused when unpacked, with its own message
  const std::size_t per_word = 64 / width;
  return (entries + per_word - 1) / per_word;
}

// Longer packed data than the palette needs is not something the game writes.
Read check_data_length(const char* code, const char* what, const std::vector<std::int64_t>& data,
                       std::size_t palette_size, std::size_t needed) {
  if (needed == 0 || data.size() <= needed) return {};
  return fail(code, std::string(what) + " holds " + std::to_string(data.size()) + " words; its palette of " +
                        std::to_string(palette_size) + " entries needs " + std::to_string(needed) + ".");
}

Read judge_block_states(RawBlockStates& states, DecodedSection& out) {
  if (!states.compound) return fail("NBT_BLOCK_STATES_INVALID", "Chunk section block_states is not a compound.");
  if (!states.palette || !states.palette->list) {
    return fail("NBT_PALETTE_MISSING", "Chunk section has no block-state palette.");
  }
  auto& entries = states.palette->entries;
  if (entries.empty()) return fail("NBT_PALETTE_INVALID", "Block-state palette must not be empty.");
  out.block_palette.reserve(entries.size());
  for (auto& entry : entries) {
    if (!entry) return std::unexpected(std::move(entry.error()));
    out.block_palette.push_back(std::move(*entry));
  }
  if (states.data) {
    if (!states.data->longs()) return fail("NBT_BLOCK_DATA_INVALID", "Block-state data must be a long array.");
    out.block_data = std::move(*states.data->longs());
  }
  if (out.block_palette.size() > 1 && out.block_data.empty()) {
    return fail("NBT_BLOCK_DATA_MISSING", "Multi-value block-state palette has no packed data.");
  }
  return check_data_length("NBT_BLOCK_DATA_INVALID", "Block-state data", out.block_data, out.block_palette.size(),
                           block_data_words(out.block_palette.size()));
}

Read judge_biomes(RawBiomes& biomes, DecodedSection& out) {
  if (!biomes.compound) return fail("NBT_BIOMES_INVALID", "Chunk section biomes is not a compound.");
  if (!biomes.palette || !biomes.palette->list) return fail("NBT_BIOME_PALETTE_MISSING", "Chunk section has no biome palette.");
  for (auto& name : biomes.palette->entries) {
    if (!name) return fail("NBT_BIOME_PALETTE_INVALID", "Biome palette entries must be non-empty strings.");
    out.biome_palette.push_back(std::move(*name));
  }
  if (out.biome_palette.empty()) return fail("NBT_BIOME_PALETTE_INVALID", "Biome palette must not be empty.");
  if (biomes.data) {
    if (!biomes.data->longs()) return fail("NBT_BIOME_DATA_INVALID", "Biome data must be a long array.");
    out.biome_data = std::move(*biomes.data->longs());
  }
  if (out.biome_palette.size() > 1 && out.biome_data.empty()) {
    return fail("NBT_BIOME_DATA_MISSING", "Multi-value biome palette has no packed data.");
  }
  return check_data_length("NBT_BIOME_DATA_INVALID", "Biome data", out.biome_data, out.biome_palette.size(),
                           biome_data_words(out.biome_palette.size()));
}

Read judge_light(std::optional<NbtValue>& value, const char* key, std::optional<std::vector<std::uint8_t>>& out) {
  if (!value) return {};
  if (!value->bytes()) return fail("NBT_LIGHT_DATA_INVALID", std::string(key) + " must be a byte array.");
  out = std::move(*value->bytes());
  return {};
}

}  // namespace

unsigned packed_entry_bits(std::size_t palette_size, unsigned min_bits) {
  return std::max(min_bits, palette_size <= 1 ? 0u : static_cast<unsigned>(std::bit_width(palette_size - 1)));
}

std::size_t block_data_words(std::size_t palette_size) { return packed_words(4096, palette_size, 4); }
std::size_t biome_data_words(std::size_t palette_size) { return packed_words(64, palette_size, 1); }

Result decode_chunk_sections(std::span<const std::uint8_t> payload) {
  if (payload.empty()) return fail("NBT_TRUNCATED", "Chunk NBT ended unexpectedly.");
  if (payload[0] != 10) return fail("NBT_ROOT_INVALID", "Chunk NBT root is not a compound.");
  NbtReader reader(payload.subspan(1));
  if (auto name = reader.read_string(); !name) return std::unexpected(std::move(name.error()));

  std::optional<NbtValue> light_on, light_populated, x_pos, z_pos, y_pos;
  std::optional<RawSectionList> lower_sections, upper_sections;  // "sections", "Sections"
  auto root = reader.read_compound(0, [&](std::uint8_t tag, std::string_view name) -> Read {
    if (name == "sections") return read_section_list(reader, tag, 1, lower_sections.emplace());
    if (name == "Sections") return read_section_list(reader, tag, 1, upper_sections.emplace());
    if (name == "isLightOn") return keep(reader, tag, 1, light_on);
    if (name == "LightPopulated") return keep(reader, tag, 1, light_populated);
    if (name == "xPos") return keep(reader, tag, 1, x_pos);
    if (name == "zPos") return keep(reader, tag, 1, z_pos);
    if (name == "yPos") return keep(reader, tag, 1, y_pos);
    return reader.skip_value(tag, 1);
  });
  if (!root) return std::unexpected(std::move(root.error()));

  DecodedChunk chunk;
  auto flag = integer_flag(light_on);
  if (!flag) flag = integer_flag(light_populated);
  chunk.light_complete = flag.value_or(false);
  chunk.x_pos = integer_of(x_pos);
  chunk.z_pos = integer_of(z_pos);
  // The chunk's lowest section, where it says so: blocks below it are not the game's.
  const std::int32_t lowest = std::max(kMinSectionY, integer_of(y_pos).value_or(kMinSectionY));

  std::vector<RawSection>* sections = nullptr;
  if (lower_sections && *lower_sections) sections = &**lower_sections;
  if (!sections && upper_sections && *upper_sections) sections = &**upper_sections;
  if (!sections) return fail("NBT_SECTIONS_MISSING", "Chunk has no sections list.");

  chunk.sections.reserve(sections->size());
  for (auto& raw : *sections) {
    if (!raw.y || !raw.y->is_integer()) return fail("NBT_SECTION_INVALID", "Chunk section has no integer Y.");
    if (!raw.block_states) continue;
    DecodedSection out;
    out.y = raw.y->integer();
    if (out.y < lowest || out.y > kMaxSectionY) {
      return fail("NBT_SECTION_INVALID",
                  "Chunk section Y " + std::to_string(out.y) + " lies outside the heights a world can have.");
    }
    if (auto ok = judge_block_states(*raw.block_states, out); !ok) return std::unexpected(std::move(ok.error()));
    if (raw.biomes) {
      if (auto ok = judge_biomes(*raw.biomes, out); !ok) return std::unexpected(std::move(ok.error()));
    }
    if (auto ok = judge_light(raw.sky_light, "SkyLight", out.sky_light); !ok) return std::unexpected(std::move(ok.error()));
    if (auto ok = judge_light(raw.block_light, "BlockLight", out.block_light); !ok) {
      return std::unexpected(std::move(ok.error()));
    }
    chunk.sections.push_back(std::move(out));
  }
  return chunk;
}

Result decode_chunk_at(std::span<const std::uint8_t> payload, std::int32_t chunk_x, std::int32_t chunk_z) {
  auto chunk = decode_chunk_sections(payload);
  if (!chunk) return chunk;
  const bool moved = (chunk->x_pos && *chunk->x_pos != chunk_x) || (chunk->z_pos && *chunk->z_pos != chunk_z);
  if (moved) {
    const auto shown = [](const std::optional<std::int32_t>& stored, std::int32_t slot) {
      return std::to_string(stored.value_or(slot));
    };
    return fail("CHUNK_POSITION_MISMATCH", "Chunk data says it is chunk " + shown(chunk->x_pos, chunk_x) + ", " +
                                               shown(chunk->z_pos, chunk_z) + " but is stored as chunk " +
                                               std::to_string(chunk_x) + ", " + std::to_string(chunk_z) + ".");
  }
  return chunk;
}

}  // namespace strandel
