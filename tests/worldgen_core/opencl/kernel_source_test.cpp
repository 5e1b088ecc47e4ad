// Program generation: the text for the cases the runtime and the batch
// evaluator rely on, the refusals, and the generated programs run on a real
// OpenCL device against the CPU interpreter, bound and unbound.

#include "worldgen_core/opencl/kernel_source.hpp"

#include <gtest/gtest.h>

#include <cmath>
#include <limits>
#include <regex>

#include "common/convert.hpp"
#include "pocl.hpp"
#include "tests/worldgen_core/test_nodes.hpp"
#include "worldgen_core/binding.hpp"
#include "worldgen_core/dimension.hpp"
#include "worldgen_core/opencl/prelude.hpp"
#include "worldgen_core/spline.hpp"

namespace strandel::opencl::kernel_source_test {
namespace {

using namespace worldgen;
using worldgen::test::constant;
using worldgen::test::noise_node;
using worldgen::test::parsed;

constexpr double kNaN = std::numeric_limits<double>::quiet_NaN();

// With a single root the output line is always output[i*1+0], which keeps expected texts short.
std::expected<ProgramSource, std::string> compile_one(const DfPtr& root, const DfRegistry& registry = {}) {
  return compile(std::vector<DfPtr>{root}, registry);
}

// Relies on the source starting with the prelude, whose length is cut off so that the counts below
// see only generated code.
std::string generated_part(const ProgramSource& program) { return program.source.substr(opencl_prelude().size()); }

// The search moves on by one character, so overlapping matches would count separately.
std::size_t count(const std::string& text, const std::string& what) {
  std::size_t n = 0;
  for (std::size_t at = text.find(what); at != std::string::npos; at = text.find(what, at + 1)) ++n;
  return n;
}

DfPtr two_args(TwoArgsOp op, DfPtr a, DfPtr b) {
  return make_df(df::TwoArgs{op, std::move(a), std::move(b), std::nullopt, std::nullopt, std::nullopt, false});
}

// Each layer adds one nested node, so the result is layers nodes deeper than the input.
DfPtr wrap_in_passes(DfPtr node, int layers) {
  for (int i = 0; i < layers; ++i) node = make_df(df::CacheAllInCell{std::move(node)});
  return node;
}

// Decimal text could lose the sign of zero or the payload of a NaN, so constants are written as
// their 64-bit pattern. The third value is a NaN that only its bits can describe.
TEST(KernelSource, NumbersReachTheDeviceBitForBit) {
  EXPECT_EQ(number(1.0), "as_double((ulong)0x3ff0000000000000UL)");
  EXPECT_EQ(number(-0.0), "as_double((ulong)0x8000000000000000UL)");
  EXPECT_EQ(number(std::bit_cast<double>(std::uint64_t{0x7ff0000000000001})), "as_double((ulong)0x7ff0000000000001UL)");
  auto program = compile_one(constant(-0.0));
  ASSERT_TRUE(program.has_value());
  EXPECT_EQ(generated_part(*program),
            "double f0(double x,double y,double z,global const int *data) { return "
            "as_double((ulong)0x8000000000000000UL); }\n"
            "\nkernel void sample_batch(global const double *input, global double *output, global const int *data) { "
            "size_t i=get_global_id(0); double x=input[i*3], y=input[i*3+1], z=input[i*3+2];\n"
            "output[i*1+0]=f0(x,y,z,data);\n}\n");
  // The table holds one unused entry and is not empty, because OpenCL refuses to create a buffer
  // of size zero.
  EXPECT_EQ(program->data, std::vector<std::int32_t>{0});  // no noise
  EXPECT_EQ(program->outputs, 1u);
}

// The limit counts roots and not distinct nodes: the same constant nine times is refused, although
// it would need just one function.
TEST(KernelSource, RootCountsOutsideOneToEightAreRefused) {
  const DfPtr c = constant(1.0);
  EXPECT_EQ(compile(std::vector<DfPtr>{}, {}).error(), "Expected 1..8 density fields");
  EXPECT_EQ(compile(std::vector<DfPtr>(9, c), {}).error(), "Expected 1..8 density fields");
  EXPECT_TRUE(compile(std::vector<DfPtr>(8, c), {}).has_value());
}

// Functions are numbered in the order they are emitted, so what a node calls comes before it: f0
// and f1 are the octaves, f2 the normal noise and f3 the node. Both outputs call f3.
TEST(KernelSource, SharedNodesAndNoisesAreEmittedOnce) {
  const DfPtr shared = noise_node(3);
  auto program = compile(std::vector<DfPtr>{shared, shared}, {});
  ASSERT_TRUE(program.has_value());
  const std::string text = generated_part(*program);
  // Two octave functions, the normal noise, the node.
  EXPECT_EQ(count(text, "double f"), 4u);
  EXPECT_TRUE(text.ends_with("output[i*2+0]=f3(x,y,z,data);\noutput[i*2+1]=f3(x,y,z,data);\n}\n"));

  // Two nodes over one bound noise share its functions and its tables.
  const auto& noise = shared->as<df::Noise>().noise;
  // The second node has another scale but points to the same noise object, so it adds just its own
  // function: 4 + 1 = 5. The table size stays the same.
  const DfPtr other = make_df(df::Noise{2.0, 0.0, noise, nullptr});
  auto both = compile(std::vector<DfPtr>{shared, other}, {});
  ASSERT_TRUE(both.has_value());
  EXPECT_EQ(count(generated_part(*both), "double f"), 5u);
  EXPECT_EQ(both->data.size(), program->data.size());
  // Two levels in each of two halves make four tables of 256 entries, 1024 in all.
  EXPECT_EQ(both->data.size(), 4u * 256u);  // two levels in each half
}

// A noise node without a bound noise is not an error but evaluates to zero. The two nodes are
// distinct objects, so each gets a function, and with no tables the data is the single filler
// entry.
TEST(KernelSource, UnboundNoiseNodesEachGetAZeroFunction) {
  const DfPtr a = make_df(df::Noise{1.0, 1.0, nullptr, nullptr});
  const DfPtr b = make_df(df::Shift{ShiftKind::ShiftA, nullptr, nullptr});
  auto program = compile(std::vector<DfPtr>{a, b}, {});
  ASSERT_TRUE(program.has_value());
  EXPECT_EQ(count(program->source, "{ return 0.0; }"), 2u);
  EXPECT_EQ(program->data, std::vector<std::int32_t>{0});
}

// The generated program has no cache, so a Cache2d is accepted only where leaving it out cannot
// change a value. With a y-dependent input the CPU's answer depends on which y was asked first at
// a column. A flat cache or a y scale of zero removes the dependence.
TEST(KernelSource, Cache2dNeedsAnInputThatIgnoresY) {
  auto flat = make_df(df::FlatCache{noise_node(), {}});
  EXPECT_TRUE(compile_one(make_df(df::Cache2d{flat, {}})).has_value());
  auto flat_noise = make_df(df::Noise{1.0, 0.0, test::normal_noise(5), nullptr});
  EXPECT_TRUE(compile_one(make_df(df::Cache2d{flat_noise, {}})).has_value());
  const char* message = "Order-dependent Cache2D with Y-dependent input requires CPU";
  auto gradient = make_df(df::YClampedGradient{-64, 320, 1.0, -1.0});
  EXPECT_EQ(compile_one(make_df(df::Cache2d{gradient, {}})).error(), message);
  // A NaN scale is not equal to zero, so it has to count as y-dependent.
  auto nan_scale = make_df(df::Noise{1.0, kNaN, test::normal_noise(5), nullptr});
  EXPECT_EQ(compile_one(make_df(df::Cache2d{nan_scale, {}})).error(), message);
  // y dependence travels up through other kinds.
  auto sum = two_args(TwoArgsOp::Add, constant(1.0), make_df(df::Coordinate{Axis::Y}));
  EXPECT_EQ(compile_one(make_df(df::Cache2d{sum, {}})).error(), message);
}

// Each node is wrapped in a pass-through layer, so the refusal has to travel up from inside the
// graph and is not just a check on the root.
TEST(KernelSource, KindsWithoutATranslationAreRefused) {
  const DfRegistry registry;
  const std::vector<DfPtr> nodes = {
      make_df(df::OldBlendedNoise{1, 1, 80, 160, 8, nullptr}),
      make_df(df::Interpolated{4, 4, constant(1.0), {}}),
      end_islands(1),
      make_df(df::FindTopSurface{0, 1, constant(1.0), constant(2.0)}),
      make_df(df::WeirdScaledSampler{RarityMapper::Type1, nullptr, constant(1.0), nullptr}),
      parsed(R"({"type":"moredfs:x_clamped_gradient","from":0,"to":1,"from_value":0,"to_value":1})"),
      parsed(R"({"type":"moredfs:or_else","argument":1,"fallback":2})"),
      make_df(df::Unsupported{}),
  };
  for (const DfPtr& node : nodes) {
    SCOPED_TRACE(static_cast<int>(node->kind()));
    EXPECT_EQ(compile_one(wrap_in_passes(node, 1)).error(), "Density node is outside the validated OpenCL subset");
  }
}

TEST(KernelSource, ReferencesResolveThroughTheRegistry) {
  DfRegistry registry;
  // The two references point at each other. Without cycle detection the compilation would follow
  // them until the stack runs out.
  registry.functions["test:a"] = make_df(df::Reference{"test:b"});
  registry.functions["test:b"] = make_df(df::Reference{"test:a"});
  registry.functions["test:c"] = make_df(df::Coordinate{Axis::Y});
  EXPECT_EQ(compile_one(make_df(df::Reference{"test:a"}), registry).error(), "Recursive density graph");
  EXPECT_EQ(compile_one(make_df(df::Reference{"test:missing"}), registry).error(),
            "missing density function 'test:missing' in registry");
  // A Min takes its bound from argument2, through the registry.
  auto min = two_args(TwoArgsOp::Min, constant(1.0), test::missing());
  // The missing node is reported through the bound lookup, although the other argument is a plain
  // constant.
  EXPECT_EQ(compile_one(min, registry).error(), "missing density function 'minecraft:missing' in registry");
  // The reference hides a y coordinate, so the dependence check has to look through the registry
  // and not stop at the reference.
  auto y = compile_one(make_df(df::Cache2d{make_df(df::Reference{"test:c"}), {}}), registry);
  EXPECT_EQ(y.error(), "Order-dependent Cache2D with Y-dependent input requires CPU");
}

TEST(KernelSource, NestingAndFunctionBudgets) {
  // The constant itself counts: 127 layers plus the constant are 128 nested nodes, the deepest
  // graph accepted. One more layer is refused.
  EXPECT_TRUE(compile_one(wrap_in_passes(constant(1.0), 127)).has_value());  // 128 nested nodes
  EXPECT_EQ(compile_one(wrap_in_passes(constant(1.0), 128)).error(), "Density graph exceeds OpenCL compilation budget");

  // A wide tree of distinct constants passes 4096 functions.
  std::vector<DfPtr> level;
  // 2100 leaves need 2099 additions to join, 4199 functions in all. Pairing them level by level
  // takes 12 rounds, so the tree is 13 nodes deep and cannot fail on nesting instead.
  for (int i = 0; i < 2100; ++i) level.push_back(constant(i));
  while (level.size() > 1) {
    std::vector<DfPtr> next;
    for (std::size_t i = 0; i + 1 < level.size(); i += 2) {
      next.push_back(two_args(TwoArgsOp::Add, level[i], level[i + 1]));
    }
    // An odd node is carried up unchanged. Dropping it would lose part of the tree, for example at
    // 525 nodes, which become 262 pairs and one left over.
    if (level.size() % 2) next.push_back(level.back());
    level = std::move(next);
  }
  EXPECT_EQ(compile_one(level[0]).error(), "Density graph exceeds OpenCL compilation budget");
}

// With one point there is no stretch between two points to interpolate. Segment -1 lies before the
// point and segment 0 after it, and both continue from the same value along its derivative.
TEST(KernelSource, OnePointSplineOnlyExtrapolates) {
  auto spline = std::make_shared<Spline>();
  spline->coordinate = make_df(df::Coordinate{Axis::X});
  spline->locations = {0.5f};
  spline->derivatives = {2.0f};
  spline->values = {std::make_shared<Spline>()};
  // A spline without a coordinate stands for a plain number, which is how a point's value is
  // stored.
  spline->values[0]->value = 1.25f;
  auto program = compile_one(make_df(df::SplineNode{spline}));
  ASSERT_TRUE(program.has_value());
  const std::string text = generated_part(*program);
  EXPECT_NE(text.find("if(segment<0) return fr(f1(x,y,z,data)+fr("), std::string::npos);
  EXPECT_NE(text.find("if(segment==0) return fr(f1(x,y,z,data)+fr("), std::string::npos);
  EXPECT_NE(text.find("return NAN;"), std::string::npos);
  // This text belongs to the interpolation between two points, so it must be absent here.
  EXPECT_EQ(text.find("double l0"), std::string::npos);

  auto empty = std::make_shared<Spline>(*spline);
  empty->values.clear();
  empty->locations.clear();
  // The location is put back, so the copy lacks nothing but its values; the refusal has to come
  // from them and not from the locations.
  empty->locations = {0.5f};
  EXPECT_EQ(compile_one(make_df(df::SplineNode{empty})).error(), "Empty spline");
}

// Bodies longer than 512 bytes must carry the noinline attribute and shorter ones must not. The
// test measures every function in the program for a real set of climate roots, since small graphs
// would not produce long bodies.
TEST(KernelSource, LongBodiesStayOutOfLine) {
  auto stack = load_vanilla_dimension("1_21_1", "minecraft:overworld");
  ASSERT_TRUE(stack.has_value());
  auto world = bind_dimension(*stack, 1);
  ASSERT_TRUE(world.has_value());
  auto program = compile(std::vector<DfPtr>(world->climate.roots.begin(), world->climate.roots.end()), world->registry);
  ASSERT_TRUE(program.has_value());
  const std::string text = generated_part(*program);
  // The first group is the optional attribute, so whether it matched tells if the function is
  // marked. The match ends after the opening brace, which is where the body starts.
  const std::regex header(R"((__attribute__\(\(noinline\)\) )?double f\d+\(double x,double y,double z,global const int \*data\) \{ )");
  struct Header {
    std::size_t at, body;
    bool marked;
  };
  std::vector<Header> headers;
  for (auto it = std::sregex_iterator(text.begin(), text.end(), header); it != std::sregex_iterator(); ++it) {
    headers.push_back({static_cast<std::size_t>(it->position()), static_cast<std::size_t>(it->position() + it->length()),
                       (*it)[1].matched});
  }
  // Guards the loop below: if the header format changed, the pattern would find nothing and the
  // loop would pass without checking a function.
  ASSERT_GT(headers.size(), 100u);
  std::size_t long_bodies = 0, short_bodies = 0;
  for (std::size_t i = 0; i < headers.size(); ++i) {
    // A function ends before the next header, or before the kernel in the case of the last one.
    // Searching backwards from there finds its own closing brace even if the body contains others.
    const std::size_t next = i + 1 < headers.size() ? headers[i + 1].at : text.find("\nkernel void");
    const std::size_t end = text.rfind(" }\n", next);
    const std::size_t length = end - headers[i].body;
    EXPECT_EQ(headers[i].marked, length > 512) << "function " << i << " body of " << length << " bytes";
    (length > 512 ? long_bodies : short_bodies)++;
  }
  // Both kinds have to occur, otherwise one side of the limit would go untested.
  EXPECT_GT(long_bodies, 0u);
  EXPECT_GT(short_bodies, 0u);
  // Same graph, same program.
  auto again = compile(std::vector<DfPtr>(world->climate.roots.begin(), world->climate.roots.end()), world->registry);
  // An order taken from addresses or from an unordered container could make the text or the tables
  // differ between two compilations of one graph.
  EXPECT_TRUE(again.has_value() && *again == *program);
}

// Graphs over every translated kind, with the values where Java's rules
// show: signed zeros, NaN and infinities (1/0 at the origin), clamps below
// their minimum, constant products, float splines beyond their ends.
const char* const kFunctions = R"({
  "test:coord": {"type": "minecraft:noise", "noise": "test:n", "xz_scale": 0.05, "y_scale": 0.1},
  "test:inv_x": {"type": "minecraft:invert", "argument": {"type": "moredfs:x"}},
  "test:nan_at_origin": {"type": "minecraft:add", "argument1": "test:inv_x",
                         "argument2": {"type": "minecraft:mul", "argument1": "test:inv_x", "argument2": -1.0}},
  "test:clamp_y": {"type": "minecraft:clamp", "input": {"type": "moredfs:y"}, "min": 0.0, "max": 1.0},
  "test:cube": {"type": "minecraft:cube", "argument": {"type": "minecraft:mul", "argument1": "test:coord", "argument2": 3.7}},
  "test:squeeze": {"type": "minecraft:squeeze", "argument": {"type": "minecraft:mul", "argument1": {"type": "moredfs:z"}, "argument2": 0.013}},
  "test:mapped": {"type": "minecraft:add",
      "argument1": {"type": "minecraft:add", "argument1": {"type": "minecraft:abs", "argument": {"type": "moredfs:z"}},
                    "argument2": {"type": "minecraft:square", "argument": {"type": "moredfs:x"}}},
      "argument2": {"type": "minecraft:add", "argument1": {"type": "minecraft:half_negative", "argument": {"type": "moredfs:x"}},
                    "argument2": {"type": "minecraft:quarter_negative", "argument": {"type": "moredfs:y"}}}},
  "test:mul_short_cut": {"type": "minecraft:mul", "argument1": {"type": "moredfs:x"},
                         "argument2": {"type": "minecraft:invert", "argument": {"type": "moredfs:y"}}},
  "test:mul_constant": {"type": "minecraft:mul", "argument1": 0.0,
                        "argument2": {"type": "minecraft:invert", "argument": {"type": "moredfs:y"}}},
  "test:negative_zero": {"type": "minecraft:mul", "argument1": {"type": "moredfs:x"}, "argument2": -0.0},
  "test:min_max": {"type": "minecraft:max",
      "argument1": {"type": "minecraft:min", "argument1": "test:nan_at_origin", "argument2": {"type": "minecraft:noise", "noise": "test:n"}},
      "argument2": {"type": "minecraft:clamp", "input": {"type": "moredfs:z"}, "min": -0.5, "max": 0.5}},
  "test:range": {"type": "minecraft:range_choice", "input": {"type": "moredfs:x"}, "min_inclusive": -1.0, "max_exclusive": 10.5,
      "when_in_range": {"type": "minecraft:noise", "noise": "test:n", "xz_scale": 2.0, "y_scale": 0.0},
      "when_out_of_range": {"type": "minecraft:y_clamped_gradient", "from_y": -64, "to_y": 320, "from_value": 1.5, "to_value": -1.5}},
  "test:shifts": {"type": "minecraft:add",
      "argument1": {"type": "minecraft:add", "argument1": {"type": "minecraft:shift_a", "argument": "test:offset"},
                    "argument2": {"type": "minecraft:shift_b", "argument": "test:offset"}},
      "argument2": {"type": "minecraft:shift", "argument": "test:offset"}},
  "test:shifted": {"type": "minecraft:shifted_noise", "noise": "test:n", "xz_scale": 0.25, "y_scale": 0.5,
      "shift_x": {"type": "minecraft:flat_cache", "argument": {"type": "minecraft:cache_2d", "argument": {"type": "minecraft:shift_a", "argument": "test:offset"}}},
      "shift_y": 0.0,
      "shift_z": {"type": "minecraft:flat_cache", "argument": {"type": "minecraft:shift_b", "argument": "test:offset"}}},
  "test:caches": {"type": "minecraft:add",
      "argument1": {"type": "minecraft:cache_once", "argument": {"type": "minecraft:cache_all_in_cell", "argument": "test:coord"}},
      "argument2": {"type": "minecraft:blend_density", "argument": {"type": "minecraft:flat_cache", "argument": "test:coord"}}},
  "test:spline": {"type": "minecraft:spline", "spline": {"coordinate": "test:coord", "points": [
      {"location": -0.5, "derivative": 0.0, "value": 0.25},
      {"location": -0.1, "derivative": 1.5, "value": {"coordinate": {"type": "moredfs:y"}, "points": [
          {"location": -10.0, "derivative": 0.01, "value": -1.0},
          {"location": 100.0, "derivative": -0.02, "value": 1.0}]}},
      {"location": 0.3, "derivative": -0.7, "value": 0.5},
      {"location": 0.6, "derivative": 0.0, "value": -0.75}]}},
  "test:spline_nan": {"type": "minecraft:spline", "spline": {"coordinate": "test:nan_at_origin", "points": [
      {"location": 0.0, "derivative": 2.0, "value": 1.0}, {"location": 1.0, "derivative": 2.0, "value": 3.0}]}},
  "test:spline_flat_ends": {"type": "minecraft:spline", "spline": {"coordinate": "test:inv_x", "points": [
      {"location": -1.0, "derivative": 0.0, "value": -0.0}, {"location": 1.0, "derivative": 0.0, "value": 3.0}]}}
})";

// The zero amplitude leaves a gap in the middle of the octaves, so the generated code has to keep
// the scales of the later ones right. The second noise feeds the shift nodes.
const char* const kNoises = R"({
  "test:n": {"firstOctave": -4, "amplitudes": [1.0, 0.0, 0.7, 1.3]},
  "test:offset": {"firstOctave": -3, "amplitudes": [1.0, 1.0, 1.0]}
})";

// The fixed points sit on edges of the functions above: x = -1 and x = 10.5 are the inclusive and
// exclusive ends of the range choice, y = -64 and y = 320 the ends of the gradient. At x = 0 the
// sum in test:nan_at_origin is infinity minus infinity, a NaN. The large pair is the last value
// the batch evaluator accepts.
std::vector<Position> sample_points() {
  std::vector<Position> points = {
      {0.0, 0.0, 0.0}, {-0.0, -0.0, -0.0}, {0.0, -0.0, 5.0}, {1.0, 2.0, 3.0}, {-1.0, -64.0, 7.0},
      {10.5, 320.0, -10.5}, {-1.0e6, 100.0, 1.0e6}, {2147482623.0, -2147482623.0, 12.0}, {3.5, 0.25, -77.75},
  };
  // The 40 computed points are the same in every run. They keep x within 900 and y between -220
  // and 180, while z climbs from -300 to about 2407.
  for (int i = 0; i < 40; ++i) {
    const double t = i * 0.37;
    points.push_back({std::sin(t) * 900.0, std::cos(t) * 200.0 - 20.0, t * t * 13.0 - 300.0});
  }
  return points;
}

// Compares every root at every point with the CPU interpreter. An assertion here leaves just this
// helper, so the calling test goes on with its next set of graphs.
void expect_device_matches_cpu(const std::vector<DfPtr>& roots, const DfRegistry& registry) {
  const std::vector<Position> points = sample_points();
  // One program takes at most eight roots, so the list is cut into groups: the 18 functions above
  // become 8, 8 and 2.
  for (std::size_t start = 0; start < roots.size(); start += 8) {
    const std::vector<DfPtr> group(roots.begin() + start, roots.begin() + std::min(roots.size(), start + 8));
    auto program = compile(group, registry);
    ASSERT_TRUE(program.has_value()) << program.error();
    const auto values = testing::run_on_pocl(*program, points);
    const std::size_t k = group.size();
    for (std::size_t p = 0; p < points.size(); ++p) {
      for (std::size_t j = 0; j < k; ++j) {
        const double cpu = Df::compute(*group[j], points[p], registry);
        // Values are stored point by point, so root j of point p is at p * k + j. Comparing bits
        // lets a NaN match a NaN and tells -0.0 from 0.0, both of which a comparison of doubles
        // would get wrong.
        EXPECT_EQ(double_bits(values[p * k + j]), double_bits(cpu))
            << "root " << start + j << " at (" << points[p].x << ", " << points[p].y << ", " << points[p].z
            << "): device " << values[p * k + j] << ", CPU " << cpu;
      }
    }
  }
}

// The same functions are checked twice because the two forms take different paths: references and
// zero noises first, then graphs with real noise tables. An error in the noise code would go
// unnoticed in the first half.
TEST(KernelSource, GeneratedProgramsReproduceTheCpu) {
  const json functions = json::parse(kFunctions);
  auto registry = build_registry(functions, json::parse(kNoises));
  ASSERT_TRUE(registry.has_value()) << registry.error();
  std::vector<std::string> ids;
  // The names are collected once, so both halves use the same order and a root number in a failure
  // message means the same function.
  for (const auto& [id, node] : functions.items()) ids.push_back(id);

  // Unbound: references resolve through the registry, noises read zero.
  std::vector<DfPtr> unbound;
  for (const auto& id : ids) unbound.push_back(make_df(df::Reference{id}));
  expect_device_matches_cpu(unbound, *registry);

  // Bound to a seed, as samplers use them.
  RandomState state = RandomState::create(20240611, false, 1, 2);
  std::vector<DfPtr> bound;
  for (const auto& id : ids) {
    // Binding can fail for each function separately, so the name is part of the message.
    auto node = bind_function(id, state, *registry);
    ASSERT_TRUE(node.has_value()) << id << ": " << node.error();
    bound.push_back(*node);
  }
  expect_device_matches_cpu(bound, *registry);
}

}  // namespace
}  // namespace strandel::opencl::kernel_source_test
