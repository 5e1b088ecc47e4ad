#pragma once
// The blocks of one chunk column over 1 to 128 sections, as handed between
// block sources, the mesher and the page: palettes of block-state and biome
// names, indices packed densely (entries straddle words, unlike the chunk
// format), light of present sections, and an identity naming the data the
// tile was cut from. The page reads the "QRNBTV1" binary form.

#include <cstdint>
#include <expected>
#include <span>
#include <string>
#include <string_view>
#include <vector>

namespace strandel {

inline constexpr std::uint8_t kTileSourceWorld = 0;
inline constexpr std::uint8_t kTileSourcePreview = 1;
inline constexpr std::uint16_t kMaxTileSections = 128;
inline constexpr std::size_t kMaxTilePalette = 65536;
inline constexpr std::size_t kMaxTileIdentityText = 4096;
inline constexpr std::size_t kMaxTilePaletteEntry = 16384;
inline constexpr std::size_t kMaxTileVector = 4194304;
inline constexpr std::size_t kMaxTileBytes = 33554432;

struct BlockVolumeTileIdentity {
  std::uint8_t source_kind = kTileSourceWorld;
  std::uint8_t lod = 0;
  std::uint64_t generation_id = 0;
  std::int32_t chunk_x = 0;
  std::int32_t chunk_z = 0;
  std::int32_t min_section_y = 0;
  std::uint16_t section_count = 0;
  std::string source_revision;
  std::string source_fingerprint;
  std::string resource_revision;
  std::string dimension_id;
};

struct BlockVolumeTileV1 {
  BlockVolumeTileIdentity identity;
  std::vector<std::string> block_palette;
  std::vector<std::uint64_t> section_presence;  // bit i of word i / 64: slot i present
  std::vector<std::uint64_t> block_indices;     // 4096 per present section, (y * 16 + z) * 16 + x
  std::vector<std::uint8_t> sky_light;          // 2048 per present section
  std::vector<std::uint8_t> block_light;
  std::vector<std::string> biome_palette;
  std::vector<std::uint64_t> biome_indices;     // 64 per present section, (y * 4 + z) * 4 + x
  bool light_complete = false;

  std::expected<void, std::string> validate() const;
  // Validates first; the bytes never exceed kMaxTileBytes.
  std::expected<std::vector<std::uint8_t>, std::string> encode_binary() const;
};

// max(1, bit length of n - 1) for 1..65,536 entries.
std::expected<unsigned, std::string> bits_for_palette(std::size_t n);
std::expected<std::vector<std::uint64_t>, std::string> pack_palette_indices(std::span<const std::uint32_t> indices,
                                                                            unsigned bits);
std::expected<std::vector<std::uint32_t>, std::string> unpack_palette_indices(std::span<const std::uint64_t> words,
                                                                              std::size_t count, unsigned bits);
// label: "block-state" or "biome".
std::expected<void, std::string> validate_packed_indices(std::span<const std::uint64_t> words, std::size_t count,
                                                         unsigned bits, std::size_t palette_size,
                                                         std::string_view label);

// One present section before the tile's palettes exist: its names through
// a palette of its own (entries no index uses are left out of the tile).
struct TileSectionDraft {
  std::size_t slot = 0;
  std::vector<std::string> block_names;
  std::vector<std::uint32_t> blocks;  // 4096 indices into block_names
  std::vector<std::string> biome_names;
  std::vector<std::uint32_t> biomes;  // 64 indices into biome_names
  std::vector<std::uint8_t> sky_light;    // 2048 bytes
  std::vector<std::uint8_t> block_light;  // 2048 bytes
};

// The tile of the drafts (ascending slots): palettes sorted by bytes
// without duplicates, checked as validate() checks them, indices packed at
// the palettes' widths. Without drafts the palettes are the single given
// names.
std::expected<BlockVolumeTileV1, std::string> assemble_tile(BlockVolumeTileIdentity identity,
                                                            const std::vector<TileSectionDraft>& sections,
                                                            std::string empty_block, std::string empty_biome,
                                                            bool light_complete);

// Little-endian, length-prefixed fields; each writer checks its limit.
namespace BinaryWriter {
std::expected<void, std::string> string(std::vector<std::uint8_t>& out, std::string_view text, std::size_t max_bytes);
std::expected<void, std::string> string_vec(std::vector<std::uint8_t>& out, std::span<const std::string> texts);
std::expected<void, std::string> u64_vec(std::vector<std::uint8_t>& out, std::span<const std::uint64_t> words);
std::expected<void, std::string> byte_vec(std::vector<std::uint8_t>& out, std::span<const std::uint8_t> bytes);
}  // namespace BinaryWriter

}  // namespace strandel
