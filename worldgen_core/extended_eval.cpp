// Evaluation of the extended "moredfs:" kinds. Like the vanilla kinds, every
// operation keeps its order, and NaN and signed zeros flow through as stated.

#include <cmath>
#include <limits>

#include "common/convert.hpp"
#include "worldgen_core/density.hpp"
#include "worldgen_core/eval_detail.hpp"
#include "worldgen_core/java_math.hpp"

namespace strandel::worldgen::detail {

namespace {

// Evaluates the node kinds that detail::compute hands on instead of handling in its own loop.
// compute_extended picks a handler by kind, and the handlers send their operands back through
// compute with the depth they were given, so nesting limits hold across both. apply_unary and
// apply_dyadic work on plain numbers and know nothing of the graph. No handler stores anything, so
// repeated operands are computed again unless a caching node sits below them.
constexpr double kInf = std::numeric_limits<double>::infinity();

double axis_of(const Position& p, Axis axis) {
  switch (axis) {
    case Axis::X: return p.x;
    case Axis::Y: return p.y;
    case Axis::Z: return p.z;
  }
  return 0.0;
}

// Equal ends would divide by zero, so they give to_value everywhere. From 0 to 100 with values 10
// to 20, position 25 gives t = 0.25 and 12.5; position 250 is held at t = 1 and gives 20.
double clamped_gradient(const df::ClampedGradient& n, const Position& p) {
  if (n.from == n.to) return n.to_value;
  double t = (axis_of(p, n.axis) - n.from) / (n.to - n.from);
  if (!std::isnan(t)) {
    t = java_min(t, 1.0);
    if (t < 0.0 || t == 0.0) t = 0.0;  // also turns -0.0 into +0.0
  }
  return t * (n.to_value - n.from_value) + n.from_value;
}

// points1[i], then points2[i], with 0.0 past the end of a list.
template <class F>
void pairwise(const std::vector<DfPtr>& points1, const std::vector<DfPtr>& points2, const Position& p,
              const DfRegistry& registry, int depth, F&& f) {
  // The shorter list is padded with zeros: {3, 4} against an empty list yields the pairs (3, 0)
  // and (4, 0), a Euclidean distance of 5.
  const std::size_t n = std::max(points1.size(), points2.size());
  for (std::size_t i = 0; i < n; ++i) {
    const double a = i < points1.size() ? compute(*points1[i], p, registry, depth) : 0.0;
    const double b = i < points2.size() ? compute(*points2[i], p, registry, depth) : 0.0;
    f(a, b);
  }
}

double distance(const df::Distance& n, const Position& p, const DfRegistry& registry, int depth) {
  switch (n.metric) {
    case DistanceMetric::Euclidean: {
      // Negative zero is the true neutral start of a sum: adding any term returns that term
      // unchanged. With two empty lists the result is therefore -0.0, not 0.0.
      double s = -0.0;
      pairwise(n.points1, n.points2, p, registry, depth, [&](double a, double b) { s = s + (a - b) * (a - b); });
      return std::sqrt(s);
    }
    case DistanceMetric::Manhattan: {
      double s = -0.0;
      pairwise(n.points1, n.points2, p, registry, depth, [&](double a, double b) { s = s + std::fabs(a - b); });
      return s;
    }
    case DistanceMetric::Chebyshev: {
      if (n.points1.empty() && n.points2.empty()) return 0.0;
      double m = -kInf;
      pairwise(n.points1, n.points2, p, registry, depth, [&](double a, double b) { m = java_max(m, std::fabs(a - b)); });
      // Without this line NaN would fail the comparison below and come out as 0.0.
      if (std::isnan(m)) return m;
      return m > 0.0 ? m : 0.0;
    }
  }
  return 0.0;
}

double dot_product(const df::DotProduct& n, const Position& p, const DfRegistry& registry, int depth) {
  if (n.points1.empty() && n.points2.empty()) return 0.0;
  double s = 0.0;
  pairwise(n.points1, n.points2, p, registry, depth, [&](double a, double b) { s = s + a * b; });
  return s;
}

// Works on its own copy, so the caller's position stays as it was for the next axis.
Position moved(Position p, Axis axis, double by) {
  switch (axis) {
    case Axis::X: p.x = p.x + by; break;
    case Axis::Y: p.y = p.y + by; break;
    case Axis::Z: p.z = p.z + by; break;
  }
  return p;
}

// Central difference along one axis; a zero step gives 0.0.
double central(const Df& f, const Position& p, Axis axis, std::int32_t step, const DfRegistry& registry, int depth) {
  if (step == 0) return 0.0;
  const double s = static_cast<double>(step);
  // For a function x * x at x = 3 with step 2 this gives (25 - 1) / 4 = 6. A negative step swaps
  // the two samples and the sign of the divisor, so the slope is the same. Doubling the step as a
  // double cannot overflow.
  const double ahead = compute(f, moved(p, axis, s), registry, depth);
  const double behind = compute(f, moved(p, axis, -s), registry, depth);
  return (ahead - behind) / (s + s);
}

// Slope of the argument along a direction that is itself computed at p. Dividing by the
// direction's length makes only its heading count: direction (0, 0, 2) with gz = 5 gives 10 / 2 =
// 5. An axis with step zero drops out of both the slope and the length, and its direction is not
// evaluated.
double derivative(const df::Derivative& n, const Position& p, const DfRegistry& registry, int depth) {
  const double gx = central(*n.argument, p, Axis::X, n.step_x, registry, depth);
  const double gy = central(*n.argument, p, Axis::Y, n.step_y, registry, depth);
  const double gz = central(*n.argument, p, Axis::Z, n.step_z, registry, depth);
  const double u = n.step_x != 0 ? compute(*n.direction_x, p, registry, depth) : 0.0;
  const double t = n.step_y != 0 ? compute(*n.direction_y, p, registry, depth) : 0.0;
  const double v = n.step_z != 0 ? compute(*n.direction_z, p, registry, depth) : 0.0;
  const double len2 = (u * u + t * t) + v * v;
  // A direction of zero length has no heading and would give 0 / 0.
  if (len2 == 0.0) return 0.0;
  return ((u * gx + t * gy) + v * gz) / std::sqrt(len2);
}

// Index of a grid cell on the square spiral around the centre cell, or -1.
// All of it in wrapping 32-bit arithmetic.
std::int32_t spiral_index(std::int32_t gx, std::int32_t gz) {
  // The centre needs its own case because with m = 0 none of the four side tests below can hold.
  if (gx == 0 && gz == 0) return 0;
  auto abs32 = [](std::int32_t v) { return v < 0 ? wrapping_neg(v) : v; };
  const std::int32_t m = std::max(abs32(gx), abs32(gz));
  const std::int32_t neg_m = wrapping_neg(m);
  // Ring m starts after the (2m - 1) squared cells inside it, which equals 4m(m - 1) + 1: ring 1
  // starts at 1 and ring 2 at 9.
  const std::int32_t base = wrapping_add(wrapping_mul(wrapping_mul(4, m), wrapping_sub(m, 1)), 1);
  auto times = [&](std::int32_t k) { return wrapping_mul(k, m); };
  std::int32_t index = -1;
  // The four sides are half open, so each corner belongs to exactly one. Ring 1 runs (1,-1) = 1,
  // (1,0) = 2, (1,1) = 3, (0,1) = 4, (-1,1) = 5, (-1,0) = 6, (-1,-1) = 7, (0,-1) = 8.
  if (gx == m && neg_m <= gz && gz < m) index = wrapping_add(wrapping_add(base, m), gz);
  else if (gx > neg_m && gz == m) index = wrapping_sub(wrapping_add(base, times(3)), gx);
  else if (gz > neg_m && gx == neg_m) index = wrapping_sub(wrapping_add(base, times(5)), gz);
  else if (gz == neg_m && neg_m <= gx && gx < m) index = wrapping_add(wrapping_add(base, times(7)), gx);
  return index < 0 ? -1 : index;
}

double spiral(const df::GappedGridSquareSpiral& n, const Position& p, const DfRegistry& registry, int depth) {
  // Floor division keeps cells the same width across zero: with a size of 16, x = -1 lies in cell
  // -1, not in cell 0.
  const std::int32_t cx = floor_div(floor_saturating_i32(p.x), n.x_size);
  const std::int32_t cz = floor_div(floor_saturating_i32(p.z), n.z_size);
  const Df* chosen = n.out_of_bounds_argument.get();
  // Only cells at multiples of the spacing on both axes hold an entry; the gaps, and indexes past
  // the end of the list, use the out-of-bounds argument. The remainder is zero here, so the plain
  // division below is exact for negative cells too.
  if (floor_mod(cx, n.spacing) == 0 && floor_mod(cz, n.spacing) == 0) {
    const std::int32_t index = spiral_index(cx / n.spacing, cz / n.spacing);
    if (index >= 0 && static_cast<std::size_t>(index) < n.grid_cells.size()) chosen = n.grid_cells[index].get();
  }
  return compute(*chosen, p, registry, depth);
}

// The image repeats in x and z and ignores y. Rows follow z: with a width of 16, x = -1 wraps to
// column 15, and row 2 then gives index 47. The product is taken in 64 bits so that large images
// cannot overflow it.
double tessellation(const df::ImageTessellation& n, const Position& p) {
  const std::int32_t rx = floor_mod(floor_saturating_i32(p.x), n.x_size);
  const std::int32_t rz = floor_mod(floor_saturating_i32(p.z), n.z_size);
  const std::int64_t i = static_cast<std::int64_t>(rz) * n.x_size + rx;
  if (!n.frame || i >= static_cast<std::int64_t>(n.frame->size())) return 0.0;
  return static_cast<double>((*n.frame)[static_cast<std::size_t>(i)]);
}

}  // namespace

// Compares the fraction instead of adding 0.5 first, since that addition can itself round up for
// values just below one half. 2.5 gives 3, -2.5 gives -2 and -2.6 gives -3.
double round_half_up(double v) {
  if (!std::isfinite(v)) return v;
  const double f = std::floor(v);
  const double r = v - f < 0.5 ? f : f + 1.0;
  return v < 0.0 && r == 0.0 ? -0.0 : r;
}

double apply_unary(UnaryOp op, double v) {
  switch (op) {
    case UnaryOp::Negate: return -v;
    case UnaryOp::Sqrt: return std::sqrt(v);
    case UnaryOp::Ceil: return std::ceil(v);
    case UnaryOp::Floor: return std::floor(v);
    case UnaryOp::Round: return round_half_up(v);
    // Zero and NaN are returned as they came, which keeps the sign of -0.0.
    case UnaryOp::Signum:
      if (v == 0.0 || std::isnan(v)) return v;
      return v > 0.0 ? 1.0 : -1.0;
    case UnaryOp::Reciprocal: return 1.0 / v;
    case UnaryOp::Acos: return std::acos(v);
    case UnaryOp::Asin: return std::asin(v);
    case UnaryOp::Atan: return std::atan(v);
    case UnaryOp::Cos: return std::cos(v);
    case UnaryOp::Sin: return std::sin(v);
    case UnaryOp::Tan: return std::tan(v);
    case UnaryOp::Cosh: return std::cosh(v);
    case UnaryOp::Sinh: return std::sinh(v);
    case UnaryOp::Tanh: return std::tanh(v);
    case UnaryOp::Cbrt: return std::cbrt(v);
    case UnaryOp::Sigmoid: return 1.0 / (std::exp(-v) + 1.0);
    case UnaryOp::Ln: return std::log(v);
    case UnaryOp::Log2: return std::log2(v);
    case UnaryOp::Log2Floor: return std::floor(std::log2(v));
  }
  return 0.0;
}

double apply_dyadic(DyadicOp op, double a, double b) {
  switch (op) {
    case DyadicOp::Div: return a / b;
    case DyadicOp::FloorDiv: return std::floor(a / b);
    case DyadicOp::Mod:
    // The result takes the sign of a, while FloorMod takes that of b: for -7 and 3 this gives -1
    // and FloorMod gives 2. A zero divisor gives NaN in both.
    case DyadicOp::Rem: return a - std::trunc(a / b) * b;
    case DyadicOp::FloorMod: return a - std::floor(a / b) * b;
    // The quotient is rounded with halves up: 5 and 2 give 2.5, then 3, and so -1. std::remainder
    // rounds halves to even and would give 1, so it cannot stand in here.
    case DyadicOp::IeeeRem: {
      double q = a / b;
      if (std::isfinite(q)) q = round_half_up(q);
      return a - b * q;
    }
    case DyadicOp::Subtract: return a - b;
    case DyadicOp::Power: return std::pow(a, b);
    case DyadicOp::Log: return std::log(a) / std::log(b);
    case DyadicOp::Atan2: return std::atan2(a, b);
  }
  return 0.0;
}

double compute_extended(const Df& node, const Position& p, const DfRegistry& registry, int depth) {
  switch (node.kind()) {
    case DfKind::Coordinate: return axis_of(p, node.as<df::Coordinate>().axis);
    case DfKind::ClampedGradient: return clamped_gradient(node.as<df::ClampedGradient>(), p);
    case DfKind::MathUnary: {
      const auto& n = node.as<df::MathUnary>();
      return apply_unary(n.op, compute(*n.argument, p, registry, depth));
    }
    case DfKind::MathDyadic: {
      const auto& n = node.as<df::MathDyadic>();
      const double a = compute(*n.first, p, registry, depth);
      const double b = compute(*n.second, p, registry, depth);
      return apply_dyadic(n.op, a, b);
    }
    case DfKind::Distance: return distance(node.as<df::Distance>(), p, registry, depth);
    case DfKind::DotProduct: return dot_product(node.as<df::DotProduct>(), p, registry, depth);
    case DfKind::ShiftedArgument: {
      const auto& n = node.as<df::ShiftedArgument>();
      // All three shifts are read at the original position before the argument is evaluated at the
      // moved one, so no shift sees the effect of another.
      const double sx = compute(*n.shift_x, p, registry, depth);
      const double sy = compute(*n.shift_y, p, registry, depth);
      const double sz = compute(*n.shift_z, p, registry, depth);
      return compute(*n.argument, Position{p.x + sx, p.y + sy, p.z + sz}, registry, depth);
    }
    case DfKind::GradientMagnitude: {
      const auto& n = node.as<df::GradientMagnitude>();
      const double gx = central(*n.argument, p, Axis::X, n.step_x, registry, depth);
      const double gy = central(*n.argument, p, Axis::Y, n.step_y, registry, depth);
      const double gz = central(*n.argument, p, Axis::Z, n.step_z, registry, depth);
      // Length of the gradient: slopes 3, 4 and 0 give 5. Each axis with a nonzero step costs two
      // evaluations of the argument, up to six per sample.
      return std::sqrt((gx * gx + gy * gy) + gz * gz);
    }
    case DfKind::Derivative: return derivative(node.as<df::Derivative>(), p, registry, depth);
    case DfKind::GappedGridSquareSpiral: return spiral(node.as<df::GappedGridSquareSpiral>(), p, registry, depth);
    case DfKind::ImageTessellation: return tessellation(node.as<df::ImageTessellation>(), p);
    default: return 0.0;  // Unsupported
  }
}

}  // namespace strandel::worldgen::detail
