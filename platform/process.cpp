/*
 * Forks and execs a child, wires its standard streams and gathers its output and end.
 * Process::spawn prepares arguments, pipes and null devices before the fork; a step that fails in
 * the child sends its errno back over a close-on-exec pipe. Once reaped, the child's status stays
 * in status_, and later waits answer from it. run_to_completion joins the parts: spawn, one
 * CappedReader thread per output stream, a wait bounded by the deadline, a kill of the group, then
 * the join of the readers.
 */
#include "platform/process.hpp"

#include <fcntl.h>
#include <poll.h>
#include <signal.h>
#include <sys/prctl.h>
#include <sys/syscall.h>
#include <sys/wait.h>
#include <unistd.h>

#include <cerrno>
#include <condition_variable>
#include <cstring>
#include <mutex>
#include <thread>

#include "platform/system_error.hpp"

extern char** environ;

namespace strandel {

namespace {

std::error_code errno_code(int value) { return std::error_code(value, std::system_category()); }

// Exit code 3 gives {true, 3}, death by SIGKILL {false, 9}. Anything else gives {false, 0}, which
// success() rejects too.
ExitStatus decode_status(int raw) {
  if (WIFEXITED(raw)) return {true, WEXITSTATUS(raw)};
  return {false, WIFSIGNALED(raw) ? WTERMSIG(raw) : 0};
}

// Everything the child runs between fork and exec must be async-signal-safe,
// so the argument vector is built before the fork.
struct ExecPlan {
  // Owns the bytes argv points into, so it must not change once argv is filled.
  std::vector<std::string> strings;
  std::vector<char*> argv;
  bool search_path = false;
};

ExecPlan plan_exec(const ProcessSpec& spec) {
  ExecPlan plan;
  plan.strings.push_back(spec.program.string());
  plan.strings.insert(plan.strings.end(), spec.args.begin(), spec.args.end());
  // Pointers are taken only when strings is complete: growth would move the elements, and short
  // strings hold their bytes inside themselves. Moving the whole plan keeps them valid, as a moved
  // vector hands over its buffer.
  for (auto& s : plan.strings) plan.argv.push_back(s.data());
  plan.argv.push_back(nullptr);
  // "tool" is searched on PATH; "./tool" and "/usr/bin/tool" contain a slash and run as given.
  plan.search_path = spec.program.string().find('/') == std::string::npos;
  return plan;
}

// Hands errno to the read in spawn. _exit skips exit handlers and the flush of stdio buffers
// copied from the parent.
[[noreturn]] void child_fail(int error_fd, int error) {
  ssize_t ignored = ::write(error_fd, &error, sizeof error);
  (void)ignored;
  ::_exit(127);
}

// Moves fd to target in the child; dup2 leaves the copy without O_CLOEXEC.
void child_place(int fd, int target, int error_fd) {
  // dup2 onto the same number changes nothing, so the close-on-exec flag must be cleared by hand
  // or the stream would vanish at exec.
  if (fd == target) {
    int flags = ::fcntl(fd, F_GETFD);
    if (flags < 0 || ::fcntl(fd, F_SETFD, flags & ~FD_CLOEXEC) != 0) child_fail(error_fd, errno);
    return;
  }
  if (::dup2(fd, target) < 0) child_fail(error_fd, errno);
}

}  // namespace

std::expected<Process, std::error_code> Process::spawn(const ProcessSpec& spec) {
  ExecPlan plan = plan_exec(spec);
  // Built before the fork, as the child must not allocate. Empty means the child stays in the
  // current folder.
  std::string working_dir = spec.working_dir ? spec.working_dir->string() : std::string();

  UniqueFd null_in, null_out;
  UniqueFd in_read, in_write, out_read, out_write, err_read, err_write;
  auto make_pipe = [](UniqueFd& read_end, UniqueFd& write_end) -> std::error_code {
    int fds[2];
    // O_CLOEXEC is set as the pipe is made, so a child started meanwhile by another thread cannot
    // carry an end past its exec and hold back the end of the stream.
    if (::pipe2(fds, O_CLOEXEC) != 0) return errno_code(errno);
    read_end = UniqueFd(fds[0]);
    write_end = UniqueFd(fds[1]);
    return {};
  };
  auto open_null = [](UniqueFd& fd, int flags) -> std::error_code {
    fd = UniqueFd(::open("/dev/null", flags | O_CLOEXEC));
    return fd ? std::error_code{} : errno_code(errno);
  };

  if (spec.stdin_stream == ChildStream::pipe) {
    if (auto e = make_pipe(in_read, in_write)) return std::unexpected(e);
  } else if (spec.stdin_stream == ChildStream::null_device) {
    if (auto e = open_null(null_in, O_RDONLY)) return std::unexpected(e);
  }
  if (spec.stdout_stream == ChildStream::pipe) {
    if (auto e = make_pipe(out_read, out_write)) return std::unexpected(e);
  }
  if (spec.stderr_stream == ChildStream::pipe) {
    if (auto e = make_pipe(err_read, err_write)) return std::unexpected(e);
  }
  if (spec.stdout_stream == ChildStream::null_device || spec.stderr_stream == ChildStream::null_device) {
    if (auto e = open_null(null_out, O_WRONLY)) return std::unexpected(e);
  }
  if ((spec.stdout_stream == ChildStream::file || spec.stderr_stream == ChildStream::file) && spec.output_file < 0) {
    return std::unexpected(errno_code(EBADF));
  }

  // Picks the descriptor each child stream is made from. The -2 for same_as_stdout is only a
  // marker: the child copies its placed stdout instead.
  auto source_fd = [&](ChildStream stream, const UniqueFd& pipe_end, int own) -> int {
    switch (stream) {
      case ChildStream::null_device: return own == STDIN_FILENO ? null_in.get() : null_out.get();
      case ChildStream::pipe: return pipe_end.get();
      case ChildStream::file: return spec.output_file;
      case ChildStream::inherit: return own;
      case ChildStream::same_as_stdout: return -2;
    }
    return own;
  };
  const int in_fd = source_fd(spec.stdin_stream, in_read, STDIN_FILENO);
  const int out_fd = source_fd(spec.stdout_stream, out_write, STDOUT_FILENO);
  const int err_fd = source_fd(spec.stderr_stream, err_write, STDERR_FILENO);

  // A successful exec closes the write end and the parent reads end of file; a failed step writes
  // an errno first.
  UniqueFd error_read, error_write;
  if (auto e = make_pipe(error_read, error_write)) return std::unexpected(e);

  const pid_t parent = ::getpid();
  pid_t pid = ::fork();
  if (pid < 0) return std::unexpected(errno_code(errno));
  if (pid == 0) {
    const int report = error_write.get();
    // The group is made before exec, and spawn returns only after exec, so kill_group finds it in
    // place from the first call.
    if (spec.group == ChildGroup::own_group && ::setpgid(0, 0) != 0) child_fail(report, errno);
    if (spec.group == ChildGroup::new_session && ::setsid() < 0) child_fail(report, errno);
    if (spec.parent_death_signal) {
      if (::prctl(PR_SET_PDEATHSIG, *spec.parent_death_signal) != 0) child_fail(report, errno);
      // The parent may already be gone before the request took effect.
      if (::getppid() != parent) ::_exit(128 + *spec.parent_death_signal);
    }
    // Stream sources may sit on 0-2 themselves; lift them above first.
    int in = in_fd, out = out_fd, err = err_fd;
    // With in on 5 and out on 0, placing stdin first would overwrite the source of stdout. Out is
    // therefore copied to 3 or above; the copy is close-on-exec.
    auto lift = [&](int& fd) {
      if (fd >= 0 && fd <= 2) {
        int copy = ::fcntl(fd, F_DUPFD_CLOEXEC, 3);
        if (copy < 0) child_fail(report, errno);
        fd = copy;
      }
    };
    if (spec.stdin_stream != ChildStream::inherit) lift(in);
    if (spec.stdout_stream != ChildStream::inherit) lift(out);
    if (spec.stderr_stream != ChildStream::inherit && spec.stderr_stream != ChildStream::same_as_stdout) lift(err);
    if (spec.stdin_stream != ChildStream::inherit) child_place(in, STDIN_FILENO, report);
    if (spec.stdout_stream != ChildStream::inherit) child_place(out, STDOUT_FILENO, report);
    // Must follow the placing of stdout, since it duplicates whatever descriptor 1 holds by then.
    if (spec.stderr_stream == ChildStream::same_as_stdout) child_place(STDOUT_FILENO, STDERR_FILENO, report);
    else if (spec.stderr_stream != ChildStream::inherit) child_place(err, STDERR_FILENO, report);
    // Keep only 0-2 (and the error pipe, which closes itself on exec).
    if (report > 3) ::syscall(SYS_close_range, 3u, static_cast<unsigned>(report - 1), 0u);
    ::syscall(SYS_close_range, static_cast<unsigned>(report + 1), ~0u, 0u);
    // An ignored signal stays ignored across exec. With the default back, a child writing to a
    // pipe whose reader stopped at its cap is ended by SIGPIPE.
    struct sigaction dfl{};
    dfl.sa_handler = SIG_DFL;
    ::sigaction(SIGPIPE, &dfl, nullptr);
    // The blocked mask survives exec as well; an empty one lets the child receive signals this
    // thread had blocked.
    sigset_t none;
    sigemptyset(&none);
    ::sigprocmask(SIG_SETMASK, &none, nullptr);
    // Comes before exec, so a relative program path with a slash is resolved from the new folder.
    if (!working_dir.empty() && ::chdir(working_dir.c_str()) != 0) child_fail(report, errno);
    if (plan.search_path) ::execvp(plan.argv[0], plan.argv.data());
    else ::execv(plan.argv[0], plan.argv.data());
    child_fail(report, errno);
  }

  // The parent drops its copies of the child's ends. With error_write open the read below would
  // never see end of file, and with out_write or err_write open neither would the output readers.
  error_write = UniqueFd();
  in_read = UniqueFd();
  out_write = UniqueFd();
  err_write = UniqueFd();
  int child_error = 0;
  ssize_t got;
  // Blocks until the child has either run exec (0 bytes) or failed (one int).
  do {
    got = ::read(error_read.get(), &child_error, sizeof child_error);
  } while (got < 0 && errno == EINTR);
  // The failed child is reaped here, so the caller gets just the error and no zombie stays behind.
  if (got == static_cast<ssize_t>(sizeof child_error)) {
    int raw = 0;
    while (::waitpid(pid, &raw, 0) < 0 && errno == EINTR) {
    }
    return std::unexpected(errno_code(child_error));
  }

  Process process;
  process.pid_ = pid;
  // True for new_session too: setsid makes the child leader of a group numbered by its pid, which
  // kill_group relies on.
  process.own_group_ = spec.group != ChildGroup::same;
  process.stdin_ = std::move(in_write);
  process.stdout_ = std::move(out_read);
  process.stderr_ = std::move(err_read);
  return process;
}

// The source's pid becomes -1, which turns its kill and kill_group into no-ops.
Process::Process(Process&& other) noexcept
    : pid_(std::exchange(other.pid_, -1)),
      own_group_(other.own_group_),
      status_(other.status_),
      stdin_(std::move(other.stdin_)),
      stdout_(std::move(other.stdout_)),
      stderr_(std::move(other.stderr_)) {}

// A child held before is let go as in the destructor, neither signalled nor reaped.
Process& Process::operator=(Process&& other) noexcept {
  pid_ = std::exchange(other.pid_, -1);
  own_group_ = other.own_group_;
  status_ = other.status_;
  stdin_ = std::move(other.stdin_);
  stdout_ = std::move(other.stdout_);
  stderr_ = std::move(other.stderr_);
  return *this;
}

Process::~Process() = default;

std::expected<std::optional<ExitStatus>, std::error_code> Process::try_wait() {
  // A reaped child cannot be waited for again: waitpid would fail with ECHILD.
  if (status_) return status_;
  int raw = 0;
  pid_t r;
  do {
    r = ::waitpid(pid_, &raw, WNOHANG);
  } while (r < 0 && errno == EINTR);
  if (r < 0) return std::unexpected(errno_code(errno));
  // Zero from WNOHANG means the child still runs.
  if (r == 0) return std::optional<ExitStatus>{};
  status_ = decode_status(raw);
  return status_;
}

std::expected<ExitStatus, std::error_code> Process::wait() {
  if (status_) return *status_;
  int raw = 0;
  pid_t r;
  do {
    r = ::waitpid(pid_, &raw, 0);
  } while (r < 0 && errno == EINTR);
  if (r < 0) return std::unexpected(errno_code(errno));
  status_ = decode_status(raw);
  return *status_;
}

void Process::kill(int signal) {
  // Once reaped, the pid may be given to another process, which must not get the signal.
  if (pid_ > 0 && !status_) ::kill(pid_, signal);
}

void Process::kill_group(int signal) {
  if (pid_ <= 0) return;
  // The group outlives its leader when the leader's children still run, so
  // a reaped leader's group is signalled all the same.
  if (own_group_) ::kill(-pid_, signal);
  else kill(signal);
}

// Kept on the heap so the thread's pointer to it stays valid. The mutex guards kept, truncated and
// error while the thread runs; cap and keep are set before it starts.
struct CappedReader::State {
  std::mutex mutex;
  std::string kept;
  bool truncated = false;
  std::error_code error;
  std::size_t cap = 0;
  KeepPart keep = KeepPart::head;
  std::thread thread;
};

CappedReader::CappedReader(UniqueFd fd, std::size_t cap, KeepPart keep) : state_(std::make_unique<State>()) {
  state_->cap = cap;
  state_->keep = keep;
  state_->thread = std::thread([state = state_.get(), fd = std::move(fd), cap, keep]() mutable {
    char buffer[8192];
    for (;;) {
      ssize_t n = ::read(fd.get(), buffer, sizeof buffer);
      if (n < 0 && errno == EINTR) continue;
      if (n < 0) {
        std::lock_guard lock(state->mutex);
        state->error = errno_code(errno);
        break;
      }
      if (n == 0) break;
      std::lock_guard lock(state->mutex);
      if (keep == KeepPart::tail) {
        state->kept.append(buffer, static_cast<std::size_t>(n));
        // Trimmed in large steps, so each byte moves at most once more.
        if (state->kept.size() > 2 * cap + sizeof buffer) {
          state->kept.erase(0, state->kept.size() - cap);
          state->truncated = true;
        }
        continue;
      }
      // With a cap of 10000, a first read of 8192 is kept whole and a second of 8192 gives 1808,
      // then reading stops. A stream of exactly the cap is not truncated, as the next read finds
      // its end.
      std::size_t room = cap - std::min(cap, state->kept.size());
      std::size_t take = std::min(room, static_cast<std::size_t>(n));
      state->kept.append(buffer, take);
      if (take < static_cast<std::size_t>(n)) {
        // Past the cap nothing more is wanted; the pipe closes with the thread.
        state->truncated = true;
        break;
      }
    }
  });
}

// Blocks while the reader waits for data, so every holder of the write end must close it or end
// first.
CappedReader::~CappedReader() {
  if (state_ && state_->thread.joinable()) state_->thread.join();
}

// After the join no lock is needed. In tail mode the final cut happens here, so truncated() is
// settled only afterwards. The text is moved out: call this once.
std::string CappedReader::finish() {
  if (state_->thread.joinable()) state_->thread.join();
  if (state_->keep == KeepPart::tail && state_->kept.size() > state_->cap) {
    state_->kept.erase(0, state_->kept.size() - state_->cap);
    state_->truncated = true;
  }
  return std::move(state_->kept);
}

bool CappedReader::truncated() const {
  std::lock_guard lock(state_->mutex);
  return state_->truncated;
}

std::error_code CappedReader::error() const {
  std::lock_guard lock(state_->mutex);
  return state_->error;
}

// Ask after finish(), as a read can still fail until the thread ends.
std::optional<std::string> output_read_failure(const CappedReader& reader, std::string_view what,
                                               std::string_view stream) {
  const std::error_code error = reader.error();
  if (!error) return std::nullopt;
  return "read " + std::string(what) + " " + std::string(stream) + ": " + system_error_text(error);
}

std::optional<std::string> output_read_failure(const RunOutcome& outcome, std::string_view what) {
  // When both streams failed, only stdout is named.
  for (const auto& [stream, error] : {std::pair{"stdout", outcome.stdout_error}, std::pair{"stderr", outcome.stderr_error}}) {
    if (error) return "read " + std::string(what) + " " + stream + ": " + system_error_text(error);
  }
  return std::nullopt;
}

namespace {

// Waits for the child's end until the deadline; true when it ended (or the
// exit query failed, which `error` then holds).
bool wait_until(Process& child, std::optional<std::chrono::steady_clock::time_point> deadline,
                std::error_code* error = nullptr) {
  if (!deadline) return child.wait().has_value();
  // A pidfd turns readable when the child ends, so poll wakes at once. Without one, the loop
  // sleeps in steps of at most 20 ms.
  int pidfd = static_cast<int>(::syscall(SYS_pidfd_open, child.pid(), 0));
  UniqueFd owned(pidfd);
  for (;;) {
    // The clock is read before the query, so a child found ended counts as ended even past the
    // deadline, and a zero limit still asks once.
    auto now = std::chrono::steady_clock::now();
    auto ended = child.try_wait();
    if (!ended && error) *error = ended.error();
    if (!ended || *ended) return true;
    if (now >= *deadline) return false;
    // The cast rounds down: 0.4 ms left would become 0 and spin, so one is added.
    auto left = std::chrono::duration_cast<std::chrono::milliseconds>(*deadline - now).count() + 1;
    if (owned) {
      pollfd p{owned.get(), POLLIN, 0};
      ::poll(&p, 1, static_cast<int>(std::min<long long>(left, 60'000)));
    } else {
      std::this_thread::sleep_for(std::chrono::milliseconds(std::min<long long>(left, 20)));
    }
  }
}

}  // namespace

std::expected<std::optional<ExitStatus>, std::error_code> Process::wait_for(std::chrono::steady_clock::duration limit) {
  std::error_code error;
  if (!wait_until(*this, std::chrono::steady_clock::now() + limit, &error)) return std::optional<ExitStatus>{};
  // wait_until also gives true when the query failed, so the error is looked at before status_.
  if (error) return std::unexpected(error);
  return status_;
}

std::expected<RunOutcome, std::error_code> run_to_completion(ProcessSpec spec, const RunLimits& limits) {
  spec.stdout_stream = ChildStream::pipe;
  spec.stderr_stream = ChildStream::pipe;
  // Taken before spawn, so starting the child counts against the deadline.
  const auto start = std::chrono::steady_clock::now();
  auto child = Process::spawn(spec);
  if (!child) return std::unexpected(child.error());
  // Both readers start before the wait: a child that fills a pipe nobody drains would block and
  // never end.
  CappedReader out(child->take_stdout(), limits.stdout_cap, limits.keep);
  CappedReader err(child->take_stderr(), limits.stderr_cap, limits.keep);
  std::optional<std::chrono::steady_clock::time_point> deadline;
  if (limits.deadline) deadline = start + *limits.deadline;
  RunOutcome outcome;
  if (!wait_until(*child, deadline)) {
    outcome.timed_out = true;
    child->kill_group(SIGKILL);
  }
  auto status = child->wait();
  // Children left in the group would keep the pipes open.
  if (outcome.timed_out || spec.group != ChildGroup::same) child->kill_group(SIGKILL);
  outcome.stdout_text = out.finish();
  outcome.stderr_text = err.finish();
  // Read after finish() has joined the threads, so no later failure can be missed.
  outcome.stdout_error = out.error();
  outcome.stderr_error = err.error();
  // If the wait failed, the default status stays, and its success() is false.
  if (status) outcome.status = *status;
  return outcome;
}

}  // namespace strandel
