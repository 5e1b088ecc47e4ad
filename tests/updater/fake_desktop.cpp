// Stands in for a new desktop program started by the updater. What it does
// is chosen by STRANDEL_FAKE_APP_MODE: "confirm" writes the confirmation,
// "confirm-other" confirms another session, "never" does not confirm (all
// three then run until the updater ends), "exit" ends at once. With STRANDEL_FAKE_APP_RECORD it
// first records its pid, its arguments and the files it inherited open; with
// STRANDEL_FAKE_APP_WAIT_FOR it confirms only once that file exists.

#include <dirent.h>
#include <signal.h>
#include <sys/prctl.h>
#include <unistd.h>

#include <chrono>
#include <cstdlib>
#include <filesystem>
#include <fstream>
#include <thread>
#include <string>
#include <vector>

int main(int argc, char** argv) {
  // Never outlive the updater (a test kills it at any moment).
  pid_t parent = ::getppid();
  ::prctl(PR_SET_PDEATHSIG, SIGKILL);
  if (::getppid() != parent) return 4;
  std::vector<std::string> args(argv + 1, argv + argc);
  std::string session, version, confirmation;
  for (std::size_t i = 0; i + 1 < args.size(); ++i) {
    if (args[i] == "--update-session") session = args[i + 1];
    if (args[i] == "--update-version") version = args[i + 1];
    if (args[i] == "--update-confirmation") confirmation = args[i + 1];
  }
  if (const char* record = std::getenv("STRANDEL_FAKE_APP_RECORD")) {
    std::ofstream out(std::string(record) + ".tmp");
    out << "pid " << ::getpid() << "\n";
    for (const auto& arg : args) out << "arg " << arg << "\n";
    if (DIR* fds = ::opendir("/proc/self/fd")) {
      while (dirent* entry = ::readdir(fds)) {
        char target[4096];
        std::string link = std::string("/proc/self/fd/") + entry->d_name;
        ssize_t n = ::readlink(link.c_str(), target, sizeof target - 1);
        if (n > 0) out << "fd " << std::string(target, static_cast<std::size_t>(n)) << "\n";
      }
      ::closedir(fds);
    }
    out.close();
    std::rename((std::string(record) + ".tmp").c_str(), record);
  }
  const char* mode_env = std::getenv("STRANDEL_FAKE_APP_MODE");
  const std::string mode = mode_env ? mode_env : "confirm";
  if (mode == "exit") return 3;
  if (const char* wait_for = std::getenv("STRANDEL_FAKE_APP_WAIT_FOR")) {
    while (!std::filesystem::exists(wait_for)) std::this_thread::sleep_for(std::chrono::milliseconds(20));
  }
  if (mode == "confirm" || mode == "confirm-other") {
    std::ofstream(confirmation) << (mode == "confirm" ? session : "someone-else") << ":" << version << "\n";
  }
  for (;;) ::pause();
}
