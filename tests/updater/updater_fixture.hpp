#pragma once
// A temporary installation with an update staged beside it, as the desktop
// program leaves it for the updater: old executables in "install", the new
// payloads, their package manifest, the archive and a journal in "prepared".

#include <chrono>
#include <filesystem>
#include <memory>
#include <optional>
#include <string>
#include <utility>
#include <vector>

#include "tests/support/temp_dir.hpp"
#include "update/journal.hpp"

namespace strandel::testing {

struct UpdaterRun {
  int exit_code = -1;
  std::vector<std::string> lines;  // standard error of the updater (and the fake program)
};

class StagedUpdate {
 public:
  StagedUpdate();
  // Another update staged for the same installation as `first`, in a session
  // folder of its own, with payloads of its own.
  StagedUpdate(const StagedUpdate& first, const std::string& session_id, const std::string& version);

  const std::filesystem::path& root() const { return dir_->path(); }
  std::filesystem::path install_dir() const { return *dir_ / "install"; }
  std::filesystem::path staging_dir() const { return *dir_ / "staging" / journal.session_id; }
  std::filesystem::path journal_path() const { return staging_dir() / "journal.json"; }
  std::filesystem::path app_path() const { return install_dir() / "orven_strandel_next"; }
  std::filesystem::path updater_path() const { return install_dir() / "strandel_updater"; }
  // Where the fake program records itself; outside the install and staging.
  std::filesystem::path record_path() const { return *dir_ / ("fake-app-record-" + journal.session_id + ".txt"); }

  UpdateJournal journal;
  std::string old_app = "#!/bin/sh\necho old desktop\n";
  std::string old_updater = "old updater bytes";
  std::string new_app;  // the fake desktop program
  std::string new_updater = "new updater bytes, version 2";

  // Runs the updater with --journal <journal> (or `args` when given), the
  // fake program in `mode`, and extra environment.
  UpdaterRun run(const std::string& mode, std::chrono::milliseconds confirmation_wait,
                 const std::vector<std::pair<std::string, std::string>>& env = {},
                 std::optional<std::vector<std::string>> args = std::nullopt) const;

  std::optional<std::string> phase() const;  // the journal's phase as saved
  // The fake program's record lines starting with `key` (without the key).
  std::vector<std::string> recorded(const std::string& key) const;

 private:
  void stage(const std::string& version);

  std::shared_ptr<TempDir> dir_;
};

std::string file_text(const std::filesystem::path& path);

}  // namespace strandel::testing
