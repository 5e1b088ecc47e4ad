#include "world_observatory/chunk_sections.hpp"

#include "common/text.hpp"
#include "world_observatory/nbt.hpp"

namespace strandel {

namespace {

using Result = std::expected<DecodedChunk, SurfaceDecodeError>;

std::unexpected<SurfaceDecodeError> fail(const char* code, std::string message) {
  return std::unexpected(SurfaceDecodeError{code, std::move(message)});
}

// A list whose elements are all compounds (an empty one too).
const NbtList* compound_list(const NbtValue* value) {
  if (!value) return nullptr;
  const NbtList* list = value->list();
  if (!list) return nullptr;
  for (const auto& item : *list) {
    if (!item.compound()) return nullptr;
  }
  return list;
}

std::optional<bool> integer_flag(const NbtValue* value) {
  if (!value || !value->is_integer()) return std::nullopt;
  return value->integer() != 0;
}

std::expected<void, SurfaceDecodeError> read_block_states(const NbtValue& states, DecodedSection& out) {
  if (!states.compound()) return fail("NBT_BLOCK_STATES_INVALID", "Chunk section block_states is not a compound.");
  const NbtValue* palette = states.find("palette");
  const NbtList* entries = palette ? palette->list() : nullptr;
  if (!entries) return fail("NBT_PALETTE_MISSING", "Chunk section has no block-state palette.");
  if (entries->empty()) return fail("NBT_PALETTE_INVALID", "Block-state palette must not be empty.");
  out.block_palette.reserve(entries->size());
  for (const auto& entry : *entries) {
    auto text = canonical_block_state(entry);
    if (!text) return std::unexpected(std::move(text.error()));
    out.block_palette.push_back(std::move(*text));
  }
  if (const NbtValue* data = states.find("data")) {
    if (!data->longs()) return fail("NBT_BLOCK_DATA_INVALID", "Block-state data must be a long array.");
    out.block_data = *data->longs();
  }
  if (out.block_palette.size() > 1 && out.block_data.empty()) {
    return fail("NBT_BLOCK_DATA_MISSING", "Multi-value block-state palette has no packed data.");
  }
  return {};
}

std::expected<void, SurfaceDecodeError> read_biomes(const NbtValue& biomes, DecodedSection& out) {
  if (!biomes.compound()) return fail("NBT_BIOMES_INVALID", "Chunk section biomes is not a compound.");
  const NbtValue* palette = biomes.find("palette");
  const NbtList* entries = palette ? palette->list() : nullptr;
  if (!entries) return fail("NBT_BIOME_PALETTE_MISSING", "Chunk section has no biome palette.");
  for (const auto& entry : *entries) {
    std::string_view name = entry.string() ? trim_white_space(*entry.string()) : std::string_view();
    if (name.empty()) return fail("NBT_BIOME_PALETTE_INVALID", "Biome palette entries must be non-empty strings.");
    out.biome_palette.emplace_back(name);
  }
  if (out.biome_palette.empty()) return fail("NBT_BIOME_PALETTE_INVALID", "Biome palette must not be empty.");
  if (const NbtValue* data = biomes.find("data")) {
    if (!data->longs()) return fail("NBT_BIOME_DATA_INVALID", "Biome data must be a long array.");
    out.biome_data = *data->longs();
  }
  if (out.biome_palette.size() > 1 && out.biome_data.empty()) {
    return fail("NBT_BIOME_DATA_MISSING", "Multi-value biome palette has no packed data.");
  }
  return {};
}

std::expected<void, SurfaceDecodeError> read_light(const NbtValue& section, const char* key,
                                                   std::optional<std::vector<std::uint8_t>>& out) {
  const NbtValue* value = section.find(key);
  if (!value) return {};
  if (!value->bytes()) return fail("NBT_LIGHT_DATA_INVALID", std::string(key) + " must be a byte array.");
  out = *value->bytes();
  return {};
}

}  // namespace

Result decode_chunk_sections(std::span<const std::uint8_t> payload) {
  if (payload.empty()) return fail("NBT_TRUNCATED", "Chunk NBT ended unexpectedly.");
  if (payload[0] != 10) return fail("NBT_ROOT_INVALID", "Chunk NBT root is not a compound.");
  NbtReader reader(payload.subspan(1));
  if (auto name = reader.read_string(); !name) return std::unexpected(std::move(name.error()));
  auto root = reader.read_value(10, 0);
  if (!root) return std::unexpected(std::move(root.error()));

  DecodedChunk chunk;
  auto flag = integer_flag(root->find("isLightOn"));
  if (!flag) flag = integer_flag(root->find("LightPopulated"));
  chunk.light_complete = flag.value_or(false);

  const NbtList* sections = compound_list(root->find("sections"));
  if (!sections) sections = compound_list(root->find("Sections"));
  if (!sections) return fail("NBT_SECTIONS_MISSING", "Chunk has no sections list.");

  for (const auto& section : *sections) {
    const NbtValue* y = section.find("Y");
    if (!y || !y->is_integer()) return fail("NBT_SECTION_INVALID", "Chunk section has no integer Y.");
    const NbtValue* states = section.find("block_states");
    if (!states) continue;
    DecodedSection out;
    out.y = y->integer();
    if (auto ok = read_block_states(*states, out); !ok) return std::unexpected(std::move(ok.error()));
    if (const NbtValue* biomes = section.find("biomes")) {
      if (auto ok = read_biomes(*biomes, out); !ok) return std::unexpected(std::move(ok.error()));
    }
    if (auto ok = read_light(section, "SkyLight", out.sky_light); !ok) return std::unexpected(std::move(ok.error()));
    if (auto ok = read_light(section, "BlockLight", out.block_light); !ok) {
      return std::unexpected(std::move(ok.error()));
    }
    chunk.sections.push_back(std::move(out));
  }
  return chunk;
}

}  // namespace strandel
