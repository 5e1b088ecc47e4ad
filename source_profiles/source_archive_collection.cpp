#include "source_profiles/source_archive_collection.hpp"

#include <fcntl.h>
#include <sys/stat.h>
#include <unistd.h>

#include <cerrno>
#include <cstdio>
#include <cstdlib>
#include <mutex>
#include <set>
#include <vector>

#include <fmt/format.h>

#include "platform/files.hpp"
#include "vanilla_data/file_access.hpp"
#include "vanilla_data/path_text.hpp"
#include "source_profiles/profile_paths.hpp"
#include "source_profiles/source_profile_scan.hpp"

namespace strandel {

namespace fs = std::filesystem;

namespace {

std::mutex collection_mutex;

struct CollectionTarget {
  std::string subfolder;
  std::string file_name;
};

std::expected<CollectionTarget, std::string> collection_target(const fs::path& archive) {
  std::string subfolder;
  if (has_extension_ignoring_case(archive, {"jar"})) subfolder = "mods";
  else if (has_extension_ignoring_case(archive, {"zip"})) subfolder = "datapacks";
  else return std::unexpected("Source archive must be a .jar or .zip: " + path_text(archive));
  auto name = file_name_of(archive);
  if (!name) return std::unexpected("Source archive has no file name: " + path_text(archive));
  return CollectionTarget{std::move(subfolder), std::move(*name)};
}

// The contents through a temporary sibling renamed over the target, so a
// failed copy never leaves half a file under its name. The copy is one of
// the program's own records: private, whatever mode the source had.
std::expected<void, std::error_code> copy_through_sibling(const fs::path& source, const fs::path& target) {
  const fs::path temporary = temp_sibling(target);
  auto copied = copy_file_replacing(source, temporary, CopyAs::own_record);
  if (copied) copied = atomic_replace(temporary, target);
  if (!copied) ::unlink(temporary.c_str());
  return copied;
}

std::expected<void, std::string> remove_tree(const fs::path& path);

// Staging folders (and their ".old" halves) of runs that were killed before
// they cleaned up: only our own pattern, and only when that process is gone.
void remove_stale_staging_folders(const fs::path& parent, const std::string& name) {
  const std::string prefix = "." + name + ".staging-";
  std::error_code ec;
  std::vector<fs::path> stale;
  for (fs::directory_iterator it(parent, ec), end; !ec && it != end; it.increment(ec)) {
    const std::string entry = it->path().filename().string();
    if (!entry.starts_with(prefix) || !it->is_directory(ec) || it->is_symlink(ec)) continue;
    const std::string_view rest = std::string_view(entry).substr(prefix.size());
    auto pid = parse_process_id(rest.substr(0, rest.find('-')));
    if (pid && *pid != 0 && owner_process_gone(*pid)) stale.push_back(it->path());
  }
  for (const auto& folder : stale) (void)remove_tree(folder);
}

// A fresh sibling folder of the root for building the next collection.
std::expected<fs::path, std::string> make_staging_folder(const fs::path& root) {
  const fs::path parent = parent_of(root).value_or(fs::path("."));
  // The collection is one of the program's own records: its folders are private.
  if (auto made = create_private_folders(parent); !made)
    return std::unexpected("create source collection: " + system_error_text(made.error()));
  const std::string name = file_name_of(root).value_or("imported-sources");
  remove_stale_staging_folders(parent, name);
  for (int attempt = 0;; ++attempt) {
    fs::path staging =
        parent / fmt::format(".{}.staging-{}-{}-{}", name, static_cast<long>(::getpid()), unix_time_nanos(), attempt);
    auto made = create_private_folder(staging.c_str());
    if (made) return staging;
    if (made.error().value() != EEXIST || attempt >= 16)
      return std::unexpected("create source collection: " + system_error_text(made.error()));
  }
}

std::expected<void, std::string> remove_tree(const fs::path& path) {
  std::error_code ec;
  fs::remove_all(path, ec);
  if (ec) return std::unexpected(system_error_text(ec.value()));
  return {};
}

// Puts the staged folder in place of the root; the old collection goes only
// once the new one stands.
std::expected<void, std::string> swap_in(const fs::path& staging, const fs::path& root) {
  struct stat st;
  if (::lstat(root.c_str(), &st) != 0) {
    if (::rename(staging.c_str(), root.c_str()) != 0)
      return std::unexpected("create source collection: " + system_error_text(errno));
    return {};
  }
  if (::renameat2(AT_FDCWD, staging.c_str(), AT_FDCWD, root.c_str(), RENAME_EXCHANGE) == 0) {
    (void)remove_tree(staging);  // now the old collection
    return {};
  }
  // File systems without an atomic exchange: move the old one aside first.
  const fs::path old = staging.native() + ".old";
  if (::rename(root.c_str(), old.c_str()) != 0)
    return std::unexpected("reset source collection: " + system_error_text(errno));
  if (::rename(staging.c_str(), root.c_str()) != 0) {
    const int error = errno;
    ::rename(old.c_str(), root.c_str());
    return std::unexpected("reset source collection: " + system_error_text(error));
  }
  (void)remove_tree(old);
  return {};
}

// The profile's archives are found again on disk rather than through the
// summary, whose paths are display text: a file name that is not valid
// UTF-8 is copied under its own bytes.
std::expected<void, std::string> fill_from_profile(const fs::path& staging, const std::string& profile_path,
                                                   std::span<const std::string> keys) {
  if (!path_exists(profile_path)) return {};
  auto sources = collect_preview_archive_sources(resolve_profile_path(profile_path));
  if (!sources) return std::unexpected(sources.error());
  for (const auto& source : select_preview_archive_sources(*sources, keys)) {
    if (auto copied = copy_archive_to_collection(staging, source.path); !copied) return copied;
  }
  return {};
}

}  // namespace

std::expected<fs::path, std::string> source_archive_collection_root(const AppFolders& folders) {
  if (!folders.data) return std::unexpected("Could not resolve QRN app data directory: " + folders.data.error());
  return *folders.data / "imported-sources";
}

bool paths_refer_to_same_file(const fs::path& a, const fs::path& b) {
  auto ca = real_path(a), cb = real_path(b);
  if (ca && cb) return same_components(*ca, *cb);
  return same_components(a, b);
}

std::expected<void, std::string> copy_archive_to_collection(const fs::path& root, const fs::path& archive) {
  auto target = collection_target(archive);
  if (!target) return std::unexpected(target.error());
  const fs::path folder = root / target->subfolder;
  if (auto made = create_private_folders(folder); !made)
    return std::unexpected("create source collection directory: " + system_error_text(made.error()));
  const fs::path destination = folder / target->file_name;
  if (paths_refer_to_same_file(archive, destination)) return {};
  if (auto copied = copy_through_sibling(archive, destination); !copied)
    return std::unexpected("copy source archive " + path_text(archive) + ": " + system_error_text(copied.error()));
  return {};
}

std::expected<fs::path, std::string> stage_source_archive_collection_files(
    const fs::path& root, const std::optional<std::string>& current_profile_path,
    std::span<const std::string> selected_source_keys, const fs::path& added_archive) {
  std::lock_guard lock(collection_mutex);
  // Refuse a wrong added archive before anything is touched.
  if (auto target = collection_target(added_archive); !target) return std::unexpected(target.error());

  if (current_profile_path && paths_refer_to_same_file(*current_profile_path, root)) {
    if (auto copied = copy_archive_to_collection(root, added_archive); !copied) return std::unexpected(copied.error());
    return root;
  }

  auto staging = make_staging_folder(root);
  if (!staging) return std::unexpected(staging.error());
  auto built = [&]() -> std::expected<void, std::string> {
    if (current_profile_path)
      if (auto filled = fill_from_profile(*staging, *current_profile_path, selected_source_keys); !filled)
        return filled;
    if (auto copied = copy_archive_to_collection(*staging, added_archive); !copied) return copied;
    return swap_in(*staging, root);
  }();
  if (!built) {
    (void)remove_tree(*staging);
    return std::unexpected(built.error());
  }
  return root;
}

std::expected<void, std::string> clear_source_archive_collection_files(const fs::path& root) {
  std::lock_guard lock(collection_mutex);
  if (!path_exists(root)) return {};
  if (auto removed = remove_tree(root); !removed)
    return std::unexpected("clear source collection: " + removed.error());
  return {};
}

}  // namespace strandel
