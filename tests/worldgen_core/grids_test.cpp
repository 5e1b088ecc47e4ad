// Tile and region grids: geometry, render-run checks, the release of corner
// caches, and batches handed to an installed climate evaluator, which never
// change a cell.

#include "worldgen_core/grids.hpp"

#include <gtest/gtest.h>

#include <atomic>
#include <cmath>

#include "tests/worldgen_core/preview_payload.hpp"
#include "worldgen_core/stack_normalize.hpp"

namespace strandel::worldgen {
namespace {

// Throws on a failed build, so a bad payload fails the test with its message. std::get throws in
// turn if the payload built a different kind of sampler.
std::unique_ptr<TileSampler> tile_sampler(const json& payload) {
  auto built = build_sampler(payload);
  if (!built) throw std::runtime_error(built.error());
  return std::move(std::get<std::unique_ptr<TileSampler>>(built->sampler));
}

// The biome is the checkerboard of the block position and the surface an
// interpolated slope, so positions and caches can be read off the cells.
json checker_payload() {
  // The density falls from 1 at y = 0 to -1 at y = 2 and depends on y alone, so every column has
  // the same surface. The interpolated wrapper supplies the corner cache that the tests look into.
  json slope = {{"type", "minecraft:interpolated"},
                {"argument", {{"type", "minecraft:y_clamped_gradient"}, {"from_y", 0}, {"to_y", 2},
                              {"from_value", 1.0}, {"to_value", -1.0}}}};
  return {{"seed", "1"},
          {"noiseGeneratorSettingsJson", {{"noise", {{"min_y", -64}, {"height", 384}}},
                                          {"noise_router", {{"final_density", slope}}}}},
          {"biomeSourceJson", {{"type", "minecraft:checkerboard"}, {"scale", 0},
                               {"biomes", {"test:a", "test:b"}}}}};
}

// Scale 0: one biome per 4 x 4 quarts (a chunk), alternating.
std::string checker_biome(int qx, int qz) { return ((qx >> 2) + (qz >> 2)) % 2 == 0 ? "test:a" : "test:b"; }

// Works only when final_density is itself the interpolated node, as checker_payload makes it. A
// count of 0 means the cache was released.
std::size_t filled_corner_entries(const TileSampler& sampler) {
  const auto& interpolated = sampler.router().fields[NoiseRouter::kFinalDensity]->as<df::Interpolated>();
  return interpolated.corners.size();
}

TEST(Grids, TileGeometryAndCacheRelease) {
  auto sampler = tile_sampler(checker_payload());
  auto grid = compute_tile_interruptible(*sampler, 1, SurfaceAccuracy::Exact, true, 10.0, 20.0, 12.0, nullptr);
  ASSERT_TRUE(grid.has_value());
  EXPECT_EQ(grid->step, 2.0);
  // A tile of n cells is sampled from index -1 to n + 1 on both axes, so it holds (n + 3)^2 cells,
  // here 16.
  ASSERT_EQ(grid->cells.size(), 16u);
  // Cell (i, j) at index (i + 1) * 4 + (j + 1), position (10 + 2i, 20 + 2j).
  for (int i = -1; i <= 2; ++i) {
    for (int j = -1; j <= 2; ++j) {
      const TileCell& cell = grid->cells[(i + 1) * 4 + (j + 1)];
      EXPECT_EQ(cell.biome_id, checker_biome(10 + 2 * i, 20 + 2 * j));
      EXPECT_TRUE(std::isfinite(cell.surface_y));
      EXPECT_EQ(cell.surface_y, grid->cells[0].surface_y);
    }
  }
  EXPECT_EQ(filled_corner_entries(*sampler), 0u);

  // A region has no border: n * n cells, with a separate step for each axis, 4 / 1 and 8 / 1.
  auto region = compute_region(*sampler, 1, 10.0, 20.0, 14.0, 28.0);
  ASSERT_EQ(region.cells.size(), 1u);
  EXPECT_EQ(region.step_x, 4.0);
  EXPECT_EQ(region.step_z, 8.0);
  EXPECT_EQ(filled_corner_entries(*sampler), 0u);

  auto larger = compute_region(*sampler, 3, 0.0, 0.0, 3.0, 6.0);
  ASSERT_EQ(larger.cells.size(), 9u);
  // x-major, the maximum edges not sampled: (i, j) at (i, 2j).
  for (int i = 0; i < 3; ++i) {
    for (int j = 0; j < 3; ++j) EXPECT_EQ(larger.cells[i * 3 + j].biome_id, checker_biome(i, 2 * j));
  }
  EXPECT_EQ(larger.saturated, 0u);
}

TEST(Grids, AStaleRunStopsTheTileAtTheNextRow) {
  auto sampler = tile_sampler(checker_payload());
  int rows = 0;
  // The check runs once per row. Its third call returns a message, which becomes the error of the
  // tile, and the count staying at 3 shows that none of the remaining rows was started.
  const RenderRunCheck check = [&]() -> std::optional<std::string> {
    if (++rows == 3) return std::string("stale");
    return std::nullopt;
  };
  auto grid = compute_tile_interruptible(*sampler, 8, SurfaceAccuracy::Exact, true, 0, 0, 8, check);
  ASSERT_FALSE(grid.has_value());
  EXPECT_EQ(grid.error(), "stale");
  EXPECT_EQ(rows, 3);
  // The caches must be released on the early exit too, not just after a finished tile.
  EXPECT_EQ(filled_corner_entries(*sampler), 0u);
}

// Evaluates climate batches on the CPU, or declines them, and records what
// it was offered.
class RecordingEvaluator : public ClimateBatchEvaluator {
 public:
  // Shared with the test, because the evaluator belongs to the sampler and the test reads the log
  // afterwards.
  struct Log {
    std::vector<std::size_t> offered;
    std::vector<std::size_t> evaluated;
    std::size_t roots = 0;
  };
  RecordingEvaluator(std::shared_ptr<Log> log, bool answer) : log_(std::move(log)), answer_(answer) {}

  // Logs the offer before deciding, so refused sizes show up in offered as well.
  bool available(std::span<const DfPtr>, const DfRegistry&, std::size_t count) override {
    log_->offered.push_back(count);
    return count >= 256 && count <= 4096 + 4096;  // a tile is offered whole first
  }
  std::optional<std::vector<double>> evaluate(std::span<const DfPtr> roots, const DfRegistry& registry,
                                              std::span<const double> points) override {
    // points is a flat list of x, y, z triples, hence the division by 3.
    log_->evaluated.push_back(points.size() / 3);
    log_->roots = roots.size();
    // Declining comes after logging, so the tests can tell that a batch was tried and then
    // computed elsewhere.
    if (!answer_) return std::nullopt;
    std::vector<double> out;
    // Results are grouped by point, with the values of all roots for one point side by side in
    // root order.
    for (std::size_t p = 0; p < points.size(); p += 3) {
      for (const DfPtr& root : roots) {
        out.push_back(Df::compute(*root, Position{points[p], points[p + 1], points[p + 2]}, registry));
      }
    }
    return out;
  }

 private:
  std::shared_ptr<Log> log_;
  bool answer_;
};

class ClimateBatches : public ::testing::Test {
 protected:
  static void SetUpTestSuite() { payload = new json(json::parse(testing::vanilla_preview_payload_text())); }
  static void TearDownTestSuite() { delete payload; }
  // The factory is global, so it is removed even when a test stops early. Otherwise samplers in
  // later tests would pick it up.
  void TearDown() override { install_climate_batch_evaluator_factory(nullptr); }

  std::unique_ptr<TileSampler> with_evaluator(bool answer, const json& changes = json::object()) {
    // The capture copies the shared pointer held at this moment, so a test that wants a fresh log
    // must replace it before calling.
    install_climate_batch_evaluator_factory([log = log, answer](ComputeBackend) {
      return std::make_unique<RecordingEvaluator>(log, answer);
    });
    json p = *payload;
    // Each change replaces a whole top-level value and does not merge into it.
    for (const auto& [key, value] : changes.items()) p[key] = value;
    auto sampler = tile_sampler(p);
    // Safe to uninstall at once, since the sampler got its evaluator while it was being built.
    install_climate_batch_evaluator_factory(nullptr);
    return sampler;
  }

  static json* payload;
  std::shared_ptr<RecordingEvaluator::Log> log = std::make_shared<RecordingEvaluator::Log>();
};
json* ClimateBatches::payload = nullptr;

// Surface and terrain are compared by bits, so equal NaNs pass and zeros of different sign do not.
void expect_same_cells(const std::vector<TileCell>& a, const std::vector<TileCell>& b) {
  ASSERT_EQ(a.size(), b.size());
  for (std::size_t k = 0; k < a.size(); ++k) {
    EXPECT_EQ(a[k].biome_id, b[k].biome_id) << k;
    EXPECT_EQ(std::bit_cast<std::uint64_t>(a[k].surface_y), std::bit_cast<std::uint64_t>(b[k].surface_y)) << k;
    EXPECT_EQ(std::bit_cast<std::uint64_t>(a[k].terrain), std::bit_cast<std::uint64_t>(b[k].terrain)) << k;
  }
}

TEST_F(ClimateBatches, ATileGoesInChunksAndKeepsItsCells) {
  auto cpu = tile_sampler(*payload);
  EXPECT_EQ(cpu->batch_evaluator(), nullptr);
  auto expected = compute_tile_interruptible(*cpu, 64, SurfaceAccuracy::Estimate, true, -200, 300, -136, nullptr);
  ASSERT_TRUE(expected.has_value());

  // The cells must match the CPU run whether the evaluator answers or declines. Declining sends
  // the points back to the ordinary computation.
  for (bool answer : {true, false}) {
    SCOPED_TRACE(answer);
    log = std::make_shared<RecordingEvaluator::Log>();
    auto batched = with_evaluator(answer);
    auto grid = compute_tile_interruptible(*batched, 64, SurfaceAccuracy::Estimate, true, -200, 300, -136, nullptr);
    ASSERT_TRUE(grid.has_value());
    expect_same_cells(grid->cells, expected->cells);
    // 67^2 = 4489 points: offered whole, then as 4096 and 393.
    EXPECT_EQ(log->offered, (std::vector<std::size_t>{4489, 4096, 393}));
    EXPECT_EQ(log->evaluated, (std::vector<std::size_t>{4096, 393}));
    // Every point looks its biome up at the surface: depth is not needed.
    EXPECT_EQ(log->roots, 5u);
  }
}

TEST_F(ClimateBatches, DepthJoinsWhenBiomesAreNotTakenAtTheSurface) {
  auto cpu = tile_sampler([&] {
    json p = *payload;
    p["surface_biomes"] = false;
    return p;
  }());
  auto batched = with_evaluator(true, {{"surface_biomes", false}});
  auto expected = compute_region(*cpu, 20, 0, 0, 400, 400);
  auto region = compute_region(*batched, 20, 0, 0, 400, 400);
  expect_same_cells(region.cells, expected.cells);
  EXPECT_EQ(region.saturated, expected.saturated);
  // 20 * 20 = 400 points fit into one batch, above the minimum of 256 that the evaluator accepts.
  EXPECT_EQ(log->evaluated, (std::vector<std::size_t>{400}));
  // One root more than at the surface, because depth now affects which biome is chosen.
  EXPECT_EQ(log->roots, 6u);
}

TEST_F(ClimateBatches, OnlyMultiNoiseSourcesAreOffered) {
  auto batched = with_evaluator(true, {{"biomeSourceJson", {{"type", "minecraft:fixed"}, {"biome", "test:one"}}}});
  auto grid = compute_tile_interruptible(*batched, 16, SurfaceAccuracy::Estimate, false, 0, 0, 16, nullptr);
  ASSERT_TRUE(grid.has_value());
  // A fixed source picks its biome without any climate values, so the evaluator is not even asked.
  EXPECT_TRUE(log->offered.empty());
  EXPECT_EQ(grid->cells.front().biome_id, "test:one");
}

}  // namespace
}  // namespace strandel::worldgen
