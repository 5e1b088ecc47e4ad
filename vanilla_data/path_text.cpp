/*
 * Trims text and takes paths apart purely as bytes, without asking the file system. The path
 * functions share one splitter, so they agree on what counts as a component; name, stem, extension
 * and parent are all derived from its list. Because links are not looked up, ".." is never
 * resolved: "a/../b" and "b" stay different paths.
 */
#include "vanilla_data/path_text.hpp"

namespace strandel {

namespace {

// Length of the Unicode White_Space character at text[i], 0 for any other.
// Every such character starts with an ASCII or lead byte, never with a
// continuation byte, so scanning byte by byte cannot match inside another
// character.
std::size_t white_space_at(std::string_view text, std::size_t i) {
  // Reads past the end yield 0, which matches no pattern below, so a character cut off at the end
  // of the text is not taken for white space.
  const auto byte = [&](std::size_t k) { return i + k < text.size() ? static_cast<unsigned char>(text[i + k]) : 0; };
  const unsigned char b0 = byte(0);
  if ((b0 >= 0x09 && b0 <= 0x0D) || b0 == 0x20) return 1;
  if (b0 == 0xC2 && (byte(1) == 0x85 || byte(1) == 0xA0)) return 2;                      // U+0085, U+00A0
  if (b0 == 0xE1 && byte(1) == 0x9A && byte(2) == 0x80) return 3;                         // U+1680
  if (b0 == 0xE2 && byte(1) == 0x80) {
    const unsigned char b2 = byte(2);
    if ((b2 >= 0x80 && b2 <= 0x8A) || b2 == 0xA8 || b2 == 0xA9 || b2 == 0xAF) return 3;  // U+2000..200A, 2028, 2029, 202F
  }
  if (b0 == 0xE2 && byte(1) == 0x81 && byte(2) == 0x9F) return 3;                         // U+205F
  if (b0 == 0xE3 && byte(1) == 0x80 && byte(2) == 0x80) return 3;                         // U+3000
  return 0;
}

// The view points into the path's own string, so the path must outlive it and everything split
// from it.
std::string_view component_text(const std::filesystem::path& path) { return path.native(); }

}  // namespace

std::string_view trim_start_unicode_white_space(std::string_view text) {
  std::size_t start = 0;
  while (std::size_t n = white_space_at(text, start)) start += n;
  return text.substr(start);
}

std::string_view trim_unicode_white_space(std::string_view text) {
  text = trim_start_unicode_white_space(text);
  // Remember where the last character that is not white space ended.
  std::size_t end = 0;
  // The scan runs forwards because a character's width is known from its first byte. For "a b"
  // followed by two spaces, end becomes 1 after "a" and 3 after "b", and the trailing spaces leave
  // it there. White space inside the text is therefore kept.
  for (std::size_t i = 0; i < text.size();) {
    if (std::size_t n = white_space_at(text, i)) {
      i += n;
    } else {
      end = ++i;
    }
  }
  return text.substr(0, end);
}

// Unlike path_components this drops nothing: "a//b/" gives "a", "", "b" and "", and an empty name
// gives one empty part.
std::vector<std::string_view> split_at_slashes(std::string_view name) {
  std::vector<std::string_view> parts;
  std::size_t start = 0;
  while (true) {
    std::size_t slash = name.find('/', start);
    if (slash == std::string_view::npos) {
      parts.push_back(name.substr(start));
      return parts;
    }
    parts.push_back(name.substr(start, slash - start));
    start = slash + 1;
  }
}


std::string normalized_path_text(const std::filesystem::path& path) {
  std::string text = path_text(path);
  for (char& c : text)
    if (c == '\\') c = '/';
  return text;
}

// "//a/./b/" gives "/", "a" and "b", while "./a" keeps its "." and gives "." and "a". The results
// are views into the given text.
std::vector<std::string_view> path_components(std::string_view path) {
  std::vector<std::string_view> out;
  std::size_t i = 0;
  if (!path.empty() && path[0] == '/') {
    out.push_back(path.substr(0, 1));
    while (i < path.size() && path[i] == '/') ++i;
  }
  bool first = true;
  while (i < path.size()) {
    std::size_t slash = path.find('/', i);
    if (slash == std::string_view::npos) slash = path.size();
    std::string_view part = path.substr(i, slash - i);
    // After a root the list is no longer empty, so the "." in "/./a" is dropped.
    const bool leading = first && out.empty();
    if (!part.empty() && (part != "." || leading)) out.push_back(part);
    first = false;
    i = slash;
    while (i < path.size() && path[i] == '/') ++i;
  }
  return out;
}

bool same_components(const std::filesystem::path& a, const std::filesystem::path& b) {
  return path_components(component_text(a)) == path_components(component_text(b));
}

// Trailing separators and "." are already gone from the list, so "a/b/" and "a/b/." both name "b".
std::optional<std::string> file_name_of(const std::filesystem::path& path) {
  auto parts = path_components(component_text(path));
  if (parts.empty()) return std::nullopt;
  std::string_view last = parts.back();
  if (last == "/" || last == "." || last == "..") return std::nullopt;
  return std::string(last);
}

std::optional<std::string> extension_of(const std::filesystem::path& path) {
  auto name = file_name_of(path);
  if (!name) return std::nullopt;
  std::size_t dot = name->rfind('.');
  // ".profile" has no extension, "a.tar.gz" has "gz", and "name." has one that is present but
  // empty.
  if (dot == std::string::npos || dot == 0) return std::nullopt;
  return name->substr(dot + 1);
}

std::optional<std::string> file_stem_of(const std::filesystem::path& path) {
  auto name = file_name_of(path);
  if (!name) return std::nullopt;
  std::size_t dot = name->rfind('.');
  // Must use the same test as extension_of, so that a name without an extension is its own stem:
  // ".profile" stays whole, and "a.tar.gz" gives "a.tar".
  if (dot == std::string::npos || dot == 0) return name;
  return name->substr(0, dot);
}

// The parent is rebuilt from components and so comes out tidied: "a//b/./c" gives "a/b", and "/a"
// gives "/".
std::optional<std::filesystem::path> parent_of(const std::filesystem::path& path) {
  auto parts = path_components(component_text(path));
  if (parts.empty() || parts.back() == "/") return std::nullopt;
  parts.pop_back();
  std::string out;
  for (std::size_t i = 0; i < parts.size(); ++i) {
    if (parts[i] == "/") {
      out.assign(1, '/');
      continue;
    }
    // A root already ends in a slash; adding another would give "//a".
    if (!out.empty() && out.back() != '/') out.push_back('/');
    out.append(parts[i]);
  }
  return std::filesystem::path(out);
}

bool equals_ignoring_ascii_case(std::string_view a, std::string_view b) {
  if (a.size() != b.size()) return false;
  for (std::size_t i = 0; i < a.size(); ++i) {
    // Only A to Z are folded, whatever the locale; other bytes must match exactly.
    auto lower = [](char c) { return c >= 'A' && c <= 'Z' ? static_cast<char>(c - 'A' + 'a') : c; };
    if (lower(a[i]) != lower(b[i])) return false;
  }
  return true;
}

// The wanted extensions are given without a dot, since extension_of leaves it out.
bool has_extension_ignoring_case(const std::filesystem::path& path,
                                 std::initializer_list<std::string_view> extensions) {
  auto ext = extension_of(path);
  if (!ext || !is_valid_utf8(*ext)) return false;
  for (auto wanted : extensions)
    if (equals_ignoring_ascii_case(*ext, wanted)) return true;
  return false;
}

}  // namespace strandel
