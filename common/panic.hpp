#pragma once
// A "panic" is an exception that escapes a command body or a worker job. The
// boundaries that catch them report here, so the crash log can record them.

#include <exception>
#include <functional>
#include <source_location>
#include <string>
#include <string_view>

namespace strandel {

struct PanicInfo {
  std::string_view thread_name;
  std::string_view message;
  // Where the panic was caught: an exception carries no place of its own.
  std::source_location location;
};

using PanicHook = std::function<void(const PanicInfo&)>;
using PanicObserver = std::function<void(std::string_view thread_name, std::string_view message)>;

// Replaces the hook (none by default). Safe to call from any thread.
void set_panic_hook(PanicHook hook);
// The hook installed now (empty when none), so a new one can chain to it.
PanicHook current_panic_hook();
// A hook that only needs the thread and the message.
void set_panic_observer(PanicObserver observer);

// Called by the catching boundary with the exception's text.
void report_panic(std::string_view message, std::source_location where = std::source_location::current());

// The text of the exception currently being handled: what() of a
// std::exception, a thrown string as it is, else "non-string panic payload".
std::string current_exception_text();

}  // namespace strandel
