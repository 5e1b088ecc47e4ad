#pragma once
// Paths and texts as source profiles name them. Paths are compared and taken
// apart by components: repeated separators and "." components (except a
// leading one) do not count, ".." is kept as it is, and a trailing separator
// is ignored, so "a//b/./c/" names the same components as "a/b/c".

#include <filesystem>
#include <optional>
#include <string>
#include <string_view>
#include <vector>

#include "common/text.hpp"

namespace strandel {

// Unicode White_Space trimmed from both ends of UTF-8 text.
std::string_view trim_unicode_white_space(std::string_view text);
std::string_view trim_start_unicode_white_space(std::string_view text);

// An archive entry name split at every "/"; empty parts stay.
std::vector<std::string_view> split_at_slashes(std::string_view name);

// path_text (common/text.hpp) with every backslash turned into a forward slash.
std::string normalized_path_text(const std::filesystem::path& path);

// "/" for a root, then the other components; "." only when it leads.
std::vector<std::string_view> path_components(std::string_view path);
bool same_components(const std::filesystem::path& a, const std::filesystem::path& b);

// The last component when it is a name (not a root, "." or ".."), as bytes.
std::optional<std::string> file_name_of(const std::filesystem::path& path);
// The text after the last dot of the file name; none when the name has no
// dot or its only dot is its first character.
std::optional<std::string> extension_of(const std::filesystem::path& path);
// The file name without the part from its last dot on (see extension_of).
std::optional<std::string> file_stem_of(const std::filesystem::path& path);
// The path without its last component; none for a root or an empty path.
// A single name has the empty path as parent.
std::optional<std::filesystem::path> parent_of(const std::filesystem::path& path);

// True when the extension is valid UTF-8 and equals one of the given ones
// ignoring ASCII case.
bool has_extension_ignoring_case(const std::filesystem::path& path, std::initializer_list<std::string_view> extensions);
bool equals_ignoring_ascii_case(std::string_view a, std::string_view b);

}  // namespace strandel
