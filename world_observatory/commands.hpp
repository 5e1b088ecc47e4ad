#pragma once

namespace strandel {

class CommandTable;

// scan_world_observatory_coverage, scan_world_observatory_surface,
// freeze_world_observatory_snapshot, load_world_observatory_block_tile, save_world_observatory_review_bundle,
// select_world_observatory_review_directory, select_world_observatory_world.
void register_world_observatory_commands(CommandTable& table);

}  // namespace strandel
