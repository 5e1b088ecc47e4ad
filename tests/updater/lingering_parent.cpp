// Stands in for the desktop program at its very end on a loaded machine: it
// holds the install folder's lock, its first thread ends (the process shows
// as a zombie), and another thread, still holding the lock, ends the process
// only `linger` milliseconds later.
//   lingering_parent <lock file> <linger ms> <file made once the lock is held>

#include <fcntl.h>
#include <sys/file.h>
#include <sys/syscall.h>
#include <unistd.h>

#include <chrono>
#include <cstdlib>
#include <thread>

int main(int argc, char** argv) {
  if (argc != 4) return 2;
  const int lock = ::open(argv[1], O_RDWR | O_CREAT | O_CLOEXEC, 0600);
  if (lock < 0 || ::flock(lock, LOCK_EX) != 0) return 3;
  const long linger = std::strtol(argv[2], nullptr, 10);
  std::thread([linger] {
    std::this_thread::sleep_for(std::chrono::milliseconds(linger));
    ::_exit(0);
  }).detach();
  const int ready = ::open(argv[3], O_WRONLY | O_CREAT | O_CLOEXEC, 0600);
  if (ready < 0) return 4;
  ::close(ready);
  ::syscall(SYS_exit, 0);  // this thread alone
}
