/*
 * Builds a temporary installation with an update staged beside it, runs the real updater on it and
 * reads back what it left. Both constructors set the payload bytes and session id, then call
 * stage(), which writes the files and saves the journal. run() hands the updater that journal's
 * path, and phase() and recorded() afterwards read from disk what the updater and the fake program
 * wrote.
 */
#include "tests/updater/updater_fixture.hpp"

#include <signal.h>

#include "platform/os_helpers.hpp"
#include "tests/support/child_process.hpp"
#include "tests/support/processes.hpp"
#include "update/contract.hpp"
#include "update/security.hpp"

namespace strandel::testing {

namespace fs = std::filesystem;

std::string file_text(const fs::path& path) { return read_file(path); }

StagedUpdate::StagedUpdate() : dir_(std::make_shared<TempDir>()) {
  new_app = read_file(STRANDEL_FAKE_DESKTOP_PATH);
  write_file(app_path(), old_app);
  write_file(updater_path(), old_updater);
  // The id must be set before stage(), because staging_dir() and the paths below it are built from
  // it.
  journal.session_id = "4242-1781000000000";
  stage("1.0.0-beta.5");
}

// Shares the temporary directory, which lives until the last fixture using it is gone. The
// installed files are not written again, so whatever `first` has done to them stays.
StagedUpdate::StagedUpdate(const StagedUpdate& first, const std::string& session_id, const std::string& version)
    : old_app(first.old_app), old_updater(first.old_updater), dir_(first.dir_) {
  // Bytes after the end of a program do not keep it from running.
  new_app = read_file(STRANDEL_FAKE_DESKTOP_PATH) + "\nstaged for " + version;
  new_updater = "new updater bytes, " + version;
  journal.session_id = session_id;
  stage(version);
}

void StagedUpdate::stage(const std::string& version) {
  const fs::path payload = staging_dir() / "payload";
  write_file(payload / "orven_strandel_next", new_app);
  write_file(payload / "strandel_updater", new_updater);
  (void)mark_executable(payload / "orven_strandel_next");
  (void)mark_executable(payload / "strandel_updater");
  write_file(staging_dir() / "update.qrnupdate", "archive bytes");

  // The manifest takes size and hash from the files on disk, so the payloads have to be written
  // before this point.
  UpdatePackageManifest package{std::string(kUpdatePackageSchema), std::string(kUpdateProduct), version, {}};
  for (auto name : {kDesktopPayloadName, kUpdaterPayloadName}) {
    auto digest = sha256_file(payload / name);
    package.files.push_back({"payload/" + std::string(name), digest->size, digest->sha256});
  }
  write_file(staging_dir() / "package.json", *write_update_package_manifest(package));

  // The updater is given only the saved file, so a test that changes `journal` later must save it
  // again for the change to count.
  journal.target_version = version;
  journal.parent_pid = static_cast<std::uint32_t>(reaped_child_pid());
  journal.install_dir = install_dir();
  journal.application_path = app_path();
  journal.staging_dir = staging_dir();
  journal.confirmation_path = staging_dir() / "startup-confirmed.txt";
  (void)journal.save(journal_path());
}

UpdaterRun StagedUpdate::run(const std::string& mode, std::chrono::milliseconds confirmation_wait,
                             const std::vector<std::pair<std::string, std::string>>& env,
                             std::optional<std::vector<std::string>> args) const {
  std::vector<std::pair<std::string, std::string>> all_env = {
      {"STRANDEL_FAKE_APP_MODE", mode},
      {"STRANDEL_FAKE_APP_RECORD", record_path().string()},
      {"STRANDEL_TEST_CONFIRMATION_WAIT_MS", std::to_string(confirmation_wait.count())},
  };
  all_env.insert(all_env.end(), env.begin(), env.end());
  // Given `args` replace the whole default list, including --journal.
  ChildProcess updater(STRANDEL_UPDATER_PATH, args.value_or(std::vector<std::string>{"--journal", journal_path()}),
                       all_env, {}, true);
  // The new program shares the output pipe and may outlive a killed updater,
  // so the run ends with the updater, not with the end of the output.
  UpdaterRun out;
  // If the time runs out, exit_code keeps its initial -1.
  const auto deadline = std::chrono::steady_clock::now() + std::chrono::seconds(120);
  while (std::chrono::steady_clock::now() < deadline) {
    // Output is read first, and the exit is polled only when no line came within 50 ms, so a full
    // pipe cannot block the updater.
    if (auto line = updater.read_line(std::chrono::milliseconds(50))) {
      out.lines.push_back(*line);
      continue;
    }
    if (auto code = updater.wait(std::chrono::milliseconds(0))) {
      out.exit_code = *code;
      break;
    }
  }
  while (auto line = updater.read_line(std::chrono::milliseconds(50))) out.lines.push_back(*line);
  // A program started just before the updater was killed may miss its
  // parent's death; it is the test's to stop then.
  if (out.exit_code > 128)
    for (const auto& pid : recorded("pid")) ::kill(std::stoi(pid), SIGKILL);
  return out;
}

std::optional<std::string> StagedUpdate::phase() const {
  // Loads the saved journal, since the `journal` member still holds the state as staged.
  auto journal_now = load_update_journal(journal_path());
  if (!journal_now) return std::nullopt;
  return std::string(update_phase_text(journal_now->phase));
}

std::vector<std::string> StagedUpdate::recorded(const std::string& key) const {
  std::vector<std::string> out;
  std::error_code ec;
  // No record means that the fake program has not written one, which gives an empty list and not
  // an error.
  if (!fs::exists(record_path(), ec)) return out;
  std::string text = read_file(record_path());
  std::size_t start = 0;
  while (start < text.size()) {
    auto nl = text.find('\n', start);
    // For the key "pid", the line "pid 12" yields "12". Without a final newline, the huge length
    // is cut to the rest of the text.
    std::string line = text.substr(start, nl - start);
    if (line.starts_with(key + " ")) out.push_back(line.substr(key.size() + 1));
    // Must come before the step below, where npos + 1 would wrap to 0 and start the loop over.
    if (nl == std::string::npos) break;
    start = nl + 1;
  }
  return out;
}

}  // namespace strandel::testing
