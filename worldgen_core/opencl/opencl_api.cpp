/*
 * Opens the system's OpenCL library and fills a table of function pointers from it by name.
 * load_api takes the handle first, then calls resolve for one slot after another and stops at the
 * first name that cannot be found. A failure comes back as text taken from the dynamic loader.
 */
#include "worldgen_core/opencl/opencl_api.hpp"

#include <dlfcn.h>

namespace strandel::opencl {

namespace {

// dlerror answers null when no error is pending, and a std::string must not be built from null.
// Reading the text also clears it, so it can be fetched once per failure.
std::string loader_error() {
  const char* text = dlerror();
  return text ? text : "unknown error";
}

template <class F>
bool resolve(void* handle, const char* name, F& slot, std::string& error) {
  // Drops an error left by an earlier call, so that the text read after a failed dlsym belongs to
  // this name.
  dlerror();
  void* symbol = dlsym(handle, name);
  if (!symbol) {
    error = loader_error();
    return false;
  }
  // F is deduced from the slot, so the signature comes from the OpenCL header; nothing checks it
  // against the library.
  slot = reinterpret_cast<F>(symbol);
  return true;
}

}  // namespace

std::expected<Api, std::string> load_api(const char* library) {
  Api api;
  api.handle = dlopen(library, RTLD_LAZY | RTLD_LOCAL);
  if (!api.handle) return std::unexpected("OpenCL loader unavailable: " + loader_error());
  std::string error;
  // A missing entry point leaves the library open: the attempt is never
  // repeated, and closing a loader that started driver threads is unsafe.
  if (!resolve(api.handle, "clGetPlatformIDs", api.get_platform_ids, error) ||
      !resolve(api.handle, "clGetDeviceIDs", api.get_device_ids, error) ||
      !resolve(api.handle, "clGetDeviceInfo", api.get_device_info, error) ||
      !resolve(api.handle, "clCreateContext", api.create_context, error) ||
      !resolve(api.handle, "clCreateCommandQueue", api.create_command_queue, error) ||
      !resolve(api.handle, "clCreateProgramWithSource", api.create_program_with_source, error) ||
      !resolve(api.handle, "clBuildProgram", api.build_program, error) ||
      !resolve(api.handle, "clGetProgramBuildInfo", api.get_program_build_info, error) ||
      !resolve(api.handle, "clCreateKernel", api.create_kernel, error) ||
      !resolve(api.handle, "clCreateBuffer", api.create_buffer, error) ||
      !resolve(api.handle, "clSetKernelArg", api.set_kernel_arg, error) ||
      !resolve(api.handle, "clEnqueueNDRangeKernel", api.enqueue_nd_range_kernel, error) ||
      !resolve(api.handle, "clEnqueueReadBuffer", api.enqueue_read_buffer, error) ||
      !resolve(api.handle, "clFinish", api.finish, error) ||
      !resolve(api.handle, "clReleaseMemObject", api.release_mem_object, error) ||
      !resolve(api.handle, "clReleaseKernel", api.release_kernel, error) ||
      !resolve(api.handle, "clReleaseProgram", api.release_program, error) ||
      !resolve(api.handle, "clReleaseCommandQueue", api.release_command_queue, error) ||
      !resolve(api.handle, "clReleaseContext", api.release_context, error)) {
    return std::unexpected(std::move(error));
  }
  return api;
}

}  // namespace strandel::opencl
