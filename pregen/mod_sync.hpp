#pragma once
// Makes a server's mods folder hold exactly the chosen jars of an instance,
// leaving jars parked in "mods/disabled" disabled.

#include <cstdint>
#include <expected>
#include <filesystem>
#include <string>
#include <vector>

namespace strandel::pregen {

struct ServerModSync {
  std::uint32_t copied = 0;
  std::uint32_t preserved_disabled = 0;
  std::uint32_t removed_active_duplicates = 0;
  std::uint32_t removed_stale = 0;
};

// Copies the selected jars from the instance's mods folder, deletes active
// copies of disabled ones, and deletes every other jar from the server's
// mods folder except the companion jars, which staging puts there.
std::expected<ServerModSync, std::string> sync_server_mods(const std::filesystem::path& instance_root,
                                                           const std::filesystem::path& server_root,
                                                           const std::vector<std::string>& file_names);

}  // namespace strandel::pregen
