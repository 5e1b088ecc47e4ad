/*
 * Walks byte strings one UTF-8 sequence at a time, and bases validation, lossy conversion and
 * white-space trimming on that single step, so they agree on where a sequence ends. next_sequence
 * judges the bytes and says how far to advance, and white_space_at decodes a code point on top of
 * it. Percent-decoding stands apart: it works on plain bytes, so its output may be ill-formed
 * UTF-8.
 */
#include "common/text.hpp"

#include <cstdint>

namespace strandel {

namespace {

// Length of the well-formed sequence starting at i, or the length of the
// maximal subpart to replace (at least 1) with ok = false.
std::size_t next_sequence(std::string_view s, std::size_t i, bool& ok) {
  const auto byte = [&](std::size_t k) { return static_cast<std::uint8_t>(s[k]); };
  const std::uint8_t b0 = byte(i);
  ok = true;
  if (b0 < 0x80) return 1;
  std::size_t need;
  std::uint8_t lo = 0x80, hi = 0xBF;  // bounds of the second byte
  // C0 and C1 could only begin overlong forms, so they fail in the last branch along with stray
  // continuation bytes and F5 to FF.
  if (b0 >= 0xC2 && b0 <= 0xDF) {
    need = 1;
  } else if (b0 >= 0xE0 && b0 <= 0xEF) {
    need = 2;
    if (b0 == 0xE0) lo = 0xA0;          // no overlong forms
    if (b0 == 0xED) hi = 0x9F;          // no surrogates
  } else if (b0 >= 0xF0 && b0 <= 0xF4) {
    need = 3;
    if (b0 == 0xF0) lo = 0x90;
    if (b0 == 0xF4) hi = 0x8F;          // nothing above U+10FFFF
  } else {
    ok = false;
    return 1;
  }
  // On failure k counts the bytes accepted so far, and the offending byte is left to be read as a
  // new start: E2 82 41 returns 2, then 41 is read as a letter.
  for (std::size_t k = 1; k <= need; ++k) {
    if (i + k >= s.size()) {
      ok = false;
      return k;
    }
    const std::uint8_t b = byte(i + k);
    const bool in_range = k == 1 ? (b >= lo && b <= hi) : (b >= 0x80 && b <= 0xBF);
    if (!in_range) {
      ok = false;
      return k;
    }
  }
  return need + 1;
}

// True when a well-formed sequence starts at i and encodes a Unicode
// White_Space character; length is the sequence's length.
bool white_space_at(std::string_view s, std::size_t i, std::size_t& length) {
  bool ok;
  length = next_sequence(s, i, ok);
  if (!ok) return false;
  char32_t cp = static_cast<std::uint8_t>(s[i]);
  if (length > 1) {
    // Keeps the lead byte's payload bits. For E2 80 89 the length is 3, the mask 0x0F leaves 2,
    // and the loop builds 0x80, then 0x2009.
    cp &= 0x7F >> length;
    for (std::size_t k = 1; k < length; ++k) cp = (cp << 6) | (static_cast<std::uint8_t>(s[i + k]) & 0x3F);
  }
  return (cp >= 0x09 && cp <= 0x0D) || cp == 0x20 || cp == 0x85 || cp == 0xA0 || cp == 0x1680 ||
         (cp >= 0x2000 && cp <= 0x200A) || cp == 0x2028 || cp == 0x2029 || cp == 0x202F || cp == 0x205F ||
         cp == 0x3000;
}

}  // namespace

int hex_value(char c) {
  if (c >= '0' && c <= '9') return c - '0';
  if (c >= 'a' && c <= 'f') return c - 'a' + 10;
  if (c >= 'A' && c <= 'F') return c - 'A' + 10;
  return -1;
}

std::expected<std::string, std::string> percent_decode(std::string_view text) {
  std::string out;
  out.reserve(text.size());
  for (std::size_t i = 0; i < text.size(); ++i) {
    if (text[i] != '%') {
      out.push_back(text[i]);
      continue;
    }
    // A digit beyond the end counts as -1, so a text ending in "%4" fails like "%zz".
    int hi = i + 1 < text.size() ? hex_value(text[i + 1]) : -1;
    int lo = i + 2 < text.size() ? hex_value(text[i + 2]) : -1;
    if (hi < 0 || lo < 0) return std::unexpected(std::string("invalid percent-encoding"));
    if (hi == 0 && lo == 0) return std::unexpected(std::string("percent-encoded NUL byte"));
    out.push_back(static_cast<char>(hi * 16 + lo));
    i += 2;
  }
  return out;
}

std::string_view trim_white_space(std::string_view text) {
  std::size_t begin = 0, length = 0;
  while (begin < text.size() && white_space_at(text, begin, length)) begin += length;
  std::size_t end = text.size();
  while (end > begin) {
    std::size_t start = end - 1;
    while (start > begin && (static_cast<std::uint8_t>(text[start]) & 0xC0) == 0x80) --start;
    // The character must end exactly at end. With 20 80 the backward step lands on the space,
    // whose length 1 stops short of the stray 80, so both bytes stay.
    if (!white_space_at(text, start, length) || start + length != end) break;
    end = start;
  }
  return text.substr(begin, end - begin);
}

std::size_t white_space_length_at(std::string_view utf8, std::size_t at) {
  std::size_t length = 0;
  return white_space_at(utf8, at, length) ? length : 0;
}

bool is_valid_utf8(std::string_view bytes) {
  for (std::size_t i = 0; i < bytes.size();) {
    bool ok;
    i += next_sequence(bytes, i, ok);
    if (!ok) return false;
  }
  return true;
}

std::string lossy_utf8(std::string_view bytes) {
  std::string out;
  // Only a first estimate, since one bad byte grows to three.
  out.reserve(bytes.size());
  for (std::size_t i = 0; i < bytes.size();) {
    bool ok;
    const std::size_t n = next_sequence(bytes, i, ok);
    if (ok) out.append(bytes.substr(i, n));
    else out.append("\xEF\xBF\xBD");
    i += n;
  }
  return out;
}

std::string path_text(const std::filesystem::path& path) { return lossy_utf8(path.native()); }

}  // namespace strandel
