// The batch evaluator's decisions over the scripted stand-in, whose "kernel"
// answers what the test says: thresholds, refused points, the full and the
// sampled check, every fallback and what the status shows afterwards.

#include "worldgen_core/opencl/batch_evaluator.hpp"

#include <gtest/gtest.h>

#include <cmath>
#include <limits>
#include <regex>

#include "fake_opencl.hpp"
#include "pocl.hpp"
#include "tests/worldgen_core/test_nodes.hpp"
#include "worldgen_core/opencl/runtime.hpp"

namespace strandel::opencl {
namespace {

using testing::FakeOpenCl;
using worldgen::DfPtr;
using worldgen::DfRegistry;
using worldgen::Position;
using worldgen::test::constant;

// The expected indices are i * (n - 1) / 7 rounded down, for i from 0 to 7. With 4096 points the
// step is exactly 585. With 2048 it is 2047 / 7, about 292.43, so i = 2 gives 584.86 and index
// 584; rounding to the nearest would fail here.
TEST(ParitySamples, FirstLastAndSixBetween) {
  EXPECT_EQ(parity_sample_indices(4096), (std::vector<std::size_t>{0, 585, 1170, 1755, 2340, 2925, 3510, 4095}));
  EXPECT_EQ(parity_sample_indices(2048), (std::vector<std::size_t>{0, 292, 584, 877, 1169, 1462, 1754, 2047}));
}

#ifdef STRANDEL_TEST_SEAMS

// Both values are exact in binary and differ from each other, so swapped fields or a one-bit error
// show up against the CPU result.
constexpr double kFirst = 0.25, kSecond = -0.5;

// Two constant roots; the stand-in answers them correctly unless told otherwise.
class BatchTest : public ::testing::Test {
 protected:
  // Clearing the variable keeps the caller's environment out of the tests. The fake answers in
  // interleaved order: value i belongs to point i / 2 and root i % 2.
  void SetUp() override {
    ::unsetenv("QRN_OPENCL_DEVICE");
    fake.fill = [](double* values, std::size_t count) {
      for (std::size_t i = 0; i < count; ++i) values[i] = i % 2 ? kSecond : kFirst;
    };
    set_runtime_setup_for_testing(testing::fake_setup(fake));
  }

  // Repeating one in-range position is enough, because both roots are constants and the fake's
  // results do not depend on the input. An empty result means that the batch is left to the CPU.
  std::optional<std::vector<double>> run(BatchEvaluator& evaluator, std::size_t n) {
    return evaluator.evaluate(roots, registry, testing::flat(std::vector<Position>(n, Position{8.0, 64.0, -8.0})));
  }

  // The installed setup refers to this object, so a field changed in the middle of a test takes
  // effect on the next call into the fake.
  FakeOpenCl fake;
  std::vector<DfPtr> roots{constant(kFirst), constant(kSecond)};
  DfRegistry registry;
};

template <class T>
bool holds(const BatchEvaluator& e) {
  return std::holds_alternative<T>(e.state());
}

// The state stays Untried at every size, so not even the program text is generated. A refusal by
// choice also leaves the status record at its initial nulls and zeros.
TEST_F(BatchTest, CpuBackendNeverCompiles) {
  BatchEvaluator evaluator(worldgen::ComputeBackend::Cpu);
  for (std::size_t n : {0u, 256u, 2048u, 4096u, 5000u}) EXPECT_FALSE(evaluator.available(roots, registry, n));
  EXPECT_FALSE(run(evaluator, 2048).has_value());
  EXPECT_TRUE(holds<BatchEvaluator::Untried>(evaluator));
  EXPECT_EQ(fake.loads, 0);
  EXPECT_EQ(worldgen::compute_status_json(worldgen::compute_status()).dump(),
            R"({"device":null,"gpuBatches":0,"gpuPoints":0,"fallbackBatches":0,"lastReason":null,)"
            R"("lastCpuMs":null,"lastGpuMs":null})");
}

// The smallest accepted batch is 256 points under OpenCl and 2048 under Auto; each limit is tried
// one below and exactly on it. Availability has no upper limit: 4097 points are reported as
// available although a single evaluate call refuses them.
TEST_F(BatchTest, BatchSizeThresholds) {
  struct Case {
    worldgen::ComputeBackend backend;
    std::size_t n;
    bool available;
  };
  const Case cases[] = {
      {worldgen::ComputeBackend::OpenCl, 255, false}, {worldgen::ComputeBackend::OpenCl, 256, true},
      {worldgen::ComputeBackend::Auto, 2047, false},  {worldgen::ComputeBackend::Auto, 2048, true},
      {worldgen::ComputeBackend::OpenCl, 4097, true},
  };
  for (const Case& c : cases) {
    SCOPED_TRACE(c.n);
    // Each case needs a fresh evaluator, since one that is already Ready would hide whether this
    // size caused the compilation.
    BatchEvaluator evaluator(c.backend);
    EXPECT_EQ(evaluator.available(roots, registry, c.n), c.available);
    EXPECT_EQ(holds<BatchEvaluator::Ready>(evaluator), c.available);  // compiled only when large enough
  }
  // Too large for a launch: nothing, without touching the device or the state.
  BatchEvaluator evaluator(worldgen::ComputeBackend::OpenCl);
  // Ready with zero loads shows that compiling means generating the program text; the OpenCL
  // library is loaded later, by a batch that is really launched.
  EXPECT_FALSE(run(evaluator, 4097).has_value());
  EXPECT_EQ(fake.loads, 0);
  EXPECT_TRUE(holds<BatchEvaluator::Ready>(evaluator));
  EXPECT_FALSE(evaluator.verified());
}

// Coordinates must be finite and smaller in magnitude than 2147482624, which is 2^31 - 1024. One
// bad point refuses the whole batch, but this is a property of the input: it is not counted as a
// fallback and the evaluator stays usable.
TEST_F(BatchTest, PointsOutOfRangeStayOnTheCpu) {
  const double kInf = std::numeric_limits<double>::infinity();
  BatchEvaluator evaluator(worldgen::ComputeBackend::OpenCl);
  std::vector<Position> points(256, Position{0.0, 0.0, 0.0});
  for (Position bad : {Position{2147482624.0, 0, 0}, Position{0, -2147482624.0, 0}, Position{0, 0, kInf},
                       Position{std::nan(""), 0, 0}}) {
    // The same slot is overwritten each time, so every batch holds exactly one bad point and each
    // axis is tested by itself.
    points[17] = bad;
    EXPECT_FALSE(evaluator.evaluate(roots, registry, testing::flat(points)).has_value());
  }
  EXPECT_EQ(fake.dispatches, 0);
  EXPECT_EQ(worldgen::compute_status().fallback_batches, 0u);
  EXPECT_TRUE(holds<BatchEvaluator::Ready>(evaluator));
  // One below the limit is accepted with either sign, by the same evaluator that refused the four
  // batches before.
  points[17] = Position{2147482623.0, -2147482623.0, 2147482623.0};
  EXPECT_TRUE(evaluator.evaluate(roots, registry, testing::flat(points)).has_value());
}

// A graph that cannot be translated is known before any device work, so the reason is recorded
// while the fallback counter and the load counter stay at zero.
TEST_F(BatchTest, RefusedGraphIsReportedButNotCountedAsAFallback) {
  BatchEvaluator evaluator(worldgen::ComputeBackend::Auto);
  const std::vector<DfPtr> end{worldgen::end_islands(3)};
  EXPECT_FALSE(evaluator.available(end, registry, 4096));
  EXPECT_EQ(worldgen::compute_status().last_reason, "Density node is outside the validated OpenCL subset");
  EXPECT_EQ(worldgen::compute_status().fallback_batches, 0u);
  EXPECT_FALSE(evaluator.evaluate(end, registry, std::vector<double>(3 * 4096, 0.0)).has_value());
  EXPECT_EQ(fake.loads, 0);
}

TEST_F(BatchTest, FailedRuntimeFallsBackOnceAndForGood) {
  // With no platforms the fake reports a count of zero, which fails the runtime after the loader
  // has succeeded.
  fake.platforms.clear();
  ::testing::internal::CaptureStderr();
  BatchEvaluator evaluator(worldgen::ComputeBackend::Auto);
  EXPECT_FALSE(run(evaluator, 2048).has_value());
  EXPECT_EQ(::testing::internal::GetCapturedStderr(), "[QRN compute] No usable OpenCL platforms\n");
  worldgen::ComputeStatus s = worldgen::compute_status();
  EXPECT_EQ(s.device, std::nullopt);
  EXPECT_EQ(s.fallback_batches, 1u);
  EXPECT_EQ(s.last_reason, "No usable OpenCL platforms");
  // The evaluator remembers the failure: later calls return early, so neither the fallback counter
  // nor the load counter moves again.
  EXPECT_FALSE(evaluator.available(roots, registry, 2048));
  EXPECT_FALSE(run(evaluator, 2048).has_value());
  EXPECT_EQ(worldgen::compute_status().fallback_batches, 1u);
  EXPECT_EQ(fake.loads, 1);

  // Every sampler has an evaluator of its own: the next one falls back too,
  // and is counted, but the line is printed once per process.
  ::testing::internal::CaptureStderr();
  BatchEvaluator another(worldgen::ComputeBackend::Auto);
  EXPECT_FALSE(run(another, 2048).has_value());
  EXPECT_EQ(::testing::internal::GetCapturedStderr(), "");
  EXPECT_EQ(worldgen::compute_status().fallback_batches, 2u);
}

TEST_F(BatchTest, FirstBatchIsVerifiedCompletelyThenSampled) {
  BatchEvaluator evaluator(worldgen::ComputeBackend::OpenCl);
  ::testing::internal::CaptureStderr();
  // 300 points are enough for the OpenCl backend and give 600 values. The last index, 599, is odd
  // and so belongs to the second root.
  auto first = run(evaluator, 300);
  const std::string line = ::testing::internal::GetCapturedStderr();
  ASSERT_TRUE(first.has_value());
  EXPECT_EQ(first->size(), 600u);
  EXPECT_EQ((*first)[599], kSecond);
  EXPECT_TRUE(std::regex_match(
      line, std::regex(R"(\[QRN compute\] OpenCL FP64 verified: CPU \d+\.\d\d ms, GPU \d+\.\d\d ms \(300 points\)\n)")))
      << line;
  EXPECT_EQ(fake.dispatches, 2);  // run twice for repeatability
  EXPECT_TRUE(evaluator.verified());
  worldgen::ComputeStatus s = worldgen::compute_status();
  EXPECT_EQ(s.device, "Fake GPU");
  EXPECT_EQ(s.gpu_batches, 1u);
  EXPECT_EQ(s.gpu_points, 300u);
  ASSERT_TRUE(s.last_cpu_ms && s.last_gpu_ms);

  // Later batches: one run, and the timings stay those of the verification.
  ASSERT_TRUE(run(evaluator, 4096).has_value());
  // The third dispatch is the whole cost of the second batch; a repeated verification would have
  // made it four.
  EXPECT_EQ(fake.dispatches, 3);
  EXPECT_EQ(worldgen::compute_status().gpu_batches, 2u);
  // The points add up over batches: 300 + 4096 = 4396. The single build checked below shows that
  // the program is reused for a different batch size.
  EXPECT_EQ(worldgen::compute_status().gpu_points, 4396u);
  EXPECT_EQ(worldgen::compute_status().last_cpu_ms, s.last_cpu_ms);
  EXPECT_EQ(worldgen::compute_status().last_gpu_ms, s.last_gpu_ms);
  EXPECT_EQ(fake.builds, 1);
}

// After the first batch only eight points are compared with the CPU, so an error elsewhere is
// returned to the caller. The test pins down both sides of that trade.
TEST_F(BatchTest, VerifiedBatchesCompareTheEightParitySamples) {
  BatchEvaluator evaluator(worldgen::ComputeBackend::OpenCl);
  ASSERT_TRUE(run(evaluator, 4096).has_value());
  // This has to be a copy: the replacements below call it, and calling fake.fill from inside
  // itself would recurse without end.
  auto correct = fake.fill;
  // Point 1 is not among the samples: its wrong value goes through.
  fake.fill = [&](double* values, std::size_t count) {
    correct(values, count);
    values[1 * 2 + 1] = 7.0;
  };
  auto unchecked = run(evaluator, 4096);
  ASSERT_TRUE(unchecked.has_value());
  EXPECT_EQ((*unchecked)[3], 7.0);
  // Point 585 is.
  fake.fill = [&](double* values, std::size_t count) {
    correct(values, count);
    // The value is off by the smallest possible step, so any tolerance in the comparison would let
    // it through. Index 585 * 2 is field 0 of point 585.
    values[585 * 2] = std::nextafter(kFirst, 1.0);
  };
  ::testing::internal::CaptureStderr();
  EXPECT_FALSE(run(evaluator, 4096).has_value());
  EXPECT_EQ(::testing::internal::GetCapturedStderr(),
            "[QRN compute] FP64 parity mismatch at sample 585, field 0; using CPU\n");
  EXPECT_EQ(worldgen::compute_status().last_reason, "FP64 parity mismatch at sample 585, field 0; using CPU");
  EXPECT_EQ(worldgen::compute_status().fallback_batches, 1u);
  // The two counted batches are the verified one and the unchecked one; a batch that fails its
  // samples is not added.
  EXPECT_EQ(worldgen::compute_status().gpu_batches, 2u);
  EXPECT_TRUE(holds<BatchEvaluator::Failed>(evaluator));
  // Never again for this evaluator; another one may still use the device.
  const int dispatches = fake.dispatches;
  EXPECT_FALSE(run(evaluator, 4096).has_value());
  EXPECT_EQ(fake.dispatches, dispatches);
  fake.fill = correct;
  // The failure belongs to the evaluator and not to the shared runtime, so a new evaluator starts
  // with its own full verification.
  BatchEvaluator other(worldgen::ComputeBackend::OpenCl);
  EXPECT_TRUE(run(other, 4096).has_value());
}

TEST_F(BatchTest, VerificationFailures) {
  struct Case {
    const char* what;
    std::function<void(double*, std::size_t, int call)> fill;
    const char* reason;
  };
  const Case cases[] = {
      {"value", [](double* v, std::size_t, int) { v[2 * 5 + 1] = -0.25; },
       "FP64 parity mismatch at sample 5, field 1; using CPU"},
      {"sign of zero", [](double* v, std::size_t, int) { v[2 * 9] = -0.0; }, nullptr},
      {"second run", [](double* v, std::size_t, int call) { if (call == 1) v[17] = 1.0; },
       "GPU repeatability mismatch"},
  };
  for (const Case& c : cases) {
    SCOPED_TRACE(c.what);
    auto call = std::make_shared<int>(0);
    // A null reason marks the case that needs a root of 0.0; its expected message is spelled out
    // in the check at the end.
    const double root0 = c.reason ? kFirst : 0.0;
    roots = {constant(root0), constant(kSecond)};
    // The counter is shared and captured by value, so copies of the function keep counting
    // together: call 0 is the first run and call 1 the repetition.
    fake.fill = [&, call, root0](double* values, std::size_t count) {
      for (std::size_t i = 0; i < count; ++i) values[i] = i % 2 ? kSecond : root0;
      c.fill(values, count, (*call)++);
    };
    // The status record carries over from one case to the next, so the increase is checked and not
    // the total.
    const std::uint64_t fallbacks = worldgen::compute_status().fallback_batches;
    BatchEvaluator evaluator(worldgen::ComputeBackend::OpenCl);
    EXPECT_FALSE(run(evaluator, 256).has_value());
    EXPECT_EQ(worldgen::compute_status().fallback_batches, fallbacks + 1);
    EXPECT_EQ(worldgen::compute_status().last_reason, c.reason ? c.reason : "FP64 parity mismatch at sample 9, field 0; using CPU");
    EXPECT_EQ(worldgen::compute_status().gpu_batches, 0u);
  }
}

TEST_F(BatchTest, AutoKeepsTheCpuUnlessTheGpuIsClearlyFaster) {
  // The delay makes every readback take at least 200 ms, far longer than the CPU needs for 2048
  // points of two constants. The outcome therefore does not depend on the speed of the machine.
  fake.readback_delay = std::chrono::milliseconds(200);
  BatchEvaluator automatic(worldgen::ComputeBackend::Auto);
  EXPECT_FALSE(run(automatic, 2048).has_value());
  worldgen::ComputeStatus s = worldgen::compute_status();
  EXPECT_EQ(s.fallback_batches, 1u);
  ASSERT_TRUE(s.last_reason.has_value());
  EXPECT_TRUE(std::regex_match(*s.last_reason, std::regex(R"(GPU batch \d+\.\d\d ms vs CPU \d+\.\d\d ms: CPU retained)")))
      << *s.last_reason;
  ASSERT_TRUE(s.last_cpu_ms && s.last_gpu_ms);
  EXPECT_GE(*s.last_gpu_ms, 200.0);

  // Under OpenCl a slower GPU is still used once it agrees.
  BatchEvaluator opencl(worldgen::ComputeBackend::OpenCl);
  EXPECT_TRUE(run(opencl, 2048).has_value());
  // The one counted batch is this one; the results that Auto discarded were correct but are not
  // counted as GPU work.
  EXPECT_EQ(worldgen::compute_status().gpu_batches, 1u);
}

#endif

}  // namespace
}  // namespace strandel::opencl
