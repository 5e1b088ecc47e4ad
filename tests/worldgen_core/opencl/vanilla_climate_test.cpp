// The climate graphs of the game's own data on a real OpenCL device: every
// version's programs compile and give the CPU's doubles, and a preview tile's
// climate goes through the batch evaluator's verification as a sampler uses it.

#include <gtest/gtest.h>

#include <cstdlib>
#include <map>

#include "common/convert.hpp"
#include "pocl.hpp"
#include "vanilla_data/vanilla_preview_resources.hpp"
#include "worldgen_core/dimension.hpp"
#include "worldgen_core/opencl/batch_evaluator.hpp"
#include "worldgen_core/opencl/kernel_source.hpp"
#include "worldgen_core/opencl/runtime.hpp"

namespace strandel::opencl {
namespace {

using namespace worldgen;

constexpr std::int64_t kSeed = -4172144997902289642;

std::vector<DfPtr> climate_roots(const ClimateSampler& climate) {
  return std::vector<DfPtr>(climate.roots.begin(), climate.roots.end());
}

// Block positions of a size x size tile of quart cells, as the tile grid
// hands them to the evaluator.
std::vector<Position> tile_points(double min_qx, double min_qz, double step, int size, double quart_y) {
  std::vector<Position> points;
  for (int i = 0; i < size; ++i) {
    for (int j = 0; j < size; ++j) {
      points.push_back({static_cast<double>(quart_to_block(min_qx + i * step)),
                        static_cast<double>(quart_to_block(quart_y)),
                        static_cast<double>(quart_to_block(min_qz + j * step))});
    }
  }
  return points;
}

TEST(VanillaClimate, EveryVersionCompilesAndMatchesTheCpu) {
  struct Member {
    std::string label;
    std::shared_ptr<RandomState> state;  // keeps the bound graph alive
    std::vector<DfPtr> roots;
    DfRegistry registry;
  };
  std::vector<std::pair<ProgramSource, std::vector<Member>>> programs;
  std::size_t graphs = 0, refused = 0;
  for (std::string_view key : vanilla_version_keys()) {
    auto resources = load_internal_vanilla_preview_resources(key);
    ASSERT_TRUE(resources.has_value());
    auto registry = build_registry(resources->density_functions, resources->noises);
    ASSERT_TRUE(registry.has_value());
    for (const auto& [id, document] : resources->noise_generator_settings) {
      const std::string label = std::string(key) + " " + id;
      auto settings = NoiseGenSettings::from_json(document);
      ASSERT_TRUE(settings.has_value()) << label;
      auto state = RandomState::create(*settings, kSeed, *registry);
      ASSERT_TRUE(state.has_value()) << label;
      auto shared = std::make_shared<RandomState>(std::move(*state));
      const auto roots = climate_roots(ClimateSampler::from_router(*shared->router));
      auto program = compile(roots, *registry);
      ++graphs;
      if (id == "minecraft:end") {
        // The End's erosion samples its islands, which stay on the CPU.
        EXPECT_EQ(program.error(), "Density node is outside the validated OpenCL subset");
        ++refused;
        continue;
      }
      ASSERT_TRUE(program.has_value()) << label << ": " << program.error();
      auto it = std::find_if(programs.begin(), programs.end(), [&](const auto& p) { return p.first == *program; });
      if (it == programs.end()) it = programs.insert(programs.end(), {std::move(*program), {}});
      it->second.push_back(Member{label, shared, roots, *registry});
    }
  }
  EXPECT_EQ(refused, 12u);
  EXPECT_GT(graphs, 60u);
  // Versions share their climate graphs: a handful of programs, each compiled once.
  EXPECT_LE(programs.size(), 8u);

  std::vector<Position> points = tile_points(-1234.5, 777.25, 3.5, 8, 16.0);
  for (const Position& p : tile_points(40000.0, -90000.0, 1000.0, 4, -8.0)) points.push_back(p);
  points.push_back({-2147482623.0, 0.0, 2147482620.0});
  for (const auto& [program, members] : programs) {
    const auto values = testing::run_on_pocl(program, points);
    for (const Member& m : members) {
      SCOPED_TRACE(m.label);
      int mismatches = 0;
      for (std::size_t p = 0; p < points.size(); ++p) {
        for (std::size_t j = 0; j < 6; ++j) {
          const double cpu = Df::compute(*m.roots[j], points[p], m.registry);
          if (double_bits(values[p * 6 + j]) != double_bits(cpu) && mismatches++ < 5) {
            ADD_FAILURE() << "point " << p << " field " << j << ": device " << values[p * 6 + j] << ", CPU " << cpu;
          }
        }
      }
    }
  }
}

#ifdef STRANDEL_TEST_SEAMS

class TileOnPocl : public ::testing::Test {
 protected:
  void SetUp() override {
    testing::use_pocl_for_batches();
    ::setenv("QRN_COMPUTE_BACKEND", "opencl", 1);
    auto stack = load_vanilla_dimension("1_21_1", "minecraft:overworld");
    ASSERT_TRUE(stack.has_value());
    auto bound = bind_dimension(*stack, kSeed);
    ASSERT_TRUE(bound.has_value()) << bound.error();
    world = std::make_unique<SeededDimension>(std::move(*bound));
    roots = climate_roots(world->climate);
  }
  void TearDown() override { ::unsetenv("QRN_COMPUTE_BACKEND"); }

  std::unique_ptr<SeededDimension> world;
  std::vector<DfPtr> roots;
};

TEST_F(TileOnPocl, TileClimateIsVerifiedAndEqualsTheCpu) {
  EXPECT_EQ(worldgen::compute_status_json(worldgen::compute_status())["gpuBatches"], 0);
  BatchEvaluator evaluator;  // the backend from the environment, as a sampler reads it
  ASSERT_EQ(evaluator.backend(), worldgen::ComputeBackend::OpenCl);

  // A 64 x 64 tile: 4096 points, the largest batch.
  const double min_qx = -512.0, min_qz = 300.0, step = 2.0, quart_y = 16.0;
  const auto points = tile_points(min_qx, min_qz, step, 64, quart_y);
  ASSERT_EQ(points.size(), 4096u);
  auto values = evaluator.evaluate(roots, world->registry, testing::flat(points));
  ASSERT_TRUE(values.has_value()) << worldgen::compute_status().last_reason.value_or("");
  ASSERT_EQ(values->size(), 4096u * 6u);

  // The same numbers as the CPU's climate sampler, looked up by quart position.
  std::size_t p = 0;
  for (int i = 0; i < 64; ++i) {
    for (int j = 0; j < 64; ++j, ++p) {
      const ClimateValues cpu = world->climate_at(min_qx + i * step, quart_y, min_qz + j * step);
      for (std::size_t f = 0; f < 6; ++f) {
        ASSERT_EQ(double_bits((*values)[p * 6 + f]), double_bits(cpu[f])) << "cell " << i << "," << j << " field " << f;
      }
    }
  }

  worldgen::ComputeStatus s = worldgen::compute_status();
  ASSERT_TRUE(s.device.has_value());
  EXPECT_EQ(s.gpu_batches, 1u);
  EXPECT_EQ(s.gpu_points, 4096u);
  EXPECT_EQ(s.fallback_batches, 0u);
  EXPECT_EQ(s.last_reason, std::nullopt);
  ASSERT_TRUE(s.last_cpu_ms && s.last_gpu_ms);
  EXPECT_TRUE(evaluator.verified());
  const auto answer = worldgen::compute_status_json(s);
  EXPECT_TRUE(answer["device"].is_string());
  EXPECT_TRUE(answer["lastReason"].is_null());
  EXPECT_TRUE(answer["lastCpuMs"].is_number() && answer["lastGpuMs"].is_number());

  // The next tile is checked at eight points; the timings stay.
  const auto next = tile_points(min_qx + 128.0, min_qz, step, 64, quart_y);
  auto more = evaluator.evaluate(roots, world->registry, testing::flat(next));
  ASSERT_TRUE(more.has_value());
  EXPECT_EQ(double_bits((*more)[4095 * 6 + 5]),
            double_bits(world->climate_at(min_qx + 128.0 + 63 * step, quart_y, min_qz + 63 * step)[5]));
  EXPECT_EQ(worldgen::compute_status().gpu_batches, 2u);
  EXPECT_EQ(worldgen::compute_status().gpu_points, 8192u);
  EXPECT_EQ(worldgen::compute_status().last_cpu_ms, s.last_cpu_ms);
  EXPECT_EQ(worldgen::compute_status().last_gpu_ms, s.last_gpu_ms);
}

TEST_F(TileOnPocl, PerturbedResultFallsBackToTheCpu) {
  // One bit of one value of the device's answer flipped.
  set_result_filter_for_testing([](std::size_t, std::vector<double>& values) {
    values[1234 * 6 + 3] = std::bit_cast<double>(double_bits(values[1234 * 6 + 3]) ^ 1u);
  });
  BatchEvaluator evaluator;
  const auto points = tile_points(-64.0, -64.0, 1.0, 64, 16.0);
  EXPECT_FALSE(evaluator.evaluate(roots, world->registry, testing::flat(points)).has_value());
  worldgen::ComputeStatus s = worldgen::compute_status();
  EXPECT_EQ(s.fallback_batches, 1u);
  EXPECT_EQ(s.gpu_batches, 0u);
  EXPECT_EQ(s.last_reason, "FP64 parity mismatch at sample 1234, field 3; using CPU");
  EXPECT_TRUE(std::holds_alternative<BatchEvaluator::Failed>(evaluator.state()));
  // The sampler stays on the CPU from now on.
  EXPECT_FALSE(evaluator.available(roots, world->registry, 4096));
}

#endif

}  // namespace
}  // namespace strandel::opencl
