/*
 * Implements the OpenCL entry points as plain functions that answer from a script and note what
 * was called. A runtime gets them through the setup's loader, which counts the load, points the
 * file-wide pointer at the test's fake and fills the function table. Platform and device handles
 * encode their indices, while created objects get unique numbers that are never dereferenced. No
 * kernel runs: a dispatch is checked and counted, and the results are written by the test's fill
 * function during the blocking readback. Creations and releases go into the event list, so a test
 * can check their order.
 */
#include "fake_opencl.hpp"

#include <algorithm>
#include <cstdint>
#include <cstring>
#include <thread>

namespace strandel::testing {

namespace {

// The entry points are plain function pointers and cannot carry an object, so they find their
// script here. The pointer does not own the fake, which has to outlive every call.
FakeOpenCl* g_fake = nullptr;
// Starting above zero keeps handles distinct from null, which means failure. The counter is not
// reset between fakes, so a name in the event list stands for one object.
std::uintptr_t g_next_handle = 0x1000;

template <class T>
T handle() {
  return reinterpret_cast<T>(g_next_handle++);
}

cl_platform_id platform_handle(std::size_t p) { return reinterpret_cast<cl_platform_id>(0x100000 + p); }
std::size_t platform_index(cl_platform_id id) { return reinterpret_cast<std::uintptr_t>(id) - 0x100000; }
// Platform and device index share one number: platform 1, device 2 becomes 0x200102, and device_of
// gets 1 and 2 back by dividing by 0x100. This holds for up to 256 devices per platform.
cl_device_id device_handle(std::size_t p, std::size_t d) {
  return reinterpret_cast<cl_device_id>(0x200000 + p * 0x100 + d);
}
FakeDevice& device_of(cl_device_id id) {
  const std::uintptr_t v = reinterpret_cast<std::uintptr_t>(id) - 0x200000;
  return g_fake->platforms[v / 0x100].devices[v % 0x100];
}

void record(const std::string& event) { g_fake->events.push_back(event); }
// Names are decimal, so the very first handle, 0x1000, appears in the events as 4096.
std::string name_of(const void* h) { return std::to_string(reinterpret_cast<std::uintptr_t>(h)); }

// Follows OpenCL's two-step query: a null value asks for the size, a second call for the text.
// Each step has its own scripted status, so a test can fail either one. "Fake GPU" reports 9
// bytes, counting the terminator.
cl_int string_info(const std::string& text, const FakeDevice& device, std::size_t size, void* value,
                   std::size_t* size_ret, std::optional<std::size_t> reported) {
  if (!value) {
    if (size_ret) *size_ret = reported.value_or(text.size() + 1);
    return device.info_size_status;
  }
  if (device.info_status != CL_SUCCESS) return device.info_status;
  // At most the text's own characters are copied, so the terminator byte is not written. The
  // minimum also keeps a wrongly reported size from overrunning the caller's buffer or the text.
  std::memcpy(value, text.data(), std::min(size, text.size()));
  return CL_SUCCESS;
}

cl_int CL_API_CALL get_platform_ids(cl_uint entries, cl_platform_id* platforms, cl_uint* count) {
  ++g_fake->calls;
  // A non-null count marks the counting call, which returns before any handle is written; its
  // status is scripted separately from that of the listing call.
  if (count) {
    *count = g_fake->reported_platform_count.value_or(static_cast<cl_uint>(g_fake->platforms.size()));
    return g_fake->platform_count_status;
  }
  for (cl_uint p = 0; p < entries; ++p) platforms[p] = platform_handle(p);
  return g_fake->platform_ids_status;
}

cl_int CL_API_CALL get_device_ids(cl_platform_id platform, cl_device_type type, cl_uint entries,
                                  cl_device_id* devices, cl_uint* count) {
  ++g_fake->calls;
  const std::size_t p = platform_index(platform);
  FakePlatform& fp = g_fake->platforms[p];
  // Types are noted only in the counting call, so one question leaves one entry in the list. As in
  // OpenCL, finding nothing is an error code and not a success with zero.
  if (count) {
    g_fake->device_types_asked.push_back(type);
    // Every fake device is a GPU.
    *count = type == CL_DEVICE_TYPE_GPU ? static_cast<cl_uint>(fp.devices.size()) : 0;
    if (*count == 0) return CL_DEVICE_NOT_FOUND;
    return fp.device_count_status;
  }
  for (cl_uint d = 0; d < entries; ++d) devices[d] = device_handle(p, d);
  return fp.device_ids_status;
}

cl_int CL_API_CALL get_device_info(cl_device_id id, cl_device_info what, std::size_t size, void* value,
                                   std::size_t* size_ret) {
  ++g_fake->calls;
  const FakeDevice& device = device_of(id);
  switch (what) {
    case CL_DEVICE_NAME:
      return string_info(device.name, device, size, value, size_ret, device.reported_name_size);
    case CL_DEVICE_EXTENSIONS:
      return string_info(device.extensions, device, size, value, size_ret, std::nullopt);
    case CL_DEVICE_DOUBLE_FP_CONFIG:
      // The size must match the bit field exactly. The value is copied even when the scripted
      // status is a failure, so the caller has to look at the status.
      if (size != sizeof(cl_device_fp_config)) return CL_INVALID_VALUE;
      std::memcpy(value, &device.fp_config, sizeof device.fp_config);
      return device.fp_status;
    default:
      return CL_INVALID_VALUE;
  }
}

cl_context CL_API_CALL create_context(const cl_context_properties*, cl_uint count, const cl_device_id* devices,
                                      void(CL_CALLBACK*)(const char*, const void*, std::size_t, void*), void*,
                                      cl_int* status) {
  ++g_fake->calls;
  const FakeDevice& device = device_of(devices[0]);
  *status = count == 1 ? device.context_status : CL_INVALID_VALUE;
  // A failed creation returns before anything is recorded, so the events list only contexts that
  // need a release.
  if (*status != CL_SUCCESS) return nullptr;
  auto context = handle<cl_context>();
  record("context " + name_of(context) + " on " + device.name);
  return context;
}

cl_command_queue CL_API_CALL create_command_queue(cl_context, cl_device_id id, cl_command_queue_properties properties,
                                                  cl_int* status) {
  ++g_fake->calls;
  *status = properties == 0 ? device_of(id).queue_status : CL_INVALID_VALUE;
  return *status == CL_SUCCESS ? handle<cl_command_queue>() : nullptr;
}

cl_program CL_API_CALL create_program_with_source(cl_context, cl_uint count, const char** strings,
                                                  const std::size_t* lengths, cl_int* status) {
  // Expects one null-terminated source string without a length array; other forms are refused,
  // which makes a change in the caller visible.
  ++g_fake->calls;
  *status = count == 1 && strings[0] && !lengths ? g_fake->create_program_status : CL_INVALID_VALUE;
  return *status == CL_SUCCESS ? handle<cl_program>() : nullptr;
}

cl_int CL_API_CALL build_program(cl_program, cl_uint count, const cl_device_id*, const char* options,
                                 void(CL_CALLBACK*)(cl_program, void*), void*) {
  ++g_fake->calls;
  // Counted before the status is known, so failed builds count too.
  ++g_fake->builds;
  g_fake->build_options.emplace_back(options ? options : "");
  return count == 1 ? g_fake->build_status : CL_INVALID_VALUE;
}

cl_int CL_API_CALL get_program_build_info(cl_program, cl_device_id, cl_program_build_info what, std::size_t size,
                                          void* value, std::size_t* size_ret) {
  ++g_fake->calls;
  if (what != CL_PROGRAM_BUILD_LOG) return CL_INVALID_VALUE;
  const std::string& log = g_fake->build_log;
  if (!value) {
    *size_ret = log.size() + 1;
    return CL_SUCCESS;
  }
  std::memcpy(value, log.data(), std::min(size, log.size()));
  return CL_SUCCESS;
}

cl_kernel CL_API_CALL create_kernel(cl_program, const char* name, cl_int* status) {
  ++g_fake->calls;
  *status = std::string(name) == "sample_batch" ? g_fake->kernel_status : CL_INVALID_KERNEL_NAME;
  return *status == CL_SUCCESS ? handle<cl_kernel>() : nullptr;
}

cl_mem CL_API_CALL create_buffer(cl_context, cl_mem_flags, std::size_t, void*, cl_int* status) {
  ++g_fake->calls;
  *status = CL_SUCCESS;
  // Statuses are used up in order: a queue of success and then an error lets the first buffer
  // through and fails the second.
  if (!g_fake->buffer_statuses.empty()) {
    *status = g_fake->buffer_statuses.front();
    g_fake->buffer_statuses.pop_front();
  }
  if (*status != CL_SUCCESS) return nullptr;
  auto mem = handle<cl_mem>();
  record("buffer " + name_of(mem));
  return mem;
}

cl_int CL_API_CALL set_kernel_arg(cl_kernel, cl_uint index, std::size_t size, const void*) {
  ++g_fake->calls;
  if (size != sizeof(cl_mem)) return CL_INVALID_ARG_SIZE;
  auto it = g_fake->arg_statuses.find(index);
  return it == g_fake->arg_statuses.end() ? CL_SUCCESS : it->second;
}

cl_int CL_API_CALL enqueue_nd_range_kernel(cl_command_queue, cl_kernel, cl_uint dims, const std::size_t* offset,
                                           const std::size_t* global, const std::size_t* local, cl_uint events,
                                           const cl_event*, cl_event*) {
  ++g_fake->calls;
  // Counted even when the arguments are refused. Accepted is a one-dimensional range without
  // offset, local size or events to wait for, with one work item per point.
  ++g_fake->dispatches;
  if (dims != 1 || offset || local || events) return CL_INVALID_VALUE;
  g_fake->global_size = global[0];
  return g_fake->dispatch_status;
}

cl_int CL_API_CALL enqueue_read_buffer(cl_command_queue, cl_mem, cl_bool blocking, std::size_t offset,
                                       std::size_t size, void* ptr, cl_uint, const cl_event*, cl_event*) {
  ++g_fake->calls;
  if (!blocking || offset != 0) return CL_INVALID_VALUE;
  // The delay comes first, so it lengthens failed readbacks as well. The fill function then gets
  // the number of doubles: 300 points with two roots make 600.
  if (g_fake->readback_delay.count() > 0) std::this_thread::sleep_for(g_fake->readback_delay);
  if (g_fake->readback_status != CL_SUCCESS) return g_fake->readback_status;
  if (g_fake->fill) g_fake->fill(static_cast<double*>(ptr), size / sizeof(double));
  return CL_SUCCESS;
}

cl_int CL_API_CALL finish(cl_command_queue) {
  ++g_fake->calls;
  // Recorded so that a test can check that the queue was drained before objects were released.
  record("finish");
  return g_fake->finish_status;
}

cl_int CL_API_CALL release_mem_object(cl_mem mem) {
  ++g_fake->calls;
  record("release mem " + name_of(mem));
  return CL_SUCCESS;
}
cl_int CL_API_CALL release_kernel(cl_kernel kernel) {
  ++g_fake->calls;
  record("release kernel " + name_of(kernel));
  return CL_SUCCESS;
}
cl_int CL_API_CALL release_program(cl_program program) {
  ++g_fake->calls;
  record("release program " + name_of(program));
  return CL_SUCCESS;
}
cl_int CL_API_CALL release_command_queue(cl_command_queue) {
  ++g_fake->calls;
  record("release queue");
  return CL_SUCCESS;
}
cl_int CL_API_CALL release_context(cl_context context) {
  ++g_fake->calls;
  record("release context " + name_of(context));
  return CL_SUCCESS;
}

}  // namespace

opencl::Api fake_api(FakeOpenCl& fake) {
  // The last fake passed in wins, also for tables handed out earlier, because all of them lead to
  // the same functions.
  g_fake = &fake;
  opencl::Api api;
  api.get_platform_ids = &get_platform_ids;
  api.get_device_ids = &get_device_ids;
  api.get_device_info = &get_device_info;
  api.create_context = &create_context;
  api.create_command_queue = &create_command_queue;
  api.create_program_with_source = &create_program_with_source;
  api.build_program = &build_program;
  api.get_program_build_info = &get_program_build_info;
  api.create_kernel = &create_kernel;
  api.create_buffer = &create_buffer;
  api.set_kernel_arg = &set_kernel_arg;
  api.enqueue_nd_range_kernel = &enqueue_nd_range_kernel;
  api.enqueue_read_buffer = &enqueue_read_buffer;
  api.finish = &finish;
  api.release_mem_object = &release_mem_object;
  api.release_kernel = &release_kernel;
  api.release_program = &release_program;
  api.release_command_queue = &release_command_queue;
  api.release_context = &release_context;
  return api;
}

opencl::RuntimeSetup fake_setup(FakeOpenCl& fake) {
  // The fake is captured by reference and must outlive the setup. Asking for GPUs is required,
  // since the fake reports no devices of any other type.
  return {[&fake]() -> std::expected<opencl::Api, std::string> {
            ++fake.loads;
            return fake_api(fake);
          },
          CL_DEVICE_TYPE_GPU};
}

}  // namespace strandel::testing
