#pragma once
// The update commands of the page: check the release channel, download and
// install, and the start-up confirmation of a program the updater started.

namespace strandel {

class CommandTable;

void register_update_commands(CommandTable& table);

}  // namespace strandel
