/*
 * Turns a checked request into one tile per chunk, or into a single error string that ends the
 * whole request. The stack snapshot yields a sampler whose seed and source fingerprint must match
 * the request. Columns for the batch and its ring are sampled once, decorations are composed from
 * them, and each tile then reads both maps without changing them. Cheap checks on the request come
 * first, so a bad one fails before sampling starts.
 */
#include "world_observatory/preview_block_volume.hpp"

#include <algorithm>

#include "common/hash.hpp"
#include "common/text.hpp"
#include "worldgen_core/sampler_service.hpp"

namespace strandel {

namespace {

using worldgen::vantrel_approved::VantrelApprovedSampler;

// Chunk bounds within which every block coordinate fits 32 bits: -134217728 * 16 is -2147483648,
// and 134217727 * 16 + 15 is 2147483647.
constexpr std::int32_t kMinChunk = -134217728;
constexpr std::int32_t kMaxChunk = 134217727;

std::unexpected<std::string> fail(std::string message) { return std::unexpected(std::move(message)); }

// Folds two outcomes into one error: a failed lookup passes its own message on, while a lookup
// that succeeds and answers false becomes the stale message.
std::expected<void, std::string> check_current(const worldgen::SamplerService& service, const std::string& revision) {
  auto current = service.is_current_revision(revision);
  if (!current) return std::unexpected(std::move(current.error()));
  if (!*current) return fail("stale preview revision");
  return {};
}

// Later code relies on what passes here: LOD 0, one to kMaxPreviewSections sections, and a
// non-empty batch that holds the center chunk.
std::expected<void, std::string> check_request(const ChunkSet& batch, const PreviewBlockVolumeRequest& r) {
  const std::pair<const std::string*, const char*> texts[] = {
      {&r.preview_revision, "preview revision"},   {&r.source_fingerprint, "source fingerprint"},
      {&r.config_revision, "config revision"},     {&r.capability_revision, "capability revision"},
      {&r.dimension_id, "dimension"},              {&r.resource_revision, "resource revision"}};
  for (auto [text, name] : texts) {
    // Length is measured after trimming, so a text of only white space counts as empty. The
    // comparisons below see the untrimmed text: a capability with a trailing space passes here and
    // is refused there.
    const std::size_t size = trim_white_space(*text).size();
    if (size < 1 || size > kMaxTileIdentityText) return fail("Preview block " + std::string(name) + " is invalid.");
  }
  if (r.capability_revision != kPreviewBlockCapability) {
    return fail("Unsupported Preview block capability revision: " + r.capability_revision + ".");
  }
  if (r.dimension_id != kPreviewBlockDimension) return fail("Unsupported Preview block dimension: " + r.dimension_id + ".");
  if (r.section_count < 1 || r.section_count > kMaxPreviewSections) {
    return fail("Preview block section count must be between 1 and " + std::to_string(kMaxPreviewSections) + ".");
  }
  std::int32_t end = 0;
  // end is one past the last section and only the overflow flag is used. A start of 2147483647
  // with one section is refused, although that section's own number would fit.
  if (__builtin_add_overflow(r.min_section_y, std::int32_t(r.section_count), &end)) {
    return fail("Preview block section range overflowed.");
  }
  if (r.lod != 0) return fail("Preview block volumes currently support only LOD 0.");
  if (batch.empty() || batch.size() > kMaxTileBatch) {
    return fail("Preview block batch must contain between 1 and " + std::to_string(kMaxTileBatch) + " unique chunks.");
  }
  if (!batch.contains({r.center_chunk_x, r.center_chunk_z})) {
    return fail("Preview block batch does not contain its center chunk.");
  }
  return {};
}

// Every chunk within one chunk of a requested one.
std::expected<ChunkSet, std::string> halo_of(const ChunkSet& batch) {
  // The set merges overlapping rings: one chunk gives 9 entries, and two side by side give 12
  // instead of 18.
  ChunkSet halo;
  for (auto [x, z] : batch) {
    for (std::int32_t dz = -1; dz <= 1; ++dz) {
      for (std::int32_t dx = -1; dx <= 1; ++dx) {
        std::int32_t hx = 0, hz = 0;
        // This covers the chunk number alone; whether its blocks fit 32 bits is tested in
        // sample_columns. A batch chunk at 134217727 passes here but fails there, because its ring
        // includes 134217728.
        if (__builtin_add_overflow(x, dx, &hx)) return fail("Preview halo chunk X overflowed.");
        if (__builtin_add_overflow(z, dz, &hz)) return fail("Preview halo chunk Z overflowed.");
        halo.insert({hx, hz});
      }
    }
  }
  return halo;
}

// Returns the palette position of name, appending it on first sight, so indices follow the order
// of first use: stone, air, stone gives 0, 1, 0. The iterator is reassigned from emplace because
// growth can invalidate the old one.
std::uint32_t local_index(std::vector<std::string>& palette, std::string_view name) {
  auto at = std::find(palette.begin(), palette.end(), name);
  if (at == palette.end()) at = palette.emplace(palette.end(), name);
  return static_cast<std::uint32_t>(at - palette.begin());
}

}  // namespace

std::string preview_profile_fingerprint(const PreviewBlockVolumeRequest& request) {
  Sha256Stream hash;
  for (const std::string& part : {request.source_fingerprint, std::to_string(request.world_seed),
                                  request.config_revision, request.dimension_id, request.capability_revision}) {
    // The length prefix fixes where each part ends; without it "ab" then "c" would hash like "a"
    // then "bc". Shifting the bytes out keeps the digest independent of the machine's byte order.
    std::uint8_t length[8];
    for (int i = 0; i < 8; ++i) length[i] = static_cast<std::uint8_t>(std::uint64_t(part.size()) >> (8 * i));
    hash.update(length);
    hash.update(part);
  }
  return to_hex(hash.finish());
}

std::expected<ColumnMap, std::string> sample_columns(const VantrelApprovedSampler& sampler, const ChunkSet& halo) {
  ColumnMap columns;
  columns.chunks.reserve(halo.size());
  for (auto [cx, cz] : halo) {
    // Must come before the multiplications by 16 below, which could otherwise overflow a signed
    // integer.
    if (cx < kMinChunk || cx > kMaxChunk) return fail("Preview block X origin overflowed.");
    if (cz < kMinChunk || cz > kMaxChunk) return fail("Preview block Z origin overflowed.");
    std::vector<ApprovedColumn> chunk;
    chunk.reserve(256);
    // z is the outer loop so that a column lands at the index ColumnMap::find reads: local x 3, z
    // 2 is entry 35. Swapping the loops would transpose the chunk.
    for (std::int32_t z = 0; z < 16; ++z) {
      for (std::int32_t x = 0; x < 16; ++x) {
        auto column = sampler.sample_block_column(cx * 16 + x, cz * 16 + z);
        if (!column) return std::unexpected(std::move(column.error()));
        chunk.push_back(std::move(*column));
      }
    }
    columns.chunks.emplace(ColumnMap::key(cx, cz), std::move(chunk));
  }
  return columns;
}

std::expected<BlockVolumeTileV1, std::string> build_tile(const ColumnMap& columns, const DecorationMap& decorations,
                                                         BlockVolumeTileIdentity identity) {
  if (identity.chunk_x < kMinChunk || identity.chunk_x > kMaxChunk) return fail("Preview tile X origin overflowed.");
  if (identity.chunk_z < kMinChunk || identity.chunk_z > kMaxChunk) return fail("Preview tile Z origin overflowed.");
  const std::int32_t bx0 = identity.chunk_x * 16, bz0 = identity.chunk_z * 16;
  std::vector<TileSectionDraft> drafts;
  for (std::size_t i = 0; i < identity.section_count; ++i) {
    std::int32_t section_y = 0;
    if (__builtin_add_overflow(identity.min_section_y, std::int32_t(i), &section_y)) {
      return fail("Preview section Y overflowed.");
    }
    // The chunk bounds serve for Y too, since a section is 16 blocks high and section_y * 16 + y
    // must fit 32 bits.
    if (section_y < kMinChunk || section_y > kMaxChunk) return fail("Preview block Y overflowed.");
    TileSectionDraft draft;
    // The slot keeps the section's offset from min_section_y, because skipped air sections leave
    // no draft. If only the third section has blocks, the sole draft has slot 2.
    draft.slot = i;
    draft.blocks.reserve(4096);
    bool all_air = true;
    // Blocks are stored with x fastest, then z, then y: x 1, y 2, z 3 is entry 2 * 256 + 3 * 16 +
    // 1 = 561.
    for (std::int32_t y = 0; y < 16; ++y) {
      for (std::int32_t z = 0; z < 16; ++z) {
        for (std::int32_t x = 0; x < 16; ++x) {
          auto name = block_at(columns, decorations, bx0 + x, section_y * 16 + y, bz0 + z);
          if (!name) return std::unexpected(std::move(name.error()));
          all_air = all_air && *name == "minecraft:air";
          draft.blocks.push_back(local_index(draft.block_names, *name));
        }
      }
    }
    if (all_air) continue;
    draft.biomes.reserve(64);
    for (std::int32_t cell = 0; cell < 64; ++cell) {
      // A biome cell spans 4 blocks each way and takes the biome of its lowest-x, lowest-z column.
      // Cell 6 reads offsets x 8, z 4, and so does cell 22: height plays no part because a column
      // has one biome.
      const ApprovedColumn* column = columns.find(bx0 + 4 * (cell % 4), bz0 + 4 * (cell / 4 % 4));
      if (!column) return fail("Preview biome column is unavailable.");
      draft.biomes.push_back(local_index(draft.biome_names, column->biome_id));
    }
    // 2048 bytes hold 4096 blocks at four bits each, so 0xFF means level 15 for both blocks of a
    // byte. Light is not computed from the blocks.
    draft.sky_light.assign(2048, 0xFF);
    draft.block_light.assign(2048, 0);
    drafts.push_back(std::move(draft));
  }
  std::string empty_biome;
  // With no section kept there is no biome palette to take a biome from, so the tile's corner
  // column supplies one.
  if (drafts.empty()) {
    const ApprovedColumn* corner = columns.find(bx0, bz0);
    if (!corner) return fail("Preview biome column is unavailable.");
    empty_biome = corner->biome_id;
  }
  return assemble_tile(std::move(identity), drafts, "minecraft:air", std::move(empty_biome), false);
}

std::expected<PreviewTiles, std::string> load_preview_block_volume_tiles(const worldgen::SamplerService& service,
                                                                         const ChunkSet& batch,
                                                                         const PreviewBlockVolumeRequest& request) {
  if (auto ok = check_request(batch, request); !ok) return std::unexpected(std::move(ok.error()));
  if (auto ok = check_current(service, request.preview_revision); !ok) return std::unexpected(std::move(ok.error()));
  auto stack = service.stack_snapshot(request.preview_revision);
  if (!stack) return std::unexpected(std::move(stack.error()));
  const json* found_plan = (*stack)->find("orvenVantrelApprovedPlan");
  if (!found_plan) return fail("Preview stack does not contain an approved ORVEN Vantrel plan.");
  const json& plan = *found_plan;
  // The facade is optional: the sampler gets a null pointer when the plan is not an object or
  // lacks the key.
  const json* facade = plan.is_object() && plan.contains("terrainFacade") ? &plan["terrainFacade"] : nullptr;
  auto sampler = VantrelApprovedSampler::from_values_with_relief_config(plan, facade, nullptr);
  if (!sampler) return std::unexpected(std::move(sampler.error()));
  if (!sampler->world_seed) return fail("Approved Vantrel preview has no materializer world seed.");
  // The request's seed and source fingerprint feed the profile fingerprint stored in each tile, so
  // they must equal what the sampler uses. Otherwise tiles would be labelled with inputs they were
  // not made from.
  if (*sampler->world_seed != request.world_seed) {
    return fail("Preview block request world seed does not match the uploaded stack.");
  }
  if (sampler->bundle_fingerprint != request.source_fingerprint) {
    return fail("Preview block request source fingerprint does not match the uploaded stack.");
  }
  auto halo = halo_of(batch);
  if (!halo) return std::unexpected(std::move(halo.error()));
  auto columns = sample_columns(*sampler, *halo);
  if (!columns) return std::unexpected(std::move(columns.error()));
  auto decorations = compose_registered_decorations(*columns, *halo, *sampler->world_seed);
  if (!decorations) return std::unexpected(std::move(decorations.error()));
  const std::string fingerprint = preview_profile_fingerprint(request);
  const std::string resource_revision(trim_white_space(request.resource_revision));

  PreviewTiles tiles;
  for (auto [x, z] : batch) {
    BlockVolumeTileIdentity identity{kTileSourcePreview, request.lod, request.generation_id, x, z,
                                     request.min_section_y, request.section_count, request.preview_revision,
                                     fingerprint, resource_revision, request.dimension_id};
    auto tile = build_tile(*columns, *decorations, std::move(identity));
    // One failing tile drops those already built, so the caller gets the full batch or an error.
    if (!tile) return std::unexpected(std::move(tile.error()));
    tiles.emplace(std::pair{x, z}, std::move(*tile));
  }
#ifdef STRANDEL_TEST_SEAMS
  run_after_tile_reads_hook();
#endif
  // Sampling takes time and the revision may stop being current meanwhile; finished tiles are then
  // discarded instead of returned as current.
  if (auto ok = check_current(service, request.preview_revision); !ok) return std::unexpected(std::move(ok.error()));
  return tiles;
}

}  // namespace strandel
