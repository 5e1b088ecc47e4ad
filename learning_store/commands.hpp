#pragma once
// The learning commands of the page: record runs, observations and hints,
// edit and forget them, and load a profile's knowledge back.

namespace strandel {

class CommandTable;

void register_learning_store_commands(CommandTable& table);

}  // namespace strandel
