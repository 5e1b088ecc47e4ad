#pragma once
// The density-function graph: one `Df` node per kind, held through shared
// handles; the registry of named functions and noise parameters; and the
// operations on a node (evaluation, value bounds, children, cache release).
//
// Handles (`DfPtr`) only own. Evaluation walks raw references and never copies
// a handle, so it does no reference counting.
//
// Adding a kind: a payload struct in `df::` (with `children` when it has
// any), an entry at the end of `DfData` and `DfKind`, and its cases in
// eval.cpp, ranges.cpp, parse.cpp and binding.cpp.

#include <cstdint>
#include <memory>
#include <vector>
#include <optional>
#include <stdexcept>
#include <string>
#include <unordered_map>
#include <utility>
#include <variant>

#include "worldgen_core/caches.hpp"
#include "worldgen_core/noise.hpp"

namespace strandel::worldgen {

struct Df;
struct Spline;
struct BlendedNoise;
struct BlendedNoiseColumn;
using DfPtr = std::shared_ptr<Df>;
using NormalNoisePtr = std::shared_ptr<const NormalNoise>;

struct Position {
  double x, y, z;
};

// Failures that end a whole binding or evaluation (a missing reference, a
// graph nested too deeply); they unwind to the caller's job boundary.
class WorldgenError : public std::runtime_error {
 public:
  using std::runtime_error::runtime_error;
};

// Nesting limit for parsing, binding and evaluation, so that hostile data
// cannot exhaust the stack. Vanilla graphs stay far below it.
inline constexpr int kMaxGraphDepth = 512;

enum class ShiftKind : std::uint8_t { ShiftA, ShiftB, ShiftXyz };
enum class RarityMapper : std::uint8_t { Type1, Type2 };
enum class MappedOp : std::uint8_t { Abs, Square, Cube, HalfNegative, Invert, QuarterNegative, Squeeze };
enum class TwoArgsOp : std::uint8_t { Add, Mul, Min, Max };

// The extended "moredfs:" kinds.
enum class Axis : std::uint8_t { X, Y, Z };
enum class UnaryOp : std::uint8_t {
  Negate, Sqrt, Ceil, Floor, Round, Signum, Reciprocal, Acos, Asin, Atan, Cos, Sin, Tan, Cosh, Sinh, Tanh, Cbrt,
  Sigmoid, Ln, Log2, Log2Floor,
};
enum class DyadicOp : std::uint8_t { Div, FloorDiv, Mod, FloorMod, IeeeRem, Rem, Subtract, Power, Log, Atan2 };
enum class DistanceMetric : std::uint8_t { Euclidean, Chebyshev, Manhattan };

// One unsigned byte per cell of an image tessellation, row after row.
using ByteFrame = std::shared_ptr<const std::vector<std::uint8_t>>;

// The noise a sampling node names: a registry id, or inline parameters.
struct NoiseHolder {
  std::optional<std::string> noise_id;
  std::optional<NoiseParameters> parameters;
};
using NoiseHolderPtr = std::shared_ptr<const NoiseHolder>;

// Evaluation state a node keeps for itself, made on first use; a copy of the
// node starts without it.
template <class T>
class NodeScratch {
 public:
  NodeScratch() = default;
  NodeScratch(const NodeScratch&) noexcept {}
  NodeScratch& operator=(const NodeScratch&) noexcept { return *this; }
  T& get() const {
    if (!value_) value_ = std::make_shared<T>();
    return *value_;
  }

 private:
  mutable std::shared_ptr<T> value_;
};

namespace df {

struct Constant {
  double value, min, max;
};
struct Reference {
  std::string id;
};
struct OldBlendedNoise {
  double xz_scale, y_scale, xz_factor, y_factor, smear_scale_multiplier;
  std::shared_ptr<const BlendedNoise> noise;  // set by binding
  // The octaves' parts at the last column sampled.
  NodeScratch<BlendedNoiseColumn> column;
  mutable PointMemo last;
};
struct FlatCache {
  DfPtr argument;
  mutable FlatCacheState cache;
  // Set for graphs whose every function is pure (enable_column_caches).
  mutable bool column_slots = false;
  mutable ColumnSlots<FlatCacheState> columns;
  template <class F> void children(F&& f) const { f(argument); }
};
struct CacheAllInCell {
  DfPtr argument;
  template <class F> void children(F&& f) const { f(argument); }
};
struct Cache2d {
  DfPtr argument;
  mutable Cache2dState cache;
  mutable bool column_slots = false;
  mutable ColumnSlots<Cache2dState> columns;
  template <class F> void children(F&& f) const { f(argument); }
};
struct CacheOnce {
  DfPtr argument;
  mutable CacheOnceState cache;
  template <class F> void children(F&& f) const { f(argument); }
};
struct Interpolated {
  std::int32_t cell_width = 4, cell_height = 4;
  DfPtr argument;
  mutable CornerCache corners;
  template <class F> void children(F&& f) const { f(argument); }
};
struct Noise {
  double xz_scale, y_scale;
  NormalNoisePtr noise;  // set by binding
  NoiseHolderPtr holder;
  // The levels' parts at the last column sampled.
  NodeScratch<NormalNoiseColumn> column;
  mutable PointMemo last;
};
struct ShiftedNoise {
  double xz_scale, y_scale;
  NormalNoisePtr noise;
  DfPtr shift_x, shift_y, shift_z;
  NoiseHolderPtr holder;
  NodeScratch<NormalNoiseColumn> column;
  mutable PointMemo last;
  template <class F> void children(F&& f) const { f(shift_x); f(shift_y); f(shift_z); }
};
struct Shift {
  ShiftKind kind;
  NormalNoisePtr noise;
  NoiseHolderPtr holder;
};
struct EndIslands {
  std::shared_ptr<const SimplexNoise> noise;
  // The function depends only on the island grid column, and each value
  // costs hundreds of noise samples.
  mutable ColumnSlots<EndIslandsEntry> memo;
};
struct FindTopSurface {
  double lower_bound, cell_height;  // whole numbers
  DfPtr density, upper_bound;
  template <class F> void children(F&& f) const { f(density); f(upper_bound); }
};
struct WeirdScaledSampler {
  RarityMapper rarity;
  NormalNoisePtr noise;
  DfPtr input;
  NoiseHolderPtr holder;
  template <class F> void children(F&& f) const { f(input); }
};
struct RangeChoice {
  double min_inclusive, max_exclusive;
  DfPtr input, when_in_range, when_out_of_range;
  template <class F> void children(F&& f) const { f(input); f(when_in_range); f(when_out_of_range); }
};
struct BlendDensity {
  DfPtr argument;
  template <class F> void children(F&& f) const { f(argument); }
};
struct Clamp {
  double min, max;
  DfPtr input;
  template <class F> void children(F&& f) const { f(input); }
};
struct Mapped {
  MappedOp op;
  DfPtr argument;
  std::optional<double> min_bound, max_bound;  // set by binding
  template <class F> void children(F&& f) const { f(argument); }
};
struct TwoArgs {
  TwoArgsOp op;
  DfPtr argument1, argument2;
  std::optional<double> min_bound, max_bound;  // set by binding
  // Bound of argument2 that Min (its minimum) or Max (its maximum) compares
  // against; binding stores it so evaluation need not recompute it.
  std::optional<double> argument2_bound;
  // An Add or Mul with a constant written as one operand: the game builds
  // its MulOrAdd node for these, which multiplies without the zero short cut
  // and bounds the product from the other operand alone.
  bool constant_operand = false;
  template <class F> void children(F&& f) const { f(argument1); f(argument2); }
};
struct SplineNode {
  std::shared_ptr<const Spline> spline;
};
struct YClampedGradient {
  double from_y, to_y, from_value, to_value;
};

struct Coordinate {
  Axis axis;
};
struct ClampedGradient {
  Axis axis;
  double from, to, from_value, to_value;
};
struct MathUnary {
  UnaryOp op;
  DfPtr argument;
  template <class F> void children(F&& f) const { f(argument); }
};
struct MathDyadic {
  DyadicOp op;
  DfPtr first, second;
  template <class F> void children(F&& f) const { f(first); f(second); }
};
struct Distance {
  DistanceMetric metric;
  std::vector<DfPtr> points1, points2;
  template <class F> void children(F&& f) const {
    for (const DfPtr& p : points1) f(p);
    for (const DfPtr& p : points2) f(p);
  }
};
struct DotProduct {
  std::vector<DfPtr> points1, points2;
  template <class F> void children(F&& f) const {
    for (const DfPtr& p : points1) f(p);
    for (const DfPtr& p : points2) f(p);
  }
};
struct OrElse {
  DfPtr argument, fallback;
  template <class F> void children(F&& f) const { f(argument); f(fallback); }
};
struct ShiftedArgument {
  DfPtr argument, shift_x, shift_y, shift_z;
  template <class F> void children(F&& f) const { f(argument); f(shift_x); f(shift_y); f(shift_z); }
};
struct GradientMagnitude {
  std::int32_t step_x, step_y, step_z;
  DfPtr argument;
  template <class F> void children(F&& f) const { f(argument); }
};
struct Derivative {
  DfPtr argument;
  std::int32_t step_x, step_y, step_z;
  DfPtr direction_x, direction_y, direction_z;
  template <class F> void children(F&& f) const { f(argument); f(direction_x); f(direction_y); f(direction_z); }
};
struct GappedGridSquareSpiral {
  std::int32_t x_size, z_size, spacing;  // each at least 1
  DfPtr out_of_bounds_argument;
  std::vector<DfPtr> grid_cells;
  template <class F> void children(F&& f) const {
    for (const DfPtr& cell : grid_cells) f(cell);
    f(out_of_bounds_argument);
  }
};
struct ImageTessellation {
  std::int32_t x_size, z_size;  // each at least 1
  ByteFrame frame;
};
struct Unsupported {};

}  // namespace df

enum class DfKind : std::uint8_t {
  Constant, Reference, OldBlendedNoise, FlatCache, CacheAllInCell, Cache2d, CacheOnce, Interpolated, Noise,
  ShiftedNoise, Shift, EndIslands, FindTopSurface, WeirdScaledSampler, RangeChoice, BlendDensity, Clamp, Mapped,
  TwoArgs, SplineNode, YClampedGradient,
  // Extended kinds.
  Coordinate, ClampedGradient, MathUnary, MathDyadic, Distance, DotProduct, OrElse, ShiftedArgument,
  GradientMagnitude, Derivative, GappedGridSquareSpiral, ImageTessellation, Unsupported,
};

// Alternatives in the order of DfKind.
using DfData = std::variant<df::Constant, df::Reference, df::OldBlendedNoise, df::FlatCache, df::CacheAllInCell,
                            df::Cache2d, df::CacheOnce, df::Interpolated, df::Noise, df::ShiftedNoise, df::Shift,
                            df::EndIslands, df::FindTopSurface, df::WeirdScaledSampler, df::RangeChoice,
                            df::BlendDensity, df::Clamp, df::Mapped, df::TwoArgs, df::SplineNode,
                            df::YClampedGradient, df::Coordinate, df::ClampedGradient, df::MathUnary,
                            df::MathDyadic, df::Distance, df::DotProduct, df::OrElse, df::ShiftedArgument,
                            df::GradientMagnitude, df::Derivative, df::GappedGridSquareSpiral,
                            df::ImageTessellation, df::Unsupported>;
static_assert(std::variant_size_v<DfData> == static_cast<std::size_t>(DfKind::Unsupported) + 1);

class DfRegistry;

struct Df {
  DfData data;

  DfKind kind() const noexcept { return static_cast<DfKind>(data.index()); }
  template <class T> const T& as() const { return *std::get_if<T>(&data); }

  // Value at a position. Not thread-safe: cache kinds update their state.
  // Throws WorldgenError for a missing reference or a graph nested too deeply.
  static double compute(const Df& node, const Position& position, const DfRegistry& registry);
  // Fixed bounds of the values the node can produce.
  static double min_value(const Df& node, const DfRegistry& registry);
  static double max_value(const Df& node, const DfRegistry& registry);
  // Calls f(const DfPtr&) for each direct child, in the kind's order. A
  // Reference has none; spline coordinates are not children.
  template <class F> static void for_each_child(const Df& node, F&& f);
  // Empties and frees the corner cache of every interpolation node reachable
  // through children (references are not followed). Other caches stay.
  static void clear_transient_caches(const Df& node);
  // Lets the flat and 2D caches of the graphs under `roots` keep several
  // columns, when that cannot change a value: when no 2D cache holds a
  // function that depends on y (whose value would then depend on the height
  // it was first asked at). Returns whether it could: then every value is a
  // function of the position alone, whatever was evaluated before.
  static bool enable_column_caches(const std::vector<const Df*>& roots, const DfRegistry& registry);
};

template <class T>
DfPtr make_df(T payload) {
  return std::make_shared<Df>(Df{DfData{std::in_place_type<T>, std::move(payload)}});
}

template <class F>
void Df::for_each_child(const Df& node, F&& f) {
  std::visit(
      [&](const auto& payload) {
        if constexpr (requires { payload.children(f); }) payload.children(f);
      },
      node.data);
}

// Named density functions and noise parameters, by normalised id.
class DfRegistry {
 public:
  std::unordered_map<std::string, DfPtr> functions;
  std::unordered_map<std::string, NoiseParameters> noises;

  // Throws WorldgenError "missing density function '<id>' in registry".
  const DfPtr& get(const std::string& id) const;
};

}  // namespace strandel::worldgen
