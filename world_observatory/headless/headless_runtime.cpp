/*
 * Starts the preview server as a child process, waits for its end and turns the outcome into
 * success or one error text. The run loop looks for cancellation, then exit, then timeout, and
 * whatever ended it, the process group is killed before the captured output is collected. Besides
 * the caller's own flag, runs share one exit flag that nothing resets once it is set.
 */
#include "world_observatory/headless/headless_runtime.hpp"

#include <signal.h>

#include <cstring>
#include <thread>

#include <fmt/format.h>

#include "common/text.hpp"
#include "platform/process.hpp"

namespace strandel::preview_headless {

namespace {

std::atomic<bool> g_program_exiting{false};

// The code is an exit status or a signal number depending on `exited`: a child killed by signal 9
// reads "signal: 9", one that returned 1 reads "exit status: 1".
std::string exit_text(const ExitStatus& status) {
  return status.exited ? fmt::format("exit status: {}", status.code) : fmt::format("signal: {}", status.code);
}

// The captured bytes, or the size-limit or read-failure message of the stream.
std::expected<std::string, std::string> finish_reader(CappedReader& reader, std::string_view label) {
  std::string kept = reader.finish();
  if (reader.truncated()) return std::unexpected(fmt::format("managed Preview {} exceeds its size limit", label));
  if (auto failed = output_read_failure(reader, "managed Preview", label)) return std::unexpected(std::move(*failed));
  return kept;
}

}  // namespace

void cancel_all_headless_runs() { g_program_exiting = true; }

std::expected<void, std::string> ProcessPreviewHeadlessRuntime::run(const PreviewHeadlessLaunch& launch,
                                                                    const std::atomic<bool>& cancelled) const {
  ProcessSpec spec;
  spec.program = launch.program;
  spec.args = launch.arguments;
  spec.working_dir = launch.working_directory;
  spec.stdin_stream = ChildStream::null_device;
  // With a group of its own, the child can be killed together with the processes it started,
  // without the signal reaching this program.
  spec.group = ChildGroup::own_group;
  // This thread blocks until the child is gone, so tying the child to it is
  // the same as tying it to the run.
  spec.parent_death_signal = SIGKILL;
  auto child = Process::spawn(spec);
  if (!child) return std::unexpected("start managed Preview NeoForge: " + child.error().message());
  UniqueFd out_fd = child->take_stdout();
  UniqueFd err_fd = child->take_stderr();
  // The child is already running here, so it is killed and reaped before the error goes back.
  if (!out_fd || !err_fd) {
    child->kill_group(SIGKILL);
    (void)child->wait();
    return std::unexpected(out_fd ? "managed Preview stderr pipe unavailable" : "managed Preview stdout pipe unavailable");
  }
  CappedReader out(std::move(out_fd), kMaxHeadlessOutput);
  CappedReader err(std::move(err_fd), kMaxHeadlessOutput);

  enum class End { exited, timed_out, cancelled, inspection_failed };
  End end = End::exited;
  std::string inspect_error;
  ExitStatus status;
  const auto start = std::chrono::steady_clock::now();
  for (;;) {
    // Cancellation is tested first in each round, so a run whose flag was already set ends as
    // cancelled even if the child has exited by then.
    if (cancelled.load() || g_program_exiting.load()) {
      end = End::cancelled;
      break;
    }
    auto polled = child->try_wait();
    if (!polled) {
      end = End::inspection_failed;
      inspect_error = polled.error().message();
      break;
    }
    // An empty value means the child is still running; a status ends the loop with `end` still at
    // `exited`.
    if (*polled) {
      status = **polled;
      break;
    }
    // The clock is read after the exit test, so a child found finished right at the limit still
    // counts as exited.
    if (std::chrono::steady_clock::now() - start >= launch.timeout) {
      end = End::timed_out;
      break;
    }
    std::this_thread::sleep_for(std::chrono::milliseconds(10));
  }
  // The kill has to come before the wait, which would otherwise last as long as the server does.
  if (end != End::exited) {
    child->kill_group(SIGKILL);
    (void)child->wait();
  }
  // Whatever the leader left in its group would hold the pipes open.
  child->kill_group(SIGKILL);
  if (end == End::inspection_failed) return std::unexpected("inspect managed Preview NeoForge: " + inspect_error);
  auto out_text = finish_reader(out, "stdout");
  auto err_text = finish_reader(err, "stderr");
  // An output error outranks the way the run ended: a server that timed out and also overran the
  // cap reports the size limit.
  if (!out_text) return std::unexpected(out_text.error());
  if (!err_text) return std::unexpected(err_text.error());
  switch (end) {
    case End::timed_out:
      return std::unexpected(fmt::format("managed Preview NeoForge timed out after {} seconds",
                                         std::chrono::duration_cast<std::chrono::seconds>(launch.timeout).count()));
    case End::cancelled: return std::unexpected("managed Preview NeoForge was cancelled");
    default: break;
  }
  // The captured output goes into the message of a failed exit; a successful one drops it.
  if (status.success()) return {};
  return std::unexpected(fmt::format("managed Preview NeoForge exited with {}; stdout: {}; stderr: {}",
                                     exit_text(status), lossy_utf8(*out_text), lossy_utf8(*err_text)));
}

}  // namespace strandel::preview_headless
