#pragma once
// The Brelloc terrain configuration of the active source profile: the one
// jar that carries data/orven_worldgen/vantrel/terrain_config.json, and the
// document with its outline checked. Runs on the event-loop thread, so every
// read is capped.

#include <expected>
#include <filesystem>
#include <string>
#include <string_view>

#include "common/json.hpp"

namespace strandel {

inline constexpr std::string_view kBrellocConfigEntry = "data/orven_worldgen/vantrel/terrain_config.json";
inline constexpr std::string_view kBrellocConfigSchema = "orven.vantrel.terrain-config.v1";
// Far above any real configuration; the entry is read whole into memory.
inline constexpr std::size_t kMaxBrellocConfigBytes = 4u << 20;

struct NativeBrellocProfileConfig {
  std::string archive_name;  // "archiveName"
  json config;               // members in ascending key order when written
};

json brelloc_profile_config_json(const NativeBrellocProfileConfig& config);

std::expected<NativeBrellocProfileConfig, std::string> load_brelloc_profile_config(std::string_view profile_path);

// Reads and checks the configuration entry of one jar.
std::expected<json, std::string> config_from_archive(const std::filesystem::path& jar);

}  // namespace strandel
