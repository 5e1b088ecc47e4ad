/*
 * Checks parsing, evaluation and value ranges of cubic splines whose points carry a location, a
 * value and a derivative. The helpers build a spline as JSON, parse it and then replace its
 * coordinate node with a constant or a clamp, so each expected number can be worked out by hand.
 * Comparisons are exact, which makes the float rounding and the order of operations part of what
 * is tested. For ranges a spline must first be bound by map_all, and only then can
 * calculate_min_max fill in its bounds.
 */
#include "worldgen_core/spline.hpp"

#include <gtest/gtest.h>

#include <cmath>
#include <limits>

#include "tests/worldgen_core/test_nodes.hpp"
#include "worldgen_core/binding.hpp"

namespace strandel::worldgen {
namespace {

using test::bits;

// Throws on a parse error, so a bad literal ends the test with the parser's message instead of a
// null pointer.
std::shared_ptr<Spline> spline_of(const json& value) {
  ParseContext context;
  auto s = Spline::from_json(value, context);
  if (!s) throw std::runtime_error(s.error());
  return *s;
}

// A spline over a constant coordinate c, with points (location, value, derivative).
json spline_json(const json& coordinate, std::initializer_list<std::array<double, 3>> points) {
  json out = {{"coordinate", coordinate}, {"points", json::array()}};
  for (const auto& [location, value, derivative] : points) {
    out["points"].push_back({{"location", location}, {"value", value}, {"derivative", derivative}});
  }
  return out;
}

// The coordinate in the JSON is only a placeholder, overwritten here after parsing. The empty
// registry suffices because a constant looks nothing up.
double at(const json& spline, double coordinate) {
  auto s = spline_of(spline);
  s->coordinate = test::constant(coordinate);
  return Spline::compute(*s, Position{0, 0, 0}, DfRegistry{});
}

TEST(Spline, ValuesAndLocationsAreFloats) {
  EXPECT_EQ(spline_of(json(0.1))->value, 0.1f);
  const auto s = spline_of(spline_json(0.0, {{0.1, 0.3, 0.1}}));
  // 0.1 rounded to float and widened again is this double; a location kept as a double would
  // compare as 0.1 and fail.
  EXPECT_EQ(static_cast<double>(s->locations[0]), 0.10000000149011612);
  EXPECT_EQ(static_cast<double>(s->derivatives[0]), 0.10000000149011612);
  EXPECT_EQ(s->values[0]->value, 0.3f);
  EXPECT_EQ(Spline::compute(*spline_of(json(0.3)), Position{0, 0, 0}, DfRegistry{}), static_cast<double>(0.3f));
}

TEST(Spline, WithoutPointsIsTheConstantZero) {
  for (const char* text : {R"({"coordinate": "minecraft:missing"})",
                           R"({"coordinate": "minecraft:missing", "points": []})", "true"}) {
    const auto s = spline_of(json::parse(text));
    EXPECT_TRUE(s->is_constant());
    EXPECT_EQ(s->coordinate, nullptr);
    // The bits are compared because == would also accept -0.0. The coordinate names a missing
    // function, but it is dropped in parsing and never evaluated.
    EXPECT_EQ(bits(Spline::compute(*s, Position{0, 0, 0}, DfRegistry{})), bits(0.0));
  }
}

TEST(Spline, SegmentsAndLinearExtensions) {
  const json two = spline_json(0.0, {{-1.0, 0.0, 0.0}, {1.0, 1.0, 0.0}});
  // Halfway, t = 0.5 and the cubic term is 0.25 (-1 + 0.5 * 2) = 0, which leaves the linear 0.5.
  EXPECT_EQ(at(two, 0.0), 0.5);
  EXPECT_EQ(at(two, 2.0), 1.0);
  EXPECT_EQ(at(two, -7.0), 0.0);
  // A NaN coordinate lies above every location; with a zero derivative the
  // last point's value is kept as it is.
  EXPECT_EQ(at(two, std::numeric_limits<double>::quiet_NaN()), 1.0);
  const json sloped = spline_json(0.0, {{-1.0, 0.0, 0.0}, {1.0, 1.0, 2.0}});
  EXPECT_TRUE(std::isnan(at(sloped, std::numeric_limits<double>::quiet_NaN())));
  // Past the last point the value follows its derivative: 1 + 2 (3 - 1) = 5. The same product
  // turns a NaN coordinate into a NaN result.
  EXPECT_EQ(at(sloped, 3.0), 5.0);

  // Exactly at an interior location: the segment starting there, t = 0.
  const json three = spline_json(0.0, {{-1.0, 0.0, 0.0}, {0.0, 0.3, 0.0}, {1.0, 1.0, 0.0}});
  EXPECT_EQ(at(three, 0.0), static_cast<double>(0.3f));

  const json single = spline_json(0.0, {{2.0, 1.0, 0.5}});
  // With one point both sides extend from it: 1 + 0.5 (4 - 2) = 2 above and 1 + 0.5 (0 - 2) = 0
  // below.
  EXPECT_EQ(at(single, 4.0), 2.0);
  EXPECT_EQ(at(single, 0.0), 0.0);
}

TEST(Spline, SinglePrecisionThroughout) {
  // The coordinate is rounded to float first, then every step is float.
  const json s = spline_json(0.0, {{-0.7, 0.2, 1.3}, {0.45, -0.35, -0.6}});
  const double c = 0.123456789012345;
  const float cf = static_cast<float>(c);
  const float l0 = -0.7f, l1 = 0.45f, u0 = 0.2f, u1 = -0.35f, d0 = 1.3f, d1 = -0.6f;
  const float t = (cf - l0) / (l1 - l0);
  const float a = d0 * (l1 - l0) - (u1 - u0);
  const float b = -d1 * (l1 - l0) + (u1 - u0);
  // Float addition is not associative, so these parentheses must match the evaluator's grouping;
  // regrouping either side can change the last bit.
  const float expected = (u0 + t * (u1 - u0)) + t * (1.0f - t) * (a + t * (b - a));
  EXPECT_EQ(at(s, c), static_cast<double>(expected));

  const float below = 0.2f + 1.3f * (static_cast<float>(-2.1) - l0);
  EXPECT_EQ(at(s, -2.1), static_cast<double>(below));
}

TEST(Spline, NestedSplinesEvaluateInOrder) {
  json inner = spline_json(0.0, {{0.0, 1.0, 0.0}, {1.0, 3.0, 0.0}});
  json outer = {{"coordinate", 0.5}, {"points", json::array({{{"location", 0.0}, {"value", inner}, {"derivative", 0.0}},
                                                              {{"location", 1.0}, {"value", 10.0}, {"derivative", 0.0}}})}};
  auto s = spline_of(outer);
  // A nested spline has its own coordinate. Left at the parsed 0.0 the inner one would give 1.0
  // and the outer 5.5; with 2.0 the outer midpoint is (2 + 10) / 2 = 6.
  s->values[0]->coordinate = test::constant(0.5);  // inner gives 2.0
  EXPECT_EQ(Spline::compute(*s, Position{0, 0, 0}, DfRegistry{}), 6.0);
}

TEST(Spline, RangeOfABoundSpline) {
  RandomState state = RandomState::create(0, false, 1, 1);
  DfRegistry registry;
  auto range_of = [&](const json& spline, double cmin, double cmax) {
    auto parsed = spline_of(spline);
    // The clamp supplies a coordinate with known bounds, cmin to cmax, which is what the range
    // calculation reads.
    parsed->coordinate = make_df(df::Clamp{cmin, cmax, test::constant(0.0)});
    Visitor visitor(state);
    auto bound = Spline::map_all(*parsed, visitor, registry);
    // EXPECT and not ASSERT, because this lambda returns a value and ASSERT can only return void.
    EXPECT_TRUE(bound.has_value());
    // Binding leaves the range open; it is narrowed only by the call that follows.
    EXPECT_EQ((*bound)->min_value, -std::numeric_limits<float>::infinity());
    Spline::calculate_min_max(**bound, registry);
    return std::pair{(*bound)->min_value, (*bound)->max_value};
  };
  // Flat segments add nothing beyond the point values.
  EXPECT_EQ(range_of(spline_json(0.0, {{-1.0, 0.0, 0.0}, {1.0, 1.0, 0.0}}), -5.0, 5.0), (std::pair{0.0f, 1.0f}));

  // Sloped ends extend linearly to the coordinate's bounds.
  const auto [lo, hi] = range_of(spline_json(0.0, {{-1.0, 0.0, 1.0}, {1.0, 1.0, 1.0}}), -3.0, 2.0);
  const float span = 2.0f, p = 1.0f * span, q = 1.0f * span;
  // Here p = q = 2, so down = min(1, -1) = -1 and up = 1. The factor 0.25 below is the largest t
  // (1 - t), reached at t = 0.5. The curve could thus reach -0.25 and 1.25, but the extensions to
  // -2 and 2 are wider and decide the result.
  const float down = std::min(p - 1.0f + 0.0f, -q + 1.0f - 0.0f);
  const float up = std::max(p - 1.0f + 0.0f, -q + 1.0f - 0.0f);
  EXPECT_EQ(lo, std::min({-2.0f, 0.0f + 0.25f * down}));
  EXPECT_EQ(hi, std::max({2.0f, 1.0f + 0.25f * up}));
}

}  // namespace
}  // namespace strandel::worldgen
