/*
 * Turns a request for block data into tiles, whichever source it names. read_block_source parses
 * the request into one of two source types; acquire_block_volumes then loads a generated world
 * from its folder, or a preview through the sampler or the managed runtime. inspect_source names
 * the route without loading anything. Both take the preview route from decide_preview_capability,
 * so the answer and the loading agree. encode_center_review_tile picks one chunk out of loaded
 * tiles. Failures travel as error texts in std::expected.
 */
#include "world_observatory/headless/block_source.hpp"

#include <array>

#include <fmt/format.h>

#include "common/record_json.hpp"
#include "common/text.hpp"
#include "world_observatory/world_block_volume.hpp"

namespace strandel::preview_headless {

namespace {

// Index 0 is the tag and the rest are values. read_block_source picks the values by position, so a
// field moved here must move there too.
constexpr std::array<std::string_view, 6> kGeneratedFields{
    "sourceKind", "worldRoot", "dimensionId", "regionRoot", "expectedWorldFingerprint", "expectedCoverageRevision"};
// Seven names give six values: worldSeed, index 6 here, is value 5 in read_block_source.
constexpr std::array<std::string_view, 7> kPreviewFields{"sourceKind",         "previewRevision", "sourceFingerprint",
                                                         "configRevision",     "capabilityRevision", "dimensionId",
                                                         "worldSeed"};

// Reads a variant written as an array or as an object and returns its values without the tag, so N
// names give N - 1 strings. The first value that is refused as a string ends the reading with its
// error.
template <std::size_t N>
std::expected<std::array<std::string, N - 1>, std::string> read_variant(const RecordValue& value,
                                                                        std::string_view type_name,
                                                                        const std::array<std::string_view, N>& names) {
  auto fields = value.kind == RecordValue::Kind::array ? record_fields(value, type_name, names, 0, true)
                                                       : record_exact_fields(value, type_name, names);
  if (!fields) return std::unexpected(fields.error());
  std::array<std::string, N - 1> out;
  // Starts at 1 to leave out the tag, which the caller has already read: regionRoot, index 3 in
  // kGeneratedFields, lands in out[2].
  for (std::size_t i = 1; i < N; ++i) {
    auto text = record_string(*(*fields)[i]);
    if (!text) return std::unexpected(text.error());
    out[i - 1] = std::move(*text);
  }
  return out;
}

}  // namespace

// Finds the tag first, because it decides which list of fields applies; read_variant then goes
// over the whole value.
std::expected<BlockMeshSourceRequest, std::string> read_block_source(const RecordValue& value) {
  const RecordValue* kind = nullptr;
  if (value.kind == RecordValue::Kind::array) {
    // An empty array leaves `kind` null and ends in the missing-field error below, as an object
    // without the tag does.
    if (!value.items.empty()) kind = &value.items[0];
  } else if (value.kind == RecordValue::Kind::object) {
    // If the key occurs twice, the first one is taken as the tag.
    for (const auto& [key, member] : value.members)
      if (key == "sourceKind" && !kind) kind = &member;
  } else {
    return std::unexpected(record_type_error(value, "enum BlockMeshSourceRequest"));
  }
  if (!kind) return std::unexpected(record_missing_field("sourceKind") + record_position(value));
  auto tag = record_string(*kind);
  if (!tag) return std::unexpected(tag.error());
  // Tags are compared exactly, so `Generated` ends in the unknown-variant error.
  if (*tag == "generated") {
    auto f = read_variant(value, "struct variant BlockMeshSourceRequest::Generated", kGeneratedFields);
    if (!f) return std::unexpected(f.error());
    return GeneratedBlockSource{(*f)[0], (*f)[1], (*f)[2], (*f)[3], (*f)[4]};
  }
  if (*tag == "preview") {
    auto f = read_variant(value, "struct variant BlockMeshSourceRequest::Preview", kPreviewFields);
    if (!f) return std::unexpected(f.error());
    return PreviewBlockSource{(*f)[0], (*f)[1], (*f)[2], (*f)[3], (*f)[4], (*f)[5]};
  }
  return std::unexpected(fmt::format("unknown variant `{}`, expected `generated` or `preview`{}", *tag,
                                     record_position(*kind)));
}

// Gives one of three answers: an error for a malformed revision, an empty optional when the
// sampler can serve it, or the reason why the managed runtime must. Callers therefore test twice,
// first the expected and then the optional inside it.
std::expected<std::optional<std::string>, std::string> decide_preview_capability(std::string_view capability) {
  const std::string_view t = trim_white_space(capability);
  // `orven-abc-v1` passes, while `Orven-abc-v1` and `orven-a_b-v1` fail on their characters. White
  // space around the text is ignored.
  const bool well_formed = t.size() >= 6 && t.size() <= 256 && t.starts_with("orven-") && t.ends_with("-v1") &&
                           std::all_of(t.begin(), t.end(), [](char c) {
                             return (c >= 'a' && c <= 'z') || (c >= '0' && c <= '9') || c == '-';
                           });
  if (!well_formed) return std::unexpected("Preview capability revision is malformed.");
  // This is a success that holds an empty optional, not a failure: there is no reason to report.
  if (t == kPreviewBlockCapability) return std::optional<std::string>{};
  return fmt::format("The accepted capability is outside {}.", kPreviewBlockCapability);
}

std::expected<BlockSourceInspection, std::string> inspect_source(const BlockMeshSourceRequest& source) {
  const auto* preview = std::get_if<PreviewBlockSource>(&source);
  if (!preview) return BlockSourceInspection{"native", kGeneratedCapability, std::nullopt};
  auto decided = decide_preview_capability(preview->capability_revision);
  if (!decided) return std::unexpected(decided.error());
  if (!*decided) return BlockSourceInspection{"native", preview->capability_revision, std::nullopt};
  // The first * opens the expected and the second the optional, which the check above has shown to
  // hold a reason.
  return BlockSourceInspection{"managed_headless_neoforge", preview->capability_revision, **decided};
}

// Takes one of three routes, and each uses its own part of the arguments: `control` reaches the
// generated world alone, `sampler` the native preview, and `runtime_root` the managed one.
std::expected<PreviewTiles, std::string> acquire_block_volumes(const BlockMeshSourceRequest& source,
                                                               const worldgen::SamplerService& sampler,
                                                               const std::optional<std::filesystem::path>& runtime_root,
                                                               const BlockVolumeBatch& batch,
                                                               const ChunkReadControl& control) {
  // Used by the generated and native routes; the managed route is given the batch itself.
  const ChunkSet chunks(batch.chunks.begin(), batch.chunks.end());
  if (const auto* world = std::get_if<GeneratedBlockSource>(&source)) {
    GeneratedTileRequest request{world->expected_world_fingerprint, world->expected_coverage_revision,
                                 batch.resource_revision, batch.generation_id, batch.min_section_y,
                                 batch.section_count};
    auto tiles = load_generated_block_volume_tiles(world->world_root, world->dimension_id, world->region_root,
                                                   request, chunks, control);
    if (!tiles) return std::unexpected(tiles.error());
    return tiles_by_chunk(std::move(*tiles));
  }
  const auto& preview = std::get<PreviewBlockSource>(source);
  auto decided = decide_preview_capability(preview.capability_revision);
  if (!decided) return std::unexpected(decided.error());
  if (!*decided) {
    // Parsed for this route alone; the managed one receives the preview with its seed still as
    // text.
    auto seed = parse_world_seed(preview.world_seed);
    if (!seed) return std::unexpected(seed.error());
    PreviewBlockVolumeRequest request{preview.preview_revision,
                                      preview.source_fingerprint,
                                      preview.config_revision,
                                      preview.capability_revision,
                                      preview.dimension_id,
                                      batch.resource_revision,
                                      *seed,
                                      batch.generation_id,
                                      batch.center_chunk_x,
                                      batch.center_chunk_z,
                                      batch.min_section_y,
                                      batch.section_count,
                                      batch.lod};
    return load_preview_block_volume_tiles(sampler, chunks, request);
  }
  // Tested this late so that the two routes above work without a runtime root.
  if (!runtime_root)
    return std::unexpected(fmt::format(
        "Managed NeoForge is required for {}, but no app-owned runtime root is available: {}",
        preview.capability_revision, **decided));
  // Nothing cancels a run started for the page but the program's exit.
  const std::atomic<bool> never{false};
  return acquire_managed_preview_tiles(*runtime_root, preview, batch, ProcessPreviewHeadlessRuntime{}, never);
}

std::expected<std::vector<std::uint8_t>, std::string> encode_center_review_tile(const PreviewTiles& tiles,
                                                                                std::int32_t chunk_x,
                                                                                std::int32_t chunk_z) {
  // A chunk that is not among the tiles is an error naming its coordinates, so a caller never gets
  // empty bytes in its place.
  auto it = tiles.find({chunk_x, chunk_z});
  if (it == tiles.end())
    return std::unexpected(fmt::format("Review block evidence is unavailable for chunk {},{}.", chunk_x, chunk_z));
  return it->second.encode_binary();
}

}  // namespace strandel::preview_headless
