/*
 * Translates between the tests and the preloaded shim: a plan goes out as environment variables,
 * and the log the shim appends comes back as one record per counted call.
 */
#include "tests/support/crash_harness.hpp"

#include <cstdlib>
#include <fstream>
#include <sstream>

namespace strandel::testing {

std::vector<std::pair<std::string, std::string>> crash_env(const CrashPlan& plan) {
  // An unset option is passed as an empty string, which the shim reads as not given; stop wins
  // when fail_errno is also set.
  std::vector<std::pair<std::string, std::string>> env = {
      {"LD_PRELOAD", STRANDEL_CRASH_SHIM_PATH},
      {"STRANDEL_CRASH_DIR", plan.watched.string()},
      {"STRANDEL_CRASH_LOG", plan.log.string()},
      {"STRANDEL_CRASH_AT", plan.at ? std::to_string(*plan.at) : std::string()},
      {"STRANDEL_CRASH_AT_PATH", plan.at_path.value_or(std::string())},
      {"STRANDEL_CRASH_AT_CALL", plan.at_call},
      {"STRANDEL_CRASH_MID_WRITE", plan.mid_write ? "1" : "0"},
      {"STRANDEL_CRASH_ACTION", plan.stop ? "stop" : plan.fail_errno ? "fail" : "kill"},
      {"STRANDEL_CRASH_ERRNO", plan.fail_errno ? std::to_string(*plan.fail_errno) : std::string()},
  };
  // Sanitizer builds want their runtime first; a preloaded shim is fine.
  std::string asan = std::getenv("ASAN_OPTIONS") ? std::getenv("ASAN_OPTIONS") : "";
  env.emplace_back("ASAN_OPTIONS", asan + (asan.empty() ? "" : ":") + "verify_asan_link_order=0");
  return env;
}

// A log that can't be opened gives an empty result, the same as a run without counted calls.
std::vector<CrashCall> read_crash_log(const std::filesystem::path& log) {
  std::vector<CrashCall> calls;
  std::ifstream in(log);
  std::string line;
  while (std::getline(in, line)) {
    std::istringstream fields(line);
    CrashCall call;
    fields >> call.index >> call.call;
    // A cut write logs "7 write /w/f" and then "7 half", so the second line only marks the record
    // before it.
    if (call.call == "half") {
      if (!calls.empty()) calls.back().half_written = true;
      continue;
    }
    // Takes the rest of the line, so a path with spaces stays whole.
    std::getline(fields >> std::ws, call.path);
    calls.push_back(std::move(call));
  }
  return calls;
}

}  // namespace strandel::testing
