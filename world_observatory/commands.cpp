/*
 * Turns world scans, snapshots, block tiles, the review export and folder pickers into named
 * commands that a dispatcher can run. A handler passes its arguments to the matching world
 * function and returns a record, raw bytes or JSON null; the first step that fails ends it with
 * that step's error. Surface scans, freezes and tile loads take an expected world fingerprint and
 * coverage revision, so the caller must hold both beforehand. Handlers keep nothing between calls:
 * folders and dialogs come from env.app, while the current read runs live in env.state, set by one
 * command and tied to surface scans and tile loads through command_read_control.
 */
#include "world_observatory/commands.hpp"

#include "dispatch/dispatcher.hpp"
#include "common/record_json.hpp"
#include "common/text.hpp"
#include "platform/dialogs.hpp"
#include "world_observatory/coverage_record.hpp"
#include "world_observatory/review_bundle.hpp"
#include "world_observatory/snapshot_record.hpp"
#include "world_observatory/surface_record.hpp"
#include "world_observatory/world_block_volume.hpp"
#include "world_observatory/world_reads.hpp"

namespace strandel {

namespace {

// Needs nothing from the environment and takes no read layer or run id, so it is not tied to the
// runs that set_current_world_observatory_read changes.
CommandResult scan_world_observatory_coverage(const CommandEnv&, std::string world_root, std::string dimension_id,
                                              std::string region_root) {
  auto snapshot = scan_coverage(world_root, dimension_id, region_root);
  if (!snapshot) return std::unexpected(std::move(snapshot.error()));
  return write_coverage_record(*snapshot);
}

CommandResult scan_world_observatory_surface(const CommandEnv& env, std::string world_root, std::string dimension_id,
                                             std::string region_root, std::string expected_world_fingerprint,
                                             std::string expected_coverage_revision, std::int32_t min_chunk_x,
                                             std::int32_t min_chunk_z, std::int32_t max_chunk_x,
                                             std::int32_t max_chunk_z, std::optional<std::string> read_layer,
                                             std::optional<std::uint64_t> read_run_id) {
  // The chunk bounds go in as min x, min z, max x, max z, corner by corner rather than axis by
  // axis: x 0 to 31 with z -16 to 15 is {0, -16, 31, 15}. All four are std::int32_t, so a swapped
  // pair would still compile. The layer and run id stay optional here, and command_read_control
  // receives them as they came.
  auto snapshot = scan_surface(world_root, dimension_id, region_root, expected_world_fingerprint,
                               expected_coverage_revision, {min_chunk_x, min_chunk_z, max_chunk_x, max_chunk_z},
                               command_read_control(env, read_layer, read_run_id));
  if (!snapshot) return std::unexpected(std::move(snapshot.error()));
  return write_surface_record(*snapshot);
}

// Takes the same world, fingerprint, revision and chunk bounds as the surface scan, but hands on
// no read control, so a newer read run does not reach it through this handler.
CommandResult freeze_world_observatory_snapshot(const CommandEnv& env, std::string world_root,
                                                std::string dimension_id, std::string region_root,
                                                std::string expected_world_fingerprint,
                                                std::string expected_coverage_revision, std::int32_t min_chunk_x,
                                                std::int32_t min_chunk_z, std::int32_t max_chunk_x,
                                                std::int32_t max_chunk_z) {
  // Two different failures share one message prefix: the folders pointer may be null, or it may be
  // set while its data path holds an error. Both are ruled out, pointer first, before the path is
  // dereferenced below.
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

CommandResult load_world_observatory_block_tile(const CommandEnv& env, std::string world_root,
                                               std::string dimension_id, std::string region_root,
                                               std::string expected_world_fingerprint,
                                               std::string expected_coverage_revision, std::string resource_revision,
                                               std::uint64_t generation_id, std::int32_t chunk_x, std::int32_t chunk_z,
                                               std::int32_t min_section_y, std::uint16_t section_count,
                                               std::uint8_t lod, std::optional<std::string> read_layer,
                                               std::optional<std::uint64_t> read_run_id) {
  // The members are filled by position, and the three strings are moved in, so they must not be
  // read after this line. The world root, dimension and region root stay untouched because the
  // load below still needs them.
  GeneratedTileRequest request{std::move(expected_world_fingerprint), std::move(expected_coverage_revision),
                               std::move(resource_revision), generation_id, min_section_y, section_count};
  auto bytes = load_generated_block_volume_tile(world_root, dimension_id, region_root, request, chunk_x, chunk_z, lod,
                                                command_read_control(env, read_layer, read_run_id));
  if (!bytes) return std::unexpected(std::move(bytes.error()));
  // Wrapped as Bytes, so the tile leaves as binary data and not as a JSON record like the scans.
  return Bytes{std::move(*bytes)};
}

CommandResult list_world_observatory_snapshots(const CommandEnv& env) {
  if (!env.app.folders) return std::unexpected(std::string("Could not resolve QRN application data: not available"));
  if (!env.app.folders->data) {
    return std::unexpected("Could not resolve QRN application data: " + env.app.folders->data.error());
  }
  auto stored = list_surface_snapshots(snapshots_folder(*env.app.folders->data));
  if (!stored) return std::unexpected(std::move(stored.error()));
  // Made an array explicitly: a default ordered_json is null, so with no snapshots stored the
  // caller would otherwise get null instead of an empty list.
  ordered_json list = ordered_json::array();
  for (const auto& s : *stored) {
    // A braced list of string-keyed pairs becomes one JSON object, appended as a single element.
    list.push_back({{"snapshotId", s.snapshot_id}, {"worldRoot", s.world_root},
                    {"regionFileCount", s.region_file_count}, {"byteCount", s.byte_count}});
  }
  return list;
}

// Has no error path of its own: a folder that is absent, a link loop or a file is reported through
// the flags of a successful result, so the caller has to look at them before using the worlds.
CommandResult find_world_observatory_worlds(const CommandEnv&, std::string folder) {
  auto found = find_world_folders(folder);
  ordered_json out;
  out["exists"] = found.exists;
  out["linkLoop"] = found.link_loop;
  out["file"] = found.file;
  out["folder"] = path_text(found.folder);
  out["worlds"] = found.worlds;
  return out;
}

// A newer run of the layer: reads of older runs stop before their next chunk.
CommandResult set_current_world_observatory_read(const CommandEnv& env, std::string read_layer,
                                                 std::uint64_t read_run_id) {
  env.state->get<WorldReadRuns>().set_current(read_layer, read_run_id);
  // JSON null is a success that carries no value.
  return json(nullptr);
}

// Through the strict record reader: three strings by name, or in order as an
// array.
std::expected<SaveDizarUzivadivozeReviewInput, std::string> read_review_input(const RecordValue& value) {
  // The order of these names fixes the indices used below: 0 is the directory, 1 the file name, 2
  // the canonical JSON. A reordered list needs reordered reads.
  auto fields = record_fields<3>(value, "struct SaveDizarUzivadivozeReviewInput",
                                 {"directory", "fileName", "canonicalJson"}, 0, true);
  if (!fields) return std::unexpected(std::move(fields.error()));
  SaveDizarUzivadivozeReviewInput out;
  std::string error;
  // The && chain stops at the first field that cannot be read, so error describes that field, and
  // a partly filled input is not returned.
  if (record_read(*(*fields)[0], record_string, out.directory, error) &&
      record_read(*(*fields)[1], record_string, out.file_name, error) &&
      record_read(*(*fields)[2], record_string, out.canonical_json, error)) {
    return out;
  }
  return std::unexpected(std::move(error));
}

CommandResult save_world_observatory_review_bundle(const CommandEnv&, RecordArg input) {
  auto read = read_review_input(input.value);
  // The argument and command names in this message repeat those given at registration; renaming
  // either there means changing it here too. Returning now also means that nothing is written for
  // an input that could not be read.
  if (!read) return std::unexpected(invalid_args_message("input", "save_world_observatory_review_bundle", read.error()));
  auto saved = write_review_bundle(*read);
  if (!saved) return std::unexpected(std::move(saved.error()));
  return ordered_json{{"path", saved->path}, {"sha256", saved->sha256}};
}

// Only a suggestion: the save checks whatever folder it is given.
CommandResult select_world_observatory_review_directory(const CommandEnv& env) {
  if (!env.app.dialogs) return std::unexpected(std::string("the dialog facility is not available"));
  auto chosen = select_review_folder(*env.app.dialogs);
  if (!chosen) return std::unexpected(std::move(chosen.error()));
  // Two layers are unwrapped: the outer one says whether the chooser worked, the inner one whether
  // it gave a folder. No folder is a success with null, so callers must accept null as well as a
  // path.
  if (!*chosen) return json(nullptr);
  return json(path_text(**chosen));
}

// The chosen folder is not checked here: the scan that follows does that.
CommandResult select_world_observatory_world(const CommandEnv& env) {
  if (!env.app.dialogs) return std::unexpected(std::string("the dialog facility is not available"));
  auto chosen = select_pregen_path_dialog(*env.app.dialogs, "world-folder");
  if (!chosen) return std::unexpected(std::move(chosen.error()));
  // As with the review folder, null here means no folder was chosen, not an error.
  if (!*chosen) return json(nullptr);
  return json(path_text(**chosen));
}

}  // namespace

// The listed argument names match the handler's parameters after env by position, since C++
// parameter names do not exist at run time. Adding, removing or moving a parameter therefore means
// changing its list in the same way; two neighbours of one type, such as minChunkX and minChunkZ,
// would otherwise swap values without a compile error.
void register_world_observatory_commands(CommandTable& table) {
  add_command(table, "scan_world_observatory_coverage", CommandMode::blocking_pool,
              "world coverage scan task failed: ", {"worldRoot", "dimensionId", "regionRoot"},
              &scan_world_observatory_coverage);
  add_command(table, "scan_world_observatory_surface", CommandMode::blocking_pool,
              "world surface scan task failed: ",
              {"worldRoot", "dimensionId", "regionRoot", "expectedWorldFingerprint", "expectedCoverageRevision",
               "minChunkX", "minChunkZ", "maxChunkX", "maxChunkZ", "readLayer", "readRunId"},
              &scan_world_observatory_surface);
  add_command(table, "freeze_world_observatory_snapshot", CommandMode::blocking_pool,
              "world snapshot task failed: ",
              {"worldRoot", "dimensionId", "regionRoot", "expectedWorldFingerprint", "expectedCoverageRevision",
               "minChunkX", "minChunkZ", "maxChunkX", "maxChunkZ"},
              &freeze_world_observatory_snapshot);
  add_command(table, "list_world_observatory_snapshots", CommandMode::blocking_pool,
              "world snapshot list task failed: ", {}, &list_world_observatory_snapshots);
  add_command(table, "find_world_observatory_worlds", CommandMode::blocking_pool,
              "world folder search task failed: ", {"folder"}, &find_world_observatory_worlds);
  // The names follow the handler's parameters, where the chunk position comes before the section
  // range, not the member order of GeneratedTileRequest.
  add_command(table, "load_world_observatory_block_tile", CommandMode::blocking_pool,
              "world block-volume task failed: ",
              {"worldRoot", "dimensionId", "regionRoot", "expectedWorldFingerprint", "expectedCoverageRevision",
               "resourceRevision", "generationId", "chunkX", "chunkZ", "minSectionY", "sectionCount", "lod",
               "readLayer", "readRunId"},
              &load_world_observatory_block_tile);
  // The only command here that runs as inline_task: it just records a run id, while the others are
  // registered for the blocking pool.
  add_command(table, "set_current_world_observatory_read", CommandMode::inline_task, "",
              {"readLayer", "readRunId"}, &set_current_world_observatory_read);
  add_command(table, "save_world_observatory_review_bundle", CommandMode::blocking_pool,
              "review export task failed: ", {"input"}, &save_world_observatory_review_bundle);
  add_command(table, "select_world_observatory_review_directory", CommandMode::blocking_pool,
              "review directory task failed: ", {}, &select_world_observatory_review_directory);
  // The pool thread waits while the chooser is open.
  add_command(table, "select_world_observatory_world", CommandMode::blocking_pool,
              "world folder picker task failed: ", {}, &select_world_observatory_world);
}

}  // namespace strandel
