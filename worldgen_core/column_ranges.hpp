#pragma once
// Bounds of a density function along a stretch of one column: what the
// surface search needs to pass over heights where the final density cannot
// be positive without evaluating them. Parts that do not depend on y are
// evaluated at the column, gradients in y at the stretch's ends, and noises
// stand in with their bounds.
//
// Only for graphs whose every value is a function of the position alone
// (Df::enable_column_caches said so): it evaluates those parts, and their
// caches, out of the interpreter's usual order.

#include "worldgen_core/density.hpp"
#include "worldgen_core/eval_detail.hpp"

namespace strandel::worldgen {

// Every value the node takes lies in [lo, hi] or is NaN; when both ends are
// finite, it is never NaN.
struct ValueRange {
  double lo, hi;
};

class ColumnRanges {
 public:
  explicit ColumnRanges(const DfRegistry& registry) : registry_(registry), depends_on_y_(registry) {}

  // The node's values at (x, y, z) for every y in [y_lo, y_hi].
  ValueRange of(const Df& node, double x, double z, double y_lo, double y_hi);

 private:
  ValueRange range(const Df& node, double x, double z, double y_lo, double y_hi, int depth);
  ValueRange interpolated(const df::Interpolated& node, double x, double z, double y_lo, double y_hi, int depth);

  const DfRegistry& registry_;
  detail::YDependence depends_on_y_;
};

}  // namespace strandel::worldgen
