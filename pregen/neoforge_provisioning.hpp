#pragma once
// Finds a NeoForge server beside an instance, and installs one: the
// installer is downloaded over HTTPS, checked against the checksum published
// beside it, and run with the page's Java.

#include <chrono>
#include <cstddef>
#include <expected>
#include <filesystem>
#include <optional>
#include <string>
#include <string_view>
#include <system_error>

#include "platform/process.hpp"

namespace strandel::pregen {

struct NeoforgeServerDiscovery {
  std::string server_root;
  std::optional<std::string> launch_args_file;
  std::string neoforge_version;
  bool installed = false;
};

struct ProvisionedServer {
  std::string server_root;  // as the page passed it
  std::string launch_args_file;
  std::string neoforge_version;
  bool reused = false;
  // The words naming server.properties where it could not keep its owner.
  std::optional<std::string> owner_not_kept;
};

struct ProvisioningSettings {
  std::string repository;  // "https://host"; the release path is appended
  std::chrono::milliseconds download_limit = std::chrono::seconds(120);
  std::chrono::milliseconds installer_limit = std::chrono::minutes(20);
  std::size_t max_installer_bytes = 64u << 20;
};

// What a download that never arrived leaves the user to do.
inline constexpr std::string_view kNoDownloadAdvice =
    ". Check the internet connection and install again, or enter the folder of a NeoForge server that is already "
    "installed as the server folder.";

std::expected<void, std::string> validate_neoforge_version(std::string_view version);

// "libraries/net/neoforged/neoforge/<version>/unix_args.txt"
std::string launch_args_relative_path(std::string_view version);
std::expected<std::string, std::string> locate_launch_args_file(const std::filesystem::path& server_root,
                                                                std::string_view version);

std::expected<NeoforgeServerDiscovery, std::string> discover_neoforge_server(std::string_view instance_root,
                                                                             std::string_view version);

// The argument file to reuse, or nothing when the installer must run.
std::optional<std::string> neoforge_provisioning_decision(const std::filesystem::path& server_root,
                                                          std::string_view version, bool force_reinstall);

std::string installer_download_url(std::string_view repository, std::string_view version);

// Why a download failed, for callers that word each case themselves.
struct InstallerDownloadError {
  enum class Kind { setup, unreachable, status, body, checksum };
  Kind kind = Kind::setup;
  std::string url;
  std::string message;  // the client's text, or the whole checksum message
};

// Downloads the installer (body capped) and checks it against the ".sha512",
// else ".sha256", else ".sha1" file beside it. Nothing is written.
std::expected<std::string, InstallerDownloadError> fetch_verified_installer(std::string_view version,
                                                                           const ProvisioningSettings& settings);
// The same with pre-generation's messages.
std::expected<std::string, std::string> download_verified_installer(std::string_view version,
                                                                    const ProvisioningSettings& settings);

// Runs the installer jar into the server folder in a process group of its
// own, killed at the settings' time limit; output is kept up to 1 MiB per
// stream, the tail.
std::expected<RunOutcome, std::error_code> run_neoforge_installer(const std::filesystem::path& java,
                                                                  const std::filesystem::path& installer,
                                                                  const std::string& server_root,
                                                                  const ProvisioningSettings& settings);

// Writes the installer into the server folder, runs it, removes it and
// writes the pre-generation settings.
std::expected<ProvisionedServer, std::string> install_neoforge_server(const std::string& server_root,
                                                                      const std::string& version,
                                                                      const std::filesystem::path& java,
                                                                      std::string_view installer_bytes,
                                                                      const ProvisioningSettings& settings);

// The whole command: checks, reuse or download, check and install.
std::expected<ProvisionedServer, std::string> provision_neoforge_server(const std::string& server_root,
                                                                        std::string_view neoforge_version,
                                                                        const std::string& java_executable,
                                                                        bool force_reinstall,
                                                                        const ProvisioningSettings& settings);

}  // namespace strandel::pregen
