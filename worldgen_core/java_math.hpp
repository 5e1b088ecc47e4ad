#pragma once
// Java's Math.min and Math.max: NaN when either operand is NaN, and -0.0
// ordered below +0.0. The evaluator uses these wherever it takes a minimum or
// maximum, so its results match the game's bit for bit.

#include <cmath>
#include <cstdint>
#include <limits>

#if defined(__SSE2__)
#include <emmintrin.h>
#endif

#include "common/convert.hpp"

namespace strandel::worldgen {

template <class T>
constexpr T java_min(T a, T b) {
  if (a != a) return a;
  if (b != b) return b;
  if (a == T(0) && b == T(0)) return std::signbit(a) ? a : b;
  return a <= b ? a : b;
}

template <class T>
constexpr T java_max(T a, T b) {
  if (a != a) return a;
  if (b != b) return b;
  if (a == T(0) && b == T(0)) return std::signbit(a) ? b : a;
  return a >= b ? a : b;
}

// The game's Mth.clamp: below min gives min, otherwise Math.min with max.
// So min > max gives max for values at or above min, -0.0 stays -0.0 against
// a min of +0.0, and a NaN min lets values through to the max.
template <class T>
constexpr T java_clamp(T v, T min, T max) {
  return v < min ? min : java_min(v, max);
}

// java_floor_i32 in one truncating conversion for the values it takes
// exactly (every finite value inside the int range); the rest, which the
// conversion marks with INT_MIN, go the saturating way.
inline std::int32_t java_floor_i32_fast(double v) {
#if defined(__SSE2__)
  const std::int32_t i = _mm_cvttsd_si32(_mm_set_sd(v));
  if (i != std::numeric_limits<std::int32_t>::min()) return v < static_cast<double>(i) ? i - 1 : i;
#endif
  return java_floor_i32(v);
}

}  // namespace strandel::worldgen
