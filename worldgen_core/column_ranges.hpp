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

#include <array>
#include <cstdint>
#include <memory>
#include <unordered_map>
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

// Whether a density function is positive at a point, answered from bounds
// where they decide. The second operand of a minimum is left out while the
// first bounds the value from above (the overworld's cave noises at corners
// above the surface), and is evaluated only where the answer needs it.
// Every value that decides is computed as the interpreter computes it, so
// the answers are the interpreter's.
//
// Only for graphs whose every value is a function of the position alone. A
// probe belongs to the thread of its graph.
class PositiveProbe {
 public:
  // Nothing when the function has no minimum to leave out, or its graph is
  // too deep or too wide to compile.
  static std::unique_ptr<PositiveProbe> create(const Df& root, const DfRegistry& registry);

  // Whether the function's value at the point is above zero.
  bool positive(double x, double y, double z);
  // Drops every corner, keeping the storage.
  void clear();

 private:
  enum class Mode : std::uint8_t { Bound, Refine, Exact };
  enum class OpKind : std::uint8_t { Constant, Leaf, Add, Mul, Min, Max, Choice, Clamp, Mapped, Interpolated };
  struct Op {
    OpKind kind = OpKind::Constant;
    TwoArgsOp two = TwoArgsOp::Add;
    MappedOp mapped = MappedOp::Abs;
    bool constant_operand = false;
    int a = -1, b = -1, c = -1;
    // A constant; the bound of a second operand; the limits of a range or a
    // clamp.
    double k0 = 0.0, k1 = 0.0;
    const Df* node = nullptr;   // a leaf, after references
    const df::Interpolated* interpolated = nullptr;
    int depth = 0;              // the interpreter's depth when it evaluates a leaf
  };
  // Values of the leaves at one point, so that filling in a bounded value
  // does not evaluate them again.
  struct Memo {
    static constexpr int kSize = 3;
    std::array<const Df*, kSize> node{};
    std::array<double, kSize> value{};
    int size = 0;
  };
  struct Bounds {
    ValueRange range;
    bool exact;
  };
  struct Corner {
    std::uint64_t x = 0, y = 0, z = 0;
    std::uint32_t op = 0, epoch = 0;
    Bounds bounds{{0.0, 0.0}, false};
    Memo memo;
  };
  static constexpr std::size_t kCorners = 4096;

  explicit PositiveProbe(const DfRegistry& registry) : registry_(registry) {}
  const Df* forwarded(const Df* node, int& depth) const;
  bool interesting(const Df* node, int depth);
  int compile(const Df* node, int depth);
  Bounds eval(int op, const Position& p, Mode mode, Memo& memo);
  Bounds interpolate(const Op& op, int index, const Position& p, Mode mode);
  Bounds corner(int op, double x, double y, double z, Mode mode);
  Corner* find(int op, std::uint64_t x, std::uint64_t y, std::uint64_t z);
  Corner& insert(int op, std::uint64_t x, std::uint64_t y, std::uint64_t z);

  const DfRegistry& registry_;
  std::vector<Op> ops_;
  int root_ = 0;
  std::unordered_map<const Df*, bool> interesting_;
  std::vector<Corner> corners_;
  std::uint32_t epoch_ = 1;
  std::size_t filled_ = 0;
};

}  // namespace strandel::worldgen
