#pragma once

#include "dispatch/dispatcher.hpp"

namespace strandel {

// The application shell's page commands: settings and themes.
void register_app_commands(CommandTable& table);

}  // namespace strandel
