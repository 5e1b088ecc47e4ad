#pragma once
// Property lists as blockstate variant keys and block states write them:
// "name=value" pieces joined by ",", names unique.

#include <map>
#include <optional>
#include <string>
#include <string_view>

namespace strandel {

using BlockProperties = std::map<std::string, std::string>;

// Empty text is the empty map; a piece without "=", an empty name or value,
// or a repeated name makes the whole text invalid.
std::optional<BlockProperties> selector_properties(std::string_view text);

// The game's variant rule: every property the key names is present in the
// state with the same value; the state's other properties are ignored.
bool properties_include(const BlockProperties& state, const BlockProperties& key);

}  // namespace strandel
