// The runtime's end of life in a real process: a program whose blocking job
// hashes, then destroys the runtime and returns, exits cleanly every time.
// A blocking thread still ending while the program exits shows in the
// sanitizer build as OpenSSL's per-thread state freed twice or leaked.

#include <gtest/gtest.h>

#include <chrono>
#include <memory>
#include <string>
#include <vector>

#include "common/hash.hpp"
#include "tests/support/child_process.hpp"

namespace strandel {
namespace {

using namespace std::chrono_literals;
using testing::ChildProcess;

TEST(TaskRuntimeExit, EveryThreadEndsBeforeTheProgram) {
  // A few hundred exits, eight at a time so that they compete for the cores,
  // make the rare interleaving likely.
  constexpr int kRuns = 304;
  constexpr int kAtOnce = 8;
  const std::string digest = to_hex(sha256("orven strandel")) + "\n";
  int unclean = 0;
  std::string first_report;
  for (int started = 0; started < kRuns; started += kAtOnce) {
    std::vector<std::unique_ptr<ChildProcess>> batch;
    for (int i = 0; i < kAtOnce; ++i) {
      batch.push_back(std::make_unique<ChildProcess>(STRANDEL_RUNTIME_EXIT_PROGRAM, std::vector<std::string>{},
                                                     std::vector<std::pair<std::string, std::string>>{},
                                                     std::vector<std::string>{}, /*merge_stderr=*/true));
    }
    for (auto& child : batch) {
      // Standard error is in the output: a sanitizer report names its
      // sanitizer there, and it makes the exit status non-zero.
      std::string output;
      while (auto line = child->read_line(60s)) output += *line + "\n";
      const int status = child->wait(60s).value_or(-1);
      if (status == 0 && output.starts_with(digest) && output.find("Sanitizer") == std::string::npos) continue;
      if (unclean++ == 0) first_report = "exit status " + std::to_string(status) + ":\n" + output;
    }
  }
  EXPECT_EQ(unclean, 0) << "of " << kRuns << " runs; the first:\n" << first_report;
}

}  // namespace
}  // namespace strandel
