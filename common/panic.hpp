#pragma once
// A "panic" is an exception that escapes a command body or a worker job. The
// boundaries that catch them report here, so the crash log can record them.

#include <exception>
#include <functional>
#include <string>
#include <string_view>

namespace strandel {

using PanicObserver = std::function<void(std::string_view thread_name, std::string_view message)>;

// Replaces the observer (none by default). Safe to call from any thread.
void set_panic_observer(PanicObserver observer);

// Called by the catching boundary with the exception's text.
void report_panic(std::string_view message);

// The text of the exception currently being handled ("unknown panic" for
// values that are not std::exception).
std::string current_exception_text();

}  // namespace strandel
