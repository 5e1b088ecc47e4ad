#pragma once
// The updater's reporting: progress lines on standard error and an appended
// log beside the journal. Nothing reads either back, so write errors are
// ignored.

#include <filesystem>
#include <string_view>

namespace strandel {

class Trail {
 public:
  // Without a folder, or when the log cannot be opened, only standard error
  // is written.
  explicit Trail(const std::filesystem::path& journal_path);
  ~Trail();
  Trail(const Trail&) = delete;
  Trail& operator=(const Trail&) = delete;

  void line(std::string_view text);                  // log only
  void step(std::string_view text, int percent);     // progress line, then log

 private:
  int log_fd_ = -1;
};

// "Strandel update failed: <text>" on standard error.
void report_fatal_error(std::string_view text);

}  // namespace strandel
