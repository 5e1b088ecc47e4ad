#include "updater/updated_program.hpp"

#include <signal.h>
#include <spawn.h>
#include <sys/wait.h>

#include <cerrno>
#include <cstdlib>
#include <fstream>
#include <string>
#include <thread>
#include <vector>

#include "platform/system_error.hpp"

extern char** environ;

namespace strandel {

namespace {

// A process has ended once none of its threads runs. Its first thread ends
// before the others when it exits: it shows as a zombie while the rest are
// still being torn down, and until the last of them is gone the process's
// files stay open, the install folder's lock among them. A zombie keeps its
// /proc entry until reaped.
bool process_gone(std::uint32_t pid) {
  std::ifstream status("/proc/" + std::to_string(pid) + "/status");
  if (!status) return true;
  char state = 0;
  long threads = -1;
  for (std::string line; std::getline(status, line);) {
    if (line.starts_with("State:")) {
      const auto letter = line.find_first_not_of(" \t", 6);
      if (letter != std::string::npos) state = line[letter];
    } else if (line.starts_with("Threads:")) {
      threads = std::strtol(line.c_str() + 8, nullptr, 10);
    }
  }
  return (state == 'Z' || state == 'X') && threads <= 1;
}

}  // namespace

bool wait_for_parent(std::uint32_t pid, std::chrono::milliseconds limit) {
  const auto deadline = std::chrono::steady_clock::now() + limit;
  while (!process_gone(pid)) {
    if (std::chrono::steady_clock::now() >= deadline) return false;
    std::this_thread::sleep_for(kParentPoll);
  }
  return true;
}

bool UpdatedProgram::exited() {
  if (reaped_) return true;
  int status = 0;
  pid_t r = ::waitpid(pid_, &status, WNOHANG);
  if (r == pid_) reaped_ = true;
  return reaped_;
}

void UpdatedProgram::kill_and_reap() {
  if (reaped_) return;
  ::kill(pid_, SIGKILL);
  int status = 0;
  while (::waitpid(pid_, &status, 0) < 0 && errno == EINTR) {
  }
  reaped_ = true;
}

std::expected<UpdatedProgram, std::string> launch_updated_qrn(const UpdateJournal& journal) {
  std::vector<std::string> args = {journal.application_path.native(),
                                   "--update-session",
                                   journal.session_id,
                                   "--update-version",
                                   journal.target_version,
                                   "--update-confirmation",
                                   journal.confirmation_path.native()};
  std::vector<char*> argv;
  for (auto& arg : args) argv.push_back(arg.data());
  argv.push_back(nullptr);
  // The updater ignores SIGPIPE; the new program starts with the default.
  posix_spawnattr_t attr;
  posix_spawnattr_init(&attr);
  sigset_t defaults, empty;
  sigemptyset(&defaults);
  sigaddset(&defaults, SIGPIPE);
  sigemptyset(&empty);
  posix_spawnattr_setsigdefault(&attr, &defaults);
  posix_spawnattr_setsigmask(&attr, &empty);
  posix_spawnattr_setflags(&attr, POSIX_SPAWN_SETSIGDEF | POSIX_SPAWN_SETSIGMASK);
  pid_t pid = 0;
  int rc = ::posix_spawn(&pid, journal.application_path.c_str(), nullptr, &attr, argv.data(), environ);
  posix_spawnattr_destroy(&attr);
  if (rc != 0) return std::unexpected("Cannot start updated QRN: " + system_error_text(rc));
  return UpdatedProgram(pid);
}

}  // namespace strandel
