/*
 * Answers two commands about where a page's blocks come from: one names the route and capability
 * of a source, the other returns the encoded tile of one chunk. Both first pass their source
 * argument through read_source_arg, so a malformed source fails with the same kind of message. The
 * inspection then checks that a preview is still current, while the tile command checks its
 * arguments, acquires a batch of one chunk and encodes it. Failures go back as text in the
 * unexpected half of the result.
 */
#include "world_observatory/headless/commands.hpp"

#include "dispatch/dispatcher.hpp"
#include "common/record_json.hpp"
#include "common/text.hpp"
#include "world_observatory/headless/block_source.hpp"
#include "worldgen_core/sampler_service.hpp"

namespace strandel {

namespace {

using namespace preview_headless;

// Wraps the reader's complaint in the argument-error text of the calling command, so `command`
// should be the name that command is registered under.
std::expected<BlockMeshSourceRequest, std::string> read_source_arg(const RecordArg& source, std::string_view command) {
  auto read = read_block_source(source.value);
  if (!read) return std::unexpected(invalid_args_message("source", command, read.error()));
  return read;
}

CommandResult inspect_world_observatory_block_source(const CommandEnv& env, RecordArg source_arg) {
  auto source = read_source_arg(source_arg, "inspect_world_observatory_block_source");
  if (!source) return std::unexpected(source.error());
  // A replaced stack is reported before anything about the source itself.
  if (const auto* preview = std::get_if<PreviewBlockSource>(&*source)) {
    // Three outcomes: a failed lookup passes its own error on, false means the preview is stale,
    // and true lets the inspection go on. World sources skip this step.
    auto current = env.state->get<worldgen::SamplerService>().is_current_revision(preview->preview_revision);
    if (!current) return std::unexpected(current.error());
    if (!*current) return std::unexpected(std::string("stale preview revision"));
  }
  auto inspection = inspect_source(*source);
  if (!inspection) return std::unexpected(inspection.error());
  ordered_json out;
  out["route"] = inspection->route;
  out["capability"] = inspection->capability;
  // A missing reason is sent as an explicit JSON null, so the key is present either way.
  out["reason"] = inspection->reason ? ordered_json(*inspection->reason) : ordered_json(nullptr);
  return out;
}

CommandResult load_world_observatory_block_source_tile(const CommandEnv& env, RecordArg source_arg,
                                                       std::string resource_revision, std::uint64_t generation_id,
                                                       std::int32_t chunk_x, std::int32_t chunk_z,
                                                       std::int32_t min_section_y, std::uint16_t section_count,
                                                       std::uint8_t lod, std::optional<std::string> read_layer,
                                                       std::optional<std::uint64_t> read_run_id) {
  auto source = read_source_arg(source_arg, "load_world_observatory_block_source_tile");
  if (!source) return std::unexpected(source.error());
  if (!env.app.folders) return std::unexpected(std::string("resolve QRN app data directory: not available"));
  if (!env.app.folders->data) return std::unexpected("resolve QRN app data directory: " + env.app.folders->data.error());
  // These checks run before the acquisition, so a bad argument costs no world read and no server
  // run.
  if (trim_white_space(resource_revision).empty())
    return std::unexpected(std::string("Review block resource revision must not be blank."));
  // Both ends are allowed: 1 and 128 pass, 0 and 129 are refused.
  if (section_count < 1 || section_count > 128)
    return std::unexpected(std::string("Review block section count must be between 1 and 128."));
  if (lod != 0) return std::unexpected(std::string("Review block transport currently supports only LOD 0."));
  // The requested chunk is the batch's single entry, and encode_center_review_tile is later asked
  // for the same pair.
  BlockVolumeBatch batch{{{chunk_x, chunk_z}}, resource_revision, generation_id, chunk_x, chunk_z, min_section_y,
                         section_count, 0};
  auto tiles = acquire_block_volumes(*source, env.state->get<worldgen::SamplerService>(), *env.app.folders->data,
                                     batch, command_read_control(env, read_layer, read_run_id));
  if (!tiles) return std::unexpected(tiles.error());
  auto bytes = encode_center_review_tile(*tiles, chunk_x, chunk_z);
  if (!bytes) return std::unexpected(bytes.error());
  return Bytes{std::move(*bytes)};
}

}  // namespace

void register_preview_headless_commands(CommandTable& table) {
  // The names in braces follow the handler's parameters after `env` in order, so a parameter added
  // or moved there has to be matched here.
  add_command(table, "inspect_world_observatory_block_source", CommandMode::inline_task, "", {"source"},
              &inspect_world_observatory_block_source);
  // A tile load can wait out disk reads or a whole server run, so it goes to the blocking pool
  // instead of running inline.
  add_command(table, "load_world_observatory_block_source_tile", CommandMode::blocking_pool,
              "world review block-volume task failed: ",
              {"source", "resourceRevision", "generationId", "chunkX", "chunkZ", "minSectionY", "sectionCount", "lod",
               "readLayer", "readRunId"},
              &load_world_observatory_block_source_tile);
}

}  // namespace strandel
