/*
 * Declares the function that adds the block-source commands to a command table.
 */
#pragma once

namespace strandel {

class CommandTable;

// inspect_world_observatory_block_source, load_world_observatory_block_source_tile.
void register_preview_headless_commands(CommandTable& table);

}  // namespace strandel
