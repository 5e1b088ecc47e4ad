/*
 * Reads Java .properties text into entries and writes values back in escaped form. Parsing splits
 * the text into physical lines, joins continued ones into a logical line, splits that at the first
 * unescaped separator and only then unescapes key and value. Each entry keeps its byte range, and
 * the ranges follow one another without gaps, so comments and blank lines are kept as entries
 * without a key.
 */
#include "common/java_properties.hpp"

#include "common/text.hpp"

#include <cstdint>

namespace strandel {

namespace {

bool is_blank(char c) { return c == ' ' || c == '\t' || c == '\f'; }

struct PhysicalLine {
  std::size_t begin = 0;
  std::size_t content_end = 0;  // where its line end starts
  std::size_t end = 0;          // after its line end
};

std::vector<PhysicalLine> physical_lines(std::string_view text) {
  std::vector<PhysicalLine> lines;
  std::size_t at = 0;
  while (at < text.size()) {
    const std::size_t stop = text.find_first_of("\r\n", at);
    if (stop == std::string_view::npos) {
      lines.push_back({at, text.size(), text.size()});
      break;
    }
    // "\r\n" is one line end, while a lone '\r' or '\n' ends a line by itself. Counting the pair
    // as two would add an empty line and shift the numbers in error messages.
    const std::size_t end = text[stop] == '\r' && stop + 1 < text.size() && text[stop + 1] == '\n' ? stop + 2 : stop + 1;
    lines.push_back({at, stop, end});
    at = end;
  }
  return lines;
}

std::size_t skip_blanks(std::string_view text, std::size_t at, std::size_t end) {
  while (at < end && is_blank(text[at])) ++at;
  return at;
}

// Backslashes pair up from the left, so two at the end are one escaped backslash and the line
// stops there, while one or three continue it.
bool ends_in_odd_backslashes(std::string_view text) {
  std::size_t run = 0;
  while (run < text.size() && text[text.size() - 1 - run] == '\\') ++run;
  return run % 2 == 1;
}

// A lone surrogate is encoded like any other three-byte code: 0xD83D becomes ED A0 BD.
void append_utf8(std::string& out, std::uint32_t code) {
  if (code < 0x80) {
    out += static_cast<char>(code);
  } else if (code < 0x800) {
    out += static_cast<char>(0xC0 | code >> 6);
    out += static_cast<char>(0x80 | (code & 0x3F));
  } else if (code < 0x10000) {
    out += static_cast<char>(0xE0 | code >> 12);
    out += static_cast<char>(0x80 | (code >> 6 & 0x3F));
    out += static_cast<char>(0x80 | (code & 0x3F));
  } else {
    out += static_cast<char>(0xF0 | code >> 18);
    out += static_cast<char>(0x80 | (code >> 12 & 0x3F));
    out += static_cast<char>(0x80 | (code >> 6 & 0x3F));
    out += static_cast<char>(0x80 | (code & 0x3F));
  }
}

// Java's unescaping of a key or a value; nothing for a malformed \uXXXX.
// A \u pair of UTF-16 surrogates becomes one character.
std::optional<std::string> unescape(std::string_view in) {
  std::string out;
  out.reserve(in.size());
  std::uint32_t high = 0;  // a high surrogate waiting for its partner
  auto flush_high = [&] {
    if (high) append_utf8(out, high);
    high = 0;
  };
  for (std::size_t i = 0; i < in.size();) {
    char c = in[i++];
    // A backslash with nothing after it is kept as it is.
    if (c != '\\' || i == in.size()) {
      flush_high();
      out += c;
      continue;
    }
    c = in[i++];
    if (c == 'u') {
      if (in.size() - i < 4) return std::nullopt;
      std::uint32_t code = 0;
      for (int k = 0; k < 4; ++k) {
        const int digit = hex_value(in[i++]);
        if (digit < 0) return std::nullopt;
        code = code << 4 | static_cast<std::uint32_t>(digit);
      }
      if (high && code >= 0xDC00 && code < 0xE000) {
        append_utf8(out, 0x10000 + ((high - 0xD800) << 10) + (code - 0xDC00));
        high = 0;
        continue;
      }
      flush_high();
      if (code >= 0xD800 && code < 0xDC00) high = code;
      else append_utf8(out, code);
      continue;
    }
    flush_high();
    // Any other escaped character stands for itself, so "\:" gives ":".
    out += c == 't' ? '\t' : c == 'r' ? '\r' : c == 'n' ? '\n' : c == 'f' ? '\f' : c;
  }
  flush_high();
  return out;
}

void append_utf16_escape(std::string& out, std::uint32_t unit) {
  static const char* hex = "0123456789ABCDEF";
  out += "\\u";
  for (int shift = 12; shift >= 0; shift -= 4) out += hex[(unit >> shift) & 0xF];
}

}  // namespace

std::expected<std::vector<PropertiesEntry>, std::string> parse_properties(std::string_view text) {
  const std::vector<PhysicalLine> lines = physical_lines(text);
  std::vector<PropertiesEntry> entries;
  std::size_t k = 0;
  while (k < lines.size()) {
    const PhysicalLine& first = lines[k];
    const std::size_t first_number = k + 1;
    std::size_t at = skip_blanks(text, first.begin, first.content_end);
    // Tested before any joining, so a backslash at the end of a comment does not continue it.
    if (at == first.content_end || text[at] == '#' || text[at] == '!') {
      entries.push_back({first.begin, first.end, std::nullopt, {}, false});
      ++k;
      continue;
    }
    std::string logical;
    bool open = false;
    for (;;) {
      logical.append(text.substr(at, lines[k].content_end - at));
      ++k;
      if (!ends_in_odd_backslashes(logical)) break;
      // Removes the continuing backslash and leaves an even run, so the next round's count is not
      // upset by what was joined before.
      logical.pop_back();
      if (k == lines.size()) {
        // The text ended while a further line was still expected; the entry's last field carries
        // this on.
        open = true;
        break;
      }
      // A lone backslash leaves Java at the start of a logical line again:
      // the next line may be blank or a comment of its own.
      if (logical.empty()) break;
      at = skip_blanks(text, lines[k].begin, lines[k].content_end);
    }
    // A lone backslash followed by another line holds no key. With no line after it, it goes on
    // below as an empty key and value marked open.
    if (logical.empty() && !open) {
      entries.push_back({first.begin, lines[k - 1].end, std::nullopt, {}, true});
      continue;
    }

    // Without a separator the whole logical line is the key and the value is empty.
    std::size_t key_end = 0, value_start = logical.size();
    bool separator = false, escaped = false;
    for (; key_end < logical.size(); ++key_end) {
      const char c = logical[key_end];
      if (!escaped && (c == '=' || c == ':')) {
        value_start = key_end + 1;
        separator = true;
        break;
      }
      if (!escaped && is_blank(c)) {
        value_start = key_end + 1;
        break;
      }
      // True only for the character right after an unpaired backslash, so "a\=b=c" splits into
      // "a=b" and "c".
      escaped = c == '\\' && !escaped;
    }
    // Skips blanks and at most one '=' or ':' in all: "a = b" gives "b", but "a==b" gives "=b".
    for (; value_start < logical.size(); ++value_start) {
      const char c = logical[value_start];
      if (is_blank(c)) continue;
      if (separator || (c != '=' && c != ':')) break;
      separator = true;
    }
    auto key = unescape(std::string_view(logical).substr(0, key_end));
    auto value = unescape(std::string_view(logical).substr(value_start));
    if (!key || !value) return std::unexpected("line " + std::to_string(first_number) + " holds a malformed \\uXXXX escape");
    entries.push_back({first.begin, lines[k - 1].end, std::move(*key), std::move(*value), open});
  }
  return entries;
}

// Turns UTF-8 into printable ASCII that parse_properties reads back as the same value.
std::string properties_value_text(std::string_view value) {
  std::string out;
  for (std::size_t i = 0; i < value.size();) {
    unsigned char c = static_cast<unsigned char>(value[i]);
    std::uint32_t code = c;
    std::size_t length = 1;
    if (c >= 0xF0 && i + 3 < value.size()) {
      code = (c & 0x07u) << 18 | (value[i + 1] & 0x3Fu) << 12 | (value[i + 2] & 0x3Fu) << 6 | (value[i + 3] & 0x3Fu);
      length = 4;
    } else if (c >= 0xE0 && i + 2 < value.size()) {
      code = (c & 0x0Fu) << 12 | (value[i + 1] & 0x3Fu) << 6 | (value[i + 2] & 0x3Fu);
      length = 3;
    } else if (c >= 0xC0 && i + 1 < value.size()) {
      code = (c & 0x1Fu) << 6 | (value[i + 1] & 0x3Fu);
      length = 2;
    }
    i += length;
    switch (code) {
      // Only a leading space needs the backslash, since the parser drops blanks before a value;
      // later ones stay plain.
      case ' ': out += out.empty() ? "\\ " : " "; continue;
      case '\t': out += "\\t"; continue;
      case '\n': out += "\\n"; continue;
      case '\r': out += "\\r"; continue;
      case '\f': out += "\\f"; continue;
      case '\\': case '=': case ':': case '#': case '!':
        out += '\\';
        out += static_cast<char>(code);
        continue;
      default: break;
    }
    if (code < 0x20 || code > 0x7E) {
      if (code > 0xFFFF) {
        // The reverse of the joining in unescape: 0x1F600 leaves 0xF600, which splits into D83D
        // and DE00.
        code -= 0x10000;
        append_utf16_escape(out, 0xD800 + (code >> 10));
        append_utf16_escape(out, 0xDC00 + (code & 0x3FF));
      } else {
        append_utf16_escape(out, code);
      }
    } else {
      out += static_cast<char>(code);
    }
  }
  return out;
}

}  // namespace strandel
