/*
 * Wraps process and file calls so that callers get values and error codes instead of errno.
 * parse_process_id reads an id out of a file name, and owner_process_gone asks is_alive about such
 * an id. spawn_detached builds the child's whole environment and argument list before it starts
 * anything. The other functions each act on a path and stand alone.
 */
#include "platform/os_helpers.hpp"

#include <fcntl.h>
#include <signal.h>
#include <spawn.h>
#include <sys/stat.h>
#include <unistd.h>

#include <cerrno>
#include <charconv>
#include <cstring>
#include <map>

#include "platform/files.hpp"
#include "platform/system_error.hpp"

extern char** environ;

namespace strandel {

namespace {
std::error_code last_error() { return std::error_code(errno, std::system_category()); }
}  // namespace

// Signal 0 delivers nothing and only tests the target. Zero and negative ids would address process
// groups, hence the early answer. EPERM proves the process exists, and an exited child not yet
// reaped still counts as alive.
bool is_alive(std::int32_t pid) {
  if (pid <= 0) return false;
  if (::kill(static_cast<pid_t>(pid), 0) == 0) return true;
  return errno == EPERM;
}

std::optional<std::uint32_t> parse_process_id(std::string_view text) {
  if (!text.empty() && text.front() == '+') text.remove_prefix(1);
  if (text.empty()) return std::nullopt;
  std::uint32_t value = 0;
  // from_chars stops at trailing text without an error, so the end is compared too: "+42" gives
  // 42, while "++42", "42x" and 4294967296 give nothing.
  auto [end, ec] = std::from_chars(text.data(), text.data() + text.size(), value);
  if (ec != std::errc() || end != text.data() + text.size()) return std::nullopt;
  return value;
}

bool owner_process_gone(std::uint64_t pid) {
  if (pid == static_cast<std::uint64_t>(::getpid())) return false;
  // Ids above 2147483647 turn negative here and count as gone: 4294967295 becomes -1.
  return !is_alive(static_cast<std::int32_t>(static_cast<std::uint32_t>(pid)));
}

std::expected<DetachedChild, std::error_code> spawn_detached(const DetachedCommand& command) {
  // The environment: inherited, then the caller's changes in order.
  std::map<std::string, std::string> env;
  for (char** e = environ; e && *e; ++e) {
    std::string_view entry(*e);
    auto eq = entry.find('=');
    if (eq == std::string_view::npos) continue;
    env.insert_or_assign(std::string(entry.substr(0, eq)), std::string(entry.substr(eq + 1)));
  }
  for (const auto& [key, value] : command.env) {
    if (value) env.insert_or_assign(key, *value);
    else env.erase(key);
  }
  // The strings must be complete before their addresses are taken, because a growing vector moves
  // short strings along with their characters. Both vectors also have to outlive the spawn call.
  std::vector<std::string> env_strings;
  for (const auto& [key, value] : env) env_strings.push_back(key + "=" + value);
  std::vector<char*> envp;
  for (auto& s : env_strings) envp.push_back(s.data());
  envp.push_back(nullptr);

  std::vector<std::string> arg_strings;
  arg_strings.push_back(command.program);
  arg_strings.insert(arg_strings.end(), command.args.begin(), command.args.end());
  std::vector<char*> argv;
  for (auto& s : arg_strings) argv.push_back(s.data());
  argv.push_back(nullptr);

  posix_spawn_file_actions_t actions;
  posix_spawnattr_t attr;
  posix_spawn_file_actions_init(&actions);
  posix_spawnattr_init(&attr);
  posix_spawn_file_actions_addopen(&actions, STDIN_FILENO, "/dev/null", O_RDONLY, 0);
  // The child runs these actions in the order added, so with both set the open folder decides.
  if (command.working_dir) posix_spawn_file_actions_addchdir_np(&actions, command.working_dir->c_str());
  if (command.working_folder) posix_spawn_file_actions_addfchdir_np(&actions, *command.working_folder);
  // A new session, and the signal state of a fresh process: this program
  // ignores SIGPIPE, the child should not inherit that.
  sigset_t empty, defaults;
  sigemptyset(&empty);
  sigemptyset(&defaults);
  sigaddset(&defaults, SIGPIPE);
  posix_spawnattr_setsigmask(&attr, &empty);
  posix_spawnattr_setsigdefault(&attr, &defaults);
  posix_spawnattr_setflags(&attr, POSIX_SPAWN_SETSID | POSIX_SPAWN_SETSIGMASK | POSIX_SPAWN_SETSIGDEF);

  pid_t pid = 0;
  int rc = ::posix_spawnp(&pid, command.program.c_str(), &actions, &attr, argv.data(), envp.data());
  posix_spawn_file_actions_destroy(&actions);
  posix_spawnattr_destroy(&attr);
  if (rc != 0) return std::unexpected(std::error_code(rc, std::system_category()));
  return DetachedChild{pid};
}

std::expected<void, std::error_code> mark_executable(const std::filesystem::path& path) {
  struct stat st{};
  if (::stat(path.c_str(), &st) != 0) return std::unexpected(last_error());
  // The mask drops the file type and keeps setuid, setgid and sticky: 02664 becomes 02775.
  if (::chmod(path.c_str(), (st.st_mode & 07777) | 0755) != 0) return std::unexpected(last_error());
  return {};
}

std::expected<void, std::string> probe_session_lock(const std::filesystem::path& session_lock) {
  UniqueFd fd(::open(session_lock.c_str(), O_RDWR | O_CLOEXEC));
  if (!fd) return std::unexpected("could not inspect session.lock: " + system_error_text(errno));
  struct flock probe{};
  // A write lock conflicts with shared and exclusive locks alike, and length 0 reaches to the end
  // of the file. F_GETLK overwrites probe with a conflicting lock, or sets F_UNLCK when there is
  // none.
  probe.l_type = F_WRLCK;
  probe.l_whence = SEEK_SET;
  probe.l_start = 0;
  probe.l_len = 0;
  if (::fcntl(fd.get(), F_GETLK, &probe) != 0) {
    return std::unexpected("could not inspect session.lock: " + system_error_text(errno));
  }
  if (probe.l_type == F_UNLCK) return {};
  return std::unexpected(std::string("managed world appears to be running; session.lock is held"));
}

std::expected<void, std::error_code> atomic_replace(const std::filesystem::path& from,
                                                    const std::filesystem::path& to) {
  if (::rename(from.c_str(), to.c_str()) != 0) return std::unexpected(last_error());
  return {};
}

}  // namespace strandel
