/*
 * Builds the folder tree an isolated Minecraft server runs from: the NeoForge install, the
 * admitted mods with the adapter jar, the copied configuration with overrides, server.properties
 * and eula.txt. prepare_worker runs the steps in a fixed order and returns at the first failure,
 * leaving in place what was already written. RootLock keeps preparations of one root apart, but
 * prepare_worker does not take it; that exclusion exists only while the caller holds the lock.
 */
#include "streams_reflowing/worker_prepare.hpp"

#include <fcntl.h>
#include <sys/file.h>

#include <cerrno>

#include "common/java_properties.hpp"
#include "common/text.hpp"
#include "platform/system_error.hpp"
#include "pregen/mod_classification.hpp"
#include "pregen/mod_sync.hpp"
#include "pregen/pregen_text.hpp"
#include "streams_reflowing/config_patch.hpp"

namespace strandel::streams_reflowing::worker {

namespace fs = std::filesystem;

namespace {

// Names cleared from the protocol folder at the end of a preparation, so that messages left by an
// earlier run are not taken for current ones.
const char* const kProtocolFiles[] = {"ready.json", "request.json", "request.processing.json", "stop.json",
                                      "stopped.json"};

// Compares whole path components, not characters: /data/workers-old does not lie under
// /data/workers although its text begins the same. A path equal to the prefix passes.
bool starts_with_components(const fs::path& path, const fs::path& prefix) {
  auto p = path.begin();
  for (auto q = prefix.begin(); q != prefix.end(); ++q, ++p) {
    if (q->empty()) continue;  // a trailing separator
    if (p == path.end() || *p != *q) return false;
  }
  return true;
}

// The worker's server lives in the program's data folder: its files the
// program writes are private, its folders too.
std::expected<void, std::error_code> write_whole(const fs::path& path, std::string_view bytes) {
  if (auto written = replace_file_contents(path, bytes, {.own_record = true}); !written)
    return std::unexpected(written.error().error);
  return {};
}

// Runs the installer unless this version's launch arguments are already there. The version is part
// of that file's path, so asking for another version installs again in the same server folder.
std::expected<void, std::string> install_server(const PreparedWorker& w, std::string_view version,
                                                std::optional<std::string_view> installer,
                                                const pregen::ProvisioningSettings& settings) {
  std::error_code ec;
  // An error while checking also reads as "not installed", since the call then returns false.
  if (fs::is_regular_file(w.launch_args, ec)) return {};
  if (!installer)
    return std::unexpected(std::string("NeoForge worker server is missing and no reviewed installer payload was supplied"));
  const fs::path jar = w.server / ("neoforge-" + std::string(version) + "-installer.jar");
  if (auto staged = write_whole(jar, *installer); !staged)
    return std::unexpected("Could not stage NeoForge installer: " + system_error_text(staged.error()));
  auto run = pregen::run_neoforge_installer(w.java, jar, w.server.string(), settings);
  if (!run) return std::unexpected("Could not execute NeoForge installer: " + system_error_text(run.error()));
  if (auto failed = output_read_failure(*run, "NeoForge installer")) return std::unexpected(std::move(*failed));
  // Tested before the exit status: a stopped process has no successful status either, and the time
  // limit would go unmentioned.
  if (run->timed_out) {
    auto seconds = std::chrono::duration_cast<std::chrono::seconds>(settings.installer_limit).count();
    return std::unexpected("NeoForge installer failed: it did not finish within " + std::to_string(seconds) +
                           " seconds and was stopped. " + lossy_utf8(run->stderr_text));
  }
  if (!run->status.success()) return std::unexpected("NeoForge installer failed: " + lossy_utf8(run->stderr_text));
  // The installer jar is no longer needed. A failed removal is ignored, because it does not affect
  // the installed server.
  fs::remove(jar, ec);
  // A successful exit alone is not enough; the arguments file is what later runs take as the sign
  // of a finished install.
  if (!fs::is_regular_file(w.launch_args, ec))
    return std::unexpected("NeoForge launch arguments were not produced: " + path_text(w.launch_args));
  return {};
}

}  // namespace

// The resource folder is tried first, then the folder of the executable. An error in place of the
// resource folder is returned at once, without trying the second.
std::expected<fs::path, std::string> resolve_adapter_jar(const std::expected<fs::path, std::string>& resource_folder,
                                                         const std::optional<fs::path>& executable_folder) {
  if (!resource_folder) return std::unexpected(resource_folder.error());
  const fs::path relative = fs::path("resources") / "streams_reflowing" / kAdapterJarName;
  std::error_code ec;
  if (fs::is_regular_file(*resource_folder / relative, ec)) return *resource_folder / relative;
  if (executable_folder && fs::is_regular_file(*executable_folder / relative, ec)) return *executable_folder / relative;
  return std::unexpected(
      std::string(kAdapterMissingText));
}

fs::path expected_launch_args(const fs::path& server, std::string_view version) {
  return server / "libraries/net/neoforged/neoforge" / std::string(version) / "unix_args.txt";
}

// Resolves "." and ".." by text alone, without touching the disk, so symbolic links are not
// followed and the path need not exist. For /a/b/../c/./d it collects a and b, drops b, then adds
// c and d, giving /a/c/d.
fs::path normalize_lexically(const fs::path& path) {
  fs::path out;
  // Counts the named parts that ".." may still remove. At zero a ".." is ignored, so /../a becomes
  // /a and nothing climbs above the root.
  std::size_t collected = 0;
  for (const auto& part : path) {
    if (part == path.root_path() || part == "/") {
      out = part;
    } else if (part == "." || part.empty()) {
      continue;
    } else if (part == "..") {
      if (collected > 0) {
        out = out.parent_path();
        --collected;
      }
    } else {
      out /= part;
      ++collected;
    }
  }
  return out;
}

// Merges one folder into another: files of the same name are replaced, while files found only in
// the target stay. It stops at the first failure with part of the tree copied.
std::expected<void, std::string> copy_tree(const fs::path& from, const fs::path& to) {
  if (auto made = create_private_folders(to); !made) return std::unexpected(system_error_text(made.error()));
  std::error_code ec;
  fs::directory_iterator it(from, ec);
  if (ec) return std::unexpected(system_error_text(ec));
  for (; it != fs::directory_iterator(); it.increment(ec)) {
    // symlink_status does not follow links, so a link is neither file nor folder here and is
    // skipped. This also keeps the recursion out of link cycles.
    auto kind = it->symlink_status(ec);
    if (ec) return std::unexpected(system_error_text(ec));
    const fs::path target = to / it->path().filename();
    if (fs::is_regular_file(kind)) {
      if (auto copied = copy_file_replacing(it->path(), target); !copied) return std::unexpected(system_error_text(copied.error()));
    } else if (fs::is_directory(kind)) {
      if (auto copied = copy_tree(it->path(), target); !copied) return copied;
    }
  }
  // A failed increment turns the iterator into the end iterator, which leaves the loop as if the
  // folder were finished. Without this check a partial copy would pass for a complete one.
  if (ec) return std::unexpected(system_error_text(ec));
  return {};
}

// Only the seed varies. The loopback address keeps the server reachable from this machine alone,
// port 0 lets the system pick a free port, and max-tick-time=-1 turns off the watchdog that would
// end the server during a long tick.
std::expected<void, std::string> write_server_properties(const fs::path& server, std::string_view seed) {
  std::string text = "level-name=worker-world\nlevel-seed=" + properties_value_text(seed) +
                     "\nserver-ip=127.0.0.1\nserver-port=0\nonline-mode=false\nenable-query=false\n"
                     "enable-rcon=false\nspawn-protection=0\nmax-tick-time=-1\ngenerate-structures=true\n"
                     "view-distance=2\nsimulation-distance=2\n";
  if (auto written = write_whole(server / "server.properties", text); !written)
    return std::unexpected(system_error_text(written.error()));
  return {};
}

// Waits without a time limit until the lock is free. The lock belongs to the open descriptor held
// by the returned object, so it lasts until that descriptor is closed.
std::expected<RootLock, std::string> RootLock::acquire(const fs::path& worker_root) {
  if (auto made = create_private_folders(worker_root); !made)
    return std::unexpected("Could not create " + path_text(worker_root) + ": " + system_error_text(made.error()));
  const fs::path path = worker_root / "prepare.lock";
  auto fd = open_own_record(path.c_str(), O_RDWR);
  if (!fd) return std::unexpected("Could not lock " + path_text(path) + ": " + system_error_text(fd.error()));
  // A signal can interrupt the wait; only that case is tried again.
  while (::flock(fd->get(), LOCK_EX) != 0) {
    if (errno != EINTR) return std::unexpected("Could not lock " + path_text(path) + ": " + system_error_text(errno));
  }
  return RootLock(std::move(*fd));
}

std::expected<PreparedWorker, std::string> prepare_worker(const fs::path& workers_folder, const fs::path& worker_root,
                                                          const fs::path& adapter_jar, const fs::path& java,
                                                          const StartRequest& request, const std::string& identity,
                                                          std::optional<std::string_view> installer,
                                                          const pregen::ProvisioningSettings& installer_settings) {
  // Both paths have to be absolute, and both are normalized before the comparison. Otherwise
  // /data/workers/../other would pass as lying under /data/workers, while it names /data/other.
  if (!workers_folder.is_absolute() || !worker_root.is_absolute() ||
      !starts_with_components(normalize_lexically(worker_root), normalize_lexically(workers_folder))) {
    return std::unexpected(std::string("Exact worker target escaped its managed app-data root."));
  }
  PreparedWorker w{worker_root, worker_root / "server", worker_root / "protocol", worker_root / "worlds",
                   expected_launch_args(worker_root / "server", request.neoforge_version), java, identity};
  for (const fs::path& folder : {w.server, w.protocol, w.worlds}) {
    if (auto made = create_private_folders(folder); !made)
      return std::unexpected("Could not create " + path_text(folder) + ": " + system_error_text(made.error()));
  }
  if (auto installed = install_server(w, request.neoforge_version, installer, installer_settings); !installed)
    return std::unexpected(installed.error());

  // Only the game folder is used from this result, so no visitor is passed.
  auto root = resolve_profile_root(request.profile_path);
  if (!root) return std::unexpected(root.error());
  auto candidates = pregen::classify_mods(root->game_folder / "mods");
  if (!candidates) return std::unexpected(candidates.error());
  std::vector<std::string> admitted;
  bool has_mod = false;
  for (const auto& candidate : *candidates) {
    if (!candidate.server_side) continue;
    admitted.push_back(candidate.file_name);
    // Decided by the file name, not by the metadata that scan_jar reads. Lower-casing first lets
    // StreamsReflowing-1.jar match.
    if (pregen::ascii_lower(candidate.file_name).find("streamsreflowing") != std::string::npos) has_mod = true;
  }
  if (!has_mod) return std::unexpected(std::string("Streams Reflowing was not admitted to the isolated server mod set."));
  if (auto synced = pregen::sync_server_mods(root->game_folder, w.server, admitted); !synced)
    return std::unexpected(synced.error());
  // The adapter is not among the admitted names given to the sync, so it is added afterwards as a
  // separate step.
  if (auto staged = copy_file_replacing(adapter_jar, w.server / "mods" / kAdapterJarName); !staged)
    return std::unexpected("Could not stage QRN adapter: " + system_error_text(staged.error()));

  std::error_code ec;
  if (fs::is_directory(root->game_folder / "config", ec)) {
    if (auto copied = copy_tree(root->game_folder / "config", w.server / "config"); !copied) return std::unexpected(copied.error());
  }
  // Overrides go into the server's copy, so the profile's own file stays as it is. This has to
  // follow copy_tree, which would replace the patched file with the profile's text.
  if (!request.config_overrides.empty()) {
    const fs::path config = w.server / "config" / kConfigFileName;
    auto text = read_file_bytes(config, kMaxConfigBytes);
    if (!text) return std::unexpected("Could not stage Streams Reflowing preview config: " + system_error_text(text.error()));
    // A setting the file lacks is refused, so one unknown override fails the preparation.
    auto patched = patch_config_text(*text, request.config_overrides);
    if (!patched) return std::unexpected(patched.error());
    if (auto written = write_whole(config, *patched); !written)
      return std::unexpected("Could not write isolated Streams Reflowing preview config: " +
                             system_error_text(written.error()));
  }
  if (auto written = write_server_properties(w.server, request.seed); !written) return std::unexpected(written.error());
  const std::string eula = "# Explicitly accepted by the operator in ORVEN Strandel.\n# " + std::string(kEulaAddress) +
                           "\neula=true\n";
  if (auto written = write_whole(w.server / "eula.txt", eula); !written)
    return std::unexpected("Could not write isolated server EULA: " + system_error_text(written.error()));
  // A name that does not exist is no error for remove, and other errors are ignored here.
  for (const char* name : kProtocolFiles) fs::remove(w.protocol / name, ec);
  return w;
}

}  // namespace strandel::streams_reflowing::worker
