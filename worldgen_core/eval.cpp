// The interpreter of density-function graphs: one node at one position, in
// double precision, with the game's order of operations.

#include <cmath>
#include <string>

#include "common/convert.hpp"
#include "worldgen_core/blended_noise.hpp"
#include "worldgen_core/density.hpp"
#include "worldgen_core/eval_detail.hpp"
#include "worldgen_core/java_math.hpp"
#include "worldgen_core/spline.hpp"

namespace strandel::worldgen {

namespace detail {

// Computes the value of one density-function node at one position. Df::compute enters at depth 0;
// detail::compute then switches on the node's kind, moves on inside its loop when the result is
// simply another node's value, and recurses for operands. The depth is handed down through every
// recursion, so deep nesting ends in a WorldgenError. The caching kinds write their memos into the
// nodes even though these are passed as const, so one graph must not be evaluated by two threads
// at once. References are resolved by id through DfRegistry::get at each visit.
void throw_too_deep() {
  throw WorldgenError("density function graph is nested deeper than " + std::to_string(kMaxGraphDepth) +
                      " levels (or its references form a cycle)");
}

// Bound computation calls this too, so a change here moves the bounds that let Min and Max skip
// their second argument. For v = -4, HalfNegative gives -2 and QuarterNegative gives -1; NaN stays
// NaN in every case.
double apply_mapped(MappedOp op, double v) {
  switch (op) {
    case MappedOp::Abs: return std::fabs(v);
    case MappedOp::Square: return v * v;
    case MappedOp::Cube: return v * (v * v);
    case MappedOp::HalfNegative: return v > 0.0 ? v : v * 0.5;
    case MappedOp::QuarterNegative: return v > 0.0 ? v : v * 0.25;
    case MappedOp::Invert: return 1.0 / v;
    // Clamping first keeps the cubic on its rising part, so the result stays within 11/24 of zero:
    // v = 2 is cut to c = 1 and gives 0.5 - 1/24, about 0.4583.
    case MappedOp::Squeeze: {
      const double c = java_clamp(v, -1.0, 1.0);
      return c * 0.5 + (c * c * c) / -24.0;
    }
  }
  return v;
}

namespace {

// Every comparison is strict, so a value on a threshold belongs to the band above it: -0.5 gives
// 1.0 with either mapper. NaN fails them all and takes the last value. No result is zero, which
// lets weird_scaled divide by it.
double rarity(RarityMapper mapper, double v) {
  if (mapper == RarityMapper::Type2) {
    if (v < -0.75) return 0.5;
    if (v < -0.5) return 0.75;
    if (v < 0.5) return 1.0;
    if (v < 0.75) return 2.0;
    return 3.0;
  }
  if (v < -0.5) return 0.75;
  if (v < 0.0) return 1.0;
  if (v < 0.5) return 1.5;
  return 2.0;
}

// The game's End island height, in single precision. Block coordinates are
// divided by 8 with Java's truncating integer division.
double end_islands_at(const SimplexNoise& noise, std::int32_t bx, std::int32_t bz) {
  // Division and remainder both truncate toward zero, so bx == 2 * i + k holds for negative values
  // too: bx = -3 gives i = -1 and k = -1. The offsets h and q below depend on this.
  const std::int32_t i = bx / 2, j = bz / 2;
  const std::int32_t k = bx % 2, l = bz % 2;
  auto clamp = [](float v) { return v < -100.0f ? -100.0f : java_min(v, 80.0f); };
  auto sqrt_f = [](float v) { return to_float(std::sqrt(static_cast<double>(v))); };
  // The sum wraps as a Java int would. With bx = 46341 and bz = 0 the square passes the 32-bit
  // limit and turns negative, so its square root is NaN; a wider type would change the terrain
  // that far out.
  const std::int32_t r2 = wrapping_add(wrapping_mul(bx, bx), wrapping_mul(bz, bz));
  // Height of the central island alone, falling by 8 per unit of distance. At the origin 100 is
  // cut to 80, which ends as (80 - 8) / 128 = 0.5625; from distance 25 on it sits at the floor of
  // -100.
  float f = clamp(100.0f - sqrt_f(static_cast<float>(r2)) * 8.0f);
  for (std::int32_t m = -12; m <= 12; ++m) {
    for (std::int32_t n = -12; n <= 12; ++n) {
      const std::int64_t o = static_cast<std::int64_t>(i) + m;
      const std::int64_t p = static_cast<std::int64_t>(j) + n;
      // Outer islands start beyond 64 cells from the origin (64 * 64 = 4096), and the cheap
      // distance test spares the noise sample nearer in. The threshold is the float -0.9f widened
      // to double, which is not the same number as the double -0.9.
      if (o * o + p * p > 4096 &&
          noise.sample_2d(static_cast<double>(o), static_cast<double>(p)) < static_cast<double>(-0.9f)) {
        // Falloff of this island, from 9 up to but not including 22; a larger value makes it
        // smaller. For o = 100 and p = 0, 343900 mod 13 is 11, so g is 20.
        const float g =
            std::fmod(std::fabs(static_cast<float>(o)) * 3439.0f + std::fabs(static_cast<float>(p)) * 147.0f, 13.0f) +
            9.0f;
        // The distance from bx to the island's cell: bx - 2 * o equals k - 2 * m because bx is 2 *
        // i + k. Working from the remainders keeps the numbers small enough to be exact in a
        // float.
        const float h = static_cast<float>(k - m * 2);
        const float q = static_cast<float>(l - n * 2);
        f = java_max(f, clamp(100.0f - sqrt_f(h * h + q * q) * g));
      }
    }
  }
  return (static_cast<double>(f) - 8.0) / 128.0;
}

// Height does not depend on y, so the memo is keyed by column alone. The parities of bx and bz
// pick one of four slots, which lets four neighbouring columns stay remembered together. Many
// columns share a slot, hence the full comparison of bx and bz before a hit.
[[gnu::noinline]] double end_islands(const df::EndIslands& node, double x, double z) {
  const std::int32_t bx = floor_saturating_i32(x) / 8;
  const std::int32_t bz = floor_saturating_i32(z) / 8;
  EndIslandsEntry& slot = node.memo.slots[(bx & 1) | ((bz & 1) << 1)];
  if (slot.present && slot.bx == bx && slot.bz == bz) return slot.value;
  const double v = end_islands_at(*node.noise, bx, bz);
  slot = EndIslandsEntry{true, bx, bz, v};
  return v;
}

// Slot of a column in a ColumnSlots table: the parities of its quart
// coordinates, so the four corners of a cell never share a slot.
inline std::size_t column_slot(std::int32_t qx, std::int32_t qz) {
  return static_cast<std::size_t>((qx & 1) | ((qz & 1) << 1));
}

// The game's Mth.lerp.
inline double lerp(double t, double a, double b) { return a + t * (b - a); }

// Interpolation between the corners of the node's cell; each corner is
// remembered in the node's table.
double interpolate(const df::Interpolated& node, const Position& p, const DfRegistry& registry, int depth) {
  // The value is inserted only after compute returns, so an exception leaves no half-made entry
  // behind. Neighbouring positions of a cell ask for the same corners and find them in the table.
  auto corner = [&](double cx, double cy, double cz) {
    if (const double* hit = node.corners.find(cx, cy, cz)) return *hit;
    const double v = compute(*node.argument, Position{cx, cy, cz}, registry, depth);
    node.corners.insert(cx, cy, cz, v);
    return v;
  };
  return interpolate_cell(node, p, corner, [](double t, double a, double b) { return lerp(t, a, b); });
}

// More steps than the whole build height (2 x 4064 blocks) at cell height 1:
// a scan that goes on longer only follows hostile bounds.
constexpr int kMaxTopSurfaceSteps = 8192;

// Scans downward at fixed x and z for the first height with positive density. The start is rounded
// down to a multiple of the cell height: a bound of 70 with height 8 starts at 64, then tries 56.
// When nothing is found the lower bound itself is returned, which need not be such a multiple.
[[gnu::noinline]] double find_top_surface(const df::FindTopSurface& node, const Position& p, const DfRegistry& registry,
                                          int depth) {
  const double top = compute(*node.upper_bound, p, registry, depth);
  const double lb = node.lower_bound, ch = node.cell_height;
  double y = ch * std::floor(top / ch);
  if (ch <= 0.0) return lb;
  if (y < lb || std::isnan(y)) return lb;
  for (int step = 0; step < kMaxTopSurfaceSteps; ++step) {
    if (compute(*node.density, Position{p.x, y, p.z}, registry, depth) > 0.0) return y;
    y = y - ch;
    // Written as a negation so that a NaN height also ends the scan. An infinite upper bound stays
    // infinite after each subtraction and is stopped by the step limit instead.
    if (!(y >= lb)) return lb;
  }
  return lb;
}

}  // namespace

namespace {

// The work behind the cheap checks of the hot kinds, kept out of line so that
// the dispatch loop stays small: its frame and saved registers are paid on
// every node.

[[gnu::noinline]] double flat_cache_miss(const df::FlatCache& n, FlatCacheState& slot, std::int32_t ix,
                                         std::int32_t iz, const DfRegistry& registry, int depth) {
  // All 16 block columns of a 4 x 4 square share the value taken at its lower corner and at y = 0,
  // whatever y was asked for. Masking rounds toward negative infinity: 7 becomes 4 and -1 becomes
  // -4, in step with the shifts used for the key.
  const Position corner{static_cast<double>(ix & ~3), 0.0, static_cast<double>(iz & ~3)};
  const double v = compute(*n.argument, corner, registry, depth);
  slot = FlatCacheState{true, ix >> 2, iz >> 2, v};
  return v;
}

// The key holds x and z but not y, so the first y asked for in a column decides the value returned
// for the others until the slot is replaced.
[[gnu::noinline]] double cache_2d_miss(const df::Cache2d& n, Cache2dState& slot, const Position& p,
                                       const DfRegistry& registry, int depth) {
  const double v = compute(*n.argument, p, registry, depth);
  slot = Cache2dState{true, p.x, p.z, v};
  return v;
}

[[gnu::noinline]] double cache_once_miss(const df::CacheOnce& n, const Position& p, const DfRegistry& registry,
                                         int depth) {
  const double v = compute(*n.argument, p, registry, depth);
  n.cache = CacheOnceState{true, p.x, p.y, p.z, v};
  return v;
}

[[gnu::noinline]] double noise_miss(const df::Noise& n, double x, double y, double z) {
  return n.last.store(x, y, z, n.noise->sample(x, y, z, n.column.get()));
}

[[gnu::noinline]] double shifted_noise(const df::ShiftedNoise& n, const Position& p, const DfRegistry& registry,
                                       int depth) {
  // The shifts are evaluated on every call, since the memo below is keyed by the final noise
  // coordinates. They are added after scaling: x = 100 with scale 0.25 and shift 3 samples at 28.
  const double sx = compute(*n.shift_x, p, registry, depth);
  const double sy = compute(*n.shift_y, p, registry, depth);
  const double sz = compute(*n.shift_z, p, registry, depth);
  if (!n.noise) return 0.0;
  const double x = p.x * n.xz_scale + sx, y = p.y * n.y_scale + sy, z = p.z * n.xz_scale + sz;
  if (const double* hit = n.last.find(x, y, z)) return *hit;
  return n.last.store(x, y, z, n.noise->sample(x, y, z, n.column.get()));
}

[[gnu::noinline]] double old_blended_noise(const df::OldBlendedNoise& n, const Position& p) {
  if (!n.noise) return 0.0;
  if (const double* hit = n.last.find(p.x, p.y, p.z)) return *hit;
  return n.last.store(p.x, p.y, p.z, n.noise->sample(p.x, p.y, p.z, n.column.get()));
}

// The sample is taken at a quarter of the coordinates and multiplied by 4. ShiftA leaves y out;
// ShiftB passes z first and x second, so the same noise yields a different offset for the other
// axis.
[[gnu::noinline]] double shift(const df::Shift& n, const Position& p) {
  if (!n.noise) return 0.0;
  switch (n.kind) {
    case ShiftKind::ShiftA: return 4.0 * n.noise->sample(p.x * 0.25, 0.0 * 0.25, p.z * 0.25);
    case ShiftKind::ShiftB: return 4.0 * n.noise->sample(p.z * 0.25, p.x * 0.25, 0.0 * 0.25);
    case ShiftKind::ShiftXyz: return 4.0 * n.noise->sample(p.x * 0.25, p.y * 0.25, p.z * 0.25);
  }
  return 0.0;
}

// The input picks a factor r that both stretches the noise and scales its height: with r = 2, x =
// 100 is sampled at 50 and the magnitude doubled. The result is not negative, because r is
// positive and the sample loses its sign.
[[gnu::noinline]] double weird_scaled(const df::WeirdScaledSampler& n, const Position& p, const DfRegistry& registry,
                                      int depth) {
  if (!n.noise) return 0.0;
  const double r = rarity(n.rarity, compute(*n.input, p, registry, depth));
  return r * std::fabs(n.noise->sample(p.x / r, p.y / r, p.z / r));
}

// When a is already below everything argument2 can yield, argument2 is not evaluated: a = -2
// against a bound of -1 returns -2. This is right only while the bound is a true lower bound. A
// NaN in a fails the comparison and goes on to java_min.
[[gnu::noinline]] double bounded_min(const df::TwoArgs& n, double a, const Position& p, const DfRegistry& registry,
                                     int depth) {
  const double bound = n.argument2_bound ? *n.argument2_bound : min_value(*n.argument2, registry, depth);
  return a < bound ? a : java_min(a, compute(*n.argument2, p, registry, depth));
}

// Mirror of bounded_min with an upper bound. A bound stored on the node saves walking argument2
// for its range at each sample.
[[gnu::noinline]] double bounded_max(const df::TwoArgs& n, double a, const Position& p, const DfRegistry& registry,
                                     int depth) {
  const double bound = n.argument2_bound ? *n.argument2_bound : max_value(*n.argument2, registry, depth);
  return a > bound ? a : java_max(a, compute(*n.argument2, p, registry, depth));
}

[[gnu::noinline]] double interpolate_node(const df::Interpolated& n, const Position& p, const DfRegistry& registry,
                                          int depth) {
  return interpolate(n, p, registry, depth);
}

[[gnu::noinline]] double spline_node(const df::SplineNode& n, const Position& p, const DfRegistry& registry,
                                     int depth) {
  return static_cast<double>(spline_apply(*n.spline, p, registry, depth));
}

// The ends may be given in either order, since t measures progress from from_y to to_y. From -64
// to 320 with values 1 to -1, y = 128 gives t = 0.5 and the result 0.
inline double y_clamped_gradient(const df::YClampedGradient& n, const Position& p) {
  const double t = (p.y - n.from_y) / (n.to_y - n.from_y);
  if (t < 0.0) return n.from_value;
  if (t > 1.0) return n.to_value;
  return n.from_value + t * (n.to_value - n.from_value);
}

// The slot of a flat cache for the column of p.
inline FlatCacheState& flat_cache_slot(const df::FlatCache& n, std::int32_t ix, std::int32_t iz) {
  return n.column_slots ? n.columns.slots[column_slot(ix >> 2, iz >> 2)] : n.cache;
}

// A child's value. The commonest leaves under sums and products (constants
// and height gradients) are read in place instead of through another call.
inline double child(const Df& node, const Position& p, const DfRegistry& registry, int depth) {
  // The cases handled here add 1 to the depth just as compute does on entry, so the nesting limit
  // falls at the same level on both paths. Their results must stay equal to those of the same
  // cases in compute.
  switch (node.kind()) {
    case DfKind::Constant:
      check_depth(depth + 1);
      return node.as<df::Constant>().value;
    case DfKind::YClampedGradient:
      check_depth(depth + 1);
      return y_clamped_gradient(node.as<df::YClampedGradient>(), p);
    default:
      break;
  }
  return compute(node, p, registry, depth);
}

}  // namespace

// Recursion happens only where a value is still needed after the operand returns; elsewhere node
// is replaced and the loop goes round. The depth is a copy, so siblings start from the same count,
// but references followed here also count for operands evaluated after them.
double compute(const Df& start, const Position& p, const DfRegistry& registry, int depth) {
  ++depth;
  check_depth(depth);
  const Df* node = &start;
  for (;;) {
    switch (node->kind()) {
      case DfKind::Constant:
        return node->as<df::Constant>().value;
      case DfKind::Reference:
        // A reference forwards in this loop; counting it keeps a cycle of
        // references from spinning forever.
        node = registry.get(node->as<df::Reference>().id).get();
        check_depth(++depth);
        continue;
      case DfKind::OldBlendedNoise:
        return old_blended_noise(node->as<df::OldBlendedNoise>(), p);
      case DfKind::FlatCache: {
        const auto& n = node->as<df::FlatCache>();
        const std::int32_t ix = wrapping_i32(p.x), iz = wrapping_i32(p.z);
        FlatCacheState& slot = flat_cache_slot(n, ix, iz);
        if (slot.present && slot.qx == ix >> 2 && slot.qz == iz >> 2) return slot.value;
        return flat_cache_miss(n, slot, ix, iz, registry, depth);
      }
      // No caching takes place for this kind: it passes straight through to its argument and adds
      // nothing to the depth.
      case DfKind::CacheAllInCell:
        node = node->as<df::CacheAllInCell>().argument.get();
        continue;
      case DfKind::Cache2d: {
        const auto& n = node->as<df::Cache2d>();
        // The slot is chosen by 4-block column but matched on exact x and z, so positions within
        // one such column replace each other's entry.
        Cache2dState& slot =
            n.column_slots ? n.columns.slots[column_slot(wrapping_i32(p.x) >> 2, wrapping_i32(p.z) >> 2)] : n.cache;
        if (slot.present && slot.x == p.x && slot.z == p.z) return slot.value;
        return cache_2d_miss(n, slot, p, registry, depth);
      }
      case DfKind::CacheOnce: {
        const auto& n = node->as<df::CacheOnce>();
        if (n.cache.present && n.cache.x == p.x && n.cache.y == p.y && n.cache.z == p.z) return n.cache.value;
        return cache_once_miss(n, p, registry, depth);
      }
      case DfKind::Interpolated:
        return interpolate_node(node->as<df::Interpolated>(), p, registry, depth);
      case DfKind::Noise: {
        const auto& n = node->as<df::Noise>();
        if (!n.noise) return 0.0;
        const double x = p.x * n.xz_scale, y = p.y * n.y_scale, z = p.z * n.xz_scale;
        if (const double* hit = n.last.find(x, y, z)) return *hit;
        return noise_miss(n, x, y, z);
      }
      case DfKind::ShiftedNoise:
        return shifted_noise(node->as<df::ShiftedNoise>(), p, registry, depth);
      case DfKind::Shift:
        return shift(node->as<df::Shift>(), p);
      case DfKind::EndIslands:
        return end_islands(node->as<df::EndIslands>(), p.x, p.z);
      case DfKind::FindTopSurface:
        return find_top_surface(node->as<df::FindTopSurface>(), p, registry, depth);
      case DfKind::WeirdScaledSampler:
        return weird_scaled(node->as<df::WeirdScaledSampler>(), p, registry, depth);
      case DfKind::RangeChoice: {
        const auto& n = node->as<df::RangeChoice>();
        const double v = child(*n.input, p, registry, depth);
        // The range is half open, and NaN fails both tests and goes out of range. Only the chosen
        // branch is evaluated.
        node = (v >= n.min_inclusive && v < n.max_exclusive) ? n.when_in_range.get() : n.when_out_of_range.get();
        continue;
      }
      case DfKind::BlendDensity:
        node = node->as<df::BlendDensity>().argument.get();
        continue;
      case DfKind::Clamp: {
        const auto& n = node->as<df::Clamp>();
        return java_clamp(child(*n.input, p, registry, depth), n.min, n.max);
      }
      case DfKind::Mapped: {
        const auto& n = node->as<df::Mapped>();
        return apply_mapped(n.op, child(*n.argument, p, registry, depth));
      }
      case DfKind::TwoArgs: {
        const auto& n = node->as<df::TwoArgs>();
        const double a = child(*n.argument1, p, registry, depth);
        switch (n.op) {
          case TwoArgsOp::Add: return a + child(*n.argument2, p, registry, depth);
          case TwoArgsOp::Mul:
            // With a constant operand the game multiplies outright, so signed
            // zeros and NaN from an infinite factor survive.
            if (n.constant_operand) return a * child(*n.argument2, p, registry, depth);
            // A zero first factor skips the second entirely, so it yields 0.0 even where the
            // second would be infinite or NaN, and -0.0 becomes 0.0.
            return a == 0.0 ? 0.0 : a * child(*n.argument2, p, registry, depth);
          case TwoArgsOp::Min: return bounded_min(n, a, p, registry, depth);
          case TwoArgsOp::Max: return bounded_max(n, a, p, registry, depth);
        }
        return a;
      }
      case DfKind::SplineNode:
        return spline_node(node->as<df::SplineNode>(), p, registry, depth);
      case DfKind::YClampedGradient:
        return y_clamped_gradient(node->as<df::YClampedGradient>(), p);
      // The fallback is evaluated only when the argument gives NaN or an infinity, for instance
      // after an Invert of zero. It runs in this loop, at the same position.
      case DfKind::OrElse: {
        const auto& n = node->as<df::OrElse>();
        const double v = compute(*n.argument, p, registry, depth);
        if (std::isfinite(v)) return v;
        node = n.fallback.get();
        continue;
      }
      case DfKind::Coordinate:
      case DfKind::ClampedGradient:
      case DfKind::MathUnary:
      case DfKind::MathDyadic:
      case DfKind::Distance:
      case DfKind::DotProduct:
      case DfKind::ShiftedArgument:
      case DfKind::GradientMagnitude:
      case DfKind::Derivative:
      case DfKind::GappedGridSquareSpiral:
      case DfKind::ImageTessellation:
      case DfKind::Unsupported:
        return compute_extended(*node, p, registry, depth);
    }
    return 0.0;
  }
}

}  // namespace detail

double Df::compute(const Df& node, const Position& position, const DfRegistry& registry) {
  return detail::compute(node, position, registry, 0);
}

// An id stored with a null pointer counts as missing, so callers may dereference the result. The
// reference points into the registry and lasts only while that entry stays in place.
const DfPtr& DfRegistry::get(const std::string& id) const {
  auto it = functions.find(id);
  if (it == functions.end() || !it->second) throw WorldgenError("missing density function '" + id + "' in registry");
  return it->second;
}

}  // namespace strandel::worldgen
