/*
 * Builds the surroundings a test runs in: folder sets, an application handle that records events,
 * and environment variables for this process or for a started program. The folder sets go into the
 * handle, while the variable list is for a child process and leaves this one untouched. ScopedEnv
 * changes this process instead and undoes its changes on destruction.
 */
#include "tests/support/app_env.hpp"

#include <cstdlib>
#include <mutex>

namespace strandel::testing {

std::shared_ptr<const AppFolders> temp_app_folders(const TempDir& dir) {
  return std::make_shared<const AppFolders>(app_folders_under(dir.path()));
}

std::shared_ptr<const AppFolders> unresolvable_app_folders(const std::string& message) {
  return std::make_shared<const AppFolders>(AppFolders{
      std::unexpected(message), std::unexpected(message), std::unexpected(message), std::unexpected(message),
      std::unexpected(message)});
}

AppHandle test_app_handle(std::shared_ptr<const AppFolders> folders, std::shared_ptr<DialogHost> dialogs,
                          std::shared_ptr<std::vector<RecordedEvent>> events) {
  // Copies of the emit callback share this mutex and the event list, so events sent from several
  // threads are appended one at a time.
  auto mutex = std::make_shared<std::mutex>();
  return AppHandle{
      .folders = std::move(folders),
      .dialogs = std::move(dialogs),
      .emit =
          [events, mutex](const std::string& name, const ordered_json& payload) {
            if (!events) return;
            std::lock_guard lock(*mutex);
            events->push_back({name, payload});
          },
      .request_exit = [] {},
  };
}

std::vector<std::pair<std::string, std::string>> program_env(const TempDir& dir) {
  // The runtime folder is created here; the home folders are just named.
  std::filesystem::create_directories(dir / "run");
  return {{"HOME", (dir / "home").string()},
          {"XDG_CONFIG_HOME", (dir / "home/.config").string()},
          {"XDG_DATA_HOME", (dir / "home/.local/share").string()},
          {"XDG_CACHE_HOME", (dir / "home/.cache").string()},
          {"XDG_RUNTIME_DIR", (dir / "run").string()}};
}

std::filesystem::path program_data_dir(const TempDir& dir) { return dir / "home/.local/share/orven.strandel"; }

std::filesystem::path program_config_dir(const TempDir& dir) { return dir / "home/.config/orven.strandel"; }

ScopedEnv::~ScopedEnv() {
  // Undone in reverse, so a variable set twice ends at its first value: with A=1, setting 2 and
  // then 3 saves 1 and 2, and restores 2 and then 1.
  for (auto it = saved_.rbegin(); it != saved_.rend(); ++it) {
    if (it->second) ::setenv(it->first.c_str(), it->second->c_str(), 1);
    else ::unsetenv(it->first.c_str());
  }
}

void ScopedEnv::set(const std::string& name, std::optional<std::string> value) {
  const char* old = std::getenv(name.c_str());
  // The old value is copied before setenv, which may invalidate the pointer from getenv.
  saved_.emplace_back(name, old ? std::optional<std::string>(old) : std::nullopt);
  if (value) ::setenv(name.c_str(), value->c_str(), 1);
  else ::unsetenv(name.c_str());
}

}  // namespace strandel::testing
