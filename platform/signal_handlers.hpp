#pragma once
// Signal handlers belong to the code that was in the process when it started.
// WebKit's JavaScript engine suspends threads with SIGUSR1 during a
// collection, and the crash log takes the fatal signals; a library loaded
// later (the LLVM library under the CPU OpenCL runtime installs handlers for
// SIGUSR1, SIGUSR2, SIGXCPU, SIGSEGV, SIGINT, SIGTERM and more) would take
// them over for good, and the next collection would wait for ever on a thread
// that never answers. The program's own `sigaction` and `signal` stand in
// front of the C library's: once sealed, a change asked for by code that was
// not loaded at the seal (known by where the call returns to) is answered as
// done and changes nothing.

namespace strandel {

// Takes note of the code loaded now; from then on only that code changes
// signal handlers. Called once, early at start; later calls do nothing.
void seal_signal_handlers();

// How many changes of a handler were kept from code loaded after the seal.
unsigned long refused_signal_handler_changes();

}  // namespace strandel
