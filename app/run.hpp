#pragma once

namespace strandel {

// The program: prepares the environment and the shared values, builds the
// application, runs the window until it closes, and ends the process.
[[noreturn]] void run(int argc, char** argv);

}  // namespace strandel
