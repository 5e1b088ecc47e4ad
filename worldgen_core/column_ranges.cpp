#include "worldgen_core/column_ranges.hpp"

#include <algorithm>
#include <bit>
#include <cstdint>
#include <cmath>
#include <limits>

#include "worldgen_core/blended_noise.hpp"
#include "worldgen_core/java_math.hpp"

// Rounding to nearest is monotone, so an operation applied to the ends of
// its operands' ranges bounds the same operation applied to any values in
// them; only operations that are not monotone need a margin.

namespace strandel::worldgen {

namespace {

constexpr double kInf = std::numeric_limits<double>::infinity();
constexpr ValueRange kUnknown{-kInf, kInf};

bool finite(const ValueRange& r) { return std::isfinite(r.lo) && std::isfinite(r.hi); }

// A range from computed ends; NaN ends give up.
ValueRange ends(double a, double b) {
  if (std::isnan(a) || std::isnan(b)) return kUnknown;
  return {std::min(a, b), std::max(a, b)};
}

ValueRange hull(const ValueRange& a, const ValueRange& b) { return {std::min(a.lo, b.lo), std::max(a.hi, b.hi)}; }

// A few units in the last place of the larger end.
ValueRange widen(const ValueRange& r) {
  if (!finite(r)) return r;
  const double m = (std::fabs(r.lo) + std::fabs(r.hi)) * 1e-12 + 1e-300;
  return {r.lo - m, r.hi + m};
}

ValueRange exact(double v) { return std::isnan(v) ? kUnknown : ValueRange{v, v}; }

ValueRange symmetric(double bound) { return std::isfinite(bound) ? ValueRange{-bound, bound} : kUnknown; }

// Bound of |sample| of a double octave noise: improved noise without a y
// scale stays within 2 per octave; amplitudes count by their size.
double normal_noise_bound(const NormalNoise& noise) {
  auto perlin = [](const PerlinNoise& p) {
    double sum = 0.0, v = p.value_factor;
    for (std::size_t i = 0; i < p.levels.size(); ++i) {
      if (p.levels[i]) sum += std::fabs(p.amplitudes[i]) * 2.0 * v;
      v /= 2.0;
    }
    return sum;
  };
  return (perlin(noise.first) + perlin(noise.second)) * std::fabs(noise.value_factor) * (1.0 + 1e-9);
}

ValueRange product(const ValueRange& a, const ValueRange& b) {
  if (!finite(a) || !finite(b)) return kUnknown;
  const double p[4] = {a.lo * b.lo, a.lo * b.hi, a.hi * b.lo, a.hi * b.hi};
  return ends(*std::min_element(p, p + 4), *std::max_element(p, p + 4));
}

ValueRange mapped(MappedOp op, const ValueRange& r) {
  if (!finite(r)) return kUnknown;
  switch (op) {
    case MappedOp::Abs:
    case MappedOp::Square: {
      const double a = detail::apply_mapped(op, r.lo), b = detail::apply_mapped(op, r.hi);
      const double lo = (r.lo <= 0.0 && r.hi >= 0.0) ? 0.0 : std::min(a, b);
      return ends(lo, std::max(a, b));
    }
    case MappedOp::Cube:
    case MappedOp::HalfNegative:
    case MappedOp::QuarterNegative:
      return ends(detail::apply_mapped(op, r.lo), detail::apply_mapped(op, r.hi));
    case MappedOp::Squeeze:
      // A sum of a rising and a falling term: monotone, but not to the last bit.
      return widen(ends(detail::apply_mapped(op, r.lo), detail::apply_mapped(op, r.hi)));
    case MappedOp::Invert:
      if (r.lo > 0.0 || r.hi < 0.0) return ends(1.0 / r.hi, 1.0 / r.lo);
      return kUnknown;
  }
  return kUnknown;
}

double y_gradient(const df::YClampedGradient& n, double y) {
  const double t = (y - n.from_y) / (n.to_y - n.from_y);
  if (t < 0.0) return n.from_value;
  if (t > 1.0) return n.to_value;
  return n.from_value + t * (n.to_value - n.from_value);
}

}  // namespace

ValueRange ColumnRanges::of(const Df& node, double x, double z, double y_lo, double y_hi) {
  return range(node, x, z, y_lo, y_hi, 0);
}

ValueRange ColumnRanges::range(const Df& start, double x, double z, double y_lo, double y_hi, int depth) {
  ++depth;
  detail::check_depth(depth);
  const Df* node = &start;
  if (node->kind() == DfKind::Reference) {
    while (node->kind() == DfKind::Reference) {
      node = registry_.get(node->as<df::Reference>().id).get();
      detail::check_depth(++depth);
    }
    std::uint64_t k = std::bit_cast<std::uint64_t>(x) * 0x9E3779B97F4A7C15ull ^
                      std::bit_cast<std::uint64_t>(z) * 0xC2B2AE3D27D4EB4Full ^
                      std::bit_cast<std::uint64_t>(y_lo) * 0x27D4EB2F165667C5ull ^
                      std::bit_cast<std::uint64_t>(y_hi) * 0x94D049BB133111EBull ^
                      reinterpret_cast<std::uintptr_t>(node) * 0x165667B19E3779F9ull;
    k ^= k >> 29;
    k ^= k >> 13;
    NamedEntry& e = named_[k & (kNamedEntries - 1)];
    auto same = [](double a, double b) { return std::bit_cast<std::uint64_t>(a) == std::bit_cast<std::uint64_t>(b); };
    if (e.node == node && same(e.x, x) && same(e.z, z) && same(e.y_lo, y_lo) && same(e.y_hi, y_hi)) return e.range;
    const ValueRange r = range(*node, x, z, y_lo, y_hi, depth);
    e = NamedEntry{node, x, z, y_lo, y_hi, r};
    return r;
  }
  if (node->kind() == DfKind::Constant) return exact(node->as<df::Constant>().value);
  if (!depends_on_y_.of(node)) return exact(flat_value(*node, x, z, y_lo, depth));
  switch (node->kind()) {
    case DfKind::CacheAllInCell:
      return range(*node->as<df::CacheAllInCell>().argument, x, z, y_lo, y_hi, depth);
    case DfKind::CacheOnce:
      return range(*node->as<df::CacheOnce>().argument, x, z, y_lo, y_hi, depth);
    case DfKind::Cache2d:
      return range(*node->as<df::Cache2d>().argument, x, z, y_lo, y_hi, depth);
    case DfKind::BlendDensity:
      return range(*node->as<df::BlendDensity>().argument, x, z, y_lo, y_hi, depth);
    case DfKind::Interpolated:
      return interpolated(node->as<df::Interpolated>(), x, z, y_lo, y_hi, depth);
    case DfKind::OldBlendedNoise: {
      const auto& n = node->as<df::OldBlendedNoise>();
      return n.noise ? n.noise->range(x, z, y_lo, y_hi) : exact(0.0);
    }
    case DfKind::Noise: {
      const auto& n = node->as<df::Noise>();
      if (!n.noise) return exact(0.0);
      // No y scale: the same value at every height.
      if (n.y_scale == 0.0) return exact(flat_value(*node, x, z, y_lo, depth));
      return symmetric(normal_noise_bound(*n.noise));
    }
    case DfKind::ShiftedNoise: {
      const auto& n = node->as<df::ShiftedNoise>();
      return n.noise ? symmetric(normal_noise_bound(*n.noise)) : exact(0.0);
    }
    case DfKind::Shift: {
      const auto& n = node->as<df::Shift>();
      return n.noise ? symmetric(4.0 * normal_noise_bound(*n.noise)) : exact(0.0);
    }
    case DfKind::WeirdScaledSampler: {
      const auto& n = node->as<df::WeirdScaledSampler>();
      if (!n.noise) return exact(0.0);
      const double b = 3.0 * normal_noise_bound(*n.noise);
      return std::isfinite(b) ? ValueRange{0.0, b} : kUnknown;
    }
    case DfKind::RangeChoice: {
      const auto& n = node->as<df::RangeChoice>();
      const ValueRange in = range(*n.input, x, z, y_lo, y_hi, depth);
      if (finite(in) && in.lo >= n.min_inclusive && in.hi < n.max_exclusive) {
        return range(*n.when_in_range, x, z, y_lo, y_hi, depth);
      }
      if (finite(in) && (in.hi < n.min_inclusive || in.lo >= n.max_exclusive)) {
        return range(*n.when_out_of_range, x, z, y_lo, y_hi, depth);
      }
      return hull(range(*n.when_in_range, x, z, y_lo, y_hi, depth),
                  range(*n.when_out_of_range, x, z, y_lo, y_hi, depth));
    }
    case DfKind::Clamp: {
      const auto& n = node->as<df::Clamp>();
      const ValueRange in = range(*n.input, x, z, y_lo, y_hi, depth);
      if (!finite(in) || !(n.min <= n.max)) return kUnknown;
      return ends(java_clamp(in.lo, n.min, n.max), java_clamp(in.hi, n.min, n.max));
    }
    case DfKind::Mapped: {
      const auto& n = node->as<df::Mapped>();
      return mapped(n.op, range(*n.argument, x, z, y_lo, y_hi, depth));
    }
    case DfKind::TwoArgs: {
      const auto& n = node->as<df::TwoArgs>();
      const ValueRange a = range(*n.argument1, x, z, y_lo, y_hi, depth);
      const ValueRange b = range(*n.argument2, x, z, y_lo, y_hi, depth);
      switch (n.op) {
        case TwoArgsOp::Add:
          return ends(a.lo + b.lo, a.hi + b.hi);
        case TwoArgsOp::Mul:
          return product(a, b);
        case TwoArgsOp::Min: {
          // The interpreter answers the first operand alone when it lies
          // below the second's fixed bound, right or not.
          const double bound = n.argument2_bound ? *n.argument2_bound : detail::min_value(*n.argument2, registry_, depth);
          return ends(std::min(a.lo, b.lo), std::min(a.hi, std::max(b.hi, bound)));
        }
        case TwoArgsOp::Max: {
          const double bound = n.argument2_bound ? *n.argument2_bound : detail::max_value(*n.argument2, registry_, depth);
          return ends(std::max(a.lo, std::min(b.lo, bound)), std::max(a.hi, b.hi));
        }
      }
      return kUnknown;
    }
    case DfKind::YClampedGradient: {
      const auto& n = node->as<df::YClampedGradient>();
      if (!(n.to_y != n.from_y) || !std::isfinite(n.to_y - n.from_y)) return kUnknown;
      return ends(y_gradient(n, y_lo), y_gradient(n, y_hi));
    }
    default:
      return kUnknown;
  }
}

double ColumnRanges::flat_value(const Df& node, double x, double z, double y, int depth) {
  std::uint64_t h = std::bit_cast<std::uint64_t>(x) * 0x9E3779B97F4A7C15ull ^
                    std::bit_cast<std::uint64_t>(z) * 0xC2B2AE3D27D4EB4Full ^
                    reinterpret_cast<std::uintptr_t>(&node) * 0x165667B19E3779F9ull;
  h ^= h >> 29;
  FlatEntry& e = flat_[h & (kFlatEntries - 1)];
  if (e.node == &node && std::bit_cast<std::uint64_t>(e.x) == std::bit_cast<std::uint64_t>(x) &&
      std::bit_cast<std::uint64_t>(e.z) == std::bit_cast<std::uint64_t>(z)) {
    return e.value;
  }
  const double v = detail::compute(node, Position{x, y, z}, registry_, depth);
  e = FlatEntry{&node, x, z, v};
  return v;
}

ValueRange ColumnRanges::cell_range(const df::Interpolated& node, double x, double z, double y0, int depth) {
  std::uint64_t k = std::bit_cast<std::uint64_t>(x) * 0x9E3779B97F4A7C15ull ^
                    std::bit_cast<std::uint64_t>(z) * 0xC2B2AE3D27D4EB4Full ^
                    std::bit_cast<std::uint64_t>(y0) * 0x27D4EB2F165667C5ull ^
                    reinterpret_cast<std::uintptr_t>(&node) * 0x165667B19E3779F9ull;
  k ^= k >> 29;
  k ^= k >> 13;
  CellEntry& e = cells_[k & (kCellEntries - 1)];
  if (e.node == &node && std::bit_cast<std::uint64_t>(e.x) == std::bit_cast<std::uint64_t>(x) &&
      std::bit_cast<std::uint64_t>(e.z) == std::bit_cast<std::uint64_t>(z) &&
      std::bit_cast<std::uint64_t>(e.y) == std::bit_cast<std::uint64_t>(y0)) {
    return e.range;
  }
  const ValueRange r = range(*node.argument, x, z, y0, y0 + static_cast<double>(node.cell_height), depth);
  e = CellEntry{&node, x, z, y0, r};
  return r;
}

ValueRange ColumnRanges::interpolated(const df::Interpolated& node, double x, double z, double y_lo, double y_hi,
                                      int depth) {
  // The value is a blend of the node's argument at the corners of the cells
  // the stretch passes through, so it stays within their range.
  const double w = static_cast<double>(node.cell_width);
  const double h = static_cast<double>(node.cell_height);
  const auto [x0, fx] = detail::cell_axis(x, node.cell_width);
  const auto [z0, fz] = detail::cell_axis(z, node.cell_width);
  const double bottom = detail::cell_axis(y_lo, node.cell_height).origin;
  const auto [y0, fy] = detail::cell_axis(y_hi, node.cell_height);
  const double top = fy == 0.0 ? y0 : y0 + h;
  if (!std::isfinite(bottom) || !std::isfinite(top) || !(h > 0.0)) return kUnknown;
  const double xs[2] = {x0, x0 + w}, zs[2] = {z0, z0 + w};
  const int nx = fx == 0.0 ? 1 : 2, nz = fz == 0.0 ? 1 : 2;
  // Cell by cell, so that the stretches of neighbouring columns share them;
  // a stretch of one corner height is a cell of no height.
  constexpr double kMostCells = 256.0;
  if (!((top - bottom) / h <= kMostCells)) return kUnknown;
  ValueRange r{kInf, -kInf};
  double y = bottom;
  do {
    for (int i = 0; i < nz; ++i) {
      for (int j = 0; j < nx; ++j) {
        const ValueRange c = y < top ? cell_range(node, xs[j], zs[i], y, depth)
                                     : range(*node.argument, xs[j], zs[i], y, y, depth);
        if (!finite(c)) return kUnknown;
        r = hull(r, c);
      }
    }
    const double next = y + h;
    if (!(next > y)) return kUnknown;
    y = next;
  } while (y < top);
  return widen(r);
}

}  // namespace strandel::worldgen
