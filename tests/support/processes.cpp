/*
 * Runs work in forked children and watches processes and threads through Linux's /proc. The
 * forking helpers leave the child with _exit, so it never returns into the test program's own
 * code, and the parent reaps it with waitpid. The waiting helpers poll a snapshot function every
 * 10 ms and give up with false, because /proc offers only the state of the moment.
 */
#include "tests/support/processes.hpp"

#include <grp.h>
#include <signal.h>
#include <sys/resource.h>
#include <sys/wait.h>
#include <unistd.h>

#include <chrono>
#include <filesystem>
#include <fstream>
#include <sstream>
#include <string>
#include <thread>

namespace strandel::testing {

pid_t reaped_child_pid() {
  pid_t child = ::fork();
  // _exit skips the exit handlers and stream buffers inherited from the parent, which would
  // otherwise run or be flushed twice.
  if (child == 0) ::_exit(0);
  ::waitpid(child, nullptr, 0);
  return child;
}

namespace {

bool gone_now(pid_t pid) {
  std::ifstream stat("/proc/" + std::to_string(pid) + "/stat");
  std::string text;
  if (!std::getline(stat, text)) return true;
  // The name in parentheses may itself hold spaces or parentheses, so the last ')' ends it. In "42
  // (a) b) Z 1" the state letter is two characters after that one.
  auto close = text.rfind(')');
  return close != std::string::npos && close + 2 < text.size() && text[close + 2] == 'Z';
}

}  // namespace

bool process_gone(pid_t pid) {
  for (int i = 0; i < 200; ++i) {
    if (gone_now(pid)) return true;
    std::this_thread::sleep_for(std::chrono::milliseconds(10));
  }
  return false;
}

namespace {

std::size_t threads_named(std::string_view prefix) {
  std::size_t count = 0;
  std::error_code ec;
  for (const auto& task : std::filesystem::directory_iterator("/proc/self/task", ec)) {
    std::ifstream comm(task.path() / "comm");
    std::string name;
    std::getline(comm, name);
    // The comparison adds 0 or 1. A thread that ends between the listing and the read gives an
    // empty name, which matches only an empty prefix.
    count += name.starts_with(prefix);
  }
  return count;
}

}  // namespace

bool threads_named_become(std::string_view prefix, std::size_t count) {
  for (int i = 0; i < 200; ++i) {
    if (threads_named(prefix) == count) return true;
    std::this_thread::sleep_for(std::chrono::milliseconds(10));
  }
  return false;
}

int run_in_limited_child(const std::function<void()>& fn, std::uint64_t max_file_bytes, bool killed_at_limit) {
  pid_t child = ::fork();
  if (child == 0) {
    ::signal(SIGXFSZ, killed_at_limit ? SIG_DFL : SIG_IGN);
    // Limit and signal handling are set after the fork, so they bind the child alone and the test
    // process can still write large files.
    struct rlimit limit{max_file_bytes, max_file_bytes};
    ::setrlimit(RLIMIT_FSIZE, &limit);
    try {
      fn();
    } catch (...) {
      ::_exit(1);
    }
    ::_exit(0);
  }
  int status = 0;
  ::waitpid(child, &status, 0);
  return status;
}

std::string run_as_user(uid_t id, const std::function<std::string()>& work) {
  int out[2];
  if (::pipe(out) != 0) return "no pipe";
  const pid_t child = ::fork();
  if (child < 0) return "no child";
  if (child == 0) {
    ::close(out[0]);
    // The order matters: groups are changed while the process still has root's rights, since
    // giving up the user id first would make the other calls fail.
    std::string answer = ::setgroups(0, nullptr) != 0 || ::setresgid(id, id, id) != 0 || ::setresuid(id, id, id) != 0
                             ? "could not become user " + std::to_string(id)
                             : work();
    (void)::write(out[1], answer.data(), answer.size());
    ::_exit(0);
  }
  ::close(out[1]);
  std::string answer;
  char buffer[4096];
  // Reads to end of file before waiting: an answer larger than the pipe's buffer would block the
  // child's write, and waitpid would then never return.
  for (ssize_t n; (n = ::read(out[0], buffer, sizeof buffer)) > 0;) answer.append(buffer, static_cast<std::size_t>(n));
  ::close(out[0]);
  int status = 0;
  if (::waitpid(child, &status, 0) != child || !WIFEXITED(status)) return "the child did not end";
  return answer;
}

std::vector<pid_t> web_processes_of(pid_t program) {
  std::vector<pid_t> found;
  for (const auto& entry : std::filesystem::directory_iterator("/proc")) {
    std::ifstream stat(entry.path() / "stat");
    std::string line;
    // Entries of /proc that are no process, or whose process has just ended, yield no stat line
    // and are passed over.
    if (!std::getline(stat, line)) continue;
    const auto open = line.find('('), close = line.rfind(')');
    if (open == std::string::npos || close == std::string::npos) continue;
    const std::string name = line.substr(open + 1, close - open - 1);
    pid_t parent = 0;
    char state = 0;
    std::istringstream rest(line.substr(close + 2));
    rest >> state >> parent;
    // The kernel keeps 15 bytes of a process name, hence the prefix cut at that length.
    if (parent == program && name.starts_with("WebKitWebProces")) found.push_back(std::stoi(entry.path().filename().string()));
  }
  return found;
}

}  // namespace strandel::testing
