#pragma once
// What a server folder offers the page's pickers: its worlds, the jars
// beside them, the companion jars in its mods folder and JAVA_HOME's java.

#include <expected>
#include <filesystem>
#include <string>
#include <vector>

namespace strandel::pregen {

struct PregenServerFolderScan {
  std::vector<std::string> world_candidates;
  std::vector<std::string> jar_candidates;
  std::vector<std::string> artifact_candidates;  // "mods/<name>"
  std::vector<std::string> java_candidates;      // at most one
};

std::expected<PregenServerFolderScan, std::string> scan_pregen_server_folder(const std::filesystem::path& server_root);

}  // namespace strandel::pregen
