/*
 * Returns the first entry whose path matches exactly; the bytes stay shared, not copied.
 */
#include "common/embedded.hpp"

namespace strandel {

std::optional<EmbeddedFile> find_embedded(std::span<const EmbeddedFile> table, std::string_view path) {
  for (const auto& file : table) {
    if (file.path == path) return file;
  }
  return std::nullopt;
}

}  // namespace strandel
