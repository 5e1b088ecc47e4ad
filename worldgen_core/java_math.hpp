#pragma once
// Java's Math.min and Math.max: NaN when either operand is NaN, and -0.0
// ordered below +0.0. The evaluator uses these wherever it takes a minimum or
// maximum, so its results match the game's bit for bit.

#include <cmath>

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

}  // namespace strandel::worldgen
