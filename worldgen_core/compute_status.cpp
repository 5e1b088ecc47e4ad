#include "worldgen_core/compute_status.hpp"

#include <cmath>
#include <cstdlib>
#include <mutex>

#include "common/text.hpp"

namespace strandel::worldgen {

namespace {

struct StatusCell {
  std::mutex mutex;
  ComputeStatus value;
};

// Never destroyed: sampler workers are detached and may still report while
// the process exits.
StatusCell& status_cell() {
  static auto* cell = new StatusCell();
  return *cell;
}

// Lowering ASCII alone decides as full Unicode lower-casing would: the only
// non-ASCII letter that lowers into ASCII is the Kelvin sign, and no word
// here holds a 'k'.
std::string ascii_lower(std::string_view text) {
  std::string out(text);
  for (char& c : out) {
    if (c >= 'A' && c <= 'Z') c = static_cast<char>(c - 'A' + 'a');
  }
  return out;
}

}  // namespace

ComputeBackend compute_backend_from_text(std::string_view text) {
  const std::string lowered = ascii_lower(text);
  if (lowered.empty() || lowered == "auto") return ComputeBackend::Auto;
  if (lowered == "opencl") return ComputeBackend::OpenCl;
  return ComputeBackend::Cpu;
}

ComputeBackend compute_backend_from_environment() {
  const char* value = std::getenv("QRN_COMPUTE_BACKEND");
  if (!value || !is_valid_utf8(value)) return compute_backend_from_text("");
  return compute_backend_from_text(value);
}

ComputeStatus compute_status() {
  StatusCell& cell = status_cell();
  std::lock_guard<std::mutex> lock(cell.mutex);
  return cell.value;
}

void update_compute_status(const std::function<void(ComputeStatus&)>& change) {
  StatusCell& cell = status_cell();
  std::lock_guard<std::mutex> lock(cell.mutex);
  change(cell.value);
}

ordered_json compute_status_json(const ComputeStatus& status) {
  auto text = [](const std::optional<std::string>& v) { return v ? ordered_json(*v) : ordered_json(nullptr); };
  auto number = [](const std::optional<double>& v) {
    return v && std::isfinite(*v) ? ordered_json(*v) : ordered_json(nullptr);
  };
  ordered_json out = ordered_json::object();
  out["device"] = text(status.device);
  out["gpuBatches"] = status.gpu_batches;
  out["gpuPoints"] = status.gpu_points;
  out["fallbackBatches"] = status.fallback_batches;
  out["lastReason"] = text(status.last_reason);
  out["lastCpuMs"] = number(status.last_cpu_ms);
  out["lastGpuMs"] = number(status.last_gpu_ms);
  return out;
}

}  // namespace strandel::worldgen
