/*
 * Turns one command call into an encoded block mesh of a chunk column. The handler parses the
 * source, checks the data directory, lists the 3 x 3 chunks around the centre, acquires their
 * block volumes and hands the tiles to the mesh builder. Each step returns its error text at once,
 * so a later step can rely on the earlier ones having succeeded. The registration function binds
 * the handler to its command name and argument names.
 */
#include "world_observatory/mesh/commands.hpp"

#include "dispatch/dispatcher.hpp"
#include "common/record_json.hpp"
#include "world_observatory/headless/block_source.hpp"
#include "world_observatory/mesh/mesh_bundle_builder.hpp"
#include "worldgen_core/sampler_service.hpp"

namespace strandel {

namespace {

CommandResult load_world_observatory_block_mesh(const CommandEnv& env, RecordArg source_arg, std::string profile_path,
                                                std::string resource_revision, std::uint64_t generation_id,
                                                std::int32_t chunk_x, std::int32_t chunk_z,
                                                std::int32_t min_section_y, std::uint16_t section_count,
                                                std::uint8_t lod, std::optional<std::string> read_layer,
                                                std::optional<std::uint64_t> read_run_id) {
  constexpr std::string_view kCommand = "load_world_observatory_block_mesh";
  auto source = preview_headless::read_block_source(source_arg.value);
  if (!source) return std::unexpected(invalid_args_message("source", kCommand, source.error()));
  if (!env.app.folders) return std::unexpected(std::string("resolve QRN app data directory: not available"));
  if (!env.app.folders->data) return std::unexpected("resolve QRN app data directory: " + env.app.folders->data.error());

  // Runs before any tile is acquired, so a centre at the edge of the 32-bit chunk range fails here
  // without reading volumes.
  auto halo = block_mesh::halo_coordinates(chunk_x, chunk_z);
  if (!halo) return std::unexpected(halo.error());
  preview_headless::BlockVolumeBatch batch{*halo, resource_revision, generation_id, chunk_x, chunk_z, min_section_y, section_count, lod};
  auto tiles = preview_headless::acquire_block_volumes(*source, env.state->get<worldgen::SamplerService>(),
                                                       *env.app.folders->data, batch,
                                                       command_read_control(env, read_layer, read_run_id));
  if (!tiles) return std::unexpected(tiles.error());
  // The revision goes to the builder as well as into the batch, because the builder compares it
  // with the one in the centre tile's identity.
  auto bytes = block_mesh::build_block_mesh_bundle(*tiles, profile_path, resource_revision, chunk_x, chunk_z);
  if (!bytes) return std::unexpected(bytes.error());
  return Bytes{std::move(*bytes)};
}

}  // namespace

void register_world_observatory_mesh_commands(CommandTable& table) {
  // The names stand in the same order as the handler's parameters after env, so a new parameter
  // needs its name at the same place.
  add_command(table, "load_world_observatory_block_mesh", CommandMode::blocking_pool,
              "world block-mesh task failed: ",
              {"source", "profilePath", "resourceRevision", "generationId", "chunkX", "chunkZ", "minSectionY",
               "sectionCount", "lod", "readLayer", "readRunId"},
              &load_world_observatory_block_mesh);
}

}  // namespace strandel
