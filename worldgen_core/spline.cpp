/*
 * Parses, rebinds, bounds and evaluates cubic splines whose input is a density function. A spline
 * is either a constant or a coordinate with points, and each point's value is a spline again, so
 * the functions here recurse over a tree. from_json builds the tree and map_all makes a copy with
 * its coordinates passed through a visitor. Neither fills in the value range; calculate_min_max
 * does that from the leaves up. Evaluation works in float throughout and widens only the final
 * result.
 */
#include "worldgen_core/spline.hpp"

#include <utility>

#include "common/convert.hpp"
#include "worldgen_core/binding.hpp"
#include "worldgen_core/eval_detail.hpp"
#include "worldgen_core/java_math.hpp"
#include "worldgen_core/parse.hpp"

namespace strandel::worldgen {

namespace {

// A missing member or one that is not a number counts as 0, without an error.
float number_as_float(const json& object, std::string_view key) {
  const json* member = find_member(object, key);
  const auto number = member ? json_number(*member) : std::nullopt;
  return number ? to_float(*number) : 0.0f;
}

// A point's linear continuation; a zero derivative keeps the value as it is.
float linear_extend(const Spline& s, std::size_t k, float point, float value) {
  const float d = s.derivatives[k];
  // The zero case also matters for an infinite point, where 0 times infinity would turn the value
  // into NaN.
  return d == 0.0f ? value : value + d * (point - s.locations[k]);
}

inline float lerp(float t, float a, float b) { return a + t * (b - a); }

// The game's Mth.binarySearch: the first index whose location lies above c,
// minus one. A NaN c lies above nothing.
std::ptrdiff_t interval_start(const std::vector<float>& locations, float c) {
  // Expects ascending locations. For 0, 1, 2 a c of 1 gives index 1, so a location belongs to the
  // interval it starts; -1 gives -1, and a NaN gives the last index.
  std::size_t lo = 0, len = locations.size();
  while (len > 0) {
    const std::size_t half = len / 2;
    const std::size_t mid = lo + half;
    if (c < locations[mid]) {
      len = half;
    } else {
      lo = mid + 1;
      len -= half + 1;
    }
  }
  return static_cast<std::ptrdiff_t>(lo) - 1;
}

}  // namespace

std::expected<std::shared_ptr<Spline>, std::string> Spline::from_json(const json& value, ParseContext& context) {
  auto spline = std::make_shared<Spline>();
  // Tested before the depth, so a plain number still parses at the deepest level allowed.
  if (auto number = json_number(value)) {
    spline->value = to_float(*number);
    return spline;
  }
  if (context.depth >= kMaxGraphDepth) {
    return std::unexpected("density function is nested deeper than " + std::to_string(kMaxGraphDepth) + " levels");
  }
  ++context.depth;
  // Gives the level back on every return, errors included, so that sibling splines start from the
  // same depth.
  struct DepthGuard {
    int& depth;
    ~DepthGuard() { --depth; }
  } guard{context.depth};

  const json* coordinate_member = find_member(value, "coordinate");
  // Parsed before the points are looked at, so a bad coordinate is an error even for a spline that
  // turns out constant.
  auto coordinate = parse_df(member_or_null(coordinate_member), context);
  if (!coordinate) return std::unexpected(std::move(coordinate.error()));
  const json* points = find_member(value, "points");
  if (!points || !points->is_array() || points->empty()) return spline;  // the constant 0

  // The three lists grow together: one index is one point, in the order of the data.
  for (const json& point : *points) {
    spline->locations.push_back(number_as_float(point, "location"));
    spline->derivatives.push_back(number_as_float(point, "derivative"));
    const json* member = find_member(point, "value");
    auto sub = Spline::from_json(member_or_null(member), context);
    if (!sub) return std::unexpected(std::move(sub.error()));
    spline->values.push_back(std::move(*sub));
  }
  spline->coordinate = std::move(*coordinate);
  return spline;
}

namespace detail {

float spline_apply(const Spline& s, const Position& position, const DfRegistry& registry, int depth) {
  if (s.is_constant()) return s.value;
  // The depth is passed by value, so both neighbouring sub-splines start from the same count, and
  // a constant uses up no level.
  check_depth(++depth);
  const float c = to_float(compute(*s.coordinate, position, registry, depth));
  const std::ptrdiff_t i = interval_start(s.locations, c);
  const std::ptrdiff_t last = static_cast<std::ptrdiff_t>(s.locations.size()) - 1;
  // Left of the first point the curve goes on as a straight line: location 2, derivative 0.5 and
  // value 3 give 2 at c = 0.
  if (i < 0) return linear_extend(s, 0, c, spline_apply(*s.values[0], position, registry, depth));
  if (i == last) return linear_extend(s, last, c, spline_apply(*s.values[last], position, registry, depth));
  const float l0 = s.locations[i], l1 = s.locations[i + 1];
  // The search leaves l0 <= c < l1, so the divisor is above zero and t stays within 0 to 1.
  const float t = (c - l0) / (l1 - l0);
  const float d0 = s.derivatives[i], d1 = s.derivatives[i + 1];
  const float u0 = spline_apply(*s.values[i], position, registry, depth);
  const float u1 = spline_apply(*s.values[i + 1], position, registry, depth);
  // a and b measure how far the end slopes depart from the chord. Their term fades to 0 at both
  // points, so the curve meets the values there. For locations 0 and 2, slopes 1 and 0 and values
  // 0 and 1, c = 1 gives a = b = 1 and 0.5 + 0.25 = 0.75.
  const float a = d0 * (l1 - l0) - (u1 - u0);
  const float b = -d1 * (l1 - l0) + (u1 - u0);
  return lerp(t, u0, u1) + t * (1.0f - t) * lerp(t, a, b);
}

}  // namespace detail

double Spline::compute(const Spline& spline, const Position& position, const DfRegistry& registry) {
  return static_cast<double>(detail::spline_apply(spline, position, registry, 0));
}

std::expected<std::shared_ptr<Spline>, std::string> Spline::map_all(const Spline& spline, Visitor& visitor,
                                                                    const DfRegistry& registry) {
  auto bound = std::make_shared<Spline>();
  if (spline.is_constant()) {
    bound->value = spline.value;
    return bound;
  }
  auto coordinate = worldgen::map_all(spline.coordinate, visitor, registry);
  if (!coordinate) return std::unexpected(std::move(coordinate.error()));
  bound->coordinate = std::move(*coordinate);
  bound->values.reserve(spline.values.size());
  for (const auto& sub : spline.values) {
    auto sub_bound = Spline::map_all(*sub, visitor, registry);
    if (!sub_bound) return std::unexpected(std::move(sub_bound.error()));
    bound->values.push_back(std::move(*sub_bound));
  }
  // The range is not copied, so calculate_min_max has to run on the new spline before its range is
  // read.
  bound->locations = spline.locations;
  bound->derivatives = spline.derivatives;
  return bound;
}

void Spline::calculate_min_max(Spline& s, const DfRegistry& registry) {
  if (s.is_constant()) return;
  // Sub-splines come first, since their ranges are read below.
  for (const auto& sub : s.values) calculate_min_max(*sub, registry);
  const std::size_t last = s.locations.size() - 1;
  float lo = std::numeric_limits<float>::infinity();
  float hi = -std::numeric_limits<float>::infinity();
  const float cmin = to_float(Df::min_value(*s.coordinate, registry));
  const float cmax = to_float(Df::max_value(*s.coordinate, registry));
  // The extension is linear, so its extremes lie at its two ends: cmin, taken here, and the point
  // itself, covered by the loop over the values.
  if (cmin < s.locations[0]) {
    const float x = linear_extend(s, 0, cmin, s.values[0]->range_min());
    const float y = linear_extend(s, 0, cmin, s.values[0]->range_max());
    lo = java_min(lo, java_min(x, y));
    hi = java_max(hi, java_max(x, y));
  }
  if (cmax > s.locations[last]) {
    const float x = linear_extend(s, last, cmax, s.values[last]->range_min());
    const float y = linear_extend(s, last, cmax, s.values[last]->range_max());
    lo = java_min(lo, java_min(x, y));
    hi = java_max(hi, java_max(x, y));
  }
  for (const auto& sub : s.values) {
    lo = java_min(lo, sub->range_min());
    hi = java_max(hi, sub->range_max());
  }
  for (std::size_t j = 1; j <= last; ++j) {
    const float d0 = s.derivatives[j - 1], d1 = s.derivatives[j];
    // With both slopes zero the curve stays between its two end values, which are already counted.
    if (d0 == 0.0f && d1 == 0.0f) continue;
    const float span = s.locations[j] - s.locations[j - 1];
    const float lo0 = s.values[j - 1]->range_min(), hi0 = s.values[j - 1]->range_max();
    const float lo1 = s.values[j]->range_min(), hi1 = s.values[j]->range_max();
    const float p = d0 * span;
    const float q = d1 * span;
    // The least that a and b can be over the ranges of both end values; up is the most.
    const float down = java_min(p - hi1 + lo0, -q + lo1 - hi0);
    const float up = java_max(p - lo1 + hi0, -q + hi1 - lo0);
    // t * (1 - t) peaks at 0.25, so a quarter of the extreme bounds the bulge. End values 0 and 1
    // with p = 2 and q = 0 give up = 1 and a maximum of 1.25, which is wider than the curve
    // itself.
    lo = java_min(lo, java_min(lo0, lo1) + 0.25f * down);
    hi = java_max(hi, java_max(hi0, hi1) + 0.25f * up);
  }
  s.min_value = lo;
  s.max_value = hi;
}

}  // namespace strandel::worldgen
