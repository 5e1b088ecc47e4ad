/*
 * Declares the hook that adds the resource catalogue command to a table.
 */
#pragma once

namespace strandel {

class CommandTable;

// load_world_observatory_resource_catalog
void register_world_observatory_resources_commands(CommandTable& table);

}  // namespace strandel
