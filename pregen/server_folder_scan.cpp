/*
 * Sorts the top level of a server folder into worlds (folders holding a level.dat) and jars, then
 * picks companion jars out of mods and adds the java under JAVA_HOME. Only a root that is no
 * folder or cannot be opened fails the call; a later error ends that walk and keeps what it found.
 */
#include "pregen/server_folder_scan.hpp"

#include <cstdlib>

#include "common/text.hpp"
#include "pregen/pregen_text.hpp"

namespace strandel::pregen {

namespace fs = std::filesystem;

std::expected<PregenServerFolderScan, std::string> scan_pregen_server_folder(const fs::path& server_root) {
  std::error_code ec;
  if (!fs::is_directory(server_root, ec)) {
    return std::unexpected("Server folder does not exist: " + path_text(server_root));
  }
  fs::directory_iterator it(server_root, ec);
  if (ec) return std::unexpected("Could not read server folder " + path_text(server_root) + ": " + ec.message());
  PregenServerFolderScan scan;
  for (; it != fs::directory_iterator(); it.increment(ec)) {
    if (ec) break;
    const fs::path& path = it->path();
    // Errors from probing one entry land here and are not looked at: an entry that cannot be
    // examined counts as no folder, and its name decides.
    std::error_code e;
    if (fs::is_directory(path, e)) {
      if (fs::is_regular_file(path / "level.dat", e)) scan.world_candidates.push_back(entry_name(path));
    } else if (is_jar_name(entry_name(path))) {
      scan.jar_candidates.push_back(entry_name(path));
    }
  }
  if (fs::is_directory(server_root / "mods", ec)) {
    fs::directory_iterator mods(server_root / "mods", ec);
    for (; !ec && mods != fs::directory_iterator(); mods.increment(ec)) {
      std::string name = entry_name(mods->path());
      std::string lower = ascii_lower(name);
      if (lower.ends_with(".jar") && lower.find("pregen") != std::string::npos) {
        scan.artifact_candidates.push_back("mods/" + name);
      }
    }
  }
  if (const char* home = std::getenv("JAVA_HOME"); home && is_valid_utf8(home)) {
    fs::path java = fs::path(home) / "bin" / "java";
    if (fs::is_regular_file(java, ec)) scan.java_candidates.push_back(path_text(java));
  }
  // Directory order is unspecified, so sorting gives the same lists on each run.
  sort_by_bytes(scan.world_candidates);
  sort_by_bytes(scan.jar_candidates);
  sort_by_bytes(scan.artifact_candidates);
  return scan;
}

}  // namespace strandel::pregen
