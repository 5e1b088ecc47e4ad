// Column bounds of the vanilla final densities: every value along a stretch
// of a column lies within the stretch's bounds, the bounds prove many
// stretches of air empty, and a surface search that passes over them finds
// the same heights. The positive probe answers as the interpreter.

#include "worldgen_core/column_ranges.hpp"

#include <gtest/gtest.h>

#include <bit>
#include <cmath>
#include <cstdint>
#include <string>

#include "tests/worldgen_core/preview_payload.hpp"
#include "tests/worldgen_core/test_nodes.hpp"
#include "worldgen_core/noise_router.hpp"
#include "worldgen_core/random.hpp"
#include "worldgen_core/stack_normalize.hpp"

namespace strandel::worldgen {
namespace {

// Each call builds a sampler of its own with the same seed, so two samplers agree on the terrain
// but share no switches. A failed build, or one that yields another kind of sampler, throws.
std::unique_ptr<TileSampler> vanilla_sampler(const std::string& version, const std::string& dimension) {
  auto built = build_sampler(testing::vanilla_preview_payload(version, dimension, "8675309"));
  if (!built) throw std::runtime_error(built.error());
  return std::move(std::get<std::unique_ptr<TileSampler>>(built->sampler));
}

// Bounds that are merely wide would pass the containment checks, so the test also counts how often
// they are tight enough to prove a stretch empty.
TEST(ColumnRanges, VanillaFinalDensitiesStayWithinTheirBounds) {
  int empty_stretches = 0;
  for (const char* version : {"1_19", "1_21_11"}) {
    for (const char* dimension : {"minecraft:overworld", "minecraft:the_nether", "minecraft:the_end"}) {
      SCOPED_TRACE(std::string(version) + " " + dimension);
      auto sampler = vanilla_sampler(version, dimension);
      const Df& final_density = *sampler->router().fields[NoiseRouter::kFinalDensity];
      ColumnRanges ranges(sampler->registry());
      // A fixed seed keeps the sampled columns the same on each run.
      LegacyRandom random(11);
      int values = 0;
      for (int column = 0; column < 120; ++column) {
        // Whole blocks as the search asks, and a few between them.
        double x = std::floor(random.next_double() * 6000.0 - 3000.0);
        double z = std::floor(random.next_double() * 6000.0 - 3000.0);
        if (column % 5 == 0) x += 0.25;
        // The top lies between -80 and 319 and the length between 0 and 59, so a stretch can be a
        // single height.
        const double top = std::floor(random.next_double() * 400.0) - 80.0;
        const double length = std::floor(random.next_double() * 60.0);
        // The lower end comes before the upper one, and both belong to the stretch.
        const ValueRange r = ranges.of(final_density, x, z, top - length, top);
        ASSERT_LE(r.lo, r.hi);
        // A density above zero is solid, so an upper bound below zero means that the whole stretch
        // is air.
        if (r.hi < 0.0) ++empty_stretches;
        for (double y = top; y >= top - length; y -= 1.0, ++values) {
          const double v = Df::compute(final_density, Position{x, y, z}, sampler->registry());
          // A NaN fails both comparisons whatever the bounds are, so it is left out.
          if (std::isnan(v)) continue;
          ASSERT_GE(v, r.lo) << x << " " << y << " " << z;
          ASSERT_LE(v, r.hi) << x << " " << y << " " << z;
        }
      }
      // Stretches average about 30 heights, roughly 3,600 over 120 columns, so this catches loops
      // that hardly sample.
      EXPECT_GT(values, 2000);
    }
  }
  EXPECT_GT(empty_stretches, 40);
}

// Passing over proven air may only save evaluations. The heights must agree to the last bit for
// both accuracies, and so must the saturation flag.
TEST(ColumnRanges, SkippingProvenAirFindsTheSameSurfaces) {
  for (const char* dimension : {"minecraft:overworld", "minecraft:the_end"}) {
    SCOPED_TRACE(dimension);
    // The switch belongs to a sampler, so the comparison needs two of them, built alike.
    auto plain = vanilla_sampler("1_21_1", dimension);
    auto skipping = vanilla_sampler("1_21_1", dimension);
    skipping->skip_proven_air(true);
    for (SurfaceAccuracy accuracy : {SurfaceAccuracy::LocalRefine, SurfaceAccuracy::Exact}) {
      for (int i = 0; i < 900; ++i) {
        // i runs over a grid of 30 by 30 columns: the remainder sets x from -200 to 10.25, the
        // integer quotient sets z from 40 to 243.
        const double x = -200.0 + (i % 30) * 7.25, z = 40.0 + (i / 30) * 7.0;
        const PreparedPoint a = plain->prepare_point(accuracy, x, z);
        const PreparedPoint b = skipping->prepare_point(accuracy, x, z);
        ASSERT_EQ(std::bit_cast<std::uint64_t>(a.surface_y), std::bit_cast<std::uint64_t>(b.surface_y)) << x << " " << z;
        ASSERT_EQ(a.window_saturated, b.window_saturated);
      }
    }
  }
}

// Whole blocks down a column as the surface search asks, and points between
// blocks and cells; corners are shared by neighbouring columns.
TEST(PositiveProbe, VanillaFinalDensitiesAnswerAsTheInterpreter) {
  for (const char* version : {"1_19", "1_21_1", "1_21_11"}) {
    for (const char* dimension : {"minecraft:overworld", "minecraft:the_nether", "minecraft:the_end"}) {
      SCOPED_TRACE(std::string(version) + " " + dimension);
      auto sampler = vanilla_sampler(version, dimension);
      const Df& final_density = *sampler->router().fields[NoiseRouter::kFinalDensity];
      auto probe = PositiveProbe::create(final_density, sampler->registry());
      // Creation may return null for a function the probe does not handle, and such dimensions are
      // skipped below. The overworld must be handled, or the test could pass without comparing
      // anything there.
      if (std::string(dimension) == "minecraft:overworld") {
        ASSERT_NE(probe, nullptr);
      }
      if (!probe) continue;
      LegacyRandom random(5);
      int positive = 0;
      for (int column = 0; column < 60; ++column) {
        double x = std::floor(random.next_double() * 4000.0 - 2000.0);
        double z = std::floor(random.next_double() * 4000.0 - 2000.0);
        if (column % 4 == 1) x += 0.5;
        if (column % 4 == 2) z += 1.75;
        // Every third column goes down block by block; the others step by 2.5 and so also land
        // between blocks.
        for (double y = 200.0; y >= -64.0; y -= column % 3 == 0 ? 1.0 : 2.5) {
          // Alternating with a column four blocks away makes the probe change columns at each
          // height, so values kept for one must not leak into the other.
          for (double dx : {0.0, 4.0}) {
            // The comparison is strict: zero and NaN both count as not positive.
            const bool expected = Df::compute(final_density, Position{x + dx, y, z}, sampler->registry()) > 0.0;
            ASSERT_EQ(probe->positive(x + dx, y, z), expected) << x + dx << " " << y << " " << z;
            positive += expected;
          }
        }
        // Clearing after columns 19, 39 and 59 checks that the answers do not depend on what the
        // probe had stored.
        if (column % 20 == 19) probe->clear();
      }
      EXPECT_GT(positive, 1000);
    }
  }
}

// Minimums whose second operands give NaN, inside and outside the
// interpolation: the probe decides from bounds only where the value cannot
// be positive, and follows a choice by the value.
TEST(PositiveProbe, LeftOutOperandsNeverDecideAPositiveValue) {
  const DfRegistry registry;
  const char* nan = R"({"type": "mul", "argument1": 0.0, "argument2": {"type": "invert", "argument": 0.0}})";
  // Falls by 1/128 per block: 1.5 at y = -64, 0.5 at 64, 0 at 128 and -1.5 at 320, and it stays
  // constant beyond both ends.
  const char* gradient =
      R"({"type": "y_clamped_gradient", "from_y": -64, "to_y": 320, "from_value": 1.5, "to_value": -1.5})";
  // The first graph has its minimum outside the interpolation, the second inside it, with a choice
  // that switches at y = 64. The third uses minimums both as a choice's input and as a branch. Its
  // added -0.1 separates the two limits: the gradient reaches the choice's 0 at y = 128, but the
  // sum needs more than 0.1, which the gradient gives only below 115.2.
  const std::string graphs[] = {
      std::string(R"({"type": "min", "argument1": {"type": "interpolated", "argument": )") + gradient +
          R"(}, "argument2": )" + nan + "}",
      std::string(R"({"type": "squeeze", "argument": {"type": "interpolated", "argument": {"type": "min", "argument1": )") +
          gradient + R"(, "argument2": {"type": "range_choice", "input": )" + gradient +
          R"(, "min_inclusive": 0.5, "max_exclusive": 10.0, "when_in_range": )" + nan +
          R"(, "when_out_of_range": 0.25}}}})",
      std::string(R"({"type": "add", "argument1": -0.1, "argument2": {"type": "range_choice", "input": {"type": "min", "argument1": )") +
          gradient + R"(, "argument2": )" + nan + R"(}, "min_inclusive": 0.0, "max_exclusive": 10.0, "when_in_range": {"type": "min", "argument1": )" +
          gradient + R"(, "argument2": )" + nan + R"(}, "when_out_of_range": )" + gradient + "}}",
  };
  for (const std::string& graph : graphs) {
    SCOPED_TRACE(graph);
    const DfPtr node = test::parsed(graph.c_str());
    auto probe = PositiveProbe::create(*node, registry);
    // All three graphs have to be accepted; a null probe here is a failure, not a reason to skip.
    ASSERT_NE(probe, nullptr);
    int positive = 0;
    // The range passes both clamped ends of the gradient, and steps of 0.75 fall on and between
    // whole blocks.
    for (double y = -80.0; y <= 330.0; y += 0.75) {
      for (double x : {0.0, 2.5}) {
        const bool expected = test::eval(node, x, y, 3.0, registry) > 0.0;
        ASSERT_EQ(probe->positive(x, y, 3.0), expected) << x << " " << y;
        positive += expected;
      }
    }
    // 547 heights in two columns give 1,094 answers, so staying under 1,000 shows that the probe
    // also had to answer no.
    EXPECT_LT(positive, 1000);
  }
}

}  // namespace
}  // namespace strandel::worldgen
