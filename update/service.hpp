#pragma once
// The desktop program's update client: the one release channel fixed in the
// build, the signed manifest check, the download, verification and staging
// of a package, the hand-off to the updater, and the new program's start-up
// confirmation. Network requests block; callers run them on the blocking pool.

#include <cstdint>
#include <expected>
#include <filesystem>
#include <functional>
#include <optional>
#include <span>
#include <string>
#include <string_view>

#include "platform/app_folders.hpp"
#include "update/contract.hpp"

namespace strandel {

struct UpdateSource {
  std::string manifest_url;    // <base>/channels/beta/linux-x86_64/latest.json
  std::string release_origin;  // <base>/releases/
  std::string public_key;      // minisign key line of the channel
  bool https_only = true;
};

// Built from the build's settings; test-seam builds may take the base address
// and key from STRANDEL_TEST_UPDATE_CHANNEL and STRANDEL_TEST_UPDATE_PUBLIC_KEY.
UpdateSource update_source();

// The channel's newest release, signed by the channel's key, newer than this
// build, not older than a release the channel has shown before, and
// installable by this build's updater. The newest release seen is remembered
// in the settings document of the config folder.
std::expected<UpdateManifest, std::string> fetch_signed_manifest(const AppFolders& folders);

// Streams `size` signed bytes from `url` into a new file at `archive`,
// calling `on_chunk` with the bytes written so far after each chunk.
std::expected<void, std::string> download_to(std::string_view url, std::uint64_t size,
                                             const std::filesystem::path& archive,
                                             const std::function<void(std::uint64_t received)>& on_chunk);

// The detached signature of an archive, as text.
std::expected<std::string, std::string> fetch_package_signature(std::string_view url);

// Checks every entry of a verified archive, then writes "package.json" and
// the payloads into `staging` and verifies them against the package manifest.
std::expected<void, std::string> extract_verified_package(const std::filesystem::path& archive,
                                                          const std::filesystem::path& staging,
                                                          std::string_view version);

// How far an install has come, for the page.
struct UpdateProgress {
  std::string_view phase;  // "downloading", "verifying", "handoff"
  std::uint64_t received = 0;
  std::uint64_t total = 0;
  std::string_view message;
};

// What an install needs of the running application.
struct UpdateInstallHost {
  AppFolders folders;  // the cache for the staging, the config for the settings
  std::function<void(const UpdateProgress&)> progress;
  std::function<void()> exit;  // the application's normal exit
};

// The whole install: check again, stage in a new session folder of the cache,
// hand over to the updater and end the program. A failure removes the
// session folder before it answers; the installation is never touched. The
// hand-over holds the install folder's update lock until the program ends,
// so that only one update at a time is handed to an updater.
std::expected<void, std::string> download_and_install_update(const UpdateInstallHost& host,
                                                             std::string_view expected_version);

// The running executable (symbolic links resolved); test-seam builds may
// name another with STRANDEL_TEST_UPDATE_EXECUTABLE.
std::expected<std::filesystem::path, std::string> running_executable();

struct StartupArguments {
  std::string session_id;
  std::string target_version;
  std::filesystem::path confirmation_path;
};

// The three update options among the arguments (program path included), or
// nothing when one is missing or has no value.
std::optional<StartupArguments> startup_arguments(std::span<const std::string> args);
// The same over this process's own arguments.
std::optional<StartupArguments> startup_arguments();

// Writes "<session id>:<version>" to the confirmation file the updater waits for.
std::expected<void, std::string> confirm_update_startup(std::string_view session_id);

}  // namespace strandel
