#pragma once
// Commands that exist only in builds with test seams, so that window tests
// can drive the real bridge: raw bytes, an event, and a report line.

#include "dispatch/dispatcher.hpp"

namespace strandel {

// The line prefix of test_seam_report on standard output.
inline constexpr std::string_view kTestReportPrefix = "STRANDEL-TEST-REPORT ";

void register_test_seam_commands(CommandTable& table);

}  // namespace strandel
