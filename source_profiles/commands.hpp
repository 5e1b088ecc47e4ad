#pragma once

#include "dispatch/dispatcher.hpp"

namespace strandel {

// The page commands of source profiles: preview stacks and their smoke test,
// summaries, the imported-sources collection, map export, the Brelloc
// configuration and the source pickers.
void register_source_profiles_commands(CommandTable& table);

}  // namespace strandel
