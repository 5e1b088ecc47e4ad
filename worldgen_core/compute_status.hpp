#pragma once
// Which compute backend a preview sampler may use, and the process-wide
// record of what the GPU path did, which the page reads through
// get_compute_acceleration_status.

#include <cstdint>
#include <functional>
#include <optional>
#include <string>
#include <string_view>

#include "common/json.hpp"

namespace strandel::worldgen {

enum class ComputeBackend : std::uint8_t { Cpu, Auto, OpenCl };

// "QRN_COMPUTE_BACKEND", lower-cased (no trimming): unset, empty or "auto"
// gives Auto, "opencl" OpenCl, anything else Cpu, so a misspelt value turns
// the GPU off rather than on.
ComputeBackend compute_backend_from_environment();
// The same rule for a given text (unset is the empty text).
ComputeBackend compute_backend_from_text(std::string_view text);

struct ComputeStatus {
  std::optional<std::string> device;
  std::uint64_t gpu_batches = 0;
  std::uint64_t gpu_points = 0;
  std::uint64_t fallback_batches = 0;
  std::optional<std::string> last_reason;
  std::optional<double> last_cpu_ms;
  std::optional<double> last_gpu_ms;
};

// A copy of the process-wide status.
ComputeStatus compute_status();
// Changes the process-wide status in place under its lock. The GPU path is
// the only writer; a writer that throws leaves the values as they are and
// the lock usable, so the status always answers.
void update_compute_status(const std::function<void(ComputeStatus&)>& change);

// {"device", "gpuBatches", "gpuPoints", "fallbackBatches", "lastReason",
//  "lastCpuMs", "lastGpuMs"}, absent values as null.
ordered_json compute_status_json(const ComputeStatus& status);

}  // namespace strandel::worldgen
