#include "world_observatory/commands.hpp"

#include "app/dispatcher.hpp"
#include "common/text.hpp"
#include "platform/dialogs.hpp"
#include "world_observatory/coverage_record.hpp"
#include "world_observatory/snapshot_record.hpp"
#include "world_observatory/surface_record.hpp"

namespace strandel {

namespace {

CommandResult scan_world_observatory_coverage(const CommandEnv&, std::string world_root, std::string dimension_id,
                                              std::string region_root) {
  auto snapshot = scan_coverage(world_root, dimension_id, region_root);
  if (!snapshot) return std::unexpected(std::move(snapshot.error()));
  return write_coverage_record(*snapshot);
}

CommandResult scan_world_observatory_surface(const CommandEnv&, std::string world_root, std::string dimension_id,
                                             std::string region_root, std::string expected_world_fingerprint,
                                             std::string expected_coverage_revision, std::int32_t min_chunk_x,
                                             std::int32_t min_chunk_z, std::int32_t max_chunk_x,
                                             std::int32_t max_chunk_z) {
  auto snapshot = scan_surface(world_root, dimension_id, region_root, expected_world_fingerprint,
                               expected_coverage_revision, {min_chunk_x, min_chunk_z, max_chunk_x, max_chunk_z});
  if (!snapshot) return std::unexpected(std::move(snapshot.error()));
  return write_surface_record(*snapshot);
}

CommandResult freeze_world_observatory_snapshot(const CommandEnv& env, std::string world_root,
                                                std::string dimension_id, std::string region_root,
                                                std::string expected_world_fingerprint,
                                                std::string expected_coverage_revision, std::int32_t min_chunk_x,
                                                std::int32_t min_chunk_z, std::int32_t max_chunk_x,
                                                std::int32_t max_chunk_z) {
  if (!env.app.folders) return std::unexpected(std::string("Could not resolve QRN application data: not available"));
  if (!env.app.folders->data) {
    return std::unexpected("Could not resolve QRN application data: " + env.app.folders->data.error());
  }
  auto frozen = freeze_surface_snapshot(world_root, snapshots_folder(*env.app.folders->data), dimension_id,
                                        region_root, expected_world_fingerprint, expected_coverage_revision,
                                        {min_chunk_x, min_chunk_z, max_chunk_x, max_chunk_z});
  if (!frozen) return std::unexpected(std::move(frozen.error()));
  return write_frozen_snapshot_record(*frozen);
}

// The chosen folder is not checked here: the scan that follows does that.
CommandResult select_world_observatory_world(const CommandEnv& env) {
  if (!env.app.dialogs) return std::unexpected(std::string("the dialog facility is not available"));
  auto chosen = select_pregen_path_dialog(*env.app.dialogs, "world-folder");
  if (!chosen) return std::unexpected(std::move(chosen.error()));
  if (!*chosen) return json(nullptr);
  return json(path_text(**chosen));
}

}  // namespace

void register_world_observatory_commands(CommandTable& table) {
  add_command(table, "scan_world_observatory_coverage", CommandMode::blocking_pool,
              "world coverage scan task failed: ", {"worldRoot", "dimensionId", "regionRoot"},
              &scan_world_observatory_coverage);
  add_command(table, "scan_world_observatory_surface", CommandMode::blocking_pool,
              "world surface scan task failed: ",
              {"worldRoot", "dimensionId", "regionRoot", "expectedWorldFingerprint", "expectedCoverageRevision",
               "minChunkX", "minChunkZ", "maxChunkX", "maxChunkZ"},
              &scan_world_observatory_surface);
  add_command(table, "freeze_world_observatory_snapshot", CommandMode::blocking_pool,
              "world snapshot task failed: ",
              {"worldRoot", "dimensionId", "regionRoot", "expectedWorldFingerprint", "expectedCoverageRevision",
               "minChunkX", "minChunkZ", "maxChunkX", "maxChunkZ"},
              &freeze_world_observatory_snapshot);
  // The pool thread waits while the chooser is open.
  add_command(table, "select_world_observatory_world", CommandMode::blocking_pool,
              "world folder picker task failed: ", {}, &select_world_observatory_world);
}

}  // namespace strandel
