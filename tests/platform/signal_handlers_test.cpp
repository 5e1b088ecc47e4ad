// The program's stand-ins for `sigaction` and `signal`: once sealed, code
// loaded later asks for handlers in vain, while code loaded before keeps
// setting them.

#include <gtest/gtest.h>

#include <dlfcn.h>
#include <signal.h>

#include <filesystem>

#include "platform/signal_handlers.hpp"
#include "tests/support/temp_dir.hpp"

namespace strandel {
namespace {

volatile sig_atomic_t g_ours = 0;
void ours(int) { g_ours = g_ours + 1; }
void also_ours(int) {}

void* handler_of(int signal_number) {
  struct sigaction action {};
  sigaction(signal_number, nullptr, &action);
  return reinterpret_cast<void*>(action.sa_handler);
}

void set_handler(int signal_number, void (*handler)(int)) {
  struct sigaction action {};
  action.sa_handler = handler;
  sigemptyset(&action.sa_mask);
  ASSERT_EQ(sigaction(signal_number, &action, nullptr), 0);
}

struct Taker {
  void* handle = nullptr;
  void* (*handler)() = nullptr;
  int (*with_sigaction)(int, void**) = nullptr;
  void* (*with_signal)(int) = nullptr;
};

Taker load_taker(const std::filesystem::path& path) {
  Taker taker;
  taker.handle = dlopen(path.c_str(), RTLD_NOW | RTLD_LOCAL);
  if (!taker.handle) return taker;
  taker.handler = reinterpret_cast<void* (*)()>(dlsym(taker.handle, "taker_handler"));
  taker.with_sigaction = reinterpret_cast<int (*)(int, void**)>(dlsym(taker.handle, "take_with_sigaction"));
  taker.with_signal = reinterpret_cast<void* (*)(int)>(dlsym(taker.handle, "take_with_signal"));
  return taker;
}

TEST(SignalHandlers, CodeLoadedAfterTheSealLeavesEveryHandlerAsItWas) {
  testing::TempDir dir;
  // The same library under a second name loads as a second object, after the seal.
  const std::filesystem::path early_path = STRANDEL_SIGNAL_TAKER;
  const auto late_path = dir / "late_signal_taker.so";
  std::filesystem::copy_file(early_path, late_path);

  // Before the seal, a library sets handlers as with the C library's own.
  Taker early = load_taker(early_path);
  ASSERT_NE(early.handle, nullptr) << dlerror();
  void* old = nullptr;
  EXPECT_EQ(early.with_sigaction(SIGUSR1, &old), 0);
  EXPECT_EQ(handler_of(SIGUSR1), early.handler());

  set_handler(SIGUSR1, ours);
  set_handler(SIGUSR2, ours);
  set_handler(SIGXCPU, ours);
  const unsigned long kept_before = refused_signal_handler_changes();
  seal_signal_handlers();

  Taker late = load_taker(late_path);
  ASSERT_NE(late.handle, nullptr) << dlerror();
  ASSERT_NE(late.handler(), early.handler());
  // Answered as done, with the handler that stays as the old one...
  EXPECT_EQ(late.with_sigaction(SIGUSR1, &old), 0);
  EXPECT_EQ(old, reinterpret_cast<void*>(&ours));
  EXPECT_EQ(late.with_sigaction(SIGXCPU, &old), 0);
  EXPECT_EQ(late.with_signal(SIGUSR2), reinterpret_cast<void*>(&ours));
  // ...and nothing changed: the signal still reaches the program's handler.
  EXPECT_EQ(handler_of(SIGUSR1), reinterpret_cast<void*>(&ours));
  EXPECT_EQ(handler_of(SIGUSR2), reinterpret_cast<void*>(&ours));
  EXPECT_EQ(handler_of(SIGXCPU), reinterpret_cast<void*>(&ours));
  raise(SIGUSR1);
  EXPECT_EQ(g_ours, 1);
  EXPECT_EQ(refused_signal_handler_changes() - kept_before, 3u);

  // Code loaded before the seal, the program's own among it, still sets them.
  EXPECT_EQ(early.with_sigaction(SIGUSR2, &old), 0);
  EXPECT_EQ(handler_of(SIGUSR2), early.handler());
  set_handler(SIGUSR1, also_ours);
  EXPECT_EQ(handler_of(SIGUSR1), reinterpret_cast<void*>(&also_ours));
  EXPECT_EQ(refused_signal_handler_changes() - kept_before, 3u);
  // Reading a handler is never refused, nor is a bad signal number hidden.
  struct sigaction read {};
  EXPECT_EQ(sigaction(SIGUSR1, nullptr, &read), 0);
  EXPECT_EQ(late.with_signal(0), SIG_ERR);
}

}  // namespace
}  // namespace strandel
