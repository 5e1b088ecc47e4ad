/*
 * Runs generated OpenCL programs on one device and turns each failure into a message. A batch
 * enters through evaluate_source, which holds the process-wide lock, creates the Runtime on first
 * use and calls evaluate. That asks kernel_for for a built kernel, copies the points into a
 * buffer, launches one work item per point and reads the values back. The lock has to cover the
 * whole batch, because the program cache, the kernel arguments and the queue are shared state.
 */
#include "worldgen_core/opencl/runtime.hpp"

#include <algorithm>
#include <cstdlib>
#include <cstdint>
#include <utility>

#include "common/sync.hpp"
#include "common/text.hpp"
#include "worldgen_core/compute_status.hpp"

#include <glib.h>

namespace strandel::opencl {

namespace {

// These limits bound what the driver's own counts and sizes can make this code allocate.
constexpr std::size_t kMaxPlatforms = 64;
constexpr std::size_t kMaxDevices = 64;
constexpr std::size_t kMaxInfoBytes = 1'048'576;
constexpr std::size_t kMaxLogBytes = 16'384;
constexpr const char* kBuildOptions = "-cl-std=CL1.2";
// A device needs all three bits. With the header's values 1, 2 and 4 the mask is 7, so a device
// reporting 3 (no round to nearest) is refused.
constexpr cl_device_fp_config kRequiredFp = CL_FP_DENORM | CL_FP_INF_NAN | CL_FP_ROUND_TO_NEAREST;

// Full Unicode lower-casing of valid UTF-8.
std::string lower_case(std::string_view utf8) {
  // GLib allocates the result, so it has to go back through g_free once it is copied. Callers pass
  // text that was checked as UTF-8 or had invalid bytes replaced.
  gchar* lowered = g_utf8_strdown(utf8.data(), static_cast<gssize>(utf8.size()));
  std::string out(lowered);
  g_free(lowered);
  return out;
}

// "QRN_OPENCL_DEVICE" lower-cased; empty (no filter) when unset or not UTF-8.
std::string device_filter() {
  const char* value = std::getenv("QRN_OPENCL_DEVICE");
  return value && is_valid_utf8(value) ? lower_case(value) : std::string();
}

std::string with_status(std::string_view prefix, cl_int code) { return std::string(prefix) + std::to_string(code); }

// Bytes from the driver as text: invalid UTF-8 replaced, trailing NULs dropped.
std::string driver_text(std::string_view bytes) {
  std::string text = lossy_utf8(bytes);
  while (!text.empty() && text.back() == '\0') text.pop_back();
  return text;
}

// Asks twice: first for the size alone, then for that many bytes. The size OpenCL reports includes
// the closing NUL, so "GPU" arrives as 4 bytes and driver_text cuts it back to 3.
std::expected<std::string, std::string> device_string(const Api& api, cl_device_id device, cl_device_info what) {
  std::size_t size = 0;
  if (auto e = check("device info size", api.get_device_info(device, what, 0, nullptr, &size))) {
    return std::unexpected(std::move(*e));
  }
  if (size > kMaxInfoBytes) return std::unexpected(std::string("Invalid device info size"));
  std::string bytes(size, '\0');
  if (auto e = check("device info", api.get_device_info(device, what, size, bytes.data(), nullptr))) {
    return std::unexpected(std::move(*e));
  }
  return driver_text(bytes);
}

// Whether `name` is one of the list's entries, split at Unicode white space.
bool has_extension(std::string_view list, std::string_view name) {
  std::string_view rest = trim_white_space(list);
  while (!rest.empty()) {
    // Trimming from a position moves the start only if white space begins there, so `end` stops at
    // the first white space. For "cl_khr_icd cl_khr_fp64" it stops at 10, the entry is compared
    // whole, and the rest starts at the next name. Whole comparison keeps a longer name that
    // merely begins with `name` from matching.
    std::size_t end = 0;
    while (end < rest.size() && trim_white_space(rest.substr(end)).data() == rest.data() + end) ++end;
    if (rest.substr(0, end) == name) return true;
    rest = trim_white_space(rest.substr(end));
  }
  return false;
}

}  // namespace

std::optional<std::string> check(std::string_view label, cl_int code) {
  if (code == CL_SUCCESS) return std::nullopt;
  return std::string(label) + ": OpenCL error " + std::to_string(code);
}

// Two kinds of failure are kept apart. Errors while listing platforms or devices, or while reading
// a device's strings, end the search at once; a device that lacks FP64 support or cannot give a
// context or queue adds a note, and the search goes on.
std::expected<Runtime, std::string> Runtime::create(const RuntimeSetup& setup) {
  auto loaded = setup.load_api();
  if (!loaded) return std::unexpected(std::move(loaded.error()));
  const Api& api = *loaded;

  cl_uint platform_count = 0;
  if (auto e = check("platform count", api.get_platform_ids(0, nullptr, &platform_count))) {
    return std::unexpected(std::move(*e));
  }
  if (platform_count == 0 || platform_count > kMaxPlatforms) {
    return std::unexpected(std::string("No usable OpenCL platforms"));
  }
  std::vector<cl_platform_id> platforms(platform_count);
  if (auto e = check("platforms", api.get_platform_ids(platform_count, platforms.data(), nullptr))) {
    return std::unexpected(std::move(*e));
  }

  const std::string filter = device_filter();
  std::vector<std::string> notes;
  for (cl_platform_id platform : platforms) {
    cl_uint device_count = 0;
    // OpenCL reports a platform without devices of the wanted type as an error, so a failed count
    // skips the platform instead of ending the search.
    if (api.get_device_ids(platform, setup.device_type, 0, nullptr, &device_count) != CL_SUCCESS ||
        device_count == 0 || device_count > kMaxDevices) {
      continue;
    }
    std::vector<cl_device_id> devices(device_count);
    if (auto e = check("devices", api.get_device_ids(platform, setup.device_type, device_count, devices.data(), nullptr))) {
      return std::unexpected(std::move(*e));
    }
    for (cl_device_id device : devices) {
      auto name = device_string(api, device, CL_DEVICE_NAME);
      if (!name) return std::unexpected(std::move(name.error()));
      // An empty filter is found at position 0 of each name and so lets every device through.
      // Devices dropped here leave no note, so the final message speaks only of devices whose name
      // matched.
      if (lower_case(*name).find(filter) == std::string::npos) continue;
      auto extensions = device_string(api, device, CL_DEVICE_EXTENSIONS);
      if (!extensions) return std::unexpected(std::move(extensions.error()));
      cl_device_fp_config fp = 0;
      const cl_int fp_status = api.get_device_info(device, CL_DEVICE_DOUBLE_FP_CONFIG, sizeof fp, &fp, nullptr);
      if (!has_extension(*extensions, "cl_khr_fp64") || fp_status != CL_SUCCESS || (fp & kRequiredFp) != kRequiredFp) {
        notes.push_back(*name + ": required FP64 support missing");
        continue;
      }
      cl_int status = CL_SUCCESS;
      cl_context context = api.create_context(nullptr, 1, &device, nullptr, nullptr, &status);
      if (!context || status != CL_SUCCESS) {
        notes.push_back(*name + ": context error " + std::to_string(status));
        continue;
      }
      // Properties 0 ask for an in-order queue. evaluate depends on that: it passes no events, and
      // its read must come after the kernel launched before it.
      cl_command_queue queue = api.create_command_queue(context, device, 0, &status);
      if (!queue || status != CL_SUCCESS) {
        // No Runtime holds the context yet, so it has to be released here before the next device
        // is tried.
        api.release_context(context);
        notes.push_back(*name + ": queue error " + std::to_string(status));
        continue;
      }
      // Runtime has no destructor, so returning it by value passes on the raw handles without
      // releasing them.
      Runtime runtime;
      runtime.api_ = api;
      runtime.device_name_ = std::move(*name);
      runtime.device_ = device;
      runtime.context_ = context;
      runtime.queue_ = queue;
      return runtime;
    }
  }
  std::string message = "No matching FP64 OpenCL GPU. ";
  // Joins the notes with "; ", as in "A: context error -6; B: queue error -5".
  for (std::size_t i = 0; i < notes.size(); ++i) message += (i ? "; " : "") + notes[i];
  return std::unexpected(std::move(message));
}

// Answers a kernel that stays owned by the cache; it is valid until a later miss evicts its entry.
// On a miss the program is built, its permutation tables are uploaded and bound, and the entry is
// stored only once all of that has worked.
std::expected<cl_kernel, std::string> Runtime::kernel_for(const ProgramSource& wanted) {
  // Compares source text, tables and output count, since two programs may share their text and
  // differ in their tables. A hit moves to the back: using B in A, B, C gives A, C, B.
  auto hit = std::find_if(cache_.begin(), cache_.end(), [&](const Entry& e) { return e.source == wanted; });
  if (hit != cache_.end()) {
    std::rotate(hit, hit + 1, cache_.end());  // now the most recently used
    return cache_.back().kernel;
  }

  // The source is passed without a length, so OpenCL would stop reading at the first NUL and build
  // a truncated program.
  if (const auto nul = wanted.source.find('\0'); nul != std::string::npos) {
    return std::unexpected("nul byte found in provided data at position: " + std::to_string(nul));
  }
  const char* text = wanted.source.c_str();
  cl_int status = CL_SUCCESS;
  cl_program program = api_.create_program_with_source(context_, 1, &text, nullptr, &status);
  if (auto e = check("create program", status)) return std::unexpected(std::move(*e));

  // Without a callback the build call waits for the compiler, so the status is final here.
  status = api_.build_program(program, 1, &device_, kBuildOptions, nullptr, nullptr);
  if (status != CL_SUCCESS) {
    std::size_t size = 0;
    // The log belongs to the program and must be read before the release below. If its size cannot
    // be had, the message simply ends without a log.
    if (api_.get_program_build_info(program, device_, CL_PROGRAM_BUILD_LOG, 0, nullptr, &size) != CL_SUCCESS) size = 0;
    std::string log(std::min(size, kMaxInfoBytes), '\0');
    if (!log.empty()) api_.get_program_build_info(program, device_, CL_PROGRAM_BUILD_LOG, log.size(), log.data(), nullptr);
    api_.release_program(program);
    // The cut may fall inside a multi-byte character; driver_text replaces the broken remainder.
    log.resize(std::min(log.size(), kMaxLogBytes));
    return std::unexpected("OpenCL compilation " + std::to_string(status) + ": " + driver_text(log));
  }

  cl_kernel kernel = api_.create_kernel(program, "sample_batch", &status);
  if (status != CL_SUCCESS) {
    api_.release_program(program);
    return std::unexpected(with_status("create kernel: ", status));
  }
  // Evicting only after the new program has built keeps a source that fails to compile from
  // pushing out a working one. The front entry is the least recently used, and its handles must be
  // released before erase destroys the record of them.
  if (cache_.size() >= kProgramCacheSize) {
    const Entry& oldest = cache_.front();
    api_.release_kernel(oldest.kernel);
    api_.release_program(oldest.program);
    api_.release_mem_object(oldest.data);
    cache_.erase(cache_.begin());
  }
  // The buffer gets its own copy of the tables, so it does not depend on the caller's vector. The
  // const_cast only satisfies the C signature. OpenCL refuses a buffer of size zero, which is why
  // the tables must never be empty.
  cl_mem data = api_.create_buffer(context_, CL_MEM_READ_ONLY | CL_MEM_COPY_HOST_PTR,
                                   wanted.data.size() * sizeof(std::int32_t),
                                   const_cast<std::int32_t*>(wanted.data.data()), &status);
  if (status != CL_SUCCESS) {
    api_.release_kernel(kernel);
    api_.release_program(program);
    return std::unexpected(with_status("noise data buffer: ", status));
  }
  // Argument 2 is bound once and stays with the cached kernel; evaluate sets arguments 0 and 1
  // anew for each batch.
  status = api_.set_kernel_arg(kernel, 2, sizeof(cl_mem), &data);
  if (status != CL_SUCCESS) {
    api_.release_mem_object(data);
    api_.release_kernel(kernel);
    api_.release_program(program);
    return std::unexpected(with_status("noise data argument: ", status));
  }
  cache_.push_back(Entry{wanted, program, kernel, data});
  return kernel;
}

std::expected<std::vector<double>, std::string> Runtime::evaluate(const ProgramSource& program,
                                                                  std::span<const double> points, std::size_t k) {
  // Twelve doubles are 4 points, and with k = 2 they give 8 values. An empty batch is answered
  // before the bounds are checked, so it never builds a program.
  const std::size_t n = points.size() / 3;
  if (points.empty()) return std::vector<double>{};
  if (points.size() % 3 != 0 || n > kMaxBatchPoints || k < 1 || k > kMaxOutputs || k != program.outputs) {
    return std::unexpected(std::string("OpenCL batch exceeds bounds"));
  }
  auto kernel = kernel_for(program);
  if (!kernel) return std::unexpected(std::move(kernel.error()));

  cl_int status = CL_SUCCESS;
  cl_mem input = api_.create_buffer(context_, CL_MEM_READ_ONLY | CL_MEM_COPY_HOST_PTR, points.size() * sizeof(double),
                                    const_cast<double*>(points.data()), &status);
  if (auto e = check("input buffer", status)) return std::unexpected(std::move(*e));
  cl_mem output = api_.create_buffer(context_, CL_MEM_WRITE_ONLY, n * k * sizeof(double), nullptr, &status);
  if (status != CL_SUCCESS) {
    api_.release_mem_object(input);
    return std::unexpected(with_status("output buffer: ", status));
  }

  std::vector<double> values(n * k, 0.0);
  const std::size_t global_size = n;
  // From here on an error is kept in `failure` instead of returned, so later steps are skipped but
  // the cleanup below still runs.
  std::optional<std::string> failure = check("input argument", api_.set_kernel_arg(*kernel, 0, sizeof(cl_mem), &input));
  if (!failure) failure = check("output argument", api_.set_kernel_arg(*kernel, 1, sizeof(cl_mem), &output));
  if (!failure) {
    failure = check("dispatch", api_.enqueue_nd_range_kernel(queue_, *kernel, 1, nullptr, &global_size, nullptr, 0,
                                                             nullptr, nullptr));
  }
  if (!failure) {
    // A blocking read: it returns after the kernel has run and the values are in host memory.
    failure = check("readback", api_.enqueue_read_buffer(queue_, output, CL_TRUE, 0, values.size() * sizeof(double),
                                                         values.data(), 0, nullptr, nullptr));
  }
  // Waits for the queue even after a failure, so that no launched work still uses the buffers when
  // they are released. An earlier failure takes precedence over the status of this call.
  const cl_int finished = api_.finish(queue_);
  api_.release_mem_object(output);
  api_.release_mem_object(input);
  if (failure) return std::unexpected(std::move(*failure));
  if (auto e = check("finish", finished)) return std::unexpected(std::move(*e));
  return values;
}

namespace {

struct RuntimeSlot {
  RuntimeSetup setup;
  // Made by the first batch; a failed creation stays for the process too.
  std::optional<std::expected<Runtime, std::string>> runtime;
#ifdef STRANDEL_TEST_SEAMS
  std::function<void(std::size_t, std::vector<double>&)> filter;
  std::size_t calls = 0;
#endif
};

// Never destroyed: drivers may already be gone when static objects die.
Guarded<RuntimeSlot>& runtime_slot() {
  static auto* slot = new Guarded<RuntimeSlot>();
  return *slot;
}

}  // namespace

std::expected<std::vector<double>, std::string> evaluate_source(const ProgramSource& program,
                                                                std::span<const double> points, std::size_t k) {
  auto guard = runtime_slot().lock();
  if (!guard) return std::unexpected(std::string("OpenCL runtime lock poisoned"));
  RuntimeSlot& slot = **guard;
  // The optional tells whether creation was tried, the expected inside it how that went. A stored
  // error therefore counts as made and is not tried again.
  if (!slot.runtime) slot.runtime = Runtime::create(slot.setup);
  // The error is copied, not moved, because later batches have to answer the same text.
  if (!*slot.runtime) return std::unexpected(slot.runtime->error());
  Runtime& runtime = **slot.runtime;
  // Lock order: runtime, then status.
  worldgen::update_compute_status([&](worldgen::ComputeStatus& s) { s.device = runtime.device_name(); });
  auto values = runtime.evaluate(program, points, k);
#ifdef STRANDEL_TEST_SEAMS
  // The counter advances only for successful batches, and only while a filter is set.
  if (values && slot.filter) slot.filter(slot.calls++, *values);
#endif
  return values;
}

#ifdef STRANDEL_TEST_SEAMS
void set_runtime_setup_for_testing(RuntimeSetup setup) {
  auto guard = runtime_slot().lock();
  if (!guard) return;
  (*guard)->setup = std::move(setup);
  // The old runtime's device objects are left alone, as at process exit.
  (*guard)->runtime.reset();
}

void poison_runtime_lock_for_testing() { runtime_slot().poison(); }

void set_result_filter_for_testing(std::function<void(std::size_t, std::vector<double>&)> filter) {
  auto guard = runtime_slot().lock();
  if (!guard) return;
  (*guard)->filter = std::move(filter);
  (*guard)->calls = 0;
}
#endif

}  // namespace strandel::opencl
