#pragma once
// Small POSIX helpers for process and file work, with no state of their own.

#include <sys/types.h>

#include <cstdint>
#include <expected>
#include <filesystem>
#include <optional>
#include <string>
#include <string_view>
#include <system_error>
#include <utility>
#include <vector>

namespace strandel {

// True when a process with this id exists (also when it belongs to another
// user); ids of 0 and below are never alive.
bool is_alive(std::int32_t pid);

// A process id in a file name: an optional "+", then decimal digits that fit
// in 32 bits, and nothing else.
std::optional<std::uint32_t> parse_process_id(std::string_view text);

// True when a file left by this process id may go: the id is not this
// process and no such process runs. The low 32 bits are the id.
bool owner_process_gone(std::uint64_t pid);

// A program to start, prepared by the caller.
struct DetachedCommand {
  std::string program;  // searched on PATH when it has no slash
  std::vector<std::string> args;
  std::optional<std::filesystem::path> working_dir;
  // Or an open folder to work in; a relative `program` is found there, so a
  // program in a checked folder is the one started whatever is renamed.
  std::optional<int> working_folder;
  // Changes to the inherited environment: a value sets, nullopt removes.
  std::vector<std::pair<std::string, std::optional<std::string>>> env;
};

struct DetachedChild {
  pid_t pid;
};

// Starts the program in a new session (setsid) with standard input on the
// null device; output streams are inherited. The caller never has to wait
// for it, but may reap it with waitpid.
std::expected<DetachedChild, std::error_code> spawn_detached(const DetachedCommand& command);

// Adds 0755 to the file's permission bits (following links).
std::expected<void, std::error_code> mark_executable(const std::filesystem::path& path);

// Succeeds when no other process holds a lock on a world's session.lock;
// never takes a lock itself.
std::expected<void, std::string> probe_session_lock(const std::filesystem::path& session_lock);

// Renames `from` over `to` in one step; both paths on one file system.
std::expected<void, std::error_code> atomic_replace(const std::filesystem::path& from,
                                                    const std::filesystem::path& to);

}  // namespace strandel
