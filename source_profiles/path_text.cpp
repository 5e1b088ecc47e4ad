/*
 * Turns raw path bytes into valid UTF-8 and takes names and paths apart without looking at the
 * disk, so links and ".." stay unresolved. Validation, lossy replacement and white-space trimming
 * step through text by the lengths utf8_sequence finds. The name, extension, stem, parent and
 * comparison calls share path_components, so they agree on what counts as a component.
 */
#include "source_profiles/path_text.hpp"

#include <cstdint>

namespace strandel {

namespace {

// Length of the valid UTF-8 sequence at the start of `text`, 0 when the
// first byte does not start one. `maximal` is set to the length of the
// longest prefix that could still have become valid, so that a truncated
// sequence is replaced as one unit.
std::size_t utf8_sequence(std::string_view text, std::size_t* maximal, char32_t* code_point = nullptr) {
  // The first byte is read unchecked, so the text must not be empty; the loops that lead here run
  // only while bytes are left.
  const auto b0 = static_cast<unsigned char>(text[0]);
  *maximal = 1;
  if (b0 < 0x80) {
    if (code_point) *code_point = b0;
    return 1;
  }
  std::size_t len;
  // Narrowing the second byte's range is enough to exclude overlong forms, surrogates and values
  // past U+10FFFF. After E0 it must be at least A0, for example, because E0 A0 80 is U+0800, the
  // first value that needs three bytes.
  unsigned char lo = 0x80, hi = 0xBF;
  char32_t cp;
  if (b0 >= 0xC2 && b0 <= 0xDF) len = 2, cp = b0 & 0x1F;
  else if (b0 >= 0xE0 && b0 <= 0xEF) {
    len = 3, cp = b0 & 0x0F;
    if (b0 == 0xE0) lo = 0xA0;
    if (b0 == 0xED) hi = 0x9F;  // no surrogates
  } else if (b0 >= 0xF0 && b0 <= 0xF4) {
    len = 4, cp = b0 & 0x07;
    if (b0 == 0xF0) lo = 0x90;
    if (b0 == 0xF4) hi = 0x8F;
  } else {
    // Stray continuation bytes end here, as do C0 and C1, which could only start overlong forms,
    // and F5 upwards, which would pass U+10FFFF.
    return 0;
  }
  for (std::size_t k = 1; k < len; ++k) {
    if (k >= text.size()) return 0;
    const auto b = static_cast<unsigned char>(text[k]);
    const unsigned char low = k == 1 ? lo : 0x80, high = k == 1 ? hi : 0xBF;
    if (b < low || b > high) return 0;
    cp = (cp << 6) | (b & 0x3F);
    *maximal = k + 1;
  }
  if (code_point) *code_point = cp;
  return len;
}

// Decodes one character; invalid bytes decode as themselves (never white space).
char32_t decode_at(std::string_view text, std::size_t i, std::size_t* len) {
  std::size_t maximal;
  char32_t cp = 0;
  std::size_t n = utf8_sequence(text.substr(i), &maximal, &cp);
  // The length is 1 even for an invalid byte, so the trimming loops always move forward.
  if (n == 0) {
    *len = 1;
    return 0xFFFFFFFF;
  }
  *len = n;
  return cp;
}

// The view points into the path's own string, so it must not outlive the path.
std::string_view component_text(const std::filesystem::path& path) { return path.native(); }

}  // namespace

bool is_valid_utf8(std::string_view text) {
  std::size_t i = 0;
  while (i < text.size()) {
    std::size_t maximal;
    std::size_t n = utf8_sequence(text.substr(i), &maximal);
    if (n == 0) return false;
    i += n;
  }
  return true;
}

std::string lossy_utf8(std::string_view bytes) {
  std::string out;
  out.reserve(bytes.size());
  std::size_t i = 0;
  while (i < bytes.size()) {
    std::size_t maximal;
    std::size_t n = utf8_sequence(bytes.substr(i), &maximal);
    if (n == 0) {
      out.append("\xEF\xBF\xBD");
      // E2 82 followed by "A" gives one replacement character, since both bytes could have begun a
      // valid sequence, and continues at "A". E0 80 gives two, because 80 cannot follow E0.
      i += maximal;
    } else {
      out.append(bytes.substr(i, n));
      i += n;
    }
  }
  return out;
}

// Zero-width characters such as U+200B are not white space here and survive trimming.
bool is_unicode_white_space(char32_t c) {
  return (c >= 0x09 && c <= 0x0D) || c == 0x20 || c == 0x85 || c == 0xA0 || c == 0x1680 ||
         (c >= 0x2000 && c <= 0x200A) || c == 0x2028 || c == 0x2029 || c == 0x202F || c == 0x205F || c == 0x3000;
}

std::string_view trim_start_unicode_white_space(std::string_view text) {
  std::size_t start = 0;
  while (start < text.size()) {
    std::size_t len;
    if (!is_unicode_white_space(decode_at(text, start, &len))) break;
    start += len;
  }
  return text.substr(start);
}

std::string_view trim_unicode_white_space(std::string_view text) {
  text = trim_start_unicode_white_space(text);
  // Scan forward remembering where the last non-white character ended.
  std::size_t end = 0, i = 0;
  while (i < text.size()) {
    std::size_t len;
    char32_t c = decode_at(text, i, &len);
    i += len;
    // For "a b" with two trailing spaces, end becomes 1 and then 3, so the inner space stays and
    // the trailing ones go.
    if (!is_unicode_white_space(c)) end = i;
  }
  return text.substr(0, end);
}

// Empty parts are kept, unlike in path_components: "a//b/" gives "a", "", "b" and "", and an empty
// name gives one empty part. The parts are views into the caller's text.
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

// Different invalid names can give the same text, so the result is not a dependable way back to
// the file.
std::string path_text(const std::filesystem::path& path) { return lossy_utf8(path.native()); }

std::string normalized_path_text(const std::filesystem::path& path) {
  std::string text = path_text(path);
  for (char& c : text)
    if (c == '\\') c = '/';
  return text;
}

// The root is a component of its own, repeated and trailing slashes vanish, and "." survives only
// at the start of a relative path. "/a//./b/" gives "/", "a", "b", while "./a" gives ".", "a".
// ".." is kept, as resolving it would need the disk.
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
    const bool leading = first && out.empty();
    if (!part.empty() && (part != "." || leading)) out.push_back(part);
    first = false;
    i = slash;
    while (i < path.size() && path[i] == '/') ++i;
  }
  return out;
}

// "a/b/" equals "a//b", but "a" differs from "./a".
bool same_components(const std::filesystem::path& a, const std::filesystem::path& b) {
  return path_components(component_text(a)) == path_components(component_text(b));
}

std::optional<std::string> file_name_of(const std::filesystem::path& path) {
  auto parts = path_components(component_text(path));
  if (parts.empty()) return std::nullopt;
  std::string_view last = parts.back();
  // "a/.." has no file name, while "a/." gives "a" because the dot was dropped earlier.
  if (last == "/" || last == "." || last == "..") return std::nullopt;
  return std::string(last);
}

std::optional<std::string> extension_of(const std::filesystem::path& path) {
  auto name = file_name_of(path);
  if (!name) return std::nullopt;
  std::size_t dot = name->rfind('.');
  // A leading dot marks a hidden name, not an extension: ".hidden" has none, "a.tar.gz" has "gz",
  // and "a." has an empty one.
  if (dot == std::string::npos || dot == 0) return std::nullopt;
  return name->substr(dot + 1);
}

std::optional<std::string> file_stem_of(const std::filesystem::path& path) {
  auto name = file_name_of(path);
  if (!name) return std::nullopt;
  std::size_t dot = name->rfind('.');
  if (dot == std::string::npos || dot == 0) return name;
  return name->substr(0, dot);
}

// A single relative name such as "a" has an empty parent, whereas the root and an empty path have
// none.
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
    // No separator is added after the root, so "/a/b" gives "/a" and not "//a".
    if (!out.empty() && out.back() != '/') out.push_back('/');
    out.append(parts[i]);
  }
  return std::filesystem::path(out);
}

// Only A to Z are folded; other bytes, those of non-ASCII characters included, must match exactly.
bool equals_ignoring_ascii_case(std::string_view a, std::string_view b) {
  if (a.size() != b.size()) return false;
  for (std::size_t i = 0; i < a.size(); ++i) {
    auto lower = [](char c) { return c >= 'A' && c <= 'Z' ? static_cast<char>(c - 'A' + 'a') : c; };
    if (lower(a[i]) != lower(b[i])) return false;
  }
  return true;
}

// Extensions are given without their dot. A name with no extension, or one that is not valid
// UTF-8, matches nothing.
bool has_extension_ignoring_case(const std::filesystem::path& path,
                                 std::initializer_list<std::string_view> extensions) {
  auto ext = extension_of(path);
  if (!ext || !is_valid_utf8(*ext)) return false;
  for (auto wanted : extensions)
    if (equals_ignoring_ascii_case(*ext, wanted)) return true;
  return false;
}

}  // namespace strandel
