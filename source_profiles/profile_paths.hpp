#pragma once
// Source profile paths and the archives inside a profile that can feed a
// preview. Plain file-system work with no failure of its own: a folder that
// cannot be read contributes nothing. Every operation that takes a profile
// path resolves it with resolve_profile_path first and hands the resolved
// path to the collectors, so that all of them see the same files under the
// same source keys.

#include <cstdint>
#include <expected>
#include <filesystem>
#include <initializer_list>
#include <optional>
#include <span>
#include <string>
#include <string_view>
#include <vector>

namespace strandel {

// One archive of a profile: its source key ("mod_jar:mods/a.jar",
// "datapack_zip:datapacks/b.zip") and its file.
struct PreviewArchiveSource {
  std::string key;
  std::filesystem::path path;
  bool operator==(const PreviewArchiveSource&) const = default;
};

// An extra client jar beside a launcher instance, with its origin label
// ("vanilla_client_extra:libraries/net/minecraft/client/<v>/<name>-extra.jar").
struct ExternalPreviewArchiveSource {
  std::string origin_label;
  std::filesystem::path path;
  bool operator==(const ExternalPreviewArchiveSource&) const = default;
};

// An existing path unchanged; else an absolute path unchanged; else the
// relative path joined onto the working folder or its nearest ancestor where
// it exists, then onto the build's fallback root or its ancestors; else the
// input unchanged. A launcher instance found so resolves to its game folder
// (find_game_folder), where its mods are.
std::filesystem::path resolve_profile_path(std::string_view profile_path);
// The same with an explicit fallback root (tests).
std::filesystem::path resolve_profile_path(std::string_view profile_path, const std::filesystem::path& fallback_root);
// The fallback root compiled into the program.
const std::filesystem::path& profile_fallback_root();

// Why nothing can be read at a resolved profile path that is not there:
// "Profile path does not exist: <path>", or "Profile path is a link loop
// (too many levels of links): <path>".
std::string missing_profile_text(const std::filesystem::path& resolved_profile);

// The folder itself when its last component is `name` ignoring ASCII case,
// else the folder joined with `name`.
std::filesystem::path selected_or_child_dir(const std::filesystem::path& folder, std::string_view name);

// The regular files directly inside the folder (following links), sorted
// component by component. A folder that cannot be listed gives none.
std::vector<std::filesystem::path> directory_files(const std::filesystem::path& folder);
// Entries directly inside the folder (only regular files, following links,
// when asked); 0 for a folder that cannot be listed.
std::uint64_t count_folder_entries(const std::filesystem::path& folder, bool regular_files_only);

// directory_files whose extension is one of the given ones ignoring ASCII case.
std::vector<std::filesystem::path> collect_files_with_extensions(const std::filesystem::path& folder,
                                                                 std::initializer_list<std::string_view> extensions);

// The path with the base folder's leading components removed (the whole
// path when it does not lie under the base), as text with forward slashes.
std::string normalize_relative_path(const std::filesystem::path& base, const std::filesystem::path& path);

// Every mod jar (mods folder), then every datapack zip (datapacks folder) of
// a folder profile; the one archive of a .jar or .zip profile.
std::expected<std::vector<PreviewArchiveSource>, std::string> collect_preview_archive_sources(
    const std::filesystem::path& resolved_profile);

// The "-extra.jar" client jars of the launcher around the instance (launcher_folder_of).
std::vector<ExternalPreviewArchiveSource> collect_external_preview_archive_sources(
    const std::filesystem::path& resolved_profile);

// The sources whose key is among `keys`, in discovery order; all of them when
// `keys` is empty.
std::vector<PreviewArchiveSource> select_preview_archive_sources(std::span<const PreviewArchiveSource> sources,
                                                                 std::span<const std::string> keys);

}  // namespace strandel
