#pragma once
// Writes NBT as the game does, for tests: a tree of tagged values built in
// memory and encoded big-endian, with strings in the game's modified UTF-8
// (NUL as C0 80, characters beyond U+FFFF as two three-byte surrogates).
// Raw payloads let a test forge what the game never writes (lying counts,
// broken strings, unknown tags).

#include <cstdint>
#include <initializer_list>
#include <span>
#include <string>
#include <string_view>
#include <utility>
#include <vector>

namespace strandel::testing {

namespace nbt_tag {
inline constexpr std::uint8_t end = 0, byte = 1, short_ = 2, int_ = 3, long_ = 4, float_ = 5, double_ = 6,
                              byte_array = 7, string = 8, list = 9, compound = 10, int_array = 11, long_array = 12;
}

class Nbt {
 public:
  static Nbt byte(std::int8_t v);
  static Nbt short_(std::int16_t v);
  static Nbt int_(std::int32_t v);
  static Nbt long_(std::int64_t v);
  static Nbt float_(float v);
  static Nbt double_(double v);
  static Nbt byte_array(std::vector<std::uint8_t> v);
  static Nbt string(std::string_view utf8);           // encoded in the game's modified UTF-8
  static Nbt raw_string(std::string bytes);           // stored exactly as given
  static Nbt list(std::uint8_t element_tag, std::vector<Nbt> items = {});
  static Nbt compound(std::vector<std::pair<std::string, Nbt>> entries = {});
  static Nbt int_array(std::vector<std::int32_t> v);
  static Nbt long_array(std::vector<std::int64_t> v);
  // A value of any tag number whose payload bytes are written as given.
  static Nbt raw(std::uint8_t tag, std::string payload);

  // Appends a compound entry (a repeated name is written twice, in order).
  Nbt& set(std::string name, Nbt value);
  // Appends a list element.
  Nbt& add(Nbt value);

  std::uint8_t tag() const { return tag_; }
  // The payload alone, without tag byte or name.
  std::string payload() const;

 private:
  std::uint8_t tag_ = nbt_tag::end;
  std::uint8_t element_tag_ = nbt_tag::end;
  bool raw_ = false;  // payload written from bytes_
  std::string bytes_;  // encoded payload of scalars, arrays, strings and raw values
  std::vector<std::pair<std::string, Nbt>> entries_;  // compounds
  std::vector<Nbt> items_;                            // lists
};

// A whole NBT document as stored in a chunk record or level.dat: the root's
// tag byte, its name, its payload.
std::string encode_nbt(const Nbt& root, std::string_view root_name = "");

// The game's string form of standard UTF-8 text.
std::string modified_utf8(std::string_view utf8);

// Big-endian integers, for forged payloads.
std::string be16(std::uint16_t v);
std::string be32(std::uint32_t v);
std::string be64(std::uint64_t v);

// Encoded bytes as the readers take them; the text must outlive the view.
inline std::span<const std::uint8_t> bytes_of(std::string_view encoded) {
  return {reinterpret_cast<const std::uint8_t*>(encoded.data()), encoded.size()};
}

}  // namespace strandel::testing
