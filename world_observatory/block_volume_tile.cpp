/*
 * Builds, checks and serialises the block data of one chunk column. Section drafts with palettes
 * of their own are merged into one sorted block palette and one biome palette, their indices are
 * rewritten to match, and the results are packed into 64-bit words. Encoding first runs the full
 * validation, which unpacks the words again to check each index against its palette, and then
 * writes the fields in a fixed order that a reader has to follow. Data is stored for present
 * sections only, so the presence bits are the key to which section a run of indices or light
 * belongs to. Errors travel as returned strings; nothing here throws on purpose.
 */
#include "world_observatory/block_volume_tile.hpp"

#include <algorithm>
#include <bit>
#include <limits>
#include <set>

#include "common/text.hpp"

namespace strandel {

namespace {

// The result converts to an expected of whatever value type the caller returns, which keeps the
// checks to one line.
std::unexpected<std::string> fail(std::string message) { return std::unexpected(std::move(message)); }

// Writes the low bytes first: 0x1234 with two bytes gives 34 12. Higher bytes are dropped without
// notice, so lengths must be checked against the field width before the call.
void put_le(std::vector<std::uint8_t>& out, std::uint64_t v, int bytes) {
  for (int i = 0; i < bytes; ++i) out.push_back(static_cast<std::uint8_t>(v >> (8 * i)));
}

std::expected<void, std::string> check_palette(const std::vector<std::string>& palette, std::string_view label) {
  if (palette.empty() || palette.size() > kMaxTilePalette) {
    return fail("Block volume tile " + std::string(label) + " palette size is invalid.");
  }
  for (const auto& entry : palette) {
    // Blankness is judged on the trimmed name, but the length limit counts the untrimmed bytes.
    if (trim_white_space(entry).empty() || entry.size() > kMaxTilePaletteEntry) {
      return fail("Block volume tile " + std::string(label) + " palette contains an invalid entry.");
    }
  }
  return {};
}

// count * bits, or nothing on overflow.
std::expected<std::uint64_t, std::string> packed_bits(std::size_t count, unsigned bits) {
  // The 1 to 32 range is what the packing code relies on: its shifts stay below 64, an entry
  // touches at most two words, and an unpacked value fits 32 bits.
  if (bits < 1 || bits > 32) return fail("Packed palette bit width is invalid.");
  std::uint64_t total = 0;
  if (__builtin_mul_overflow(std::uint64_t(count), std::uint64_t(bits), &total)) {
    return fail("Packed palette length overflowed.");
  }
  return total;
}

}  // namespace

std::expected<unsigned, std::string> bits_for_palette(std::size_t n) {
  if (n == 0 || n > kMaxTilePalette) return fail("Palette size is outside the supported range.");
  // 1 entry would need 0 bits and is raised to 1; 2 entries take 1 bit, 3 take 2, 16 take 4, 17
  // take 5 and 65,536 take 16.
  return std::max(1u, static_cast<unsigned>(std::bit_width(n - 1)));
}

std::expected<std::vector<std::uint64_t>, std::string> pack_palette_indices(std::span<const std::uint32_t> indices,
                                                                            unsigned bits) {
  auto total = packed_bits(indices.size(), bits);
  if (!total) return std::unexpected(std::move(total.error()));
  // Rounds up without adding 63 first, which could wrap for a total near the 64-bit limit. 13
  // entries of 5 bits are 65 bits, so 1 word plus 1 for the remainder.
  std::vector<std::uint64_t> words(*total / 64 + (*total % 64 != 0));
  for (std::size_t k = 0; k < indices.size(); ++k) {
    const std::uint64_t v = indices[k];
    // A value that is too wide would spill into its neighbour's bits, since the words are combined
    // with OR.
    if ((v >> bits) != 0) {
      return fail("Palette index " + std::to_string(v) + " does not fit in " + std::to_string(bits) + " bits.");
    }
    const std::uint64_t p = std::uint64_t(k) * bits;
    const std::size_t w = p / 64;
    const unsigned s = p % 64;
    words[w] |= v << s;
    // The entry straddles two words. With 5 bits, entry 12 starts at bit 60: its low 4 bits go to
    // word 0 and v >> 4 to word 1. Here s is at least 33, so the shift is 1 to 31, and the next
    // word exists because the total counted these bits.
    if (s + bits > 64) words[w + 1] |= v >> (64 - s);
  }
  return words;
}

std::expected<std::vector<std::uint32_t>, std::string> unpack_palette_indices(std::span<const std::uint64_t> words,
                                                                              std::size_t count, unsigned bits) {
  auto total = packed_bits(count, bits);
  if (!total) return std::unexpected(std::move(total.error()));
  // The exact match keeps the reads below in range and is made before the output is allocated.
  if (words.size() != *total / 64 + (*total % 64 != 0)) return fail("Packed palette word count is invalid.");
  const std::uint64_t mask = (std::uint64_t(1) << bits) - 1;
  std::vector<std::uint32_t> out(count);
  for (std::size_t k = 0; k < count; ++k) {
    const std::uint64_t p = std::uint64_t(k) * bits;
    const std::size_t w = p / 64;
    const unsigned s = p % 64;
    std::uint64_t v = words[w] >> s;
    // Brings in the high part from the next word, along with bits of later entries, which the mask
    // then removes.
    if (s + bits > 64) v |= words[w + 1] << (64 - s);
    out[k] = static_cast<std::uint32_t>(v & mask);
  }
  return out;
}

std::expected<void, std::string> validate_packed_indices(std::span<const std::uint64_t> words, std::size_t count,
                                                         unsigned bits, std::size_t palette_size,
                                                         std::string_view label) {
  auto indices = unpack_palette_indices(words, count, bits);
  if (!indices) return std::unexpected(std::move(indices.error()));
  // The width can express more values than the palette has: 5 names need 3 bits, so 5, 6 and 7
  // would unpack cleanly yet point past the end.
  for (std::uint32_t index : *indices) {
    if (index >= palette_size) {
      return fail("Block volume tile packed " + std::string(label) + " index is outside its palette.");
    }
  }
  return {};
}

// The order of checks matters, as later ones lean on earlier ones. Only blank identity texts are
// refused here; their maximum length is enforced by the string writer during encoding.
std::expected<void, std::string> BlockVolumeTileV1::validate() const {
  for (const std::string* text : {&identity.source_revision, &identity.source_fingerprint,
                                  &identity.resource_revision, &identity.dimension_id}) {
    if (trim_white_space(*text).empty()) return fail("Block volume tile identity is incomplete.");
  }
  const std::size_t sections = identity.section_count;
  if (sections < 1 || sections > kMaxTileSections) {
    return fail("Block volume tile section count is outside the supported range.");
  }
  // One bit per section slot, rounded up to words: 24 slots take 1 word, 65 take 2. With at least
  // one section this also guarantees that back() below has a word to read.
  if (section_presence.size() != (sections + 63) / 64) {
    return fail("Block volume tile section-presence length is invalid.");
  }
  if (auto ok = check_palette(block_palette, "block-state"); !ok) return ok;
  if (auto ok = check_palette(biome_palette, "biome"); !ok) return ok;
  // Bounds the vectors before the index checks unpack them into new memory. The limit counts
  // elements, so words for indices and bytes for light.
  if (block_indices.size() > kMaxTileVector || biome_indices.size() > kMaxTileVector ||
      sky_light.size() > kMaxTileVector || block_light.size() > kMaxTileVector) {
    return fail("Block volume tile payload exceeds a bounded vector limit.");
  }
  // For 24 sections, bits 24 to 63 of the last word must be zero. A multiple of 64 uses the whole
  // last word, where a shift by 0 would reject valid bits.
  if (sections % 64 != 0 && (section_presence.back() >> (sections % 64)) != 0) {
    return fail("Block volume tile section presence exceeds its declared range.");
  }
  std::uint64_t present = 0;
  for (std::uint64_t word : section_presence) present += std::popcount(word);
  // Keeps present * 4096 below 2^64, as 2^52 * 2^12 is exactly 2^64.
  if (present >= (std::uint64_t(1) << 52)) return fail("Block volume tile block count overflowed.");
  auto b = bits_for_palette(block_palette.size());
  if (!b) return std::unexpected(std::move(b.error()));
  auto m = bits_for_palette(biome_palette.size());
  if (!m) return std::unexpected(std::move(m.error()));
  // With no section present the expected count is 0, so the index vectors must be empty, though
  // the palettes may not be.
  if (auto ok = validate_packed_indices(block_indices, present * 4096, *b, block_palette.size(), "block-state"); !ok) {
    return ok;
  }
  if (auto ok = validate_packed_indices(biome_indices, present * 64, *m, biome_palette.size(), "biome"); !ok) {
    return ok;
  }
  // Half a byte of light for each of a section's 4096 blocks. The length is required whatever
  // light_complete says.
  if (sky_light.size() != present * 2048 || block_light.size() != present * 2048) {
    return fail("Block volume tile light payload length is invalid.");
  }
  return {};
}

namespace {

// The names the drafts' indices reach, sorted, and per draft the map from
// its own palette to the merged one.
std::vector<std::string> merged_palette(const std::vector<TileSectionDraft>& sections,
                                        std::vector<std::string> TileSectionDraft::*names,
                                        std::vector<std::uint32_t> TileSectionDraft::*indices,
                                        std::vector<std::vector<std::uint32_t>>& remap) {
  // The set removes duplicates across drafts and sorts by bytes. It holds views into the drafts'
  // strings, so these must stay put until the palette is copied out.
  std::set<std::string_view> used;
  for (const auto& section : sections) {
    // Spares the set a lookup for each of the thousands of repeated indices. An index must be
    // below its draft's palette size, as it is used directly as a subscript.
    std::vector<bool> seen((section.*names).size());
    for (std::uint32_t i : section.*indices) {
      if (!seen[i]) seen[i] = true, used.insert((section.*names)[i]);
    }
  }
  std::vector<std::string> palette(used.begin(), used.end());
  remap.clear();
  for (const auto& section : sections) {
    auto& map = remap.emplace_back((section.*names).size());
    for (std::size_t i = 0; i < map.size(); ++i) {
      // The binary search works because the palette is sorted in the same byte order. A name no
      // index uses gets a meaningless position: with "air" and "stone" merged, an unused "dirt"
      // maps to 1. That is harmless, since only used indices are looked up.
      auto at = std::lower_bound(palette.begin(), palette.end(), (section.*names)[i]);
      map[i] = static_cast<std::uint32_t>(at - palette.begin());
    }
  }
  return palette;
}

}  // namespace

std::expected<BlockVolumeTileV1, std::string> assemble_tile(BlockVolumeTileIdentity identity,
                                                            const std::vector<TileSectionDraft>& sections,
                                                            std::string empty_block, std::string empty_biome,
                                                            bool light_complete) {
  BlockVolumeTileV1 tile;
  std::vector<std::vector<std::uint32_t>> block_map, biome_map;
  tile.block_palette = merged_palette(sections, &TileSectionDraft::block_names, &TileSectionDraft::blocks, block_map);
  tile.biome_palette = merged_palette(sections, &TileSectionDraft::biome_names, &TileSectionDraft::biomes, biome_map);
  // Without drafts the merged palettes are empty, which the palette check refuses, so each gets
  // one name.
  if (sections.empty()) {
    tile.block_palette = {std::move(empty_block)};
    tile.biome_palette = {std::move(empty_biome)};
  }
  if (auto ok = check_palette(tile.block_palette, "block-state"); !ok) return std::unexpected(ok.error());
  if (auto ok = check_palette(tile.biome_palette, "biome"); !ok) return std::unexpected(ok.error());
  auto b = bits_for_palette(tile.block_palette.size());
  if (!b) return std::unexpected(std::move(b.error()));
  auto m = bits_for_palette(tile.biome_palette.size());
  if (!m) return std::unexpected(std::move(m.error()));

  tile.section_presence.assign((identity.section_count + 63) / 64, 0);
  std::vector<std::uint32_t> blocks, biomes;
  blocks.reserve(sections.size() * 4096);
  biomes.reserve(sections.size() * 64);
  tile.sky_light.reserve(sections.size() * 2048);
  tile.block_light.reserve(sections.size() * 2048);
  for (std::size_t s = 0; s < sections.size(); ++s) {
    const auto& section = sections[s];
    // Slot 70 sets bit 6 of word 1. Slots must lie below the section count, which sizes this
    // vector.
    tile.section_presence[section.slot / 64] |= std::uint64_t(1) << (section.slot % 64);
    // Data is appended in draft order, while a reader matches it to the set bits from low to high,
    // hence the need for ascending slots. A repeated slot would set one bit but add two sections
    // of data.
    for (std::uint32_t i : section.blocks) blocks.push_back(block_map[s][i]);
    for (std::uint32_t i : section.biomes) biomes.push_back(biome_map[s][i]);
    tile.sky_light.insert(tile.sky_light.end(), section.sky_light.begin(), section.sky_light.end());
    tile.block_light.insert(tile.block_light.end(), section.block_light.begin(), section.block_light.end());
  }
  // Packed in one run over the sections, so a section's first entry need not start on a word
  // boundary when the width times the count before it is no multiple of 64.
  auto packed_blocks = pack_palette_indices(blocks, *b);
  if (!packed_blocks) return std::unexpected(std::move(packed_blocks.error()));
  auto packed_biomes = pack_palette_indices(biomes, *m);
  if (!packed_biomes) return std::unexpected(std::move(packed_biomes.error()));
  tile.block_indices = std::move(*packed_blocks);
  tile.biome_indices = std::move(*packed_biomes);
  tile.identity = std::move(identity);
  tile.light_complete = light_complete;
  // Identity texts, section count and light lengths have not been checked at this point;
  // encode_binary() does that through validate().
  return tile;
}

namespace BinaryWriter {

// A 4-byte length and the raw bytes, with no terminator. The check precedes the first write, so a
// refused string leaves the buffer unchanged.
std::expected<void, std::string> string(std::vector<std::uint8_t>& out, std::string_view text, std::size_t max_bytes) {
  if (text.size() > max_bytes || text.size() > std::numeric_limits<std::uint32_t>::max()) {
    return fail("Block volume tile string exceeds its bounded length.");
  }
  put_le(out, text.size(), 4);
  out.insert(out.end(), text.begin(), text.end());
  return {};
}

std::expected<void, std::string> string_vec(std::vector<std::uint8_t>& out, std::span<const std::string> texts) {
  if (texts.size() > std::numeric_limits<std::uint32_t>::max()) return fail("Block volume tile palette length overflowed.");
  put_le(out, texts.size(), 4);
  for (const auto& text : texts) {
    // A failure here leaves the count and earlier strings in the buffer, so the caller has to
    // discard it, as encode_binary() does.
    if (auto ok = string(out, text, kMaxTilePaletteEntry); !ok) return ok;
  }
  return {};
}

std::expected<void, std::string> u64_vec(std::vector<std::uint8_t>& out, std::span<const std::uint64_t> words) {
  if (words.size() > std::numeric_limits<std::uint32_t>::max()) return fail("Block volume tile vector length overflowed.");
  // The prefix counts words, not bytes: two words take 4 + 16 bytes.
  put_le(out, words.size(), 4);
  for (std::uint64_t word : words) put_le(out, word, 8);
  return {};
}

std::expected<void, std::string> byte_vec(std::vector<std::uint8_t>& out, std::span<const std::uint8_t> bytes) {
  if (bytes.size() > std::numeric_limits<std::uint32_t>::max()) return fail("Block volume tile byte length overflowed.");
  put_le(out, bytes.size(), 4);
  out.insert(out.end(), bytes.begin(), bytes.end());
  return {};
}

}  // namespace BinaryWriter

std::expected<std::vector<std::uint8_t>, std::string> BlockVolumeTileV1::encode_binary() const {
  if (auto ok = validate(); !ok) return std::unexpected(std::move(ok.error()));
  std::vector<std::uint8_t> out;
  // Only an estimate to limit regrowth. Sky light counts twice because validation has shown block
  // light to be equally long; palette text is not included.
  out.reserve(256 + block_indices.size() * 8 + biome_indices.size() * 8 + sky_light.size() * 2);
  // The length of 8 takes in the literal's terminating zero after its 7 characters. With the fixed
  // fields that follow, the first string starts at byte 32.
  for (char c : std::string_view("QRNBTV1", 8)) out.push_back(static_cast<std::uint8_t>(c));
  out.push_back(identity.source_kind);
  out.push_back(identity.lod);
  put_le(out, identity.generation_id, 8);
  // Negative coordinates go out as two's complement, so -1 becomes four FF bytes and must be read
  // back as signed.
  put_le(out, static_cast<std::uint32_t>(identity.chunk_x), 4);
  put_le(out, static_cast<std::uint32_t>(identity.chunk_z), 4);
  put_le(out, static_cast<std::uint32_t>(identity.min_section_y), 4);
  put_le(out, identity.section_count, 2);
  for (const std::string* text : {&identity.source_revision, &identity.source_fingerprint,
                                  &identity.resource_revision, &identity.dimension_id}) {
    if (auto ok = BinaryWriter::string(out, *text, kMaxTileIdentityText); !ok) return std::unexpected(ok.error());
  }
  std::expected<void, std::string> ok;
  // Runs left to right and stops at the first failure, with its error left in ok. Reordering these
  // calls changes the binary layout.
  if (!(ok = BinaryWriter::string_vec(out, block_palette)) || !(ok = BinaryWriter::u64_vec(out, section_presence)) ||
      !(ok = BinaryWriter::u64_vec(out, block_indices)) || !(ok = BinaryWriter::byte_vec(out, sky_light)) ||
      !(ok = BinaryWriter::byte_vec(out, block_light)) || !(ok = BinaryWriter::string_vec(out, biome_palette)) ||
      !(ok = BinaryWriter::u64_vec(out, biome_indices))) {
    return std::unexpected(std::move(ok.error()));
  }
  out.push_back(light_complete ? 1 : 0);
  // Needed besides the per-field limits, which together allow far more: a full palette of longest
  // names alone would be 65,536 * 16,384 bytes, or 1 GiB.
  if (out.size() > kMaxTileBytes) return fail("Block volume tile exceeds the binary transport limit.");
  return out;
}

}  // namespace strandel
