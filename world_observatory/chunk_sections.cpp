#include "world_observatory/chunk_sections.hpp"

#include <algorithm>
#include <array>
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
// A member kept for judging is kept only when it has the kind judging wants;
// any other kind is skipped and remembered by its kind alone, so what the
// pass keeps is the sections' own data, charged to the chunk's budget.

// A "palette" member of block_states or biomes: not a list, or its entries
// (canonical block-state texts, biome names trimmed) up to the first that
// cannot be the game's, and why that one cannot be (the rest of the list
// is skipped unread).
struct RawPalette {
  bool list = false;
  std::vector<std::string> entries;
  std::optional<SurfaceDecodeError> fault;
};

// A block_states or biomes member.
struct RawPaletted {
  bool compound = false;
  std::optional<RawPalette> palette;
  std::optional<NbtValue> data;
};

struct RawSection {
  std::optional<NbtValue> y;
  std::optional<RawPaletted> block_states;
  std::optional<RawPaletted> biomes;
  std::optional<NbtValue> sky_light;
  std::optional<NbtValue> block_light;
};

// A "sections" member: nothing unless it is a list of compounds.
using RawSectionList = std::optional<std::vector<RawSection>>;

constexpr std::uint8_t kIntegerTags[] = {1, 2, 3};
constexpr std::uint8_t kByteArrayTag[] = {7};
constexpr std::uint8_t kLongArrayTag[] = {12};

// The reader and what the chunk may still keep.
class Pass {
 public:
  explicit Pass(NbtReader& reader) : reader(reader) {}

  NbtReader& reader;

  Read charge(std::size_t bytes) {
    if (bytes > left_) {
      return fail("CHUNK_SECTIONS_TOO_LARGE",
                  "Chunk sections hold more than " + std::to_string(kMaxChunkSectionBytes >> 20) +
                      " MiB of palettes, packed data and light; no world keeps that much in one chunk.");
    }
    left_ -= bytes;
    return {};
  }
  Read charge(const std::string& text) { return charge(sizeof(std::string) + text.size()); }
  // What the chunk may still keep; handing it back to release() gives back
  // what was charged since, for what was held a while and then dropped.
  std::size_t left() const { return left_; }
  void release(std::size_t left) { left_ = left; }

  // The value when its tag is one of `kinds`, else its kind alone.
  Read keep(std::uint8_t tag, unsigned depth, std::optional<NbtValue>& slot, std::span<const std::uint8_t> kinds) {
    if (std::find(kinds.begin(), kinds.end(), tag) == kinds.end()) {
      if (auto skipped = reader.skip_value(tag, depth); !skipped) return skipped;
      slot.emplace().kind = static_cast<NbtKind>(tag);
      return {};
    }
    auto value = reader.read_value(tag, depth);
    if (!value) return std::unexpected(std::move(value.error()));
    std::size_t bytes = sizeof(NbtValue);
    if (const auto* b = value->bytes()) bytes += b->size();
    if (const auto* l = value->longs()) bytes += 8 * l->size();
    if (auto charged = charge(bytes); !charged) return charged;
    slot = std::move(*value);
    return {};
  }

 private:
  std::size_t left_ = kMaxChunkSectionBytes;
};

// One block-state palette entry, a compound, as canonical text, or why it
// is none. A state longer than any the game has stops the read of the chunk
// there, before the rest of its text is kept. What the entry holds while it
// is read is charged until its text is made.
std::expected<std::expected<std::string, SurfaceDecodeError>, SurfaceDecodeError> read_palette_entry(Pass& pass,
                                                                                                     unsigned depth) {
  NbtReader& reader = pass.reader;
  const std::size_t before = pass.left();
  std::optional<NbtValue> name;
  BlockStateParts parts;
  parts.compound = true;
  BlockStateLength length;
  auto read = reader.read_compound(depth, [&](std::uint8_t member, std::string_view key) -> Read {
    if (key == "Name") {
      const std::uint8_t string_tag[] = {8};
      if (auto kept = pass.keep(member, depth + 1, name, string_tag); !kept) return kept;
      if (!name->string()) return {};
      if (auto fits = length.set_name(trim_white_space(*name->string()).size()); !fits) return fits;
      return pass.charge(*name->string());
    }
    if (key != "Properties") return reader.skip_value(member, depth + 1);
    parts.members.clear();
    if (member != 10) {
      parts.properties = BlockStateParts::Properties::not_compound;
      return reader.skip_value(member, depth + 1);
    }
    parts.properties = BlockStateParts::Properties::compound;
    return reader.read_compound(depth + 1, [&](std::uint8_t value_tag, std::string_view property) -> Read {
      if (auto charged = pass.charge(2 * sizeof(std::string) + property.size()); !charged) return charged;
      if (value_tag != 8) {
        parts.members.emplace_back(std::string(property), std::nullopt);
        return reader.skip_value(value_tag, depth + 2);
      }
      auto value = reader.read_value(8, depth + 2);
      if (!value) return std::unexpected(std::move(value.error()));
      if (auto fits = length.add_property(property.size(), value->string()->size()); !fits) return fits;
      if (auto charged = pass.charge(value->string()->size()); !charged) return charged;
      parts.members.emplace_back(std::string(property), std::move(*value->string()));
      return {};
    });
  });
  if (!read) return std::unexpected(std::move(read.error()));
  pass.release(before);
  // Byte order of the keys, the later of two equal keys.
  std::stable_sort(parts.members.begin(), parts.members.end(),
                   [](const auto& a, const auto& b) { return a.first < b.first; });
  auto last = std::unique(parts.members.rbegin(), parts.members.rend(),
                          [](const auto& a, const auto& b) { return a.first == b.first; });
  parts.members.erase(parts.members.begin(), last.base());
  parts.name = name ? &*name : nullptr;
  return canonical_block_state(parts);
}

// What a palette may hold: the game writes one entry per distinct value of
// the section, so no more entries than its cells, each of one tag.
struct PaletteShape {
  std::uint8_t entry_tag;
  std::int32_t cells;
  SurfaceDecodeError (*too_long)(std::int32_t entries);
  SurfaceDecodeError (*wrong_entry)();
};

SurfaceDecodeError block_palette_too_long(std::int32_t entries) {
  return {"NBT_PALETTE_INVALID", "Block-state palette lists " + std::to_string(entries) +
                                     " entries; a section has 4096 blocks, so its palette has at most 4096."};
}
SurfaceDecodeError block_entry_not_compound() { return canonical_block_state(BlockStateParts{}).error(); }
SurfaceDecodeError biome_palette_too_long(std::int32_t entries) {
  return {"NBT_BIOME_PALETTE_INVALID", "Biome palette lists " + std::to_string(entries) +
                                           " entries; a section has 64 biome cells, so its palette has at most 64."};
}
SurfaceDecodeError biome_entry_invalid() {
  return {"NBT_BIOME_PALETTE_INVALID", "Biome palette entries must be non-empty strings."};
}

constexpr PaletteShape kBlockPalette{10, 4096, block_palette_too_long, block_entry_not_compound};
constexpr PaletteShape kBiomePalette{8, 64, biome_palette_too_long, biome_entry_invalid};

// A block_states or biomes member: when a compound, its "data" and the
// entries of its "palette" list, each read by `element` at depth + 2 (which
// sets the palette's fault for an entry the game cannot have written). A
// palette the game cannot have written, by its header or at its first wrong
// entry, is read no further: the rest is skipped in one walk.
template <class Element>
Read read_paletted(Pass& pass, std::uint8_t tag, unsigned depth, RawPaletted& out, const PaletteShape& shape,
                   Element element) {
  out = RawPaletted{};
  NbtReader& reader = pass.reader;
  if (tag != 10) return reader.skip_value(tag, depth);
  out.compound = true;
  return reader.read_compound(depth, [&](std::uint8_t member, std::string_view key) -> Read {
    if (key == "data") return pass.keep(member, depth + 1, out.data, kLongArrayTag);
    if (key != "palette") return reader.skip_value(member, depth + 1);
    auto& palette = out.palette.emplace();
    if (member != 9) return reader.skip_value(member, depth + 1);
    palette.list = true;
    auto list = reader.read_list_header(depth + 1);
    if (!list) return std::unexpected(std::move(list.error()));
    if (list->count > shape.cells) {
      palette.fault = shape.too_long(list->count);
    } else if (list->count > 0 && list->tag != shape.entry_tag) {
      palette.fault = shape.wrong_entry();
    }
    for (std::int32_t i = 0; i < list->count; ++i) {
      if (palette.fault) return reader.skip_elements(*list, depth + 1, list->count - i);
      if (auto read = element(depth + 2, palette); !read) return read;
    }
    return {};
  });
}

Read read_block_states(Pass& pass, std::uint8_t tag, unsigned depth, RawPaletted& out) {
  return read_paletted(pass, tag, depth, out, kBlockPalette, [&](unsigned at, RawPalette& palette) -> Read {
    auto state = read_palette_entry(pass, at);
    if (!state) return std::unexpected(std::move(state.error()));
    if (!*state) {
      palette.fault = std::move(state->error());
      return {};
    }
    if (auto charged = pass.charge(**state); !charged) return charged;
    palette.entries.push_back(std::move(**state));
    return {};
  });
}

Read read_biomes(Pass& pass, std::uint8_t tag, unsigned depth, RawPaletted& out) {
  return read_paletted(pass, tag, depth, out, kBiomePalette, [&](unsigned at, RawPalette& palette) -> Read {
    auto name = pass.reader.read_value(8, at);
    if (!name) return std::unexpected(std::move(name.error()));
    const std::string_view trimmed = trim_white_space(*name->string());
    if (trimmed.size() > kMaxStateNameBytes) return std::unexpected(biome_name_too_long(trimmed.size()));
    if (trimmed.empty()) {
      palette.fault = biome_entry_invalid();
      return {};
    }
    if (auto charged = pass.charge(sizeof(std::string) + trimmed.size()); !charged) return charged;
    palette.entries.emplace_back(trimmed);
    return {};
  });
}

Read read_section(Pass& pass, unsigned depth, RawSection& out) {
  return pass.reader.read_compound(depth, [&](std::uint8_t tag, std::string_view key) -> Read {
    if (key == "Y") return pass.keep(tag, depth + 1, out.y, kIntegerTags);
    if (key == "block_states") return read_block_states(pass, tag, depth + 1, out.block_states.emplace());
    if (key == "biomes") return read_biomes(pass, tag, depth + 1, out.biomes.emplace());
    if (key == "SkyLight") return pass.keep(tag, depth + 1, out.sky_light, kByteArrayTag);
    if (key == "BlockLight") return pass.keep(tag, depth + 1, out.block_light, kByteArrayTag);
    return pass.reader.skip_value(tag, depth + 1);
  });
}

Read read_section_list(Pass& pass, std::uint8_t tag, unsigned depth, RawSectionList& out) {
  out.reset();
  if (tag != 9) return pass.reader.skip_value(tag, depth);
  std::vector<RawSection> sections;
  bool compounds = true;
  auto read = pass.reader.read_list(
      depth,
      [&](std::uint8_t element, std::int32_t count) -> Read {
        // Before a record is made for any of them.
        if (element != 10 || count <= kMaxChunkSections) return {};
        return fail("NBT_SECTIONS_TOO_MANY",
                    "Chunk lists " + std::to_string(count) + " sections; a world keeps at most " +
                        std::to_string(kMaxChunkSections) +
                        " in a chunk (254 with blocks in the tallest world and a light section below and above).");
      },
      [&](std::uint8_t element) -> Read {
        if (element != 10) {
          compounds = false;
          return pass.reader.skip_value(element, depth + 1);
        }
        if (auto charged = pass.charge(sizeof(RawSection)); !charged) return charged;
        return read_section(pass, depth + 1, sections.emplace_back());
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

Read judge_block_states(RawPaletted& states, DecodedSection& out) {
  if (!states.compound) return fail("NBT_BLOCK_STATES_INVALID", "Chunk section block_states is not a compound.");
  if (!states.palette || !states.palette->list) {
    return fail("NBT_PALETTE_MISSING", "Chunk section has no block-state palette.");
  }
  if (states.palette->fault) return std::unexpected(std::move(*states.palette->fault));
  if (states.palette->entries.empty()) return fail("NBT_PALETTE_INVALID", "Block-state palette must not be empty.");
  out.block_palette = std::move(states.palette->entries);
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

Read judge_biomes(RawPaletted& biomes, DecodedSection& out) {
  if (!biomes.compound) return fail("NBT_BIOMES_INVALID", "Chunk section biomes is not a compound.");
  if (!biomes.palette || !biomes.palette->list) return fail("NBT_BIOME_PALETTE_MISSING", "Chunk section has no biome palette.");
  if (biomes.palette->fault) return std::unexpected(std::move(*biomes.palette->fault));
  out.biome_palette = std::move(biomes.palette->entries);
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

// The game refuses the whole chunk for a light array of another length,
// whatever the section's Y.
Read judge_light(std::optional<NbtValue>& value, const char* key, std::int32_t y,
                 std::optional<std::vector<std::uint8_t>>& out) {
  if (!value) return {};
  if (!value->bytes()) return fail("NBT_LIGHT_DATA_INVALID", std::string(key) + " must be a byte array.");
  if (value->bytes()->size() != 2048) {
    return fail("NBT_LIGHT_DATA_INVALID", "section " + std::to_string(y) + " " + key + " must contain 2048 bytes.");
  }
  out = std::move(*value->bytes());
  return {};
}

}  // namespace

unsigned packed_entry_bits(std::size_t palette_size, unsigned min_bits) {
  return std::max(min_bits, palette_size <= 1 ? 0u : static_cast<unsigned>(std::bit_width(palette_size - 1)));
}

std::size_t block_data_words(std::size_t palette_size) { return packed_words(4096, palette_size, 4); }
std::size_t biome_data_words(std::size_t palette_size) { return packed_words(64, palette_size, 1); }

SurfaceDecodeError packed_data_truncated(bool biome) {
  return biome ? SurfaceDecodeError{"NBT_BIOME_DATA_TRUNCATED", "Packed biome data is truncated."}
               : SurfaceDecodeError{"NBT_BLOCK_DATA_TRUNCATED", "Packed block-state data is truncated."};
}

Result decode_chunk_sections(std::span<const std::uint8_t> payload, const ChunkDecodeOptions& options) {
  if (payload.empty()) return fail("NBT_TRUNCATED", "Chunk NBT ended unexpectedly.");
  if (payload[0] != 10) return fail("NBT_ROOT_INVALID", "Chunk NBT root is not a compound.");
  NbtReader reader(payload.subspan(1));
  reader.set_stop_check(options.stopped);
  if (auto name = reader.read_string(); !name) return std::unexpected(std::move(name.error()));

  Pass pass(reader);
  std::optional<NbtValue> light_on, light_populated, x_pos, z_pos, y_pos;
  std::optional<RawSectionList> lower_sections, upper_sections;  // "sections", "Sections"
  auto root = reader.read_compound(0, [&](std::uint8_t tag, std::string_view name) -> Read {
    if (name == "sections") return read_section_list(pass, tag, 1, lower_sections.emplace());
    if (name == "Sections") return read_section_list(pass, tag, 1, upper_sections.emplace());
    if (name == "isLightOn") return pass.keep(tag, 1, light_on, kIntegerTags);
    if (name == "LightPopulated") return pass.keep(tag, 1, light_populated, kIntegerTags);
    if (name == "xPos") return pass.keep(tag, 1, x_pos, kIntegerTags);
    if (name == "zPos") return pass.keep(tag, 1, z_pos, kIntegerTags);
    if (name == "yPos") return pass.keep(tag, 1, y_pos, kIntegerTags);
    return reader.skip_value(tag, 1);
  });
  if (!root) return std::unexpected(std::move(root.error()));

  DecodedChunk chunk;
  auto flag = integer_flag(light_on);
  if (!flag) flag = integer_flag(light_populated);
  chunk.light_complete = flag.value_or(false);
  chunk.x_pos = integer_of(x_pos);
  chunk.z_pos = integer_of(z_pos);
  // The dimension's sections, none below the chunk's own lowest where it
  // says so: blocks outside them are not the game's.
  chunk.heights = options.heights;
  chunk.heights.min = std::max(chunk.heights.min, integer_of(y_pos).value_or(kMinSectionY));

  std::vector<RawSection>* sections = nullptr;
  if (lower_sections && *lower_sections) sections = &**lower_sections;
  if (!sections && upper_sections && *upper_sections) sections = &**upper_sections;
  if (!sections) return fail("NBT_SECTIONS_MISSING", "Chunk has no sections list.");

  // The game fills its sections in list order, so of two with one Y inside
  // the heights the later one stands, also one without block states (air).
  std::array<std::int32_t, kMaxSectionY - kMinSectionY + 1> last_listed;
  last_listed.fill(-1);
  for (std::size_t i = 0; i < sections->size(); ++i) {
    const auto y = integer_of((*sections)[i].y);
    if (y && chunk.heights.contains(*y) && *y >= kMinSectionY && *y <= kMaxSectionY) {
      last_listed[std::size_t(*y - kMinSectionY)] = static_cast<std::int32_t>(i);
    }
  }

  chunk.sections.reserve(sections->size());
  for (std::size_t i = 0; i < sections->size(); ++i) {
    RawSection& raw = (*sections)[i];
    if (!raw.y || !raw.y->is_integer()) return fail("NBT_SECTION_INVALID", "Chunk section has no integer Y.");
    DecodedSection out;
    out.y = raw.y->integer();
    bool kept = false;
    if (raw.block_states) {
      if (out.y < kMinSectionY || out.y > kMaxSectionY) {
        return fail("NBT_SECTION_INVALID",
                    "Chunk section Y " + std::to_string(out.y) + " lies outside the heights a world can have.");
      }
      if (!chunk.heights.contains(out.y)) {
        chunk.ignored_y.push_back(out.y);  // never loaded, so never judged
      } else {
        if (auto ok = judge_block_states(*raw.block_states, out); !ok) return std::unexpected(std::move(ok.error()));
        if (raw.biomes) {
          if (auto ok = judge_biomes(*raw.biomes, out); !ok) return std::unexpected(std::move(ok.error()));
        }
        kept = last_listed[std::size_t(out.y - kMinSectionY)] == static_cast<std::int32_t>(i);
      }
    }
    if (auto ok = judge_light(raw.sky_light, "SkyLight", out.y, out.sky_light); !ok) {
      return std::unexpected(std::move(ok.error()));
    }
    if (auto ok = judge_light(raw.block_light, "BlockLight", out.y, out.block_light); !ok) {
      return std::unexpected(std::move(ok.error()));
    }
    if (kept) chunk.sections.push_back(std::move(out));
  }
  return chunk;
}

Result decode_chunk_at(std::span<const std::uint8_t> payload, std::int32_t chunk_x, std::int32_t chunk_z,
                       const ChunkDecodeOptions& options) {
  auto chunk = decode_chunk_sections(payload, options);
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
