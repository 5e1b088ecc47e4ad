/*
 * Reduces one square grid of sampled cells to summary statistics and writes them out as ordered
 * JSON. The scan validates the request, builds the revision's sampler, computes the grid and
 * passes it to region_metrics_from_grid, which makes one pass over the cells and then several
 * neighbourhood passes through Field. Those later passes index the cells without bounds checks, so
 * the scan compares the cell count with n * n first. Cells whose surface height is not finite
 * still count towards biome shares but stay out of height, roughness and spatial figures. The
 * staleness of the render run is tested both before and after sampling, so a superseded result is
 * dropped.
 */
#include "worldgen_core/region_metrics.hpp"

#include <algorithm>
#include <cfloat>
#include <cmath>
#include <map>

#include "worldgen_core/sampler_service.hpp"
#include "worldgen_core/sampler_workers.hpp"
#include "worldgen_core/stack_normalize.hpp"

namespace strandel::worldgen {

namespace {

// A zero total gives 0 instead of NaN, so a grid without a finite height reports 0 percent
// throughout.
double percent_of(std::uint64_t count, std::uint64_t total) {
  return total == 0 ? 0.0 : static_cast<double>(count) / static_cast<double>(total) * 100.0;
}

// Matches the substring anywhere in the id, ignoring ASCII case: "Frozen_River" counts. Lowering
// by hand keeps the result independent of the locale.
bool names_river(const std::string& id) {
  std::string lowered = id;
  for (char& c : lowered) {
    if (c >= 'A' && c <= 'Z') c = static_cast<char>(c - 'A' + 'a');
  }
  return lowered.find("river") != std::string::npos;
}

// Running count, sum and maximum of non-negative values.
struct Spread {
  std::uint64_t count = 0;
  double sum = 0.0, max = 0.0;
  void add(double v) {
    sum += v;
    // The first value replaces the initial 0 and later ones compete with it.
    max = count == 0 ? v : std::max(max, v);
    ++count;
  }
  // An empty spread yields no value, which the JSON shows as null, so "nothing measured" stays
  // distinct from a measured 0.
  std::optional<double> mean() const { return count ? std::optional(sum / static_cast<double>(count)) : std::nullopt; }
  std::optional<double> maximum() const { return count ? std::optional(max) : std::nullopt; }
};

// Cells of one n x n grid, index i * n + j.
class Field {
 public:
  // Holds a reference to the cells, not a copy, so the grid must outlive the Field.
  Field(const std::vector<TileCell>& cells, std::int32_t n) : cells_(cells), n_(n) {}
  std::int32_t n() const { return n_; }
  const TileCell& at(std::int32_t i, std::int32_t j) const { return cells_[index(i, j)]; }
  std::size_t index(std::int32_t i, std::int32_t j) const {
    return static_cast<std::size_t>(i) * static_cast<std::size_t>(n_) + static_cast<std::size_t>(j);
  }
  bool finite(std::int32_t i, std::int32_t j) const { return std::isfinite(at(i, j).surface_y); }
  // Calls f(i2, j2) for each cell of the (2r + 1)^2 window that lies inside.
  template <class F> void window(std::int32_t i, std::int32_t j, std::int32_t r, F&& f) const {
    // The bounds are clamped to the grid, so border cells see a smaller window: with r = 1 the
    // corner (0, 0) of a larger grid visits 4 cells instead of 9. The centre cell is visited too.
    for (std::int32_t a = std::max(0, i - r); a <= std::min(n_ - 1, i + r); ++a) {
      for (std::int32_t b = std::max(0, j - r); b <= std::min(n_ - 1, j + r); ++b) f(a, b);
    }
  }

 private:
  const std::vector<TileCell>& cells_;
  std::int32_t n_;
};

// Lists the most frequent biomes and folds the rest into one "other" entry. With counts 50, 30 and
// 20 and top_n = 2, the first two are listed and "other" gets 20 samples, 20 percent.
void biome_shares(const RegionMetricsRequest& request, const std::map<std::string, std::uint64_t>& counts,
                  std::uint64_t total, RegionMetricsResponse::BiomeShares& out) {
  std::vector<std::pair<std::string, std::uint64_t>> sorted(counts.begin(), counts.end());
  // Most samples first; equal counts in ascending id order (the map's order).
  std::stable_sort(sorted.begin(), sorted.end(), [](const auto& a, const auto& b) { return a.second > b.second; });
  // A top_n of 0 still lists one biome.
  const std::uint64_t listed = std::max<std::uint64_t>(request.top_n, 1);
  std::uint64_t in_top = 0;
  for (std::size_t k = 0; k < sorted.size() && k < listed; ++k) {
    out.top.push_back({sorted[k].first, sorted[k].second, percent_of(sorted[k].second, total)});
    in_top += sorted[k].second;
  }
  // The subtraction is unsigned; the comparison keeps it from wrapping to a huge count if the
  // counts ever exceed the total.
  const std::uint64_t other = total > in_top ? total - in_top : 0;
  out.total_samples = total;
  out.other = {"other", other, percent_of(other, total)};
}

// Splits the range from min to max into 16 equal bins. min and max must be the extremes of the
// heights.
std::vector<SurfaceHistogramBin> histogram(const std::vector<double>& heights, double min, double max) {
  if (heights.empty()) return {};
  const double range = max - min;
  // Equal heights would make the bin width 0 and the division below meaningless, so they share a
  // single bin.
  if (std::fabs(range) < DBL_EPSILON) return {{min, max, heights.size()}};
  const double width = range * 0.0625;
  std::vector<SurfaceHistogramBin> bins(16);
  for (std::size_t k = 0; k < 16; ++k) {
    bins[k].min = min + width * static_cast<double>(k);
    // The last bin ends at max itself, not at a sum that rounding may have shifted.
    bins[k].max = k < 15 ? min + width * static_cast<double>(k + 1) : max;
  }
  for (double h : heights) {
    // For heights from 60 to 92 the width is 2, so 75 falls in bin 7 (74 to 76). The maximum 92
    // gives slot 16, which the cap of 15 moves into the last bin.
    const double slot = std::floor((h - min) / width);
    // Saturating conversion: negative and NaN give bin 0.
    const std::size_t bin = slot > 0.0 ? static_cast<std::size_t>(std::min(slot, 15.0)) : 0;
    ++bins[bin].samples;
  }
  return bins;
}

// Absent and non-finite values both become null, because JSON has no notation for NaN or infinity.
ordered_json optional_number(const std::optional<double>& v) {
  return v && std::isfinite(*v) ? ordered_json(*v) : ordered_json(nullptr);
}

ordered_json number(double v) { return std::isfinite(v) ? ordered_json(v) : ordered_json(nullptr); }

ordered_json share_json(const RegionBiomeShare& share) {
  ordered_json out = ordered_json::object();
  out["id"] = share.id;
  out["samples"] = share.samples;
  out["percent"] = number(share.percent);
  return out;
}

}  // namespace

// Returns the error text, or nothing when the size is acceptable.
std::optional<std::string> check_region_grid_size(std::int32_t grid_size) {
  if (grid_size < 1) return std::string("grid_size must be positive");
  if (grid_size > kMaxRegionGridSize) return "grid_size must be <= " + std::to_string(kMaxRegionGridSize);
  return std::nullopt;
}

// Needs request.grid_size squared cells in the row order that Field::index uses. Bounds, sea level
// and height limits come from the request, sampled values from the grid.
RegionMetricsResponse region_metrics_from_grid(const RegionMetricsRequest& request, const RegionGrid& grid) {
  RegionMetricsResponse m;
  m.revision = request.revision;
  m.min_block_x = request.min_block_x;
  m.min_block_z = request.min_block_z;
  m.max_block_x = request.max_block_x;
  m.max_block_z = request.max_block_z;
  m.grid_size = request.grid_size;
  // The grid is sampled in units of 4 blocks (the scan multiplies block bounds by 0.25), so its
  // steps are scaled back to blocks here.
  m.sample_step_blocks_x = grid.step_x * 4.0;
  m.sample_step_blocks_z = grid.step_z * 4.0;

  const Field field(grid.cells, request.grid_size);
  const std::int32_t n = field.n();
  const double sea = request.sea_level;
  const std::uint64_t total = static_cast<std::uint64_t>(n) * static_cast<std::uint64_t>(n);

  // One pass: biomes, surface, land and ocean, terrain.
  std::map<std::string, std::uint64_t> biome_counts;
  // Holds finite heights only; while it is empty, the next finite height seeds min and max.
  std::vector<double> heights;
  double min = 0.0, max = 0.0, sum = 0.0, terrain_sum = 0.0;
  std::uint64_t land = 0, ocean = 0;
  for (const TileCell& cell : grid.cells) {
    // Counted before the height test, so biome shares are relative to all n * n cells, while land
    // and ocean shares are relative to the finite ones.
    ++biome_counts[cell.biome_id];
    const double h = cell.surface_y;
    if (std::isfinite(h)) {
      min = heights.empty() ? h : std::min(min, h);
      max = heights.empty() ? h : std::max(max, h);
      heights.push_back(h);
      sum += h;
      // A height exactly at sea level is land, which agrees with the h < sea test in the spatial
      // pass.
      if (sea > h) ++ocean; else ++land;
      if (request.level_min_y && *request.level_min_y > h) ++m.samples.clipped_low;
      // The upper limit counts from one block below it: with a maximum of 320, heights from 319 up
      // are clipped. The lower limit counts only heights strictly beneath it.
      if (request.level_max_y && h >= *request.level_max_y - 1.0) ++m.samples.clipped_high;
    } else {
      ++m.samples.failed_surface;
    }
    // Terrain is judged separately from the surface, so a cell with a failed surface can still
    // contribute here. A value of 0 goes to the solid side.
    if (std::isfinite(cell.terrain)) {
      ++m.terrain.finite;
      terrain_sum += cell.terrain;
      if (cell.terrain < 0.0) ++m.terrain.open_or_negative; else ++m.terrain.solid_or_positive;
    }
  }
  const std::uint64_t finite = heights.size();
  m.samples.total = total;
  m.samples.finite_surface = finite;
  m.samples.surface_window_saturated = grid.saturated;
  biome_shares(request, biome_counts, total, m.biome_shares);

  // Without finite heights the three values stay absent, so the placeholder zeros in min and max
  // never reach the response.
  if (finite > 0) {
    m.surface.min = min;
    m.surface.max = max;
    m.surface.mean = sum / static_cast<double>(finite);
  }
  m.surface.histogram = histogram(heights, min, max);
  m.land_ocean = {sea, land, ocean, percent_of(land, finite), percent_of(ocean, finite)};
  if (m.terrain.finite > 0) m.terrain.mean = terrain_sum / static_cast<double>(m.terrain.finite);

  // Roughness: neighbour differences and the relief of 2 x 2 blocks.
  Spread gradients, relief;
  for (std::int32_t i = 0; i < n; ++i) {
    for (std::int32_t j = 0; j < n; ++j) {
      if (!field.finite(i, j)) continue;
      const double h = field.at(i, j).surface_y;
      // Looking only towards larger i and j takes each neighbour pair once. A fully finite 3 x 3
      // grid gives 12 pairs.
      if (i + 1 < n && field.finite(i + 1, j)) gradients.add(std::fabs(h - field.at(i + 1, j).surface_y));
      if (j + 1 < n && field.finite(i, j + 1)) gradients.add(std::fabs(h - field.at(i, j + 1).surface_y));
    }
  }
  for (std::int32_t i = 0; i + 1 < n; ++i) {
    for (std::int32_t j = 0; j + 1 < n; ++j) {
      // One missing corner drops the whole block. A 1 x 1 grid has no blocks, so its relief count
      // is 0 and its mean is absent.
      if (!field.finite(i, j) || !field.finite(i + 1, j) || !field.finite(i, j + 1) || !field.finite(i + 1, j + 1)) {
        continue;
      }
      const double a = field.at(i, j).surface_y, b = field.at(i + 1, j).surface_y;
      const double c = field.at(i, j + 1).surface_y, d = field.at(i + 1, j + 1).surface_y;
      // Corner heights 60, 64, 61 and 70 give a relief of 10.
      relief.add(std::max({a, b, c, d}) - std::min({a, b, c, d}));
    }
  }
  m.roughness = {gradients.count, gradients.mean(), gradients.maximum(),
                 relief.count,    relief.mean(),    relief.maximum()};

  // Spatial classes: first the classes of each finite cell, then coast and
  // flat land from the neighbourhood.
  enum Class : std::uint8_t { kNone = 0, kOcean = 1, kLand = 2 };
  // These arrays share the index of the cells. Non-finite cells keep kNone and therefore count as
  // neither land nor ocean.
  std::vector<std::uint8_t> kind(grid.cells.size(), kNone);
  std::vector<std::uint8_t> mountain(grid.cells.size(), 0), flat(grid.cells.size(), 0);
  std::uint64_t rivers = 0, lowland = 0, highland = 0, mountains = 0;
  for (std::int32_t i = 0; i < n; ++i) {
    for (std::int32_t j = 0; j < n; ++j) {
      if (!field.finite(i, j)) continue;
      const std::size_t at = field.index(i, j);
      const double h = grid.cells[at].surface_y;
      // Tested before the ocean branch, so a river cell below sea level counts as both river and
      // ocean.
      if (names_river(grid.cells[at].biome_id)) ++rivers;
      if (h < sea) {
        kind[at] = kOcean;
        continue;
      }
      kind[at] = kLand;
      double lo = h, hi = h;
      // The window includes finite ocean neighbours, so a steep shore raises the local relief of
      // the land beside it.
      field.window(i, j, 1, [&](std::int32_t a, std::int32_t b) {
        if (!field.finite(a, b)) return;
        lo = std::min(lo, field.at(a, b).surface_y);
        hi = std::max(hi, field.at(a, b).surface_y);
      });
      const double local = hi - lo;
      // Height alone suffices from 96 above the sea; from 48 the surroundings must also vary by at
      // least 24. At sea level 63 the limits are 159 and 111.
      if (h >= sea + 96.0 || (h >= sea + 48.0 && local >= 24.0)) {
        mountain[at] = 1;
        ++mountains;
      }
      // Flat does not exclude mountain: a level plateau 96 above the sea is both.
      if (local <= 6.0) flat[at] = 1;
      // Lowland and highland split the land completely; at sea level 63 the highland starts at
      // 103.
      if (h < sea + 40.0) ++lowland; else ++highland;
    }
  }
  std::uint64_t coast = 0, flatland = 0, flatland_away = 0;
  for (std::int32_t i = 0; i < n; ++i) {
    for (std::int32_t j = 0; j < n; ++j) {
      // This has to be a second pass, because the windows also look at cells that come later in
      // the order, whose classes must already be set.
      const std::size_t at = field.index(i, j);
      if (kind[at] != kLand) continue;
      bool near_ocean = false;
      field.window(i, j, 1, [&](std::int32_t a, std::int32_t b) { near_ocean |= kind[field.index(a, b)] == kOcean; });
      if (near_ocean) ++coast;
      if (!flat[at]) continue;
      ++flatland;
      bool near_mountain = false;
      // The radius is 4 cells, not blocks, so the distance covered grows with the sample step. The
      // window contains the cell itself, so a flat mountain cell is never "away".
      field.window(i, j, 4, [&](std::int32_t a, std::int32_t b) { near_mountain |= mountain[field.index(a, b)] != 0; });
      if (!near_mountain) ++flatland_away;
    }
  }
  // The shares use the finite cells as their base and may overlap, so they need not add up to 100.
  // Ocean, lowland and highland alone partition that base.
  m.spatial = {finite,
               percent_of(ocean, finite),
               percent_of(coast, finite),
               percent_of(lowland, finite),
               percent_of(highland, finite),
               percent_of(mountains, finite),
               percent_of(flatland, finite),
               percent_of(flatland_away, finite),
               percent_of(rivers, finite)};
  return m;
}

// ordered_json keeps insertion order, so the order of these assignments is the order of the
// output.
ordered_json region_metrics_json(const RegionMetricsResponse& m) {
  ordered_json out = ordered_json::object();
  out["schema"] = kRegionMetricsSchema;
  out["revision"] = m.revision;
  out["bounds"] = ordered_json::object();
  out["bounds"]["minBlockX"] = number(m.min_block_x);
  out["bounds"]["minBlockZ"] = number(m.min_block_z);
  out["bounds"]["maxBlockX"] = number(m.max_block_x);
  out["bounds"]["maxBlockZ"] = number(m.max_block_z);
  out["gridSize"] = m.grid_size;
  out["sampleStepBlocksX"] = number(m.sample_step_blocks_x);
  out["sampleStepBlocksZ"] = number(m.sample_step_blocks_z);

  // Finish a section before adding the next key to out: ordered_json stores its members in a
  // vector, so a new key can move them and leave this reference dangling.
  ordered_json& samples = out["samples"] = ordered_json::object();
  samples["total"] = m.samples.total;
  samples["finiteSurface"] = m.samples.finite_surface;
  samples["failedSurface"] = m.samples.failed_surface;
  samples["clippedLow"] = m.samples.clipped_low;
  samples["clippedHigh"] = m.samples.clipped_high;
  samples["surfaceWindowSaturated"] = m.samples.surface_window_saturated;

  ordered_json& shares = out["biomeShares"] = ordered_json::object();
  shares["totalSamples"] = m.biome_shares.total_samples;
  shares["top"] = ordered_json::array();
  for (const RegionBiomeShare& share : m.biome_shares.top) shares["top"].push_back(share_json(share));
  shares["other"] = share_json(m.biome_shares.other);

  ordered_json& surface = out["surface"] = ordered_json::object();
  surface["min"] = optional_number(m.surface.min);
  surface["max"] = optional_number(m.surface.max);
  surface["mean"] = optional_number(m.surface.mean);
  surface["histogram"] = ordered_json::array();
  // With no finite heights the loop adds nothing and the histogram stays an empty array, not null.
  for (const SurfaceHistogramBin& bin : m.surface.histogram) {
    ordered_json entry = ordered_json::object();
    entry["min"] = number(bin.min);
    entry["max"] = number(bin.max);
    entry["samples"] = bin.samples;
    surface["histogram"].push_back(std::move(entry));
  }

  ordered_json& land_ocean = out["landOcean"] = ordered_json::object();
  land_ocean["seaLevel"] = number(m.land_ocean.sea_level);
  land_ocean["landSamples"] = m.land_ocean.land_samples;
  land_ocean["oceanSamples"] = m.land_ocean.ocean_samples;
  land_ocean["landPercent"] = number(m.land_ocean.land_percent);
  land_ocean["oceanPercent"] = number(m.land_ocean.ocean_percent);

  ordered_json& terrain = out["terrain"] = ordered_json::object();
  terrain["finite"] = m.terrain.finite;
  terrain["openOrNegative"] = m.terrain.open_or_negative;
  terrain["solidOrPositive"] = m.terrain.solid_or_positive;
  terrain["mean"] = optional_number(m.terrain.mean);

  ordered_json& roughness = out["roughness"] = ordered_json::object();
  roughness["gradientPairs"] = m.roughness.gradient_pairs;
  roughness["meanAbsGradient"] = optional_number(m.roughness.mean_abs_gradient);
  roughness["maxAbsGradient"] = optional_number(m.roughness.max_abs_gradient);
  roughness["localReliefCells"] = m.roughness.local_relief_cells;
  roughness["meanLocalRelief"] = optional_number(m.roughness.mean_local_relief);
  roughness["maxLocalRelief"] = optional_number(m.roughness.max_local_relief);

  ordered_json& spatial = out["spatial"] = ordered_json::object();
  spatial["basisSamples"] = m.spatial.basis_samples;
  spatial["oceanPercent"] = number(m.spatial.ocean_percent);
  spatial["coastPercent"] = number(m.spatial.coast_percent);
  spatial["lowlandPercent"] = number(m.spatial.lowland_percent);
  spatial["highlandPercent"] = number(m.spatial.highland_percent);
  spatial["mountainPercent"] = number(m.spatial.mountain_percent);
  spatial["flatlandPercent"] = number(m.spatial.flatland_percent);
  spatial["flatlandAwayFromMountainsPercent"] = number(m.spatial.flatland_away_from_mountains_percent);
  spatial["riverBiomePercent"] = number(m.spatial.river_biome_percent);
  return out;
}

std::expected<RegionMetricsResponse, std::string> SamplerService::scan_region_metrics(
    const RegionMetricsRequest& request) const {
  // The size limit comes first, before any sampler is built or n * n cells are requested.
  if (auto bad = check_region_grid_size(request.grid_size)) return std::unexpected(std::move(*bad));
  if (auto stale = stale_revision_message(maps(), request.revision)) return std::unexpected(std::move(*stale));
  // The same check serves three times: before the sampler is built, inside the interruptible
  // computation, and once more on the finished grid.
  const RenderRunCheck check = [&] {
    return check_render_run_current(maps(), request.render_layer, request.render_run_id);
  };
  if (auto stale = check()) return std::unexpected(std::move(*stale));
  auto payload = stored_stack(maps(), request.revision);
  if (!payload) return std::unexpected(std::move(payload.error()));
  auto built = build_sampler(**payload);
  if (!built) return std::unexpected(std::move(built.error()));

  const std::int32_t n = request.grid_size;
  const double min_x = request.min_block_x * 0.25, min_z = request.min_block_z * 0.25;
  const double max_x = request.max_block_x * 0.25, max_z = request.max_block_z * 0.25;
  std::expected<RegionGrid, std::string> computed;
  // The tile sampler runs at low priority and receives the check, so it can stop early. The other
  // sampler gets no check; a run that went stale meanwhile is caught after it returns.
  if (auto* tile = std::get_if<std::unique_ptr<TileSampler>>(&built->sampler)) {
    run_at_low_priority([&] { computed = compute_region_interruptible(**tile, n, min_x, min_z, max_x, max_z, check); });
  } else {
    computed = std::get<std::unique_ptr<ApprovedPlanSampler>>(built->sampler)->compute_region(n, min_x, min_z, max_x, max_z);
    computed->saturated = 0;
  }
  if (!computed) return std::unexpected(std::move(computed.error()));
  if (auto stale = check()) return std::unexpected(std::move(*stale));
  const RegionGrid& grid = *computed;
  const auto expected_cells = static_cast<std::size_t>(n) * static_cast<std::size_t>(n);
  // region_metrics_from_grid relies on this count for its unchecked indexing, so a mismatch must
  // end as an error here.
  if (grid.cells.size() != expected_cells) {
    return std::unexpected("region grid holds " + std::to_string(grid.cells.size()) + " cells instead of " +
                           std::to_string(expected_cells));
  }
  return region_metrics_from_grid(request, grid);
}

}  // namespace strandel::worldgen
