/*
 * Turns density-function JSON into a graph of Df nodes. parse_df handles numbers and strings
 * itself and passes other values to parse_object, which picks the node kind by its "type" and
 * comes back through parse_child for nested functions. The ParseContext travels along the whole
 * recursion, carrying the nesting depth and an optional list of unknown type names. Absent or
 * mistyped fields mostly fall back to defaults; errors, such as nesting that is too deep, are
 * passed up unchanged. References stay as ids and are not looked up here.
 */
#include "worldgen_core/parse.hpp"

#include <array>
#include <cmath>
#include <limits>
#include <utility>

#include "common/convert.hpp"
#include "worldgen_core/extended_kinds.hpp"
#include "worldgen_core/spline.hpp"

namespace strandel::worldgen {

namespace {

constexpr double kInf = std::numeric_limits<double>::infinity();

// The bounds are separate from the value so that a placeholder can claim a wider range than the
// number it holds; is_plain_constant tells the two apart by them.
DfPtr constant(double value, double min, double max) { return make_df(df::Constant{value, min, max}); }

// A member that is present but not a number takes the fallback too, just like a missing one.
double number_or(const json& object, std::string_view key, double fallback) {
  return read_number(object, key).value_or(fallback);
}

double int_or(const json& object, std::string_view key, double fallback) {
  return read_int(object, key).value_or(fallback);
}

// Reads the children in the order given; the first failure wins.
template <class... Keys>
std::expected<std::array<DfPtr, sizeof...(Keys)>, std::string> parse_children(const json& object,
                                                                              ParseContext& context, Keys... keys) {
  std::array<DfPtr, sizeof...(Keys)> out;
  std::size_t i = 0;
  std::string error;
  // The fold over && runs left to right and stops at the first false, so children after a failed
  // one are not parsed. `out` is handed on only when each slot has been filled.
  const bool ok = ([&](std::string_view key) {
    auto child = parse_child(object, key, context);
    if (!child) {
      error = std::move(child.error());
      return false;
    }
    out[i++] = std::move(*child);
    return true;
  }(keys) && ...);
  if (!ok) return std::unexpected(std::move(error));
  return out;
}

// An object without a string "type" is recorded as an empty name and reads as zero. Null, booleans
// and arrays also read as zero, but are not recorded.
std::expected<DfPtr, std::string> parse_object(const json& value, ParseContext& context) {
  const json* type = find_member(value, "type");
  if (!type || !type->is_string()) {
    if (context.unknown_types && value.is_object()) context.unknown_types->emplace_back();
    return constant_zero();
  }
  std::string_view name = type->get_ref<const std::string&>();
  // The namespace is optional: "minecraft:add" and "add" reach the same branch. Names under
  // "moredfs:" go to parse_mdf with that prefix cut off, and its answer is final.
  if (name.size() >= 10 && name.starts_with("minecraft:")) name.remove_prefix(10);
  if (name.size() >= 8 && name.starts_with("moredfs:")) return parse_mdf(name.substr(8), value, context);

  // Serves kinds whose JSON holds one child and whose payload has an `argument` member. The tag
  // parameter lets the call name the payload type, which could not be deduced otherwise.
  auto single = [&]<class T>(std::in_place_type_t<T>, std::string_view key) -> std::expected<DfPtr, std::string> {
    auto child = parse_child(value, key, context);
    if (!child) return std::unexpected(std::move(child.error()));
    T payload{};
    payload.argument = std::move(*child);
    return make_df(std::move(payload));
  };

  if (name == "constant") {
    const double v = number_or(value, "argument", 0.0);
    return constant(v, v, v);
  }
  if (name == "beardifier" || name == "blend_offset") return constant(0.0, -kInf, kInf);
  // The lower bound 0.0 differs from the value 1.0, which is enough for is_plain_constant to say
  // no.
  if (name == "blend_alpha") return constant(1.0, 0.0, 1.0);
  if (name == "old_blended_noise") {
    // Just the numbers are read here; the noise pointer stays null, as it does for the other noise
    // kinds below, which keep a NoiseHolder to say which noise they want.
    return make_df(df::OldBlendedNoise{number_or(value, "xz_scale", 1.0), number_or(value, "y_scale", 1.0),
                                       number_or(value, "xz_factor", 80.0), number_or(value, "y_factor", 160.0),
                                       number_or(value, "smear_scale_multiplier", 8.0), nullptr});
  }
  if (name == "flat_cache") return single(std::in_place_type<df::FlatCache>, "argument");
  if (name == "cache_all_in_cell") return single(std::in_place_type<df::CacheAllInCell>, "argument");
  if (name == "cache_2d") return single(std::in_place_type<df::Cache2d>, "argument");
  if (name == "cache_once") return single(std::in_place_type<df::CacheOnce>, "argument");
  if (name == "interpolated") {
    auto child = parse_child(value, "argument", context);
    if (!child) return std::unexpected(std::move(child.error()));
    return make_df(df::Interpolated{4, 4, std::move(*child), {}});
  }
  if (name == "noise") {
    return make_df(df::Noise{number_or(value, "xz_scale", 1.0), number_or(value, "y_scale", 1.0), nullptr,
                             parse_noise_holder(find_member(value, "noise"))});
  }
  if (name == "shifted_noise") {
    auto shifts = parse_children(value, context, "shift_x", "shift_y", "shift_z");
    if (!shifts) return std::unexpected(std::move(shifts.error()));
    auto& [sx, sy, sz] = *shifts;
    return make_df(df::ShiftedNoise{number_or(value, "xz_scale", 1.0), number_or(value, "y_scale", 1.0), nullptr,
                                    std::move(sx), std::move(sy), std::move(sz),
                                    parse_noise_holder(find_member(value, "noise"))});
  }
  // Here "argument" names a noise, not a density function, so it goes to parse_noise_holder and
  // not through parse_child.
  if (name == "shift_a" || name == "shift_b" || name == "shift") {
    const ShiftKind kind = name == "shift_a" ? ShiftKind::ShiftA : name == "shift_b" ? ShiftKind::ShiftB : ShiftKind::ShiftXyz;
    return make_df(df::Shift{kind, nullptr, parse_noise_holder(find_member(value, "argument"))});
  }
  // The JSON carries no seed, so the node is built with seed 0.
  if (name == "end_islands") return end_islands(0);
  if (name == "find_top_surface") {
    auto children = parse_children(value, context, "density", "upper_bound");
    if (!children) return std::unexpected(std::move(children.error()));
    auto& [density, upper] = *children;
    return make_df(df::FindTopSurface{int_or(value, "lower_bound", 0.0), int_or(value, "cell_height", 1.0),
                                      std::move(density), std::move(upper)});
  }
  if (name == "weird_scaled_sampler") {
    auto input = parse_child(value, "input", context);
    if (!input) return std::unexpected(std::move(input.error()));
    const json* mapper = find_member(value, "rarity_value_mapper");
    // Only the exact string "type_2" selects Type2; a missing mapper or other content gives Type1.
    const RarityMapper rarity =
        mapper && mapper->is_string() && *mapper == "type_2" ? RarityMapper::Type2 : RarityMapper::Type1;
    return make_df(df::WeirdScaledSampler{rarity, nullptr, std::move(*input),
                                          parse_noise_holder(find_member(value, "noise"))});
  }
  if (name == "range_choice") {
    // The input is parsed before the branches, so if several children are faulty, the input's
    // error is the one reported.
    auto input = parse_child(value, "input", context);
    if (!input) return std::unexpected(std::move(input.error()));
    const double lo = number_or(value, "min_inclusive", 0.0);
    const double hi = number_or(value, "max_exclusive", 1.0);
    auto branches = parse_children(value, context, "when_in_range", "when_out_of_range");
    if (!branches) return std::unexpected(std::move(branches.error()));
    auto& [in_range, out_of_range] = *branches;
    return make_df(df::RangeChoice{lo, hi, std::move(*input), std::move(in_range), std::move(out_of_range)});
  }
  if (name == "blend_density") return single(std::in_place_type<df::BlendDensity>, "argument");
  if (name == "clamp") {
    auto input = parse_child(value, "input", context);
    if (!input) return std::unexpected(std::move(input.error()));
    return make_df(df::Clamp{number_or(value, "min", 0.0), number_or(value, "max", 1.0), std::move(*input)});
  }
  static constexpr std::pair<std::string_view, MappedOp> kMapped[] = {
      {"abs", MappedOp::Abs},       {"square", MappedOp::Square}, {"cube", MappedOp::Cube},
      {"half_negative", MappedOp::HalfNegative}, {"invert", MappedOp::Invert},
      {"quarter_negative", MappedOp::QuarterNegative}, {"squeeze", MappedOp::Squeeze},
  };
  // These kinds differ only in their operation, so a table maps the name. The two bounds are left
  // empty.
  for (const auto& [key, op] : kMapped) {
    if (name != key) continue;
    auto child = parse_child(value, "argument", context);
    if (!child) return std::unexpected(std::move(child.error()));
    return make_df(df::Mapped{op, std::move(*child), std::nullopt, std::nullopt});
  }
  static constexpr std::pair<std::string_view, TwoArgsOp> kTwoArgs[] = {
      {"add", TwoArgsOp::Add}, {"mul", TwoArgsOp::Mul}, {"min", TwoArgsOp::Min}, {"max", TwoArgsOp::Max}};
  for (const auto& [key, op] : kTwoArgs) {
    if (name != key) continue;
    auto children = parse_children(value, context, "argument1", "argument2");
    if (!children) return std::unexpected(std::move(children.error()));
    auto& [a, b] = *children;
    // Has to be computed before the next statement moves `a` and `b` away; on emptied pointers
    // has_constant_operand would answer false.
    const bool constant_operand = has_constant_operand(op, a, b);
    return make_df(
        df::TwoArgs{op, std::move(a), std::move(b), std::nullopt, std::nullopt, std::nullopt, constant_operand});
  }
  if (name == "spline") {
    const json* member = find_member(value, "spline");
    // A missing "spline" member reaches from_json as JSON null, so that function decides what an
    // absent spline means.
    auto spline = Spline::from_json(member_or_null(member), context);
    if (!spline) return std::unexpected(std::move(spline.error()));
    return make_df(df::SplineNode{std::move(*spline)});
  }
  if (name == "y_clamped_gradient") {
    // The y limits are floored to whole numbers, while the values at both ends keep their
    // fractions.
    return make_df(df::YClampedGradient{int_or(value, "from_y", -4064.0), int_or(value, "to_y", 4062.0),
                                        number_or(value, "from_value", -4064.0), number_or(value, "to_value", 4062.0)});
  }
  // Anything else reads as zero.
  if (context.unknown_types) context.unknown_types->emplace_back(type->get_ref<const std::string&>());
  return constant_zero();
}

}  // namespace

// Null means the key is absent or `value` is no object; a member that is JSON null still gives a
// pointer. The pointer refers into `value`, which must outlive it.
const json* find_member(const json& value, std::string_view key) {
  if (!value.is_object()) return nullptr;
  auto it = value.find(key);
  return it == value.end() ? nullptr : &*it;
}

const json& member_or_null(const json* member) {
  // Static, so the returned reference stays valid after the call.
  static const json null_value;
  return member ? *member : null_value;
}

// Strings and booleans are not converted. Integers beyond 2^53 may lose their last digits:
// 9007199254740993 becomes 9007199254740992.
std::optional<double> json_number(const json& value) {
  switch (value.type()) {
    case json::value_t::number_float: return value.get<double>();
    case json::value_t::number_integer: return static_cast<double>(value.get<std::int64_t>());
    case json::value_t::number_unsigned: return static_cast<double>(value.get<std::uint64_t>());
    default: return std::nullopt;
  }
}

std::optional<double> read_number(const json& object, std::string_view key) {
  const json* member = find_member(object, key);
  return member ? json_number(*member) : std::nullopt;
}

std::optional<double> read_int(const json& object, std::string_view key) {
  auto v = read_number(object, key);
  if (!v) return std::nullopt;
  // Rounds toward negative infinity, not toward zero: -1.5 gives -2.
  return std::floor(*v);
}

// A missing child is parsed as JSON null, which reads as constant zero, so leaving out an argument
// is not an error in itself.
std::expected<DfPtr, std::string> parse_child(const json& object, std::string_view key, ParseContext& context) {
  const json* member = find_member(object, key);
  return parse_df(member_or_null(member), context);
}

// A string is kept as a normalized id, and anything else is read as inline parameters. A missing
// member gives default parameters, so a holder always has one of the two.
NoiseHolderPtr parse_noise_holder(const json* member) {
  auto holder = std::make_shared<NoiseHolder>();
  if (!member) holder->parameters = NoiseParameters{};
  else if (member->is_string()) holder->noise_id = normalize_id(member->get_ref<const std::string&>());
  else holder->parameters = parse_noise_parameters(*member);
  return holder;
}

NoiseParameters parse_noise_parameters(const json& value) {
  NoiseParameters out;
  if (!value.is_object()) return out;
  // Floored first, then limited to the 32-bit range, so -7.5 becomes -8 and a huge value does not
  // overflow.
  if (auto first = read_number(value, "firstOctave")) out.first_octave = saturating_i32(std::floor(*first));
  if (const json* amplitudes = find_member(value, "amplitudes"); amplitudes && amplitudes->is_array()) {
    out.amplitudes.reserve(amplitudes->size());
    // An entry that is not a number becomes 0.0 instead of being dropped, so later amplitudes keep
    // their position: [1, "x", 2] gives 1, 0, 2.
    for (const json& a : *amplitudes) out.amplitudes.push_back(json_number(a).value_or(0.0));
  }
  return out;
}

// "cave" and ":cave" both become "minecraft:cave", while "other:cave" stays as it is. Ids have to
// be in this one form for equal names to compare equal.
std::string normalize_id(std::string_view id) {
  const auto colon = id.find(':');
  if (colon == std::string_view::npos) return "minecraft:" + std::string(id);
  if (colon == 0) return "minecraft:" + std::string(id.substr(1));
  return std::string(id);
}

DfPtr constant_zero() { return constant(0.0, 0.0, 0.0); }

bool is_plain_constant(const Df& node) {
  if (node.kind() != DfKind::Constant) return false;
  // The placeholders (beardifier, blend offset and alpha) carry wider bounds
  // than their value; the game does not count them as constants.
  const auto& c = node.as<df::Constant>();
  // Compares bit patterns, so 0.0 and -0.0 count as different and a NaN constant still matches its
  // own bounds.
  return double_bits(c.min) == double_bits(c.value) && double_bits(c.max) == double_bits(c.value);
}

// Min and Max always answer false, and a null operand counts as not constant.
bool has_constant_operand(TwoArgsOp op, const DfPtr& argument1, const DfPtr& argument2) {
  if (op != TwoArgsOp::Add && op != TwoArgsOp::Mul) return false;
  return (argument1 && is_plain_constant(*argument1)) || (argument2 && is_plain_constant(*argument2));
}

DfPtr end_islands(std::int64_t seed) {
  LegacyRandom random(seed);
  // Must come before create, which is handed the generator in the state this call leaves; swapping
  // them would change the islands for a given seed.
  random.consume(17292);
  return make_df(df::EndIslands{std::make_shared<const SimplexNoise>(SimplexNoise::create(random))});
}

std::expected<DfPtr, std::string> parse_df(const json& value) {
  // A fresh context starts this parse, and it is dropped on return, so unknown types are not
  // reported to the caller.
  ParseContext context;
  return parse_df(value, context);
}

std::expected<DfPtr, std::string> parse_df(const json& value, ParseContext& context) {
  // Numbers and strings are leaves and are accepted before the depth check, so they may still
  // stand at the deepest level. A bare number becomes a plain constant, with both bounds equal to
  // the value.
  if (auto number = json_number(value)) return constant(*number, *number, *number);
  if (value.is_string()) return make_df(df::Reference{normalize_id(value.get_ref<const std::string&>())});
  if (context.depth >= kMaxGraphDepth) {
    return std::unexpected("density function is nested deeper than " + std::to_string(kMaxGraphDepth) + " levels");
  }
  // Raised for the children and lowered again on success and on error alike, so depth counts
  // nesting and not nodes: two siblings start from the same depth.
  ++context.depth;
  auto result = parse_object(value, context);
  --context.depth;
  return result;
}

}  // namespace strandel::worldgen
