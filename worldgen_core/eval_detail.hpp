#pragma once
// Internal entry points of the interpreter for code that nests evaluation
// (splines, caches): they carry the nesting depth so that the limit holds
// across every path.

#include <cmath>
#include <cstdint>
#include <unordered_map>

#include "common/convert.hpp"
#include "worldgen_core/density.hpp"

namespace strandel::worldgen::detail {

double compute(const Df& node, const Position& position, const DfRegistry& registry, int depth);
double min_value(const Df& node, const DfRegistry& registry, int depth);
double max_value(const Df& node, const DfRegistry& registry, int depth);
float spline_apply(const Spline& spline, const Position& position, const DfRegistry& registry, int depth);

// Interpolation cell along one axis: the cell's lower corner and the
// position's fraction of the way to the next corner, in [0, 1).
struct CellAxis {
  double origin, fraction;
};
// Inline: every interpolated sample takes three.
inline CellAxis cell_axis(double v, std::int32_t size) {
  const double s = static_cast<double>(size);
  // Whole block coordinates (the usual case) in integers, which gives the
  // same doubles as the fmod form below without its cost; -0.0 keeps the
  // general form, whose origin is -0.0.
  if (size > 0 && std::fabs(v) < 2147483648.0 && v == std::trunc(v) && !(v == 0.0 && std::signbit(v))) {
    const std::int64_t i = static_cast<std::int64_t>(v);
    const std::int64_t q = floor_div<std::int64_t>(i, size);
    return {static_cast<double>(q * size), static_cast<double>(i - q * size) / s};
  }
  return {std::floor(v / s) * s, std::fmod(std::fmod(v, s) + s, s) / s};
}

// Interpolation between the corners of the cell of an Interpolated node
// around `p`, in the game's order: along y first, then x, then z. A corner
// whose weight is exactly zero is never asked for. `corner(x, y, z)` gives a
// corner's value and `blend(t, a, b)` blends two values.
template <class Corner, class Blend>
auto interpolate_cell(const df::Interpolated& node, const Position& p, Corner&& corner, Blend&& blend) {
  const double w = static_cast<double>(node.cell_width);
  const double h = static_cast<double>(node.cell_height);
  const auto [x0, fx] = cell_axis(p.x, node.cell_width);
  const auto [y0, fy] = cell_axis(p.y, node.cell_height);
  const auto [z0, fz] = cell_axis(p.z, node.cell_width);
  const double x1 = x0 + w, y1 = y0 + h, z1 = z0 + w;
  auto column = [&](double cx, double cz) {
    if (fy == 0.0) return corner(cx, y0, cz);
    if (fy == 1.0) return corner(cx, y1, cz);
    const auto a = corner(cx, y0, cz);
    return blend(fy, a, corner(cx, y1, cz));
  };
  auto row = [&](double cz) {
    if (fx == 0.0) return column(x0, cz);
    if (fx == 1.0) return column(x1, cz);
    const auto a = column(x0, cz);
    return blend(fx, a, column(x1, cz));
  };
  if (fz == 0.0) return row(z0);
  if (fz == 1.0) return row(z1);
  const auto a = row(z0);
  return blend(fz, a, row(z1));
}

// The transform of a Mapped node, shared by evaluation and bound computation.
double apply_mapped(MappedOp op, double v);

// The extended kinds that neither forward nor branch (extended_eval.cpp).
double compute_extended(const Df& node, const Position& position, const DfRegistry& registry, int depth);
double apply_unary(UnaryOp op, double v);
double apply_dyadic(DyadicOp op, double a, double b);
// Halves round up; -0.4 gives -0.0.
double round_half_up(double v);

// Whether a node's value may change with y at fixed x and z. Unknown and
// cyclic cases count as depending on y. Answers are kept per node.
class YDependence {
 public:
  explicit YDependence(const DfRegistry& registry) : registry_(registry) {}
  bool of(const Df* node, int depth = 0);

 private:
  bool compute(const Df& node, int depth);

  const DfRegistry& registry_;
  std::unordered_map<const Df*, bool> known_;
};

[[noreturn]] void throw_too_deep();

// Throws WorldgenError once depth passes kMaxGraphDepth.
inline void check_depth(int depth) {
  if (depth > kMaxGraphDepth) [[unlikely]] throw_too_deep();
}

}  // namespace strandel::worldgen::detail
