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

double noise_max(const NormalNoisePtr& noise) { return noise ? noise->max_value : 2.0; }

double max_rarity(RarityMapper mapper) { return mapper == RarityMapper::Type2 ? 3.0 : 2.0; }

// The node whose bounds a reference or cache node reports, or nullptr.
const Df* same_bounds_as(const Df& node, const DfRegistry& registry) {
  switch (node.kind()) {
    case DfKind::Reference: return registry.get(node.as<df::Reference>().id).get();
    case DfKind::FlatCache: return node.as<df::FlatCache>().argument.get();
    case DfKind::CacheAllInCell: return node.as<df::CacheAllInCell>().argument.get();
    case DfKind::Cache2d: return node.as<df::Cache2d>().argument.get();
    case DfKind::CacheOnce: return node.as<df::CacheOnce>().argument.get();
    case DfKind::Interpolated: return node.as<df::Interpolated>().argument.get();
    default: return nullptr;
  }
}

}  // namespace

double min_value(const Df& start, const DfRegistry& registry, int depth) {
  ++depth;
  check_depth(depth);
  const Df* node = &start;
  while (const Df* next = same_bounds_as(*node, registry)) {
    node = next;
    check_depth(++depth);
  }
  switch (node->kind()) {
    case DfKind::Constant: return node->as<df::Constant>().min;
    case DfKind::OldBlendedNoise:
    case DfKind::Noise:
    case DfKind::ShiftedNoise:
    case DfKind::Shift:
      return -max_value(*node, registry, depth);
    case DfKind::EndIslands: return -0.84375;
    case DfKind::FindTopSurface: return node->as<df::FindTopSurface>().lower_bound;
    case DfKind::WeirdScaledSampler: return 0.0;
    case DfKind::RangeChoice: {
      const auto& n = node->as<df::RangeChoice>();
      return java_min(min_value(*n.when_in_range, registry, depth), min_value(*n.when_out_of_range, registry, depth));
    }
    case DfKind::BlendDensity: return -kInf;
    case DfKind::Clamp: return node->as<df::Clamp>().min;
    case DfKind::Mapped: {
      const auto& n = node->as<df::Mapped>();
      return n.min_bound ? *n.min_bound : -kInf;
    }
    case DfKind::TwoArgs: {
      const auto& n = node->as<df::TwoArgs>();
      return n.min_bound ? *n.min_bound : -kInf;
    }
    case DfKind::SplineNode: return static_cast<double>(node->as<df::SplineNode>().spline->range_min());
    case DfKind::YClampedGradient: {
      const auto& n = node->as<df::YClampedGradient>();
      return java_min(n.from_value, n.to_value);
    }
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
      return n.noise ? n.noise->max_value : 0.0;
    }
    case DfKind::Noise: return noise_max(node->as<df::Noise>().noise);
    case DfKind::ShiftedNoise: return noise_max(node->as<df::ShiftedNoise>().noise);
    case DfKind::Shift: {
      const auto& n = node->as<df::Shift>();
      return n.noise ? 4.0 * n.noise->max_value : 8.0;
    }
    case DfKind::EndIslands: return 0.5625;
    case DfKind::FindTopSurface: {
      const auto& n = node->as<df::FindTopSurface>();
      return java_max(n.lower_bound, max_value(*n.upper_bound, registry, depth));
    }
    case DfKind::WeirdScaledSampler: {
      // The sample is the rarity times |noise|, so the bound scales with the
      // noise's own bound, as in the game.
      const auto& n = node->as<df::WeirdScaledSampler>();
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

double Df::min_value(const Df& node, const DfRegistry& registry) { return detail::min_value(node, registry, 0); }
double Df::max_value(const Df& node, const DfRegistry& registry) { return detail::max_value(node, registry, 0); }

}  // namespace strandel::worldgen
