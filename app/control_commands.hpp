#pragma once

#include "dispatch/dispatcher.hpp"

namespace strandel {

// mark_attached_control_ready and resolve_attached_control_request.
void register_control_commands(CommandTable& table);

}  // namespace strandel
