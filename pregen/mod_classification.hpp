#pragma once
// Server-side or client-only verdicts for the mod jars of a folder: from the
// mod's own metadata when it declares clientSideOnly, else from a list of
// well-known client mods. Only reads; a pipe in the folder is never opened.

#include <expected>
#include <filesystem>
#include <string>
#include <vector>

namespace strandel::pregen {

struct ModCandidate {
  std::string file_name;
  bool server_side = true;
  std::string reason;
  // No mod at all (a folder, a pipe, a link to no regular file, a file
  // that is no ZIP archive): listed with the reason, never server-side.
  bool skipped = false;
};

// Metadata entries larger than this (declared or inflated) are unreadable.
inline constexpr std::size_t kMaxModMetadataBytes = 1u << 20;

// An instance's mods: mods/ of its game folder (find_game_folder), whichever
// of the instance or its game folder is given.
std::filesystem::path instance_mods_folder(const std::filesystem::path& instance_root);

// One record per entry whose name ends in ".jar" (any case), sorted by name.
// Only regular files (links followed only to regular files) that are ZIP
// archives get a verdict; the other entries are skipped with the reason.
std::expected<std::vector<ModCandidate>, std::string> classify_mods(const std::filesystem::path& mods_folder);

}  // namespace strandel::pregen
