#pragma once
// The learning commands of the page: record runs, observations and hints,
// edit and forget them, load a profile's knowledge back, and move a damaged
// database aside for a new one.

namespace strandel {

class CommandTable;

void register_learning_store_commands(CommandTable& table);

}  // namespace strandel
