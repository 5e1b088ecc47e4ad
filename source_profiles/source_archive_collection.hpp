#pragma once
// The imported-sources collection: one folder under the application data
// folder, laid out like a mod pack (mods/*.jar, datapacks/*.zip), built from
// the selected archives of the current profile plus one added archive. When
// the current profile is the collection itself, staging only adds to it.
//
// A new collection is built in a sibling folder and swapped in only when
// every copy succeeded, so a refused archive leaves the old one intact.
// Collection commands are serialised within the process.

#include <expected>
#include <filesystem>
#include <optional>
#include <span>
#include <string>

#include "platform/app_folders.hpp"

namespace strandel {

// <data folder>/imported-sources, or "Could not resolve QRN app data directory: ..."
std::expected<std::filesystem::path, std::string> source_archive_collection_root(const AppFolders& folders);

// Equal canonical paths, or, when either cannot be canonicalised, equal
// paths as given (by components).
bool paths_refer_to_same_file(const std::filesystem::path& a, const std::filesystem::path& b);

// Copies one archive into <root>/mods or <root>/datapacks under its own
// name, replacing a file of that name; nothing when it already is that file.
std::expected<void, std::string> copy_archive_to_collection(const std::filesystem::path& root,
                                                            const std::filesystem::path& archive);

// Rebuilds the collection (or adds to it) and returns its root.
std::expected<std::filesystem::path, std::string> stage_source_archive_collection_files(
    const std::filesystem::path& root, const std::optional<std::string>& current_profile_path,
    std::span<const std::string> selected_source_keys, const std::filesystem::path& added_archive);

// Deletes the collection; nothing when it does not exist.
std::expected<void, std::string> clear_source_archive_collection_files(const std::filesystem::path& root);

}  // namespace strandel
