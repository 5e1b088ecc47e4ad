#pragma once
// The Streams Reflowing commands of the page: inspect a profile for the mod
// and apply changes to its settings.

namespace strandel {

class CommandTable;

void register_streams_reflowing_commands(CommandTable& table);

}  // namespace strandel
