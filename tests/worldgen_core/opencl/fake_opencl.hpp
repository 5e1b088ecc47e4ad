#pragma once
// A scriptable stand-in for the OpenCL entry points: platforms, devices and
// the status every call answers are set by the test, and the calls made are
// recorded. The "kernel" fills the output from a test function.

#include <chrono>
#include <cstddef>
#include <deque>
#include <functional>
#include <map>
#include <optional>
#include <string>
#include <vector>

#include "worldgen_core/opencl/runtime.hpp"

namespace strandel::testing {

struct FakeDevice {
  std::string name = "Fake GPU";
  std::string extensions = "cl_khr_byte_addressable_store cl_khr_fp64";
  cl_device_fp_config fp_config = CL_FP_DENORM | CL_FP_INF_NAN | CL_FP_ROUND_TO_NEAREST | CL_FP_FMA;
  cl_int fp_status = CL_SUCCESS;
  cl_int info_size_status = CL_SUCCESS;  // size queries of name and extensions
  cl_int info_status = CL_SUCCESS;       // value queries of name and extensions
  std::optional<std::size_t> reported_name_size;
  cl_int context_status = CL_SUCCESS;
  cl_int queue_status = CL_SUCCESS;
};

struct FakePlatform {
  cl_int device_count_status = CL_SUCCESS;
  cl_int device_ids_status = CL_SUCCESS;
  std::vector<FakeDevice> devices{FakeDevice{}};
};

struct FakeOpenCl {
  // Script.
  cl_int platform_count_status = CL_SUCCESS;
  cl_int platform_ids_status = CL_SUCCESS;
  std::optional<cl_uint> reported_platform_count;
  std::vector<FakePlatform> platforms{FakePlatform{}};
  cl_int create_program_status = CL_SUCCESS;
  cl_int build_status = CL_SUCCESS;
  std::string build_log;
  cl_int kernel_status = CL_SUCCESS;
  std::deque<cl_int> buffer_statuses;  // one per clCreateBuffer call, then success
  std::map<cl_uint, cl_int> arg_statuses;
  cl_int dispatch_status = CL_SUCCESS;
  cl_int readback_status = CL_SUCCESS;
  cl_int finish_status = CL_SUCCESS;
  std::function<void(double* values, std::size_t count)> fill;  // the kernel's results
  std::chrono::milliseconds readback_delay{0};

  // Record.
  int loads = 0;
  int calls = 0;  // every entry point
  int builds = 0;
  int dispatches = 0;
  std::vector<std::string> build_options;
  std::vector<cl_device_type> device_types_asked;
  std::vector<std::string> events;  // "release kernel 7", "release mem 3", "finish", ...
  std::size_t global_size = 0;
};

// The 19 entry points over `fake`; one fake is in use at a time.
opencl::Api fake_api(FakeOpenCl& fake);
// A setup whose loader answers fake_api (counting loads).
opencl::RuntimeSetup fake_setup(FakeOpenCl& fake);

}  // namespace strandel::testing
