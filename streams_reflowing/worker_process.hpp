#pragma once
// The one running exact worker: launch of a prepared server until its
// adapter is ready, status, stop through the stop file (killed when it does
// not end in time), the registry that holds it, and the JSON file routines
// of the protocol. The worker runs in a process group of its own; its pid
// and start time are kept in the worker root so that a later launch ends a
// worker left behind by a crashed program.

#include <sys/types.h>

#include <chrono>
#include <cstdint>
#include <expected>
#include <filesystem>
#include <optional>
#include <string>

#include "common/json.hpp"
#include "streams_reflowing/worker_prepare.hpp"

namespace strandel::streams_reflowing::worker {

struct WorkerStatus {
  bool running = false;
  bool ready = false;
  std::optional<std::uint32_t> pid;
  std::optional<std::string> fingerprint;
  std::optional<std::string> worker_root;  // display text
};

ordered_json status_json(const WorkerStatus& status);

// The waits of the protocol; tests pass short ones.
struct WorkerTimings {
  std::chrono::milliseconds ready_wait{900'000};
  std::chrono::milliseconds stop_wait{30'000};
  std::chrono::milliseconds response_wait{300'000};
  std::chrono::milliseconds ready_poll{100};
  std::chrono::milliseconds stop_poll{100};
  std::chrono::milliseconds response_poll{50};
};

// Replaces the file with the compact JSON through "<stem>.json.tmp".
std::expected<void, std::string> atomic_json(const std::filesystem::path& path, const json& value);
std::expected<json, std::string> read_json(const std::filesystem::path& path);

std::expected<WorkerStatus, std::string> launch_prepared_worker(PreparedWorker prepared,
                                                                const WorkerTimings& timings = {});
std::expected<WorkerStatus, std::string> stop_worker(const WorkerTimings& timings = {});
std::expected<WorkerStatus, std::string> status_locked();

// For the program's exit: the registered worker gets the stop file and a few
// seconds, then its group is killed.
void stop_worker_at_exit();

// Ends the workers that the "worker.pid" records under the workers folder
// name when /proc shows the same process (same start time) still running.
void stop_orphaned_workers(const std::filesystem::path& workers_folder);

// What a sample needs of the registered worker: its root while it runs.
std::expected<std::filesystem::path, std::string> running_worker_root(const std::string& fingerprint);

// The start time of a process in clock ticks since boot, from /proc.
std::optional<std::uint64_t> process_start_time(pid_t pid);
// Records a worker's pid and start time in its root.
std::expected<void, std::string> record_worker_pid(const std::filesystem::path& worker_root, pid_t pid);

}  // namespace strandel::streams_reflowing::worker
