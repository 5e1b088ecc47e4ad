/*
 * Bounds a density function over a vertical stretch of one column, and tells whether its value at
 * a point lies above zero without always evaluating it in full. The first half walks the node
 * graph with interval arithmetic, answers an infinite range where it can't bound a node, and keeps
 * results in tables keyed by node and coordinate bits. The second half compiles a graph once into
 * a flat list of operations, operands ahead of their users, and runs that list in up to three
 * passes, each closer to the full evaluation. Both halves share the interval helpers and carry the
 * interpreter's depth along, so that depth checks count the same levels.
 */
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
// Infinite ends mean that nothing is known, not even that the value is a number: exact() answers
// this for NaN as well.
constexpr ValueRange kUnknown{-kInf, kInf};

bool finite(const ValueRange& r) { return std::isfinite(r.lo) && std::isfinite(r.hi); }

// A range from computed ends; NaN ends give up.
ValueRange ends(double a, double b) {
  // An infinite value added to an unknown range gives inf + -inf, a NaN end. Depending on the
  // argument order std::min and std::max could drop it and leave a range that looks valid.
  if (std::isnan(a) || std::isnan(b)) return kUnknown;
  return {std::min(a, b), std::max(a, b)};
}

// The inverted range {inf, -inf} is the neutral start: its hull with any finite range is that
// range, which the cell loop in interpolated() relies on.
ValueRange hull(const ValueRange& a, const ValueRange& b) { return {std::min(a.lo, b.lo), std::max(a.hi, b.hi)}; }

// A few units in the last place of the larger end.
ValueRange widen(const ValueRange& r) {
  if (!finite(r)) return r;
  // Ends of -1 and 3 get a margin of 4e-12. The tiny constant keeps the margin above zero when
  // both ends are zero.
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
      // The factor halves for absent octaves too, so that later ones keep their weight: a factor
      // of 1 with levels 0 and 2 present at amplitude 1 gives 2 + 0.5 = 2.5.
      v /= 2.0;
    }
    return sum;
  };
  // The last factor lifts the bound slightly, to cover rounding in the noise's own sums.
  return (perlin(noise.first) + perlin(noise.second)) * std::fabs(noise.value_factor) * (1.0 + 1e-9);
}

ValueRange product(const ValueRange& a, const ValueRange& b) {
  // An infinite end times zero would be NaN, so both ranges have to be finite. The extremes then
  // lie among the four end products, and signs decide which: [-2, 3] times [-5, 4] gives 10, -8,
  // -15 and 12, hence [-15, 12].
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
      // These two fall and then rise, so a range across zero has its minimum inside and not at an
      // end: [-3, 2] squared has ends 9 and 4 but the range [0, 9].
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
      // The reciprocal falls on either side of zero, so the ends swap: [2, 4] gives [0.25, 0.5]. A
      // range that touches zero has no finite bound.
      if (r.lo > 0.0 || r.hi < 0.0) return ends(1.0 / r.hi, 1.0 / r.lo);
      return kUnknown;
  }
  return kUnknown;
}

// Linear between the two heights and held at the end values outside them: from -64 to 320 with
// values 1 to -1, height 128 gives t = 0.5 and so 0. The caller has to rule out equal heights,
// which would divide by zero.
double y_gradient(const df::YClampedGradient& n, double y) {
  const double t = (y - n.from_y) / (n.to_y - n.from_y);
  if (t < 0.0) return n.from_value;
  if (t > 1.0) return n.to_value;
  return n.from_value + t * (n.to_value - n.from_value);
}

}  // namespace

// Both heights belong to the stretch. The cell walk in interpolated() climbs from y_lo to y_hi, so
// y_lo must not be the higher one.
ValueRange ColumnRanges::of(const Df& node, double x, double z, double y_lo, double y_hi) {
  return range(node, x, z, y_lo, y_hi, 0);
}

ValueRange ColumnRanges::range(const Df& start, double x, double z, double y_lo, double y_hi, int depth) {
  ++depth;
  detail::check_depth(depth);
  const Df* node = &start;
  if (node->kind() == DfKind::Reference) {
    // Each hop counts as a level and is checked, which is what bounds a cycle of references.
    while (node->kind() == DfKind::Reference) {
      node = registry_.get(node->as<df::Reference>().id).get();
      detail::check_depth(++depth);
    }
    std::uint64_t k = std::bit_cast<std::uint64_t>(x) * 0x9E3779B97F4A7C15ull ^
                      std::bit_cast<std::uint64_t>(z) * 0xC2B2AE3D27D4EB4Full ^
                      std::bit_cast<std::uint64_t>(y_lo) * 0x27D4EB2F165667C5ull ^
                      std::bit_cast<std::uint64_t>(y_hi) * 0x94D049BB133111EBull ^
                      reinterpret_cast<std::uintptr_t>(node) * 0x165667B19E3779F9ull;
    // Small whole coordinates have only zeros in the low bits of their doubles, and multiplying
    // keeps them zero. The shifts bring the differing high bits down towards the index.
    k ^= k >> 29;
    k ^= k >> 13;
    // One slot per hash and no probing: a colliding key overwrites the old entry, which costs a
    // new computation but never a wrong answer. The mask needs a power of two as table size.
    NamedEntry& e = named_[k & (kNamedEntries - 1)];
    // Compared as bits, so a NaN coordinate matches itself and 0.0 stays apart from -0.0, just as
    // in the hash.
    auto same = [](double a, double b) { return std::bit_cast<std::uint64_t>(a) == std::bit_cast<std::uint64_t>(b); };
    if (e.node == node && same(e.x, x) && same(e.z, z) && same(e.y_lo, y_lo) && same(e.y_hi, y_hi)) return e.range;
    const ValueRange r = range(*node, x, z, y_lo, y_hi, depth);
    // Written only after the recursion, which may have used this same slot for another node.
    e = NamedEntry{node, x, z, y_lo, y_hi, r};
    return r;
  }
  if (node->kind() == DfKind::Constant) return exact(node->as<df::Constant>().value);
  // One evaluation covers the whole stretch when height plays no part, and the range has no width.
  // The cases below deal with nodes that may change with y.
  if (!depends_on_y_.of(node)) return exact(flat_value(*node, x, z, y_lo, depth));
  switch (node->kind()) {
    // The wrappers from here to BlendDensity don't alter the value, so the argument's range over
    // the same stretch is theirs.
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
      // The blended noise bounds itself over the stretch. A node without a noise counts as exactly
      // zero, here and in the noise kinds below.
      return n.noise ? n.noise->range(x, z, y_lo, y_hi) : exact(0.0);
    }
    case DfKind::Noise: {
      const auto& n = node->as<df::Noise>();
      if (!n.noise) return exact(0.0);
      // No y scale: the same value at every height.
      if (n.y_scale == 0.0) return exact(flat_value(*node, x, z, y_lo, depth));
      // The bound holds at any position, so it doesn't tighten for a short stretch.
      return symmetric(normal_noise_bound(*n.noise));
    }
    case DfKind::ShiftedNoise: {
      const auto& n = node->as<df::ShiftedNoise>();
      return n.noise ? symmetric(normal_noise_bound(*n.noise)) : exact(0.0);
    }
    case DfKind::Shift: {
      const auto& n = node->as<df::Shift>();
      // The bound scales with the sample: a noise within 2 gives a range from -8 to 8.
      return n.noise ? symmetric(4.0 * normal_noise_bound(*n.noise)) : exact(0.0);
    }
    case DfKind::WeirdScaledSampler: {
      const auto& n = node->as<df::WeirdScaledSampler>();
      if (!n.noise) return exact(0.0);
      const double b = 3.0 * normal_noise_bound(*n.noise);
      // The value is taken as never negative, so only the top end comes from the noise: a noise
      // bound of 2 gives [0, 6].
      return std::isfinite(b) ? ValueRange{0.0, b} : kUnknown;
    }
    case DfKind::RangeChoice: {
      const auto& n = node->as<df::RangeChoice>();
      const ValueRange in = range(*n.input, x, z, y_lo, y_hi, depth);
      // The interval is half open, hence >= below and < above. With limits -1 and 0.5, an input in
      // [-0.5, 0.25] picks the first branch, [0.5, 2] picks the second, and [0, 1] may reach both.
      if (finite(in) && in.lo >= n.min_inclusive && in.hi < n.max_exclusive) {
        return range(*n.when_in_range, x, z, y_lo, y_hi, depth);
      }
      if (finite(in) && (in.hi < n.min_inclusive || in.lo >= n.max_exclusive)) {
        return range(*n.when_out_of_range, x, z, y_lo, y_hi, depth);
      }
      // Reached when the input straddles a limit or is unknown: different heights may take
      // different branches, so the range has to cover both.
      return hull(range(*n.when_in_range, x, z, y_lo, y_hi, depth),
                  range(*n.when_out_of_range, x, z, y_lo, y_hi, depth));
    }
    case DfKind::Clamp: {
      const auto& n = node->as<df::Clamp>();
      const ValueRange in = range(*n.input, x, z, y_lo, y_hi, depth);
      // The limits alone are no bound for an unknown input, because it may stand for NaN, which a
      // clamp need not turn into a number.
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
          // The top end can't simply be the smaller of the two. With a = [1, 4], b = [2, 3] and a
          // fixed bound of 5 the interpreter may answer 4 from the first operand alone, so the top
          // is 4; with a bound of 2 it is 3.
          return ends(std::min(a.lo, b.lo), std::min(a.hi, std::max(b.hi, bound)));
        }
        case TwoArgsOp::Max: {
          // The mirror image of Min: the first operand is answered alone when it lies above this
          // bound. With a = [1, 4], b = [2, 3] and a bound of 0 the bottom end is therefore 1 and
          // not 2.
          const double bound = n.argument2_bound ? *n.argument2_bound : detail::max_value(*n.argument2, registry_, depth);
          return ends(std::max(a.lo, std::min(b.lo, bound)), std::max(a.hi, b.hi));
        }
      }
      return kUnknown;
    }
    case DfKind::YClampedGradient: {
      const auto& n = node->as<df::YClampedGradient>();
      // Equal heights would divide by zero in y_gradient, and a span that isn't finite could
      // produce NaN.
      if (!(n.to_y != n.from_y) || !std::isfinite(n.to_y - n.from_y)) return kUnknown;
      return ends(y_gradient(n, y_lo), y_gradient(n, y_hi));
    }
    default:
      // A kind without a rule only loses tightness: the unknown range covers whatever it computes.
      return kUnknown;
  }
}

// For nodes whose value doesn't change with height only. The key leaves y out, so a node that did
// depend on it would get the value of whichever height was asked first; y merely completes the
// position for compute().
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

// Range of the node's argument along one vertical cell edge, from y0 up by one cell height. The
// upper end follows from the node, so the key needs y0 alone; since cells are aligned, overlapping
// stretches and adjacent columns ask for the same edges.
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
  // A stretch that ends exactly on a corner height doesn't need the cell above. With cells 8 high,
  // heights 5 to 16 span 0 to 16, two cells, while 5 to 17 span 0 to 24, three cells.
  const double top = fy == 0.0 ? y0 : y0 + h;
  if (!std::isfinite(bottom) || !std::isfinite(top) || !(h > 0.0)) return kUnknown;
  const double xs[2] = {x0, x0 + w}, zs[2] = {z0, z0 + w};
  // A column on a cell border takes its value from that border alone, so the far corner is left
  // out: one, two or four corner columns are read.
  const int nx = fx == 0.0 ? 1 : 2, nz = fz == 0.0 ? 1 : 2;
  // Cell by cell, so that the stretches of neighbouring columns share them;
  // a stretch of one corner height is a cell of no height.
  constexpr double kMostCells = 256.0;
  // Written as a negated comparison so that a NaN cell count gives up as well.
  if (!((top - bottom) / h <= kMostCells)) return kUnknown;
  ValueRange r{kInf, -kInf};
  double y = bottom;
  // The body has to run once even when bottom equals top, as for a single height on a corner;
  // otherwise r would stay inverted.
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
    // For huge heights adding h may change nothing (2^60 + 8 rounds back to 2^60), and the loop
    // would never end.
    if (!(next > y)) return kUnknown;
    y = next;
  } while (y < top);
  // The blend of the corners rounds at each step and may slip just past the corner values.
  return widen(r);
}

namespace {

// More compiled operations than a vanilla graph needs many times over: a
// graph whose shared parts would unfold beyond it is evaluated as it is.
constexpr std::size_t kMostOps = 4096;

}  // namespace

// Answers nullptr when no minimum lies where the probe could use it, when the graph unfolds too
// far, or when walking it throws a WorldgenError, so callers need another way to evaluate. The
// operations hold plain pointers to nodes, so the graph has to outlive the probe.
std::unique_ptr<PositiveProbe> PositiveProbe::create(const Df& root, const DfRegistry& registry) {
  std::unique_ptr<PositiveProbe> probe(new PositiveProbe(registry));
  try {
    // The interpreter's depth at the root's frame.
    if (!probe->interesting(&root, 1)) return nullptr;
    probe->root_ = probe->compile(&root, 1);
  } catch (const WorldgenError&) {
    return nullptr;
  }
  if (probe->root_ < 0) return nullptr;
  // Only the compile step needs these marks. The corner table is sized last, so a rejected graph
  // never pays for it, and it isn't resized later, which keeps references to its slots valid.
  probe->interesting_.clear();
  probe->corners_.resize(kCorners);
  return probe;
}

// The node the interpreter goes on to from `node` within one frame, through
// references (each one level deeper) and the kinds that only pass on.
const Df* PositiveProbe::forwarded(const Df* node, int& depth) const {
  for (;;) {
    // The check runs on every turn, so a cycle of references ends here. The depth is passed by
    // reference because callers go on counting from the raised value.
    detail::check_depth(depth);
    if (node->kind() == DfKind::Reference) {
      node = registry_.get(node->as<df::Reference>().id).get();
      ++depth;
    } else if (node->kind() == DfKind::BlendDensity) {
      node = node->as<df::BlendDensity>().argument.get();
    } else if (node->kind() == DfKind::CacheAllInCell) {
      node = node->as<df::CacheAllInCell>().argument.get();
    } else {
      return node;
    }
  }
}

// A node is worth walking when a minimum lies below it along the kinds the
// probe walks; every other node is a leaf the interpreter evaluates.
bool PositiveProbe::interesting(const Df* node, int depth) {
  node = forwarded(node, depth);
  // Keyed by the node behind the references, so a shared part is walked once however many paths
  // lead to it.
  if (auto it = interesting_.find(node); it != interesting_.end()) return it->second;
  bool result = false;
  switch (node->kind()) {
    case DfKind::TwoArgs: {
      const auto& n = node->as<df::TwoArgs>();
      result = n.op == TwoArgsOp::Min || interesting(n.argument1.get(), depth + 1) ||
               interesting(n.argument2.get(), depth + 1);
      break;
    }
    case DfKind::RangeChoice: {
      const auto& n = node->as<df::RangeChoice>();
      // The input isn't asked about: eval() always computes it exactly, so a minimum in there
      // would save nothing. The branches keep the same depth because the interpreter enters them
      // within the current frame.
      result = interesting(n.when_in_range.get(), depth) || interesting(n.when_out_of_range.get(), depth);
      break;
    }
    case DfKind::Clamp: result = interesting(node->as<df::Clamp>().input.get(), depth + 1); break;
    case DfKind::Mapped: result = interesting(node->as<df::Mapped>().argument.get(), depth + 1); break;
    case DfKind::Interpolated: result = interesting(node->as<df::Interpolated>().argument.get(), depth + 1); break;
    default: break;
  }
  interesting_[node] = result;
  return result;
}

// One operation per walked node and path, mirroring the interpreter's
// frames: `depth` is its depth while it looks at `node`.
int PositiveProbe::compile(const Df* node, int depth) {
  node = forwarded(node, depth);
  // Shared nodes are compiled again for every path. A chain in which each node uses the next one
  // twice doubles per level and reaches 4096 after twelve. The -1 travels up through all callers
  // to create().
  if (ops_.size() >= kMostOps) return -1;
  Op op;
  if (node->kind() == DfKind::Constant) {
    op.kind = OpKind::Constant;
    op.k0 = node->as<df::Constant>().value;
  } else if (!interesting(node, depth)) {
    op.kind = OpKind::Leaf;
    op.node = node;
    // compute() takes the depth of its caller, one less than the depth at which it looks at the
    // node.
    op.depth = depth - 1;
  } else {
    switch (node->kind()) {
      case DfKind::TwoArgs: {
        const auto& n = node->as<df::TwoArgs>();
        op.kind = n.op == TwoArgsOp::Add   ? OpKind::Add
                  : n.op == TwoArgsOp::Mul ? OpKind::Mul
                  : n.op == TwoArgsOp::Min ? OpKind::Min
                                           : OpKind::Max;
        op.constant_operand = n.constant_operand;
        if (n.op == TwoArgsOp::Min) {
          // Fixed once here, with a bound stored in the node taking precedence. It has to be the
          // same bound the interpreter compares with, since it decides when the first operand is
          // answered alone.
          op.k0 = n.argument2_bound ? *n.argument2_bound : detail::min_value(*n.argument2, registry_, depth);
        } else if (n.op == TwoArgsOp::Max) {
          op.k0 = n.argument2_bound ? *n.argument2_bound : detail::max_value(*n.argument2, registry_, depth);
        }
        // Operands are appended before their user, so their indices are smaller and the root is
        // the last operation.
        op.a = compile(n.argument1.get(), depth + 1);
        op.b = compile(n.argument2.get(), depth + 1);
        if (op.a < 0 || op.b < 0) return -1;
        break;
      }
      case DfKind::RangeChoice: {
        const auto& n = node->as<df::RangeChoice>();
        op.kind = OpKind::Choice;
        op.k0 = n.min_inclusive;
        op.k1 = n.max_exclusive;
        op.a = compile(n.input.get(), depth + 1);
        op.b = compile(n.when_in_range.get(), depth);
        op.c = compile(n.when_out_of_range.get(), depth);
        if (op.a < 0 || op.b < 0 || op.c < 0) return -1;
        break;
      }
      case DfKind::Clamp: {
        const auto& n = node->as<df::Clamp>();
        op.kind = OpKind::Clamp;
        op.k0 = n.min;
        op.k1 = n.max;
        op.a = compile(n.input.get(), depth + 1);
        if (op.a < 0) return -1;
        break;
      }
      case DfKind::Mapped: {
        const auto& n = node->as<df::Mapped>();
        op.kind = OpKind::Mapped;
        op.mapped = n.op;
        op.a = compile(n.argument.get(), depth + 1);
        if (op.a < 0) return -1;
        break;
      }
      case DfKind::Interpolated: {
        const auto& n = node->as<df::Interpolated>();
        op.kind = OpKind::Interpolated;
        op.interpolated = &n;
        op.a = compile(n.argument.get(), depth + 1);
        if (op.a < 0) return -1;
        break;
      }
      default:
        return -1;
    }
  }
  ops_.push_back(op);
  return static_cast<int>(ops_.size() - 1);
}

bool PositiveProbe::positive(double x, double y, double z) {
  // Bounds first; then with every corner filled in; then everything, as the
  // interpreter evaluates it.
  const Position p{x, y, z};
  // Shared by all three passes, as they look at the same point: leaves found while bounding aren't
  // computed again.
  Memo memo;
  Bounds r = eval(root_, p, Mode::Bound, memo);
  // A top end at or below zero settles the answer, however loose the bottom end. A positive top
  // end proves nothing until the result is exact. An exact NaN fails the comparison and counts as
  // not positive.
  if (!(r.range.hi > 0.0)) return false;
  if (!r.exact) {
    r = eval(root_, p, Mode::Refine, memo);
    if (!(r.range.hi > 0.0)) return false;
    if (!r.exact) r = eval(root_, p, Mode::Exact, memo);
  }
  return r.range.hi > 0.0;
}

void PositiveProbe::clear() {
  // Raising the epoch makes every slot stale without touching the table. When the counter wraps to
  // 0, old stamps could match again, so they are all reset and counting restarts at 1; 0 is never
  // current.
  if (++epoch_ == 0) {
    for (Corner& c : corners_) c.epoch = 0;
    epoch_ = 1;
  }
  filled_ = 0;
}

// Bounds marked exact carry the value itself in both ends. In Exact mode each operation gives an
// exact result, because Min then reads its second operand and all others are exact once their
// operands are.
PositiveProbe::Bounds PositiveProbe::eval(int index, const Position& p, Mode mode, Memo& memo) {
  const Op& op = ops_[static_cast<std::size_t>(index)];
  auto known = [](double v) { return Bounds{{v, v}, true}; };
  auto bounded = [](ValueRange r) { return Bounds{r, false}; };
  switch (op.kind) {
    case OpKind::Constant:
      return known(op.k0);
    case OpKind::Leaf: {
      // The node alone is the key, so a memo must never be carried to a different point.
      for (int i = 0; i < memo.size; ++i) {
        if (memo.node[static_cast<std::size_t>(i)] == op.node) return known(memo.value[static_cast<std::size_t>(i)]);
      }
      const double v = detail::compute(*op.node, p, registry_, op.depth);
      // A full memo is no error: further leaves are just computed each time they come up.
      if (memo.size < Memo::kSize && op.node->kind() != DfKind::YClampedGradient) {
        memo.node[static_cast<std::size_t>(memo.size)] = op.node;
        memo.value[static_cast<std::size_t>(memo.size)] = v;
        ++memo.size;
      }
      return known(v);
    }
    case OpKind::Add: {
      const Bounds a = eval(op.a, p, mode, memo);
      const Bounds b = eval(op.b, p, mode, memo);
      if (a.exact && b.exact) return known(a.range.lo + b.range.lo);
      return bounded(ends(a.range.lo + b.range.lo, a.range.hi + b.range.hi));
    }
    case OpKind::Mul: {
      const Bounds a = eval(op.a, p, mode, memo);
      // An exact zero decides the product before the second operand is read, so even a NaN there
      // can't show, and -0.0 comes out as 0.0. With a constant operand the multiplication is
      // carried out instead.
      if (a.exact && !op.constant_operand && a.range.lo == 0.0) return known(0.0);
      const Bounds b = eval(op.b, p, mode, memo);
      if (a.exact && b.exact) return known(a.range.lo * b.range.lo);
      return bounded(product(a.range, b.range));
    }
    // This is where work is saved. With k0 = -1 and a first operand of exactly 0.3, the bounding
    // passes answer [-1, 0.3] without touching the second; only Exact reads it, and a value of
    // -0.5 then wins. A first operand of -0.2 already puts the top end below zero.
    case OpKind::Min: {
      const Bounds a = eval(op.a, p, mode, memo);
      if (a.exact && a.range.lo < op.k0) return a;
      if (mode == Mode::Exact) {
        const Bounds b = eval(op.b, p, mode, memo);
        return known(java_min(a.range.lo, b.range.lo));
      }
      // Below the second operand's bound the value is the first's.
      if (a.range.hi < op.k0) return a;
      // The second operand is left out: the value is at most the first's.
      return bounded(ends(std::min(a.range.lo, op.k0), a.range.hi));
    }
    case OpKind::Max: {
      const Bounds a = eval(op.a, p, mode, memo);
      if (a.exact && a.range.lo > op.k0) return a;
      // Unlike in Min the second operand can't be left out, since it may raise the top end.
      const Bounds b = eval(op.b, p, mode, memo);
      if (a.exact && b.exact) return known(java_max(a.range.lo, b.range.lo));
      // The bottom end is the first operand's alone, which holds whether the interpreter compares
      // both or answers the first by itself.
      return bounded(ends(a.range.lo, std::max(a.range.hi, b.range.hi)));
    }
    case OpKind::Choice: {
      // The branch follows the input's value, as the interpreter's: a left
      // out operand may give anything, even NaN.
      const double v = eval(op.a, p, Mode::Exact, memo).range.lo;
      // Just one branch is evaluated, in the caller's mode. A NaN input fails both comparisons and
      // takes the out of range branch.
      return eval(v >= op.k0 && v < op.k1 ? op.b : op.c, p, mode, memo);
    }
    case OpKind::Clamp: {
      const Bounds r = eval(op.a, p, mode, memo);
      if (r.exact) return known(java_clamp(r.range.lo, op.k0, op.k1));
      if (!finite(r.range) || !(op.k0 <= op.k1)) return bounded(kUnknown);
      return bounded(ends(java_clamp(r.range.lo, op.k0, op.k1), java_clamp(r.range.hi, op.k0, op.k1)));
    }
    case OpKind::Mapped: {
      const Bounds r = eval(op.a, p, mode, memo);
      if (r.exact) return known(detail::apply_mapped(op.mapped, r.range.lo));
      return bounded(mapped(op.mapped, r.range));
    }
    case OpKind::Interpolated:
      return interpolate(op, index, p, mode);
  }
  return bounded(kUnknown);
}

// The interpreter's interpolation, in its order. Bounded corners blend to a
// bound widened by the rounding of the blend.
PositiveProbe::Bounds PositiveProbe::interpolate(const Op& op, int index, const Position& p, Mode mode) {
  // Refine differs from Bound only here: corners become exact, while minima at the point itself
  // still skip their second operand. The effort isn't lost, because neighbouring points in the
  // cell reuse the corners.
  const Mode corner_mode = mode == Mode::Bound ? Mode::Bound : Mode::Exact;
  auto lerp = [](double t, const Bounds& a, const Bounds& b) {
    // The form matters: u * (1 - t) + v * t is equal on paper but rounds differently, and exact
    // results would drift from the interpreter's.
    auto blend = [t](double u, double v) { return u + t * (v - u); };
    if (a.exact && b.exact) {
      const double v = blend(a.range.lo, b.range.lo);
      return Bounds{{v, v}, true};
    }
    const double m = (std::fabs(a.range.lo) + std::fabs(a.range.hi) + std::fabs(b.range.lo) + std::fabs(b.range.hi)) *
                         1e-12 +
                     1e-300;
    // For t from 0 to 1 the blend rises with both inputs, so low ends give the low end: t = 0.25
    // between [0, 4] and [8, 12] gives [2, 6], plus the margin.
    return Bounds{ends(blend(a.range.lo, b.range.lo) - m, blend(a.range.hi, b.range.hi) + m), false};
  };
  auto at = [&](double cx, double cy, double cz) { return corner(index, cx, cy, cz, corner_mode); };
  return detail::interpolate_cell(*op.interpolated, p, at, lerp);
}

PositiveProbe::Bounds PositiveProbe::corner(int index, double x, double y, double z, Mode mode) {
  const auto bx = std::bit_cast<std::uint64_t>(x), by = std::bit_cast<std::uint64_t>(y),
             bz = std::bit_cast<std::uint64_t>(z);
  Memo memo;
  if (const Corner* c = find(index, bx, by, bz)) {
    // An exact corner serves every mode, a bounded one only Bound. Otherwise its memo is taken
    // over, so that the exact pass starts from the leaves already computed.
    if (c->bounds.exact || mode == Mode::Bound) return c->bounds;
    memo = c->memo;
  }
  // Evaluated before the slot is taken: a corner may hold other corners.
  const Bounds r = eval(ops_[static_cast<std::size_t>(index)].a, Position{x, y, z}, mode, memo);
  // For a corner that so far had only bounds this finds the same slot and the exact result
  // replaces them. The pointer from find() can't be used here, as the evaluation may have
  // restarted the table.
  Corner& c = insert(index, bx, by, bz);
  c.bounds = r;
  c.memo = memo;
  return r;
}

namespace {

// Answers the full hash; the callers reduce it to the table size.
std::size_t corner_slot(int op, std::uint64_t x, std::uint64_t y, std::uint64_t z) {
  std::uint64_t k = x * 0x9E3779B97F4A7C15ull ^ y * 0xC2B2AE3D27D4EB4Full ^ z * 0x27D4EB2F165667C5ull ^
                    static_cast<std::uint64_t>(op) * 0x165667B19E3779F9ull;
  k ^= k >> 29;
  k ^= k >> 17;
  return static_cast<std::size_t>(k);
}

}  // namespace

// Linear probing, where a slot of an older epoch counts as empty. Stopping at the first such slot
// is right because corners are never removed singly, and one always exists because insert() keeps
// the table from filling beyond half.
PositiveProbe::Corner* PositiveProbe::find(int op, std::uint64_t x, std::uint64_t y, std::uint64_t z) {
  const std::size_t mask = kCorners - 1;
  for (std::size_t i = corner_slot(op, x, y, z) & mask;; i = (i + 1) & mask) {
    Corner& c = corners_[i];
    if (c.epoch != epoch_) return nullptr;
    if (c.op == static_cast<std::uint32_t>(op) && c.x == x && c.y == y && c.z == z) return &c;
  }
}

// Sets only the key and the epoch. A new slot still holds the bounds and memo of an earlier
// corner, so the caller has to overwrite both before anything looks it up.
PositiveProbe::Corner& PositiveProbe::insert(int op, std::uint64_t x, std::uint64_t y, std::uint64_t z) {
  if (Corner* c = find(op, x, y, z)) return *c;
  // At half full the table starts again: neighbouring points share corners
  // only with the last few columns.
  if (filled_ >= kCorners / 2) clear();
  const std::size_t mask = kCorners - 1;
  // The probe starts after a possible restart, so it sees the new epoch and may take over any slot
  // left from before.
  std::size_t i = corner_slot(op, x, y, z) & mask;
  while (corners_[i].epoch == epoch_) i = (i + 1) & mask;
  Corner& c = corners_[i];
  c.x = x;
  c.y = y;
  c.z = z;
  c.op = static_cast<std::uint32_t>(op);
  c.epoch = epoch_;
  ++filled_;
  return c;
}

}  // namespace strandel::worldgen
