// Column bounds of the vanilla final densities: every value along a stretch
// of a column lies within the stretch's bounds, the bounds prove many
// stretches of air empty, and a surface search that passes over them finds
// the same heights.

#include "worldgen_core/column_ranges.hpp"

#include <gtest/gtest.h>

#include <bit>
#include <cmath>
#include <cstdint>
#include <string>

#include "tests/worldgen_core/preview_payload.hpp"
#include "worldgen_core/noise_router.hpp"
#include "worldgen_core/random.hpp"
#include "worldgen_core/stack_normalize.hpp"

namespace strandel::worldgen {
namespace {

std::unique_ptr<TileSampler> vanilla_sampler(const std::string& version, const std::string& dimension) {
  auto built = build_sampler(testing::vanilla_preview_payload(version, dimension, "8675309"));
  if (!built) throw std::runtime_error(built.error());
  return std::move(std::get<std::unique_ptr<TileSampler>>(built->sampler));
}

TEST(ColumnRanges, VanillaFinalDensitiesStayWithinTheirBounds) {
  int empty_stretches = 0;
  for (const char* version : {"1_19", "1_21_11"}) {
    for (const char* dimension : {"minecraft:overworld", "minecraft:the_nether", "minecraft:the_end"}) {
      SCOPED_TRACE(std::string(version) + " " + dimension);
      auto sampler = vanilla_sampler(version, dimension);
      const Df& final_density = *sampler->router().fields[NoiseRouter::kFinalDensity];
      ColumnRanges ranges(sampler->registry());
      LegacyRandom random(11);
      int values = 0;
      for (int column = 0; column < 120; ++column) {
        // Whole blocks as the search asks, and a few between them.
        double x = std::floor(random.next_double() * 6000.0 - 3000.0);
        double z = std::floor(random.next_double() * 6000.0 - 3000.0);
        if (column % 5 == 0) x += 0.25;
        const double top = std::floor(random.next_double() * 400.0) - 80.0;
        const double length = std::floor(random.next_double() * 60.0);
        const ValueRange r = ranges.of(final_density, x, z, top - length, top);
        ASSERT_LE(r.lo, r.hi);
        if (r.hi < 0.0) ++empty_stretches;
        for (double y = top; y >= top - length; y -= 1.0, ++values) {
          const double v = Df::compute(final_density, Position{x, y, z}, sampler->registry());
          if (std::isnan(v)) continue;
          ASSERT_GE(v, r.lo) << x << " " << y << " " << z;
          ASSERT_LE(v, r.hi) << x << " " << y << " " << z;
        }
      }
      EXPECT_GT(values, 2000);
    }
  }
  EXPECT_GT(empty_stretches, 40);
}

TEST(ColumnRanges, SkippingProvenAirFindsTheSameSurfaces) {
  for (const char* dimension : {"minecraft:overworld", "minecraft:the_end"}) {
    SCOPED_TRACE(dimension);
    auto plain = vanilla_sampler("1_21_1", dimension);
    auto skipping = vanilla_sampler("1_21_1", dimension);
    skipping->skip_proven_air(true);
    for (SurfaceAccuracy accuracy : {SurfaceAccuracy::LocalRefine, SurfaceAccuracy::Exact}) {
      for (int i = 0; i < 900; ++i) {
        const double x = -200.0 + (i % 30) * 7.25, z = 40.0 + (i / 30) * 7.0;
        const PreparedPoint a = plain->prepare_point(accuracy, x, z);
        const PreparedPoint b = skipping->prepare_point(accuracy, x, z);
        ASSERT_EQ(std::bit_cast<std::uint64_t>(a.surface_y), std::bit_cast<std::uint64_t>(b.surface_y)) << x << " " << z;
        ASSERT_EQ(a.window_saturated, b.window_saturated);
      }
    }
  }
}

}  // namespace
}  // namespace strandel::worldgen
