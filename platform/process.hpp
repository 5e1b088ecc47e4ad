#pragma once
// Child processes for the product: one spawn with O_CLOEXEC pipes, capped
// readers of their output, deadlines, kill of the whole process group and
// reaping. The child keeps only descriptors 0-2 and starts with SIGPIPE at its
// default (this program ignores it).

#include <sys/types.h>

#include <chrono>
#include <cstddef>
#include <expected>
#include <filesystem>
#include <memory>
#include <optional>
#include <string>
#include <string_view>
#include <system_error>
#include <vector>

#include "platform/files.hpp"

namespace strandel {

// Where one standard stream of the child goes.
enum class ChildStream {
  null_device,  // /dev/null
  pipe,         // a pipe the parent reads or writes
  inherit,      // this process's own stream
  file,         // ProcessSpec::output_file (stdout and stderr only)
  same_as_stdout,  // stderr only: a duplicate of the child's stdout
};

enum class ChildGroup {
  same,         // stays in this process's group
  own_group,    // setpgid(0, 0): a kill of the group reaches its children
  new_session,  // setsid: also detached from the controlling terminal
};

struct ProcessSpec {
  std::filesystem::path program;  // a path; a bare name is searched on PATH
  std::vector<std::string> args;  // without the program
  std::optional<std::filesystem::path> working_dir;
  ChildStream stdin_stream = ChildStream::null_device;
  ChildStream stdout_stream = ChildStream::pipe;
  ChildStream stderr_stream = ChildStream::pipe;
  int output_file = -1;  // borrowed; used by ChildStream::file
  ChildGroup group = ChildGroup::own_group;
  // Sent to the child when the thread that started it ends. Linux ties this
  // to the starting thread, not the process, so only set it from a thread
  // that outlives the child (a runner that must survive the program sets
  // none).
  std::optional<int> parent_death_signal;
};

// How a child ended.
struct ExitStatus {
  bool exited = false;  // false: ended by a signal
  int code = 0;         // exit code, or the signal number
  bool success() const { return exited && code == 0; }
};

class Process {
 public:
  // Starts the program. A failure of exec (no such file, not executable)
  // comes back here as its error, not as an exit code.
  static std::expected<Process, std::error_code> spawn(const ProcessSpec& spec);

  Process(Process&& other) noexcept;
  Process& operator=(Process&& other) noexcept;
  Process(const Process&) = delete;
  Process& operator=(const Process&) = delete;
  // Closes the parent's pipe ends. The child is neither signalled nor
  // reaped: a caller that lets a running child go must reap it elsewhere.
  ~Process();

  pid_t pid() const { return pid_; }
  // The parent's ends of the pipes, taken once by their readers.
  UniqueFd take_stdin() { return std::move(stdin_); }
  UniqueFd take_stdout() { return std::move(stdout_); }
  UniqueFd take_stderr() { return std::move(stderr_); }

  // Non-blocking exit query; reaps the child when it has ended.
  std::expected<std::optional<ExitStatus>, std::error_code> try_wait();
  // Waits until the child ends and reaps it.
  std::expected<ExitStatus, std::error_code> wait();
  // Waits at most `limit` for the child to end; nothing when it still runs.
  std::expected<std::optional<ExitStatus>, std::error_code> wait_for(std::chrono::steady_clock::duration limit);
  // The status once reaped.
  std::optional<ExitStatus> status() const { return status_; }

  // Sends the signal to the child alone, or to its whole group when it has
  // one of its own. Ignored once the child has been reaped.
  void kill(int signal);
  void kill_group(int signal);

 private:
  Process() = default;
  pid_t pid_ = -1;
  bool own_group_ = false;
  std::optional<ExitStatus> status_;
  UniqueFd stdin_, stdout_, stderr_;
};

// Which part of a long stream a capped reader keeps.
enum class KeepPart { head, tail };

// Reads a descriptor to its end on a thread of its own, keeping at most
// `cap` bytes. Keeping the last bytes reads everything and drops the older
// ones. Keeping the first bytes stops at the cap: the reader closes its end,
// so a writer that goes on gets EPIPE instead of being read forever.
class CappedReader {
 public:
  CappedReader(UniqueFd fd, std::size_t cap, KeepPart keep = KeepPart::head);
  ~CappedReader();  // joins
  CappedReader(const CappedReader&) = delete;
  CappedReader& operator=(const CappedReader&) = delete;
  // Waits for the end of the stream and gives what was kept.
  std::string finish();
  bool truncated() const;
  // Set when a read failed before the end of the stream: what was kept is
  // then only part of the output.
  std::error_code error() const;

 private:
  struct State;
  std::unique_ptr<State> state_;
};

struct RunLimits {
  std::optional<std::chrono::steady_clock::duration> deadline;  // from the start; then the group is killed
  std::size_t stdout_cap = 16u << 20;
  std::size_t stderr_cap = 16u << 20;
  KeepPart keep = KeepPart::head;  // of both streams
};

struct RunOutcome {
  ExitStatus status;
  bool timed_out = false;  // the deadline passed and the group was killed
  std::string stdout_text;
  std::string stderr_text;
  std::error_code stdout_error;  // a read that failed before the stream ended
  std::error_code stderr_error;
};

// "read <what> stdout: <cause>" (or stderr) when reading the child's output
// broke off, so the caller fails the run instead of trusting cut output.
std::optional<std::string> output_read_failure(const RunOutcome& outcome, std::string_view what);
std::optional<std::string> output_read_failure(const CappedReader& reader, std::string_view what,
                                               std::string_view stream);

// Starts the child with both output streams on pipes (whatever the ProcessSpec
// says), drains them at once on reader threads, waits for the end or the
// deadline, kills the group at the deadline and reaps.
std::expected<RunOutcome, std::error_code> run_to_completion(ProcessSpec spec, const RunLimits& limits);

}  // namespace strandel
