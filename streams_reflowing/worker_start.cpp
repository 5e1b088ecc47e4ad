/*
 * Turns a start request into a running worker through a chain of checks that stops at the first
 * failure and returns its message. The request, the profile, the adapter JAR and Java are settled
 * first, and two JAR fingerprints then feed the identity that names the worker's root folder. A
 * missing server install is downloaded before the root's lock is taken. Preparation and launch run
 * after it, with the lock held.
 */
#include "streams_reflowing/worker_start.hpp"

#include "common/text.hpp"
#include "platform/https.hpp"
#include "streams_reflowing/worker_digest.hpp"
#include "streams_reflowing/worker_prepare.hpp"

namespace strandel::streams_reflowing::worker {

namespace fs = std::filesystem;

namespace {

// Compared as an exact string, so 2.10.8 is refused just as 2.10.6 is. The refusal message below
// spells the version out again and has to change with it.
constexpr const char* kRequiredVersion = "2.10.7";

std::expected<std::string, std::string> download_installer(std::string_view version,
                                                           const pregen::ProvisioningSettings& settings) {
  auto body = pregen::fetch_verified_installer(version, settings);
  if (body) return std::move(*body);
  using Kind = pregen::InstallerDownloadError::Kind;
  const auto& error = body.error();
  // A setup message goes out unprefixed, while status and body failures get wording of their own.
  // Unreachable and checksum share the general download message after the switch.
  switch (error.kind) {
    case Kind::setup: return std::unexpected(error.message);
    case Kind::status: return std::unexpected("NeoForge installer is unavailable: " + error.message);
    case Kind::body: return std::unexpected("Could not read NeoForge installer: " + error.message);
    case Kind::unreachable:
    case Kind::checksum: break;
  }
  return std::unexpected("Could not download official NeoForge installer: " + error.message);
}

}  // namespace

StartSettings default_start_settings() {
  StartSettings settings;
  settings.installer.repository = neoforge_repository_url();
  settings.installer.download_limit = std::chrono::seconds(180);
  return settings;
}

std::expected<WorkerStatus, std::string> start_worker_with_host(const StartRequest& request, const fs::path& adapter_jar,
                                                                const fs::path& data_folder,
                                                                const StartSettings& settings) {
  if (auto valid = validate_start_request(request); !valid) return std::unexpected(valid.error());
  auto profile = inspect_profile(request.profile_path);
  if (!profile) return std::unexpected(profile.error());
  if (!profile->available || profile->version != kRequiredVersion)
    return std::unexpected(std::string("Exact preview requires Streams Reflowing 2.10.7 in the active profile."));
  std::error_code ec;
  if (!fs::is_regular_file(adapter_jar, ec))
    return std::unexpected("Streams Reflowing adapter is missing: " + path_text(adapter_jar));
  auto java = resolve_java(request.java_executable, request.profile_path);
  if (!java) return std::unexpected(java.error());
  auto adapter_fingerprint = sha256_file(adapter_jar);
  if (!adapter_fingerprint) return std::unexpected(adapter_fingerprint.error());
  // The fingerprint is an optional that the identity below dereferences, so it is tested first.
  if (!profile->jar_fingerprint) return std::unexpected(std::string("Streams Reflowing JAR fingerprint is missing"));
  const std::string identity =
      exact_cache_identity(*adapter_fingerprint, *profile->jar_fingerprint, overrides_identity(request),
                           profile->config_fingerprint.value_or("runtime-defaults"), request.seed, request.dimension);
  const fs::path workers = data_folder / kWorkersFolderName;
  // Drops the seven characters of the "sha256:" prefix, so the folder name holds only what follows
  // the colon.
  const fs::path root = workers / identity.substr(std::string_view("sha256:").size());

  auto phase = [&](std::string_view name) {
    if (settings.on_phase) settings.on_phase(name);
  };
  // Stays empty when the launch arguments file already exists, which later selects the "preparing"
  // phase and hands prepare_worker no installer.
  std::optional<std::string> installer;
  if (!fs::is_regular_file(expected_launch_args(root / "server", request.neoforge_version), ec)) {
    phase("downloading");
    auto body = download_installer(request.neoforge_version, settings.installer);
    if (!body) return std::unexpected(body.error());
    installer = std::move(*body);
  }
  // A local that lives until the function returns, so the lock spans both prepare_worker and the
  // launch.
  auto lock = RootLock::acquire(root);
  if (!lock) return std::unexpected(lock.error());
  phase(installer ? "installing" : "preparing");
  auto prepared = prepare_worker(workers, root, adapter_jar, *java, request, identity,
                                 installer ? std::optional<std::string_view>(*installer) : std::nullopt,
                                 settings.installer);
  if (!prepared) return std::unexpected(prepared.error());
  phase("waiting-for-ready");
  return launch_prepared_worker(std::move(*prepared), settings.timings);
}

}  // namespace strandel::streams_reflowing::worker
