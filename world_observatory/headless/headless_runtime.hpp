#pragma once
// Runs the short-lived headless server: one child process with both output
// streams captured up to a cap, polled every 10 ms, killed with its whole
// process group at the timeout, on cancellation or at the program's exit.

#include <atomic>
#include <chrono>
#include <expected>
#include <filesystem>
#include <string>
#include <vector>

namespace strandel::preview_headless {

inline constexpr std::size_t kMaxHeadlessOutput = 1'048'576;

struct PreviewHeadlessLaunch {
  std::filesystem::path program;
  std::filesystem::path working_directory;
  std::vector<std::string> arguments;  // without the program
  std::chrono::nanoseconds timeout{0};
};

class PreviewHeadlessRuntime {
 public:
  virtual ~PreviewHeadlessRuntime() = default;
  virtual std::expected<void, std::string> run(const PreviewHeadlessLaunch& launch,
                                               const std::atomic<bool>& cancelled) const = 0;
};

// The child runs in its own process group and dies with the thread that
// started it; that thread waits out the run, so no server outlives us.
class ProcessPreviewHeadlessRuntime final : public PreviewHeadlessRuntime {
 public:
  std::expected<void, std::string> run(const PreviewHeadlessLaunch& launch,
                                       const std::atomic<bool>& cancelled) const override;
};

// Cancels every run in flight and any started later; the program calls it
// as it exits.
void cancel_all_headless_runs();

}  // namespace strandel::preview_headless
