#include "tests/support/processes.hpp"

#include <signal.h>
#include <sys/resource.h>
#include <sys/wait.h>
#include <unistd.h>

namespace strandel::testing {

pid_t reaped_child_pid() {
  pid_t child = ::fork();
  if (child == 0) ::_exit(0);
  ::waitpid(child, nullptr, 0);
  return child;
}

int run_in_limited_child(const std::function<void()>& fn, std::uint64_t max_file_bytes, bool killed_at_limit) {
  pid_t child = ::fork();
  if (child == 0) {
    ::signal(SIGXFSZ, killed_at_limit ? SIG_DFL : SIG_IGN);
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

}  // namespace strandel::testing
