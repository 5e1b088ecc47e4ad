/*
 * Bridges the TOML library and the JSON values used elsewhere: parse_toml turns the parser's
 * exception into an error text, find_toml_value collects nodes by key, and toml_to_json converts a
 * node with all it contains. Found pointers lead into the parsed document, which has to outlive
 * them.
 */
#include "streams_reflowing/toml_values.hpp"

#include <cmath>
#include <sstream>

#include <fmt/format.h>

namespace strandel::streams_reflowing {

std::expected<toml::table, std::string> parse_toml(std::string_view text) {
  try {
    return toml::parse(text);
  } catch (const toml::parse_error& error) {
    const auto& begin = error.source().begin;
    return std::unexpected(fmt::format("{} at line {} column {}", error.description(), begin.line, begin.column));
  }
}

void find_toml_value(const toml::node& value, std::string_view key, std::vector<const toml::node*>& found) {
  const toml::table* table = value.as_table();
  if (!table) return;
  for (const auto& [member_key, member] : *table) {
    // With x under both [a] and [b], a search for x adds two pointers, which is how config_values
    // notices a duplicate.
    if (member_key.str() == key) found.push_back(&member);
    // The search goes on below a match, so a table named like the key is both listed and searched.
    find_toml_value(member, key, found);
  }
}

json toml_to_json(const toml::node& value) {
  if (auto* text = value.as_string()) return text->get();
  if (auto* integer = value.as_integer()) return integer->get();
  if (auto* decimal = value.as_floating_point()) {
    const double v = decimal->get();
    // JSON has no notation for infinity or NaN.
    return std::isfinite(v) ? json(v) : json(nullptr);
  }
  if (auto* flag = value.as_boolean()) return flag->get();
  if (auto* array = value.as_array()) {
    json out = json::array();
    for (const auto& element : *array) out.push_back(toml_to_json(element));
    return out;
  }
  if (auto* table = value.as_table()) {
    json out = json::object();
    for (const auto& [key, member] : *table) out[std::string(key.str())] = toml_to_json(member);
    return out;
  }
  // Dates and times: none of the settings holds one; keep their TOML text.
  std::ostringstream text;
  value.visit([&](const auto& node) { text << node; });
  return text.str();
}

}  // namespace strandel::streams_reflowing
