// Climate points, the game's fixed-point quantisation, the search tree and
// its tie-breaking, and the exactness of the search over the full lists.

#include "worldgen_core/climate.hpp"

#include <gtest/gtest.h>

#include <limits>

#include "worldgen_core/dimension.hpp"

namespace strandel::worldgen {
namespace {

using Entries = std::vector<std::pair<ParamPoint, std::string>>;

// A point on the temperature axis, zero elsewhere.
ParamPoint at_temperature(double t, double offset = 0.0) {
  ParamPoint p;
  p.ranges[0] = {t, t};
  p.offset = offset;
  return p;
}

ClimateValues temperature(double t) { return {t, 0, 0, 0, 0, 0}; }

BiomeParameters build(Entries entries, int width) {
  auto built = BiomeParameters::create(std::move(entries), width);
  if (!built) throw std::runtime_error(built.error());
  return std::move(*built);
}

std::vector<std::int32_t> child_sizes(const BiomeSearchTree& tree, const RNode& node) {
  std::vector<std::int32_t> out;
  for (std::int32_t i = 0; i < node.child_count; ++i) out.push_back(tree.nodes[node.first_child + i].child_count);
  return out;
}

// Squared distance from a leaf's box to a target, written out independently.
std::int64_t leaf_distance(const RNode& leaf, const ClimateTarget& target) {
  std::int64_t sum = 0;
  for (std::size_t a = 0; a < kClimateAxes; ++a) {
    std::int64_t d = 0;
    if (target[a] > leaf.space[a].max) d = target[a] - leaf.space[a].max;
    if (target[a] < leaf.space[a].min) d = leaf.space[a].min - target[a];
    sum += d * d;
  }
  return sum;
}

TEST(ParamPoint, ReadsNumbersRangesAndDefaults) {
  const ParamPoint p = ParamPoint::from_json(json::parse(
      R"({"temperature": 0.5, "humidity": [0.2], "continentalness": "x", "erosion": [-1, 2, 3],
          "depth": [7, "a"], "weirdness": 18446744073709551615})"));
  EXPECT_EQ(p.ranges[0].min, 0.5);
  EXPECT_EQ(p.ranges[0].max, 0.5);
  EXPECT_EQ(p.ranges[1].min, 0.2);
  EXPECT_EQ(p.ranges[1].max, 0.0);
  EXPECT_EQ(p.ranges[2].min, 0.0);
  EXPECT_EQ(p.ranges[2].max, 0.0);
  EXPECT_EQ(p.ranges[3].min, -1.0);
  EXPECT_EQ(p.ranges[3].max, 2.0);
  EXPECT_EQ(p.ranges[4].min, 7.0);
  EXPECT_EQ(p.ranges[4].max, 0.0);
  EXPECT_EQ(p.ranges[5].min, 18446744073709551616.0);
  EXPECT_EQ(p.offset, 0.0);
  EXPECT_EQ(ParamPoint::from_json(json::parse(R"({"offset": 0.375})")).offset, 0.375);
  EXPECT_EQ(ParamPoint::from_json(json::parse("[1]")).ranges[0].max, 0.0);
}

TEST(Quantisation, GoesThroughFloatAsTheGame) {
  struct Case {
    double v;
    std::int64_t q;
  };
  const Case cases[] = {
      {-0.7666, -7666},  // (long)(v * 10000) would give -7665
      {0.45, 4500},
      {-0.455, -4550},
      {0.00014999, 1},
      {-0.0, 0},
      {std::numeric_limits<double>::quiet_NaN(), 0},
      {1e30, std::numeric_limits<std::int64_t>::max()},
      {-1e300, std::numeric_limits<std::int64_t>::min()},
  };
  for (const auto& c : cases) EXPECT_EQ(quantize_climate(c.v), c.q) << c.v;
}

TEST(BiomeParameters, TreeShapesFollowTheChildrenPerNode) {
  Entries eleven;
  for (int i = 0; i < 11; ++i) eleven.emplace_back(at_temperature(i * 0.1), "b" + std::to_string(i));
  const BiomeParameters ten = build(eleven, 10);
  const auto& t10 = ten.tree();
  EXPECT_EQ(child_sizes(t10, t10.nodes[t10.root]), (std::vector<std::int32_t>{10, 0}));
  const BiomeParameters six = build(eleven, 6);
  const auto& t6 = six.tree();
  EXPECT_EQ(child_sizes(t6, t6.nodes[t6.root]), (std::vector<std::int32_t>{6, 5}));

  Entries single{{at_temperature(0.3), "only"}};
  BiomeParameters one = build(single, 6);
  EXPECT_EQ(one.tree().nodes[one.tree().root].child_count, 0);
  EXPECT_EQ(one.find(temperature(-1.0)), "only");

  EXPECT_EQ(search_tree_children("1_19"), 10);
  for (const char* key : {"1_20", "1_20_2", "1_21_1", "1_21_11"}) EXPECT_EQ(search_tree_children(key), 6);

  auto empty = BiomeParameters::create({}, 6);
  ASSERT_FALSE(empty.has_value());
  EXPECT_EQ(empty.error(), "At least one point is required to build search tree");
}

TEST(BiomeParameters, EquallyNearEntriesGoByTheGamesTreeOrder) {
  // a (+0.5) and b (-0.5) are equally near 0. With ten children per node the
  // seven entries are one node ordered by |midpoint| (a listed first); with six
  // they are bucketed along temperature first, which puts b before a.
  const Entries entries = {{at_temperature(0.5), "a"},  {at_temperature(-0.5), "b"}, {at_temperature(0.9), "f"},
                           {at_temperature(-0.9), "f"}, {at_temperature(0.8), "f"},  {at_temperature(-0.8), "f"},
                           {at_temperature(0.95), "f"}};
  EXPECT_EQ(build(entries, 10).find(temperature(0.0)), "a");
  EXPECT_EQ(build(entries, 6).find(temperature(0.0)), "b");

  // Identical boxes: the first in tree order, then whichever was found last
  // while the other is not strictly nearer.
  BiomeParameters twins = build({{at_temperature(0.2), "first"}, {at_temperature(0.2), "second"},
                                 {at_temperature(-0.6), "third"}},
                                6);
  EXPECT_EQ(twins.find(temperature(0.25)), "first");
  EXPECT_EQ(twins.find(temperature(-0.5)), "third");
  EXPECT_EQ(twins.find(temperature(0.2)), "first");
  BiomeParameters copy = twins;  // shares the tree, keeps its own previous result
  EXPECT_EQ(copy.find(temperature(0.2)), "first");
}

TEST(BiomeParameters, OffsetAndNaNAsTheGame) {
  // Offset 0.5 is 5000 in fixed point: 25,000,000 farther in squared distance.
  BiomeParameters p = build({{at_temperature(0.0, 0.5), "offset"}, {at_temperature(0.5), "plain"}}, 6);
  EXPECT_EQ(p.find(temperature(0.0)), "offset");     // 0 + 5000^2 == 5000^2 + 0: first in tree order
  EXPECT_EQ(p.find(temperature(0.0001)), "plain");   // 4999^2 < 1^2 + 5000^2
  EXPECT_EQ(p.find(temperature(-0.0001)), "offset");
  // A NaN climate value quantises to 0, as (long)NaN does in Java.
  const double nan = std::numeric_limits<double>::quiet_NaN();
  EXPECT_EQ(p.find(temperature(nan)), p.find(temperature(0.0)));
}

TEST(BiomeParameters, SearchFindsANearestEntryOfTheFullLists) {
  for (const char* version : {"1_19", "1_21_1"}) {
    SCOPED_TRACE(version);
    auto stack = load_vanilla_dimension(version, "minecraft:overworld");
    ASSERT_TRUE(stack.has_value()) << stack.error();
    auto& multi = std::get<BiomeSourceKind::MultiNoise>(stack->biome_source.kind);
    BiomeParameters& parameters = multi.parameters;
    const BiomeSearchTree& tree = parameters.tree();
    ASSERT_EQ(tree.biomes.size(), 7593u);
    std::vector<const RNode*> leaves;
    for (const RNode& node : tree.nodes) {
      if (node.child_count == 0) leaves.push_back(&node);
    }
    std::uint64_t state = 12345;
    auto next = [&] {
      state = state * 6364136223846793005ull + 1442695040888963407ull;
      return static_cast<double>(state >> 11) / 9007199254740992.0 * 2.6 - 1.3;  // [-1.3, 1.3)
    };
    for (int i = 0; i < 3000; ++i) {
      const ClimateValues values{next(), next(), next(), next(), i % 3 == 0 ? next() : 0.0, next()};
      const ClimateTarget target = quantize_target(values);
      const std::string& found = parameters.find(values);
      std::int64_t nearest = std::numeric_limits<std::int64_t>::max();
      for (const RNode* leaf : leaves) nearest = std::min(nearest, leaf_distance(*leaf, target));
      bool found_is_nearest = false;
      for (const RNode* leaf : leaves) {
        if (leaf_distance(*leaf, target) == nearest && tree.biomes[leaf->entry] == found) found_is_nearest = true;
      }
      ASSERT_TRUE(found_is_nearest) << i;
    }
  }
}

}  // namespace
}  // namespace strandel::worldgen
