#pragma once
// JSON reading shared by every subsystem: capped parsing of outside text and
// typed reading of values with messages the page can show.

#include <cstdint>
#include <expected>
#include <optional>
#include <string>
#include <string_view>
#include <type_traits>
#include <vector>

#include <nlohmann/json.hpp>

namespace strandel {

using json = nlohmann::json;
using ordered_json = nlohmann::ordered_json;

struct JsonLimits {
  std::size_t max_bytes = 64u << 20;
  int max_depth = 512;
};

// Strict JSON (RFC 8259). Fails with the parser's message, or when the text
// is larger or nested deeper than the limits allow.
std::expected<json, std::string> parse_json(std::string_view text, JsonLimits limits = {});

// Why parse_json refused a text, for messages of their own.
struct JsonFault {
  enum class Kind { too_large, too_deep, syntax } kind = Kind::syntax;
  std::string message;  // parse_json's message
  // A syntax fault's place: 1-based line, and column counted in characters.
  std::size_t line = 0;
  std::size_t column = 0;
};
std::expected<json, JsonFault> parse_json_locating(std::string_view text, JsonLimits limits = {});

// The parse_json refusal of a text that would not load back within the
// limits (its size or its nesting), or nothing; writers check what they
// store with it, so a reader never finds a file it refuses.
std::optional<std::string> json_limits_refusal(std::string_view text, JsonLimits limits);

// Removes "//" line comments outside string literals, up to but not
// including the next line feed. Strings (with backslash escapes) are copied
// unchanged, a single "/" stays, block comments are not recognised. Resource
// files from data packs often carry such comments although the game's own
// files never do.
std::string strip_json_line_comments(std::string_view text);

// Describes a value the way type errors name it: `string "x"`, `integer `5``,
// `floating point `1.5``, `boolean `true``, `null`, `map`, `sequence`.
std::string describe_json_value(const json& value);

// "invalid type: <value>, expected <what>"
std::string json_type_error(const json& value, std::string_view expected);

// Typed reading of one JSON value. Supported: json, std::string, bool,
// signed/unsigned integers (range checked), double/float, std::vector<T>,
// std::optional<T> (null reads as none).
template <class T>
std::expected<T, std::string> json_value_as(const json& value);

namespace detail {
template <class T> struct is_optional : std::false_type {};
template <class T> struct is_optional<std::optional<T>> : std::true_type {};
template <class T> struct is_vector : std::false_type {};
template <class T, class A> struct is_vector<std::vector<T, A>> : std::true_type {};

template <class T> constexpr std::string_view integer_name() {
  if constexpr (std::is_same_v<T, std::int8_t>) return "i8";
  else if constexpr (std::is_same_v<T, std::int16_t>) return "i16";
  else if constexpr (std::is_same_v<T, std::int32_t>) return "i32";
  else if constexpr (std::is_same_v<T, std::int64_t>) return "i64";
  else if constexpr (std::is_same_v<T, std::uint8_t>) return "u8";
  else if constexpr (std::is_same_v<T, std::uint16_t>) return "u16";
  else if constexpr (std::is_same_v<T, std::uint32_t>) return "u32";
  else if constexpr (std::is_same_v<T, std::uint64_t>) return "u64";
  else if constexpr (std::is_signed_v<T>) return "a signed integer";
  else return "an unsigned integer";
}
}  // namespace detail

template <class T>
std::expected<T, std::string> json_value_as(const json& value) {
  if constexpr (std::is_same_v<T, json>) {
    return value;
  } else if constexpr (detail::is_optional<T>::value) {
    if (value.is_null()) return T{};
    auto inner = json_value_as<typename T::value_type>(value);
    if (!inner) return std::unexpected(inner.error());
    return T{std::move(*inner)};
  } else if constexpr (std::is_same_v<T, std::string>) {
    if (!value.is_string()) return std::unexpected(json_type_error(value, "a string"));
    return value.get<std::string>();
  } else if constexpr (std::is_same_v<T, bool>) {
    if (!value.is_boolean()) return std::unexpected(json_type_error(value, "a boolean"));
    return value.get<bool>();
  } else if constexpr (std::is_integral_v<T>) {
    constexpr auto name = detail::integer_name<T>();
    if (value.is_number_unsigned()) {
      auto v = value.get<std::uint64_t>();
      if (v > static_cast<std::uint64_t>(std::numeric_limits<T>::max()))
        return std::unexpected("invalid value: integer `" + std::to_string(v) + "`, expected " + std::string(name));
      return static_cast<T>(v);
    }
    if (value.is_number_integer()) {
      auto v = value.get<std::int64_t>();
      if constexpr (std::is_unsigned_v<T>) {
        if (v < 0) return std::unexpected("invalid value: integer `" + std::to_string(v) + "`, expected " + std::string(name));
        if (static_cast<std::uint64_t>(v) > static_cast<std::uint64_t>(std::numeric_limits<T>::max()))
          return std::unexpected("invalid value: integer `" + std::to_string(v) + "`, expected " + std::string(name));
      } else {
        if (v < static_cast<std::int64_t>(std::numeric_limits<T>::min()) ||
            v > static_cast<std::int64_t>(std::numeric_limits<T>::max()))
          return std::unexpected("invalid value: integer `" + std::to_string(v) + "`, expected " + std::string(name));
      }
      return static_cast<T>(v);
    }
    return std::unexpected(json_type_error(value, name));
  } else if constexpr (std::is_floating_point_v<T>) {
    if (!value.is_number()) return std::unexpected(json_type_error(value, std::is_same_v<T, float> ? "f32" : "f64"));
    return value.get<T>();
  } else if constexpr (detail::is_vector<T>::value) {
    if (!value.is_array()) return std::unexpected(json_type_error(value, "a sequence"));
    T out;
    out.reserve(value.size());
    for (const auto& item : value) {
      auto v = json_value_as<typename T::value_type>(item);
      if (!v) return std::unexpected(v.error());
      out.push_back(std::move(*v));
    }
    return out;
  } else {
    static_assert(sizeof(T) == 0, "unsupported JSON value type");
  }
}

}  // namespace strandel
