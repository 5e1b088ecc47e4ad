#include "app/test_seam_commands.hpp"

#include <atomic>
#include <cstdio>

namespace strandel {

namespace {

// Bytes 0, 1, ..., 255, 0, 1, ... computed on the blocking pool, so the
// reply also crosses threads on its way back.
CommandResult test_seam_bytes(const CommandEnv&, std::uint32_t count) {
  if (count > (16u << 20)) return std::unexpected(std::string("test byte count is too large"));
  Bytes bytes;
  bytes.data.resize(count);
  for (std::uint32_t i = 0; i < count; ++i) bytes.data[i] = static_cast<std::uint8_t>(i);
  return bytes;
}

CommandResult test_seam_emit(const CommandEnv& env, std::string event, json payload) {
  env.app.emit(event, payload);
  return json(nullptr);
}

CommandResult test_seam_report(const CommandEnv&, json report) {
  std::string line = std::string(kTestReportPrefix) + report.dump(-1, ' ', false, json::error_handler_t::replace) + "\n";
  std::fwrite(line.data(), 1, line.size(), stdout);
  std::fflush(stdout);
  return json(nullptr);
}

// How many times a page has asked: a test script runs again in a page
// reloaded after its web process died, and tells the runs apart by this.
CommandResult test_seam_page_load(const CommandEnv&) {
  static std::atomic<int> loads{0};
  return json(++loads);
}

}  // namespace

void register_test_seam_commands(CommandTable& table) {
  add_command(table, "test_seam_bytes", CommandMode::blocking_pool, "test bytes task failed: ", {"count"},
              &test_seam_bytes);
  add_command(table, "test_seam_emit", CommandMode::inline_task, "", {"event", "payload"}, &test_seam_emit);
  add_command(table, "test_seam_report", CommandMode::at_once, "", {"report"}, &test_seam_report);
  add_command(table, "test_seam_page_load", CommandMode::at_once, "", {}, &test_seam_page_load);
}

}  // namespace strandel
