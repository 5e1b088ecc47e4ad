/*
 * Declares the step that adds the block-mesh command to a table.
 */
#pragma once

namespace strandel {

class CommandTable;

// load_world_observatory_block_mesh.
void register_world_observatory_mesh_commands(CommandTable& table);

}  // namespace strandel
