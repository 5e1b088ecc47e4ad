#pragma once

#include "dispatch/dispatcher.hpp"

namespace strandel {

// Every page command of the program: each subsystem's register function adds
// its own (test-only commands too, in builds with test seams).
CommandTable build_command_table();

}  // namespace strandel
