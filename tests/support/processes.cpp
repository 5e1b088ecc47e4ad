#include "tests/support/processes.hpp"

#include <sys/wait.h>
#include <unistd.h>

namespace strandel::testing {

pid_t reaped_child_pid() {
  pid_t child = ::fork();
  if (child == 0) ::_exit(0);
  ::waitpid(child, nullptr, 0);
  return child;
}

}  // namespace strandel::testing
