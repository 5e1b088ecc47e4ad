/*
 * Keeps one process-wide panic hook behind a mutex and hands it each reported panic; a boundary
 * can take the text with current_exception_text inside its catch block and pass it to
 * report_panic.
 */
#include "common/panic.hpp"

#include <memory>
#include <mutex>

#include "common/thread_name.hpp"

namespace strandel {

namespace {
std::mutex hook_mutex;
std::shared_ptr<PanicHook> hook;
}  // namespace

void set_panic_hook(PanicHook fn) {
  std::lock_guard lock(hook_mutex);
  hook = fn ? std::make_shared<PanicHook>(std::move(fn)) : nullptr;
}

PanicHook current_panic_hook() {
  std::lock_guard lock(hook_mutex);
  return hook ? *hook : PanicHook{};
}

void set_panic_observer(PanicObserver fn) {
  if (!fn) return set_panic_hook(nullptr);
  set_panic_hook([fn = std::move(fn)](const PanicInfo& info) { fn(info.thread_name, info.message); });
}

void report_panic(std::string_view message, std::source_location where) {
  std::shared_ptr<PanicHook> current;
  {
    std::lock_guard lock(hook_mutex);
    // Shared ownership keeps the hook alive if another thread replaces it, and calling it unlocked
    // lets it install a hook itself without deadlock.
    current = hook;
  }
  if (current) (*current)(PanicInfo{current_thread_name(), message, where});
}

std::string current_exception_text() {
  try {
    // Rethrowing with no exception being handled ends the process, so call this only from a catch
    // handler.
    throw;
  } catch (const std::exception& e) {
    return e.what();
  } catch (const char* text) {
    return text ? text : "non-string panic payload";
  } catch (const std::string& text) {
    return text;
  } catch (...) {
    return "non-string panic payload";
  }
}

}  // namespace strandel
