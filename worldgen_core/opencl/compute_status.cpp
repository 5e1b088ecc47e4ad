/*
 * Picks the compute backend from text or the environment and keeps one process-wide record of GPU
 * activity behind a mutex. Changes go through update_status(), which unlocks even when its
 * callback throws. status() uses the same path to take a copy, and compute_status_json() formats
 * whatever record it is given without locking.
 */
#include "worldgen_core/opencl/compute_status.hpp"

#include <cstdlib>
#include <mutex>

#include <glib.h>

#include "common/text.hpp"

namespace strandel::opencl {

namespace detail {
namespace {
// A function-local static is built on first use, thread-safely, so it is ready even for calls made
// during static initialisation.
std::mutex& status_mutex() {
  static std::mutex mutex;
  return mutex;
}
}  // namespace

ComputeStatus& status_record() {
  static ComputeStatus record;
  return record;
}
void lock_status() { status_mutex().lock(); }
void unlock_status() { status_mutex().unlock(); }
}  // namespace detail

std::string lower_case(std::string_view utf8) {
  // GLib allocates the result, so it is copied and then released with g_free.
  gchar* lowered = g_utf8_strdown(utf8.data(), static_cast<gssize>(utf8.size()));
  std::string out(lowered);
  g_free(lowered);
  return out;
}

std::optional<std::string> lower_case_environment(const char* name) {
  const char* value = std::getenv(name);
  if (!value || !is_valid_utf8(value)) return std::nullopt;
  return lower_case(value);
}

ComputeBackend compute_backend_from_text(std::string_view text) {
  // Must come before lower_case, which needs valid UTF-8.
  if (!is_valid_utf8(text)) return ComputeBackend::Cpu;
  const std::string value = lower_case(text);
  if (value.empty() || value == "auto") return ComputeBackend::Auto;
  if (value == "opencl") return ComputeBackend::OpenCl;
  return ComputeBackend::Cpu;
}

ComputeBackend compute_backend_from_environment() {
  const char* value = std::getenv("QRN_COMPUTE_BACKEND");
  return compute_backend_from_text(value && is_valid_utf8(value) ? value : "");
}

ComputeStatus status() {
  ComputeStatus copy;
  // Copying under the lock keeps the fields consistent with each other. The mutex is not
  // recursive, so an update_status() callback must not call this.
  update_status([&](const ComputeStatus& record) { copy = record; });
  return copy;
}

nlohmann::ordered_json compute_status_json(const ComputeStatus& s) {
  auto optional = [](const auto& value) -> nlohmann::ordered_json {
    if (value) return *value;
    return nullptr;
  };
  nlohmann::ordered_json out = nlohmann::ordered_json::object();
  out["device"] = optional(s.device);
  out["gpuBatches"] = s.gpu_batches;
  out["gpuPoints"] = s.gpu_points;
  out["fallbackBatches"] = s.fallback_batches;
  out["lastReason"] = optional(s.last_reason);
  out["lastCpuMs"] = optional(s.last_cpu_ms);
  out["lastGpuMs"] = optional(s.last_gpu_ms);
  return out;
}

}  // namespace strandel::opencl
