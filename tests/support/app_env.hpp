#pragma once
// Application environments for tests: the per-user folders in a temporary
// folder (or unresolvable), and environment variables set for one scope.

#include <memory>
#include <optional>
#include <string>
#include <utility>
#include <vector>

#include "dispatch/app_handle.hpp"
#include "platform/app_folders.hpp"
#include "tests/support/temp_dir.hpp"

namespace strandel::testing {

// Folders under <temp>/config, <temp>/data, ... (nothing created).
std::shared_ptr<const AppFolders> temp_app_folders(const TempDir& dir);

// Folders that all fail with the given resolver message.
std::shared_ptr<const AppFolders> unresolvable_app_folders(const std::string& message);

// An application handle over those folders, with an optional dialog host and
// events collected into `events` when given.
struct RecordedEvent {
  std::string name;
  ordered_json payload;  // in the order it was sent
};
AppHandle test_app_handle(std::shared_ptr<const AppFolders> folders, std::shared_ptr<DialogHost> dialogs = nullptr,
                          std::shared_ptr<std::vector<RecordedEvent>> events = nullptr);

// The environment for starting the real program with every per-user folder
// under <dir>/home and its runtime folder (control sockets) at <dir>/run.
std::vector<std::pair<std::string, std::string>> program_env(const TempDir& dir);

// The program's data folder under that environment (control-sessions,
// imported-sources, learning, ...).
std::filesystem::path program_data_dir(const TempDir& dir);
// Its configuration folder (the settings document, themes).
std::filesystem::path program_config_dir(const TempDir& dir);

// Sets (or with nullopt unsets) environment variables, restoring them when
// the scope ends.
class ScopedEnv {
 public:
  ScopedEnv() = default;
  ~ScopedEnv();
  ScopedEnv(const ScopedEnv&) = delete;
  ScopedEnv& operator=(const ScopedEnv&) = delete;
  void set(const std::string& name, std::optional<std::string> value);

 private:
  std::vector<std::pair<std::string, std::optional<std::string>>> saved_;
};

}  // namespace strandel::testing
