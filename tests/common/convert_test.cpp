/*
 * Checks numeric conversions against Java's rules at the points where a plain C++ cast would be
 * undefined or an operator would overflow. Tables pair an input with the answers of several
 * functions, so that the clamped, wrapped and floored results for one number can be read side by
 * side. Single expectations after the tables cover float inputs and the 64-bit forms. The expected
 * values are written out or taken from numeric limits, not computed by the functions under test.
 */
#include "common/convert.hpp"

#include <gtest/gtest.h>

#include <limits>

namespace strandel {
namespace {

constexpr double kNaN = std::numeric_limits<double>::quiet_NaN();
constexpr double kInf = std::numeric_limits<double>::infinity();
constexpr double k2p31 = 2147483648.0;
constexpr double k2p32 = 4294967296.0;
constexpr std::int32_t kI32Max = std::numeric_limits<std::int32_t>::max();
constexpr std::int32_t kI32Min = std::numeric_limits<std::int32_t>::min();
constexpr std::int64_t kI64Max = std::numeric_limits<std::int64_t>::max();
constexpr std::int64_t kI64Min = std::numeric_limits<std::int64_t>::min();

// One input with the answer expected from each of four functions. Beyond the 32-bit range they
// part: for 2^32 + 5 the saturating 32-bit answer is the maximum, while the wrapping one is 5.
struct DoubleCase {
  double in;
  std::int32_t saturating32;
  std::int64_t saturating64;
  std::int32_t wrapping32;
  std::int32_t java_floor32;
};

TEST(Convert, DoubleToIntegerAtTheEdges) {
  const DoubleCase cases[] = {
      {0.0, 0, 0, 0, 0},
      {-0.0, 0, 0, 0, 0},
      {1.9, 1, 1, 1, 1},
      {-1.9, -1, -1, -1, -2},
      {k2p31 - 1, kI32Max, 2147483647, kI32Max, kI32Max},
      {k2p31, kI32Max, 2147483648, kI32Min, kI32Max},
      {k2p31 + 0.5, kI32Max, 2147483648, kI32Min, kI32Max},
      {-k2p31, kI32Min, -2147483648, kI32Min, kI32Min},
      // Below the range Java's floor wraps: the cast saturates, then 1 is subtracted.
      {-k2p31 - 0.5, kI32Min, -2147483648, kI32Min, kI32Max},
      {-k2p31 - 1, kI32Min, -2147483649, kI32Max, kI32Max},
      {k2p32, kI32Max, 4294967296, 0, kI32Max},
      {k2p32 + 5, kI32Max, 4294967301, 5, kI32Max},
      {-k2p32, kI32Min, -4294967296, 0, kI32Max},
      {-k2p32 - 3, kI32Min, -4294967299, -3, kI32Max},
      {1e19, kI32Max, kI64Max, -1981284352, kI32Max},  // 10^19 mod 2^32 = 2313682944
      {-1e19, kI32Min, kI64Min, 1981284352, kI32Max},
      {0x1p62, kI32Max, 0x4000000000000000, 0, kI32Max},
      {kInf, kI32Max, kI64Max, 0, kI32Max},
      {-kInf, kI32Min, kI64Min, 0, kI32Max},
      {kNaN, 0, 0, 0, 0},
  };
  for (const auto& c : cases) {
    SCOPED_TRACE(c.in);
    EXPECT_EQ(saturating_i32(c.in), c.saturating32);
    EXPECT_EQ(saturating_i64(c.in), c.saturating64);
    EXPECT_EQ(wrapping_i32(c.in), c.wrapping32);
    EXPECT_EQ(java_floor_i32(c.in), c.java_floor32);
  }
  // 2^31 is a power of two, so the float holds it exactly and the input is one past the largest
  // int32.
  EXPECT_EQ(saturating_i32(static_cast<float>(k2p31)), kI32Max);
  EXPECT_EQ(saturating_i64(std::numeric_limits<float>::quiet_NaN()), 0);
  // The same input gives kI32Max from java_floor_i32 in the table; here the floor, -2147483649, is
  // clamped instead of wrapped.
  EXPECT_EQ(floor_saturating_i32(-k2p31 - 0.5), kI32Min);
  EXPECT_EQ(floor_saturating_i32(-0.5), -1);
  EXPECT_EQ(floor_saturating_i32(kNaN), 0);
  // -2^63 is already whole and in range, so nothing is subtracted and nothing wraps.
  EXPECT_EQ(java_floor_i64(-9223372036854775808.0), kI64Min);
  EXPECT_EQ(java_floor_i64(-1e19), kI64Max);  // Java: Long.MIN_VALUE - 1
  EXPECT_EQ(java_floor_i64(-2.5), -3);
  EXPECT_EQ(java_floor_i64(kNaN), 0);
}

TEST(Convert, LowBitsAndWrappingArithmetic) {
  EXPECT_EQ(low32(std::int64_t{0x1'8000'0000}), kI32Min);
  EXPECT_EQ(low32(std::int64_t{-1}), -1);
  EXPECT_EQ(low32(std::uint64_t{0xFFFF'FFFF'0000'0005}), 5);
  EXPECT_EQ(wrapping_add(kI32Max, 1), kI32Min);
  EXPECT_EQ(wrapping_sub(kI32Min, 1), kI32Max);
  EXPECT_EQ(wrapping_mul(65536, 65536), 0);
  // 46341 squared is 2147488281, just above the int32 maximum; less 2^32 that is -2147479015.
  EXPECT_EQ(wrapping_mul(46341, 46341), -2147479015);
  EXPECT_EQ(wrapping_neg(kI64Min), kI64Min);
  EXPECT_EQ(wrapping_add(kI64Max, std::int64_t{1}), kI64Min);
}

TEST(Convert, FloorDivisionAndModulo) {
  struct Case { std::int32_t a, b, div, mod; };
  // The quotient rounds toward negative infinity and the remainder takes the divisor's sign: -7 /
  // 2 gives -4, and -7 - 2 * -4 = 1. kI32Min / -1 would be 2^31, which does not fit, so it wraps
  // to kI32Min with remainder 0.
  const Case cases[] = {
      {7, 2, 3, 1}, {-7, 2, -4, 1}, {7, -2, -4, -1}, {-7, -2, 3, -1},
      {-8, 4, -2, 0}, {kI32Min, -1, kI32Min, 0}, {kI32Max, -1, -kI32Max, 0}, {kI32Min, 3, -715827883, 1},
  };
  for (const auto& c : cases) {
    SCOPED_TRACE(testing::Message() << c.a << " / " << c.b);
    EXPECT_EQ(floor_div(c.a, c.b), c.div);
    EXPECT_EQ(floor_mod(c.a, c.b), c.mod);
  }
  EXPECT_EQ(floor_div(std::int64_t{-1}, std::int64_t{4}), -1);
  EXPECT_EQ(floor_mod(std::int64_t{-1}, std::int64_t{4}), 3);
}

TEST(Convert, DoubleToFloatRoundsAndOverflowsLikeJava) {
  constexpr float kFltMax = std::numeric_limits<float>::max();
  EXPECT_EQ(float_bits(to_float(0.1)), float_bits(0.1f));
  // -0.0f equals 0.0f by value, so only the bit pattern shows that the sign was kept.
  EXPECT_EQ(float_bits(to_float(-0.0)), 0x8000'0000u);
  EXPECT_EQ(to_float(static_cast<double>(kFltMax)), kFltMax);
  EXPECT_EQ(to_float(0x1.fffffefp+127), kFltMax);  // below the halfway point
  EXPECT_EQ(to_float(0x1.ffffffp+127), std::numeric_limits<float>::infinity());  // the tie rounds up
  EXPECT_EQ(to_float(1e300), std::numeric_limits<float>::infinity());
  EXPECT_EQ(to_float(-1e300), -std::numeric_limits<float>::infinity());
  EXPECT_EQ(to_float(kInf), std::numeric_limits<float>::infinity());
  EXPECT_TRUE(std::isnan(to_float(kNaN)));
  EXPECT_EQ(to_float(k2p31), 2147483648.0f);
  // Less than half the smallest subnormal float, so it rounds to zero.
  EXPECT_EQ(to_float(1e-50), 0.0f);
}

}  // namespace
}  // namespace strandel
