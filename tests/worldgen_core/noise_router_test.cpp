// Noise settings, the noise router and the full random state that binds it.

#include "worldgen_core/noise_router.hpp"

#include <gtest/gtest.h>

#include "tests/worldgen_core/test_nodes.hpp"
#include "worldgen_core/binding.hpp"

namespace strandel::worldgen::noise_router_test {
namespace {

using test::bits;
using test::parsed;

// Throws on a parse error, so a broken fixture stops the test with the parser's own message. Tests
// that expect a failure call from_json directly.
NoiseGenSettings settings_of(const char* text) {
  auto settings = NoiseGenSettings::from_json(json::parse(text));
  if (!settings) throw std::runtime_error(settings.error());
  return std::move(*settings);
}

// Compares bits because -0.0 == 0.0 holds for doubles; a default of -0.0, or one with other stored
// bounds, has to fail here.
bool is_zero_constant(const DfPtr& node) {
  return node->kind() == DfKind::Constant && bits(node->as<df::Constant>().value) == bits(0.0) &&
         bits(node->as<df::Constant>().min) == bits(0.0) && bits(node->as<df::Constant>().max) == bits(0.0);
}

TEST(NoiseGenSettings, ReadsTheGridAndFallsBackToDefaults) {
  struct Case {
    const char* json;
    std::int32_t min_y, height, size_horizontal, size_vertical;
    bool legacy;
  };
  // A wrong type falls back for that one key and leaves its neighbours alone: the string "384"
  // gives height 256, and the number 1 is not accepted as true. Numbers that are no 32-bit integer
  // are still used: -64.5 floors to -65, and 1e20 saturates to 2147483647.
  const Case cases[] = {
      {"{}", 0, 256, 1, 1, false},
      {"[1, 2]", 0, 256, 1, 1, false},
      {R"({"noise": 5, "legacy_random_source": true})", 0, 256, 1, 1, true},
      {R"({"noise": {"min_y": -64.5, "height": "384", "size_horizontal": 2, "size_vertical": 1e20},
           "legacy_random_source": 1})", -65, 256, 2, 2147483647, false},
      {R"({"noise": {"min_y": -64, "height": 384, "size_horizontal": 1, "size_vertical": 2}})", -64, 384, 1, 2, false},
  };
  for (const auto& c : cases) {
    SCOPED_TRACE(c.json);
    const NoiseGenSettings s = settings_of(c.json);
    EXPECT_EQ(s.min_y, c.min_y);
    EXPECT_EQ(s.height, c.height);
    EXPECT_EQ(s.size_horizontal, c.size_horizontal);
    EXPECT_EQ(s.size_vertical, c.size_vertical);
    EXPECT_EQ(s.legacy_random_source, c.legacy);
    // None of the cases has a noise_router key, so the whole router must be made of defaults.
    for (const DfPtr& field : s.router.fields) EXPECT_TRUE(is_zero_constant(field));
  }
  // The default sizes of 1 give cells of 4 by 4 blocks, that is, four blocks for each unit of
  // size.
  const RandomState state = *RandomState::create(settings_of("{}"), 1, DfRegistry{});
  EXPECT_EQ(state.cell_width, 4);
  EXPECT_EQ(state.cell_height, 4);
}

TEST(NoiseRouter, FieldsByKeyAndByName) {
  auto router = NoiseRouter::from_json(json::parse(R"({"final_density": 2.5, "ridges": "minecraft:r"})"));
  ASSERT_TRUE(router.has_value());
  int zeros = 0;
  // Each match adds 1. The 13 zeros are the fields left after final_density and ridges, so a
  // change in the number of router fields shows up here.
  for (const DfPtr& field : router->fields) zeros += is_zero_constant(field);
  EXPECT_EQ(zeros, 13);
  // JSON keys are snake_case, but lookup by name takes the camelCase form and is case-sensitive.
  // An unknown name gives a null pointer; a known one gives the address of the slot inside the
  // router, valid only while the router lives.
  EXPECT_EQ(router->field("final_density"), nullptr);
  ASSERT_NE(router->field("finalDensity"), nullptr);
  EXPECT_EQ(router->field("finalDensity"), &router->fields[11]);
  EXPECT_EQ((*router->field("finalDensity"))->as<df::Constant>().value, 2.5);
  EXPECT_EQ((*router->field("ridges"))->kind(), DfKind::Reference);
  EXPECT_EQ(router->field("Ridges"), nullptr);

  // The first field that fails to parse fails the router and the settings.
  const char* bad = R"({"noise_router": {
      "final_density": {"type": "moredfs:single_channel_image_tessellation"},
      "depth": {"type": "add", "argument1": 1,
                "argument2": {"type": "moredfs:distance", "distance_metric": {"type": "minkowski"}}}}})";
  // The error is the one from depth, although final_density is written first, so the order in the
  // text does not decide which error is reported.
  auto failed = NoiseGenSettings::from_json(json::parse(bad));
  ASSERT_FALSE(failed.has_value());
  EXPECT_EQ(failed.error(), "MDF distance metric 'minkowski' uses Math.pow and is gated in the native sampler");
}

TEST(RandomState, BindsTheRouterInOnePass) {
  DfRegistry registry;
  // The ids "n" and "shared" carry no namespace and resolve to the minecraft: entries registered
  // here.
  registry.functions["minecraft:shared"] = parsed(R"({"type": "flat_cache", "argument": {"type": "noise", "noise": "n"}})");
  registry.noises["minecraft:n"] = NoiseParameters{-4, {1.0, 1.0}};
  const NoiseGenSettings settings = settings_of(R"({"noise": {"size_horizontal": 1, "size_vertical": 2},
      "noise_router": {"temperature": "shared", "vegetation": {"type": "abs", "argument": "minecraft:shared"},
                       "final_density": {"type": "interpolated", "argument": "shared"}}})");
  auto state = RandomState::create(settings, 1234, registry);
  ASSERT_TRUE(state.has_value()) << state.error();
  ASSERT_TRUE(state->router.has_value());
  const auto& f = state->router->fields;
  EXPECT_EQ(f[4]->kind(), DfKind::FlatCache);
  EXPECT_EQ(f[4], f[5]->as<df::Mapped>().argument);  // one bound node, one cache state
  EXPECT_EQ(f[4], f[11]->as<df::Interpolated>().argument);
  // A size_vertical of 2 gives 2 * 4 = 8, so binding copies the state's cell size into the
  // interpolated node.
  EXPECT_EQ(f[11]->as<df::Interpolated>().cell_height, 8);
  EXPECT_EQ(state->noise_cache.size(), 1u);
  EXPECT_EQ(settings.router.fields[4]->kind(), DfKind::Reference);  // the parsed router is unchanged

  // A second state of another seed binds independently.
  auto other = RandomState::create(settings, 1235, registry);
  ASSERT_TRUE(other.has_value());
  EXPECT_NE(Df::compute(*other->router->fields[4], Position{100, 0, 100}, registry),
            Df::compute(*f[4], Position{100, 0, 100}, registry));

  // The two kinds of missing entry fail differently: an unknown noise comes back as an error
  // value, while an unknown function reference throws WorldgenError. Callers have to handle both.
  const NoiseGenSettings missing_noise = settings_of(R"({"noise_router": {"erosion": {"type": "noise", "noise": "nope"}}})");
  auto failed = RandomState::create(missing_noise, 1, registry);
  ASSERT_FALSE(failed.has_value());
  EXPECT_EQ(failed.error(), "missing noise 'minecraft:nope' in registry");
  EXPECT_THROW(RandomState::create(settings_of(R"({"noise_router": {"depth": "absent"}})"), 1, registry), WorldgenError);
}

TEST(RandomState, ConstantProductsTakeTheGamesBounds) {
  // A mul or add with a constant operand is bounded from the other operand
  // alone, as the game's MulOrAdd is: a zero factor keeps the sign of the bounds.
  RandomState state = RandomState::create(1, false, 1, 1);
  // Binds the tree with a new visitor on each call and reads the bounds of the bound node, not of
  // the parsed one.
  auto bounds = [&](const char* text) {
    Visitor visitor(state);
    const DfPtr node = *map_all(parsed(text), visitor, DfRegistry{});
    return std::pair{Df::min_value(*node, DfRegistry{}), Df::max_value(*node, DfRegistry{})};
  };
  // The clamp supplies the range -1 to 3; its constant input of 0 does not narrow it.
  const char* input = R"({"type": "clamp", "input": 0, "min": -1, "max": 3})";
  auto with = [&](const char* op, const char* constant, bool constant_first) {
    const std::string a = constant_first ? constant : input, b = constant_first ? input : constant;
    return bounds(("{\"type\": \"" + std::string(op) + "\", \"argument1\": " + a + ", \"argument2\": " + b + "}").c_str());
  };
  EXPECT_EQ(with("mul", "2", true), (std::pair{-2.0, 6.0}));
  // A negative factor swaps the ends: 3 * -2 = -6 becomes the minimum and -1 * -2 = 2 the maximum.
  EXPECT_EQ(with("mul", "-2", false), (std::pair{-6.0, 2.0}));
  EXPECT_EQ(with("add", "0.5", false), (std::pair{-0.5, 3.5}));
  // Only a comparison of bits can tell these bounds apart, since -0.0 and 0.0 compare equal.
  const auto zero = with("mul", "0", true);
  EXPECT_EQ(bits(zero.first), bits(-0.0));  // -1 * 0; the general form says +0.0
  EXPECT_EQ(bits(zero.second), bits(0.0));
}

}  // namespace
}  // namespace strandel::worldgen::noise_router_test
