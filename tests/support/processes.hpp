#pragma once

#include <sys/types.h>

#include <cstddef>
#include <cstdint>
#include <functional>
#include <string>
#include <string_view>
#include <vector>

namespace strandel::testing {

// The id of a child that has already ended and been reaped: a process id
// that no longer runs (until the system hands it out again).
pid_t reaped_child_pid();

// True once the process has ended, also while it waits as a zombie for a
// parent that does not reap it; waits up to two seconds for that.
bool process_gone(pid_t pid);
// Polls until exactly `count` threads of this process carry a kernel name
// (its first 15 bytes) that starts with prefix; false after two seconds. A
// thread just joined may linger a moment in the kernel's list.
bool threads_named_become(std::string_view prefix, std::size_t count);

// Runs fn in a forked child that may write files of at most max_file_bytes,
// and answers its wait status. The write that crosses the limit kills the
// child (SIGXFSZ) when killed_at_limit, as a kill in the middle of writing
// would; else it fails with EFBIG, as a full disk makes writes fail. The
// child exits 0 after fn, 1 when fn throws.
int run_in_limited_child(const std::function<void()>& fn, std::uint64_t max_file_bytes, bool killed_at_limit);

// Runs `work` in a forked child that became user and group `id` (setresuid
// and setresgid, no supplementary groups), so that the program acts as a
// user who is not root; answers what work answered, or why it could not.
std::string run_as_user(uid_t id, const std::function<std::string()>& work);

// The web processes a program's window started: its children whose names
// begin so (WebKit may keep a spare one beside the page's). Killing them is
// how a window test makes the page's web process die.
std::vector<pid_t> web_processes_of(pid_t program);

}  // namespace strandel::testing
