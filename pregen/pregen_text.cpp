/*
 * Splits text and tests, lower-cases and orders names byte by byte without a locale, so the
 * machine's language settings do not change the results.
 */
#include "pregen/pregen_text.hpp"

#include <algorithm>

#include "common/text.hpp"
#include "vanilla_data/file_access.hpp"

namespace strandel::pregen {

// The views point into the caller's text, which has to outlive them. "a\r\n\nb\r" gives "a", ""
// and "b\r": the last part has no line feed, so its carriage return stays. Empty text gives no
// lines.
std::vector<std::string_view> split_lines(std::string_view text) {
  std::vector<std::string_view> lines;
  while (!text.empty()) {
    auto nl = text.find('\n');
    std::string_view line = text.substr(0, nl);
    if (nl != std::string_view::npos && line.ends_with('\r')) line.remove_suffix(1);
    lines.push_back(line);
    if (nl == std::string_view::npos) break;
    text.remove_prefix(nl + 1);
  }
  return lines;
}

std::string ascii_lower(std::string_view text) {
  std::string out(text);
  for (char& c : out) {
    // Bytes outside A to Z, UTF-8 sequences among them, pass unchanged, so the length stays the
    // same.
    if (c >= 'A' && c <= 'Z') c = static_cast<char>(c - 'A' + 'a');
  }
  return out;
}

bool is_jar_name(std::string_view name) { return ascii_lower(name).ends_with(".jar"); }

// The test is for a substring, not a path component, so "a..b.jar" is refused too.
bool unsafe_mod_file_name(std::string_view name) {
  return name.find('/') != std::string_view::npos || name.find('\\') != std::string_view::npos ||
         name.find("..") != std::string_view::npos;
}

std::string entry_name(const std::filesystem::path& path) { return lossy_utf8(path.filename().native()); }

std::string missing_folder_text(std::string_view what, const std::filesystem::path& folder) {
  const std::string_view why = path_is_link_loop(folder) ? " folder is a link loop (too many levels of links): "
                                                         : " folder does not exist: ";
  return std::string(what) + std::string(why) + path_text(folder);
}

bool bytes_less(std::string_view a, std::string_view b) {
  // char is signed here, so the default comparison is not byte order.
  return std::lexicographical_compare(a.begin(), a.end(), b.begin(), b.end(), [](char x, char y) {
    // Byte 0xC3 counts as 195 and sorts after "z" (122); as a signed char it would be -61 and sort
    // first.
    return static_cast<unsigned char>(x) < static_cast<unsigned char>(y);
  });
}

void sort_by_bytes(std::vector<std::string>& names) { std::stable_sort(names.begin(), names.end(), bytes_less); }

}  // namespace strandel::pregen
