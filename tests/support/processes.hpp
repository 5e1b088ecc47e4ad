#pragma once

#include <sys/types.h>

namespace strandel::testing {

// The id of a child that has already ended and been reaped: a process id
// that no longer runs (until the system hands it out again).
pid_t reaped_child_pid();

// True once the process has ended, also while it waits as a zombie for a
// parent that does not reap it; waits up to two seconds for that.
bool process_gone(pid_t pid);

}  // namespace strandel::testing
