#pragma once
// The only code that talks to OpenCL. One runtime per process, made by the
// first batch that reaches it (never at start-up, never retried): the loader
// opened at run time, one FP64 GPU whose doubles behave like the CPU's, one
// context and in-order queue kept for the life of the process, and a small
// cache of built programs. All use happens under one lock, so sampler
// workers share the device one batch at a time.

#include <cstddef>
#include <expected>
#include <functional>
#include <optional>
#include <span>
#include <string>
#include <string_view>
#include <vector>

#include "worldgen_core/opencl/kernel_source.hpp"
#include "worldgen_core/opencl/opencl_api.hpp"

namespace strandel::opencl {

// Largest batch and output count a launch accepts.
inline constexpr std::size_t kMaxBatchPoints = 4096;
inline constexpr std::size_t kMaxOutputs = 8;
inline constexpr std::size_t kProgramCacheSize = 8;

// How a runtime is made: the entry points, and the device type it accepts.
// The program always asks for GPUs; other device types are for tests and
// benchmarks that run generated programs on a CPU implementation.
struct RuntimeSetup {
  std::function<std::expected<Api, std::string>()> load_api = [] { return opencl::load_api(); };
  cl_device_type device_type = CL_DEVICE_TYPE_GPU;
};

// Nothing for status 0, else "<label>: OpenCL error <code>".
std::optional<std::string> check(std::string_view label, cl_int code);

class Runtime {
 public:
  // Picks the first device (of every platform, in order) whose name contains
  // the lower-cased "QRN_OPENCL_DEVICE" and that has cl_khr_fp64 with
  // denormals, infinities and NaN, and round to nearest.
  static std::expected<Runtime, std::string> create(const RuntimeSetup& setup = {});

  // points: x, y, z per point, 3 * n doubles. Answers n x k doubles, value
  // j of point i at i * k + j. At most 4096 points; k must be the program's
  // output count.
  std::expected<std::vector<double>, std::string> evaluate(const ProgramSource& program, std::span<const double> points,
                                                           std::size_t k);

  const std::string& device_name() const { return device_name_; }
  // Built programs, least recently used first.
  std::size_t cached_programs() const { return cache_.size(); }

 private:
  struct Entry {
    ProgramSource source;
    cl_program program;
    cl_kernel kernel;
    cl_mem data;
  };
  std::expected<cl_kernel, std::string> kernel_for(const ProgramSource& program);

  Api api_;
  std::string device_name_;
  cl_device_id device_ = nullptr;
  cl_context context_ = nullptr;
  cl_command_queue queue_ = nullptr;
  std::vector<Entry> cache_;
};

// Runs a program on the process's runtime, creating it on first use, and
// records the device in the compute status. Answers the runtime's message on
// any failure, "OpenCL runtime lock poisoned" when a holder failed.
std::expected<std::vector<double>, std::string> evaluate_source(const ProgramSource& program,
                                                                std::span<const double> points, std::size_t k);

#ifdef STRANDEL_TEST_SEAMS
// Replaces how the process's runtime is made and drops the current one.
void set_runtime_setup_for_testing(RuntimeSetup setup);
// Marks the runtime lock as left broken by a failed holder.
void poison_runtime_lock_for_testing();
// Called with the call's number (from 0) and the values of every successful
// evaluate_source, before they are answered; may change them.
void set_result_filter_for_testing(std::function<void(std::size_t call, std::vector<double>& values)> filter);
#endif

}  // namespace strandel::opencl
