/*
 * Turns stored Anvil chunks into block-volume tiles. A payload is decoded into sections, the
 * palette indices of every section with non-air blocks in range are unpacked and checked, and the
 * drafts are assembled into one tile. Both batch loaders share a parallel reader: the generated
 * path scans coverage before and after it and drops the tiles when the scans disagree, while the
 * disposable path runs no scan. The single-chunk loader is a generated batch of one, encoded.
 * Faults travel as message strings, and one failing chunk fails its whole batch.
 */
#include "world_observatory/world_block_volume.hpp"

#include <algorithm>
#include <bit>
#include <limits>

#include "common/text.hpp"
#include "world_observatory/chunk_sections.hpp"
#include "world_observatory/coverage.hpp"
#include "world_observatory/level_dat.hpp"
#include "world_observatory/region_file.hpp"
#include "world_observatory/world_reads.hpp"

namespace strandel {

namespace {

std::unexpected<std::string> fail(std::string message) { return std::unexpected(std::move(message)); }

// Chunk-format entries (no straddling) as indices below the palette size.
// `count` entries at width max(min_bits, bit length of n - 1).
// `biome` names the array in the truncation fault.
std::expected<std::vector<std::uint32_t>, std::string> unpack_chunk_entries(const std::vector<std::int64_t>& data,
                                                                           std::size_t palette_size, std::size_t count,
                                                                           unsigned min_bits, bool biome,
                                                                           const std::string& out_of_palette) {
  // A one-entry palette leaves nothing to choose, so every entry is index 0 and the packed data is
  // not looked at; it may be empty.
  if (palette_size == 1) return std::vector<std::uint32_t>(count, 0);
  const unsigned bits = packed_entry_bits(palette_size, min_bits);
  // Indices are returned as 32-bit values, and the mask below needs a shift smaller than 64.
  if (bits > 32) return fail("NBT_BLOCK_DATA_INVALID: Packed block-state bit width is invalid.");
  // Entries never cross a word, so leftover high bits stay unused. A palette of 17 names needs 5
  // bits (16 is 10000 in binary), which gives 12 entries per word with 4 bits spare, and 342 words
  // for 4096 entries.
  const std::size_t per_word = 64 / bits;
  const std::uint64_t mask = (std::uint64_t(1) << bits) - 1;
  std::vector<std::uint32_t> out(count);
  for (std::size_t i = 0; i < count; ++i) {
    // Checked per entry, so data that is too short fails at the first entry it lacks, while words
    // past the last entry are ignored.
    if (i / per_word >= data.size()) return fail(transport_message(packed_data_truncated(biome)));
    // With 5-bit entries, entry 13 lies in word 1 (13 / 12) at bit 5 (13 % 12 * 5).
    const std::uint64_t value = (static_cast<std::uint64_t>(data[i / per_word]) >> ((i % per_word) * bits)) & mask;
    // A width can express more than the palette holds: 5 bits reach 31, but with 17 names the
    // values 17 to 31 are faults. Callers index the palette with the result unchecked and rely on
    // this test.
    if (value >= palette_size) return fail(out_of_palette + std::to_string(value) + " is outside the palette.");
    out[i] = static_cast<std::uint32_t>(value);
  }
  return out;
}

// The name may carry block-state properties in brackets, which are cut off first. Without a
// bracket, find gives npos and substr keeps the whole name.
bool is_air(std::string_view name) {
  name = name.substr(0, name.find('['));
  return name == "minecraft:air" || name == "minecraft:cave_air" || name == "minecraft:void_air";
}

std::string canonical_error(std::string_view what, const std::error_code& error) {
  return std::string(what) + error.message();
}

// The region folder under the canonical root, or the message.
std::expected<std::pair<std::filesystem::path, std::filesystem::path>, std::string> region_folder(
    const std::filesystem::path& world_root, std::string_view region_root, std::string_view resolve_prefix) {
  // canonical fails for a path that does not exist, so a missing world folder is reported here,
  // before the region root is validated.
  std::error_code error;
  auto canonical = std::filesystem::canonical(world_root, error);
  if (error) return fail(canonical_error(resolve_prefix, error));
  auto relative = validate_region_root(region_root);
  if (!relative) return std::unexpected(std::move(relative.error()));
  auto folder = canonical / *relative;
  return std::pair{std::move(canonical), std::move(folder)};
}

// Reads and decodes each chunk of the set on the workers of `control`;
// missing chunks are skipped, and the first failure in set order fails all.
template <typename IdentityOf>
std::expected<std::vector<BlockVolumeTileV1>, std::string> read_tiles(const std::filesystem::path& root,
                                                                      const std::filesystem::path& folder,
                                                                      std::string_view dimension_id,
                                                                      const ChunkSet& chunks, IdentityOf identity_of,
                                                                      const ChunkReadControl& control) {
  // The options hold a pointer to control.stopped, so `control` must outlive the read. It does,
  // because read_chunk_payloads returns only when the work is over.
  const ChunkDecodeOptions options{world_section_range(root, dimension_id), &control.stopped};
  const std::vector<ChunkPosition> list(chunks.begin(), chunks.end());
  // One slot per chunk, sized up front, so workers write separate elements without a lock. A fresh
  // slot holds an empty optional, which already means "not generated".
  std::vector<std::expected<std::optional<BlockVolumeTileV1>, std::string>> outcomes(list.size());
  const bool read = read_chunk_payloads(root, folder, list, control, [&](std::size_t i, ChunkPayload payload, std::size_t) {
    if (!payload) {
      outcomes[i] = fail(transport_message(std::move(payload.error())));
      return;
    }
    // The chunk was never generated: its slot keeps the empty default and adds no tile.
    if (!*payload) return;
    // The payload span is valid only during this call, so decoding has to finish here and cannot
    // be put off until after the read.
    auto tile = decode_generated_chunk_payload(identity_of(list[i].first, list[i].second), **payload, options);
    if (!tile) {
      outcomes[i] = std::unexpected(std::move(tile.error()));
      return;
    }
    outcomes[i] = std::move(*tile);
  });
  // Tested before the outcomes: a stop leaves untouched slots that would pass for missing chunks,
  // and may leave a decode fault that is only the stop itself.
  if (!read) return fail(kWorldReadStopped);
  std::vector<BlockVolumeTileV1> tiles;
  // Walking the slots in set order makes the reported fault independent of which worker finished
  // first. If chunks 2 and 5 both fail, the message is that of chunk 2.
  for (auto& outcome : outcomes) {
    if (!outcome) return std::unexpected(std::move(outcome.error()));
    if (*outcome) tiles.push_back(std::move(**outcome));
  }
  return tiles;
}

#ifdef STRANDEL_TEST_SEAMS
std::function<void()> after_tile_reads;
#endif

}  // namespace

#ifdef STRANDEL_TEST_SEAMS
void set_after_tile_reads_hook(std::function<void()> hook) { after_tile_reads = std::move(hook); }
void run_after_tile_reads_hook() {
  // Calling an empty std::function throws, so nothing runs until a hook is set.
  if (after_tile_reads) after_tile_reads();
}
#endif

std::expected<std::vector<std::uint8_t>, std::string> normalized_light(
    const std::optional<std::vector<std::uint8_t>>& stored, std::string_view name, std::int32_t section_y) {
  // Light takes four bits per block, so 4096 blocks fill 2048 bytes, and 0xFF puts the top level
  // 15 in both halves of each byte.
  if (!stored) return std::vector<std::uint8_t>(2048, 0xFF);
  // Only an absent array gets the default. A stored one of another length, even an empty one, is a
  // fault.
  if (stored->size() != 2048) {
    return fail("NBT_LIGHT_DATA_INVALID: section " + std::to_string(section_y) + " " + std::string(name) +
                " must contain 2048 bytes.");
  }
  return *stored;
}

std::expected<BlockVolumeTileV1, std::string> decode_generated_chunk_payload(BlockVolumeTileIdentity identity,
                                                                             std::span<const std::uint8_t> payload,
                                                                             const ChunkDecodeOptions& options) {
  // Preview identities are refused as well, which is why the disposable loader decodes under a
  // world identity and changes the kind back afterwards.
  if (identity.source_kind != kTileSourceWorld) {
    return fail("Generated Anvil decoding requires a generated tile identity.");
  }
  std::int32_t end_y = 0;
  // The section range is half open: a minimum of -4 with 24 sections gives end_y 20, so -4 to 19
  // belong to the tile. A wrapped end would make the range test below drop the wrong sections.
  if (__builtin_add_overflow(identity.min_section_y, std::int32_t(identity.section_count), &end_y)) {
    return fail("Block volume tile section range overflowed.");
  }
  auto decoded = decode_chunk_at(payload, identity.chunk_x, identity.chunk_z, options);
  if (!decoded) return fail(transport_message(std::move(decoded.error())));
  auto& sections = decoded->sections;
  // Ascending order lets the search below find the lowest section first. The stable sort keeps
  // sections of equal y in stored order, so the result is repeatable.
  std::stable_sort(sections.begin(), sections.end(), [](const auto& a, const auto& b) { return a.y < b.y; });

  // The tile's fallback biome is the first non-blank name in the lowest section that has one, even
  // a section outside the tile's range. This must run before the loop below, which moves the biome
  // palettes out of the sections.
  std::string fallback_biome = "minecraft:plains";
  for (const auto& section : sections) {
    auto first = std::find_if(section.biome_palette.begin(), section.biome_palette.end(),
                              [](const std::string& name) { return !trim_white_space(name).empty(); });
    if (first != section.biome_palette.end()) {
      fallback_biome = *first;
      break;
    }
  }

  std::vector<TileSectionDraft> drafts;
  bool light_complete = decoded->light_complete;
  for (auto& section : sections) {
    if (section.y < identity.min_section_y || section.y >= end_y) continue;
    TileSectionDraft draft;
    // A section holds 16 x 16 x 16 = 4096 blocks, with at least 4 bits per index.
    auto blocks = unpack_chunk_entries(section.block_data, section.block_palette.size(), 4096, 4, false,
                                       "NBT_PALETTE_INDEX_INVALID: packed block-state index ");
    if (!blocks) return std::unexpected(std::move(blocks.error()));
    // This looks at the indices in use, not at the palette: a palette that lists stone no block
    // refers to still counts as air. Skipping here, ahead of the biome and light checks, means an
    // all-air section may lack both without a fault and without clearing light_complete.
    if (std::all_of(blocks->begin(), blocks->end(),
                    [&](std::uint32_t i) { return is_air(section.block_palette[i]); })) {
      continue;
    }
    if (section.biome_palette.empty()) {
      return fail("NBT_BIOMES_MISSING: non-air section " + std::to_string(section.y) + " has no biome palette.");
    }
    // Biomes are stored per 4 x 4 x 4 cell, 64 to a section, with at least 1 bit per index.
    auto biomes = unpack_chunk_entries(section.biome_data, section.biome_palette.size(), 64, 1, true,
                                       "NBT_BIOME_PALETTE_INDEX_INVALID: packed biome index ");
    if (!biomes) return std::unexpected(std::move(biomes.error()));
    auto sky = normalized_light(section.sky_light, "SkyLight", section.y);
    if (!sky) return std::unexpected(std::move(sky.error()));
    auto block = normalized_light(section.block_light, "BlockLight", section.y);
    if (!block) return std::unexpected(std::move(block.error()));
    // This asks the stored arrays, not the filled-in ones, so one missing array in a section with
    // blocks marks the whole tile's light incomplete.
    light_complete = light_complete && section.sky_light && section.block_light;
    // Slots count from the tile's lowest section: y 3 with a minimum of -4 is slot 7. The 64-bit
    // subtraction cannot overflow.
    const std::int64_t slot = std::int64_t(section.y) - identity.min_section_y;
    if (slot < 0) return fail("Block volume section ordinal is invalid.");
    draft.slot = static_cast<std::size_t>(slot);
    // The palettes are moved out only now, after the air test and both unpacking calls have read
    // them.
    draft.block_names = std::move(section.block_palette);
    draft.blocks = std::move(*blocks);
    draft.biome_names = std::move(section.biome_palette);
    draft.biomes = std::move(*biomes);
    draft.sky_light = std::move(*sky);
    draft.block_light = std::move(*block);
    drafts.push_back(std::move(draft));
  }
  return assemble_tile(std::move(identity), drafts, "minecraft:air", std::move(fallback_biome), light_complete);
}

std::expected<std::vector<BlockVolumeTileV1>, std::string> load_generated_block_volume_tiles(
    const std::filesystem::path& world_root, std::string_view dimension_id, std::string_view region_root,
    const GeneratedTileRequest& request, const ChunkSet& chunks, const ChunkReadControl& control) {
  // The request is checked in full before any file is touched.
  if (request.section_count < 1 || request.section_count > kMaxTileSections) {
    return fail("Block volume tile section count must be between 1 and " + std::to_string(kMaxTileSections) + ".");
  }
  if (trim_white_space(request.resource_revision).empty()) {
    return fail("Block volume tile resource revision is required.");
  }
  // The set has already merged duplicates, so its size counts distinct chunks. The 9 in the
  // message is kMaxTileBatch written out.
  if (chunks.empty() || chunks.size() > kMaxTileBatch) {
    return fail("Block volume tile batch must contain between 1 and 9 unique chunks.");
  }
  auto first = scan_coverage(world_root, dimension_id, region_root);
  if (!first) return std::unexpected(std::move(first.error()));
  // The fingerprint is compared before the revision, so a different world is reported as such and
  // not as changed coverage.
  if (first->world_fingerprint != request.expected_world_fingerprint) {
    return fail("World fingerprint changed: expected " + request.expected_world_fingerprint + ", actual " +
                first->world_fingerprint);
  }
  if (first->world_revision != request.expected_coverage_revision) {
    return fail("Generated Coverage revision changed: expected " + request.expected_coverage_revision + ", actual " +
                first->world_revision);
  }
  auto folders = region_folder(world_root, region_root, "Could not resolve world folder " + path_text(world_root) + ": ");
  if (!folders) return std::unexpected(std::move(folders.error()));

  const std::string resource_revision(trim_white_space(request.resource_revision));
  auto tiles = read_tiles(
      folders->first, folders->second, dimension_id, chunks,
      [&](std::int32_t x, std::int32_t z) {
        // The members are filled by position and follow the declaration order of
        // BlockVolumeTileIdentity. The lambda runs on several workers at once and only reads what
        // it captures.
        return BlockVolumeTileIdentity{kTileSourceWorld, 0, request.generation_id, x, z, request.min_section_y,
                                       request.section_count, first->world_revision, first->world_fingerprint,
                                       resource_revision, first->dimension_id};
      },
      control);
  if (!tiles) return tiles;

#ifdef STRANDEL_TEST_SEAMS
  run_after_tile_reads_hook();
#endif
  // The world may be written to while its chunks are read, so tiles of one batch could come from
  // different states. A second scan equal to the first is required before they are handed out.
  auto second = scan_coverage(world_root, dimension_id, region_root);
  if (!second) return std::unexpected(std::move(second.error()));
  if (second->world_fingerprint != first->world_fingerprint || second->world_revision != first->world_revision) {
    return fail("Generated Coverage changed while the block volume was being read; request again.");
  }
  return tiles;
}

std::expected<std::vector<BlockVolumeTileV1>, std::string> load_disposable_block_volume_tiles(
    const std::filesystem::path& world_root, std::string_view dimension_id, std::string_view region_root,
    const BlockVolumeTileIdentity& template_identity, const ChunkSet& chunks) {
  if (template_identity.source_kind != kTileSourcePreview) {
    return fail("Disposable Preview decoding requires Preview tile identity.");
  }
  if (chunks.empty() || chunks.size() > kMaxTileBatch) {
    return fail("Disposable Preview batch must contain between 1 and 9 unique chunks.");
  }
  auto folders = region_folder(world_root, region_root, "Could not resolve disposable world: ");
  if (!folders) return std::unexpected(std::move(folders.error()));
  // The default control has no stop test and no helper jobs, so this batch runs to its end on the
  // calling thread.
  auto tiles = read_tiles(
      folders->first, folders->second, dimension_id, chunks,
      [&](std::int32_t x, std::int32_t z) {
        BlockVolumeTileIdentity identity = template_identity;
        // The decoder accepts only the world kind; the preview kind is restored on every tile
        // after the read.
        identity.source_kind = kTileSourceWorld;
        identity.chunk_x = x;
        identity.chunk_z = z;
        identity.dimension_id = std::string(dimension_id);
        return identity;
      },
      ChunkReadControl{});
  if (!tiles) return tiles;
  for (auto& tile : *tiles) tile.identity.source_kind = kTileSourcePreview;
  return tiles;
}

std::expected<std::vector<std::uint8_t>, std::string> load_generated_block_volume_tile(
    const std::filesystem::path& world_root, std::string_view dimension_id, std::string_view region_root,
    const GeneratedTileRequest& request, std::int32_t chunk_x, std::int32_t chunk_z, std::uint8_t lod,
    const ChunkReadControl& control) {
  if (lod != 0) return fail("Full generated block-volume transport currently supports only LOD 0.");
  auto tiles =
      load_generated_block_volume_tiles(world_root, dimension_id, region_root, request, {{chunk_x, chunk_z}}, control);
  if (!tiles) return std::unexpected(std::move(tiles.error()));
  // The batch loader leaves out a chunk that was never generated; for a single requested chunk
  // that absence becomes an error.
  if (tiles->empty()) {
    return fail("Chunk " + std::to_string(chunk_x) + "," + std::to_string(chunk_z) + " is not generated.");
  }
  return tiles->front().encode_binary();
}

}  // namespace strandel
