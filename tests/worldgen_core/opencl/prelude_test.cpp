// The prelude's support functions on a real OpenCL device against the CPU
// evaluator's own helpers, over the inputs where Java and IEEE details show:
// signed zeros, NaN, infinities, values beyond the integer ranges.

#include "worldgen_core/opencl/prelude.hpp"

#include <gtest/gtest.h>

#include <cmath>
#include <limits>
#include <vector>

#include "common/convert.hpp"
#include "pocl.hpp"
#include "worldgen_core/java_math.hpp"
#include "worldgen_core/noise.hpp"
#include "worldgen_core/opencl/kernel_source.hpp"

namespace strandel::opencl {
namespace {

using worldgen::Position;

constexpr double kInf = std::numeric_limits<double>::infinity();
constexpr double kNaN = std::numeric_limits<double>::quiet_NaN();

// The statements in outputs run once per work item with i, x, y, z and data in scope. They must
// place their own results at output[i*k+j], because k is only recorded in the ProgramSource and
// not woven into the text.
ProgramSource program(const std::string& outputs, std::uint32_t k, std::vector<std::int32_t> data = {0}) {
  return ProgramSource{std::string(opencl_prelude()) +
                           "kernel void sample_batch(global const double *input, global double *output, global const "
                           "int *data) { size_t i=get_global_id(0); double x=input[i*3], y=input[i*3+1], "
                           "z=input[i*3+2];\n" +
                           outputs + "}\n",
                       std::move(data), k};
}

// Widening of a float that keeps NaN bits as the hardware does.
double via_float(double v) { return static_cast<double>(static_cast<float>(v)); }

TEST(Prelude, StartsWithTheDeviceSettings) {
  const std::string_view text = opencl_prelude();
  EXPECT_TRUE(text.starts_with("// QRN's native noise reference, expressed in OpenCL C. No fast math or FMA.\n"
                               "#pragma OPENCL EXTENSION cl_khr_fp64 : enable\n"
                               "#pragma OPENCL FP_CONTRACT OFF\n"));
  EXPECT_TRUE(text.ends_with("\n"));
}

TEST(Prelude, SupportFunctionsMatchTheCpuBitForBit) {
  const double payload_nan = std::bit_cast<double>(std::uint64_t{0xfff8000000000123});
  const std::vector<Position> inputs = {
      {-0.0, 0.0, 1.0}, {0.0, -0.0, 1.0}, {1.0, kNaN, 2.0}, {kNaN, 1.0, 2.0}, {payload_nan, kNaN, 0.0},
      {-0.0, -0.0, -0.0}, {kInf, -kInf, 0.0}, {-kInf, kInf, 0.0}, {0.5, kNaN, 1.0}, {5.0, 1.0, 0.0},
      {-5.0, 1.0, 0.0}, {4294967296.5, 0.0, 1.0}, {2147483648.0, 0.0, 1.0}, {-1.5, -2.0, -1.0},
      {-2147483649.5, 0.0, 1.0}, {2147483647.5, 0.0, 1.0}, {-3.0e9, 0.0, 1.0}, {1.0e300, -1.0e300, 0.0},
      {33554432.0 * 3 + 5.0, 0.0, 0.0}, {16777216.0, 0.0, 0.0}, {-16777216.0, 0.0, 0.0}, {0.1, 0.2, 0.3},
      {1.0e-310, -1.0e-310, 0.0}, {0x1.ffffffp+127, 0x1.fffffep+127, 0.0}, {-1.0e30, 0.0, 0.0},
      {-9.3e18 * 33554432.0, 0.0, 0.0}, {9.3e18 * 33554432.0, 0.0, 0.0}, {123456.789, -98765.4321, 0.5},
  };
  const auto values = testing::run_on_pocl(
      program("output[i*8+0]=mn(x,y); output[i*8+1]=mx(x,y); output[i*8+2]=clip(x,y,z); output[i*8+3]=fr(x);"
              " output[i*8+4]=fc(x); output[i*8+5]=(double)i32(x); output[i*8+6]=(double)ifloor(x);"
              " output[i*8+7]=wrap64(x);\n",
              8),
      inputs);
  for (std::size_t p = 0; p < inputs.size(); ++p) {
    const auto [x, y, z] = inputs[p];
    SCOPED_TRACE(::testing::Message() << "x=" << x << " y=" << y << " z=" << z);
    // Entry j pairs with output[i*8+j] in the kernel text above, so both lists must change
    // together. Outputs 3 and 4 both narrow to float but have different references: fr is held to
    // the plain cast, fc to the evaluator's to_float.
    const double expected[8] = {
        worldgen::java_min(x, y),
        worldgen::java_max(x, y),
        worldgen::java_clamp(x, y, z),
        via_float(x),
        static_cast<double>(to_float(x)),
        static_cast<double>(wrapping_i32(x)),
        static_cast<double>(java_floor_i32(x)),
        worldgen::wrap_coordinate(x),
    };
    // Bits are compared because == would accept -0.0 for 0.0 and would reject a NaN even against
    // itself.
    for (int j = 0; j < 8; ++j) EXPECT_EQ(double_bits(values[p * 8 + j]), double_bits(expected[j])) << "output " << j;
  }
}

TEST(Prelude, EdgeValuesOfTheConversions) {
  const std::vector<Position> inputs = {{4294967296.5, 0, 0}, {2147483648.0, 0, 0}, {-1.5, 0, 0}, {kInf, 0, 0},
                                        {33554432.0 * 3 + 5.0, 0, 0}, {16777216.0, 0, 0}, {0.1, 0, 0}};
  const auto v = testing::run_on_pocl(program("output[i*2]=(double)i32(x); output[i*2+1]=wrap64(x);\n", 2), inputs);
  // Point p has its integer at v[p*2] and its wrapped value at v[p*2+1]. The integer conversion
  // truncates and keeps the low 32 bits: 4294967296.5 becomes 2^32 and then 0, 2^31 turns into
  // -2^31, -1.5 goes to -1, and infinity gives 0.
  EXPECT_EQ(v[0], 0.0);
  EXPECT_EQ(v[2], -2147483648.0);
  EXPECT_EQ(v[4], -1.0);
  EXPECT_EQ(v[6], 0.0);
  // Wrapping removes whole multiples of 33554432, so 3 * 33554432 + 5 leaves 5. The next input,
  // 16777216, is half a period: it counts as one full period and becomes 16777216 - 33554432.
  EXPECT_EQ(v[9], 5.0);
  EXPECT_EQ(v[11], -16777216.0);  // exactly one half rounds up
  const auto f = testing::run_on_pocl(program("output[i]=fr(x);\n", 1), std::vector<Position>{{0.1, 0, 0}});
  EXPECT_EQ(f[0], static_cast<double>(0.1f));
  // 0.1 has no exact float, so a difference here shows that fr really narrows and does not just
  // pass the double through.
  EXPECT_NE(f[0], 0.1);
}

TEST(Prelude, ProductsAreRoundedBeforeTheyAreAdded) {
  // a * b + c fused would give -2^-60 here.
  const double a = 1.0 + 0x1p-30, b = 1.0 - 0x1p-30;
  const auto v = testing::run_on_pocl(program("output[i]=x*y+z;\n", 1), std::vector<Position>{{a, b, -1.0}});
  // The exact product is 1 - 2^-60. The nearest double is 1, since the next one below is 1 -
  // 2^-53, so a separately rounded product plus -1 leaves exactly +0.0.
  EXPECT_EQ(double_bits(v[0]), double_bits(0.0));
}

TEST(Prelude, ImprovedOctaveMatchesTheCpuNoise) {
  worldgen::SeededRandom random = worldgen::XoroshiroRandom::from_seed(424242);
  const auto noise = worldgen::ImprovedNoise::create(worldgen::as_random(random));
  // A copy whose table maps each index to itself and whose offsets are zero, so an error in table
  // lookup or offset handling can be told apart from one in the rest of the calculation.
  worldgen::ImprovedNoise identity = noise;
  for (int i = 0; i < 256; ++i) identity.p[i] = static_cast<std::uint8_t>(i);
  identity.xo = identity.yo = identity.zo = 0.0;

  // One data array carries both tables: words 0 to 255 are the seeded one, words 256 to 511 the
  // identity one, which the kernel reaches through data+256.
  std::vector<std::int32_t> data;
  for (std::uint8_t e : noise.p) data.push_back(e);
  for (std::uint8_t e : identity.p) data.push_back(e);
  // The offsets enter the program as literals, so their text must read back as the very same
  // doubles or the bit comparison below fails.
  const std::string offsets = number(noise.xo) + "," + number(noise.yo) + "," + number(noise.zo);
  const auto source = program("output[i*2]=improved(data,x,y,z," + offsets +
                                  "); output[i*2+1]=improved(data+256,x,y,z,0.0,0.0,0.0);\n",
                              2, data);

  std::vector<Position> points;
  for (int i = 0; i < 200; ++i) {
    const double t = i * 0.731;
    points.push_back({std::sin(t) * 300.0 + t, std::cos(t * 1.3) * 64.0, -t * 11.1});
  }
  // These six points and the four after them are the last ten entries. The closing check uses
  // size() - 10 = 200 to find the point for v = 0.0, so adding a point here means changing that
  // number.
  for (double v : {0.0, 1.0, -1.0, 17.0, -255.0, 256.0}) points.push_back({v, v * 2, -v});
  points.push_back({33554432.0, -33554432.0, 1.5});
  points.push_back({-0.0, 0.0, -0.0});
  points.push_back({kNaN, 0.5, 0.5});
  points.push_back({kInf, 0.5, -kInf});
  const auto values = testing::run_on_pocl(source, points);
  for (std::size_t p = 0; p < points.size(); ++p) {
    const auto [x, y, z] = points[p];
    EXPECT_EQ(double_bits(values[p * 2]), double_bits(noise.sample(x, y, z, 0.0, 0.0))) << p;
    EXPECT_EQ(double_bits(values[p * 2 + 1]), double_bits(identity.sample(x, y, z, 0.0, 0.0))) << p;
  }
  // The identity table gives 0 at whole points.
  EXPECT_EQ(values[(points.size() - 10) * 2 + 1], 0.0);
}

}  // namespace
}  // namespace strandel::opencl
