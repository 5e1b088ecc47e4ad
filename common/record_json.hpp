#pragma once
// Strict reading of records: documents this program writes and reads back,
// and records the page hands in. Unlike a plain JSON tree, the parsed value
// keeps every member of an object in document order, repeats included, so a
// record can refuse a member given twice while a map keeps the later value.
// Every value remembers where it ends in the text, so messages about it can
// say "at line L column C".

#include <array>
#include <cstdint>
#include <expected>
#include <map>
#include <span>
#include <string>
#include <string_view>
#include <utility>
#include <vector>

namespace strandel {

struct RecordMember;

struct RecordValue {
  enum class Kind { null, boolean, signed_integer, unsigned_integer, floating, string, array, object };
  Kind kind = Kind::null;
  bool boolean = false;
  std::int64_t signed_integer = 0;      // negative integers only
  std::uint64_t unsigned_integer = 0;   // non-negative integers
  double floating = 0;                  // numbers with a fraction or exponent, or too large
  std::string text;
  std::vector<RecordValue> items;
  std::vector<RecordMember> members;  // in document order
  // Where the value ends (its last character), 1-based, counted in
  // characters; 0 for a value that was not parsed from text.
  std::uint32_t line = 0;
  std::uint32_t column = 0;
};

// A named member of an object. A plain pair would need RecordValue complete
// where it is still being declared, which not every standard library allows.
struct RecordMember {
  std::string first;
  RecordValue second;
};

// Strict JSON with nothing but white space after the value. A syntax fault
// reads "<fault> at line L column C".
std::expected<RecordValue, std::string> parse_record_json(std::string_view text, int max_depth = 64);

// " at line L column C" for a parsed value, empty otherwise.
std::string record_position(const RecordValue& value);

// "invalid type: <found>, expected <expected>", then the value's position.
std::string record_type_error(const RecordValue& value, std::string_view expected);

std::expected<std::string, std::string> record_string(const RecordValue& value);
std::expected<std::uint64_t, std::string> record_u64(const RecordValue& value);
std::expected<std::int64_t, std::string> record_i64(const RecordValue& value);
std::expected<double, std::string> record_f64(const RecordValue& value);
std::expected<std::vector<std::string>, std::string> record_string_list(const RecordValue& value);
// An object whose values are all strings; a repeated key keeps its later value.
std::expected<std::map<std::string, std::string>, std::string> record_string_map(const RecordValue& value);

// The members of a record object, one pointer per name (null for an absent
// optional member). Unknown members are skipped; a repeated or missing
// member (positioned at the repeat, or at the object's end), or a value that
// is not an object, fails, naming `type_name`
// ("struct X"). With `array_length`, a JSON array of exactly that many values
// in field order is accepted too.
template <std::size_t N>
std::expected<std::array<const RecordValue*, N>, std::string> record_fields(
    const RecordValue& value, std::string_view type_name, const std::array<std::string_view, N>& names,
    std::uint64_t optional_mask = 0, bool accept_array = false);

// Reads one value with `read` into `target`; on failure the message goes to
// `error` and the result is false, so readers chain members with &&.
template <class T, class Read>
bool record_read(const RecordValue& value, Read read, T& target, std::string& error) {
  auto read_value = read(value);
  if (!read_value) {
    error = std::move(read_value.error());
    return false;
  }
  target = std::move(*read_value);
  return true;
}

// An array whose elements `read` turns into records.
template <class Read>
auto record_list(const RecordValue& value, Read read)
    -> std::expected<std::vector<typename decltype(read(value))::value_type>, std::string> {
  if (value.kind != RecordValue::Kind::array) return std::unexpected(record_type_error(value, "a sequence"));
  std::vector<typename decltype(read(value))::value_type> out;
  out.reserve(value.items.size());
  for (const auto& item : value.items) {
    auto element = read(item);
    if (!element) return std::unexpected(std::move(element.error()));
    out.push_back(std::move(*element));
  }
  return out;
}

std::string record_missing_field(std::string_view name);
std::string record_duplicate_field(std::string_view name);
std::string record_unknown_field(std::string_view name, std::span<const std::string_view> expected);

// Reads the members of a record object in document order, the way a
// derived reader meets them: `read(index, value)` runs for each listed member
// as it comes (and may fail), a repeat fails when it is met, and a missing
// required member fails at the object's end. Unknown members are skipped.
template <std::size_t N, class Read>
std::expected<void, std::string> record_members(const RecordValue& value, std::string_view type_name,
                                                const std::array<std::string_view, N>& names,
                                                std::uint64_t optional_mask, Read read) {
  if (value.kind != RecordValue::Kind::object) return std::unexpected(record_type_error(value, type_name));
  std::uint64_t seen = 0;
  for (const auto& [key, member] : value.members) {
    for (std::size_t i = 0; i < N; ++i) {
      if (key != names[i]) continue;
      if (seen >> i & 1) return std::unexpected(record_duplicate_field(names[i]) + record_position(member));
      seen |= std::uint64_t{1} << i;
      if (auto done = read(i, member); !done) return done;
      break;
    }
  }
  for (std::size_t i = 0; i < N; ++i) {
    if (!(seen >> i & 1) && !(optional_mask >> i & 1))
      return std::unexpected(record_missing_field(names[i]) + record_position(value));
  }
  return {};
}

template <std::size_t N>
std::expected<std::array<const RecordValue*, N>, std::string> record_fields(
    const RecordValue& value, std::string_view type_name, const std::array<std::string_view, N>& names,
    std::uint64_t optional_mask, bool accept_array) {
  std::array<const RecordValue*, N> out{};
  if (accept_array && value.kind == RecordValue::Kind::array) {
    if (value.items.size() != N)
      return std::unexpected("invalid length " + std::to_string(value.items.size()) + ", expected " +
                             std::string(type_name) + " with " + std::to_string(N) + " elements");
    for (std::size_t i = 0; i < N; ++i) out[i] = &value.items[i];
    return out;
  }
  if (value.kind != RecordValue::Kind::object) return std::unexpected(record_type_error(value, type_name));
  for (const auto& [key, member] : value.members) {
    for (std::size_t i = 0; i < N; ++i) {
      if (key != names[i]) continue;
      if (out[i]) return std::unexpected(record_duplicate_field(names[i]) + record_position(member));
      out[i] = &member;
      break;
    }
  }
  for (std::size_t i = 0; i < N; ++i) {
    if (!out[i] && !(optional_mask >> i & 1))
      return std::unexpected(record_missing_field(names[i]) + record_position(value));
  }
  return out;
}

// record_fields for records that also refuse members outside their table;
// the first unknown member is reported before anything missing.
template <std::size_t N>
std::expected<std::array<const RecordValue*, N>, std::string> record_exact_fields(
    const RecordValue& value, std::string_view type_name, const std::array<std::string_view, N>& names) {
  for (const auto& [key, member] : value.members) {
    bool known = false;
    for (auto name : names) known = known || key == name;
    if (!known) return std::unexpected(record_unknown_field(key, names) + record_position(member));
  }
  return record_fields(value, type_name, names);
}

}  // namespace strandel
