#pragma once
// Integer and float conversions with defined results for every input.
//
// A plain C++ cast of a double that does not fit the target type is undefined
// behaviour, and signed overflow is too. Java defines both, and the worldgen
// code reproduces Java arithmetic, so every such conversion goes through here.

#include <bit>
#include <cmath>
#include <cstdint>
#include <limits>
#include <type_traits>

namespace strandel {

// Java's (int) and (long) casts: truncate toward zero, saturate at the limits,
// NaN gives 0.
constexpr std::int32_t saturating_i32(double v) {
  if (v != v) return 0;
  if (v >= 2147483647.0) return std::numeric_limits<std::int32_t>::max();
  if (v <= -2147483648.0) return std::numeric_limits<std::int32_t>::min();
  return static_cast<std::int32_t>(v);
}

constexpr std::int64_t saturating_i64(double v) {
  if (v != v) return 0;
  if (v >= 9223372036854775808.0) return std::numeric_limits<std::int64_t>::max();
  if (v <= -9223372036854775808.0) return std::numeric_limits<std::int64_t>::min();
  return static_cast<std::int64_t>(v);
}

// A float widens to double exactly, so Java's (int)f and (long)f are the same.
constexpr std::int32_t saturating_i32(float v) { return saturating_i32(static_cast<double>(v)); }
constexpr std::int64_t saturating_i64(float v) { return saturating_i64(static_cast<double>(v)); }

// Low 32 bits, read as signed (Java's (int) of a long).
constexpr std::int32_t low32(std::int64_t v) {
  return static_cast<std::int32_t>(static_cast<std::uint32_t>(static_cast<std::uint64_t>(v)));
}
constexpr std::int32_t low32(std::uint64_t v) {
  return static_cast<std::int32_t>(static_cast<std::uint32_t>(v));
}

// Truncates toward zero and keeps the low 32 bits of the integer (wrapping,
// not saturating); infinities and NaN give 0.
inline std::int32_t wrapping_i32(double v) {
  // Within the int range the truncating cast is the answer, without fmod.
  if (std::fabs(v) < 2147483648.0) return static_cast<std::int32_t>(v);
  if (!std::isfinite(v)) return 0;
  double t = std::trunc(v);
  // fmod is exact, so the remainder is the integer modulo 2^32 with the sign of t.
  double r = std::fmod(t, 4294967296.0);
  if (r < 0.0) r += 4294967296.0;
  return static_cast<std::int32_t>(static_cast<std::uint32_t>(r));
}

// Wrapping two's-complement arithmetic on signed integers (Java int and long).
template <class T>
constexpr T wrapping_add(T a, T b) {
  static_assert(std::is_signed_v<T> && std::is_integral_v<T>);
  using U = std::make_unsigned_t<T>;
  return static_cast<T>(static_cast<U>(static_cast<U>(a) + static_cast<U>(b)));
}
template <class T>
constexpr T wrapping_sub(T a, T b) {
  static_assert(std::is_signed_v<T> && std::is_integral_v<T>);
  using U = std::make_unsigned_t<T>;
  return static_cast<T>(static_cast<U>(static_cast<U>(a) - static_cast<U>(b)));
}
template <class T>
constexpr T wrapping_mul(T a, T b) {
  static_assert(std::is_signed_v<T> && std::is_integral_v<T>);
  using U = std::make_unsigned_t<T>;
  return static_cast<T>(static_cast<U>(static_cast<U>(a) * static_cast<U>(b)));
}
template <class T>
constexpr T wrapping_neg(T a) {
  return wrapping_sub<T>(0, a);
}

// floor(v) as a saturating 32-bit integer, NaN giving 0.
inline std::int32_t floor_saturating_i32(double v) { return saturating_i32(std::floor(v)); }

// The game's Mth.floor and Mth.lfloor: cast, then one less when the cast went
// up. Below the range the cast saturates at the minimum and the subtraction
// wraps to the maximum, exactly as in Java.
constexpr std::int32_t java_floor_i32(double v) {
  std::int32_t i = saturating_i32(v);
  return v < static_cast<double>(i) ? wrapping_sub<std::int32_t>(i, 1) : i;
}
constexpr std::int64_t java_floor_i64(double v) {
  std::int64_t i = saturating_i64(v);
  return v < static_cast<double>(i) ? wrapping_sub<std::int64_t>(i, 1) : i;
}

// Java's Math.floorDiv and Math.floorMod. A zero divisor is the caller's error;
// MIN / -1 wraps to MIN as in Java.
template <class T>
constexpr T floor_div(T a, T b) {
  static_assert(std::is_signed_v<T> && std::is_integral_v<T>);
  if (b == -1) return wrapping_neg(a);
  T q = a / b;
  if ((a % b != 0) && ((a < 0) != (b < 0))) --q;
  return q;
}
template <class T>
constexpr T floor_mod(T a, T b) {
  static_assert(std::is_signed_v<T> && std::is_integral_v<T>);
  if (b == -1) return 0;
  T m = a % b;
  if (m != 0 && ((m < 0) != (b < 0))) m += b;
  return m;
}

// Java's (float) of a double: round to nearest even; beyond the float range
// (after rounding) an infinity of the same sign; NaN stays NaN.
inline float to_float(double v) {
  if (v != v) return std::numeric_limits<float>::quiet_NaN();
  // Halfway between the largest float and the next power of two rounds up.
  constexpr double kOverflow = 0x1.ffffffp+127;
  if (v >= kOverflow) return std::numeric_limits<float>::infinity();
  if (v <= -kOverflow) return -std::numeric_limits<float>::infinity();
  return static_cast<float>(v);
}

// Bit patterns, for hashing and for comparisons where -0.0 and NaN matter.
constexpr std::uint64_t double_bits(double v) { return std::bit_cast<std::uint64_t>(v); }
constexpr std::uint32_t float_bits(float v) { return std::bit_cast<std::uint32_t>(v); }

}  // namespace strandel
