#pragma once
// The updater's own process work: waiting for the old desktop program to end
// and starting, watching and stopping the new one.

#include <sys/types.h>

#include <chrono>
#include <cstdint>
#include <expected>
#include <string>

#include "update/journal.hpp"

namespace strandel {

// Returns once the process has ended, every thread of it (gone, or a zombie
// its parent has not reaped yet): true; or once the limit has passed: false.
bool wait_for_parent(std::uint32_t pid, std::chrono::milliseconds limit);

inline constexpr std::chrono::milliseconds kParentWait{900'000};
inline constexpr std::chrono::milliseconds kParentPoll{100};

class UpdatedProgram {
 public:
  explicit UpdatedProgram(pid_t pid) : pid_(pid) {}
  pid_t pid() const { return pid_; }
  bool exited();         // without waiting; a failed query counts as running
  void kill_and_reap();  // errors ignored

 private:
  pid_t pid_;
  bool reaped_ = false;
};

// Starts the journal's application path with the update start-up arguments,
// inheriting the updater's standard streams, folder and environment.
std::expected<UpdatedProgram, std::string> launch_updated_qrn(const UpdateJournal& journal);

}  // namespace strandel
