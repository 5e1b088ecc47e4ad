#pragma once
// Small text rules shared by the pre-generation files: line splitting, jar
// names, mod file names that may be joined under a folder, byte order.

#include <filesystem>
#include <string>
#include <string_view>
#include <vector>

namespace strandel::pregen {

// Lines end at a line feed; a carriage return just before it is dropped; a
// last line without a line feed counts.
std::vector<std::string_view> split_lines(std::string_view text);

// An entry name (lossy UTF-8) that ends with ".jar" once lower-cased in ASCII.
bool is_jar_name(std::string_view name);
std::string ascii_lower(std::string_view text);

// A name with "/", "\" or ".." anywhere must never be joined under a folder.
bool unsafe_mod_file_name(std::string_view name);

// A directory entry's name as text (invalid UTF-8 replaced by U+FFFD).
std::string entry_name(const std::filesystem::path& path);

// Why a folder the user named cannot be read: "<what> folder is a link loop
// (too many levels of links): <path>" when its links lead round in a loop,
// else "<what> folder does not exist: <path>".
std::string missing_folder_text(std::string_view what, const std::filesystem::path& folder);

// Comparison of UTF-8 bytes as unsigned values; sort_by_bytes is stable.
bool bytes_less(std::string_view a, std::string_view b);
void sort_by_bytes(std::vector<std::string>& names);

}  // namespace strandel::pregen
