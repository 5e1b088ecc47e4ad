#pragma once
// The pre-generation commands of the page.

namespace strandel {

class CommandTable;

void register_pregen_commands(CommandTable& table);

}  // namespace strandel
