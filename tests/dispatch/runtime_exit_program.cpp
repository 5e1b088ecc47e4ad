// Hashes on the blocking pool, destroys the runtime and returns: the exit
// that follows must find every thread of the runtime ended. The runtime's
// end-of-life test starts it hundreds of times and reads the digest it
// prints.

#include <chrono>
#include <cstdio>
#include <string>
#include <thread>

#include "common/hash.hpp"
#include "dispatch/task_runtime.hpp"

int main() {
  using namespace strandel;
  using namespace std::chrono_literals;
  std::string digest;
  {
    TaskRuntime runtime({.runtime_workers = 1, .blocking_idle_timeout = 1ms});
    // A thread that retires idle is joined by the next spawn.
    runtime.spawn_blocking([] {});
    while (runtime.blocking_threads() != 0) std::this_thread::sleep_for(1ms);
    // OpenSSL keeps state for the thread that hashes and frees it when that
    // thread ends; its own at-exit clean-up frees it too. The job is still
    // running, or just done, when the runtime goes.
    runtime.spawn_blocking([&digest] { digest = to_hex(sha256("orven strandel")); });
  }
  std::printf("%s\n", digest.c_str());
  return 0;
}
