/*
 * Appends one line to the crash log for a panic, a call to std::terminate or a fatal signal, then
 * hands over to the handler that was there before. Panics and terminate go through record, which
 * may allocate, while the signal handler formats into stack buffers; both share put_line and
 * append_crash_line. The log paths sit behind an atomic pointer, and fatal_recorded keeps
 * terminate and the abort signal that follows it from writing two lines. install_crash_log must
 * run first, since until then there are no paths and no handlers.
 */
#include "app/crash_log.hpp"

#include <fcntl.h>
#include <signal.h>
#include <sys/stat.h>
#include <unistd.h>

#include <array>
#include <atomic>
#include <cerrno>
#include <cstdlib>
#include <cstring>
#include <ctime>
#include <exception>
#include <mutex>

#include "common/thread_name.hpp"
#include "platform/files.hpp"

namespace strandel {

namespace {

// Writes into a fixed buffer without allocating, so the same code serves
// signal handlers; text beyond the end is cut.
class LineWriter {
 public:
  LineWriter(char* buffer, std::size_t capacity) : buffer_(buffer), capacity_(capacity) {}
  void put(std::string_view text) {
    // length_ never exceeds capacity_, so the subtraction cannot wrap, and a full buffer copies
    // zero bytes.
    std::size_t n = std::min(text.size(), capacity_ - length_);
    std::memcpy(buffer_ + length_, text.data(), n);
    length_ += n;
  }
  void put_char(char c) { put(std::string_view(&c, 1)); }
  // Digits are collected from the last to the first and then written in reverse. The width pads
  // with zeros but never cuts: 7 at width 3 gives 007, and 12345 at width 4 stays whole. The do
  // loop gives zero its one digit, and 24 places hold the 20 digits of the largest value.
  void put_uint(std::uint64_t value, int width = 0) {
    char digits[24];
    int n = 0;
    do {
      digits[n++] = static_cast<char>('0' + value % 10);
      value /= 10;
    } while (value != 0);
    for (int i = n; i < width; ++i) put_char('0');
    while (n > 0) put_char(digits[--n]);
  }
  std::size_t length() const { return length_; }

 private:
  char* buffer_;
  std::size_t capacity_;
  std::size_t length_ = 0;
};

// Civil date from days since 1970-01-01 (proleptic Gregorian).
void civil_from_days(std::int64_t days, std::int64_t& year, unsigned& month, unsigned& day) {
  // Counts from 1 March of year 0, so a leap day falls at the end of its year. For day 0: 719468
  // gives era 4, day of era 135080, year of era 369, day of year 306 and month index 10. That is
  // day 1, month 1 and year 369 + 1600 + 1 = 1970, the last 1 because January and February belong
  // to the next civil year.
  days += 719468;
  // Division truncates toward zero, so negative days are shifted first to round down; the day of
  // era then stays within 0 to 146096.
  const std::int64_t era = (days >= 0 ? days : days - 146096) / 146097;
  const unsigned doe = static_cast<unsigned>(days - era * 146097);
  const unsigned yoe = (doe - doe / 1460 + doe / 36524 - doe / 146096) / 365;
  const unsigned doy = doe - (365 * yoe + yoe / 4 - yoe / 100);
  const unsigned mp = (5 * doy + 2) / 153;
  day = doy - (153 * mp + 2) / 5 + 1;
  month = mp < 10 ? mp + 3 : mp - 9;
  year = static_cast<std::int64_t>(yoe) + era * 400 + (month <= 2);
}

// "%Y-%m-%dT%H:%M:%S%.3f%:z" from milliseconds since the epoch and the local
// offset from UTC in seconds.
void put_local_time(LineWriter& out, std::int64_t epoch_ms, long offset_seconds) {
  std::int64_t local_ms = epoch_ms + static_cast<std::int64_t>(offset_seconds) * 1000;
  // Rounds down for times before 1970 as well, so the milliseconds stay within 0 to 999. At -1 ms
  // this gives second -1 and 999 ms, and the same rounding for days gives 1969-12-31T23:59:59.999.
  std::int64_t seconds = local_ms >= 0 ? local_ms / 1000 : (local_ms - 999) / 1000;
  unsigned millis = static_cast<unsigned>(local_ms - seconds * 1000);
  std::int64_t days = seconds >= 0 ? seconds / 86400 : (seconds - 86399) / 86400;
  unsigned in_day = static_cast<unsigned>(seconds - days * 86400);
  std::int64_t year;
  unsigned month, day;
  civil_from_days(days, year, month, day);
  if (year < 0) {
    out.put_char('-');
    year = -year;
  }
  out.put_uint(static_cast<std::uint64_t>(year), 4);
  out.put_char('-');
  out.put_uint(month, 2);
  out.put_char('-');
  out.put_uint(day, 2);
  out.put_char('T');
  out.put_uint(in_day / 3600, 2);
  out.put_char(':');
  out.put_uint(in_day / 60 % 60, 2);
  out.put_char(':');
  out.put_uint(in_day % 60, 2);
  out.put_char('.');
  out.put_uint(millis, 3);
  long offset = offset_seconds;
  out.put_char(offset < 0 ? '-' : '+');
  // The sign is already out, so the rest works on the size: -12600 seconds prints as -03:30.
  // Seconds left over in the offset are dropped.
  if (offset < 0) offset = -offset;
  out.put_uint(static_cast<std::uint64_t>(offset / 3600), 2);
  out.put_char(':');
  out.put_uint(static_cast<std::uint64_t>(offset / 60 % 60), 2);
}

void put_line(LineWriter& out, std::int64_t epoch_ms, long offset_seconds, pid_t pid, std::string_view thread_name,
              std::string_view location, std::string_view message) {
  put_local_time(out, epoch_ms, offset_seconds);
  out.put(" pid=");
  out.put_uint(static_cast<std::uint64_t>(pid));
  out.put(" thread=");
  out.put(thread_name.empty() ? "<unnamed>" : thread_name);
  out.put(" panicked at ");
  out.put(location);
  out.put(": ");
  out.put(message);
}

long local_offset_at(std::time_t t) {
  std::tm tm{};
  if (!localtime_r(&t, &tm)) return 0;
  return tm.tm_gmtoff;
}

std::int64_t epoch_ms(std::chrono::system_clock::time_point when) {
  return std::chrono::duration_cast<std::chrono::milliseconds>(when.time_since_epoch()).count();
}

// Creates every missing folder of an absolute or relative path, in place,
// each one private as the program's records are.
bool make_folders(const char* folder) {
  char buffer[4096];
  std::size_t length = std::strlen(folder);
  // An empty folder, which a log path without a parent gives, ends here, and append_crash_line
  // then writes nothing.
  if (length == 0 || length >= sizeof(buffer)) return false;
  std::memcpy(buffer, folder, length + 1);
  // Ends the string at each slash in turn, so /a/b makes /a and then /a/b. Starting at 1 skips a
  // leading slash, and running up to the terminator includes the last folder.
  for (std::size_t i = 1; i <= length; ++i) {
    if (buffer[i] != '/' && buffer[i] != '\0') continue;
    char saved = buffer[i];
    buffer[i] = '\0';
    if (auto made = create_private_folder(buffer); !made && made.error().value() != EEXIST) return false;
    buffer[i] = saved;
  }
  // EEXIST is accepted above even when the name belongs to a plain file, so the final path is
  // checked to be a folder.
  struct stat st{};
  return ::stat(folder, &st) == 0 && S_ISDIR(st.st_mode);
}

// The log's location, swapped whole when install is called again. Old
// values are never freed: a signal handler may still read them.
struct LogPaths {
  std::string folder;
  std::string file;
};
std::atomic<const LogPaths*> current_paths{nullptr};
// Worked out ahead because localtime_r is not on the list of calls a signal handler may make; a
// signal's line therefore carries the offset from the time of installing.
std::atomic<long> signal_time_offset{0};
std::atomic<bool> fatal_recorded{false};

PanicHook previous_panic_hook;
std::terminate_handler previous_terminate = nullptr;

constexpr std::array kFatalSignals = {SIGSEGV, SIGBUS, SIGFPE, SIGILL, SIGABRT};
struct sigaction previous_actions[kFatalSignals.size()];

const char* signal_name(int sig) {
  switch (sig) {
    case SIGSEGV: return "SIGSEGV";
    case SIGBUS: return "SIGBUS";
    case SIGFPE: return "SIGFPE";
    case SIGILL: return "SIGILL";
    case SIGABRT: return "SIGABRT";
    default: return "signal";
  }
}

// For ordinary context only, since it allocates and asks for the local time; on_fatal_signal has
// its own path.
void record(std::string_view thread_name, std::string_view location, std::string_view message) {
  const LogPaths* paths = current_paths.load();
  if (!paths) return;
  // The 128 spare bytes cover the fixed parts: 29 for the time with a four-digit year, up to 15
  // for the pid, and 33 for the labels, a missing thread name and the line end, 77 in all.
  std::string line(message.size() + thread_name.size() + location.size() + 128, '\0');
  LineWriter out(line.data(), line.size());
  auto now = std::chrono::system_clock::now();
  put_line(out, epoch_ms(now), local_offset_at(std::chrono::system_clock::to_time_t(now)), ::getpid(), thread_name,
           location, message);
  out.put_char('\n');
  append_crash_line(paths->folder.c_str(), paths->file.c_str(), line.data(), out.length());
}

void on_panic(const PanicInfo& info) {
  char location[512];
  LineWriter where(location, sizeof(location));
  where.put(info.location.file_name());
  where.put_char(':');
  where.put_uint(info.location.line());
  where.put_char(':');
  where.put_uint(info.location.column());
  record(info.thread_name, std::string_view(location, where.length()), info.message);
  if (previous_panic_hook) previous_panic_hook(info);
}

[[noreturn]] void on_terminate() {
  // Setting the flag here also silences on_fatal_signal for the SIGABRT that std::abort raises
  // below.
  if (!fatal_recorded.exchange(true)) {
    std::string message = "terminate called without an active exception";
    if (std::current_exception()) message = "terminate called after throwing: " + current_exception_text();
    record(current_thread_name(), "<unknown>:0:0", message);
  }
  if (previous_terminate) previous_terminate();
  // Reached if the earlier handler returns, as a terminate handler must not return to its caller.
  std::abort();
}

void on_fatal_signal(int sig) {
  if (!fatal_recorded.exchange(true)) {
    if (const LogPaths* paths = current_paths.load()) {
      char line[1024];
      // One byte is held back so that the line end still fits when the text is cut.
      LineWriter out(line, sizeof(line) - 1);
      struct timespec ts{};
      ::clock_gettime(CLOCK_REALTIME, &ts);
      char message[64];
      LineWriter text(message, sizeof(message));
      text.put("fatal signal ");
      text.put(signal_name(sig));
      text.put(" (");
      text.put_uint(static_cast<std::uint64_t>(sig));
      text.put_char(')');
      put_line(out, static_cast<std::int64_t>(ts.tv_sec) * 1000 + ts.tv_nsec / 1'000'000, signal_time_offset.load(),
               ::getpid(), current_thread_name(), "<unknown>:0:0", std::string_view(message, text.length()));
      line[out.length()] = '\n';
      append_crash_line(paths->folder.c_str(), paths->file.c_str(), line, out.length() + 1);
    }
  }
  // Hand over to what was there before; the signal is delivered again once
  // this handler returns.
  for (std::size_t i = 0; i < kFatalSignals.size(); ++i) {
    if (kFatalSignals[i] == sig) ::sigaction(sig, &previous_actions[i], nullptr);
  }
  ::raise(sig);
}

// Must run only once. A second run would save this code's own handlers as the previous ones:
// on_panic would then call itself without end, and a fatal signal would be handed back to
// on_fatal_signal.
void install_handlers() {
  previous_panic_hook = current_panic_hook();
  set_panic_hook(on_panic);
  previous_terminate = std::set_terminate(on_terminate);

  // A stack overflow on this thread still gets its line.
  static std::array<char, 64 * 1024> alternate_stack;
  stack_t stack{};
  stack.ss_sp = alternate_stack.data();
  stack.ss_size = alternate_stack.size();
  ::sigaltstack(&stack, nullptr);

  for (std::size_t i = 0; i < kFatalSignals.size(); ++i) {
    struct sigaction action{};
    action.sa_handler = on_fatal_signal;
    sigemptyset(&action.sa_mask);
    // SA_ONSTACK moves the handler to the alternate stack where the thread has one. Without
    // SA_NODEFER the signal stays blocked while its handler runs, so the raise at the handler's
    // end takes effect after it returns.
    action.sa_flags = SA_ONSTACK;
    ::sigaction(kFatalSignals[i], &action, &previous_actions[i]);
  }
}

}  // namespace

std::string format_crash_line(std::string_view thread_name, std::string_view location, std::string_view message,
                              std::chrono::system_clock::time_point when, pid_t pid) {
  std::string line(message.size() + thread_name.size() + location.size() + 128, '\0');
  LineWriter out(line.data(), line.size());
  put_line(out, epoch_ms(when), local_offset_at(std::chrono::system_clock::to_time_t(when)), pid, thread_name,
           location, message);
  out.put_char('\n');
  // Cuts the unused tail of zero bytes; record passes the length along instead.
  line.resize(out.length());
  return line;
}

void append_crash_line(const char* folder, const char* path, const char* line, std::size_t length) {
  if (!make_folders(folder)) return;
  struct stat st{};
  // Once the log is over the limit it is emptied whole, not trimmed. The test comes before the
  // append, so the file may pass the limit by the last line written.
  if (::stat(path, &st) == 0 && static_cast<std::uintmax_t>(st.st_size) > kCrashLogLimit) {
    if (::truncate(path, 0) != 0) return;
  }
  auto fd = open_own_record(path, O_WRONLY | O_APPEND);
  if (!fd) return;
  // One write per line, so lines of concurrent panics do not interleave.
  while (length > 0) {
    ssize_t n = ::write(fd->get(), line, length);
    // An interrupted write is tried again and a partial one goes on from where it stopped; any
    // other failure ends the attempt silently.
    if (n < 0 && errno == EINTR) continue;
    if (n <= 0) break;
    line += n;
    length -= static_cast<std::size_t>(n);
  }
}

void install_crash_log(const std::filesystem::path& path) {
  // Paths and offset are stored before the handlers go in, so the first crash already has a place
  // to write. Later calls change just these two values.
  current_paths.store(new LogPaths{path.parent_path().string(), path.string()});
  signal_time_offset.store(local_offset_at(std::time(nullptr)));
  static std::once_flag installed;
  std::call_once(installed, install_handlers);
}

}  // namespace strandel
