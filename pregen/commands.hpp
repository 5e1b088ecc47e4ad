#pragma once
// The pre-generation commands of the page: the instance and its mods, the
// dedicated server beside it, the pickers, and dry runs.

namespace strandel {

class CommandTable;

void register_pregen_commands(CommandTable& table);

}  // namespace strandel
