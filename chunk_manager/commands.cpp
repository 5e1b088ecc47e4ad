#include "chunk_manager/commands.hpp"

#include "dispatch/dispatcher.hpp"
#include "chunk_manager/chunk_manager.hpp"
#include "chunk_manager/chunk_operations.hpp"

namespace strandel {

namespace {

// A world folder as given (one about to be registered), or a registered
// managed world's, read from its document as every chunk command reads it;
// the answer then names that folder, so the page shows the one it inspected.
CommandResult inspect_managed_world_root_command(const CommandEnv& env, std::optional<std::string> world_root,
                                                 std::optional<std::string> profile_id) {
  std::optional<std::string> resolved;
  if (profile_id) {
    auto config = app_config_dir(env.app);
    if (!config) return std::unexpected(std::move(config.error()));
    auto world = resolve_managed_world(*config, *profile_id);
    if (!world) return std::unexpected(std::move(world.error()));
    resolved = world->world_root.string();
  } else if (!world_root) {
    return std::unexpected(missing_arg_message("worldRoot", "inspect_managed_world_root"));
  }
  auto inspection = inspect_managed_world_root(resolved ? *resolved : *world_root);
  if (!inspection) return std::unexpected(std::move(inspection.error()));
  ordered_json out{{"fingerprint", inspection->fingerprint},
                   {"seed", inspection->seed ? ordered_json(std::to_string(*inspection->seed)) : ordered_json()}};
  if (resolved) out["worldRoot"] = *resolved;
  return out;
}

// The chunks and the registered world the read-only chunk commands look at:
// arguments read, dimension resolved, world still the one registered.
struct ChunkQuery {
  std::vector<ChunkCoordinate> chunks;
  DimensionFolders folders;
  std::filesystem::path config;
  std::string fingerprint;  // the registered one, proved current
};

// A command's bound on its chunks, asked before anything is read.
using ChunkBound = std::expected<void, std::string> (*)(std::span<const ChunkCoordinate>);

std::expected<ChunkQuery, std::string> chunk_query(const CommandEnv& env, const char* command,
                                                   const std::string& profile_id, const std::string& dimension_id,
                                                   const json& chunks_value, ChunkBound bound = nullptr) {
  auto chunks = chunk_coordinates_from_json(chunks_value);
  if (!chunks) return std::unexpected(invalid_args_message("chunks", command, chunks.error()));
  if (bound) {
    if (auto fits = bound(*chunks); !fits) return std::unexpected(std::move(fits.error()));
  }
  auto config = app_config_dir(env.app);
  if (!config) return std::unexpected(std::move(config.error()));
  auto dimension = resolve_managed_dimension(*config, profile_id, dimension_id);
  if (!dimension) return std::unexpected(std::move(dimension.error()));
  if (auto same = ensure_world_fingerprint(dimension->profile, dimension->world_root); !same) {
    return std::unexpected(std::move(same.error()));
  }
  auto folders = open_dimension_folders(dimension->world_root, dimension->dimension_root);
  if (!folders) return std::unexpected(std::move(folders.error()));
  return ChunkQuery{std::move(*chunks), std::move(*folders), std::move(*config),
                    dimension->profile.at("fingerprint").get<std::string>()};
}

CommandResult inspect_managed_world_chunks(const CommandEnv& env, std::string profile_id, std::string dimension_id,
                                           json chunks_value) {
  auto query = chunk_query(env, "inspect_managed_world_chunks", profile_id, dimension_id, chunks_value,
                           &ensure_presence_request_fits);
  if (!query) return std::unexpected(std::move(query.error()));
  auto presence = inspect_chunks(query->folders, query->chunks);
  if (!presence) return std::unexpected(std::move(presence.error()));
  ordered_json out = ordered_json::array();
  for (const auto& entry : *presence) out.push_back(chunk_presence_json(entry));
  return out;
}

// What the reset's confirmation shows: the files a backup would copy, the
// space it would ask for, and those whose owner or group, or some extended
// attributes, the reset cannot keep, before anything is written. What the
// reset would refuse (a manifest larger than a restore reads among it) is
// refused here in the same words.
CommandResult plan_managed_world_chunk_reset(const CommandEnv& env, std::string profile_id, std::string dimension_id,
                                             json chunks_value) {
  auto query = chunk_query(env, "plan_managed_world_chunk_reset", profile_id, dimension_id, chunks_value);
  if (!query) return std::unexpected(std::move(query.error()));
  auto plan = plan_operations_backup(query->folders, query->chunks);
  if (!plan) return std::unexpected(std::move(plan.error()));
  if (auto fits = ensure_manifest_fits(*plan, PackageIdentity{profile_id, dimension_id, query->fingerprint, {}},
                                       longest_package_root(operations_root(query->config, profile_id)));
      !fits) {
    return std::unexpected(std::move(fits.error()));
  }
  ordered_json attributes_not_kept = ordered_json::array();
  for (const auto& file : plan->attributes_not_kept) {
    attributes_not_kept.push_back(ordered_json{{"file", file.file}, {"attributes", file.attributes}});
  }
  return ordered_json{{"chunkCount", plan->chunks.size()},
                      {"files", plan->files},
                      {"totalBytes", plan->total_bytes},
                      {"spaceNeeded", backup_space_needed(plan->total_bytes)},
                      {"ownerNotKept", plan->owner_not_kept},
                      {"attributesNotKept", attributes_not_kept}};
}

// Each reset and restore is known while it runs, so that a quit stops it at
// a file boundary; none starts once the program is quitting.
std::expected<void, std::string> admit(std::string_view operation) {
  if (!ChunkOperationRun::stopping()) return {};
  return std::unexpected("chunk " + std::string(operation) + " not started: " + std::string(kClosedWhileRunning));
}

CommandResult reset_managed_world_chunks_command(const CommandEnv& env, std::string profile_id,
                                                std::string dimension_id, std::string operation_id, json chunks_value,
                                                std::vector<std::string> override_ids) {
  auto chunks = chunk_coordinates_from_json(chunks_value);
  if (!chunks) return std::unexpected(invalid_args_message("chunks", "reset_managed_world_chunks", chunks.error()));
  auto config = app_config_dir(env.app);
  if (!config) return std::unexpected(std::move(config.error()));
  ChunkOperationRun run("reset");
  if (auto admitted = admit("reset"); !admitted) return std::unexpected(std::move(admitted.error()));
  auto package = reset_managed_world_chunks(
      *config, ResetRequest{std::move(profile_id), std::move(dimension_id), std::move(operation_id), std::move(*chunks),
                            std::move(override_ids)},
      &ChunkOperationRun::stopping);
  if (!package) return std::unexpected(std::move(package.error()));
  return operations_package_json(*package);
}

// A live file changed since the reset is only overwritten when the caller
// says the user confirmed it. The answer names the files put back with less
// than they had: {ownerNotKept, modeNotKept, attributesNotKept}.
CommandResult restore_managed_world_chunks_command(const CommandEnv& env, std::string profile_id,
                                                   std::string dimension_id, std::string operation_id,
                                                   std::optional<bool> overwrite_changed) {
  auto config = app_config_dir(env.app);
  if (!config) return std::unexpected(std::move(config.error()));
  ChunkOperationRun run("restore");
  if (auto admitted = admit("restore"); !admitted) return std::unexpected(std::move(admitted.error()));
  auto kept_less = restore_managed_world_chunks(*config, profile_id, dimension_id, operation_id,
                                               overwrite_changed.value_or(false), &ChunkOperationRun::stopping);
  if (!kept_less) return std::unexpected(std::move(kept_less.error()));
  return kept_less_json(*kept_less);
}

CommandResult discard_managed_world_chunk_operation(const CommandEnv& env, std::string profile_id,
                                                    std::string operation_id) {
  auto config = app_config_dir(env.app);
  if (!config) return std::unexpected(std::move(config.error()));
  if (auto discarded = discard_interrupted_package(*config, profile_id, operation_id); !discarded) {
    return std::unexpected(std::move(discarded.error()));
  }
  return ordered_json();
}

CommandResult list_managed_world_chunk_operations(const CommandEnv& env, std::string profile_id) {
  auto config = app_config_dir(env.app);
  if (!config) return std::unexpected(std::move(config.error()));
  auto packages = list_operations_packages(*config, profile_id);
  if (!packages) return std::unexpected(std::move(packages.error()));
  ordered_json out = ordered_json::array();
  for (const auto& summary : *packages) out.push_back(package_summary_json(summary));
  return out;
}

}  // namespace

void register_chunk_manager_commands(CommandTable& table) {
  add_command(table, "inspect_managed_world_root", CommandMode::blocking_pool, "world inspection task failed: ",
              {"worldRoot", "profileId"}, &inspect_managed_world_root_command);
  add_command(table, "inspect_managed_world_chunks", CommandMode::blocking_pool, "chunk inspection task failed: ",
              {"profileId", "dimensionId", "chunks"}, &inspect_managed_world_chunks);
  add_command(table, "plan_managed_world_chunk_reset", CommandMode::blocking_pool, "chunk reset planning failed: ",
              {"profileId", "dimensionId", "chunks"}, &plan_managed_world_chunk_reset);
  add_command(table, "reset_managed_world_chunks", CommandMode::blocking_pool, "chunk reset task failed: ",
              {"profileId", "dimensionId", "operationId", "chunks", "protectionOverrideIds"},
              &reset_managed_world_chunks_command);
  add_command(table, "restore_managed_world_chunks", CommandMode::blocking_pool, "chunk restore task failed: ",
              {"profileId", "dimensionId", "operationId", "overwriteChanged"}, &restore_managed_world_chunks_command);
  add_command(table, "discard_managed_world_chunk_operation", CommandMode::blocking_pool,
              "chunk operation discard failed: ", {"profileId", "operationId"}, &discard_managed_world_chunk_operation);
  add_command(table, "list_managed_world_chunk_operations", CommandMode::blocking_pool,
              "chunk operations listing failed: ", {"profileId"}, &list_managed_world_chunk_operations);
}

}  // namespace strandel
