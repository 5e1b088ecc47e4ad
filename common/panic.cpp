#include "common/panic.hpp"

#include <memory>
#include <mutex>

#include "common/thread_name.hpp"

namespace strandel {

namespace {
std::mutex observer_mutex;
std::shared_ptr<PanicObserver> observer;
}  // namespace

void set_panic_observer(PanicObserver fn) {
  std::lock_guard lock(observer_mutex);
  observer = fn ? std::make_shared<PanicObserver>(std::move(fn)) : nullptr;
}

void report_panic(std::string_view message) {
  std::shared_ptr<PanicObserver> current;
  {
    std::lock_guard lock(observer_mutex);
    current = observer;
  }
  if (current) (*current)(current_thread_name(), message);
}

std::string current_exception_text() {
  try {
    throw;
  } catch (const std::exception& e) {
    return e.what();
  } catch (...) {
    return "unknown panic";
  }
}

}  // namespace strandel
