#include "platform/signal_handlers.hpp"

#include <dlfcn.h>
#include <link.h>
#include <signal.h>
#include <unistd.h>

#include <algorithm>
#include <array>
#include <atomic>
#include <cstdint>
#include <cstdio>
#include <cstring>

namespace strandel {
namespace {

struct CodeRange {
  std::uintptr_t begin = 0;
  std::uintptr_t end = 0;
};

// The executable segments of every object loaded at the seal. Fixed storage:
// the check runs wherever `sigaction` is called, signal handlers included.
constexpr std::size_t kMaxRanges = 1024;
std::array<CodeRange, kMaxRanges> g_ranges;
std::size_t g_range_count = 0;
std::atomic<bool> g_sealed{false};
std::atomic<unsigned long> g_refused{0};

using SigactionFn = int (*)(int, const struct sigaction*, struct sigaction*);
using SignalFn = sighandler_t (*)(int, sighandler_t);

extern "C" int __sigaction(int, const struct sigaction*, struct sigaction*);

SigactionFn real_sigaction() {
  static std::atomic<SigactionFn> found{nullptr};
  SigactionFn fn = found.load(std::memory_order_acquire);
  if (!fn) {
    fn = reinterpret_cast<SigactionFn>(dlsym(RTLD_NEXT, "sigaction"));
    if (!fn) fn = &__sigaction;
    found.store(fn, std::memory_order_release);
  }
  return fn;
}

int note_range(struct dl_phdr_info* info, std::size_t, void*) {
  for (int i = 0; i < info->dlpi_phnum; ++i) {
    const ElfW(Phdr)& header = info->dlpi_phdr[i];
    if (header.p_type != PT_LOAD || !(header.p_flags & PF_X)) continue;
    if (g_range_count == kMaxRanges) return 1;
    const std::uintptr_t begin = info->dlpi_addr + header.p_vaddr;
    g_ranges[g_range_count++] = CodeRange{begin, begin + header.p_memsz};
  }
  return 0;
}

bool loaded_at_seal(const void* code) {
  const auto at = reinterpret_cast<std::uintptr_t>(code);
  for (std::size_t i = 0; i < g_range_count; ++i) {
    if (at >= g_ranges[i].begin && at < g_ranges[i].end) return true;
  }
  return false;
}

// Says once which library was kept from the handlers, the first it asked for.
void report_refusal(int signal_number, const void* caller) {
  static std::atomic<bool> said{false};
  g_refused.fetch_add(1, std::memory_order_relaxed);
  if (said.exchange(true)) return;
  Dl_info info{};
  const char* library = dladdr(caller, &info) && info.dli_fname ? info.dli_fname : "a library loaded later";
  char line[512];
  const int n = std::snprintf(line, sizeof line,
                              "QRN kept the signal handlers that %s asked to replace (signal %d first)\n", library,
                              signal_number);
  if (n > 0) (void)!::write(STDERR_FILENO, line, std::min(static_cast<std::size_t>(n), sizeof line - 1));
}

bool refused(int signal_number, const void* caller) {
  if (!g_sealed.load(std::memory_order_acquire) || loaded_at_seal(caller)) return false;
  report_refusal(signal_number, caller);
  return true;
}

}  // namespace

void seal_signal_handlers() {
  static std::atomic<bool> once{false};
  if (once.exchange(true)) return;
  dl_iterate_phdr(note_range, nullptr);
  g_sealed.store(true, std::memory_order_release);
}

unsigned long refused_signal_handler_changes() { return g_refused.load(std::memory_order_relaxed); }

}  // namespace strandel

// Every caller in the process reaches these rather than the C library's (the
// programs export them). A refused change answers success with the handler
// that stays, as a library that saves the old handler to put back expects.
extern "C" int sigaction(int signal_number, const struct sigaction* action, struct sigaction* old) noexcept {
  if (action && strandel::refused(signal_number, __builtin_return_address(0))) {
    return strandel::real_sigaction()(signal_number, nullptr, old);
  }
  return strandel::real_sigaction()(signal_number, action, old);
}

extern "C" sighandler_t signal(int signal_number, sighandler_t handler) noexcept {
  struct sigaction action {};
  struct sigaction old {};
  int result;
  if (strandel::refused(signal_number, __builtin_return_address(0))) {
    result = strandel::real_sigaction()(signal_number, nullptr, &old);
  } else {
    action.sa_handler = handler;
    sigemptyset(&action.sa_mask);
    sigaddset(&action.sa_mask, signal_number);
    action.sa_flags = SA_RESTART;
    result = strandel::real_sigaction()(signal_number, &action, &old);
  }
  return result < 0 ? SIG_ERR : old.sa_handler;
}
