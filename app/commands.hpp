#pragma once

#include "dispatch/dispatcher.hpp"

namespace strandel {

// The application shell's page commands: settings, themes and the page's
// own state record.
void register_app_commands(CommandTable& table);

}  // namespace strandel
