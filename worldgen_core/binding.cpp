/*
 * Turns a parsed density function graph into one tied to a world seed, then estimates what
 * sampling it costs. Control alternates between map_all, which limits the nesting, and bind_node,
 * which binds a node's children through map_all before building the new node around them.
 * References detour through bind_reference, which shares finished functions by id within one
 * Visitor, while get_noise keeps seeded noises in the RandomState, where they outlast the pass.
 * Value bounds are derived on the way up, from children already bound. The full
 * RandomState::create binds the router fields with one Visitor, runs the cost check on the result
 * and stores the router last.
 */
#include "worldgen_core/binding.hpp"

#include <algorithm>
#include <array>
#include <cmath>
#include <limits>
#include <unordered_map>
#include <utility>

#include "common/convert.hpp"
#include "worldgen_core/blended_noise.hpp"
#include "worldgen_core/eval_detail.hpp"
#include "worldgen_core/java_math.hpp"
#include "worldgen_core/parse.hpp"
#include "worldgen_core/spline.hpp"

namespace strandel::worldgen {

namespace {

constexpr double kInf = std::numeric_limits<double>::infinity();

using Bound = std::expected<DfPtr, std::string>;

// Derives an output range from the op's values at the two ends of the input range. The default
// case relies on the op never falling as its input rises, so the ends keep their order. Abs and
// Square fold negatives over, so the larger end value becomes the maximum: Square on [-3, 2] has e
// = 9 and f = 4 and gives {0, 9}.
std::pair<double, double> mapped_bounds(MappedOp op, double lo, double hi) {
  const double e = detail::apply_mapped(op, lo);
  const double f = detail::apply_mapped(op, hi);
  switch (op) {
    case MappedOp::Abs:
    case MappedOp::Square: {
      // The game bounds these below by the untransformed lower bound.
      const double min = lo > 0.0 ? lo : (std::isnan(lo) ? lo : 0.0);
      return {min, java_max(e, f)};
    }
    case MappedOp::Invert:
      // End values of opposite sign, negative then positive, mean the input range spans zero,
      // where no finite bound holds. Otherwise the op reverses the order, so the upper input end
      // supplies the lower bound.
      if (e < 0.0 && f > 0.0) return {-kInf, kInf};
      return {f, e};
    default:
      return {e, f};
  }
}

// Interval arithmetic over a in [a0, a1] and b in [b0, b1]. Add, Min and Max combine like ends,
// while Mul has to look at the signs to know which corners are extreme.
std::pair<double, double> two_args_bounds(TwoArgsOp op, double a0, double a1, double b0, double b1) {
  // Negative zero compares equal to 0.0 and so leaves here as positive zero, which matters because
  // Java's min and max order the two zeros. A NaN product fails the comparison and passes through.
  auto product = [](double x, double y) {
    const double p = x * y;
    return p == 0.0 ? 0.0 : p;
  };
  switch (op) {
    case TwoArgsOp::Add: return {a0 + b0, a1 + b1};
    case TwoArgsOp::Min: return {java_min(a0, b0), java_min(a1, b1)};
    case TwoArgsOp::Max: return {java_max(a0, b0), java_max(a1, b1)};
    case TwoArgsOp::Mul:
      if (a0 > 0.0 && b0 > 0.0) return {product(a0, b0), product(a1, b1)};
      // With both ranges negative the ends nearest zero give the smallest product: [-3, -2] times
      // [-5, -4] is {8, 15}.
      if (a1 < 0.0 && b1 < 0.0) return {product(a1, b1), product(a0, b0)};
      // When a range touches or spans zero, the minimum comes from a mixed pair of ends and the
      // maximum from a like pair: [-2, 3] times [-1, 4] takes min(-8, -3) and max(2, 12), giving
      // {-8, 12}.
      return {java_min(product(a0, b1), product(a1, b0)), java_max(product(a0, b0), product(a1, b1))};
  }
  return {-kInf, kInf};
}

// Binds the children of a node in order, stopping at the first failure.
template <class... Children>
std::expected<std::array<DfPtr, sizeof...(Children)>, std::string> bind_children(Visitor& visitor,
                                                                                const DfRegistry& registry,
                                                                                const Children&... children) {
  std::array<DfPtr, sizeof...(Children)> out;
  std::size_t i = 0;
  std::string error;
  // The fold over && runs left to right and skips the remaining children once one returns false.
  // That keeps i in step with the argument order, so callers can unpack the array by position, and
  // leaves the first failure's message in error.
  const bool ok = ([&](const DfPtr& child) {
    auto bound = map_all(child, visitor, registry);
    if (!bound) {
      error = std::move(bound.error());
      return false;
    }
    out[i++] = std::move(*bound);
    return true;
  }(children) && ...);
  if (!ok) return std::unexpected(std::move(error));
  return out;
}

// A copy of a payload with every child bound, in the kind's child order.
template <class T>
Bound bind_payload(const T& payload, Visitor& visitor, const DfRegistry& registry) {
  // The parsed payload may be shared with other graphs, so the bound children are written into
  // this copy and the source stays as it was.
  T copy = payload;
  std::optional<std::string> error;
  copy.children([&](const DfPtr& child) {
    // A plain callback cannot end the walk over the children, so after a failure the later ones
    // are passed over here, which also keeps the first message.
    if (error) return;
    auto bound = map_all(child, visitor, registry);
    if (!bound) {
      error = std::move(bound.error());
      return;
    }
    const_cast<DfPtr&>(child) = std::move(*bound);  // a member of our own copy
  });
  if (error) return std::unexpected(std::move(*error));
  return make_df(std::move(copy));
}

// The game's MulOrAdd bounds: the other operand's, shifted or scaled by the constant.
std::pair<double, double> constant_operand_bounds(TwoArgsOp op, double c, double lo, double hi) {
  if (op == TwoArgsOp::Add) return {lo + c, hi + c};
  // A negative constant turns the interval round: c = -2 on [1, 3] gives {-6, -2}. Without the
  // swap the lower bound would exceed the upper one.
  if (c >= 0.0) return {lo * c, hi * c};
  return {hi * c, lo * c};
}

// Resolves a reference to the bound graph of its target. A finished id is answered from
// bound_cache, an id still being bound means a cycle, and anything else is bound now. With a
// referring to b and b back to a, the second request for a finds it in in_progress and fails
// instead of recursing.
Bound bind_reference(const std::string& id, Visitor& visitor, const DfRegistry& registry) {
  if (auto it = visitor.bound_cache.find(id); it != visitor.bound_cache.end()) return it->second;
  if (std::find(visitor.in_progress.begin(), visitor.in_progress.end(), id) != visitor.in_progress.end()) {
    return std::unexpected("density function '" + id + "' refers to itself through its references");
  }
  // The lookup throws for an unregistered id, so it comes before the push and leaves in_progress
  // balanced.
  const DfPtr& target = registry.get(id);
  visitor.in_progress.push_back(id);
  // Removes the id again on success, on a failed bind and when a nested lookup throws. Nested
  // references push and pop in pairs, so the last entry is this id by then.
  struct Pop {
    std::vector<std::string>& ids;
    ~Pop() { ids.pop_back(); }
  } pop{visitor.in_progress};
  auto bound = map_all(target, visitor, registry);
  if (!bound) return bound;
  // Stored after success, so a cached entry is a complete graph and the cycle test above never has
  // to consider it.
  visitor.bound_cache.emplace(id, *bound);
  return bound;
}

// Builds the bound counterpart of one node by kind. Kinds that need just their children replaced
// go through bind_payload; the others are rebuilt by hand because they also take a noise, a seed,
// cell sizes, fresh cache state or new bounds.
Bound bind_node(const DfPtr& node, Visitor& visitor, const DfRegistry& registry) {
  RandomState& state = visitor.random_state;
  // A missing holder is passed on as an empty key, so get_noise reports it with the same message
  // as a holder without an id.
  auto noise_for = [&](const NoiseHolderPtr& holder) {
    return get_noise(visitor, holder ? holder->noise_id : std::nullopt, registry);
  };
  switch (node->kind()) {
    // These come back as the same pointer, so the parsed and the bound graph share them.
    case DfKind::Constant:
    case DfKind::YClampedGradient:
    case DfKind::Coordinate:
    case DfKind::ClampedGradient:
    case DfKind::ImageTessellation:
    case DfKind::Unsupported:
      return node;
    case DfKind::MathUnary: return bind_payload(node->as<df::MathUnary>(), visitor, registry);
    case DfKind::MathDyadic: return bind_payload(node->as<df::MathDyadic>(), visitor, registry);
    case DfKind::Distance: return bind_payload(node->as<df::Distance>(), visitor, registry);
    case DfKind::DotProduct: return bind_payload(node->as<df::DotProduct>(), visitor, registry);
    case DfKind::OrElse: return bind_payload(node->as<df::OrElse>(), visitor, registry);
    case DfKind::ShiftedArgument: return bind_payload(node->as<df::ShiftedArgument>(), visitor, registry);
    case DfKind::GradientMagnitude: return bind_payload(node->as<df::GradientMagnitude>(), visitor, registry);
    case DfKind::Derivative: return bind_payload(node->as<df::Derivative>(), visitor, registry);
    case DfKind::GappedGridSquareSpiral:
      return bind_payload(node->as<df::GappedGridSquareSpiral>(), visitor, registry);
    case DfKind::Reference:
      return bind_reference(node->as<df::Reference>().id, visitor, registry);
    case DfKind::OldBlendedNoise: {
      df::OldBlendedNoise n = node->as<df::OldBlendedNoise>();
      BlendedNoise noise;
      // The random is started afresh for each such node, so the noise depends on the seed and the
      // node's own parameters, not on how many nodes were bound before it. Legacy worlds start
      // from the seed itself, others from a hash of a fixed name.
      if (state.legacy) {
        LegacyRandom random(state.seed);
        noise = BlendedNoise::create(random, n.xz_scale, n.y_scale, n.xz_factor, n.y_factor, n.smear_scale_multiplier);
      } else {
        SeededRandom random = from_hash_of(state.positional, "minecraft:terrain");
        noise = BlendedNoise::create(as_random(random), n.xz_scale, n.y_scale, n.xz_factor, n.y_factor,
                                     n.smear_scale_multiplier);
      }
      n.noise = std::make_shared<const BlendedNoise>(std::move(noise));
      return make_df(std::move(n));
    }
    case DfKind::FlatCache: {
      auto c = bind_children(visitor, registry, node->as<df::FlatCache>().argument);
      if (!c) return std::unexpected(std::move(c.error()));
      // Built from the child alone rather than through bind_payload, whose copy would take along
      // the parsed node's cache state. Cache2d, CacheOnce and Interpolated follow the same
      // pattern.
      return make_df(df::FlatCache{std::move((*c)[0]), {}});
    }
    case DfKind::CacheAllInCell: {
      auto c = bind_children(visitor, registry, node->as<df::CacheAllInCell>().argument);
      if (!c) return std::unexpected(std::move(c.error()));
      return make_df(df::CacheAllInCell{std::move((*c)[0])});
    }
    case DfKind::Cache2d: {
      auto c = bind_children(visitor, registry, node->as<df::Cache2d>().argument);
      if (!c) return std::unexpected(std::move(c.error()));
      return make_df(df::Cache2d{std::move((*c)[0]), {}});
    }
    case DfKind::CacheOnce: {
      auto c = bind_children(visitor, registry, node->as<df::CacheOnce>().argument);
      if (!c) return std::unexpected(std::move(c.error()));
      return make_df(df::CacheOnce{std::move((*c)[0]), {}});
    }
    case DfKind::Interpolated: {
      auto c = bind_children(visitor, registry, node->as<df::Interpolated>().argument);
      if (!c) return std::unexpected(std::move(c.error()));
      // The cell size comes from the random state, not from the parsed node, so the state's cells
      // must be set before binding starts.
      return make_df(df::Interpolated{state.cell_width, state.cell_height, std::move((*c)[0]), {}});
    }
    case DfKind::Noise: {
      const auto& n = node->as<df::Noise>();
      auto noise = noise_for(n.holder);
      if (!noise) return std::unexpected(std::move(noise.error()));
      return make_df(df::Noise{n.xz_scale, n.y_scale, std::move(*noise), n.holder});
    }
    case DfKind::ShiftedNoise: {
      const auto& n = node->as<df::ShiftedNoise>();
      // The children are bound before the noise is looked up, so if both would fail it is the
      // child's message that is returned.
      auto c = bind_children(visitor, registry, n.shift_x, n.shift_y, n.shift_z);
      if (!c) return std::unexpected(std::move(c.error()));
      auto noise = noise_for(n.holder);
      if (!noise) return std::unexpected(std::move(noise.error()));
      auto& [sx, sy, sz] = *c;
      return make_df(df::ShiftedNoise{n.xz_scale, n.y_scale, std::move(*noise), std::move(sx), std::move(sy),
                                      std::move(sz), n.holder});
    }
    case DfKind::Shift: {
      const auto& n = node->as<df::Shift>();
      auto noise = noise_for(n.holder);
      if (!noise) return std::unexpected(std::move(noise.error()));
      return make_df(df::Shift{n.kind, std::move(*noise), n.holder});
    }
    case DfKind::EndIslands:
      // Takes the world seed directly, whether or not the state is legacy.
      return end_islands(state.seed);
    case DfKind::FindTopSurface: {
      const auto& n = node->as<df::FindTopSurface>();
      auto c = bind_children(visitor, registry, n.density, n.upper_bound);
      if (!c) return std::unexpected(std::move(c.error()));
      return make_df(df::FindTopSurface{n.lower_bound, n.cell_height, std::move((*c)[0]), std::move((*c)[1])});
    }
    case DfKind::WeirdScaledSampler: {
      const auto& n = node->as<df::WeirdScaledSampler>();
      auto c = bind_children(visitor, registry, n.input);
      if (!c) return std::unexpected(std::move(c.error()));
      auto noise = noise_for(n.holder);
      if (!noise) return std::unexpected(std::move(noise.error()));
      return make_df(df::WeirdScaledSampler{n.rarity, std::move(*noise), std::move((*c)[0]), n.holder});
    }
    case DfKind::RangeChoice: {
      const auto& n = node->as<df::RangeChoice>();
      auto c = bind_children(visitor, registry, n.input, n.when_in_range, n.when_out_of_range);
      if (!c) return std::unexpected(std::move(c.error()));
      auto& [input, in_range, out_of_range] = *c;
      return make_df(df::RangeChoice{n.min_inclusive, n.max_exclusive, std::move(input), std::move(in_range),
                                     std::move(out_of_range)});
    }
    case DfKind::BlendDensity: {
      auto c = bind_children(visitor, registry, node->as<df::BlendDensity>().argument);
      if (!c) return std::unexpected(std::move(c.error()));
      return make_df(df::BlendDensity{std::move((*c)[0])});
    }
    case DfKind::Clamp: {
      const auto& n = node->as<df::Clamp>();
      auto c = bind_children(visitor, registry, n.input);
      if (!c) return std::unexpected(std::move(c.error()));
      return make_df(df::Clamp{n.min, n.max, std::move((*c)[0])});
    }
    case DfKind::Mapped: {
      const auto& n = node->as<df::Mapped>();
      auto c = bind_children(visitor, registry, n.argument);
      if (!c) return std::unexpected(std::move(c.error()));
      // The bounds are read through this reference while the child is still held here; the move
      // into the new node empties it, so the two steps cannot trade places.
      DfPtr& argument = (*c)[0];
      const auto [lo, hi] =
          mapped_bounds(n.op, Df::min_value(*argument, registry), Df::max_value(*argument, registry));
      return make_df(df::Mapped{n.op, std::move(argument), lo, hi});
    }
    case DfKind::TwoArgs: {
      const auto& n = node->as<df::TwoArgs>();
      auto c = bind_children(visitor, registry, n.argument1, n.argument2);
      if (!c) return std::unexpected(std::move(c.error()));
      auto& [a, b] = *c;
      // The ranges come from the bound operands, where references are already resolved, unlike the
      // test for a constant operand below.
      const double a0 = Df::min_value(*a, registry), a1 = Df::max_value(*a, registry);
      const double b0 = Df::min_value(*b, registry), b1 = Df::max_value(*b, registry);
      // Decided on the parsed operands: a reference to a constant is no constant to the game.
      const bool constant_operand = has_constant_operand(n.op, n.argument1, n.argument2);
      // For a plain constant the lower bound stands for its value, so a0 or b0 is passed as the
      // constant and the other operand supplies the range. Multiplying a constant 2 by an operand
      // in [-1, 3] gives {-2, 6}. If both operands are constants, the first one plays that part.
      std::pair<double, double> bounds;
      if (!constant_operand) bounds = two_args_bounds(n.op, a0, a1, b0, b1);
      else if (is_plain_constant(*n.argument1)) bounds = constant_operand_bounds(n.op, a0, b0, b1);
      else bounds = constant_operand_bounds(n.op, b0, a0, a1);
      // The point past which argument2 cannot change the result. For Min with argument2 in [0, 5],
      // an argument1 of -1 already settles the answer, since nothing in argument2 lies below 0;
      // Max mirrors this with the upper bound. Add and Mul have no such point and leave it empty.
      std::optional<double> argument2_bound;
      if (n.op == TwoArgsOp::Min) argument2_bound = b0;
      if (n.op == TwoArgsOp::Max) argument2_bound = b1;
      return make_df(df::TwoArgs{n.op, std::move(a), std::move(b), bounds.first, bounds.second, argument2_bound,
                                 constant_operand});
    }
    case DfKind::SplineNode: {
      auto spline = Spline::map_all(*node->as<df::SplineNode>().spline, visitor, registry);
      if (!spline) return std::unexpected(std::move(spline.error()));
      // Runs after the spline's parts are bound and before the node takes the spline over, so the
      // node starts out with its bounds filled.
      Spline::calculate_min_max(**spline, registry);
      return make_df(df::SplineNode{std::move(*spline)});
    }
  }
  return node;
}

std::uint64_t saturating_add(std::uint64_t a, std::uint64_t b) {
  // Comparing against the maximum less b tests for overflow without causing one. A wrapped sum
  // could come out small and let a huge graph slip under the cost limit, while a sum stuck at the
  // maximum still exceeds it.
  return a > std::numeric_limits<std::uint64_t>::max() - b ? std::numeric_limits<std::uint64_t>::max() : a + b;
}

// What one evaluation of a bound graph at one point costs. A node reached
// along several paths is evaluated once per path, so a graph that doubles
// at each level costs 2^levels although it binds in linear time; a cache
// node answers a second visit at the same point from its state, so what
// lies below one is counted once per point. Both walks are memoised, and
// bound graphs are at most kMaxGraphDepth deep, so is their recursion.
class EvaluationCost {
 public:
  // Nodes visited, cache nodes counting one.
  std::uint64_t nodes(const DfPtr& node) { return node ? nodes(*node) : 0; }
  // What the cache nodes reached so far add, once each.
  std::uint64_t below_caches() const { return below_caches_; }
  // Levels of nested evaluation.
  int depth(const DfPtr& node) { return node ? depth(*node) : 0; }

 private:
  // CacheAllInCell is absent because bind_node gives it no state to answer from, so what lies
  // below it counts once per path like any ordinary node.
  static bool is_cache(DfKind kind) {
    return kind == DfKind::FlatCache || kind == DfKind::Cache2d || kind == DfKind::CacheOnce ||
           kind == DfKind::Interpolated;
  }

  // Cost of one visit: one for the node plus its children's costs. The memo saves walking a shared
  // child again but its cost is still added per path, so a node using the same 3-node child twice
  // costs 1 + 3 + 3 = 7.
  std::uint64_t nodes(const Df& node) {
    if (auto it = nodes_.find(&node); it != nodes_.end()) return it->second;
    std::uint64_t below = 0;
    Df::for_each_child(node, [&](const DfPtr& child) { below = saturating_add(below, nodes(child)); });
    // A spline is not a Df but a structure of its own, so it is walked by spline_nodes.
    if (node.kind() == DfKind::SplineNode) below = saturating_add(below, spline_nodes(node.as<df::SplineNode>().spline.get()));
    std::uint64_t cost = 1;
    // The subtree of a cache goes to the shared total and the visit itself costs one. The memo
    // returns before this line on later visits, so a 5-node subtree below a cache reached twice
    // adds 5 once, plus 1 for each path.
    if (is_cache(node.kind())) below_caches_ = saturating_add(below_caches_, below);
    else cost = saturating_add(cost, below);
    nodes_.emplace(&node, cost);
    return cost;
  }

  // A spline evaluates its coordinate and at most two of its values.
  std::uint64_t spline_nodes(const Spline* spline) {
    // A constant spline has no coordinate to evaluate, so it adds nothing to the cost;
    // spline_depth treats it the same way.
    if (!spline || spline->is_constant()) return 0;
    if (auto it = spline_nodes_.find(spline); it != spline_nodes_.end()) return it->second;
    std::uint64_t widest = 0;
    for (const auto& value : spline->values) widest = std::max(widest, spline_nodes(value.get()));
    // Which two values are needed depends on the point, so the costliest is charged twice. A
    // coordinate of 3 nodes with values costing 0, 4 and 6 comes to 1 + 3 + 12 = 16. The loop
    // above still walks each value, so caches below cheaper ones reach the shared total too.
    const std::uint64_t cost = saturating_add(saturating_add(1, nodes(spline->coordinate)), saturating_add(widest, widest));
    spline_nodes_.emplace(spline, cost);
    return cost;
  }

  // Longest chain of nested evaluations, a leaf being 1. Unlike the node count it does not stop at
  // caches, because the first visit to a cache evaluates straight through it.
  int depth(const Df& node) {
    if (auto it = depths_.find(&node); it != depths_.end()) return it->second;
    int below = 0;
    Df::for_each_child(node, [&](const DfPtr& child) { below = std::max(below, depth(child)); });
    if (node.kind() == DfKind::SplineNode) below = std::max(below, spline_depth(node.as<df::SplineNode>().spline.get()));
    depths_.emplace(&node, below + 1);
    return below + 1;
  }

  int spline_depth(const Spline* spline) {
    if (!spline || spline->is_constant()) return 0;
    if (auto it = spline_depths_.find(spline); it != spline_depths_.end()) return it->second;
    // The coordinate and the values are evaluated one after another, so the deepest of them counts
    // rather than their sum. The spline then adds a level of its own on top of its node's.
    int below = depth(spline->coordinate);
    for (const auto& value : spline->values) below = std::max(below, spline_depth(value.get()));
    spline_depths_.emplace(spline, below + 1);
    return below + 1;
  }

  // The memos are keyed by address, so the graphs must stay alive and unchanged for as long as
  // this object is in use.
  std::unordered_map<const Df*, std::uint64_t> nodes_;
  std::unordered_map<const Spline*, std::uint64_t> spline_nodes_;
  std::unordered_map<const Df*, int> depths_;
  std::unordered_map<const Spline*, int> spline_depths_;
  std::uint64_t below_caches_ = 0;
};

}  // namespace

// The node figure is the costliest single root plus what lies below the caches of all roots
// together. Roots costing 10 and 20 with 50 nodes below their caches give 70. No roots give zero
// for both figures.
EvaluationCostEstimate estimate_evaluation_cost(std::span<const DfPtr> roots) {
  EvaluationCost cost;
  EvaluationCostEstimate out;
  for (const auto& root : roots) {
    out.depth = std::max(out.depth, cost.depth(root));
    out.nodes = std::max(out.nodes, cost.nodes(root));
  }
  // Read after the loop, because the calls to nodes are what fill the cache total.
  out.nodes = saturating_add(out.nodes, cost.below_caches());
  return out;
}

std::expected<void, std::string> check_evaluation_cost(std::span<const DfPtr> roots) {
  const EvaluationCostEstimate cost = estimate_evaluation_cost(roots);
  // The sampler evaluates through a few levels of its own.
  if (cost.depth > kMaxGraphDepth - kSamplerDepthReserve) {
    return std::unexpected("density function graph is nested deeper than " +
                           std::to_string(kMaxGraphDepth - kSamplerDepthReserve) + " levels");
  }
  if (cost.nodes > kMaxEvaluationCost) {
    return std::unexpected("density function graph evaluates more than " + std::to_string(kMaxEvaluationCost) +
                           " nodes per point (a function reached along many paths)");
  }
  return {};
}

RandomState RandomState::create(std::int64_t seed, bool legacy_random_source, std::int32_t size_horizontal,
                                std::int32_t size_vertical) {
  RandomState state;
  if (legacy_random_source) {
    LegacyRandom random(seed);
    state.positional = to_positional(random);
  } else {
    XoroshiroRandom random = XoroshiroRandom::from_seed(seed);
    state.positional = to_positional(random);
  }
  state.seed = seed;
  // Wraps as a Java int would instead of overflowing, which is undefined for signed integers in
  // C++. A size of 2 gives a cell of 8 blocks.
  state.cell_width = wrapping_mul<std::int32_t>(size_horizontal, 4);
  state.cell_height = wrapping_mul<std::int32_t>(size_vertical, 4);
  state.legacy = legacy_random_source;
  return state;
}

std::expected<RandomState, std::string> RandomState::create(const NoiseGenSettings& settings, std::int64_t seed,
                                                           const DfRegistry& registry) {
  RandomState state = create(seed, settings.legacy_random_source, settings.size_horizontal, settings.size_vertical);
  NoiseRouter bound;
  // Holds a reference to the local state, so noises created while binding land in its noise_cache
  // and are returned with it. Sharing this visitor across the loop is what lets fields share bound
  // functions.
  Visitor visitor(state);
  for (std::size_t i = 0; i < NoiseRouter::kFieldCount; ++i) {
    auto node = map_all(settings.router.fields[i], visitor, registry);
    if (!node) return std::unexpected(std::move(node.error()));
    bound.fields[i] = std::move(*node);
  }
  // The check needs the bound graph, since a reference's target adds to the cost just once it has
  // been put in place. The router is stored after it, so a refused graph never ends up in a state.
  if (auto affordable = check_evaluation_cost(bound.fields); !affordable) return std::unexpected(affordable.error());
  state.router = std::move(bound);
  return state;
}

// Finds or makes the noise for an id. The legacy exceptions are tested before the cache and the
// registry, so in a legacy state those three ids reach neither, and registry parameters for them
// have no effect.
std::expected<NormalNoisePtr, std::string> get_noise(Visitor& visitor, const std::optional<std::string>& key,
                                                     const DfRegistry& registry) {
  if (!key) return std::unexpected(std::string("Cannot create noise without key"));
  RandomState& state = visitor.random_state;
  if (state.legacy) {
    // The game's nether climate noises of legacy worlds: sequential octaves
    // from java.util.Random of the seed (temperature) and the seed + 1 (vegetation).
    if (*key == "minecraft:temperature" || *key == "minecraft:vegetation") {
      const std::int64_t offset = *key == "minecraft:temperature" ? 0 : 1;
      // The addition wraps, so the largest seed plus one becomes the smallest instead of
      // overflowing.
      LegacyRandom random(wrapping_add(state.seed, offset));
      auto noise = NormalNoise::create_legacy(random, NoiseParameters{-7, {1.0, 1.0}});
      if (!noise) return std::unexpected(std::move(noise.error()));
      return std::make_shared<const NormalNoise>(std::move(*noise));
    }
    if (*key == "minecraft:offset") {
      // The hashed name has no namespace here, unlike the key, and so selects a different random
      // from the one the general path would derive.
      SeededRandom random = from_hash_of(state.positional, "offset");
      return std::make_shared<const NormalNoise>(NormalNoise::create(random, NoiseParameters{0, {0.0}}));
    }
  }
  if (auto it = state.noise_cache.find(*key); it != state.noise_cache.end()) return it->second;
  auto params = registry.noises.find(*key);
  if (params == registry.noises.end()) return std::unexpected("missing noise '" + *key + "' in registry");
  // Seeding from the id's hash makes a noise depend on the world seed and its name alone, so the
  // order in which nodes are bound does not alter it.
  SeededRandom random = from_hash_of(state.positional, *key);
  auto noise = std::make_shared<const NormalNoise>(NormalNoise::create(random, params->second));
  state.noise_cache.emplace(*key, noise);
  return noise;
}

// Entry point for each level of the recursion, references included. With depth counting the levels
// already open, kMaxGraphDepth nested calls succeed and the next one fails before it touches the
// counter.
std::expected<DfPtr, std::string> map_all(const DfPtr& node, Visitor& visitor, const DfRegistry& registry) {
  if (visitor.depth >= kMaxGraphDepth) {
    return std::unexpected("density function graph is nested deeper than " + std::to_string(kMaxGraphDepth) +
                           " levels");
  }
  ++visitor.depth;
  // Lowers the counter on each way out, including an exception from the registry lookup, so
  // siblings start from the same depth.
  struct Leave {
    int& depth;
    ~Leave() { --depth; }
  } leave{visitor.depth};
  return bind_node(node, visitor, registry);
}

std::expected<DfPtr, std::string> bind_function(std::string_view id, RandomState& state, const DfRegistry& registry) {
  Visitor visitor(state);
  // Wrapping the id in a reference sends the function through bind_reference, so a function that
  // leads back to itself is caught under its own id too. The bound functions are dropped with this
  // visitor, while noises stay in the state for later calls.
  return map_all(make_df(df::Reference{normalize_id(id)}), visitor, registry);
}

}  // namespace strandel::worldgen
