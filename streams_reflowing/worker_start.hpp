#pragma once
// The road to a running exact worker: the request and the profile checked,
// Java found, the identity and folder worked out, the official installer
// fetched when the server is not installed yet, then preparation and launch
// under the worker root's lock.

#include <expected>
#include <filesystem>
#include <functional>
#include <string>
#include <string_view>

#include "pregen/neoforge_provisioning.hpp"
#include "streams_reflowing/worker_process.hpp"
#include "streams_reflowing/worker_request.hpp"

namespace strandel::streams_reflowing::worker {

struct StartSettings {
  pregen::ProvisioningSettings installer;  // repository, 180 s download, the installer's time limit
  WorkerTimings timings;
  // Told "downloading", "installing" or "preparing", then "waiting-for-ready".
  std::function<void(std::string_view phase)> on_phase;
};

// The release repository and the worker's download limit.
StartSettings default_start_settings();

std::expected<WorkerStatus, std::string> start_worker_with_host(const StartRequest& request,
                                                                const std::filesystem::path& adapter_jar,
                                                                const std::filesystem::path& data_folder,
                                                                const StartSettings& settings);

}  // namespace strandel::streams_reflowing::worker
