/*
 * Builds NBT values in memory and writes them as big-endian bytes. Scalars, strings and arrays are
 * encoded at once and kept as raw payloads, while lists and compounds keep their children until
 * payload() walks them. encode_nbt() adds the root's tag and name in front.
 */
#include "tests/support/nbt_writer.hpp"

#include <bit>
#include <stdexcept>

namespace strandel::testing {

// Built from a list of chars, so zero bytes survive. Wider values put the high half first:
// 0x01020304 gives 01 02 03 04.
std::string be16(std::uint16_t v) { return {char(v >> 8), char(v)}; }
std::string be32(std::uint32_t v) { return be16(std::uint16_t(v >> 16)) + be16(std::uint16_t(v)); }
std::string be64(std::uint64_t v) { return be32(std::uint32_t(v >> 32)) + be32(std::uint32_t(v)); }

namespace {

Nbt scalar(std::uint8_t tag, std::string bytes) { return Nbt::raw(tag, std::move(bytes)); }

// Covers values up to 0xFFFF. Surrogate halves take the three-byte form, as modified UTF-8 wants.
void append_code_point(std::string& out, std::uint32_t cp) {
  if (cp < 0x80) {
    out += char(cp);
  } else if (cp < 0x800) {
    out += char(0xC0 | (cp >> 6));
    out += char(0x80 | (cp & 0x3F));
  } else {
    out += char(0xE0 | (cp >> 12));
    out += char(0x80 | ((cp >> 6) & 0x3F));
    out += char(0x80 | (cp & 0x3F));
  }
}

}  // namespace

// Differs from plain UTF-8 in two cases: a zero byte becomes C0 80, and a four-byte character
// becomes two surrogates of three bytes each. Other bytes are copied.
std::string modified_utf8(std::string_view utf8) {
  std::string out;
  for (std::size_t i = 0; i < utf8.size();) {
    auto b = static_cast<std::uint8_t>(utf8[i]);
    if (b == 0) {
      out += "\xC0\x80";
      ++i;
    } else if (b >= 0xF0) {
      if (i + 4 > utf8.size()) throw std::invalid_argument("truncated UTF-8 in test text");
      std::uint32_t cp = (std::uint32_t(b & 0x07) << 18) | (std::uint32_t(utf8[i + 1] & 0x3F) << 12) |
                         (std::uint32_t(utf8[i + 2] & 0x3F) << 6) | std::uint32_t(utf8[i + 3] & 0x3F);
      // U+1F600 leaves 0xF600, whose top bits give 0xD83D and low ten bits 0xDE00.
      cp -= 0x10000;
      append_code_point(out, 0xD800 + (cp >> 10));
      append_code_point(out, 0xDC00 + (cp & 0x3FF));
      i += 4;
    } else {
      out += char(b);
      ++i;
    }
  }
  return out;
}

// Takes a payload without its tag. payload() returns it untouched, even under a list or compound
// tag, so a test can write malformed data.
Nbt Nbt::raw(std::uint8_t tag, std::string payload) {
  Nbt n;
  n.tag_ = tag;
  n.raw_ = true;
  n.bytes_ = std::move(payload);
  return n;
}

Nbt Nbt::byte(std::int8_t v) { return scalar(nbt_tag::byte, std::string(1, char(v))); }
Nbt Nbt::short_(std::int16_t v) { return scalar(nbt_tag::short_, be16(std::uint16_t(v))); }
Nbt Nbt::int_(std::int32_t v) { return scalar(nbt_tag::int_, be32(std::uint32_t(v))); }
Nbt Nbt::long_(std::int64_t v) { return scalar(nbt_tag::long_, be64(std::uint64_t(v))); }
// bit_cast keeps the IEEE 754 pattern: 1.0f is written as 3F 80 00 00.
Nbt Nbt::float_(float v) { return scalar(nbt_tag::float_, be32(std::bit_cast<std::uint32_t>(v))); }
Nbt Nbt::double_(double v) { return scalar(nbt_tag::double_, be64(std::bit_cast<std::uint64_t>(v))); }

Nbt Nbt::byte_array(std::vector<std::uint8_t> v) {
  return scalar(nbt_tag::byte_array, be32(std::uint32_t(v.size())) + std::string(v.begin(), v.end()));
}

Nbt Nbt::string(std::string_view utf8) { return raw_string(modified_utf8(utf8)); }

Nbt Nbt::raw_string(std::string bytes) {
  // The length field has 16 bits and counts encoded bytes, not characters.
  if (bytes.size() > 0xFFFF) throw std::invalid_argument("NBT string longer than 65535 bytes");
  return scalar(nbt_tag::string, be16(std::uint16_t(bytes.size())) + bytes);
}

// Items are written without tags, so `element_tag` has to suit all of them; it is not checked
// here.
Nbt Nbt::list(std::uint8_t element_tag, std::vector<Nbt> items) {
  Nbt n;
  n.tag_ = nbt_tag::list;
  n.element_tag_ = element_tag;
  n.items_ = std::move(items);
  return n;
}

Nbt Nbt::compound(std::vector<std::pair<std::string, Nbt>> entries) {
  Nbt n;
  n.tag_ = nbt_tag::compound;
  n.entries_ = std::move(entries);
  return n;
}

Nbt Nbt::int_array(std::vector<std::int32_t> v) {
  std::string bytes = be32(std::uint32_t(v.size()));
  for (auto x : v) bytes += be32(std::uint32_t(x));
  return scalar(nbt_tag::int_array, std::move(bytes));
}

Nbt Nbt::long_array(std::vector<std::int64_t> v) {
  std::string bytes = be32(std::uint32_t(v.size()));
  bytes.reserve(4 + 8 * v.size());
  for (auto x : v) bytes += be64(std::uint64_t(x));
  return scalar(nbt_tag::long_array, std::move(bytes));
}

// Appends without looking for the name, so setting it twice writes two entries. Order is kept.
Nbt& Nbt::set(std::string name, Nbt value) {
  if (tag_ != nbt_tag::compound || raw_) throw std::logic_error("set on a value that is not a compound");
  entries_.emplace_back(std::move(name), std::move(value));
  return *this;
}

Nbt& Nbt::add(Nbt value) {
  if (tag_ != nbt_tag::list || raw_) throw std::logic_error("add on a value that is not a list");
  items_.push_back(std::move(value));
  return *this;
}

// In a compound, an entry named "a" holding byte 5 becomes the byte tag, 00 01, 61, 05; the end
// tag closes the compound. A list writes its element tag and count once, then bare payloads.
std::string Nbt::payload() const {
  if (tag_ == nbt_tag::compound && !raw_) {
    std::string out;
    for (const auto& [name, value] : entries_) {
      out += char(value.tag());
      std::string encoded = modified_utf8(name);
      out += be16(std::uint16_t(encoded.size())) + encoded;
      out += value.payload();
    }
    out += char(nbt_tag::end);
    return out;
  }
  if (tag_ == nbt_tag::list && !raw_) {
    std::string out(1, char(element_tag_));
    out += be32(std::uint32_t(items_.size()));
    for (const auto& item : items_) out += item.payload();
    return out;
  }
  return bytes_;
}

std::string encode_nbt(const Nbt& root, std::string_view root_name) {
  std::string name = modified_utf8(root_name);
  return std::string(1, char(root.tag())) + be16(std::uint16_t(name.size())) + name + root.payload();
}

}  // namespace strandel::testing
