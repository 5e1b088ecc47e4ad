/*
 * Keeps each thread's full name in thread-local storage and passes the kernel at most its first 15
 * bytes.
 */
#include "common/thread_name.hpp"

#include <pthread.h>

namespace strandel {

namespace {
thread_local std::string full_name = "<unnamed>";
}

void set_thread_name(std::string_view name) {
  full_name = std::string(name);
  std::string kernel_name(name.substr(0, 15));
  pthread_setname_np(pthread_self(), kernel_name.c_str());
}

const std::string& current_thread_name() { return full_name; }

}  // namespace strandel
