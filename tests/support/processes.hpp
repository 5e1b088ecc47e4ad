#pragma once

#include <sys/types.h>

namespace strandel::testing {

// The id of a child that has already ended and been reaped: a process id
// that no longer runs (until the system hands it out again).
pid_t reaped_child_pid();

}  // namespace strandel::testing
