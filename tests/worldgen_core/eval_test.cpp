/*
 * Checks that density function trees evaluate to exact expected doubles, down to the sign of zero,
 * NaN and which operands are skipped. Trees are built directly with make_df or parsed from JSON,
 * then evaluated at one position, in some tests against a registry that resolves named references.
 * A reference to a name the registry lacks throws when it is evaluated, so getting a value from a
 * tree with such an operand proves that the operand was skipped. Comparisons go through bits where
 * the sign of a zero matters, because == treats both zeros as equal.
 */
#include <gtest/gtest.h>

#include <cmath>
#include <limits>

#include "tests/worldgen_core/test_nodes.hpp"
#include "worldgen_core/density.hpp"

namespace strandel::worldgen::eval_test {
namespace {

using test::bits;
using test::constant;
using test::eval;
using test::missing;

constexpr double kNaN = std::numeric_limits<double>::quiet_NaN();

// The three optional members stay empty, so mul runs in its general form with the zero short cut.
// A parsed mul with a constant operand behaves differently, as a later test shows.
DfPtr two_args(TwoArgsOp op, DfPtr a, DfPtr b) {
  return make_df(df::TwoArgs{op, std::move(a), std::move(b), std::nullopt, std::nullopt, std::nullopt});
}

// The limits can be read without evaluating the input, which lets min and max decide on bounds
// alone. The input comes first here but last in Clamp.
DfPtr bounded(DfPtr input, double lo, double hi) { return make_df(df::Clamp{lo, hi, std::move(input)}); }

TEST(Evaluation, MulShortCutOnZero) {
  // -0.0 compares equal to zero, so the second operand is skipped and the result is +0.0, not the
  // -0.0 that was read.
  EXPECT_EQ(bits(eval(two_args(TwoArgsOp::Mul, constant(-0.0), missing()), 0, 0, 0)), bits(0.0));
  // NaN is not equal to zero, so there is no short cut and the missing operand is reached.
  EXPECT_THROW(eval(two_args(TwoArgsOp::Mul, constant(kNaN), missing()), 0, 0, 0), WorldgenError);
  EXPECT_TRUE(std::isnan(eval(two_args(TwoArgsOp::Mul, constant(kNaN), constant(2.0)), 0, 0, 0)));
  EXPECT_EQ(eval(two_args(TwoArgsOp::Mul, constant(3.0), constant(-2.0)), 0, 0, 0), -6.0);
}

TEST(Evaluation, MinAndMaxShortCutsOnTheOtherOperandsBounds) {
  // argument2 is bounded to [5, 6] but cannot be evaluated.
  EXPECT_EQ(eval(two_args(TwoArgsOp::Min, constant(1.0), bounded(missing(), 5.0, 6.0)), 0, 0, 0), 1.0);
  // 7 is already above the upper bound 6, so max can answer without the second operand.
  EXPECT_EQ(eval(two_args(TwoArgsOp::Max, constant(7.0), bounded(missing(), 5.0, 6.0)), 0, 0, 0), 7.0);
  // 5.5 lies inside [5, 6], so the bounds cannot settle the result and the operand has to be
  // evaluated.
  EXPECT_THROW(eval(two_args(TwoArgsOp::Min, constant(5.5), bounded(missing(), 5.0, 6.0)), 0, 0, 0), WorldgenError);
  EXPECT_EQ(eval(two_args(TwoArgsOp::Min, constant(5.5), bounded(constant(5.2), 5.0, 6.0)), 0, 0, 0), 5.2);
  // The zeros compare equal, so an ordinary less-than would keep the first operand. The result
  // must be the negative zero for min and the positive one for max, in either position.
  EXPECT_EQ(bits(eval(two_args(TwoArgsOp::Min, constant(0.0), constant(-0.0)), 0, 0, 0)), bits(-0.0));
  EXPECT_EQ(bits(eval(two_args(TwoArgsOp::Max, constant(-0.0), constant(0.0)), 0, 0, 0)), bits(0.0));
  // std::max(1.0, NaN) would return 1.0, because its comparison is false. Here NaN has to win.
  EXPECT_TRUE(std::isnan(eval(two_args(TwoArgsOp::Max, constant(1.0), constant(kNaN)), 0, 0, 0)));
}

TEST(Evaluation, ClampIsTheGamesMthClamp) {
  // v < min ? min : Math.min(v, max). Where that differs from max(min(v, max), min):
  // crossed limits, a -0.0 against a +0.0 minimum, a NaN minimum.
  struct Case {
    // game is the expected result and nested is what max(min(v, max), min) would give, kept beside
    // it to mark the rows where the two forms part.
    double v, min, max, game, nested;
  };
  // For v = 3 with min 1 and max 0, 3 < 1 is false, so the result is min(3, 0) = 0, while the
  // nested form lifts that 0 back to 1.
  const Case cases[] = {
      {kNaN, 0.0, 1.0, kNaN, kNaN},  {-5.0, 1.0, 0.0, 1.0, 1.0}, {0.5, 1.0, 0.0, 1.0, 1.0},
      {3.0, 1.0, 0.0, 0.0, 1.0},     {-0.0, 0.0, 1.0, -0.0, 0.0}, {0.5, kNaN, 1.0, 0.5, kNaN},
      {2.0, -1.0, 1.0, 1.0, 1.0},    {-2.0, -1.0, 1.0, -1.0, -1.0},
  };
  for (const auto& c : cases) {
    SCOPED_TRACE(::testing::Message() << c.v << " in [" << c.min << ", " << c.max << "]");
    const double got = eval(bounded(constant(c.v), c.min, c.max), 0, 0, 0);
    if (std::isnan(c.game)) {
      EXPECT_TRUE(std::isnan(got));
    } else {
      EXPECT_EQ(bits(got), bits(c.game));
      EXPECT_EQ(bits(got) == bits(c.nested), bits(c.game) == bits(c.nested));
    }
  }
}

TEST(Evaluation, MulWithAConstantOperandMultipliesOutright) {
  // The game's MulOrAdd: input * constant, no zero short cut, so signed zeros
  // and 0 * infinity survive. A -0.0 input comes from a gradient below its range.
  const char* negative_zero = R"({"type": "y_clamped_gradient", "from_y": 0, "to_y": 10, "from_value": -0.0, "to_value": 1})";
  // JSON has no literal for infinity, so it is produced by inverting zero.
  const char* infinity = R"({"type": "invert", "argument": 0})";
  // Built through the parser, because parsed nodes carry constant_operand while two_args leaves it
  // empty.
  auto mul = [](const std::string& a, const std::string& b) {
    return test::parsed(("{\"type\": \"mul\", \"argument1\": " + a + ", \"argument2\": " + b + "}").c_str());
  };
  struct Case {
    DfPtr node;
    double expected;
  };
  // The beardifier row evaluates to 0 and stops there. Multiplying outright would give 0 *
  // infinity, which is NaN.
  const Case cases[] = {
      {mul(negative_zero, "5"), -0.0},            // general form: +0.0
      {mul("5", negative_zero), -0.0},
      {mul("0", infinity), kNaN},                 // general form: +0.0
      {mul(infinity, "0"), kNaN},
      {mul(R"({"type": "constant", "argument": -2})", "0"), -0.0},
      {mul(negative_zero, negative_zero), 0.0},  // no constant: the short cut stays
      {mul(R"({"type": "beardifier"})", infinity), 0.0},  // a placeholder is no constant
  };
  for (const auto& c : cases) {
    // y = -5 lies below from_y = 0, so the gradient clamps to its from_value of -0.0.
    const double got = eval(c.node, 0, -5, 0);
    if (std::isnan(c.expected)) {
      EXPECT_TRUE(std::isnan(got));
    } else {
      EXPECT_EQ(bits(got), bits(c.expected));
    }
  }
  // One constant operand is enough to set constant_operand, even when the other is a reference
  // that has not been resolved. Min leaves it empty.
  EXPECT_TRUE(test::parsed(R"({"type": "add", "argument1": 1, "argument2": "x"})")->as<df::TwoArgs>().constant_operand);
  EXPECT_FALSE(test::parsed(R"({"type": "min", "argument1": 1, "argument2": "x"})")->as<df::TwoArgs>().constant_operand);
}

TEST(Evaluation, MappedOperations) {

  struct Case { MappedOp op; double in, out; };
  // Squeeze clamps to [-1, 1] and then takes x / 2 - x^3 / 24, so 2.0 becomes 1 and gives 0.5 -
  // 1/24 = 0.4583. HalfNegative and QuarterNegative scale negative inputs and leave positive ones
  // alone.
  const Case cases[] = {
      {MappedOp::Abs, -2.0, 2.0},          {MappedOp::Square, -3.0, 9.0},
      {MappedOp::Cube, -2.0, -8.0},        {MappedOp::HalfNegative, -2.0, -1.0},
      {MappedOp::HalfNegative, 2.0, 2.0},  {MappedOp::QuarterNegative, -2.0, -0.5},
      {MappedOp::Invert, 4.0, 0.25},       {MappedOp::Squeeze, 2.0, 0.4583333333333333},
      {MappedOp::Squeeze, 0.5, 0.5 * 0.5 + 0.125 / -24.0},
  };
  for (const auto& c : cases) {
    SCOPED_TRACE(static_cast<int>(c.op));
    EXPECT_EQ(eval(make_df(df::Mapped{c.op, constant(c.in), std::nullopt, std::nullopt}), 0, 0, 0), c.out);
  }
  EXPECT_TRUE(std::isnan(eval(make_df(df::Mapped{MappedOp::QuarterNegative, constant(kNaN), {}, {}}), 0, 0, 0)));
}

TEST(Evaluation, GradientAndRangeChoice) {
  // With equal limits the ramp divides by zero. At y = 10 that is 0 / 0, hence NaN, while 11 and 9
  // give plus and minus infinity and clamp to the end values 2 and 1.
  const DfPtr flat = make_df(df::YClampedGradient{10.0, 10.0, 1.0, 2.0});
  EXPECT_TRUE(std::isnan(eval(flat, 0, 10.0, 0)));
  EXPECT_EQ(eval(flat, 0, 11.0, 0), 2.0);
  EXPECT_EQ(eval(flat, 0, 9.0, 0), 1.0);
  const DfPtr ramp = make_df(df::YClampedGradient{-64.0, 0.0, 1.0, -1.0});
  EXPECT_EQ(eval(ramp, 0, -32.0, 0), 0.0);
  EXPECT_EQ(eval(ramp, 0, 100.0, 0), -1.0);

  auto choice = [](double v) {
    return make_df(df::RangeChoice{0.0, 1.0, constant(v), constant(10.0), constant(20.0)});
  };
  EXPECT_EQ(eval(choice(0.0), 0, 0, 0), 10.0);
  // The range includes its minimum and excludes its maximum, so 1.0 already counts as outside.
  EXPECT_EQ(eval(choice(1.0), 0, 0, 0), 20.0);
  // NaN fails both comparisons and takes the out-of-range branch.
  EXPECT_EQ(eval(choice(kNaN), 0, 0, 0), 20.0);
}

TEST(Evaluation, FindTopSurface) {
  // Solid (positive) below y = 37.
  const DfPtr density = make_df(df::YClampedGradient{36.0, 38.0, 1.0, -1.0});
  const DfPtr node = make_df(df::FindTopSurface{-64.0, 4.0, density, constant(100.0)});
  // The search steps down from 100 in fours. At y = 40 the density is -1 and at 36 it is +1, so
  // the answer is 36 and not the true crossing at 37.
  EXPECT_EQ(eval(node, 0, 0, 0), 36.0);
  // A step of 0 could not advance, so the lower bound comes back before the density is touched. An
  // upper bound below the lower one ends the same way.
  EXPECT_EQ(eval(make_df(df::FindTopSurface{-64.0, 0.0, missing(), constant(100.0)}), 0, 0, 0), -64.0);
  EXPECT_EQ(eval(make_df(df::FindTopSurface{-64.0, 4.0, missing(), constant(-100.0)}), 0, 0, 0), -64.0);
  EXPECT_EQ(eval(make_df(df::FindTopSurface{-64.0, 4.0, constant(-1.0), constant(100.0)}), 0, 0, 0), -64.0);
  // A hostile upper bound far above any world ends after a bounded scan.
  EXPECT_EQ(eval(make_df(df::FindTopSurface{-64.0, 1.0, constant(-1.0), constant(1e300)}), 0, 0, 0), -64.0);
}

TEST(Evaluation, NoiseNodesScaleAndShift) {
  const NormalNoisePtr n = test::normal_noise(21);
  const auto holder = std::make_shared<const NoiseHolder>();
  const DfPtr shift_b = make_df(df::Shift{ShiftKind::ShiftB, n, holder});
  // ShiftB feeds (z, x, 0) times 0.25 to the noise, so (1, 2, 3) becomes (0.75, 0.25, 0). ShiftA
  // feeds (x, 0, z). Both multiply the sample by 4.
  EXPECT_EQ(eval(shift_b, 1, 2, 3), 4.0 * n->sample(0.75, 0.25, 0.0));
  EXPECT_EQ(eval(make_df(df::Shift{ShiftKind::ShiftA, n, holder}), 1, 2, 3), 4.0 * n->sample(0.25, 0.0, 0.75));
  EXPECT_EQ(eval(make_df(df::Shift{ShiftKind::ShiftB, nullptr, holder}), 1, 2, 3), 0.0);

  const DfPtr noise = make_df(df::Noise{0.5, 2.0, n, holder});
  EXPECT_EQ(eval(noise, 3, 4, 5), n->sample(1.5, 8.0, 2.5));
  const DfPtr shifted = make_df(df::ShiftedNoise{0.25, 0.0, n, constant(1.0), constant(2.0), constant(3.0), holder});
  // Shifts are added after scaling. With a y scale of 0 the sampled y is the shift alone, 2.
  EXPECT_EQ(eval(shifted, 8, 9, 10), n->sample(8 * 0.25 + 1.0, 9 * 0.0 + 2.0, 10 * 0.25 + 3.0));
  // Unbound: the shifts are still evaluated.
  EXPECT_THROW(eval(make_df(df::ShiftedNoise{1, 1, nullptr, missing(), constant(0), constant(0), holder}), 0, 0, 0),
               WorldgenError);

  // The input selects a rarity through the mapper. Coordinates are divided by that rarity and the
  // absolute sample is multiplied by it.
  auto weird = [&](RarityMapper r, double input) {
    return eval(make_df(df::WeirdScaledSampler{r, n, constant(input), holder}), 6, 7, 8);
  };
  EXPECT_EQ(weird(RarityMapper::Type1, 0.5), 2.0 * std::fabs(n->sample(6 / 2.0, 7 / 2.0, 8 / 2.0)));
  EXPECT_EQ(weird(RarityMapper::Type2, 0.75), 3.0 * std::fabs(n->sample(6 / 3.0, 7 / 3.0, 8 / 3.0)));
  EXPECT_EQ(weird(RarityMapper::Type1, -0.6), 0.75 * std::fabs(n->sample(6 / 0.75, 7 / 0.75, 8 / 0.75)));
  // Unlike ShiftedNoise, a sampler without a noise returns 0 without evaluating its input.
  EXPECT_EQ(eval(make_df(df::WeirdScaledSampler{RarityMapper::Type1, nullptr, missing(), holder}), 0, 0, 0), 0.0);
}

TEST(Evaluation, EndIslandsFollowTheGamesFloatArithmetic) {
  const DfPtr islands = end_islands(0);
  // 0.5625 is (80 - 8) / 128.
  EXPECT_EQ(eval(islands, 0, 64, 0), 0.5625);
  // Block coordinates are divided by 8 truncating toward zero: x = -23 is in
  // column -2 (floor division would give -3, which lies further out).
  EXPECT_EQ(eval(islands, -23, 0, 0), 0.5625);
  EXPECT_EQ(eval(islands, 23, 0, 0), 0.5625);
  EXPECT_EQ(eval(islands, -24, 0, 0), 0.53125);  // (76 - 8) / 128
  EXPECT_EQ(eval(islands, 24, 0, 0), 0.53125);

  // Far out, columns without an island give the floor value and some give islands.
  int floor_values = 0, islands_seen = 0;
  for (int i = 0; i < 40; ++i) {
    const double v = eval(islands, 20000.0 + i * 64.0, 0, 5000.0);
    if (v == -0.84375) ++floor_values;
    else if (v > -0.84375 && v <= 0.5625) ++islands_seen;
  }
  EXPECT_GT(floor_values, 0);
  // The sum shows that no sample fell outside [-0.84375, 0.5625], since such a value would be
  // counted in neither bucket.
  EXPECT_EQ(floor_values + islands_seen, 40);
}

TEST(Evaluation, ReferencesFollowTheRegistry) {
  DfRegistry registry;
  registry.functions["minecraft:a"] = make_df(df::Reference{"minecraft:b"});
  registry.functions["minecraft:b"] = constant(3.5);
  EXPECT_EQ(eval(make_df(df::Reference{"minecraft:a"}), 0, 0, 0, registry), 3.5);
  // Caught by hand because the message is checked too, and it must name the function with its
  // namespace.
  try {
    eval(missing(), 0, 0, 0, registry);
    FAIL();
  } catch (const WorldgenError& e) {
    EXPECT_STREQ(e.what(), "missing density function 'minecraft:missing' in registry");
  }
}

TEST(Evaluation, CyclesAndDeepChainsFailInsteadOfOverflowing) {
  DfRegistry registry;
  registry.functions["minecraft:a"] = make_df(df::Reference{"minecraft:b"});
  registry.functions["minecraft:b"] = make_df(df::Reference{"minecraft:a"});
  // A cycle can also run through an operation: c is the abs of itself.
  registry.functions["minecraft:c"] = test::parsed(R"({"type": "abs", "argument": "minecraft:c"})");
  EXPECT_THROW(eval(make_df(df::Reference{"minecraft:a"}), 0, 0, 0, registry), WorldgenError);
  EXPECT_THROW(eval(make_df(df::Reference{"minecraft:c"}), 0, 0, 0, registry), WorldgenError);
  // Computing bounds follows references as well, so it needs its own stop on a cycle.
  EXPECT_THROW(Df::min_value(*make_df(df::Reference{"minecraft:a"}), registry), WorldgenError);
  for (int i = 0; i < 5000; ++i) {
    registry.functions["minecraft:chain" + std::to_string(i)] =
        test::parsed(("{\"type\": \"abs\", \"argument\": \"minecraft:chain" + std::to_string(i + 1) + "\"}").c_str());
  }
  registry.functions["minecraft:chain5000"] = constant(-1.0);
  EXPECT_THROW(eval(make_df(df::Reference{"minecraft:chain0"}), 0, 0, 0, registry), WorldgenError);
  // From chain4900 there are 100 links left before the constant -1, few enough to resolve to
  // abs(-1) = 1. From chain0 there are 5000, which must throw before the stack runs out.
  EXPECT_EQ(eval(make_df(df::Reference{"minecraft:chain4900"}), 0, 0, 0, registry), 1.0);
}

TEST(Evaluation, UnboundNoisesGiveZero) {
  EXPECT_EQ(eval(test::parsed(R"({"type": "old_blended_noise"})"), 1, 2, 3), 0.0);
  EXPECT_EQ(eval(test::parsed(R"({"type": "noise", "noise": "x"})"), 1, 2, 3), 0.0);
  // blend_density and cache_all_in_cell pass their argument through unchanged here.
  EXPECT_EQ(eval(test::parsed(R"({"type": "blend_density", "argument": {"type": "cache_all_in_cell", "argument": 4}})"), 1, 2, 3), 4.0);
}

}  // namespace
}  // namespace strandel::worldgen::eval_test
