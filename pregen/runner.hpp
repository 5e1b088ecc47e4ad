#pragma once
// The runner: a managed world's dedicated server with the companion mod,
// started as a child of this program and kept in one process-wide registry
// per profile id. The registry is the subsystem's only state; the runner
// itself outlives the program (it holds none of the program's descriptors
// and runs in a session of its own), and the program never kills it.

#include <cstdint>
#include <expected>
#include <filesystem>
#include <optional>
#include <string>
#include <string_view>

#include "common/json.hpp"
#include "pregen/launch_arguments.hpp"
#include "pregen/managed_paths.hpp"

namespace strandel::pregen {

struct RunnerStatus {
  std::string profile_id;
  bool running = false;
  std::optional<std::uint32_t> pid;  // while running
};

// The exchange folder's files.
inline constexpr std::size_t kStatusFileMaxBytes = 16u << 20;
// A managed world with neither way to start its server, in the page's words.
inline constexpr std::string_view kNoServerLaunchText =
    "The managed world names neither a server jar nor a launch argument file. Fill in one of them in the "
    "Managed world panel, save, and start again.";

std::expected<ServerLaunch, std::string> resolve_server_launch(const json& runtime,
                                                               const std::filesystem::path& server_root);

// Checks everything the runner depends on, then starts it with its console
// in "controller.log". A Java that ends within the settle time (two seconds)
// is reported with its exit code and the log's last lines; its entry stays.
std::expected<RunnerStatus, std::string> launch_managed_pregen_runner(const std::filesystem::path& config_folder,
                                                                      const std::string& profile_id);

// Types "stop" into the runner's console.
std::expected<void, std::string> stop_managed_pregen_runner(const std::string& profile_id);

bool is_runner_control_command(std::string_view command);

// Hands pause, resume, cancel, reload or retry to the companion mod through
// "control.json", only while the registry's runner lives.
std::expected<void, std::string> control_managed_pregen_runner(const std::filesystem::path& config_folder,
                                                               const std::string& profile_id,
                                                               const std::string& job_id, const std::string& command);

std::expected<RunnerStatus, std::string> managed_pregen_runner_status(const std::string& profile_id);

// The companion's "status.json", or null when there is none.
std::expected<json, std::string> read_managed_pregen_status(const std::filesystem::path& config_folder,
                                                            const std::string& profile_id);

#ifdef STRANDEL_TEST_SEAMS
// Breaks the registry lock as a failed holder would.
void poison_runner_registry_for_tests();
#endif

}  // namespace strandel::pregen
