/*
 * Samples terrain over square tiles and rectangular regions and returns the cells with x as the
 * outer index and z as the inner one. Each position is first prepared by the TileSampler and then
 * finished into a cell. When a batch evaluator accepts the work, the climate values of many
 * positions are computed together between those two steps; otherwise each point is finished on its
 * own. A caller's check runs between pieces of work, and the text it returns stops the grid and is
 * passed back. The sampler's transient caches are cleared at the end of each grid or band of rows.
 */
#include "worldgen_core/grids.hpp"

#include <algorithm>
#include <utility>

namespace strandel::worldgen {

namespace {

// In quart units; sample_in_batches converts to blocks only for the evaluator.
struct Position2 {
  double x, z;
};

// Clears the sampler's corner caches when a grid ends, however it ends.
class CacheRelease {
 public:
  explicit CacheRelease(TileSampler& sampler) : sampler_(sampler) {}
  ~CacheRelease() { sampler_.clear_transient_caches(); }
  // A copy would clear the caches a second time, possibly while the grid is still running.
  CacheRelease(const CacheRelease&) = delete;
  CacheRelease& operator=(const CacheRelease&) = delete;

 private:
  TileSampler& sampler_;
};

// A null pointer and an empty function both mean that nothing can stop the work. A returned string
// is the reason to stop.
std::optional<std::string> run_check(const RenderRunCheck* check) {
  return check && *check ? (*check)() : std::nullopt;
}

// The chunked batch procedure over positions in cell order. `saturated`
// counts window_saturated flags when given.
std::optional<std::string> sample_in_batches(TileSampler& sampler, const std::vector<Position2>& positions,
                                             SurfaceAccuracy accuracy, bool compute_terrain,
                                             const RenderRunCheck* check, std::vector<TileCell>& cells,
                                             std::uint64_t* saturated) {
  const std::vector<DfPtr> roots = climate_roots(sampler);
  const std::size_t k = roots.size();
  std::vector<PreparedPoint> prepared;
  std::vector<double> points;
  for (std::size_t start = 0; start < positions.size(); start += kBatchChunk) {
    if (auto stale = run_check(check)) return stale;
    const std::size_t size = std::min(positions.size() - start, kBatchChunk);
    // Asked again for each chunk with its own size, so a short last chunk may take the
    // single-point path even when earlier ones were batched.
    const bool batch = gpu_batch_available(sampler, size);
    prepared.clear();
    points.clear();
    for (std::size_t p = 0; p < size; ++p) {
      if (p % kBatchCheckEvery == 0) {
        if (auto stale = run_check(check)) return stale;
      }
      const Position2 at = positions[start + p];
      PreparedPoint point = sampler.prepare_point(accuracy, at.x, at.z);
      // Counted at preparation, which both paths share, so a point counts once even if its batch
      // fails later.
      if (saturated && point.window_saturated) ++*saturated;
      if (!batch) {
        cells.push_back(sampler.finish_point(point, compute_terrain, nullptr, at.x, at.z));
        continue;
      }
      // The integer block positions the CPU climate sampler would use.
      points.push_back(quart_to_block(at.x));
      // Each position adds three numbers in the order x, y, z, and the height comes from the
      // prepared point. That is why preparation has to come before the batch.
      points.push_back(quart_to_block(point.biome_quart_y));
      points.push_back(quart_to_block(at.z));
      prepared.push_back(point);
    }
    if (!batch) continue;

    // The evaluate call is one long step with no check inside it, so the check runs right before
    // and right after it.
    if (auto stale = run_check(check)) return stale;
    std::optional<std::vector<double>> values = sampler.batch_evaluator()->evaluate(roots, sampler.registry(), points);
    // A result of the wrong length is treated like a failed batch, because the indexing below
    // relies on k values per position. The chunk is then finished point by point from the points
    // already prepared.
    if (values && values->size() != size * k) values.reset();
    if (auto stale = run_check(check)) return stale;
    for (std::size_t p = 0; p < size; ++p) {
      const Position2 at = positions[start + p];
      if (!values) {
        cells.push_back(sampler.finish_point(prepared[p], compute_terrain, nullptr, at.x, at.z));
        continue;
      }
      // Values are grouped by position: with k = 5, position 2 starts at index 10.
      const double* v = values->data() + p * k;
      // Undoes the order of climate_roots, where root 5 sits at index 4 and root 4, if present, at
      // index 5. When root 4 was left out, its place is filled with 0.
      const ClimateValues climate{v[0], v[1], v[2], v[3], k == 6 ? v[5] : 0.0, v[4]};
      cells.push_back(sampler.finish_point(prepared[p], compute_terrain, &climate, at.x, at.z));
    }
  }
  return std::nullopt;
}

}  // namespace

std::vector<DfPtr> climate_roots(const TileSampler& sampler) {
  const auto& r = sampler.climate().roots;
  // Root 4 goes last so that it can be dropped without moving the others. sample_in_batches
  // depends on this order, so the two must change together.
  std::vector<DfPtr> roots{r[0], r[1], r[2], r[3], r[5]};
  const bool all_at_surface =
      sampler.cave_view() == CaveView::Off && sampler.project_down() && sampler.surface_biomes();
  if (!all_at_surface) roots.push_back(r[4]);
  return roots;
}

bool gpu_batch_available(TileSampler& sampler, std::size_t count) {
  if (!sampler.biome_source().is_multi_noise()) return false;
  ClimateBatchEvaluator* evaluator = sampler.batch_evaluator();
  if (!evaluator) return false;
  const std::vector<DfPtr> roots = climate_roots(sampler);
  return evaluator->available(roots, sampler.registry(), count);
}

std::expected<TileGrid, std::string> compute_tile_interruptible(TileSampler& sampler, std::int32_t tile_size,
                                                                SurfaceAccuracy accuracy, bool compute_terrain,
                                                                double min_x, double min_z, double max_x,
                                                                const RenderRunCheck& check) {
  TileGrid grid;
  grid.step = (max_x - min_x) / tile_size;
  // One extra cell before the tile and two after it: indices run from -1 to tile_size + 1. A tile
  // size of 16 gives 19 cells per side and 361 in all.
  const std::int32_t span = tile_size + 3;
  // Sized up front because compute_tile_rows writes by index and does not append.
  grid.cells.resize(static_cast<std::size_t>(span) * static_cast<std::size_t>(span));
  if (auto stale = compute_tile_rows(sampler, tile_size, accuracy, compute_terrain, min_x, min_z, max_x, 0, span, check,
                                     grid.cells)) {
    return std::unexpected(std::move(*stale));
  }
  return grid;
}

// Fills rows first_row up to but not including end_row. `cells` must span the whole grid, not just
// the band, since rows are written at their final place.
std::optional<std::string> compute_tile_rows(TileSampler& sampler, std::int32_t tile_size, SurfaceAccuracy accuracy,
                                             bool compute_terrain, double min_x, double min_z, double max_x,
                                             std::int32_t first_row, std::int32_t end_row,
                                             const RenderRunCheck& check, std::span<TileCell> cells) {
  CacheRelease release(sampler);
  // The step comes from the x range alone and is used for z too, so the cells are square.
  const double step = (max_x - min_x) / tile_size;
  const std::int32_t span = tile_size + 3;
  const auto rows = static_cast<std::size_t>(std::max(end_row - first_row, 0));
  const auto count = rows * static_cast<std::size_t>(span);
  const auto offset = static_cast<std::size_t>(first_row) * static_cast<std::size_t>(span);

  if (!gpu_batch_available(sampler, count)) {
    // Row r lies at index r - 1, so row 0 is one step before min_x. For a tile size of 16 and
    // first_row 4, writing starts at cell 4 * 19 = 76.
    for (std::int32_t i = first_row - 1; i < end_row - 1; ++i) {
      if (auto stale = run_check(&check)) return stale;
      const double x = min_x + i * step;
      auto out = cells.begin() + static_cast<std::ptrdiff_t>(offset) +
                 static_cast<std::ptrdiff_t>(i - first_row + 1) * span;
      for (std::int32_t j = -1; j <= tile_size + 1; ++j) {
        const double z = min_z + j * step;
        const PreparedPoint point = sampler.prepare_point(accuracy, x, z);
        *out++ = sampler.finish_point(point, compute_terrain, nullptr, x, z);
      }
    }
    return std::nullopt;
  }

  // Listed in the same order as the loop above, since results come back by position in this list.
  std::vector<Position2> positions;
  positions.reserve(count);
  for (std::int32_t i = first_row - 1; i < end_row - 1; ++i) {
    for (std::int32_t j = -1; j <= tile_size + 1; ++j) positions.push_back({min_x + i * step, min_z + j * step});
  }
  // Collected separately because the batch code appends while `cells` has a fixed size. If the
  // check stops the work here, `cells` stays untouched; the loop above may leave finished rows in
  // it.
  std::vector<TileCell> sampled;
  sampled.reserve(count);
  if (auto stale = sample_in_batches(sampler, positions, accuracy, compute_terrain, &check, sampled, nullptr)) {
    return stale;
  }
  std::move(sampled.begin(), sampled.end(), cells.begin() + static_cast<std::ptrdiff_t>(offset));
  return std::nullopt;
}

RegionGrid compute_region(TileSampler& sampler, std::int32_t n, double min_x, double min_z, double max_x,
                          double max_z) {
  // Only a check can produce an error, and this one is empty, so the result always holds a grid.
  return std::move(*compute_region_interruptible(sampler, n, min_x, min_z, max_x, max_z, RenderRunCheck{}));
}

std::expected<RegionGrid, std::string> compute_region_interruptible(TileSampler& sampler, std::int32_t n,
                                                                    double min_x, double min_z, double max_x,
                                                                    double max_z, const RenderRunCheck& check) {
  CacheRelease release(sampler);
  RegionGrid grid;
  // No border here, and max itself is not sampled: n = 4 over 0 to 64 gives 0, 16, 32 and 48.
  // Unlike tiles, x and z have separate steps.
  grid.step_x = (max_x - min_x) / n;
  grid.step_z = (max_z - min_z) / n;
  const auto count = static_cast<std::size_t>(n) * static_cast<std::size_t>(n);
  grid.cells.reserve(count);

  if (!gpu_batch_available(sampler, count)) {
    for (std::int32_t i = 0; i < n; ++i) {
      if (auto stale = run_check(&check)) return std::unexpected(std::move(*stale));
      const double x = min_x + i * grid.step_x;
      for (std::int32_t j = 0; j < n; ++j) {
        const double z = min_z + j * grid.step_z;
        const PreparedPoint point = sampler.prepare_point(SurfaceAccuracy::Exact, x, z);
        if (point.window_saturated) ++grid.saturated;
        grid.cells.push_back(sampler.finish_point(point, true, nullptr, x, z));
      }
    }
    return grid;
  }

  std::vector<Position2> positions;
  positions.reserve(count);
  for (std::int32_t i = 0; i < n; ++i) {
    for (std::int32_t j = 0; j < n; ++j) positions.push_back({min_x + i * grid.step_x, min_z + j * grid.step_z});
  }
  // Appends straight into grid.cells, which is still empty at this point. If the check stops the
  // work, the partial grid is dropped.
  if (auto stale = sample_in_batches(sampler, positions, SurfaceAccuracy::Exact, true, &check, grid.cells,
                                     &grid.saturated)) {
    return std::unexpected(std::move(*stale));
  }
  return grid;
}

}  // namespace strandel::worldgen
