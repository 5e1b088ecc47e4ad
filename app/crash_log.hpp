#pragma once
// The crash log: one line per panic (an exception caught at a command or
// worker boundary), per std::terminate and per fatal signal, appended to
// <data folder>/logs/crash.log. Recording never fails the caller and always
// hands over to the handling that was active before.

#include <sys/types.h>

#include <chrono>
#include <cstdint>
#include <filesystem>
#include <string>
#include <string_view>

#include "common/panic.hpp"

namespace strandel {

// A log above this many bytes is emptied before the next line is added.
inline constexpr std::uintmax_t kCrashLogLimit = 524'288;

// Chains the panic hook, the terminate handler and the fatal-signal handlers
// in front of the ones installed now. Only the first call installs; later
// calls only change the path.
void install_crash_log(const std::filesystem::path& path);

// "<local time> pid=<pid> thread=<name> panicked at <file>:<line>:<column>: <message>\n"
// with the time as 2025-03-01T14:05:09.042+01:00.
std::string format_crash_line(std::string_view thread_name, std::string_view location, std::string_view message,
                              std::chrono::system_clock::time_point when, pid_t pid);

// Creates the folder, empties a file above the limit, appends the line.
// Every failure is ignored. Safe to call from a signal handler.
void append_crash_line(const char* folder, const char* path, const char* line, std::size_t length);

}  // namespace strandel
