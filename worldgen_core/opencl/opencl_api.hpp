#pragma once
// The OpenCL 1.2 entry points the runtime uses, resolved at run time from
// the system's ICD loader, so the program starts and works without OpenCL.

#include <CL/cl.h>

#include <expected>
#include <string>

namespace strandel::opencl {

struct Api {
  void* handle = nullptr;  // the loader, kept open for the life of the process
  decltype(&::clGetPlatformIDs) get_platform_ids = nullptr;
  decltype(&::clGetDeviceIDs) get_device_ids = nullptr;
  decltype(&::clGetDeviceInfo) get_device_info = nullptr;
  decltype(&::clCreateContext) create_context = nullptr;
  decltype(&::clCreateCommandQueue) create_command_queue = nullptr;
  decltype(&::clCreateProgramWithSource) create_program_with_source = nullptr;
  decltype(&::clBuildProgram) build_program = nullptr;
  decltype(&::clGetProgramBuildInfo) get_program_build_info = nullptr;
  decltype(&::clCreateKernel) create_kernel = nullptr;
  decltype(&::clCreateBuffer) create_buffer = nullptr;
  decltype(&::clSetKernelArg) set_kernel_arg = nullptr;
  decltype(&::clEnqueueNDRangeKernel) enqueue_nd_range_kernel = nullptr;
  decltype(&::clEnqueueReadBuffer) enqueue_read_buffer = nullptr;
  decltype(&::clFinish) finish = nullptr;
  decltype(&::clReleaseMemObject) release_mem_object = nullptr;
  decltype(&::clReleaseKernel) release_kernel = nullptr;
  decltype(&::clReleaseProgram) release_program = nullptr;
  decltype(&::clReleaseCommandQueue) release_command_queue = nullptr;  // resolved, never called
  decltype(&::clReleaseContext) release_context = nullptr;
};

inline constexpr const char* kOpenClLoader = "libOpenCL.so.1";

// Opens the library with lazy binding and resolves the 19 entry points in
// order. Fails with "OpenCL loader unavailable: " and the loader's text, or
// with the loader's text for the first entry point that is missing.
std::expected<Api, std::string> load_api(const char* library = kOpenClLoader);

}  // namespace strandel::opencl
