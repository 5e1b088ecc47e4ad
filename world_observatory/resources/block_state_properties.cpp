/*
 * Turns comma-joined property text into a map and tests whether one map is contained in another;
 * used together, they decide whether a variant key applies to a block state.
 */
#include "world_observatory/resources/block_state_properties.hpp"

namespace strandel {

std::optional<BlockProperties> selector_properties(std::string_view text) {
  BlockProperties properties;
  if (text.empty()) return properties;
  std::size_t start = 0;
  while (true) {
    const auto comma = text.find(',', start);
    const auto piece = text.substr(start, comma == std::string_view::npos ? std::string_view::npos : comma - start);
    const auto eq = piece.find('=');
    if (eq == std::string_view::npos) return std::nullopt;
    const auto name = piece.substr(0, eq), value = piece.substr(eq + 1);
    if (name.empty() || value.empty() || !properties.emplace(name, value).second) return std::nullopt;
    // Tested after the piece is stored, so the last piece is kept. "a=1," leaves an empty piece
    // after the comma, which has no "=" and fails.
    if (comma == std::string_view::npos) return properties;
    start = comma + 1;
  }
}

bool properties_include(const BlockProperties& state, const BlockProperties& key) {
  // An empty key has nothing to contradict, so it matches any state.
  for (const auto& [name, value] : key) {
    const auto it = state.find(name);
    if (it == state.end() || it->second != value) return false;
  }
  return true;
}

}  // namespace strandel
