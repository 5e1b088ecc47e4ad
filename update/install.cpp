#include <sys/stat.h>
#include <unistd.h>

#include <cerrno>
#include <chrono>
#include <cstdlib>
#include <mutex>
#include <vector>

#include "common/identity.hpp"
#include "common/text.hpp"
#include "platform/files.hpp"
#include "platform/own_records.hpp"
#include "platform/os_helpers.hpp"
#include "platform/system_error.hpp"
#include "update/journal.hpp"
#include "update/security.hpp"
#include "update/service.hpp"
#include "update/transaction.hpp"

namespace strandel {

namespace {

namespace fs = std::filesystem;

std::string session_id() {
  const auto now = std::chrono::duration_cast<std::chrono::milliseconds>(
      std::chrono::system_clock::now().time_since_epoch());
  return std::to_string(::getpid()) + "-" + std::to_string(now.count());
}

// The updater renames the staged payloads over the installed files, which
// only works within one writable file system: refuse before downloading.
std::expected<void, std::string> check_install_folder(const fs::path& install_dir, const RecordFolder& staging) {
  if (::access(install_dir.c_str(), W_OK) != 0)
    return std::unexpected("The install folder " + path_text(install_dir) +
                           " is not writable, so no update can be installed into it.");
  struct stat install {}, cache {};
  if (::stat(install_dir.c_str(), &install) != 0 || ::fstat(staging.fd.get(), &cache) != 0)
    return std::unexpected("Cannot inspect the install folder " + path_text(install_dir) + ": " +
                           system_error_text(errno));
  if (install.st_dev != cache.st_dev)
    return std::unexpected("The install folder " + path_text(install_dir) +
                           " is not on the file system of the update cache " + path_text(staging.shown.parent_path()) +
                           ", so no update can be installed into it.");
  return {};
}

std::expected<void, std::string> verify_archive(const fs::path& archive, const UpdateArtifact& package,
                                                const UpdateSource& source) {
  auto signature = fetch_package_signature(package.signature_url);
  if (!signature) return std::unexpected(signature.error());
  // Streamed through the signature's hash: the archive is never held in memory.
  if (auto verified = verify_minisign_file_with_key(archive, *signature, source.public_key); !verified)
    return std::unexpected(verified.error());
  auto digest = sha256_file(archive);
  if (!digest) return std::unexpected(digest.error());
  if (digest->size != package.size || !same_sha256_hex(digest->sha256, package.sha256))
    return std::unexpected(std::string("Downloaded package does not match its signed manifest"));
  return {};
}

std::expected<fs::path, std::string> prepare_updater_bootstrap(const fs::path& staging) {
  const fs::path bootstrap = staging / "strandel_updater.bootstrap";
  if (auto copied = copy_file_replacing(staging / "payload" / std::string(kUpdaterPayloadName), bootstrap); !copied)
    return std::unexpected("Cannot prepare updater process: " + system_error_text(copied.error()));
  return bootstrap;
}

// The install folder stays locked by a program that handed it over until the
// program has ended: no second hand-over from it starts a second updater,
// and its updater takes the folder once the program has let it go.
void hold_until_exit(InstallLock lock) {
  static std::mutex mutex;
  static std::vector<InstallLock>* held = new std::vector<InstallLock>();  // never closed before the end
  const std::lock_guard guard(mutex);
  held->push_back(std::move(lock));
}

// Everything after the staging folder exists; a failure leaves it to the
// caller. `staging` is where the folder lies, for the journal and the
// updater; every file in it is written, and the updater started, through
// the checked folder `staged`.
std::expected<void, std::string> stage_and_hand_over(const UpdateInstallHost& host, const UpdateManifest& manifest,
                                                     const std::string& session, const fs::path& staging,
                                                     const RecordFolder& staged) {
  const fs::path through = path_through(staged);
  const std::uint64_t size = manifest.package.size;
  auto executable = running_executable();
  if (!executable) return std::unexpected(executable.error());
  if (!executable->has_parent_path() || executable->parent_path() == *executable)
    return std::unexpected(std::string("Running QRN has no install directory"));
  const fs::path install_dir = executable->parent_path();
  if (auto checked = check_install_folder(install_dir, staged); !checked) return checked;

  const fs::path archive = through / "update.qrnupdate";
  auto downloaded = download_to(manifest.package.url, size, archive, [&](std::uint64_t received) {
    host.progress({"downloading", received, size, "Downloading update"});
  });
  if (!downloaded) return downloaded;
  if (auto verified = verify_archive(archive, manifest.package, update_source()); !verified) return verified;
  host.progress({"verifying", size, size, "Verifying signed package"});
  if (auto extracted = extract_verified_package(archive, through, manifest.version); !extracted) return extracted;

  // Held from here until this program has ended: no other hand-over, and no
  // updater, works on this installation meanwhile.
  auto install_lock = lock_install_folder(install_dir);
  if (!install_lock) return std::unexpected(install_lock.error());

  UpdateJournal journal;
  journal.session_id = session;
  journal.target_version = manifest.version;
  journal.parent_pid = static_cast<std::uint32_t>(::getpid());
  journal.install_dir = install_dir;
  journal.application_path = *executable;
  journal.staging_dir = staging;
  journal.confirmation_path = staging / "startup-confirmed.txt";
  journal.phase = UpdatePhase::prepared;
  const fs::path journal_path = staging / "journal.json";
  if (auto saved = journal.save(through / "journal.json"); !saved) return saved;
  auto bootstrap = prepare_updater_bootstrap(through);
  if (!bootstrap) return std::unexpected(bootstrap.error());

  host.progress({"handoff", size, size, "Closing QRN and starting updater"});
  // Started from the checked folder itself, so the updater that runs is the
  // one copied there whatever is renamed meanwhile.
  auto started = spawn_detached(DetachedCommand{.program = "./" + bootstrap->filename().string(),
                                                .args = {"--journal", journal_path.string()},
                                                .working_folder = staged.fd.get()});
  if (!started) return std::unexpected("Cannot start updater: " + system_error_text(started.error()));
  hold_until_exit(std::move(*install_lock));
  host.exit();
  return {};
}

}  // namespace

std::expected<fs::path, std::string> running_executable() {
#ifdef STRANDEL_TEST_SEAMS
  if (const char* path = std::getenv("STRANDEL_TEST_UPDATE_EXECUTABLE"); path && *path) return fs::path(path);
#endif
  std::error_code ec;
  fs::path path = fs::read_symlink("/proc/self/exe", ec);
  if (ec) return std::unexpected("Cannot locate running QRN: " + system_error_text(ec));
  return path;
}

std::expected<void, std::string> download_and_install_update(const UpdateInstallHost& host,
                                                             std::string_view expected_version) {
  auto manifest = fetch_signed_manifest(host.folders);
  if (!manifest) return std::unexpected(manifest.error());
  if (manifest->version != expected_version)
    return std::unexpected(std::string("The update channel changed; check again before installing"));
  const std::string session = session_id();
  if (!host.folders.cache) return std::unexpected(host.folders.cache.error());
  const fs::path staging = *host.folders.cache / "updates" / session;
  // The staging folder holds the updater the program starts: it is made
  // private, under folders no one else could have written to, and used
  // through the descriptor that was checked.
  if (auto made = create_private_folders(*host.folders.cache); !made)
    return std::unexpected("Cannot create update staging folder: " + system_error_text(made.error()));
  constexpr std::string_view kAdvice =
      "Remove it (nothing in it is needed once an update has ended), then check for updates again.";
  auto cache = open_own_folder(*host.folders.cache, kAdvice);
  if (!cache) return std::unexpected("Cannot stage the update: " + cache.error());
  if (!*cache) return std::unexpected("Cannot create update staging folder: " + system_error_text(ENOENT));
  auto staged = make_record_folder(**cache, fs::path("updates") / session, kAdvice);
  if (!staged) return std::unexpected("Cannot stage the update: " + staged.error());
  std::error_code ec;

  auto done = stage_and_hand_over(host, *manifest, session, staging, *staged);
  if (!done) {
    // Nothing of a failed attempt is worth keeping; the next one starts afresh.
    fs::remove_all(staging, ec);
  }
  return done;
}

}  // namespace strandel
