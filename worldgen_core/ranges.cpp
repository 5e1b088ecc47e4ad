// Fixed lower and upper bounds of the values a node can produce. The Min/Max
// short cuts of the interpreter depend on them, so they are part of the
// behaviour, placeholders included.

#include <cmath>
#include <limits>

#include "worldgen_core/blended_noise.hpp"
#include "worldgen_core/density.hpp"
#include "worldgen_core/eval_detail.hpp"
#include "worldgen_core/java_math.hpp"
#include "worldgen_core/spline.hpp"

namespace strandel::worldgen {

namespace detail {

namespace {

constexpr double kInf = std::numeric_limits<double>::infinity();

// A node whose noise is not set reports 2.0, so its range is -2 to 2.
double noise_max(const NormalNoisePtr& noise) { return noise ? noise->max_value : 2.0; }

// The largest factor by which a WeirdScaledSampler can scale its noise, used for its upper bound.
double max_rarity(RarityMapper mapper) { return mapper == RarityMapper::Type2 ? 3.0 : 2.0; }

// Placeholder bounds of the extended kinds whose range is not worked out.
constexpr double kWide = 4096.0;
// Bounds of a Coordinate node, taken as the same distance on both sides of zero.
constexpr double kWorldEdge = 30000000.0;

// Replaces infinities and NaN, which some nodes report or could pass on, by a finite limit. A
// BlendDensity argument, for one, has infinite bounds and ends up with -4096 and 4096.
double finite_or(double v, double fallback) { return std::isfinite(v) ? v : fallback; }

struct UnaryBounds {
  double min, max;
};

// Bounds of an extended unary operation; those that keep their argument's
// range read it only when they need it.
UnaryBounds unary_bounds(UnaryOp op, const Df& argument, const DfRegistry& registry, int depth) {
  // Only the rounding group and Cbrt look at the argument; the other operations answer from fixed
  // numbers, which saves walking the subtree.
  switch (op) {
    case UnaryOp::Negate:
    case UnaryOp::Reciprocal:
    case UnaryOp::Tan:
    case UnaryOp::Cosh:
    case UnaryOp::Sinh:
    case UnaryOp::Sigmoid:
      return {-kWide, kWide};
    case UnaryOp::Sqrt:
    case UnaryOp::Ln:
    case UnaryOp::Log2:
    case UnaryOp::Log2Floor:
      return {0.0, kWide};
    case UnaryOp::Ceil:
    case UnaryOp::Floor:
    case UnaryOp::Round:
    case UnaryOp::Cbrt:
      // Both ends are worked out although each caller keeps just one, so a request for either
      // bound walks the argument twice.
      return {finite_or(min_value(argument, registry, depth), -kWide),
              finite_or(max_value(argument, registry, depth), kWide)};
    case UnaryOp::Signum:
    case UnaryOp::Cos:
    case UnaryOp::Sin:
    case UnaryOp::Tanh:
      // These operations cannot leave -1 to 1 whatever the argument is, and the inverse functions
      // below have fixed ranges in the same way.
      return {-1.0, 1.0};
    case UnaryOp::Acos: return {0.0, 3.141592653589793};
    case UnaryOp::Asin:
    case UnaryOp::Atan:
      return {-1.5707963267948966, 1.5707963267948966};
  }
  // Reached only by an operation not listed above, which then gets the widest placeholder.
  return {-kWide, kWide};
}

// Upper bound of a Distance node: the sum of its children's upper bounds or the sum of their lower
// bounds, whichever is larger, but at least kWide. Two children with a maximum of 3000 each give
// 6000; two with a maximum of 10 and negative minimums give 4096.
double distance_max(const df::Distance& n, const DfRegistry& registry, int depth) {
  double maxes = 0.0, mins = 0.0;
  n.children([&](const DfPtr& point) {
    // Made finite per child, so one unbounded child adds 4096 instead of turning the whole sum
    // infinite.
    maxes = maxes + finite_or(max_value(*point, registry, depth), kWide);
    mins = mins + finite_or(min_value(*point, registry, depth), -kWide);
  });
  return java_max(kWide, java_max(maxes, mins));
}

// The node whose bounds a reference or cache node reports, or nullptr.
const Df* same_bounds_as(const Df& node, const DfRegistry& registry) {
  switch (node.kind()) {
    // The pointer does not own the node, so the registry has to keep it alive while the bounds are
    // read. A null result ends the caller's loop on the reference itself.
    case DfKind::Reference: return registry.get(node.as<df::Reference>().id).get();
    case DfKind::FlatCache: return node.as<df::FlatCache>().argument.get();
    case DfKind::CacheAllInCell: return node.as<df::CacheAllInCell>().argument.get();
    case DfKind::Cache2d: return node.as<df::Cache2d>().argument.get();
    case DfKind::CacheOnce: return node.as<df::CacheOnce>().argument.get();
    case DfKind::Interpolated: return node.as<df::Interpolated>().argument.get();
    case DfKind::ShiftedArgument: return node.as<df::ShiftedArgument>().argument.get();
    default: return nullptr;
  }
}

}  // namespace

// Follows forwarding nodes in a loop, then answers from the kind of node reached, recursing into
// children where their ranges matter. depth is passed by value, so it measures the current path
// and not the total number of nodes visited.
double min_value(const Df& start, const DfRegistry& registry, int depth) {
  ++depth;
  check_depth(depth);
  const Df* node = &start;
  while (const Df* next = same_bounds_as(*node, registry)) {
    node = next;
    // Each hop counts as a level. References that form a cycle would otherwise keep this loop
    // running without the depth ever growing.
    check_depth(++depth);
  }
  switch (node->kind()) {
    // The stored bounds are used instead of the value, because a placeholder constant can carry
    // wider ones.
    case DfKind::Constant: return node->as<df::Constant>().min;
    case DfKind::OldBlendedNoise:
    case DfKind::Noise:
    case DfKind::ShiftedNoise:
    case DfKind::Shift:
      // These ranges are symmetric about zero, so the upper bound is worked out once and negated.
      // A Shift without noise has 8 above and therefore -8 here.
      return -max_value(*node, registry, depth);
    case DfKind::EndIslands: return -0.84375;
    case DfKind::FindTopSurface: return node->as<df::FindTopSurface>().lower_bound;
    // The sample is a positive factor times an absolute value, so it cannot go below zero.
    case DfKind::WeirdScaledSampler: return 0.0;
    case DfKind::RangeChoice: {
      const auto& n = node->as<df::RangeChoice>();
      // The input that selects the branch is not examined, so the range must cover both. Branches
      // of 0 to 1 and -2 to -1 give -2 here and 1 in max_value.
      return java_min(min_value(*n.when_in_range, registry, depth), min_value(*n.when_out_of_range, registry, depth));
    }
    // An infinite bound promises nothing, so a Min or Max cannot use it to skip this node.
    case DfKind::BlendDensity: return -kInf;
    case DfKind::Clamp: return node->as<df::Clamp>().min;
    case DfKind::Mapped: {
      const auto& n = node->as<df::Mapped>();
      // The bounds are stored in the node; while they are unset the range is unlimited. TwoArgs
      // below works the same way.
      return n.min_bound ? *n.min_bound : -kInf;
    }
    case DfKind::TwoArgs: {
      const auto& n = node->as<df::TwoArgs>();
      return n.min_bound ? *n.min_bound : -kInf;
    }
    case DfKind::SplineNode: return static_cast<double>(node->as<df::SplineNode>().spline->range_min());
    case DfKind::YClampedGradient: {
      const auto& n = node->as<df::YClampedGradient>();
      // The gradient may fall as well as rise: from 1 to -1 the minimum is to_value.
      return java_min(n.from_value, n.to_value);
    }
    case DfKind::Coordinate: return -kWorldEdge;
    case DfKind::ClampedGradient: {
      const auto& n = node->as<df::ClampedGradient>();
      return java_min(n.from_value, n.to_value);
    }
    case DfKind::MathUnary: {
      const auto& n = node->as<df::MathUnary>();
      return unary_bounds(n.op, *n.argument, registry, depth).min;
    }
    case DfKind::MathDyadic:
    case DfKind::DotProduct:
    case DfKind::Derivative:
      return -kWide;
    case DfKind::Distance:
    case DfKind::GradientMagnitude:
    case DfKind::ImageTessellation:
    case DfKind::Unsupported:
      return 0.0;
    case DfKind::OrElse: {
      const auto& n = node->as<df::OrElse>();
      return java_min(min_value(*n.argument, registry, depth), min_value(*n.fallback, registry, depth));
    }
    case DfKind::GappedGridSquareSpiral: {
      const auto& n = node->as<df::GappedGridSquareSpiral>();
      // Starting from the out-of-bounds argument gives a defined result for an empty grid. With 0
      // outside and cells whose minimums are 3 and -5, the answer is -5.
      double v = min_value(*n.out_of_bounds_argument, registry, depth);
      for (const DfPtr& cell : n.grid_cells) v = java_min(v, min_value(*cell, registry, depth));
      return v;
    }
    case DfKind::ShiftedArgument:
    case DfKind::Reference:
    case DfKind::FlatCache:
    case DfKind::CacheAllInCell:
    case DfKind::Cache2d:
    case DfKind::CacheOnce:
    case DfKind::Interpolated:
      break;  // forwarded above
  }
  // A forwarding node gets here only when its target is null, and then both bounds are 0.
  return 0.0;
}

// The counterpart of min_value, with the same loop and the same depth counting. The two switches
// must stay in step: a new kind needs a case in both, and a kind that merely passes on its
// argument's range belongs in same_bounds_as instead.
double max_value(const Df& start, const DfRegistry& registry, int depth) {
  ++depth;
  check_depth(depth);
  const Df* node = &start;
  while (const Df* next = same_bounds_as(*node, registry)) {
    node = next;
    check_depth(++depth);
  }
  switch (node->kind()) {
    case DfKind::Constant: return node->as<df::Constant>().max;
    case DfKind::OldBlendedNoise: {
      const auto& n = node->as<df::OldBlendedNoise>();
      // Without a noise the range collapses to zero, unlike the nodes that go through noise_max.
      return n.noise ? n.noise->max_value : 0.0;
    }
    case DfKind::Noise: return noise_max(node->as<df::Noise>().noise);
    case DfKind::ShiftedNoise: return noise_max(node->as<df::ShiftedNoise>().noise);
    case DfKind::Shift: {
      const auto& n = node->as<df::Shift>();
      // The factor 4 applies to the missing noise as well: 8 is four times the 2.0 that noise_max
      // falls back on.
      return n.noise ? 4.0 * n.noise->max_value : 8.0;
    }
    case DfKind::EndIslands: return 0.5625;
    case DfKind::FindTopSurface: {
      const auto& n = node->as<df::FindTopSurface>();
      // An upper bound that lies below lower_bound must not pull the maximum under the minimum.
      // With lower_bound -64 and an upper bound of at most -100, the result is -64.
      return java_max(n.lower_bound, max_value(*n.upper_bound, registry, depth));
    }
    case DfKind::WeirdScaledSampler: {
      // The sample is the rarity times |noise|, so the bound scales with the
      // noise's own bound, as in the game.
      const auto& n = node->as<df::WeirdScaledSampler>();
      // Type2 with no noise set gives 3 * 2 = 6.
      return max_rarity(n.rarity) * noise_max(n.noise);
    }
    case DfKind::RangeChoice: {
      const auto& n = node->as<df::RangeChoice>();
      return java_max(max_value(*n.when_in_range, registry, depth), max_value(*n.when_out_of_range, registry, depth));
    }
    case DfKind::BlendDensity: return kInf;
    case DfKind::Clamp: return node->as<df::Clamp>().max;
    case DfKind::Mapped: {
      const auto& n = node->as<df::Mapped>();
      return n.max_bound ? *n.max_bound : kInf;
    }
    case DfKind::TwoArgs: {
      const auto& n = node->as<df::TwoArgs>();
      return n.max_bound ? *n.max_bound : kInf;
    }
    case DfKind::SplineNode: return static_cast<double>(node->as<df::SplineNode>().spline->range_max());
    case DfKind::YClampedGradient: {
      const auto& n = node->as<df::YClampedGradient>();
      return java_max(n.from_value, n.to_value);
    }
    case DfKind::Coordinate: return kWorldEdge;
    case DfKind::ClampedGradient: {
      const auto& n = node->as<df::ClampedGradient>();
      return java_max(n.from_value, n.to_value);
    }
    case DfKind::MathUnary: {
      const auto& n = node->as<df::MathUnary>();
      return unary_bounds(n.op, *n.argument, registry, depth).max;
    }
    case DfKind::MathDyadic:
    case DfKind::DotProduct:
    case DfKind::Derivative:
    case DfKind::GradientMagnitude:
      return kWide;
    case DfKind::Distance: return distance_max(node->as<df::Distance>(), registry, depth);
    case DfKind::ImageTessellation: return 255.0;
    // Together with the 0 from min_value this marks the node as exactly zero.
    case DfKind::Unsupported: return 0.0;
    case DfKind::OrElse: {
      const auto& n = node->as<df::OrElse>();
      // Either the argument or the fallback can supply the value, so the range spans both.
      return java_max(max_value(*n.argument, registry, depth), max_value(*n.fallback, registry, depth));
    }
    case DfKind::GappedGridSquareSpiral: {
      const auto& n = node->as<df::GappedGridSquareSpiral>();
      double v = max_value(*n.out_of_bounds_argument, registry, depth);
      // Every cell counts, whichever position is sampled, because the bounds hold for the whole
      // node.
      for (const DfPtr& cell : n.grid_cells) v = java_max(v, max_value(*cell, registry, depth));
      return v;
    }
    case DfKind::ShiftedArgument:
    case DfKind::Reference:
    case DfKind::FlatCache:
    case DfKind::CacheAllInCell:
    case DfKind::Cache2d:
    case DfKind::CacheOnce:
    case DfKind::Interpolated:
      break;  // forwarded above
  }
  return 0.0;
}

}  // namespace detail

// The public entry points start counting at 0, so the first node is checked as depth 1.
double Df::min_value(const Df& node, const DfRegistry& registry) { return detail::min_value(node, registry, 0); }
double Df::max_value(const Df& node, const DfRegistry& registry) { return detail::max_value(node, registry, 0); }

}  // namespace strandel::worldgen
