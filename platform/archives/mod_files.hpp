#pragma once
// Why an entry of a mods folder that is named like a jar is no mod archive,
// in the words every list of skipped mods uses (pre-generation's mod list,
// the resource layers of the Worlds area).

#include <filesystem>
#include <optional>
#include <string>

#include "platform/archives/zip_archive.hpp"

namespace strandel {

// None when the entry, links followed, is a regular file; else what it is
// instead (a folder, a named pipe, a link that leads nowhere or to no file).
// Never opens the entry, so a pipe cannot block.
std::optional<std::string> not_a_mod_file_reason(const std::filesystem::path& entry);

// Why a regular file named like a mod could not be read as a ZIP archive.
std::string unreadable_mod_reason(const ZipOpenError& error);

}  // namespace strandel
