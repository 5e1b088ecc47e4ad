#pragma once
// Text helpers: UTF-8 checks and the lossy conversion used wherever bytes
// from the file system become JSON text for the page.

#include <expected>
#include <filesystem>
#include <string>
#include <string_view>

namespace strandel {

bool is_valid_utf8(std::string_view bytes);

// The text without leading and trailing Unicode White_Space characters.
std::string_view trim_white_space(std::string_view utf8);

// The byte length of the Unicode White_Space character that starts at `at`,
// 0 when none does (or the bytes there are not well-formed UTF-8).
std::size_t white_space_length_at(std::string_view utf8, std::size_t at);

// Every ill-formed sequence (maximal subpart) becomes U+FFFD.
std::string lossy_utf8(std::string_view bytes);

// The value of one hexadecimal digit of either case, -1 for any other byte.
int hex_value(char c);

// Decodes %XX escapes (URL paths). Fails on a malformed escape and on an
// escaped NUL byte, which no path or name may hold.
std::expected<std::string, std::string> percent_decode(std::string_view text);

// A path as text, with bytes that are not valid UTF-8 replaced by U+FFFD.
std::string path_text(const std::filesystem::path& path);

}  // namespace strandel
