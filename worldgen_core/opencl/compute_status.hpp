#pragma once
// Whether samplers may use the GPU (from "QRN_COMPUTE_BACKEND"), and the
// process-wide record of what the GPU path did, which the page shows.

#include <cstdint>
#include <optional>
#include <string>
#include <string_view>

#include <nlohmann/json.hpp>

namespace strandel::opencl {

enum class ComputeBackend : std::uint8_t {
  Cpu,     // never the GPU
  Auto,    // batches of 2048..4096 points, only when clearly faster
  OpenCl,  // batches of 256..4096 points whenever the results agree
};

// Lower-cased (full Unicode) without trimming: "" and "auto" give Auto,
// "opencl" OpenCl, anything else Cpu, so a misspelt value turns the GPU off.
ComputeBackend compute_backend_from_text(std::string_view text);
// Reads "QRN_COMPUTE_BACKEND"; unset or not valid UTF-8 counts as "".
ComputeBackend compute_backend_from_environment();

struct ComputeStatus {
  std::optional<std::string> device;
  std::uint64_t gpu_batches = 0;
  std::uint64_t gpu_points = 0;
  std::uint64_t fallback_batches = 0;
  std::optional<std::string> last_reason;
  std::optional<double> last_cpu_ms;
  std::optional<double> last_gpu_ms;
};

// A copy of the process-wide record. Never touches OpenCL.
ComputeStatus status();

// Changes the record in place under its lock. The lock is never held while
// the runtime lock is requested.
template <class F>
void update_status(F&& change);

// {"device","gpuBatches","gpuPoints","fallbackBatches","lastReason",
//  "lastCpuMs","lastGpuMs"} in that order, absent values as null.
nlohmann::ordered_json compute_status_json(const ComputeStatus& status);

// Full Unicode lower-casing of valid UTF-8.
std::string lower_case(std::string_view utf8);
// The environment variable lower-cased with full Unicode case mapping;
// nothing when it is unset or not valid UTF-8.
std::optional<std::string> lower_case_environment(const char* name);

namespace detail {
// The record and its mutex. A plain mutex: a holder that failed leaves plain
// numbers behind, and readers go on with them.
ComputeStatus& status_record();
void lock_status();
void unlock_status();
}  // namespace detail

template <class F>
void update_status(F&& change) {
  detail::lock_status();
  struct Unlock {
    ~Unlock() { detail::unlock_status(); }
  } unlock;
  change(detail::status_record());
}

}  // namespace strandel::opencl
