/*
 * Turns the JSON of a "moredfs:" density function into an evaluator node. parse_mdf picks the node
 * by name, from two tables for plain arithmetic and from small helpers for most of the rest, and
 * children are parsed with the same ParseContext, so nested functions recurse. Errors travel up as
 * strings and the first one ends the parse. An unknown name is not an error: it is warned about,
 * recorded and replaced by a placeholder node. Number fields are lenient and take a default when
 * the JSON holds something else, while image frames must pass size limits and match their length
 * exactly.
 */
#include "worldgen_core/extended_kinds.hpp"

#include <zlib.h>

#include <algorithm>
#include <cstdio>
#include <limits>
#include <set>

#include "common/hash.hpp"
#include "common/sync.hpp"
#include "worldgen_core/parse.hpp"

namespace strandel::worldgen {

namespace {

using Parsed = std::expected<DfPtr, std::string>;

// Starts every error text of decode_tessellation_frame, so the message names the node that failed.
constexpr std::string_view kTessellation = "single_channel_image_tessellation: ";

// Functions of one child stored under "argument". A function whose child has another key, such as
// "reciprocal", cannot be a row here and gets its own branch in parse_mdf.
constexpr std::pair<std::string_view, UnaryOp> kUnary[] = {
    {"negate", UnaryOp::Negate}, {"sqrt", UnaryOp::Sqrt},     {"ceil", UnaryOp::Ceil},
    {"floor", UnaryOp::Floor},   {"round", UnaryOp::Round},   {"signum", UnaryOp::Signum},
    {"acos", UnaryOp::Acos},     {"asin", UnaryOp::Asin},     {"atan", UnaryOp::Atan},
    {"cos", UnaryOp::Cos},       {"sin", UnaryOp::Sin},       {"tan", UnaryOp::Tan},
    {"cosh", UnaryOp::Cosh},     {"sinh", UnaryOp::Sinh},     {"tanh", UnaryOp::Tanh},
    {"cbrt", UnaryOp::Cbrt},     {"sigmoid", UnaryOp::Sigmoid}, {"ln", UnaryOp::Ln},
    {"log2", UnaryOp::Log2},     {"log2_floor", UnaryOp::Log2Floor},
};

// Ties a two-operand function to the JSON keys of its operands. The order matters: `first` becomes
// the left operand of MathDyadic and `second` the right one, so swapping them would turn a / b
// into b / a.
struct DyadicForm {
  std::string_view name;
  DyadicOp op;
  std::string_view first, second;
};
constexpr DyadicForm kDyadic[] = {
    {"div", DyadicOp::Div, "numerator", "denominator"},
    {"floor_div", DyadicOp::FloorDiv, "numerator", "denominator"},
    {"mod", DyadicOp::Mod, "numerator", "denominator"},
    {"floor_mod", DyadicOp::FloorMod, "numerator", "denominator"},
    {"ieee_rem", DyadicOp::IeeeRem, "numerator", "denominator"},
    {"rem", DyadicOp::Rem, "numerator", "denominator"},
    {"subtract", DyadicOp::Subtract, "argument1", "argument2"},
    {"power", DyadicOp::Power, "base", "exponent"},
    {"log", DyadicOp::Log, "argument", "base"},
};

DfPtr coordinate(Axis axis) { return make_df(df::Coordinate{axis}); }

// Reads the children in the order given; the first failure wins.
template <std::size_t N>
std::expected<std::array<DfPtr, N>, std::string> children_of(const json& object, ParseContext& context,
                                                            const std::array<std::string_view, N>& keys) {
  // Filled in key order, so out[i] belongs to keys[i] and callers can pick operands by position.
  std::array<DfPtr, N> out;
  for (std::size_t i = 0; i < N; ++i) {
    auto child = parse_child(object, keys[i], context);
    if (!child) return std::unexpected(std::move(child.error()));
    out[i] = std::move(*child);
  }
  return out;
}

// Keeps the order of the JSON array and stops at the first element that fails. An empty array
// gives an empty list, not an error.
std::expected<std::vector<DfPtr>, std::string> parse_array(const json& array, ParseContext& context) {
  std::vector<DfPtr> out;
  out.reserve(array.size());
  for (const json& element : array) {
    auto node = parse_df(element, context);
    if (!node) return std::unexpected(std::move(node.error()));
    out.push_back(std::move(*node));
  }
  return out;
}

// Raises 0 and negative sizes to 1. Since int_field gives 0 for a missing or unusable member, such
// a size also ends up as 1, and products of two sizes stay positive.
std::int32_t at_least_one(std::int32_t v) { return v < 2 ? 1 : v; }

// Only "minkowski" is refused. A missing or malformed metric and any name not compared here fall
// through to Euclidean without a message.
std::expected<DistanceMetric, std::string> read_metric(const json& object) {
  const json* metric = find_member(object, "distance_metric");
  const json* type = metric && metric->is_object() ? find_member(*metric, "type") : nullptr;
  if (!type || !type->is_string()) return DistanceMetric::Euclidean;
  const std::string& name = type->get_ref<const std::string&>();
  if (name == "chebyshev") return DistanceMetric::Chebyshev;
  if (name == "manhattan") return DistanceMetric::Manhattan;
  if (name == "minkowski") {
    return std::unexpected(std::string("MDF distance metric 'minkowski' uses Math.pow and is gated in the native sampler"));
  }
  return DistanceMetric::Euclidean;
}

// The metric is read first, so an unsupported one is reported before any point is parsed. The two
// lists may differ in length; nothing here compares them.
Parsed parse_distance(const json& object, ParseContext& context) {
  auto metric = read_metric(object);
  if (!metric) return std::unexpected(std::move(metric.error()));
  auto points1 = parse_point_list(object, "points1", "point1", context);
  if (!points1) return std::unexpected(std::move(points1.error()));
  auto points2 = parse_point_list(object, "points2", "point2", context);
  if (!points2) return std::unexpected(std::move(points2.error()));
  return make_df(df::Distance{*metric, std::move(*points1), std::move(*points2)});
}

// "from" and "to" are shared fallbacks, used for both the coordinate range and the value range.
// With only {"from": 5, "to": 9} the range is 5 to 9 and the values are also 5 to 9. With no
// numbers at all, -30000000 to 30000000 maps to 0 to 1.
Parsed parse_clamped_gradient(const json& object, Axis axis) {
  const std::string_view from_key = axis == Axis::X ? "from_x" : "from_z";
  const std::string_view to_key = axis == Axis::X ? "to_x" : "to_z";
  const auto from = read_number(object, "from");
  const auto to = read_number(object, "to");
  return make_df(df::ClampedGradient{
      axis,
      read_number(object, from_key).value_or(from.value_or(-30000000.0)),
      read_number(object, to_key).value_or(to.value_or(30000000.0)),
      read_number(object, "from_value").value_or(from.value_or(0.0)),
      read_number(object, "to_value").value_or(to.value_or(1.0)),
  });
}

// The cell list is optional and becomes empty when it is missing or not an array. Its length is
// not compared with x_size * z_size here, so the node can hold fewer or more cells than the grid
// has places.
Parsed parse_spiral(const json& object, ParseContext& context) {
  std::vector<DfPtr> cells;
  if (const json* args = find_member(object, "grid_cell_args"); args && args->is_array()) {
    auto parsed = parse_array(*args, context);
    if (!parsed) return std::unexpected(std::move(parsed.error()));
    cells = std::move(*parsed);
  }
  const std::int32_t x_size = at_least_one(int_field(object, "x_size"));
  const std::int32_t z_size = at_least_one(int_field(object, "z_size"));
  const std::int32_t spacing = at_least_one(int_field(object, "spacing"));
  auto out_of_bounds = parse_child(object, "out_of_bounds_argument", context);
  if (!out_of_bounds) return out_of_bounds;
  return make_df(df::GappedGridSquareSpiral{x_size, z_size, spacing, std::move(*out_of_bounds), std::move(cells)});
}

Parsed parse_tessellation(const json& object) {
  const std::int32_t x_size = at_least_one(int_field(object, "x_size"));
  const std::int32_t z_size = at_least_one(int_field(object, "z_size"));
  // The sizes are raised to at least 1 before this call, so the frame is checked against the same
  // dimensions the node stores. With x_size 3 and no z_size, the frame must hold exactly 3 bytes.
  auto frame = decode_tessellation_frame(object, x_size, z_size);
  if (!frame) return std::unexpected(std::move(frame.error()));
  return make_df(df::ImageTessellation{x_size, z_size, std::move(*frame)});
}

Parsed parse_shift(const json& object, ParseContext& context) {
  auto argument = parse_child(object, "argument", context);
  if (!argument) return argument;
  std::array<DfPtr, 3> shifts;
  const std::string_view keys[] = {"shift_x", "shift_y", "shift_z"};
  for (std::size_t i = 0; i < 3; ++i) {
    // A missing shift is the number 0.
    const json* member = find_member(object, keys[i]);
    // Parsed(...) gives both arms of the conditional the same type. A shift that is present but
    // does not parse is still an error; only an absent one becomes zero.
    auto shift = member ? parse_df(*member, context) : Parsed(constant_zero());
    if (!shift) return shift;
    shifts[i] = std::move(*shift);
  }
  return make_df(df::ShiftedArgument{std::move(*argument), std::move(shifts[0]), std::move(shifts[1]),
                                     std::move(shifts[2])});
}

// Each axis yields a step and a direction function. An axis left out of the JSON contributes step
// 0 and the constant zero, so the node always carries three complete components.
Parsed parse_derivative(const json& object, ParseContext& context) {
  auto argument = parse_child(object, "argument", context);
  if (!argument) return argument;
  std::array<std::pair<std::int32_t, DfPtr>, 3> components;
  const std::string_view keys[] = {"component_x", "component_y", "component_z"};
  for (std::size_t i = 0; i < 3; ++i) {
    auto component = parse_derivative_component(object, keys[i], context);
    if (!component) return std::unexpected(std::move(component.error()));
    components[i] = std::move(*component);
  }
  // Bound by reference, so the moves below take the directions out of the array instead of copying
  // them.
  auto& [x, y, z] = components;
  return make_df(df::Derivative{std::move(*argument), x.first, y.first, z.first, std::move(x.second),
                                std::move(y.second), std::move(z.second)});
}

// Inflates one zlib stream, producing at most limit bytes.
std::expected<std::vector<std::uint8_t>, std::string> inflate_capped(const std::vector<std::uint8_t>& input,
                                                                     std::size_t limit) {
  // The zeroed struct matters: zlib reads the allocator fields in inflateInit, and null there
  // selects its default allocators.
  z_stream stream{};
  if (inflateInit(&stream) != Z_OK) return std::unexpected(std::string("zlib could not start"));
  // Frees zlib's state on every return below. It is declared after inflateInit has succeeded, so
  // it never ends a stream that was not started.
  struct End {
    z_stream& s;
    ~End() { inflateEnd(&s); }
  } end{stream};
  std::vector<std::uint8_t> out;
  std::size_t offset = 0;  // input consumed so far
  constexpr std::size_t kChunk = 1u << 16;
  for (;;) {
    // Grow the output as it is produced, never past the limit.
    const std::size_t room = std::min(kChunk, limit - out.size());
    if (room == 0) return out;  // the caller sees the over-long frame
    const std::size_t before = out.size();
    out.resize(before + room);
    const std::size_t in_left = input.size() - offset;
    stream.next_in = const_cast<Bytef*>(input.data() + offset);
    // avail_in is a uInt and may be narrower than size_t, so very long input is offered in pieces.
    // The pointers are set again in each round because resizing `out` can move its storage.
    stream.avail_in = static_cast<uInt>(std::min<std::size_t>(in_left, std::numeric_limits<uInt>::max()));
    stream.next_out = out.data() + before;
    stream.avail_out = static_cast<uInt>(room);
    const uInt offered = stream.avail_in;
    const int rc = inflate(&stream, Z_NO_FLUSH);
    // avail_in now holds what zlib left unread, so the difference is what this round consumed.
    offset += offered - stream.avail_in;
    // Cuts off the part of this round's room that was not written, so out.size() is the true
    // number of bytes produced.
    out.resize(before + (room - stream.avail_out));
    // Bytes after the end of the stream are ignored.
    if (rc == Z_STREAM_END) return out;
    if (rc == Z_NEED_DICT) return std::unexpected(std::string("the stream needs a preset dictionary"));
    if (rc == Z_DATA_ERROR || rc == Z_MEM_ERROR || rc == Z_STREAM_ERROR) {
      return std::unexpected(std::string(stream.msg ? stream.msg : "invalid compressed data"));
    }
    // No progress with room left: the input ran out before the stream's end.
    if (rc == Z_BUF_ERROR) return std::unexpected(std::string("the stream ends early"));
  }
}

}  // namespace

std::int32_t int_field(const json& object, std::string_view key) {
  const json* member = find_member(object, key);
  if (!member) return 0;
  // Unsigned numbers must be tested first, because is_number_integer is true for them too. Read as
  // a signed 64-bit value, 18446744073709551615 would become -1 and seem to fit.
  if (member->is_number_unsigned()) {
    const auto v = member->get<std::uint64_t>();
    // Out-of-range numbers become 0 rather than the nearest limit: 2147483647 is kept, 2147483648
    // gives 0.
    return v <= static_cast<std::uint64_t>(std::numeric_limits<std::int32_t>::max()) ? static_cast<std::int32_t>(v) : 0;
  }
  if (member->is_number_integer()) {
    const auto v = member->get<std::int64_t>();
    const bool fits = v >= std::numeric_limits<std::int32_t>::min() && v <= std::numeric_limits<std::int32_t>::max();
    return fits ? static_cast<std::int32_t>(v) : 0;
  }
  return 0;
}

double mdf_read_number(const json& object, std::string_view key, double fallback) {
  return read_number(object, key).value_or(fallback);
}

std::expected<std::vector<DfPtr>, std::string> parse_point_list(const json& object, std::string_view plural,
                                                                std::string_view singular, ParseContext& context) {
  const json* member = find_member(object, plural);
  if (!member) member = find_member(object, singular);
  // The singular key must hold an array as well; a bare number or object there gives an empty
  // list, not an error.
  if (!member || !member->is_array()) return std::vector<DfPtr>{};
  return parse_array(*member, context);
}

std::expected<std::pair<std::int32_t, DfPtr>, std::string> parse_derivative_component(const json& object,
                                                                                     std::string_view key,
                                                                                     ParseContext& context) {
  const json* member = find_member(object, key);
  if (!member || !member->is_object()) return std::pair{0, constant_zero()};
  auto direction = parse_child(*member, "direction", context);
  if (!direction) return std::unexpected(std::move(direction.error()));
  // A component object without a usable "step" keeps its direction and gets step 0.
  return std::pair{int_field(*member, "step"), std::move(*direction)};
}

bool warn_unsupported_mdf(std::string_view name) {
  // Shared by the whole process, so a name met in several parses is still reported once. Access
  // goes through the lock because parses may run on different threads.
  static Guarded<std::set<std::string, std::less<>>> warned;
  auto names = warned.lock();
  if (!names) return false;
  // emplace reports true only for a name not yet in the set, so the insertion itself decides who
  // prints.
  if (!(*names)->emplace(name).second) return false;
  const std::string_view status =
      name == "value_noise" || name == "voronoi_cells" ? "not implemented yet" : "unknown";
  std::string line = "[qrn] MDF node 'moredfs:" + std::string(name) + "' is " + std::string(status) +
                     " and computes 0; terrain using it is not accurate.\n";
  // Written by length in one call, so the name taken from the JSON is never read as a format
  // string.
  std::fwrite(line.data(), 1, line.size(), stderr);
  return true;
}

// Both sizes must be at least 1, which parse_tessellation ensures. The cheap limits come first, so
// an oversized request is refused before memory is spent on decoding.
std::expected<ByteFrame, std::string> decode_tessellation_frame(const json& object, std::int32_t x_size,
                                                                std::int32_t z_size) {
  const json* data = find_member(object, "deflated_frame_data");
  if (!data || !data->is_string()) return std::unexpected(std::string(kTessellation) + "deflated_frame_data missing");
  // Widened before multiplying: 65536 * 65536 is 4294967296, which does not fit in 32 bits. A
  // frame of 16384 * 16384 is 268435456 bytes and just meets the limit below.
  const std::int64_t expected = static_cast<std::int64_t>(x_size) * z_size;
  if (expected > kMaxTessellationFrame) {
    return std::unexpected(std::string(kTessellation) + "a frame of " + std::to_string(expected) +
                           " bytes is larger than the " + std::to_string(kMaxTessellationFrame) + " bytes allowed");
  }
  const std::string& text = data->get_ref<const std::string&>();
  if (text.size() > kMaxTessellationText) {
    return std::unexpected(std::string(kTessellation) + "bad base64 (longer than " +
                           std::to_string(kMaxTessellationText) + " characters)");
  }
  auto compressed = base64_decode(text);
  if (!compressed) return std::unexpected(std::string(kTessellation) + "bad base64 (" + compressed.error() + ")");
  // The extra byte has two uses. It exposes a stream that is too long, and it leaves room in the
  // last round for zlib to reach the end of a stream of the right length.
  auto frame = inflate_capped(*compressed, static_cast<std::size_t>(expected) + 1);
  if (!frame) return std::unexpected(std::string(kTessellation) + "inflate failed (" + frame.error() + ")");
  const auto found = static_cast<std::int64_t>(frame->size());
  if (found != expected) {
    // Inflation stops at expected + 1, so the real length of a longer stream is unknown. For a 16
    // by 16 frame the text says "more than 256", while a short one gives its exact count.
    const std::string found_text = found > expected ? "more than " + std::to_string(expected) : std::to_string(found);
    return std::unexpected(std::string(kTessellation) + "expected " + std::to_string(expected) +
                           " bytes of frame data, found " + found_text);
  }
  return std::make_shared<const std::vector<std::uint8_t>>(std::move(*frame));
}

std::expected<DfPtr, std::string> parse_mdf(std::string_view name, const json& object, ParseContext& context) {
  if (name == "x") return coordinate(Axis::X);
  if (name == "y") return coordinate(Axis::Y);
  if (name == "z") return coordinate(Axis::Z);
  if (name == "x_clamped_gradient") return parse_clamped_gradient(object, Axis::X);
  if (name == "z_clamped_gradient") return parse_clamped_gradient(object, Axis::Z);
  for (const auto& [key, op] : kUnary) {
    if (name != key) continue;
    auto argument = parse_child(object, "argument", context);
    if (!argument) return argument;
    return make_df(df::MathUnary{op, std::move(*argument)});
  }
  // Uses the unary node like the table above, but its child is stored under "denominator".
  if (name == "reciprocal") {
    auto denominator = parse_child(object, "denominator", context);
    if (!denominator) return denominator;
    return make_df(df::MathUnary{UnaryOp::Reciprocal, std::move(*denominator)});
  }
  for (const auto& form : kDyadic) {
    if (name != form.name) continue;
    auto operands = children_of<2>(object, context, {form.first, form.second});
    if (!operands) return std::unexpected(std::move(operands.error()));
    return make_df(df::MathDyadic{form.op, std::move((*operands)[0]), std::move((*operands)[1])});
  }
  // The angle uses z as the first operand and x as the second. It is built from coordinates alone,
  // so nothing in the JSON object is read.
  if (name == "polar_coords") return make_df(df::MathDyadic{DyadicOp::Atan2, coordinate(Axis::Z), coordinate(Axis::X)});
  if (name == "distance") return parse_distance(object, context);
  if (name == "radius") {
    // The same node as "distance", with fixed coordinates as the first list and an empty second
    // list.
    return make_df(df::Distance{DistanceMetric::Euclidean, {coordinate(Axis::X), coordinate(Axis::Z)}, {}});
  }
  if (name == "radius_3d") {
    return make_df(df::Distance{
        DistanceMetric::Euclidean, {coordinate(Axis::X), coordinate(Axis::Y), coordinate(Axis::Z)}, {}});
  }
  if (name == "dot_product") {
    auto points1 = parse_point_list(object, "points1", "point1", context);
    if (!points1) return std::unexpected(std::move(points1.error()));
    auto points2 = parse_point_list(object, "points2", "point2", context);
    if (!points2) return std::unexpected(std::move(points2.error()));
    return make_df(df::DotProduct{std::move(*points1), std::move(*points2)});
  }
  if (name == "or_else") {
    auto operands = children_of<2>(object, context, {"argument", "fallback"});
    if (!operands) return std::unexpected(std::move(operands.error()));
    return make_df(df::OrElse{std::move((*operands)[0]), std::move((*operands)[1])});
  }
  if (name == "clamp") {
    auto input = parse_child(object, "argument", context);
    if (!input) return input;
    // The bounds default to 0 and 1 separately, and their order is not checked: a lone "min" of 2
    // gives the bounds 2 and 1.
    return make_df(df::Clamp{mdf_read_number(object, "min", 0.0), mdf_read_number(object, "max", 1.0),
                             std::move(*input)});
  }
  if (name == "shift") return parse_shift(object, context);
  // Debugging wrappers of the mod: the wrapped function itself.
  if (name == "resolver" || name == "profiler") return parse_child(object, "argument", context);
  if (name == "gradient_magnitude") {
    auto argument = parse_child(object, "argument", context);
    if (!argument) return argument;
    // A step that is missing or not an integer becomes 0.
    return make_df(df::GradientMagnitude{int_field(object, "step_x"), int_field(object, "step_y"),
                                         int_field(object, "step_z"), std::move(*argument)});
  }
  if (name == "derivative") return parse_derivative(object, context);
  if (name == "gapped_grid_square_spiral") return parse_spiral(object, context);
  if (name == "single_channel_image_tessellation") return parse_tessellation(object);
  warn_unsupported_mdf(name);
  // Unlike the warning, this is recorded at every occurrence, so the list can hold the same name
  // several times.
  if (context.unknown_types) context.unknown_types->push_back("moredfs:" + std::string(name));
  // Returned as a success so the surrounding tree still parses. The children of the unknown node
  // are not looked at.
  return make_df(df::Unsupported{});
}

}  // namespace strandel::worldgen
