#pragma once

namespace strandel {

class CommandTable;

// inspect_managed_world_root, inspect_managed_world_chunks.
void register_chunk_manager_commands(CommandTable& table);

}  // namespace strandel
