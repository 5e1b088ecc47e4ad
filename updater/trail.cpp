#include "updater/trail.hpp"

#include <fcntl.h>
#include <unistd.h>

#include <chrono>
#include <ctime>
#include <string>

#include <fmt/format.h>

#include "platform/files.hpp"

namespace strandel {

namespace {

void write_ignoring_errors(int fd, std::string_view text) {
  while (!text.empty()) {
    ssize_t n = ::write(fd, text.data(), text.size());
    if (n <= 0) return;
    text.remove_prefix(static_cast<std::size_t>(n));
  }
}

// RFC 3339 in UTC with the fewest of 3, 6 or 9 fraction digits that show the
// time exactly, none when it is a whole second.
std::string rfc3339_now() {
  timespec now{};
  ::clock_gettime(CLOCK_REALTIME, &now);
  std::tm utc{};
  ::gmtime_r(&now.tv_sec, &utc);
  char date[32];
  std::strftime(date, sizeof date, "%Y-%m-%dT%H:%M:%S", &utc);
  std::string out = date;
  long ns = now.tv_nsec;
  if (ns % 1'000'000 == 0 && ns != 0) out += fmt::format(".{:03}", ns / 1'000'000);
  else if (ns % 1'000 == 0 && ns != 0) out += fmt::format(".{:06}", ns / 1'000);
  else if (ns != 0) out += fmt::format(".{:09}", ns);
  return out + "+00:00";
}

}  // namespace

Trail::Trail(const std::filesystem::path& journal_path) {
  if (!journal_path.has_parent_path()) return;
  auto log = journal_path.parent_path() / "updater.log";
  // Beside the journal in the staging folder: one of the program's own records.
  if (auto fd = open_own_record(log.c_str(), O_WRONLY | O_APPEND)) log_fd_ = fd->release();
}

Trail::~Trail() {
  if (log_fd_ >= 0) ::close(log_fd_);
}

void Trail::line(std::string_view text) {
  if (log_fd_ < 0) return;
  write_ignoring_errors(log_fd_, rfc3339_now() + " " + std::string(text) + "\n");
}

void Trail::step(std::string_view text, int percent) {
  std::string progress = fmt::format("{}% {}", percent, text);
  write_ignoring_errors(STDERR_FILENO, progress + "\n");
  line(progress);
}

void report_fatal_error(std::string_view text) {
  write_ignoring_errors(STDERR_FILENO, "Strandel update failed: " + std::string(text) + "\n");
}

}  // namespace strandel
