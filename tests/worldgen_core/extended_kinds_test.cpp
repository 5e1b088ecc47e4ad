// The extended "moredfs:" kinds: reading, evaluation, bounds, binding, the
// tessellation frame and the once-per-name warning.

#include "worldgen_core/extended_kinds.hpp"

#include <gmock/gmock.h>
#include <gtest/gtest.h>
#include <zlib.h>

#include <cmath>
#include <limits>

#include "common/hash.hpp"
#include "tests/worldgen_core/test_nodes.hpp"
#include "worldgen_core/binding.hpp"
#include "worldgen_core/eval_detail.hpp"

namespace strandel::worldgen::extended_kinds_test {
namespace {

using test::bits;
using test::eval;
using test::parsed;
using ::testing::HasSubstr;

constexpr double kInf = std::numeric_limits<double>::infinity();

// Keeps a parse error as a value, for the cases that expect a refusal.
std::expected<DfPtr, std::string> try_parse(const std::string& text) { return parse_df(json::parse(text)); }

// A moredfs node of the given name with extra members.
std::string mdf(const std::string& name, const std::string& members = "") {
  // The raw literal stops inside the type string, and the name and its closing quote are appended
  // after it. Members are therefore passed without surrounding braces or a leading comma.
  return R"({"type": "moredfs:)" + name + "\"" + (members.empty() ? "" : ", " + members) + "}";
}

// dump keeps the sign of -0.0, which the signum case depends on. A NaN or infinity would be
// written as null, so callers pass finite values.
std::string constant_json(double v) { return json(v).dump(); }

std::string zlib_base64(const std::string& bytes) {
  // compressBound gives the worst-case size. compress then writes the real length back into size,
  // and the buffer is cut to it so that no trailing bytes get encoded.
  uLongf size = compressBound(bytes.size());
  std::vector<std::uint8_t> out(size);
  EXPECT_EQ(compress(out.data(), &size, reinterpret_cast<const Bytef*>(bytes.data()), bytes.size()), Z_OK);
  out.resize(size);
  return base64_encode(out);
}

// data goes in as it is and must already be base64, which lets the error cases pass damaged text.
std::string tessellation(int x_size, int z_size, const std::string& data) {
  return mdf("single_channel_image_tessellation", "\"x_size\": " + std::to_string(x_size) +
                                                      ", \"z_size\": " + std::to_string(z_size) +
                                                      ", \"deflated_frame_data\": \"" + data + "\"");
}

TEST(ExtendedKinds, CoordinatesDistancesAndProducts) {
  // radius ignores y: sqrt(9 + 16) = 5 although y is 100. radius_3d includes it: sqrt(1 + 4 + 4) =
  // 3.
  EXPECT_EQ(eval(parsed(mdf("radius").c_str()), 3, 100, 4), 5.0);
  EXPECT_EQ(eval(parsed(mdf("radius_3d").c_str()), 1, 2, 2), 3.0);
  // A minecraft: prefix in front of the moredfs: name is accepted.
  EXPECT_EQ(eval(parsed(R"({"type": "minecraft:moredfs:y"})"), 1, 2, 3), 2.0);
  // The angle is atan2(z, x), so z = 1 with x = 0 gives a quarter turn.
  EXPECT_EQ(eval(parsed(mdf("polar_coords").c_str()), 0, 0, 1), std::atan2(1.0, 0.0));

  struct Case {
    std::string metric;
    // Compared by bits, since an empty point list gives -0.0 for the Euclidean and manhattan
    // metrics but +0.0 for chebyshev.
    double no_points;
    double three_four;  // points (0, 0) and (3, 4)
  };
  const Case cases[] = {
      {"", -0.0, 5.0},
      {R"("distance_metric": {"type": "manhattan"}, )", -0.0, 7.0},
      {R"("distance_metric": {"type": "chebyshev"}, )", 0.0, 4.0},
      {R"("distance_metric": {"type": "moredfs:manhattan"}, )", -0.0, 5.0},  // anything else is Euclidean
  };
  for (const auto& c : cases) {
    SCOPED_TRACE(c.metric);
    EXPECT_EQ(bits(eval(parsed(mdf("distance", c.metric + R"("points1": [])").c_str()), 0, 0, 0)), bits(c.no_points));
    // Both point2 and points2 are present, and the plural wins: the distance is taken to (3, 4)
    // and the 9 is ignored.
    const std::string points = c.metric + R"("points1": [0, 0], "point2": 9, "points2": [3, 4])";
    EXPECT_EQ(eval(parsed(mdf("distance", points).c_str()), 0, 0, 0), c.three_four);
  }
  // A plural key that is not an array hides the singular one.
  const DfPtr hidden = parsed(mdf("dot_product", R"("points1": 5, "point1": [2], "points2": [3])").c_str());
  // points1 is 5, not an array, so the list ends up empty instead of falling back to point1.
  EXPECT_TRUE(hidden->as<df::DotProduct>().points1.empty());
  EXPECT_EQ(bits(eval(hidden, 0, 0, 0)), bits(0.0));
  // The lists differ in length. 2 * 4 = 8 is counted and the unpaired 3 adds nothing.
  EXPECT_EQ(eval(parsed(mdf("dot_product", R"("point1": [2, 3], "points2": [4])").c_str()), 0, 0, 0), 8.0);

  auto minkowski = try_parse(mdf("distance", R"("distance_metric": {"type": "minkowski"})"));
  // A fatal check, because reading error() from an expected that holds a value is undefined
  // behaviour.
  ASSERT_FALSE(minkowski.has_value());
  EXPECT_EQ(minkowski.error(), "MDF distance metric 'minkowski' uses Math.pow and is gated in the native sampler");
}

TEST(ExtendedKinds, UnaryAndDyadicOperations) {
  auto unary = [](const std::string& name, double v) {
    return eval(parsed(mdf(name, "\"argument\": " + constant_json(v)).c_str()), 0, 0, 0);
  };
  auto dyadic = [](const std::string& name, double a, double b) {
    return eval(parsed(mdf(name, "\"numerator\": " + constant_json(a) + ", \"denominator\": " + constant_json(b)).c_str()),
                0, 0, 0);
  };
  struct Unary {
    const char* name;
    double in, out;
  };
  // Ties in round go towards positive infinity, so 2.5 gives 3 and -2.5 gives -2, and -0.4 keeps
  // its sign as -0.0. negate must turn 0.0 into -0.0, which 0 - x would not do. log2_floor(9) is 3
  // because 8 <= 9 < 16.
  const Unary unary_cases[] = {
      {"round", 2.5, 3.0},   {"round", -2.5, -2.0}, {"round", -0.4, -0.0},
      {"signum", -0.0, -0.0}, {"signum", -3.0, -1.0}, {"signum", 0.1, 1.0}, {"negate", 0.0, -0.0},
      {"log2_floor", 9.0, 3.0}, {"sigmoid", 0.0, 0.5}, {"floor", -0.5, -1.0}, {"cbrt", -8.0, -2.0},
  };
  for (const auto& c : unary_cases) {
    SCOPED_TRACE(::testing::Message() << c.name << "(" << c.in << ")");
    EXPECT_EQ(bits(unary(c.name, c.in)), bits(c.out));
  }
  EXPECT_EQ(eval(parsed(mdf("reciprocal", R"("denominator": 4)").c_str()), 0, 0, 0), 0.25);
  // Called directly because JSON numbers cannot carry infinity or NaN.
  EXPECT_EQ(detail::round_half_up(-kInf), -kInf);
  EXPECT_TRUE(std::isnan(detail::round_half_up(std::nan(""))));

  // The result is 5 - 3 * 2 = -1. std::remainder breaks ties to the even quotient 2 and would give
  // 1, so it cannot stand in for this operation.
  EXPECT_EQ(dyadic("ieee_rem", 5, 2), -1.0);  // 2.5 rounds to 3
  EXPECT_EQ(dyadic("mod", -5, 3), -2.0);
  EXPECT_EQ(dyadic("rem", -5, 3), -2.0);
  // floor_mod takes the sign of the divisor: -5 - 3 * (-2) = 1. mod and rem take the sign of the
  // dividend and give -2.
  EXPECT_EQ(dyadic("floor_mod", -5, 3), 1.0);
  EXPECT_EQ(dyadic("floor_div", -5, 3), -2.0);
  EXPECT_EQ(dyadic("div", 1, 4), 0.25);
  EXPECT_EQ(eval(parsed(mdf("subtract", R"("argument1": 1, "argument2": 3)").c_str()), 0, 0, 0), -2.0);
  EXPECT_EQ(eval(parsed(mdf("power", R"("base": 2, "exponent": 10)").c_str()), 0, 0, 0), 1024.0);
  // The expected value is the same quotient of natural logarithms, so both sides round alike and
  // exact equality holds.
  EXPECT_EQ(eval(parsed(mdf("log", R"("argument": 8, "base": 2)").c_str()), 0, 0, 0), std::log(8.0) / std::log(2.0));

  // or_else falls back on anything that is not finite.
  const std::string nan = mdf("ln", R"("argument": -1)");
  EXPECT_EQ(eval(parsed(mdf("or_else", "\"argument\": " + nan + ", \"fallback\": 7").c_str()), 0, 0, 0), 7.0);
  EXPECT_EQ(eval(parsed(mdf("or_else", R"("argument": 2, "fallback": 7)").c_str()), 0, 0, 0), 2.0);
}

TEST(ExtendedKinds, GradientsShiftsAndDerivatives) {
  // With limits but no values, the ramp returns the coordinate itself inside the limits and the
  // nearer limit outside them.
  const DfPtr only_limits = parsed(mdf("x_clamped_gradient", R"("from": 10, "to": 20)").c_str());
  EXPECT_EQ(eval(only_limits, 15, 0, 0), 15.0);
  EXPECT_EQ(eval(only_limits, 5, 0, 0), 10.0);
  // With no members, 0.75 is (15000000 + 30000000) / 60000000, a ramp from 0 to 1 over the whole
  // coordinate range.
  EXPECT_EQ(eval(parsed(mdf("x_clamped_gradient").c_str()), 15000000, 0, 0), 0.75);
  const DfPtr z_gradient = parsed(mdf("z_clamped_gradient", R"("from_z": 0, "to_z": 4, "from_value": -1, "to_value": 1)").c_str());
  // A quarter of the way from -1 to 1 is -0.5. The x of 100 plays no part.
  EXPECT_EQ(eval(z_gradient, 100, 0, 1), -0.5);
  EXPECT_EQ(bits(eval(parsed(mdf("x_clamped_gradient", R"("from": 0, "to": 1, "from_value": 0, "to_value": 1)").c_str()),
                      -0.5, 0, 0)),
            bits(0.0));

  const std::string two_x = R"({"type": "mul", "argument1": 2, "argument2": {"type": "moredfs:x"}})";
  // The argument is evaluated at the shifted position: 2 * (1 + 3) = 8.
  EXPECT_EQ(eval(parsed(mdf("shift", "\"argument\": " + two_x + ", \"shift_x\": 3").c_str()), 1, 0, 0), 8.0);
  // step_x 1.0 is a float, so it reads as 0 and that component is 0.
  EXPECT_EQ(eval(parsed(mdf("gradient_magnitude", "\"argument\": " + two_x + R"(, "step_x": 1.0)").c_str()), 5, 0, 0), 0.0);
  // An integer step is accepted. The slope of 2x is 2, and the y and z components have no step and
  // add nothing to the magnitude.
  EXPECT_EQ(eval(parsed(mdf("gradient_magnitude", "\"argument\": " + two_x + R"(, "step_x": 2)").c_str()), 5, 0, 0), 2.0);
  const std::string derivative =
      "\"argument\": " + two_x + R"(, "component_x": {"step": 1, "direction": 3}, "component_y": {"step": 1, "direction": 4})";
  // The direction (3, 4) is normalised by its length 5. The slope is 2 along x and 0 along y,
  // hence (3 * 2 + 4 * 0) / 5.
  EXPECT_EQ(eval(parsed(mdf("derivative", derivative).c_str()), 5, 0, 0), (3.0 * 2.0) / 5.0);
  EXPECT_EQ(eval(parsed(mdf("derivative", "\"argument\": " + two_x).c_str()), 5, 0, 0), 0.0);  // no directions
}

TEST(ExtendedKinds, GappedGridSquareSpiral) {
  // Each cell argument equals its own index, so the evaluated value tells which spiral position
  // was chosen.
  const std::string cells = R"("grid_cell_args": [0, 1, 2, 3, 4, 5, 6, 7, 8], "out_of_bounds_argument": -1)";
  const DfPtr spiral = parsed(mdf("gapped_grid_square_spiral", cells + R"(, "x_size": 16, "z_size": 16, "spacing": 1)").c_str());
  struct Case {
    double x, z, index;
  };
  // Cell 0 is the centre and the ring runs from (1, -1) through (1, 0) round to (0, -1) as cell 8.
  // Block (-1, -1) floors to cell (-1, -1), index 7, and 32 lies beyond the ring of nine.
  const Case cases[] = {{0, 0, 0}, {16, 0, 2}, {16, -16, 1}, {0, -16, 8}, {-16, 16, 5}, {-1, -1, 7}, {32, 0, -1}};
  for (const auto& c : cases) EXPECT_EQ(eval(spiral, c.x, 0, c.z), c.index) << c.x << "," << c.z;

  const DfPtr gapped = parsed(mdf("gapped_grid_square_spiral", cells + R"(, "x_size": 16, "z_size": 16, "spacing": 2)").c_str());
  EXPECT_EQ(eval(gapped, 16, 0, 0), -1.0);  // grid cell (1, 0) is in a gap
  // With a spacing of 2 the next occupied cell is (2, 0), which starts at block 32 and is again
  // index 2.
  EXPECT_EQ(eval(gapped, 32, 0, 0), 2.0);
  // Sizes given as floats, or below 2, count as 1.
  const auto& n = parsed(mdf("gapped_grid_square_spiral", R"("x_size": 2.0, "z_size": -3, "spacing": 0)").c_str());
  EXPECT_EQ(n->as<df::GappedGridSquareSpiral>().x_size, 1);
  EXPECT_EQ(n->as<df::GappedGridSquareSpiral>().z_size, 1);
  EXPECT_EQ(n->as<df::GappedGridSquareSpiral>().spacing, 1);
  // The most negative 32-bit integer has no positive counterpart, so it is the hardest case for
  // the cell arithmetic. With no arguments given the node yields 0.
  EXPECT_EQ(eval(n, -2147483648.0, 0, 5), 0.0);  // far cells wrap, never divide by zero
}

TEST(ExtendedKinds, ImageTessellationFrames) {
  const DfPtr image = parsed(tessellation(2, 2, zlib_base64(std::string("\x0a\x14\x1e\x28", 4))).c_str());
  // The bytes are 10, 20, 30, 40, stored with x varying fastest. Index x + 2 * z gives 20 at (1,
  // 0), and (-1, -1) wraps round to (1, 1), which is 40.
  EXPECT_EQ(eval(image, 1, 0, 0), 20.0);
  EXPECT_EQ(eval(image, -1, 0, -1), 40.0);
  EXPECT_EQ(eval(image, 2.5, 0, 3.5), 30.0);  // block (2, 3) is cell (0, 1)

  struct Case {
    std::string json;
    std::string message;
  };
  const std::string four = zlib_base64("abcd");
  // Covers each stage in turn: frame length, missing member, base64, inflating and the size limit.
  // The 5000-byte frame is reported as more than 4, without its full length. 65536 * 65536 is
  // 2^32, which would wrap to 0 in 32-bit arithmetic, so the size has to be computed wider.
  const Case cases[] = {
      {tessellation(2, 2, zlib_base64("abc")), "expected 4 bytes of frame data, found 3"},
      {tessellation(2, 2, zlib_base64(std::string(5000, 'x'))), "expected 4 bytes of frame data, found more than 4"},
      {mdf("single_channel_image_tessellation", R"("x_size": 2, "z_size": 2)"), "deflated_frame_data missing"},
      {tessellation(2, 2, four.substr(0, four.size() - 1)), "bad base64 ("},
      {tessellation(2, 2, " " + four), "bad base64 ("},
      {tessellation(2, 2, base64_encode(std::vector<std::uint8_t>{1, 2, 3, 4, 5, 6})), "inflate failed ("},
      {tessellation(2, 2, zlib_base64("abcd").substr(0, 12)), "inflate failed ("},
      {tessellation(65536, 65536, four), "a frame of 4294967296 bytes is larger than the 268435456 bytes allowed"},
  };
  for (const auto& c : cases) {
    auto node = try_parse(c.json);
    ASSERT_FALSE(node.has_value()) << c.json;
    // Matched as a substring, because the text after an opening bracket is detail that the table
    // does not pin down.
    EXPECT_THAT(node.error(), HasSubstr("single_channel_image_tessellation: " + c.message));
  }
  // A failing tessellation fails the whole graph around it.
  auto outer = try_parse(R"({"type": "add", "argument1": 1, "argument2": )" + cases[0].json + "}");
  EXPECT_FALSE(outer.has_value());
}

TEST(ExtendedKinds, BoundsFollowTheirTables) {
  auto range = [](const std::string& text) {
    const DfPtr node = parsed(text.c_str());
    return std::pair{Df::min_value(*node, DfRegistry{}), Df::max_value(*node, DfRegistry{})};
  };
  EXPECT_EQ(range(mdf("x")), (std::pair{-30000000.0, 30000000.0}));
  // x and z each span -30000000 to 30000000, so they differ by at most 60000000.
  EXPECT_EQ(range(mdf("distance", R"("points1": [{"type": "moredfs:x"}], "points2": [{"type": "moredfs:z"}])")),
            (std::pair{0.0, 60000000.0}));
  EXPECT_EQ(range(mdf("radius")), (std::pair{0.0, 60000000.0}));
  EXPECT_EQ(range(mdf("distance")), (std::pair{0.0, 4096.0}));
  const DfPtr floor = make_df(df::MathUnary{UnaryOp::Floor, make_df(df::Constant{0.0, -kInf, 3.5})});
  // An infinite lower bound is replaced by -4096. The finite upper bound passes through as 3.5 and
  // is not floored to 3.
  EXPECT_EQ(Df::min_value(*floor, DfRegistry{}), -4096.0);
  EXPECT_EQ(Df::max_value(*floor, DfRegistry{}), 3.5);
  EXPECT_EQ(range(mdf("cos", R"("argument": 5)")), (std::pair{-1.0, 1.0}));
  EXPECT_EQ(range(mdf("acos", R"("argument": 5)")), (std::pair{0.0, 3.141592653589793}));
  // The bounds of div do not follow its operands: 1 / 2 is known here, yet the wide default range
  // is reported.
  EXPECT_EQ(range(mdf("div", R"("numerator": 1, "denominator": 2)")), (std::pair{-4096.0, 4096.0}));
  // Either branch may be returned, so the range spans both: the lower minimum, -2, and the higher
  // maximum, 1.
  EXPECT_EQ(range(mdf("or_else", R"("argument": 1, "fallback": -2)")), (std::pair{-2.0, 1.0}));
  EXPECT_EQ(range(mdf("shift", R"("argument": {"type": "clamp", "input": 0, "min": -3, "max": 3})")),
            (std::pair{-3.0, 3.0}));
  // The range joins the cells, 0 to 1 and 2 to 3, with the out-of-bounds value 5.
  EXPECT_EQ(range(mdf("gapped_grid_square_spiral", R"("grid_cell_args": [{"type": "clamp", "input": 0, "min": 0, "max": 1},
                                                    {"type": "clamp", "input": 0, "min": 2, "max": 3}],
                                                    "out_of_bounds_argument": 5)")),
            (std::pair{0.0, 5.0}));
  EXPECT_EQ(range(tessellation(1, 1, zlib_base64("a"))), (std::pair{0.0, 255.0}));
  EXPECT_EQ(range(mdf("gradient_magnitude")), (std::pair{0.0, 4096.0}));
}

TEST(ExtendedKinds, BindingBindsEveryChildInOrder) {
  DfRegistry registry;
  registry.functions["minecraft:n"] = parsed(R"({"type": "noise", "noise": "minecraft:n"})");
  registry.noises["minecraft:n"] = NoiseParameters{-3, {1.0}};
  // The reference n appears once in each list, so comparing the two bound children shows whether a
  // pass shares its result across lists.
  const DfPtr graph = parsed(mdf("distance", R"("points1": ["n", {"type": "moredfs:x"}], "points2": ["n"])").c_str());
  RandomState state = RandomState::create(5, false, 1, 1);
  Visitor visitor(state);
  auto bound = map_all(graph, visitor, registry);
  ASSERT_TRUE(bound.has_value()) << bound.error();
  const auto& d = (*bound)->as<df::Distance>();
  // Fatal, because the lines after it index into the list.
  ASSERT_EQ(d.points1.size(), 2u);
  EXPECT_EQ(d.points1[0], d.points2[0]);  // one bound node per reference and pass
  EXPECT_EQ(d.points1[0]->kind(), DfKind::Noise);
  EXPECT_NE(d.points1[0]->as<df::Noise>().noise, nullptr);
  EXPECT_EQ(d.points1[1], graph->as<df::Distance>().points1[1]);  // leaves are shared

  std::vector<DfKind> order;
  Df::for_each_child(*parsed(mdf("derivative", R"("argument": 1, "component_y": {"step": 1, "direction": {"type": "moredfs:y"}})").c_str()),
                     [&](const DfPtr& child) { order.push_back(child->kind()); });
  // The argument comes first, then the x, y and z directions. The x and z components are absent
  // from the JSON but are still visited as constants.
  EXPECT_EQ(order, (std::vector<DfKind>{DfKind::Constant, DfKind::Constant, DfKind::Coordinate, DfKind::Constant}));
}

TEST(ExtendedKinds, UnknownNamesComputeZeroAndWarnOncePerName) {
  ::testing::internal::CaptureStderr();
  std::vector<std::string> unknown;
  // The context collects each unknown name it meets, repeats included, while stderr gets one line
  // per name.
  ParseContext context{0, &unknown};
  const DfPtr foo = *parse_df(json::parse(mdf("test_unknown_foo")), context);
  parse_df(json::parse(mdf("test_unknown_foo")), context);
  parse_df(json::parse(mdf("value_noise")), context);
  const std::string printed = ::testing::internal::GetCapturedStderr();
  EXPECT_EQ(foo->kind(), DfKind::Unsupported);
  EXPECT_EQ(eval(foo, 1, 2, 3), 0.0);
  EXPECT_EQ(printed,
            "[qrn] MDF node 'moredfs:test_unknown_foo' is unknown and computes 0; terrain using it is not accurate.\n"
            "[qrn] MDF node 'moredfs:value_noise' is not implemented yet and computes 0; terrain using it is not accurate.\n");
  EXPECT_EQ(unknown, (std::vector<std::string>{"moredfs:test_unknown_foo", "moredfs:test_unknown_foo", "moredfs:value_noise"}));
  // The name was already reported above, and the record of reported names does not live in the
  // context. Names used in this test must therefore not be warned about earlier in the same
  // process.
  EXPECT_FALSE(warn_unsupported_mdf("value_noise"));

  // resolver and profiler are their argument; clamp is the vanilla kind.
  EXPECT_EQ(parsed(mdf("resolver", R"("argument": {"type": "moredfs:x"})").c_str())->kind(), DfKind::Coordinate);
  const DfPtr clamp = parsed(mdf("clamp", R"("argument": 5)").c_str());
  EXPECT_EQ(clamp->kind(), DfKind::Clamp);
  // Without min and max the upper limit is 1, so 5 is cut to 1.
  EXPECT_EQ(eval(clamp, 0, 0, 0), 1.0);
}

}  // namespace
}  // namespace strandel::worldgen::extended_kinds_test
