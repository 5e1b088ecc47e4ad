#pragma once
// The game's cubic splines: piecewise cubic Hermite curves over a density
// function, whose point values may be splines themselves. Like the game, they
// work in single precision: the coordinate is rounded to float, and locations,
// values, derivatives and all interpolation arithmetic are floats.

#include <expected>
#include <limits>
#include <memory>
#include <string>
#include <vector>

#include "common/json.hpp"
#include "worldgen_core/density.hpp"

namespace strandel::worldgen {

struct ParseContext;
struct Visitor;

struct Spline {
  // A constant spline has no locations; `value` is its value.
  float value = 0.0f;
  DfPtr coordinate;
  std::vector<float> locations;  // ascending in valid data
  std::vector<std::shared_ptr<Spline>> values;  // one per location
  std::vector<float> derivatives;
  // Range of a multipoint spline, set by calculate_min_max (infinite before).
  float min_value = -std::numeric_limits<float>::infinity();
  float max_value = std::numeric_limits<float>::infinity();

  bool is_constant() const { return locations.empty(); }
  float range_min() const { return is_constant() ? value : min_value; }
  float range_max() const { return is_constant() ? value : max_value; }

  static std::expected<std::shared_ptr<Spline>, std::string> from_json(const json& value, ParseContext& context);
  static double compute(const Spline& spline, const Position& position, const DfRegistry& registry);
  // Binds the coordinates of this spline and its sub-splines; ranges are left infinite.
  static std::expected<std::shared_ptr<Spline>, std::string> map_all(const Spline& spline, Visitor& visitor,
                                                                     const DfRegistry& registry);
  // Fills the range of a bound spline and of every sub-spline.
  static void calculate_min_max(Spline& spline, const DfRegistry& registry);
};

}  // namespace strandel::worldgen
