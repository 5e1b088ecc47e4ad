/*
 * Builds a complete managed world on disk in its constructor and keeps the JSON it came from in
 * public members, so a test can spoil one part and try again. Files come first, then the document
 * that holds their hashes, then the job that copies the document's fingerprint. After editing the
 * document a test calls save() before stage(), since staging is handed the config folder and the
 * id, not the document in memory. The readers look into the exchange folder, which a test can poll
 * with eventually().
 */
#pragma once
// A managed world ready to run: a server folder with the fake server's
// argument file, the companion jar, an accepted EULA, a world with its
// region folder, the managed-world document under a fresh profile id and a
// staged square job. The fake Java plays Java; its companion knobs go into
// "fake-server.json". Runners it started are killed at the end.

#include <signal.h>

#include <atomic>
#include <chrono>
#include <filesystem>
#include <fstream>
#include <functional>
#include <string>
#include <thread>
#include <vector>

#include "common/hash.hpp"
#include "common/json.hpp"
#include "pregen/job_staging.hpp"
#include "managed_world/pregen_control_store.hpp"
#include "pregen/server_files.hpp"
#include "tests/pregen/pregen_fixtures.hpp"
#include "tests/support/world_writer.hpp"

namespace strandel::testing {

class ManagedRunnerWorld {
 public:
  explicit ManagedRunnerWorld(int radius = 2, const std::filesystem::path& config_folder = {}) {
    static std::atomic<int> next{0};
    // The process id keeps parallel test programs apart and the counter keeps worlds within one
    // program apart, so several worlds can share one config folder without overwriting each
    // other's document.
    profile_id = "runner-" + std::to_string(::getpid()) + "-" + std::to_string(next++);
    if (!config_folder.empty()) config = config_folder;
    const std::string level = write_level_dat(world);
    std::filesystem::create_directories(world / "region");
    const std::string args = install_fake_server(server, "21.1.77");
    // The jar must exist before the document is built, because its digest is taken from the bytes
    // on disk.
    write_mod_jar(server / "mods" / kJar);
    (void)pregen::write_accepted_eula(server);
    document = {{"schema", pregen::document_kind_schema(pregen::PregenDocumentKind::managed_world)},
                {"profileId", profile_id},
                {"serverRoot", server.string()},
                {"worldRoot", world.string()},
                {"fingerprint", to_hex(sha256(level))},
                {"loader", "neoforge"},
                {"dimensions", {{{"dimensionId", "minecraft:overworld"}, {"regionRoot", "region"}}}},
                {"runtime",
                 {{"runtimeArtifact", "mods/" + kJar},
                  {"runtimeArtifactSha256", to_hex(sha256(read_file(server / "mods" / kJar)))},
                  {"javaExecutable", kFakeJava.string()},
                  {"launchArgsFile", args},
                  {"maxHeapMiB", 1024}}}};
    save();
    json chunks = json::array();
    // Both ends are included: radius 2 gives 5 rows of 5, so 25 chunks, and radius 0 gives the
    // single chunk 0,0.
    for (int z = -radius; z <= radius; ++z)
      for (int x = -radius; x <= radius; ++x) chunks.push_back({{"x", x}, {"z", z}});
    job = {{"schema", pregen::kRuntimeJobSchema}, {"operation", "generate"}, {"profileId", profile_id},
           {"profileFingerprint", document["fingerprint"]}, {"dimensionId", "minecraft:overworld"},
           {"chunks", chunks}, {"jobId", "j1"}};
    stage();
  }
  ~ManagedRunnerWorld() {
    // This body runs before the members are destroyed, so the log is still there to read. Without
    // a log the first read fails and nothing is killed.
    std::ifstream pids(exchange / "fake-runner-pids.log");
    for (int pid; pids >> pid;) ::kill(pid, SIGKILL);
  }

  void save() const { (void)pregen::write_document_to_dir(config, pregen::PregenDocumentKind::managed_world, profile_id, document); }
  std::string stage() const { return message(pregen::stage_managed_pregen_job(config, profile_id, job)); }
  void knobs(const json& companion) const { write_file(server / "fake-server.json", json{{"companion", companion}}.dump()); }
  json status_file() const {
    std::ifstream in(exchange / "status.json");
    // No file gives a null value and half-written text gives a discarded one, neither of which
    // throws, so a poll can simply try again.
    return in ? json::parse(in, nullptr, false) : json();
  }
  // The fake runner's own logs: exits and chunks written, a line each.
  std::vector<std::string> exits() const { return file_lines(exchange / "fake-runner-exits.log"); }
  std::vector<std::string> written_chunks() const { return file_lines(exchange / "fake-runner-chunks.log"); }
  static std::vector<std::string> file_lines(const std::filesystem::path& file) {
    std::vector<std::string> out;
    std::ifstream in(file);
    for (std::string line; std::getline(in, line);) out.push_back(line);
    return out;
  }
  std::string progress_line() const {
    json status = status_file();
    return status.is_object() ? status.value("progressLine", "") : "";
  }

  static inline const std::string kJar = "orven_pregen-neoforge-0.1.0.jar";
  // Must stay ahead of the paths below: members are initialised in the order they are declared,
  // and these are built from dir.
  TempDir dir;
  std::filesystem::path config = dir / "config";
  std::filesystem::path server = dir / "server";
  std::filesystem::path world = dir / "server/world";
  std::filesystem::path exchange = dir / "server/config/orven_pregen";
  std::string profile_id;
  json document;
  json job;
};

// Polls until the check holds or the time runs out.
inline bool eventually(const std::function<bool()>& check, std::chrono::milliseconds limit = std::chrono::seconds(20)) {
  const auto end = std::chrono::steady_clock::now() + limit;
  while (std::chrono::steady_clock::now() < end) {
    if (check()) return true;
    std::this_thread::sleep_for(std::chrono::milliseconds(25));
  }
  // One last look after the deadline, for a check that came true during the final sleep; with a
  // limit of zero it is the only look.
  return check();
}

}  // namespace strandel::testing
