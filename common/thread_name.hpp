#pragma once
// Thread names: Linux keeps 15 bytes, so the kernel name is cut and the full
// name is kept for logs and the crash log.

#include <string>
#include <string_view>

namespace strandel {

void set_thread_name(std::string_view full_name);
// The full name given to set_thread_name on this thread, or "<unnamed>".
const std::string& current_thread_name();

}  // namespace strandel
