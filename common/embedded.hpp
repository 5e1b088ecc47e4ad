#pragma once
// Files carried inside the program (the page, the vanilla worldgen data).

#include <cstddef>
#include <cstdint>
#include <optional>
#include <span>
#include <string_view>

namespace strandel {

struct EmbeddedFile {
  std::string_view path;  // relative to the embedded root, forward slashes
  std::span<const unsigned char> bytes;
};

// Finds a file by its exact relative path.
std::optional<EmbeddedFile> find_embedded(std::span<const EmbeddedFile> table, std::string_view path);

}  // namespace strandel
