#pragma once
// What an archive says about itself beside its world generation: the version
// it declares and what it runs on (a mod loader, or the game itself for the
// game's own client jar). Read from the manifest, the loaders' metadata files
// and the game's "version.json"; nothing here is guessed from file names.

#include <filesystem>
#include <optional>
#include <string>

namespace strandel {

class ZipArchive;

struct ArchiveMetadata {
  // The manifest's Implementation-Version, else the version the loader
  // metadata gives (placeholders such as "${file.jarVersion}" skipped), else
  // the game jar's own version.
  std::optional<std::string> version;
  // "neoforge", "forge", "fabric", "quilt", "vanilla" for the game's client
  // jar, or empty when the archive names none (a datapack, a bare zip, a file
  // that is no archive).
  std::string loader;
  // The game jar's version ("id" of its version.json).
  std::optional<std::string> game_version;
};

// Opens the archive once; an unreadable or damaged archive gives an empty record.
ArchiveMetadata read_archive_metadata(const std::filesystem::path& archive);
ArchiveMetadata read_archive_metadata(const ZipArchive& archive);

}  // namespace strandel
