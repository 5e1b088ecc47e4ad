#pragma once
// What a launcher instance holds: the NeoForge and Minecraft versions its
// "mmc-pack.json" names, its mod count, its worlds, whether it looks like a
// client instance, and the Java its "instance.cfg" names. Only reads.

#include <cstdint>
#include <expected>
#include <filesystem>
#include <optional>
#include <string>
#include <vector>

namespace strandel::pregen {

struct InstanceWorld {
  std::string name;
  std::string path;  // the game folder joined with "saves" and the name, as sent
};

struct MinecraftInstanceScan {
  std::optional<std::string> neoforge_version;
  std::optional<std::string> minecraft_version;
  bool client_instance = false;
  std::vector<InstanceWorld> world_candidates;
  std::uint32_t mod_count = 0;  // strays named like jars left out, as every area reads mods/
  // "JavaPath=" of the launcher's instance.cfg (of the instance or of the
  // instance whose game folder was given), when it names an existing
  // absolute file.
  std::optional<std::string> java_path;
};

std::expected<MinecraftInstanceScan, std::string> scan_minecraft_instance(const std::filesystem::path& instance_root);

}  // namespace strandel::pregen
