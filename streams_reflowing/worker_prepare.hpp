#pragma once
// Turns a worker root into a NeoForge server ready to launch: the installer
// run once per version, the profile's server-side mods, the adapter, the
// configuration with the request's overrides, "server.properties" and
// "eula.txt", and a clean protocol folder.

#include <chrono>
#include <expected>
#include <filesystem>
#include <optional>
#include <string>
#include <string_view>

#include "platform/files.hpp"
#include "pregen/neoforge_provisioning.hpp"
#include "streams_reflowing/worker_request.hpp"

namespace strandel::streams_reflowing::worker {

inline constexpr const char* kAdapterJarName = "orven_qrn_sr_adapter.jar";
// The adapter mod is not built with the workbench; a build without it says so
// in the page's words.
inline constexpr const char* kAdapterMissingText =
    "The exact worker needs the workbench's adapter mod (orven_qrn_sr_adapter.jar), which this build does not "
    "include, so it cannot start. Reading, editing and applying the Streams Reflowing settings work without it.";
inline constexpr const char* kWorkersFolderName = "streams-reflowing-workers";
inline constexpr std::string_view kEulaAddress = "https://aka.ms/MinecraftEULA";

struct PreparedWorker {
  std::filesystem::path worker_root;
  std::filesystem::path server;
  std::filesystem::path protocol;
  std::filesystem::path worlds;
  std::filesystem::path launch_args;
  std::filesystem::path java;
  std::string fingerprint;
};

// The resource folder's, else the executable folder's
// "resources/streams_reflowing/orven_qrn_sr_adapter.jar".
std::expected<std::filesystem::path, std::string> resolve_adapter_jar(
    const std::expected<std::filesystem::path, std::string>& resource_folder,
    const std::optional<std::filesystem::path>& executable_folder);

std::filesystem::path expected_launch_args(const std::filesystem::path& server, std::string_view version);

std::filesystem::path normalize_lexically(const std::filesystem::path& path);

std::expected<void, std::string> copy_tree(const std::filesystem::path& from, const std::filesystem::path& to);

// The worker's whole "server.properties"; the seed is escaped so that the
// server reads back exactly its characters, line breaks included.
std::expected<void, std::string> write_server_properties(const std::filesystem::path& server, std::string_view seed);

// Holds the worker root's lock file for as long as it lives: preparation and
// launch of one root run one at a time, also across processes.
class RootLock {
 public:
  static std::expected<RootLock, std::string> acquire(const std::filesystem::path& worker_root);

 private:
  explicit RootLock(UniqueFd fd) : fd_(std::move(fd)) {}
  UniqueFd fd_;
};

std::expected<PreparedWorker, std::string> prepare_worker(const std::filesystem::path& workers_folder,
                                                          const std::filesystem::path& worker_root,
                                                          const std::filesystem::path& adapter_jar,
                                                          const std::filesystem::path& java,
                                                          const StartRequest& request, const std::string& identity,
                                                          std::optional<std::string_view> installer,
                                                          const pregen::ProvisioningSettings& installer_settings);

}  // namespace strandel::streams_reflowing::worker
