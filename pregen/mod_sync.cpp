/*
 * Brings a server's mods folder in line with a selection of jar names in three passes: check the
 * whole selection, copy or hold back each chosen jar, then delete the jars that were not chosen. A
 * jar in mods/disabled outranks the selection, so choosing it does not activate it. The counts
 * returned cover what each pass did.
 */
#include "pregen/mod_sync.hpp"

#include <algorithm>
#include <set>

#include "platform/files.hpp"
#include "platform/system_error.hpp"
#include "pregen/companion_jars.hpp"
#include "pregen/mod_classification.hpp"
#include "pregen/pregen_text.hpp"

namespace strandel::pregen {

namespace fs = std::filesystem;

std::expected<ServerModSync, std::string> sync_server_mods(const fs::path& instance_root, const fs::path& server_root,
                                                           const std::vector<std::string>& file_names) {
  const fs::path source = instance_mods_folder(instance_root);
  std::error_code ec;
  if (!fs::is_directory(server_root, ec)) {
    return std::unexpected(std::string("server folder does not exist; provision the server first"));
  }
  const fs::path mods = server_root / "mods";
  const fs::path disabled = mods / "disabled";
  fs::create_directories(disabled, ec);
  if (ec) return std::unexpected(system_error_text(ec));

  std::vector<std::string> selection(file_names);
  sort_by_bytes(selection);
  // Removing repeats works on neighbours, so it relies on the sort above; a repeated name is then
  // copied and counted once.
  selection.erase(std::unique(selection.begin(), selection.end()), selection.end());
  if (selection.empty()) return std::unexpected(std::string("select at least one mod for the server"));
  // All names are checked before the first copy or removal, so one bad name leaves the server's
  // jars as they were. The name test comes first because the name is then joined to folders.
  for (const auto& name : selection) {
    if (unsafe_mod_file_name(name)) return std::unexpected("unsafe mod file name: " + name);
    if (!fs::is_regular_file(source / name, ec)) return std::unexpected("mod is missing from the instance: " + name);
  }

  ServerModSync counts;
  for (const auto& name : selection) {
    // With a.jar and b.jar chosen and a.jar present in both mods and mods/disabled, the active
    // a.jar is removed and b.jar copied: one duplicate removed, one disabled preserved, one
    // copied.
    if (fs::is_regular_file(disabled / name, ec)) {
      if (fs::is_regular_file(mods / name, ec)) {
        if (!fs::remove(mods / name, ec) && ec) {
          return std::unexpected("could not remove active duplicate " + name + ": " + system_error_text(ec));
        }
        ++counts.removed_active_duplicates;
      }
      ++counts.preserved_disabled;
      continue;
    }
    if (auto copied = copy_file_replacing(source / name, mods / name); !copied) {
      return std::unexpected("could not copy " + name + ": " + system_error_text(copied.error()));
    }
    ++counts.copied;
  }

  const std::set<std::string> selected(selection.begin(), selection.end());
  fs::directory_iterator it(mods, ec);
  if (ec) return std::unexpected(system_error_text(ec));
  // Paths are gathered first and deleted after the walk, so the folder does not change under the
  // iterator.
  std::vector<fs::path> stale;
  for (; !ec && it != fs::directory_iterator(); it.increment(ec)) {
    std::string name = entry_name(it->path());
    std::error_code e;
    if (!fs::is_regular_file(it->path(), e) || !is_jar_name(name) || selected.contains(name)) continue;
    // Staging places the companion jar before the runner starts; a later
    // sync must not take it away again.
    if (std::find(kCompanionJarNames.begin(), kCompanionJarNames.end(), name) != kCompanionJarNames.end()) continue;
    stale.push_back(it->path());
  }
  for (const auto& path : stale) {
    if (!fs::remove(path, ec) && ec) {
      return std::unexpected("could not remove stale server mod " + entry_name(path) + ": " + system_error_text(ec));
    }
    ++counts.removed_stale;
  }
  return counts;
}

}  // namespace strandel::pregen
