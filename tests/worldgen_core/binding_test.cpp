/*
 * Checks how parsed density function graphs are bound to a random state: references are resolved,
 * noises are created from the seed and value bounds are stored in the nodes. A Visitor covers one
 * binding pass and shares nodes within it, while the RandomState outlives passes and keeps the
 * noises. Binding builds new nodes and leaves the parsed graph and registry as they were. Depth,
 * cycles and evaluation cost are limited too: binding refuses the first two itself, and
 * check_evaluation_cost is run on the bound result.
 */
#include "worldgen_core/binding.hpp"

#include <gtest/gtest.h>

#include <array>
#include <limits>
#include <string>

#include "tests/worldgen_core/test_nodes.hpp"
#include "worldgen_core/blended_noise.hpp"

namespace strandel::worldgen::binding_test {
namespace {

using test::constant;
using test::parsed;

constexpr double kInf = std::numeric_limits<double>::infinity();

// Each call makes its own Visitor, so two calls are two passes even on the same state. A binding
// error becomes an exception, which ends the calling test with the error text.
DfPtr bind_once(const DfPtr& node, RandomState& state, const DfRegistry& registry = {}) {
  Visitor visitor(state);
  auto bound = map_all(node, visitor, registry);
  if (!bound) throw std::runtime_error(bound.error());
  return *bound;
}

// The registry is empty on purpose: a bound graph must give its range without looking up any
// reference.
std::pair<double, double> bound_range(const DfPtr& node) {
  return {Df::min_value(*node, DfRegistry{}), Df::max_value(*node, DfRegistry{})};
}

// The clamp around a constant serves only to give the input a known range. The two empty bounds
// are what binding has to fill in.
DfPtr over(MappedOp op, double lo, double hi) {
  return make_df(df::Mapped{op, make_df(df::Clamp{lo, hi, constant(0)}), std::nullopt, std::nullopt});
}
DfPtr mul(double a0, double a1, double b0, double b1) {
  return make_df(df::TwoArgs{TwoArgsOp::Mul, make_df(df::Clamp{a0, a1, constant(0)}),
                             make_df(df::Clamp{b0, b1, constant(0)}), std::nullopt, std::nullopt, std::nullopt});
}

TEST(Binding, CachedBoundsOfMappedAndTwoArgs) {
  RandomState state = RandomState::create(1, false, 1, 1);
  EXPECT_EQ(bound_range(bind_once(over(MappedOp::Square, -2, 3), state)), (std::pair{0.0, 9.0}));
  // The lower bound is the input's own lower bound, cut off at 0: -2 gives 0 above and 2 gives 2
  // here, although the smallest square is 4. It is looser than needed but still a valid bound.
  EXPECT_EQ(bound_range(bind_once(over(MappedOp::Square, 2, 3), state)), (std::pair{2.0, 9.0}));  // the game's quirk
  // The input range contains 0, where the reciprocal has no finite limit, so both bounds become
  // infinite. Away from 0 the ends swap: 2 to 4 gives 1/4 to 1/2.
  EXPECT_EQ(bound_range(bind_once(over(MappedOp::Invert, -1, 2), state)), (std::pair{-kInf, kInf}));
  EXPECT_EQ(bound_range(bind_once(over(MappedOp::Invert, 2, 4), state)), (std::pair{0.25, 0.5}));
  EXPECT_EQ(bound_range(bind_once(over(MappedOp::Cube, -2, 3), state)), (std::pair{-8.0, 27.0}));
  // Mixed signs need all four products: -3, -5, 6 and 10, so the range is -5 to 10.
  EXPECT_EQ(bound_range(bind_once(mul(-1, 2, 3, 5), state)), (std::pair{-5.0, 10.0}));
  EXPECT_EQ(bound_range(bind_once(mul(1, 2, 3, 4), state)), (std::pair{3.0, 8.0}));
  EXPECT_EQ(bound_range(bind_once(mul(-2, -1, -4, -3), state)), (std::pair{3.0, 8.0}));
  const auto zero = bound_range(bind_once(mul(-1, 0, 0, 1), state));
  // Among the products is -1 * 0 = -0.0, and comparing with == cannot tell it from 0.0, hence the
  // look at the sign bit.
  EXPECT_FALSE(std::signbit(zero.second));

  const DfPtr min = bind_once(parsed(R"({"type": "min", "argument1": {"type": "clamp", "input": 0, "min": -1, "max": 1},
                                   "argument2": {"type": "clamp", "input": 0, "min": 2, "max": 3}})"), state);
  EXPECT_EQ(bound_range(min), (std::pair{-1.0, 1.0}));
  // The lowest value of the second argument is kept in the node. Once the first argument is at or
  // below 2, the minimum is settled without evaluating the second.
  EXPECT_EQ(min->as<df::TwoArgs>().argument2_bound, 2.0);
}

TEST(Binding, ReferencesBindOncePerPass) {
  DfRegistry registry;
  registry.functions["minecraft:shared"] = parsed(R"({"type": "cache_once", "argument": {"type": "noise", "noise": "n"}})");
  registry.noises["minecraft:n"] = NoiseParameters{-3, {1.0, 1.0}};
  RandomState state = RandomState::create(42, false, 1, 2);
  const DfPtr parsed_root = parsed(R"({"type": "add", "argument1": "shared", "argument2": "minecraft:shared"})");
  const DfPtr bound = bind_once(parsed_root, state, registry);
  const auto& two = bound->as<df::TwoArgs>();
  // Pointer equality is the point: both spellings, with and without the namespace, lead to one
  // node. With two copies, the cache would be split and the argument computed twice.
  EXPECT_EQ(two.argument1, two.argument2);
  EXPECT_EQ(two.argument1->kind(), DfKind::CacheOnce);

  // A second pass binds again but shares the state's noise.
  const DfPtr again = bind_once(parsed_root, state, registry);
  const DfPtr& first_noise_node = two.argument1->as<df::CacheOnce>().argument;
  const DfPtr& second_noise_node = again->as<df::TwoArgs>().argument1->as<df::CacheOnce>().argument;
  EXPECT_NE(again->as<df::TwoArgs>().argument1, two.argument1);
  EXPECT_EQ(first_noise_node->as<df::Noise>().noise, second_noise_node->as<df::Noise>().noise);

  // The parsed graph is unchanged.
  EXPECT_EQ(parsed_root->as<df::TwoArgs>().argument1->kind(), DfKind::Reference);
  // The registry's node still has no noise, so the same registry can be bound again for another
  // seed.
  EXPECT_EQ(registry.functions["minecraft:shared"]->as<df::CacheOnce>().argument->as<df::Noise>().noise, nullptr);
}

TEST(Binding, NoisesComeFromTheStatesFactory) {
  DfRegistry registry;
  registry.noises["minecraft:n"] = NoiseParameters{-5, {1.0, 0.0, 2.0}};
  RandomState state = RandomState::create(-7, false, 1, 1);
  const DfPtr node = bind_once(parsed(R"({"type": "noise", "noise": "n", "xz_scale": 2})"), state, registry);
  // These steps repeat by hand what the state does: seed a generator, turn it into a positional
  // factory, then hash the noise's full name. The short name "n" must be completed first or the
  // hash differs.
  XoroshiroRandom seeded = XoroshiroRandom::from_seed(-7);
  const XoroshiroPositionalRandom factory = to_positional(seeded);
  SeededRandom random = factory.from_hash_of("minecraft:n");
  const NormalNoise expected = NormalNoise::create(random, registry.noises["minecraft:n"]);
  // xz_scale 2 turns x 3 and z 5 into 6 and 10, while y keeps its default scale of 1.
  EXPECT_EQ(test::eval(node, 3, 4, 5), expected.sample(6, 4, 10));
  EXPECT_EQ(state.noise_cache.size(), 1u);
}

TEST(Binding, LegacyStatesBuildTheClimateNoisesSpecially) {
  RandomState state = RandomState::create(99, true, 1, 1);
  const DfPtr temperature = parsed(R"({"type": "noise", "noise": "minecraft:temperature"})");
  // No registry is passed to bind_once here, so a legacy state must supply the parameters of these
  // noises itself.
  const DfPtr a = bind_once(temperature, state);
  const DfPtr b = bind_once(temperature, state);
  // The legacy noise is rebuilt at each binding and not shared, but from the same seed, so the two
  // instances still give equal values.
  EXPECT_NE(a->as<df::Noise>().noise, b->as<df::Noise>().noise);
  EXPECT_EQ(test::eval(a, 10, 0, 20), test::eval(b, 10, 0, 20));
  LegacyRandom random(99);
  auto expected = NormalNoise::create_legacy(random, NoiseParameters{-7, {1.0, 1.0}});
  EXPECT_EQ(test::eval(a, 10, 0, 20), expected->sample(10, 0, 20));
  const DfPtr vegetation = bind_once(parsed(R"({"type": "noise", "noise": "vegetation"})"), state);
  EXPECT_NE(test::eval(vegetation, 10, 0, 20), test::eval(a, 10, 0, 20));
  EXPECT_EQ(test::eval(bind_once(parsed(R"({"type": "shift_a", "argument": "offset"})"), state), 10, 0, 20), 0.0);

  RandomState modern = RandomState::create(99, false, 1, 1);
  // map_all is called directly because bind_once would throw, and the test wants the error itself.
  // The modern state has no special case and needs the registry entry.
  auto missing_noise = [&] {
    Visitor visitor(modern);
    return map_all(temperature, visitor, DfRegistry{});
  }();
  ASSERT_FALSE(missing_noise.has_value());
  EXPECT_EQ(missing_noise.error(), "missing noise 'minecraft:temperature' in registry");
}

TEST(Binding, SeedDependentNodesAndCells) {
  RandomState legacy = RandomState::create(5, true, 2, 1);
  RandomState modern = RandomState::create(5, false, 2, 1);
  const DfPtr blended = parsed(R"({"type": "old_blended_noise"})");
  const double lv = test::eval(bind_once(blended, legacy), 100, 30, -40);
  const double mv = test::eval(bind_once(blended, modern), 100, 30, -40);
  EXPECT_NE(lv, mv);
  XoroshiroRandom seeded = XoroshiroRandom::from_seed(5);
  XoroshiroRandom terrain = to_positional(seeded).from_hash_of("minecraft:terrain");
  // The JSON gives no scales, so these five numbers must match the parser's defaults. The
  // generator comes from the positional factory under the name "minecraft:terrain".
  EXPECT_EQ(mv, BlendedNoise::create(terrain, 1, 1, 80, 160, 8).sample(100, 30, -40));

  const DfPtr islands = bind_once(parsed(R"({"type": "end_islands"})"), legacy);
  EXPECT_EQ(islands->as<df::EndIslands>().noise->p, end_islands(5)->as<df::EndIslands>().noise->p);

  const DfPtr interpolated = bind_once(parsed(R"({"type": "interpolated", "argument": 1})"), legacy);
  // Cell sizes are the state's last two arguments times 4: 2 becomes 8 and 1 becomes 4. In the
  // wrap check below, 0x40000000 * 4 is 2^32, which leaves 0 in 32 bits.
  EXPECT_EQ(interpolated->as<df::Interpolated>().cell_width, 8);
  EXPECT_EQ(interpolated->as<df::Interpolated>().cell_height, 4);
  EXPECT_EQ(RandomState::create(0, false, 0x40000000, 1).cell_width, 0);  // 32-bit wrap
}

// Each level refers to the one below twice: binding stays linear, evaluation
// doubles per level unless a cache answers the second visit.
DfRegistry doubling(int levels, const char* wrapper = nullptr) {
  DfRegistry registry;
  registry.functions["t:f0"] = parsed(R"({"type": "minecraft:y_clamped_gradient", "from_y": 0, "to_y": 1,
                                          "from_value": 0, "to_value": 1})");
  for (int i = 1; i <= levels; ++i) {
    const std::string below = "\"t:f" + std::to_string(i - 1) + "\"";
    std::string text = R"({"type": "minecraft:add", "argument1": )" + below + R"(, "argument2": )" + below + "}";
    // The wrapper goes around the add, so every level above f0 has its own cache and its second
    // visit costs no further descent.
    if (wrapper) text = std::string(R"({"type": ")") + wrapper + R"(", "argument": )" + text + "}";
    registry.functions["t:f" + std::to_string(i)] = parsed(text.c_str());
  }
  return registry;
}

TEST(Binding, GraphsThatBranchOutOrNestTooDeeplyAreRefusedAtBinding) {
  struct Case {
    std::string what;
    DfRegistry registry;
    std::string top;
    std::string error;  // empty: accepted
  };
  std::string chain = "1";
  // 490 levels lie between two limits: below the 512 at which binding refuses, but above the 480
  // of the cost check. Binding therefore has to succeed and the later check has to fail.
  for (int i = 0; i < 490; ++i) chain = R"({"type": "minecraft:abs", "argument": )" + chain + "}";
  DfRegistry deep;
  deep.functions["t:deep"] = parsed(chain.c_str());
  const std::string branching = "density function graph evaluates more than 6000 nodes per point "
                                "(a function reached along many paths)";
  // Without caches, n levels visit 2^(n+1) - 1 adds and gradients: 4095 for 11 levels, under the
  // limit of 6000, and 8191 for 12. The 40 level cases would not finish if binding or counting
  // walked each path separately.
  const Case cases[] = {
      {"doubling 11 levels", doubling(11), "t:f11", ""},
      {"doubling 12 levels", doubling(12), "t:f12", branching},
      {"doubling 40 levels", doubling(40), "t:f40", branching},
      {"doubling 40 levels under caches", doubling(40, "minecraft:cache_once"), "t:f40", ""},
      {"490 levels", deep, "t:deep", "density function graph is nested deeper than 480 levels"},
  };
  for (const auto& c : cases) {
    SCOPED_TRACE(c.what);
    RandomState state = RandomState::create(1, false, 1, 1);
    Visitor visitor(state);
    auto bound = map_all(make_df(df::Reference{c.top}), visitor, c.registry);
    ASSERT_TRUE(bound) << bound.error();
    auto checked = check_evaluation_cost(std::array{*bound});
    if (c.error.empty()) {
      EXPECT_TRUE(checked) << checked.error();
    } else {
      ASSERT_FALSE(checked);
      EXPECT_EQ(checked.error(), c.error);
    }
  }
}

TEST(Binding, Failures) {
  RandomState state = RandomState::create(0, false, 1, 1);
  DfRegistry registry;
  Visitor visitor(state);
  // Parameters written inline have no name to hash, so no generator can be derived for them, and
  // this comes back as an ordinary error.
  auto no_key = map_all(parsed(R"({"type": "noise", "noise": {"firstOctave": 0, "amplitudes": [1]}})"), visitor, registry);
  ASSERT_FALSE(no_key.has_value());
  EXPECT_EQ(no_key.error(), "Cannot create noise without key");

  EXPECT_THROW(map_all(test::missing(), visitor, registry), WorldgenError);

  registry.functions["minecraft:a"] = parsed(R"({"type": "abs", "argument": "b"})");
  registry.functions["minecraft:b"] = parsed(R"({"type": "square", "argument": "a"})");
  // The cycle runs a, b, a. The message uses the completed name although the lookup was for "a".
  auto cycle = bind_function("a", state, registry);
  ASSERT_FALSE(cycle.has_value());
  EXPECT_EQ(cycle.error(), "density function 'minecraft:a' refers to itself through its references");

  // Each function refers to the next, and the nodes are built directly so that no nested JSON is
  // involved. Unlike a cycle, this chain does end, at c2000, but binding it from c0 would recurse
  // 2000 references deep.
  for (int i = 0; i < 2000; ++i) {
    registry.functions["minecraft:c" + std::to_string(i)] =
        make_df(df::Mapped{MappedOp::Abs, make_df(df::Reference{"minecraft:c" + std::to_string(i + 1)}), {}, {}});
  }
  registry.functions["minecraft:c2000"] = constant(1.0);
  auto deep = bind_function("c0", state, registry);
  ASSERT_FALSE(deep.has_value());
  EXPECT_EQ(deep.error(), "density function graph is nested deeper than 512 levels");
  // From c1900 only 100 references remain. Using the same state also shows that the refused
  // bindings before it left nothing behind that disturbs a later one.
  auto fine = bind_function("c1900", state, registry);
  ASSERT_TRUE(fine.has_value());
  EXPECT_EQ(test::eval(*fine, 0, 0, 0), 1.0);
}

}  // namespace
}  // namespace strandel::worldgen::binding_test
