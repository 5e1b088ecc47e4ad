#pragma once
// A registered managed world whose overworld has region, entities and poi
// files for two regions, and a snapshot of every file in it to compare a
// world with after a reset and a restore.

#include <cstdint>
#include <filesystem>
#include <map>
#include <string>
#include <vector>

#include "common/json.hpp"
#include "tests/chunk_manager/managed_world_fixture.hpp"
#include "tests/support/region_writer.hpp"
#include "tests/support/temp_dir.hpp"

namespace strandel::testing {

// Chunks (-1, -1) and (1, 2), (3, 2) of the regions r.-1.-1 and r.0.0.
inline json reset_selection() {
  return json::array({json{{"x", 3}, {"z", 2}}, json{{"x", -1}, {"z", -1}}, json{{"x", 1}, {"z", 2}},
                      json{{"x", 3}, {"z", 2}}});
}

// Writes the world of `world` and registers it as profile "p1" in `config`.
inline void write_reset_world(const std::filesystem::path& config, const std::filesystem::path& world,
                              json zones = json::array()) {
  register_managed_world(config, "p1", world, 1234, std::move(zones));
  write_file(world / "session.lock", "");  // as the game leaves it
  for (const char* kind : {"region", "entities", "poi"}) {
    RegionWriter().put(chunk_index(-1, -1), kind).put(5, "other").set_timestamp(chunk_index(-1, -1), 77)
        .write(world / kind, -1, -1);
    RegionWriter().put(chunk_index(1, 2), kind).put(chunk_index(3, 2), "b").put(chunk_index(9, 9), "kept")
        .set_timestamp(chunk_index(1, 2), 99).write(world / kind, 0, 0);
  }
}

// 1234567 as "1,234,567", as the page and the messages write counts.
inline std::string grouped(std::uint64_t n) {
  std::string digits = std::to_string(n);
  for (int at = static_cast<int>(digits.size()) - 3; at > 0; at -= 3) digits.insert(static_cast<std::size_t>(at), ",");
  return digits;
}

// Every regular file under the folder by relative path, with its bytes.
inline std::map<std::string, std::string> snapshot_files(const std::filesystem::path& folder) {
  std::map<std::string, std::string> out;
  for (const auto& entry : std::filesystem::recursive_directory_iterator(folder)) {
    if (entry.is_regular_file()) out[entry.path().lexically_relative(folder).string()] = read_file(entry.path());
  }
  return out;
}

// Every entry under the folder by relative path, links not followed: a
// file's digest, "folder", or where a link leads. Two snapshots are equal
// when the tree holds the same files, folders and links, byte for byte.
inline std::map<std::string, std::string> snapshot_entries(const std::filesystem::path& folder) {
  std::map<std::string, std::string> out;
  for (const auto& entry : std::filesystem::recursive_directory_iterator(folder)) {
    const std::string name = entry.path().lexically_relative(folder).string();
    if (entry.is_symlink()) {
      out[name] = "-> " + std::filesystem::read_symlink(entry.path()).string();
    } else {
      out[name] = entry.is_regular_file() ? to_hex(sha256(read_file(entry.path()))) : "folder";
    }
  }
  return out;
}

// The staging files (candidates, previous versions) a reset or restore left in the world.
inline std::vector<std::string> staging_files(const std::filesystem::path& world) {
  std::vector<std::string> out;
  for (const auto& [entry, bytes] : snapshot_files(world)) {
    if (entry.find(".orven-") != std::string::npos) out.push_back(entry);
  }
  return out;
}

}  // namespace strandel::testing
