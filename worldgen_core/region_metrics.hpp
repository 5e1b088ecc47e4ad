#pragma once
// A statistical summary of a region of the current preview, from one n x n
// grid sampled with the revision's sampler: biome shares, surface heights and
// their histogram, land and ocean, terrain values, roughness and spatial
// classes (ocean, coast, lowland, highland, mountain, flat land, river).

#include <cstdint>
#include <optional>
#include <string>
#include <vector>

#include "common/json.hpp"
#include "worldgen_core/grids.hpp"

namespace strandel::worldgen {

inline constexpr std::string_view kRegionMetricsSchema = "orven-strandel.region-metrics.v1";
inline constexpr std::int32_t kMaxRegionGridSize = 1024;

struct RegionMetricsRequest {
  std::string revision;
  double min_block_x = 0.0, min_block_z = 0.0, max_block_x = 0.0, max_block_z = 0.0;
  std::int32_t grid_size = 0;
  std::uint64_t top_n = 0;
  double sea_level = 0.0;
  std::optional<double> level_min_y{}, level_max_y{};
  // The render run the scan belongs to: once the layer has a newer run (the
  // view changed), the scan stops with the stale-run message, as tiles do.
  std::optional<std::string> render_layer{};
  std::optional<std::uint64_t> render_run_id{};
};

struct RegionBiomeShare {
  std::string id;
  std::uint64_t samples = 0;
  double percent = 0.0;
};

struct SurfaceHistogramBin {
  double min = 0.0, max = 0.0;
  std::uint64_t samples = 0;
};

struct RegionMetricsResponse {
  std::string revision;
  double min_block_x = 0.0, min_block_z = 0.0, max_block_x = 0.0, max_block_z = 0.0;
  std::int32_t grid_size = 0;
  double sample_step_blocks_x = 0.0, sample_step_blocks_z = 0.0;
  struct Samples {
    std::uint64_t total = 0, finite_surface = 0, failed_surface = 0, clipped_low = 0, clipped_high = 0,
                  surface_window_saturated = 0;
  } samples;
  struct BiomeShares {
    std::uint64_t total_samples = 0;
    std::vector<RegionBiomeShare> top;
    RegionBiomeShare other;
  } biome_shares;
  struct Surface {
    std::optional<double> min, max, mean;
    std::vector<SurfaceHistogramBin> histogram;
  } surface;
  struct LandOcean {
    double sea_level = 0.0;
    std::uint64_t land_samples = 0, ocean_samples = 0;
    double land_percent = 0.0, ocean_percent = 0.0;
  } land_ocean;
  struct Terrain {
    std::uint64_t finite = 0, open_or_negative = 0, solid_or_positive = 0;
    std::optional<double> mean;
  } terrain;
  struct Roughness {
    std::uint64_t gradient_pairs = 0;
    std::optional<double> mean_abs_gradient, max_abs_gradient;
    std::uint64_t local_relief_cells = 0;
    std::optional<double> mean_local_relief, max_local_relief;
  } roughness;
  struct Spatial {
    std::uint64_t basis_samples = 0;
    double ocean_percent = 0.0, coast_percent = 0.0, lowland_percent = 0.0, highland_percent = 0.0,
           mountain_percent = 0.0, flatland_percent = 0.0, flatland_away_from_mountains_percent = 0.0,
           river_biome_percent = 0.0;
  } spatial;
};

// "grid_size must be positive" below 1, "grid_size must be <= 1024" above.
std::optional<std::string> check_region_grid_size(std::int32_t grid_size);

// The metrics of a computed grid (grid.cells holds request.grid_size^2 cells).
RegionMetricsResponse region_metrics_from_grid(const RegionMetricsRequest& request, const RegionGrid& grid);

// The record, members in their stated order; doubles that are not finite and
// absent values as null.
ordered_json region_metrics_json(const RegionMetricsResponse& metrics);

}  // namespace strandel::worldgen
