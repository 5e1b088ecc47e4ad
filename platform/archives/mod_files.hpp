#pragma once
// One reading of a mods folder for every area: which entries are mods, and
// why an entry named like a mod is skipped, in the words every list of
// skipped mods uses (Sources, Streams Reflowing, pre-generation's mod list,
// the resource layers of the Worlds area). Players keep stray files there (a
// half-downloaded jar, a text file, a folder), and the game leaves them out.

#include <expected>
#include <filesystem>
#include <functional>
#include <memory>
#include <optional>
#include <string>
#include <string_view>
#include <vector>

#include "platform/archives/zip_archive.hpp"

namespace strandel {

// None when the entry, links followed, is a regular file; else what it is
// instead (a folder, a named pipe, a link that leads nowhere or to no file).
// Never opens the entry, so a pipe cannot block.
std::optional<std::string> not_a_mod_file_reason(const std::filesystem::path& entry);

// Why a regular file named like a mod could not be read as a ZIP archive.
std::string unreadable_mod_reason(const ZipOpenError& error);

// Whether the name is a mod's: its extension (after the last dot; a leading
// dot alone starts none) is valid UTF-8 and "jar" in any ASCII case.
bool is_mod_file_name(const std::filesystem::path& entry);

// An entry of a mods folder named like a mod that is none.
struct SkippedModFile {
  std::string name;    // the entry's file name as text
  std::string reason;  // "it is not a ZIP archive, so it cannot be a mod."
  bool operator==(const SkippedModFile&) const = default;
};

struct ModsFolder {
  std::vector<std::filesystem::path> mods;  // regular files that open as ZIP archives
  std::vector<SkippedModFile> skipped;
};

// Sees each mod while it is open, so a caller that reads the mods opens each
// archive once.
using ModArchiveVisit =
    std::function<void(const std::filesystem::path& mod, const std::shared_ptr<const SharedZipArchive>& archive)>;

// The entry opened as a mod: a regular file (links followed) that opens as a
// ZIP archive, else why it is none, in the words of the skipped list. A jar
// picked alone is read by it as a mods folder's entries are.
std::expected<std::shared_ptr<const SharedZipArchive>, std::string> open_mod_file(const std::filesystem::path& entry);

// The entries of the folder with a mod's name, whatever they are, sorted by
// the bytes of their names. A folder that cannot be listed has none.
std::vector<std::filesystem::path> mod_named_entries(const std::filesystem::path& folder);

// Every entry with a mod's name, in name order: a mod when it is a regular
// file (links followed) that opens as a ZIP archive, else skipped with the
// reason. Fails with the system's words when the folder cannot be listed.
std::expected<ModsFolder, std::string> read_mods_folder(const std::filesystem::path& folder,
                                                        const ModArchiveVisit& visit = {});

// "Skipped mods/x.jar: it is not a ZIP archive, so it cannot be a mod.": how
// a list of notes names a skipped entry (`shown` as the list shows its path).
std::string skipped_mod_text(std::string_view shown, std::string_view reason);

}  // namespace strandel
