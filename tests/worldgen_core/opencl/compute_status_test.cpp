// The backend variable and the status record as the page reads it.

#include "worldgen_core/opencl/compute_status.hpp"

#include <gtest/gtest.h>

#include <cstdlib>

namespace strandel::opencl {
namespace {

// Unset, empty and undecodable values mean Auto, while a readable but unknown word selects the
// CPU. So "gpu" does not turn the GPU on, and a stray space or newline is enough to turn it off.
TEST(ComputeBackend, ReadsTheVariableLowerCasedWithoutTrimming) {
  struct Case {
    const char* value;  // nullptr: unset
    ComputeBackend expected;
  };
  const Case cases[] = {
      {nullptr, ComputeBackend::Auto},
      {"", ComputeBackend::Auto},
      {"auto", ComputeBackend::Auto},
      {"AUTO", ComputeBackend::Auto},
      {"OpenCL", ComputeBackend::OpenCl},
      {"opencl", ComputeBackend::OpenCl},
      {"cpu", ComputeBackend::Cpu},
      {"gpu", ComputeBackend::Cpu},
      {"open cl", ComputeBackend::Cpu},
      {" cpu", ComputeBackend::Cpu},
      {" auto", ComputeBackend::Cpu},
      {"auto\n", ComputeBackend::Cpu},
      {"\xef\xbc\xa1UTO", ComputeBackend::Cpu},  // a full-width A lower-cases to a full-width a
      {"\xff", ComputeBackend::Auto},             // not UTF-8: read as empty
  };
  for (const Case& c : cases) {
    SCOPED_TRACE(c.value ? c.value : "(unset)");
    // The variable is process-wide, so each case overwrites or removes what the previous one left.
    if (c.value) ::setenv("QRN_COMPUTE_BACKEND", c.value, 1);
    else ::unsetenv("QRN_COMPUTE_BACKEND");
    EXPECT_EQ(compute_backend_from_environment(), c.expected);
  }
  ::unsetenv("QRN_COMPUTE_BACKEND");
}

// Lower-casing can depend on the neighbouring letters and can change the length: the second input
// has two bytes and its result three. A byte-by-byte conversion in place could do neither.
TEST(ComputeBackend, LowerCasingIsFullUnicode) {
  EXPECT_EQ(lower_case("OpenCL \xc3\x84\xce\xa3"), "opencl \xc3\xa4\xcf\x82");  // a final sigma
  EXPECT_EQ(lower_case("\xc4\xb0"), "i\xcc\x87");  // dotted capital I becomes i and a combining dot
}

// This needs a record that nothing has written to yet, so it has to run before the writer test
// below when both share a process.
TEST(ComputeStatus, AnswersBeforeAnyGpuActivity) {
  EXPECT_EQ(compute_status_json(status()).dump(),
            R"({"device":null,"gpuBatches":0,"gpuPoints":0,"fallbackBatches":0,"lastReason":null,)"
            R"("lastCpuMs":null,"lastGpuMs":null})");
}

// The counters are added to and not assigned, so the expected totals also rely on starting from
// zero. Both timings are exact in binary and print without extra digits.
TEST(ComputeStatus, WritersChangeTheRecordInPlace) {
  update_status([](ComputeStatus& s) {
    s.device = "Radeon";
    s.gpu_batches += 2;
    s.gpu_points += 4096;
    s.fallback_batches += 1;
    s.last_reason = "GPU repeatability mismatch";
    s.last_cpu_ms = 1.5;
    s.last_gpu_ms = 0.25;
  });
  EXPECT_EQ(compute_status_json(status()).dump(),
            R"({"device":"Radeon","gpuBatches":2,"gpuPoints":4096,"fallbackBatches":1,)"
            R"("lastReason":"GPU repeatability mismatch","lastCpuMs":1.5,"lastGpuMs":0.25})");
}

}  // namespace
}  // namespace strandel::opencl
