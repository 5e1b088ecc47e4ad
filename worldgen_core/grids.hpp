#pragma once
// Grids of cells from a tile sampler: the grid of one preview tile, which
// gives up as soon as its render run is stale, and the grid of a region for
// the region metrics. Both may hand the climate part of a batch of points to
// the installed batch evaluator; the surface search and the terrain value
// always run on the CPU, and a batch that yields nothing is finished on the
// CPU with the same results.

#include <cstddef>
#include <cstdint>
#include <expected>
#include <functional>
#include <optional>
#include <span>
#include <string>
#include <vector>

#include "worldgen_core/tile_sampler.hpp"

namespace strandel::worldgen {

// Cells of one tile: (T + 3)^2, x-major over sample indices -1 .. T + 1.
struct TileGrid {
  std::vector<TileCell> cells;
  double step = 0.0;  // quart coordinates
};

// Cells of one region: n^2, x-major over 0 .. n - 1; the maximum edges are
// not sampled.
struct RegionGrid {
  std::vector<TileCell> cells;
  double step_x = 0.0, step_z = 0.0;  // quart coordinates
  std::uint64_t saturated = 0;        // cells whose exact search rescanned the column
};

// Answers a message when the tile's render run is no longer wanted.
using RenderRunCheck = std::function<std::optional<std::string>()>;

// Points per batch offered to the batch evaluator, and how often a batch
// being collected checks its render run.
inline constexpr std::size_t kBatchChunk = 4096;
inline constexpr std::size_t kBatchCheckEvery = 32;

// Temperature, vegetation, continentalness, erosion, ridges, then depth,
// unless every point looks its biome up as at the surface.
std::vector<DfPtr> climate_roots(const TileSampler& sampler);

// Whether a batch of `count` points may leave the CPU: only for a multi-noise
// biome source with an evaluator that accepts it.
bool gpu_batch_available(TileSampler& sampler, std::size_t count);

// The grid of one tile of T = tile_size cells per side starting at (min_x,
// min_z), step (max_x - min_x) / T in both axes. tile_size must be at least
// 1 (the callers check it). The render run is checked before each row (CPU)
// or every kBatchCheckEvery points (batches); a stale run's message ends it.
// The sampler's transient caches are cleared however it ends.
std::expected<TileGrid, std::string> compute_tile_interruptible(TileSampler& sampler, std::int32_t tile_size,
                                                                SurfaceAccuracy accuracy, bool compute_terrain,
                                                                double min_x, double min_z, double max_x,
                                                                const RenderRunCheck& check);

// Rows [first_row, end_row) of the same grid (row r holds sample index
// r - 1), each cell written to its place in `cells`, which spans the whole
// grid. The cells are the ones the whole tile would have, so a tile may be
// shared out in bands of rows. Checks and clears as above; a stale run's
// message ends it.
std::optional<std::string> compute_tile_rows(TileSampler& sampler, std::int32_t tile_size, SurfaceAccuracy accuracy,
                                             bool compute_terrain, double min_x, double min_z, double max_x,
                                             std::int32_t first_row, std::int32_t end_row,
                                             const RenderRunCheck& check, std::span<TileCell> cells);

// The n x n grid of a region in quart bounds, exact surfaces and terrain.
// n must be at least 1.
RegionGrid compute_region(TileSampler& sampler, std::int32_t n, double min_x, double min_z, double max_x,
                          double max_z);
// The same, checking the render run before each row (CPU) or every
// kBatchCheckEvery points (batches); a stale run's message ends it.
std::expected<RegionGrid, std::string> compute_region_interruptible(TileSampler& sampler, std::int32_t n,
                                                                    double min_x, double min_z, double max_x,
                                                                    double max_z, const RenderRunCheck& check);

}  // namespace strandel::worldgen
