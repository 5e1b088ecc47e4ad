/*
 * Turns a profile path as the caller wrote it into a file or folder on disk, and lists the
 * archives under it as keyed sources. The path is resolved first, and the collectors then build
 * their keys relative to that resolved path, so a different starting path gives different keys.
 * Folder listings are sorted before they are used, which keeps keys and layering order the same
 * from run to run. Listing errors never reach the caller; they only shorten the result.
 */
#include "source_profiles/profile_paths.hpp"

#include <unistd.h>

#include <algorithm>
#include <set>

#include "platform/archives/mod_files.hpp"
#include "platform/files.hpp"
#include "platform/game_folder.hpp"
#include "vanilla_data/file_access.hpp"
#include "vanilla_data/path_text.hpp"

#ifndef STRANDEL_PROFILE_FALLBACK_ROOT
// Applies only when the build defines no root of its own.
#define STRANDEL_PROFILE_FALLBACK_ROOT "/"
#endif

namespace strandel {

namespace fs = std::filesystem;

namespace {

// The folder and each of its ancestors up to the root, nearest first.
void append_with_ancestors(std::vector<fs::path>& out, const fs::path& folder) {
  std::optional<fs::path> current = folder;
  // The empty check keeps an empty path out of the bases, since joining onto it would only repeat
  // the bare relative path.
  while (current && !current->empty()) {
    out.push_back(*current);
    current = parent_of(*current);
  }
}

std::optional<fs::path> working_folder() {
  std::error_code ec;
  fs::path cwd = fs::current_path(ec);
  // The working folder may have been deleted or be unreadable; the search then uses the fallback
  // root alone.
  if (ec) return std::nullopt;
  return cwd;
}

std::vector<fs::path> sorted_paths(std::vector<fs::path> paths) {
  // Component by component, each by its bytes.
  std::stable_sort(paths.begin(), paths.end(), [](const fs::path& a, const fs::path& b) {
    // Whole strings would order differently: '-' sorts before '/', so "a-b/x" would come before
    // "a/x", while by components "a" comes before "a-b".
    auto ca = path_components(a.native()), cb = path_components(b.native());
    return std::lexicographical_compare(ca.begin(), ca.end(), cb.begin(), cb.end());
  });
  return paths;
}


// A folder picked as a profile opens as the game folder every area reads.
fs::path game_folder_of(const fs::path& path) {
  // Archive files and missing paths pass through untouched; only a folder is looked up.
  return path_is_directory(path) ? find_game_folder(path).game : path;
}

}  // namespace

const fs::path& profile_fallback_root() {
  // Built on the first call and kept for the rest of the run, so the returned reference stays
  // valid.
  static const fs::path root(STRANDEL_PROFILE_FALLBACK_ROOT);
  return root;
}

fs::path resolve_profile_path(std::string_view profile_path) {
  return resolve_profile_path(profile_path, profile_fallback_root());
}

fs::path resolve_profile_path(std::string_view profile_path, const fs::path& fallback_root) {
  fs::path path{std::string(profile_path)};
  // A missing absolute path ends here too, because joining it onto a base would discard the base
  // and test the same path again.
  if (path_exists(path) || path.is_absolute()) return game_folder_of(path);
  std::vector<fs::path> bases;
  // With working folder /a/b and path p, the tries are /a/b/p, /a/p and /p, then the same walk up
  // from the fallback root. The first hit wins.
  if (auto cwd = working_folder()) append_with_ancestors(bases, *cwd);
  append_with_ancestors(bases, fallback_root);
  for (const auto& base : bases) {
    fs::path joined = base / path;
    if (path_exists(joined)) return game_folder_of(joined);
  }
  // Nothing matched, so the result may not exist and callers have to check it before reading.
  return path;
}

std::string missing_profile_text(const fs::path& resolved_profile) {
  return (path_is_link_loop(resolved_profile) ? "Profile path is a link loop (too many levels of links): "
                                              : "Profile path does not exist: ") +
         path_text(resolved_profile);
}

fs::path selected_or_child_dir(const fs::path& folder, std::string_view name) {
  auto last = file_name_of(folder);
  // Lets the user pick the subfolder itself: for "mods", /x/Mods stays /x/Mods while /x becomes
  // /x/mods. The joined folder is not checked for existence.
  if (last && equals_ignoring_ascii_case(*last, name)) return folder;
  return folder / std::string(name);
}

std::vector<fs::path> directory_files(const fs::path& folder) {
  std::vector<fs::path> files;
  std::error_code ec;
  fs::directory_iterator it(folder, ec);
  if (ec) return files;
  for (; it != fs::directory_iterator(); it.increment(ec)) {
    // An error part way through ends the listing but keeps the files found so far.
    if (ec) break;
    fs::path entry = folder / it->path().filename();
    if (path_is_regular_file(entry)) files.push_back(std::move(entry));
  }
  // Directory iteration has no defined order, so the sort is what makes the result repeatable.
  return sorted_paths(std::move(files));
}

std::uint64_t count_folder_entries(const fs::path& folder, bool regular_files_only) {
  std::uint64_t count = 0;
  std::error_code ec;
  fs::directory_iterator it(folder, ec);
  if (ec) return 0;
  for (; it != fs::directory_iterator(); it.increment(ec)) {
    if (ec) break;
    if (!regular_files_only || path_is_regular_file(it->path())) ++count;
  }
  return count;
}

std::vector<fs::path> collect_files_with_extensions(const fs::path& folder,
                                                    std::initializer_list<std::string_view> extensions) {
  std::vector<fs::path> out;
  for (auto& file : directory_files(folder))
    if (has_extension_ignoring_case(file, extensions)) out.push_back(std::move(file));
  return out;
}

std::string normalize_relative_path(const fs::path& base, const fs::path& path) {
  auto base_parts = path_components(base.native());
  auto parts = path_components(path.native());
  std::string text;
  // Whole components are compared, so /p/ab is no base of /p/abc/x. Base /p with /p/mods/a.jar
  // gives "mods/a.jar", and equal paths give empty text.
  if (parts.size() >= base_parts.size() && std::equal(base_parts.begin(), base_parts.end(), parts.begin())) {
    for (std::size_t i = base_parts.size(); i < parts.size(); ++i) {
      if (i > base_parts.size()) text.push_back('/');
      text.append(parts[i]);
    }
  } else {
    text = path.native();
  }
  text = lossy_utf8(text);
  // A backslash that is part of a file name changes as well, so this text serves as a label and
  // cannot be turned back into a path.
  std::replace(text.begin(), text.end(), '\\', '/');
  return text;
}

std::expected<std::vector<PreviewArchiveSource>, std::string> collect_preview_archive_sources(
    const fs::path& resolved_profile) {
  std::vector<PreviewArchiveSource> out;
  if (path_is_directory(resolved_profile)) {
    // Mods as every area reads them: strays named like jars are no sources.
    const fs::path mods = selected_or_child_dir(resolved_profile, "mods");
    // Unreadable mods count as an empty folder. The braces evaluate left to right, so the key is
    // made from the jar's path before that path is moved. When the profile is the mods folder
    // itself, the key is "mod_jar:a.jar" without the "mods/" part.
    for (auto& jar : read_mods_folder(mods).value_or(ModsFolder{}).mods)
      out.push_back({"mod_jar:" + normalize_relative_path(resolved_profile, jar), std::move(jar)});
    for (auto& zip : collect_files_with_extensions(selected_or_child_dir(resolved_profile, "datapacks"), {"zip"}))
      out.push_back({"datapack_zip:" + normalize_relative_path(resolved_profile, zip), std::move(zip)});
    return out;
  }
  auto extension = extension_of(resolved_profile);
  auto name = file_name_of(resolved_profile);
  // Everything that is not a folder arrives here, even a missing path, and a .zip is accepted by
  // name alone. Existence has to be checked by the caller.
  if (!extension || !name || !is_valid_utf8(*extension)) return out;
  if (equals_ignoring_ascii_case(*extension, "jar")) {
    // A jar alone is layered only where a mods folder would take it as a mod.
    if (open_mod_file(resolved_profile)) out.push_back({"mod_jar:" + lossy_utf8(*name), resolved_profile});
  } else if (equals_ignoring_ascii_case(*extension, "zip"))
    out.push_back({"datapack_zip:" + lossy_utf8(*name), resolved_profile});
  return out;
}

std::vector<ExternalPreviewArchiveSource> collect_external_preview_archive_sources(const fs::path& resolved_profile) {
  std::vector<ExternalPreviewArchiveSource> out;
  if (!path_is_directory(resolved_profile)) return out;
  auto launcher = launcher_folder_of(find_game_folder(resolved_profile));
  if (!launcher) return out;

  const fs::path client_libraries = *launcher / "libraries" / "net" / "minecraft" / "client";
  std::error_code ec;
  fs::directory_iterator it(client_libraries, ec);
  if (ec) return out;
  std::vector<fs::path> jars;
  for (; it != fs::directory_iterator(); it.increment(ec)) {
    if (ec) break;
    fs::path version_folder = client_libraries / it->path().filename();
    if (!path_is_directory(version_folder)) continue;
    for (auto& jar : collect_files_with_extensions(version_folder, {"jar"})) {
      auto name = file_name_of(jar);
      // The suffix match is case-sensitive although the extension filter is not: "x-extra.jar"
      // passes and "x-EXTRA.jar" does not. Names that are not UTF-8 are skipped.
      if (name && is_valid_utf8(*name) && name->size() >= 10 && name->ends_with("-extra.jar"))
        jars.push_back(std::move(jar));
    }
  }
  // Sorted once more over all version folders, since those were visited in directory order.
  for (auto& jar : sorted_paths(std::move(jars))) {
    out.push_back({"vanilla_client_extra:" + normalize_relative_path(*launcher, jar), std::move(jar)});
  }
  return out;
}

std::vector<PreviewArchiveSource> select_preview_archive_sources(std::span<const PreviewArchiveSource> sources,
                                                                 std::span<const std::string> keys) {
  // Repeated keys collapse and unknown ones are ignored, so a selection of only unknown keys gives
  // an empty list, not all sources.
  const std::set<std::string, std::less<>> wanted(keys.begin(), keys.end());
  std::vector<PreviewArchiveSource> out;
  for (const auto& source : sources)
    if (wanted.empty() || wanted.contains(source.key)) out.push_back(source);
  return out;
}

}  // namespace strandel
