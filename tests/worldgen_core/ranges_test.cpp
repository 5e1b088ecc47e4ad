/*
 * Checks the lower and upper bounds that density function nodes report without being evaluated,
 * starting with the Java-style min and max. Nodes come from parsed JSON, where noises are not yet
 * bound and fall back to fixed bounds, or are built by hand, some around a real noise whose own
 * maximum then sets the range. A bound that is too narrow could change results, because a Min node
 * relies on it when deciding whether its second operand matters.
 */
#include <gtest/gtest.h>

#include <cmath>
#include <limits>

#include "tests/worldgen_core/test_nodes.hpp"
#include "worldgen_core/blended_noise.hpp"
#include "worldgen_core/java_math.hpp"

namespace strandel::worldgen::ranges_test {
namespace {

using test::bits;
using test::constant;
using test::parsed;

constexpr double kInf = std::numeric_limits<double>::infinity();
constexpr double kNaN = std::numeric_limits<double>::quiet_NaN();

std::pair<double, double> range(const DfPtr& node, const DfRegistry& registry = {}) {
  return {Df::min_value(*node, registry), Df::max_value(*node, registry)};
}

// Zeros are compared by bits because -0.0 == 0.0 holds. NaN is tried on either side of java_min
// because a plain comparison depends on the order: std::min(1.0, NaN) returns 1.0.
TEST(JavaMinMax, NaNAndSignedZeroByBitPattern) {
  EXPECT_EQ(bits(java_min(-0.0, 0.0)), bits(-0.0));
  EXPECT_EQ(bits(java_min(0.0, -0.0)), bits(-0.0));
  EXPECT_EQ(bits(java_max(-0.0, 0.0)), bits(0.0));
  EXPECT_EQ(bits(java_max(0.0, -0.0)), bits(0.0));
  EXPECT_TRUE(std::isnan(java_min(kNaN, 1.0)));
  EXPECT_TRUE(std::isnan(java_min(1.0, kNaN)));
  EXPECT_TRUE(std::isnan(java_max(-kInf, kNaN)));
  EXPECT_EQ(java_min(2.0, -3.0), -3.0);
  EXPECT_EQ(java_max(-0.0f, 0.0f), 0.0f);
  EXPECT_TRUE(std::signbit(java_min(0.0f, -0.0f)));
}

TEST(ValueRanges, FixedBoundsOfLeafKinds) {
  // The outer limits alone decide: neither the inner clamp's -5 to 5 nor the constant 0 beneath it
  // changes them.
  EXPECT_EQ(range(make_df(df::Clamp{0.0, 1.0, make_df(df::Clamp{-5.0, 5.0, constant(0)})})), (std::pair{0.0, 1.0}));
  EXPECT_EQ(range(parsed(R"({"type": "noise", "noise": "a"})")), (std::pair{-2.0, 2.0}));
  EXPECT_EQ(range(parsed(R"({"type": "shifted_noise", "noise": "a"})")), (std::pair{-2.0, 2.0}));
  // Four times the fallback of 2 for an unbound noise, the same factor that the bound Shift node
  // shows further down.
  EXPECT_EQ(range(parsed(R"({"type": "shift_a", "argument": "a"})")), (std::pair{-8.0, 8.0}));
  const auto blended = range(parsed(R"({"type": "old_blended_noise"})"));
  // The lower bound is a negated zero, which == could not tell from 0.0.
  EXPECT_EQ(bits(blended.first), bits(-0.0));
  EXPECT_EQ(bits(blended.second), bits(0.0));
  EXPECT_EQ(range(parsed(R"({"type": "end_islands"})")), (std::pair{-0.84375, 0.5625}));
  EXPECT_EQ(range(parsed(R"({"type": "blend_density", "argument": 1})")), (std::pair{-kInf, kInf}));
  // The gradient falls from 3 to -1, so its ends have to be put in ascending order.
  EXPECT_EQ(range(parsed(R"({"type": "y_clamped_gradient", "from_value": 3, "to_value": -1})")), (std::pair{-1.0, 3.0}));
  EXPECT_EQ(range(parsed(R"({"type": "find_top_surface", "lower_bound": -64, "upper_bound": 320})")),
            (std::pair{-64.0, 320.0}));
  EXPECT_EQ(range(parsed(R"({"type": "flat_cache", "argument": {"type": "cache_2d", "argument": 4}})")),
            (std::pair{4.0, 4.0}));
}

TEST(ValueRanges, UnboundOperatorsAreUnbounded) {
  EXPECT_EQ(range(parsed(R"({"type": "abs", "argument": 1})")), (std::pair{-kInf, kInf}));
  EXPECT_EQ(range(parsed(R"({"type": "add", "argument1": 1, "argument2": 2})")), (std::pair{-kInf, kInf}));
  // So a Min over one always evaluates its second operand.
  const DfPtr min = make_df(df::TwoArgs{TwoArgsOp::Min, constant(1.0),
                                        make_df(df::Mapped{MappedOp::Abs, test::missing(), std::nullopt, std::nullopt}),
                                        std::nullopt, std::nullopt, std::nullopt});
  // The throw proves the evaluation: against a lower bound of minus infinity the first value, 1.0,
  // cannot settle the minimum, so the missing node under Abs is reached.
  EXPECT_THROW(test::eval(min, 0, 0, 0), WorldgenError);
}

TEST(ValueRanges, BranchesAndReferences) {
  DfRegistry registry;
  registry.functions["minecraft:r"] = make_df(df::Clamp{-3.0, 4.0, constant(0)});
  const DfPtr choice = make_df(df::RangeChoice{0, 1, constant(0), make_df(df::Reference{"minecraft:r"}), constant(7.0)});
  // Either branch may be picked, so the range joins -3 to 4 from the reference with 7 from the
  // constant.
  EXPECT_EQ(range(choice, registry), (std::pair{-3.0, 7.0}));
  const DfPtr nan_branch = make_df(df::RangeChoice{0, 1, constant(0), constant(kNaN), constant(7.0)});
  EXPECT_TRUE(std::isnan(Df::min_value(*nan_branch, registry)));
  EXPECT_THROW(Df::max_value(*test::missing(), registry), WorldgenError);
}

TEST(ValueRanges, WeirdScaledSamplerScalesWithItsNoise) {
  EXPECT_EQ(range(parsed(R"({"type": "weird_scaled_sampler", "rarity_value_mapper": "type_1"})")), (std::pair{0.0, 4.0}));
  // Factor 3 times the unbound noise's bound of 2; type_1 has factor 2 and gives 4.
  EXPECT_EQ(range(parsed(R"({"type": "weird_scaled_sampler", "rarity_value_mapper": "type_2"})")), (std::pair{0.0, 6.0}));
  const NormalNoisePtr n = test::normal_noise(2);
  const DfPtr bound = make_df(df::WeirdScaledSampler{RarityMapper::Type2, n, constant(0), nullptr});
  EXPECT_EQ(Df::max_value(*bound, DfRegistry{}), 3.0 * n->max_value);
}

TEST(ValueRanges, BoundNoisesReportTheirOwnMaximum) {
  const NormalNoisePtr n = test::normal_noise(5);
  EXPECT_EQ(range(make_df(df::Noise{1, 1, n, nullptr})), (std::pair{-n->max_value, n->max_value}));
  EXPECT_EQ(range(make_df(df::Shift{ShiftKind::ShiftXyz, n, nullptr})),
            (std::pair{-4.0 * n->max_value, 4.0 * n->max_value}));
  XoroshiroRandom r = XoroshiroRandom::from_seed(1);
  auto blended = std::make_shared<const BlendedNoise>(BlendedNoise::create(r, 1, 1, 80, 160, 8));
  EXPECT_EQ(range(make_df(df::OldBlendedNoise{1, 1, 80, 160, 8, blended})),
            (std::pair{-blended->max_value, blended->max_value}));
}

}  // namespace
}  // namespace strandel::worldgen::ranges_test
