#pragma once
// Reading values out of a parsed TOML tree as the configuration reader needs
// them. Kept apart from profile.hpp so that only this module's sources pull in
// the TOML library's headers.

#include <expected>
#include <string>
#include <string_view>
#include <vector>

#include <toml++/toml.h>

#include "common/json.hpp"

namespace strandel::streams_reflowing {

// The document, or the parser's fault followed by " at line L column C".
std::expected<toml::table, std::string> parse_toml(std::string_view text);

// Appends every value in the table tree under `value` whose key equals `key`,
// depth first. Arrays are not searched; inline tables are tables.
void find_toml_value(const toml::node& value, std::string_view key, std::vector<const toml::node*>& found);

// Strings, integers, booleans, arrays and tables as themselves; a float as a
// number (null when infinite or NaN); dates and times as their TOML text.
json toml_to_json(const toml::node& value);

}  // namespace strandel::streams_reflowing
