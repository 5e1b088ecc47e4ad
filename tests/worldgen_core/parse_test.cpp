/*
 * Feeds small JSON texts to the density function parser and checks the nodes that come back: their
 * kinds, defaults, rounding and child order. Malformed or unknown input is expected to turn into a
 * zero constant and not an error, while nesting beyond the depth limit is expected to fail the
 * whole parse with a message. Noise holders, id normalisation and the seeded End islands node are
 * checked in the same way. The tests share no state and can run in any order.
 */
#include "worldgen_core/parse.hpp"

#include <gtest/gtest.h>

#include "tests/worldgen_core/test_nodes.hpp"
#include "worldgen_core/spline.hpp"

namespace strandel::worldgen {
namespace {

using test::parsed;

// A copy of the payload: the node itself is gone after the statement.
template <class T>
T payload(const char* text) {
  return parsed(text)->as<T>();
}

DfKind kind_of(const char* text) { return parsed(text)->kind(); }

// Compares bit patterns because -0.0 == 0.0 would let a negative zero pass. The bounds must be
// zero as well as the value.
bool is_zero_constant(const DfPtr& node) {
  if (node->kind() != DfKind::Constant) return false;
  const auto& c = node->as<df::Constant>();
  return test::bits(c.value) == 0 && test::bits(c.min) == 0 && test::bits(c.max) == 0;
}

TEST(ParseDf, NumbersStringsAndNonObjects) {
  const DfPtr two = parsed("2");
  ASSERT_EQ(two->kind(), DfKind::Constant);
  EXPECT_EQ(two->as<df::Constant>().value, 2.0);
  EXPECT_EQ(two->as<df::Constant>().min, 2.0);
  EXPECT_EQ(two->as<df::Constant>().max, 2.0);
  // This is 2^64 - 1, which a double cannot hold; the nearest one is 2^64, hence the expected
  // value ending in 6.
  EXPECT_EQ(parsed("18446744073709551615")->as<df::Constant>().value, 18446744073709551616.0);
  EXPECT_EQ(parsed("\"overworld/base\"")->as<df::Reference>().id, "minecraft:overworld/base");
  // Covers non-objects, a missing type, a type that is no string, a namespace in the wrong case,
  // an empty name and an unknown name. All of them parse successfully.
  for (const char* text : {"true", "null", "[1, 2]", "{}", "{\"type\": 5}", "{\"type\": \"Minecraft:noise\"}",
                           "{\"type\": \"minecraft:\"}", "{\"type\": \"minecraft:nothing\"}"}) {
    SCOPED_TRACE(text);
    EXPECT_TRUE(is_zero_constant(parsed(text)));
  }
}

TEST(ParseDf, NamespacePrefixIsOptional) {
  EXPECT_EQ(kind_of(R"({"type": "minecraft:noise", "noise": "x"})"), DfKind::Noise);
  EXPECT_EQ(kind_of(R"({"type": "noise", "noise": "x"})"), DfKind::Noise);
  const DfPtr shift = parsed(R"({"type": "shift_b", "argument": "minecraft:offset"})");
  EXPECT_EQ(shift->as<df::Shift>().kind, ShiftKind::ShiftB);
  EXPECT_EQ(shift->as<df::Shift>().holder->noise_id, "minecraft:offset");
}

TEST(ParseDf, DefaultsAndFlooredMembers) {
  const auto clamp = payload<df::Clamp>(R"({"type": "clamp", "input": 1})");
  EXPECT_EQ(clamp.min, 0.0);
  EXPECT_EQ(clamp.max, 1.0);

  // Flooring goes towards negative infinity, so -10.2 becomes -11 where truncation would give -10.
  // The two values are absent from the text and come from the defaults.
  const auto g = payload<df::YClampedGradient>(R"({"type": "y_clamped_gradient", "from_y": 10.7, "to_y": -10.2})");
  EXPECT_EQ(g.from_y, 10.0);
  EXPECT_EQ(g.to_y, -11.0);
  EXPECT_EQ(g.from_value, -4064.0);
  EXPECT_EQ(g.to_value, 4062.0);

  const auto blended = payload<df::OldBlendedNoise>(R"({"type": "old_blended_noise"})");
  EXPECT_EQ(blended.xz_factor, 80.0);
  EXPECT_EQ(blended.y_factor, 160.0);
  EXPECT_EQ(blended.smear_scale_multiplier, 8.0);
  EXPECT_EQ(blended.noise, nullptr);

  // A number written as a string is not converted, so "4" leaves lower_bound at its default of 0,
  // while 2.5 is floored to 2. The missing density becomes a zero constant.
  const auto top = payload<df::FindTopSurface>(R"({"type": "find_top_surface", "lower_bound": "4", "cell_height": 2.5})");
  EXPECT_EQ(top.lower_bound, 0.0);
  EXPECT_EQ(top.cell_height, 2.0);
  EXPECT_TRUE(is_zero_constant(top.density));

  const auto range = payload<df::RangeChoice>(R"({"type": "range_choice", "input": 0.5})");
  EXPECT_EQ(range.min_inclusive, 0.0);
  EXPECT_EQ(range.max_exclusive, 1.0);

  const auto interpolated = payload<df::Interpolated>(R"({"type": "interpolated", "argument": 3})");
  EXPECT_EQ(interpolated.cell_width, 4);
  EXPECT_EQ(interpolated.cell_height, 4);

  EXPECT_EQ(parsed(R"({"type": "constant", "argument": 0.25})")->as<df::Constant>().value, 0.25);
  // A constant node can carry bounds wider than its value, as the infinite minimum here shows.
  const auto beard = payload<df::Constant>(R"({"type": "beardifier"})");
  EXPECT_EQ(beard.min, -std::numeric_limits<double>::infinity());
  EXPECT_EQ(parsed(R"({"type": "blend_alpha"})")->as<df::Constant>().value, 1.0);
}

TEST(ParseDf, RarityMapperNeedsTheExactText) {
  EXPECT_EQ(parsed(R"({"type": "weird_scaled_sampler", "rarity_value_mapper": "type_2"})")
                ->as<df::WeirdScaledSampler>()
                .rarity,
            RarityMapper::Type2);
  // The optional namespace applies to "type" only. A prefixed mapper name is not recognised and
  // falls back to Type1.
  EXPECT_EQ(parsed(R"({"type": "weird_scaled_sampler", "rarity_value_mapper": "minecraft:type_2"})")
                ->as<df::WeirdScaledSampler>()
                .rarity,
            RarityMapper::Type1);
}

TEST(ParseDf, OperatorsKeepTheirChildren) {
  const DfPtr node = parsed(R"({"type": "minecraft:max", "argument1": "a:b", "argument2": {"type": "squeeze", "argument": 1}})");
  const auto& two = node->as<df::TwoArgs>();
  EXPECT_EQ(two.op, TwoArgsOp::Max);
  EXPECT_EQ(two.argument1->as<df::Reference>().id, "a:b");
  EXPECT_EQ(two.argument2->as<df::Mapped>().op, MappedOp::Squeeze);
  // Parsing leaves the bound unset.
  EXPECT_FALSE(two.min_bound.has_value());
  std::vector<DfKind> children;
  // Children are visited in argument order, which the expected vector depends on.
  Df::for_each_child(*node, [&](const DfPtr& c) { children.push_back(c->kind()); });
  EXPECT_EQ(children, (std::vector<DfKind>{DfKind::Reference, DfKind::Mapped}));
}

TEST(NormalizeId, DefaultNamespace) {
  EXPECT_EQ(normalize_id("overworld/base"), "minecraft:overworld/base");
  EXPECT_EQ(normalize_id("mod:x"), "mod:x");
  // An empty namespace counts as a missing one, so the leading colon is not kept as a second
  // separator.
  EXPECT_EQ(normalize_id(":x"), "minecraft:x");
  EXPECT_EQ(normalize_id(""), "minecraft:");
}

TEST(NoiseHolder, IdParametersOrEmpty) {
  // A null pointer still yields a holder with non-null, empty parameters, so they can be read
  // without a null check.
  const NoiseHolderPtr missing = parse_noise_holder(nullptr);
  EXPECT_FALSE(missing->noise_id);
  ASSERT_TRUE(missing->parameters);
  EXPECT_TRUE(missing->parameters->amplitudes.empty());

  // The octave is floored from -7.5 to -8. The amplitude that is no number becomes 0.0 and is not
  // dropped, so 0.5 keeps its third place.
  const json inline_noise = json::parse(R"({"firstOctave": -7.5, "amplitudes": [1, "a", 0.5]})");
  const NoiseHolderPtr holder = parse_noise_holder(&inline_noise);
  ASSERT_TRUE(holder->parameters);
  EXPECT_EQ(holder->parameters->first_octave, -8);
  EXPECT_EQ(holder->parameters->amplitudes, (std::vector<double>{1.0, 0.0, 0.5}));

  // Values beyond 32 bits are clamped to the largest int32 and do not wrap.
  EXPECT_EQ(parse_noise_parameters(json::parse(R"({"firstOctave": 1e12})")).first_octave, 2147483647);
  EXPECT_EQ(parse_noise_parameters(json::parse(R"({"firstOctave": "3", "amplitudes": 4})")).first_octave, 0);
  EXPECT_TRUE(parse_noise_parameters(json::parse("[1]")).amplitudes.empty());
}

TEST(ParseDf, UnknownKindsAreReported) {
  // The context only points at this vector, which must outlive the parse. Unknown nodes do not
  // fail it; their type names are appended in the order met, with an empty name for an object that
  // has no type.
  std::vector<std::string> unknown;
  ParseContext context{0, &unknown};
  auto node = parse_df(json::parse(R"({"type": "add", "argument1": {"type": "mystery"}, "argument2": {"no": 1}})"), context);
  ASSERT_TRUE(node.has_value());
  EXPECT_EQ(unknown, (std::vector<std::string>{"mystery", ""}));
}

// Wraps the leaf from the inside out in a loop. Moving the value at each level avoids copying the
// whole nest again and again.
json nested_abs(int levels, json leaf) {
  json value = std::move(leaf);
  for (int i = 0; i < levels; ++i) {
    json wrapper = json::object();
    wrapper["type"] = "abs";
    wrapper["argument"] = std::move(value);
    value = std::move(wrapper);
  }
  return value;
}

TEST(ParseDf, HostileNestingFailsInsteadOfExhaustingTheStack) {
  // The abs nodes plus the constant at the bottom make kMaxGraphDepth nodes on one path, which
  // must still be accepted.
  EXPECT_TRUE(parse_df(nested_abs(kMaxGraphDepth - 1, 1.0)).has_value());
  auto deep = parse_df(nested_abs(100000, 1.0));
  ASSERT_FALSE(deep.has_value());
  EXPECT_EQ(deep.error(), "density function is nested deeper than 512 levels");
}

TEST(ParseDf, SplineFailureFailsTheEnclosingNode) {
  // A spline whose coordinate cannot be read fails the "add" around it with
  // the spline's message.
  // Built by moves: copying a deeply nested value would recurse.
  json spline = json::object();
  spline["coordinate"] = nested_abs(100000, 0.0);
  spline["points"] = json::array();
  json node_json = json::object();
  node_json["type"] = "spline";
  node_json["spline"] = std::move(spline);
  json add = json::object();
  add["type"] = "add";
  add["argument1"] = 1.0;
  add["argument2"] = std::move(node_json);
  auto node = parse_df(add);
  ASSERT_FALSE(node.has_value());
  EXPECT_EQ(node.error(), "density function is nested deeper than 512 levels");
}

// The islands noise depends on the exact number of draws taken before it is created; one more or
// less would give another permutation. The last check shows that parsing without a context uses
// seed 0.
TEST(EndIslandsNode, DrawsFromTheSeedAfter17292Steps) {
  const DfPtr node = end_islands(0);
  LegacyRandom random(0);
  random.consume(17292);
  EXPECT_EQ(node->as<df::EndIslands>().noise->p, SimplexNoise::create(random).p);
  EXPECT_EQ(parsed(R"({"type": "end_islands"})")->as<df::EndIslands>().noise->p, node->as<df::EndIslands>().noise->p);
}

}  // namespace
}  // namespace strandel::worldgen
