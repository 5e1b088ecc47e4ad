/*
 * Connects the page's preview commands to the sampling service. Each service-backed handler takes
 * its own handle from the environment, forwards its typed arguments, and turns the service's
 * expected-style result into a CommandResult, passing error texts on as they are. Success becomes
 * JSON null for the two setters, raw bytes for a tile and JSON for metrics. The status command
 * needs no service, because it reads the process-wide compute record. Registration at the end ties
 * each handler to its page name, argument names and running mode.
 */
#include "worldgen_core/commands.hpp"

#include <cstdint>
#include <optional>
#include <string>

#include "worldgen_core/compute_status.hpp"
#include "worldgen_core/sampler_service.hpp"

namespace strandel {

namespace {

using worldgen::SamplerService;

constexpr const char* kSamplerPrefix = "sampler task join failed: ";

// A copy of the shared handle, so the work keeps the service alive.
SamplerService service(const CommandEnv& env) { return env.state->get<SamplerService>(); }

// An empty revision is refused before the service is reached, so it never touches the stored
// stack. The base revision stays optional all the way down.
CommandResult set_preview_stack(const CommandEnv& env, std::string revision, std::string payload_json,
                                std::optional<std::string> base_revision) {
  if (revision.empty()) return std::unexpected(std::string("revision must not be empty"));
  if (auto stored = service(env).set_stack(revision, payload_json, base_revision); !stored) {
    return std::unexpected(std::move(stored.error()));
  }
  return json(nullptr);
}

CommandResult set_current_viewport_render_run(const CommandEnv& env, std::string render_layer,
                                              std::uint64_t render_run_id) {
  if (auto set = service(env).set_current_render_run(render_layer, render_run_id); !set) {
    return std::unexpected(std::move(set.error()));
  }
  return json(nullptr);
}

// Fails at three points, in this order: a bad tile size before the service is reached, the
// sampling itself, and the encoding of a finished response.
CommandResult sample_preview_tile(const CommandEnv& env, std::string revision, double min_x, double min_z,
                                  double max_x, std::int32_t tile_size, std::optional<std::string> surface_accuracy,
                                  std::optional<bool> compute_terrain, std::optional<std::string> render_layer,
                                  std::optional<std::uint64_t> render_run_id) {
  if (auto bad = worldgen::check_tile_size(tile_size)) return std::unexpected(std::move(*bad));
  worldgen::TileRequest request;
  request.revision = std::move(revision);
  request.min_x = min_x;
  request.min_z = min_z;
  request.max_x = max_x;
  request.tile_size = tile_size;
  // An absent accuracy goes through the same text conversion as a given one, as "exact". Absent
  // compute_terrain means true, so a caller has to send false to skip terrain.
  request.surface_accuracy = worldgen::surface_accuracy_from_str(surface_accuracy.value_or("exact"));
  request.compute_terrain = compute_terrain.value_or(true);
  request.render_layer = std::move(render_layer);
  request.render_run_id = render_run_id;
  auto response = service(env).sample_tile(std::move(request));
  if (!response) return std::unexpected(std::move(response.error()));
  auto bytes = worldgen::encode_tile_response(*response);
  if (!bytes) return std::unexpected(std::move(bytes.error()));
  return Bytes{std::move(*bytes)};
}

CommandResult scan_region_metrics(const CommandEnv& env, std::string revision, double min_block_x,
                                  double min_block_z, double max_block_x, double max_block_z, std::int32_t grid_size,
                                  std::uint64_t top_n, double sea_level, std::optional<double> level_min_y,
                                  std::optional<double> level_max_y, std::optional<std::string> render_layer,
                                  std::optional<std::uint64_t> render_run_id) {
  // Filled by position, so this list must follow the field order of RegionMetricsRequest. The four
  // block bounds are all doubles, and swapping two of them would still compile.
  worldgen::RegionMetricsRequest request{std::move(revision), min_block_x, min_block_z, max_block_x,
                                         max_block_z,         grid_size,   top_n,       sea_level,
                                         level_min_y,         level_max_y, std::move(render_layer), render_run_id};
  auto metrics = service(env).scan_region_metrics(request);
  if (!metrics) return std::unexpected(std::move(metrics.error()));
  return worldgen::region_metrics_json(*metrics);
}

CommandResult get_compute_acceleration_status(const CommandEnv&) {
  return worldgen::compute_status_json(worldgen::compute_status());
}

}  // namespace

// Each name list follows the handler's parameters after the environment, in order: for
// sample_preview_tile the third name, "minZ", stands for min_z. Change a handler's signature and
// its list together.
void register_worldgen_core_commands(CommandTable& table) {
  add_command(table, "set_preview_stack", CommandMode::blocking_pool, kSamplerPrefix,
              {"revision", "payloadJson", "baseRevision"}, &set_preview_stack);
  add_command(table, "set_current_viewport_render_run", CommandMode::blocking_pool, kSamplerPrefix,
              {"renderLayer", "renderRunId"}, &set_current_viewport_render_run);
  add_command(table, "sample_preview_tile", CommandMode::blocking_pool, kSamplerPrefix,
              {"revision", "minX", "minZ", "maxX", "tileSize", "surfaceAccuracy", "computeTerrain", "renderLayer",
               "renderRunId"},
              &sample_preview_tile);
  add_command(table, "scan_region_metrics", CommandMode::blocking_pool, kSamplerPrefix,
              {"revision", "minBlockX", "minBlockZ", "maxBlockX", "maxBlockZ", "gridSize", "topN", "seaLevel",
               "levelMinY", "levelMaxY", "renderLayer", "renderRunId"},
              &scan_region_metrics);
  // Runs at once instead of on the blocking pool, since it only copies a small record under a lock
  // and formats it.
  add_command(table, "get_compute_acceleration_status", CommandMode::at_once, "", {},
              &get_compute_acceleration_status);
}

}  // namespace strandel
