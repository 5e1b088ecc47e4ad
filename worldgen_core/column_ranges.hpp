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

#include <vector>

#include "worldgen_core/density.hpp"
#include "worldgen_core/eval_detail.hpp"
#include "worldgen_core/noise.hpp"

namespace strandel::worldgen {

class ColumnRanges {
 public:
  explicit ColumnRanges(const DfRegistry& registry) : registry_(registry), depends_on_y_(registry) {}

  // The node's values at (x, y, z) for every y in [y_lo, y_hi].
  ValueRange of(const Df& node, double x, double z, double y_lo, double y_hi);

 private:
  ValueRange range(const Df& node, double x, double z, double y_lo, double y_hi, int depth);
  ValueRange interpolated(const df::Interpolated& node, double x, double z, double y_lo, double y_hi, int depth);
  // The value of a part that does not depend on y, remembered per column:
  // the corner columns of neighbouring stretches and searches are the same.
  double flat_value(const Df& node, double x, double z, double y, int depth);

  // The range of an interpolation node's argument over one cell of a
  // corner column, remembered: neighbouring columns share corner columns.
  ValueRange cell_range(const df::Interpolated& node, double x, double z, double y0, int depth);

  struct FlatEntry {
    const Df* node = nullptr;
    double x = 0.0, z = 0.0, value = 0.0;
  };
  static constexpr std::size_t kFlatEntries = 1024;
  struct CellEntry {
    const df::Interpolated* node = nullptr;
    double x = 0.0, z = 0.0, y = 0.0;
    ValueRange range{0.0, 0.0};
  };
  static constexpr std::size_t kCellEntries = 4096;
  // Named functions are often used twice in one graph (an input and a
  // branch); their last ranges are remembered.
  struct NamedEntry {
    const Df* node = nullptr;
    double x = 0.0, z = 0.0, y_lo = 0.0, y_hi = 0.0;
    ValueRange range{0.0, 0.0};
  };
  static constexpr std::size_t kNamedEntries = 256;

  const DfRegistry& registry_;
  detail::YDependence depends_on_y_;
  std::vector<FlatEntry> flat_ = std::vector<FlatEntry>(kFlatEntries);
  std::vector<CellEntry> cells_ = std::vector<CellEntry>(kCellEntries);
  std::vector<NamedEntry> named_ = std::vector<NamedEntry>(kNamedEntries);
};

}  // namespace strandel::worldgen
