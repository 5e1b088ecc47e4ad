/*
 * Runs one profile through the full preview chain and reports what came out. The stack is built
 * for a fixed version, serialised, stored in a sampler service that lives only for this call, and
 * sampled for one tile. The first step that fails ends the run with its own message. The report
 * combines the stack's identity and warnings with counts taken from the tile.
 */
#include "source_profiles/profile_preview_smoke.hpp"

#include <algorithm>
#include <cmath>

#include "source_profiles/profile_preview_stack.hpp"
#include "worldgen_core/sampler_service.hpp"

namespace strandel {

namespace {

constexpr std::string_view kSmokeVersion = "1_21_1";
// The upload and the tile request must name the same revision, which is how the tile finds the
// stack stored just before.
constexpr std::string_view kSmokeRevision = "profile-smoke:1";
// The refusal message spells this number out as text, so the two have to change together.
constexpr std::int32_t kMaxSmokeTileSize = 256;

std::uint64_t count_finite(const std::vector<double>& values) {
  // NaN and both infinities are left out, so a count below the number of values shows that some
  // samples came out unusable. An empty list gives 0.
  return static_cast<std::uint64_t>(std::count_if(values.begin(), values.end(), [](double v) { return std::isfinite(v); }));
}

}  // namespace

ordered_json preview_smoke_report_json(const NativeSourceProfilePreviewSmokeReport& report) {
  // The object keeps insertion order, so moving an assignment reorders the written report.
  ordered_json out = ordered_json::object();
  out["schema"] = kPreviewSmokeSchema;
  out["sourceProfilePath"] = report.source_profile_path;
  out["dimension"] = report.dimension;
  out["seed"] = report.seed;
  out["selectedSourceKeys"] = report.selected_source_keys;
  out["sourceStackFingerprint"] = report.source_stack_fingerprint;
  out["sampledCells"] = report.sampled_cells;
  out["tileSize"] = report.tile_size;
  out["palette"] = report.palette;
  out["finiteSurfaceSamples"] = report.finite_surface_samples;
  out["finiteTerrainSamples"] = report.finite_terrain_samples;
  out["warnings"] = report.warnings;
  return out;
}

std::expected<NativeSourceProfilePreviewSmokeReport, std::string> smoke_source_profile_preview_stack_with_options(
    std::string profile_path, std::vector<std::string> selected_source_keys, std::string seed, std::string dimension,
    std::int32_t tile_size, bool include_client_extras) {
  if (tile_size <= 0) return std::unexpected(std::string("tile_size must be positive"));
  if (tile_size > kMaxSmokeTileSize) return std::unexpected(std::string("tile_size must be <= 256"));

  auto stack = build_source_profile_preview_stack_for_version_with_options(profile_path, selected_source_keys, seed,
                                                                           dimension, kSmokeVersion,
                                                                           include_client_extras);
  if (!stack) return std::unexpected(std::move(stack.error()));
  // Has to be written before the report is filled, because that step moves strings out of the
  // stack.
  const std::string payload = write_preview_stack_payload(*stack);

  // A private service: the page's revisions and render runs stay as they are.
  // Its worker ends by itself once the service is released on return.
  const auto service = worldgen::SamplerService::with_threads(1);
  if (auto stored = service.set_stack(std::string(kSmokeRevision), payload, std::nullopt); !stored)
    return std::unexpected(std::move(stored.error()));
  worldgen::TileRequest request;
  request.revision = std::string(kSmokeRevision);
  request.min_x = 0.0;
  request.min_z = 0.0;
  // The x span stays 0 to 16 whatever the tile size, so a larger tile samples the same stretch
  // more densely.
  request.max_x = 16.0;
  request.tile_size = tile_size;
  request.compute_terrain = true;
  request.surface_accuracy = worldgen::SurfaceAccuracy::Exact;
  auto tile = service.sample_tile(std::move(request));
  if (!tile) return std::unexpected(std::move(tile.error()));

  NativeSourceProfilePreviewSmokeReport report;
  // Identity fields come from the built stack, not from the arguments, so the report shows what
  // was really used.
  report.source_profile_path = std::move(stack->source_profile_path);
  report.dimension = std::move(stack->dimension);
  report.seed = std::move(stack->seed);
  report.selected_source_keys = std::move(stack->selected_source_keys);
  report.source_stack_fingerprint = std::move(stack->source_stack_fingerprint);
  report.sampled_cells = tile->biome_indices.size();
  report.tile_size = tile->tile_size;
  report.palette = std::move(tile->biome_palette);
  report.finite_surface_samples = count_finite(tile->surface_heights);
  report.finite_terrain_samples = count_finite(tile->terrain_values);
  report.warnings = std::move(stack->warnings);
  return report;
}

}  // namespace strandel
