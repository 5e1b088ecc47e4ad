/*
 * Parses JSON text under size and nesting limits and words the errors that callers pass on.
 * parse_json_locating settles both limits before the library sees the text and turns its
 * exceptions into a JsonFault; parse_json keeps only that fault's message. Stripping line comments
 * works on raw text and has to come before parsing, which takes strict JSON. The value
 * descriptions serve the typed readers in the header.
 */
#include "common/json.hpp"

#include <algorithm>

#include <fmt/format.h>

namespace strandel {

namespace {
// Deepest bracket nesting of the text, strings skipped. A cheap scan before
// parsing, so that hostile nesting never reaches recursive code.
int max_nesting(std::string_view text) {
  // [{"a":[]}] gives 3. Bracket kinds are not matched, and a stray closer takes depth below zero;
  // the parser refuses such text anyway.
  int depth = 0, deepest = 0;
  bool in_string = false, escaped = false;
  for (char c : text) {
    if (in_string) {
      if (escaped) escaped = false;
      else if (c == '\\') escaped = true;
      else if (c == '"') in_string = false;
      continue;
    }
    if (c == '"') in_string = true;
    else if (c == '[' || c == '{') deepest = std::max(deepest, ++depth);
    else if (c == ']' || c == '}') --depth;
  }
  return deepest;
}
}  // namespace

std::optional<std::string> json_limits_refusal(std::string_view text, JsonLimits limits) {
  // Size comes first, so the nesting scan never walks a text over the byte limit. A text exactly
  // at either limit passes.
  if (text.size() > limits.max_bytes) return fmt::format("JSON text is larger than {} bytes", limits.max_bytes);
  if (max_nesting(text) > limits.max_depth)
    return fmt::format("JSON text is nested deeper than {} levels", limits.max_depth);
  return std::nullopt;
}

std::expected<json, JsonFault> parse_json_locating(std::string_view text, JsonLimits limits) {
  if (text.size() > limits.max_bytes) {
    return std::unexpected(JsonFault{JsonFault::Kind::too_large, *json_limits_refusal(text, limits)});
  }
  // With the size already accepted, a refusal here can only be about nesting, hence too_deep.
  if (auto refusal = json_limits_refusal(text, limits)) {
    return std::unexpected(JsonFault{JsonFault::Kind::too_deep, std::move(*refusal)});
  }
  try {
    return json::parse(text.begin(), text.end());
  } catch (const json::parse_error& e) {
    // The parser names the byte it stopped at; the place is the character
    // there, or just past the end.
    const std::string_view before = text.substr(0, std::min(text.size(), e.byte > 0 ? e.byte - 1 : 0));
    const std::size_t line_start = before.rfind('\n') == std::string_view::npos ? 0 : before.rfind('\n') + 1;
    std::size_t column = 1;
    // UTF-8 continuation bytes add nothing, so a multi-byte character is one column.
    for (std::size_t i = line_start; i < before.size(); ++i) column += (static_cast<unsigned char>(before[i]) & 0xC0) != 0x80;
    const auto line = static_cast<std::size_t>(std::count(before.begin(), before.end(), '\n')) + 1;
    return std::unexpected(JsonFault{JsonFault::Kind::syntax, e.what(), line, column});
  } catch (const json::exception& e) {
    // Other library errors, such as a number too large for a double, name no byte, so line and
    // column stay 0.
    return std::unexpected(JsonFault{JsonFault::Kind::syntax, e.what()});
  }
}

std::expected<json, std::string> parse_json(std::string_view text, JsonLimits limits) {
  auto value = parse_json_locating(text, limits);
  if (!value) return std::unexpected(std::move(value.error().message));
  return std::move(*value);
}

std::string strip_json_line_comments(std::string_view text) {
  std::string out;
  out.reserve(text.size());
  bool in_string = false, escaped = false;
  for (std::size_t i = 0; i < text.size(); ++i) {
    char c = text[i];
    if (in_string) {
      if (escaped) escaped = false;
      else if (c == '\\') escaped = true;
      else if (c == '"') in_string = false;
      out.push_back(c);
      continue;
    }
    // Tested before the quote below, so a quote inside a comment cannot open a string.
    if (c == '/' && i + 1 < text.size() && text[i + 1] == '/') {
      std::size_t end = text.find('\n', i);
      if (end == std::string_view::npos) break;
      // end is at least i + 2, so this cannot wrap. In "1 // x\n2" i goes from 2 to 5, and the
      // loop's increment lands on the line feed at 6.
      i = end - 1;  // the line feed itself is copied next round
      continue;
    }
    if (c == '"') in_string = true;
    out.push_back(c);
  }
  return out;
}

std::string describe_json_value(const json& value) {
  switch (value.type()) {
    case json::value_t::null: return "null";
    case json::value_t::boolean: return fmt::format("boolean `{}`", value.get<bool>());
    case json::value_t::number_integer: return fmt::format("integer `{}`", value.get<std::int64_t>());
    case json::value_t::number_unsigned: return fmt::format("integer `{}`", value.get<std::uint64_t>());
    case json::value_t::number_float: return fmt::format("floating point `{}`", value.get<double>());
    case json::value_t::string: return "string " + json(value.get<std::string>()).dump();
    case json::value_t::array: return "sequence";
    case json::value_t::object: return "map";
    default: return "value";
  }
}

std::string json_type_error(const json& value, std::string_view expected) {
  return fmt::format("invalid type: {}, expected {}", describe_json_value(value), expected);
}

}  // namespace strandel
