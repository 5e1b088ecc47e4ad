#pragma once

#include "dispatch/dispatcher.hpp"

namespace strandel {

// The page commands of the preview sampling service: stack revisions, render
// runs, preview tiles, region metrics and the compute status.
void register_worldgen_core_commands(CommandTable& table);

}  // namespace strandel
