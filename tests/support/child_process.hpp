#pragma once
// A child process for tests that start real programs: standard output is
// read line by line with a deadline, the exit status is awaited with one.

#include <sys/types.h>

#include <chrono>
#include <filesystem>
#include <optional>
#include <string>
#include <utility>
#include <vector>

namespace strandel::testing {

class ChildProcess {
 public:
  // Starts program with args. env entries are set on top of this process's
  // environment (a name listed in unset is removed). Standard error is
  // inherited, so it shows in the test's output, unless merged into stdout.
  ChildProcess(const std::filesystem::path& program, const std::vector<std::string>& args,
               const std::vector<std::pair<std::string, std::string>>& env = {},
               const std::vector<std::string>& unset = {}, bool merge_stderr = false);
  ~ChildProcess();  // kills the process if it still runs, and what is left in its group
  ChildProcess(const ChildProcess&) = delete;
  ChildProcess& operator=(const ChildProcess&) = delete;

  pid_t pid() const { return pid_; }

  // The next line of standard output (without the line feed), or nothing
  // when the stream ended or the deadline passed.
  std::optional<std::string> read_line(std::chrono::milliseconds timeout);

  // The exit status (or 128 + signal), or nothing if it still runs.
  std::optional<int> wait(std::chrono::milliseconds timeout);

  void kill();

 private:
  pid_t pid_ = -1;
  int stdout_fd_ = -1;
  std::string buffer_;
  std::optional<int> status_;
};

}  // namespace strandel::testing
