#pragma once
// Proves that a provisioned server boots with its mods: up to three trial
// boots into a throw-away world, moving jars that the server rejected as
// client-only into "mods/disabled" between them.

#include <chrono>
#include <cstddef>
#include <expected>
#include <filesystem>
#include <optional>
#include <string>
#include <string_view>
#include <vector>

namespace strandel::pregen {

struct ServerModValidation {
  bool ok = false;
  std::vector<std::string> disabled;
  std::string message;
};

struct BootProbe {
  std::string log;  // standard output lines (capped), then standard error
  bool booted = false;
};

struct BootLimits {
  std::chrono::steady_clock::duration boot_limit = std::chrono::seconds(900);
  // After the ready line, how long a server asked to stop may take to end.
  std::chrono::steady_clock::duration stop_grace = std::chrono::seconds(30);
  std::size_t log_cap = 512u << 10;
  std::size_t line_cap = 64u << 10;  // a longer line keeps only its start
  std::size_t stderr_cap = 1u << 20;
};

// The server's ready line: "Done (<n>s)! For help, type". Mod loading prints
// "Done (" too, so that alone is no boot.
bool is_ready_line(std::string_view line);

// One boot. It counts only when the server printed its ready line and, asked
// to stop on its console, was still running or then ended with status 0.

std::expected<BootProbe, std::string> probe_server_boot(const std::filesystem::path& java,
                                                        const std::filesystem::path& working_dir,
                                                        const std::vector<std::string>& args,
                                                        const BootLimits& limits = {});

// The newest "*.txt" in "crash-reports", whatever its age.
std::optional<std::string> latest_crash_report(const std::filesystem::path& server_root);

// Jar names that a "Mod file:" line attributes to a following
// "invalid dist DEDICATED_SERVER" line, each once, in order.
std::vector<std::string> client_only_mods_from_crash_report(std::string_view text);

std::expected<std::vector<std::string>, std::string> disable_server_mods(const std::filesystem::path& server_root,
                                                                         const std::vector<std::string>& names);

std::expected<ServerModValidation, std::string> validate_server_mods(const std::string& server_root,
                                                                     const std::string& java_executable,
                                                                     const std::string& launch_args_file,
                                                                     bool eula_accepted,
                                                                     const BootLimits& limits = {});

}  // namespace strandel::pregen
