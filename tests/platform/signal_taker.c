/* A library that takes signals as the LLVM library under the OpenCL runtime
   does: loaded by the test after the program sealed its handlers. */
#include <signal.h>
#include <string.h>

static void taker(int signal_number) { (void)signal_number; }

void* taker_handler(void) { return (void*)&taker; }

int take_with_sigaction(int signal_number, void** old_handler) {
  struct sigaction action, old;
  memset(&action, 0, sizeof action);
  action.sa_handler = taker;
  sigemptyset(&action.sa_mask);
  int result = sigaction(signal_number, &action, &old);
  *old_handler = (void*)old.sa_handler;
  return result;
}

void* take_with_signal(int signal_number) { return (void*)signal(signal_number, taker); }
