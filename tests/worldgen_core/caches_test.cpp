/*
 * Checks that the caches inside density function nodes return the same doubles as direct
 * evaluation, and when they evaluate their argument again. To see the latter, several tests put an
 * interpolated node under the cache in question and watch its stored corners, which increase when
 * a new corner is asked for. Caches live in the nodes and last from one evaluation to the next, so
 * the order of calls within a test matters and a separate count needs a new node. Comparisons go
 * by bits where the sign of a zero or a NaN must count.
 */
#include "worldgen_core/caches.hpp"

#include <gtest/gtest.h>

#include <limits>

#include "tests/worldgen_core/test_nodes.hpp"
#include "worldgen_core/eval_detail.hpp"

namespace strandel::worldgen::caches_test {
namespace {

using test::eval;

// An interpolation node over a position-dependent leaf; its corner cache
// counts the distinct positions its argument was evaluated at.
DfPtr probe(std::int32_t width = 4, std::int32_t height = 4) {
  return make_df(df::Interpolated{width, height, test::noise_node(), {}});
}
// A position on the cell grid adds one corner, and one that is off the grid on all three axes adds
// up to eight. Corners already stored are not counted twice.
std::size_t corners(const DfPtr& probe_node) { return probe_node->as<df::Interpolated>().corners.size(); }

TEST(FlatCache, OneEntryPerQuartColumnAtYZero) {
  const DfPtr inner = probe();
  const DfPtr flat = make_df(df::FlatCache{inner, {}});
  // x = -1 lies in the quart column that starts at -4, z = 2 in the one that starts at 0, and y is
  // replaced by 0.
  const double at_minus_one = eval(flat, -1.0, 70.0, 2.0);
  // This direct call needs the same single corner (-4, 0, 0), so the count of 1 after it shows
  // that the flat cache asked for that position and no other.
  EXPECT_EQ(at_minus_one, eval(inner, -4.0, 0.0, 0.0));
  EXPECT_EQ(corners(inner), 1u);
  EXPECT_EQ(eval(flat, -4.0, -30.0, 3.0), at_minus_one);  // same quart column: a hit
  EXPECT_EQ(corners(inner), 1u);

  // Wrapping to 32 bits: 2^32 + 5 is the column of 5; infinities are 0.
  EXPECT_EQ(eval(flat, 4294967296.0 + 5.0, 0.0, 0.0), eval(inner, 4.0, 0.0, 0.0));
  EXPECT_EQ(eval(flat, std::numeric_limits<double>::infinity(), 0.0, 0.0), eval(inner, 0.0, 0.0, 0.0));
}

// The two caches differ in their key: Cache2d compares x and z only, CacheOnce compares y as well.
TEST(Cache2dAndCacheOnce, RememberTheLastPosition) {
  const DfPtr inner = probe();
  const DfPtr cache2d = make_df(df::Cache2d{inner, {}});
  const double first = eval(cache2d, 1.0, 64.0, 2.0);
  const std::size_t after_first = corners(inner);
  // Evaluating at y = 70 would need corners at 68 and 72, which are not stored yet, so the
  // unchanged count below proves a hit.
  EXPECT_EQ(eval(cache2d, 1.0, 70.0, 2.0), first);  // y is ignored
  EXPECT_EQ(corners(inner), after_first);

  const DfPtr inner2 = probe();
  const DfPtr once = make_df(df::CacheOnce{inner2, {}});
  const double v = eval(once, 1.0, 64.0, 2.0);
  const std::size_t n = corners(inner2);
  EXPECT_EQ(eval(once, 1.0, 64.0, 2.0), v);
  EXPECT_EQ(corners(inner2), n);
  // y = 65 lies between corner heights 64 and 68, so a real evaluation adds the corners at 68.
  EXPECT_NE(eval(once, 1.0, 65.0, 2.0), v);
  EXPECT_GT(corners(inner2), n);
}

// A corner of weight zero has to be skipped, not multiplied by zero: an infinite or NaN corner
// times zero is NaN and would spoil the result.
TEST(Interpolated, CornersWithZeroWeightAreNotEvaluated) {
  const DfPtr leaf = test::noise_node(3);
  const DfPtr node = make_df(df::Interpolated{4, 8, leaf, {}});
  EXPECT_EQ(eval(node, 8, 16, 12), eval(leaf, 8, 16, 12));
  EXPECT_EQ(corners(node), 1u);

  const DfPtr node2 = make_df(df::Interpolated{4, 8, leaf, {}});
  const double a = eval(leaf, 8, 16, 12), b = eval(leaf, 12, 16, 12);
  // x = 9 is a quarter of the way from 8 to 12, while y and z are on the grid, so two corners are
  // enough.
  EXPECT_EQ(eval(node2, 9, 16, 12), a + 0.25 * (b - a));
  EXPECT_EQ(corners(node2), 2u);

  // Negative positions round down to their cell: -1 belongs to the cell from -4 to 0, where
  // truncation would choose origin 0.
  const DfPtr node3 = make_df(df::Interpolated{4, 4, leaf, {}});
  const double c = eval(leaf, -4, 0, 0), d = eval(leaf, 0, 0, 0);
  EXPECT_EQ(eval(node3, -1, 0, 0), c + 0.75 * (d - c));  // x0 = -4, fx = 0.75
  EXPECT_EQ(corners(node3), 2u);
}

TEST(Interpolated, TrilinearAlongYThenXThenZAsTheGame) {
  // The game's NoiseChunk interpolator lerps the four corner columns along y,
  // then x, then z, with Mth.lerp(t, a, b) = a + t * (b - a). The order shows
  // in the low bits: x first gives other doubles at some points.
  const DfPtr leaf = test::noise_node(4);
  const DfPtr node = make_df(df::Interpolated{4, 8, leaf, {}});
  auto c = [&](double x, double y, double z) { return eval(leaf, x, y, z); };
  auto lerp = [](double t, double a, double b) { return a + t * (b - a); };
  int x_first_differs = 0;
  // The loops visit only points strictly inside the cell from (4, 8, 8) to (8, 16, 12), so no
  // weight is zero and all eight corners take part.
  for (int x = 5; x < 8; ++x) {
    for (int y = 9; y < 16; ++y) {
      for (int z = 9; z < 12; ++z) {
        const double fx = (x - 4) / 4.0, fy = (y - 8) / 8.0, fz = (z - 8) / 4.0;
        auto column = [&](double cx, double cz) { return lerp(fy, c(cx, 8, cz), c(cx, 16, cz)); };
        const double game = lerp(fz, lerp(fx, column(4, 8), column(8, 8)), lerp(fx, column(4, 12), column(8, 12)));
        auto row = [&](double cy, double cz) { return lerp(fx, c(4, cy, cz), c(8, cy, cz)); };
        const double x_first = lerp(fz, lerp(fy, row(8, 8), row(16, 8)), lerp(fy, row(8, 12), row(16, 12)));
        EXPECT_EQ(test::bits(eval(node, x, y, z)), test::bits(game)) << x << "," << y << "," << z;
        if (test::bits(game) != test::bits(x_first)) ++x_first_differs;
      }
    }
  }
  // Without at least one point where the two orders differ, the comparison above could not tell
  // them apart.
  EXPECT_GT(x_first_differs, 0);
  // The 63 points share the cell's corners, so each corner was stored once.
  EXPECT_EQ(corners(node), 8u);  // one cell
}

TEST(Interpolated, CellAxisGivesTheFmodFormsDoubles) {
  // Includes values around the 32-bit limits, signed zeros and tiny negatives. With cells of 4,
  // -1e-300 has origin -4 but fraction 0, because -1e-300 + 4 rounds to 4 and fmod(4, 4) is 0.
  std::vector<double> values = {-0.0, 0.0, 0.5, -0.5, 1e-300, -1e-300, 2147483647.0, -2147483648.0, -2147483649.0,
                                1e17, -1e17, std::numeric_limits<double>::infinity(), std::nan("")};
  for (int i = -40; i <= 40; ++i) values.push_back(i);
  // Size 0 gives NaN in both formulas. With size -4 cells run downwards: 1 has origin 4 and
  // fraction 0.75, and 4 + 0.75 * -4 is 1 again.
  for (std::int32_t size : {1, 3, 4, 8, 0, -4}) {
    const double s = size;
    for (double v : values) {
      SCOPED_TRACE(::testing::Message() << v << " in cells of " << size);
      const detail::CellAxis axis = detail::cell_axis(v, size);
      EXPECT_EQ(test::bits(axis.origin), test::bits(std::floor(v / s) * s));
      EXPECT_EQ(test::bits(axis.fraction), test::bits(std::fmod(std::fmod(v, s) + s, s) / s));
    }
  }
}

// The shared node is reached by two routes, through the flat cache and through the Abs node, and
// neither is the root, so clearing has to walk down the whole tree.
TEST(Interpolated, ClearTransientCachesEmptiesEveryReachableNode) {
  const DfPtr shared = probe();
  const DfPtr root = make_df(df::TwoArgs{TwoArgsOp::Add, make_df(df::FlatCache{shared, {}}),
                                        make_df(df::Mapped{MappedOp::Abs, shared, std::nullopt, std::nullopt}),
                                        std::nullopt, std::nullopt, std::nullopt});
  eval(root, 1, 2, 3);
  ASSERT_GT(corners(shared), 0u);
  Df::clear_transient_caches(*root);
  EXPECT_EQ(corners(shared), 0u);
  eval(root, 1, 2, 3);
  EXPECT_GT(corners(shared), 0u);
}

TEST(CornerCache, KeysAreBitPatternsAndTheCacheEmptiesWhenFull) {
  CornerCache cache;
  cache.insert(0.0, 1.0, 2.0, 5.0);
  // 0.0 == -0.0 holds, but their bits differ, so they are separate keys.
  EXPECT_EQ(cache.find(-0.0, 1.0, 2.0), nullptr);
  ASSERT_NE(cache.find(0.0, 1.0, 2.0), nullptr);
  EXPECT_EQ(*cache.find(0.0, 1.0, 2.0), 5.0);
  const double nan = std::numeric_limits<double>::quiet_NaN();
  cache.insert(nan, 0.0, 0.0, 7.0);
  // NaN never equals itself, so a lookup with == would miss this entry each time.
  EXPECT_EQ(*cache.find(nan, 0.0, 0.0), 7.0);

  // The two entries above must go first, or the fill below would pass the limit before its end.
  cache.release();
  for (std::size_t i = 0; i < CornerCache::kMaxEntries; ++i) {
    // The remainder and the quotient by 512 together give each i its own corner, so no insert
    // replaces an earlier one.
    cache.insert(static_cast<double>(i % 512), static_cast<double>(i / 512), 0.0, 1.0);
  }
  EXPECT_EQ(cache.size(), CornerCache::kMaxEntries);
  const double last_x = static_cast<double>((CornerCache::kMaxEntries - 1) % 512);
  const double last_y = static_cast<double>((CornerCache::kMaxEntries - 1) / 512);
  EXPECT_NE(cache.find(last_x, last_y, 0.0), nullptr);
  cache.insert(0.0, 0.0, 1.0, 2.0);  // one distinct corner more than it keeps
  // Reaching the limit keeps everything; the next new corner drops all the old ones and is then
  // stored alone.
  EXPECT_EQ(cache.size(), 1u);
  EXPECT_EQ(cache.find(last_x, last_y, 0.0), nullptr);
  EXPECT_EQ(*cache.find(0.0, 0.0, 1.0), 2.0);
}

// A noise answers a point asked again from its memo, by the point's bits,
// and a copy of the node given another noise answers with that noise.
TEST(PointMemo, NoisesAnswerRepeatedPointsAndCopiesStartEmpty) {
  const DfPtr node = make_df(df::Noise{1.0, 0.0, test::normal_noise(5), std::make_shared<const NoiseHolder>()});
  const DfPtr fresh = make_df(df::Noise{1.0, 0.0, test::normal_noise(5), std::make_shared<const NoiseHolder>()});
  for (double y : {3.0, 9.0, -2.0, -7.0}) {
    EXPECT_EQ(test::bits(eval(node, 1.5, y, -2.0)), test::bits(eval(fresh, 1.5, y, -2.0)));
  }
  EXPECT_NE(test::bits(eval(node, 2.5, 9.0, -2.0)), test::bits(eval(node, 1.5, 9.0, -2.0)));

  // The node has already answered (1.5, 9, -2) with its first noise. If the copy took over the
  // remembered point, rebound would return that old value instead of the new noise's.
  df::Noise copy = node->as<df::Noise>();
  copy.noise = test::normal_noise(6);
  const DfPtr rebound = make_df(std::move(copy));
  const DfPtr other = make_df(df::Noise{1.0, 0.0, test::normal_noise(6), std::make_shared<const NoiseHolder>()});
  EXPECT_EQ(test::bits(eval(rebound, 1.5, 9.0, -2.0)), test::bits(eval(other, 1.5, 9.0, -2.0)));
  EXPECT_NE(test::bits(eval(rebound, 1.5, 9.0, -2.0)), test::bits(eval(node, 1.5, 9.0, -2.0)));
}

}  // namespace
}  // namespace strandel::worldgen::caches_test
