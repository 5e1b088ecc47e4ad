#pragma once
// Finding the Streams Reflowing mod in a source profile: the game folder and
// candidate jars, the jar scan for the mod's NeoForge metadata, fingerprints
// of the jar and of the mod's common configuration, and the values of the
// settings the workbench edits. Everything here only reads.

#include <cstddef>
#include <expected>
#include <filesystem>
#include <map>
#include <optional>
#include <string>
#include <vector>

#include "common/json.hpp"
#include "platform/archives/mod_files.hpp"

namespace strandel::streams_reflowing {

inline constexpr const char* kModId = "streamsreflowing";
inline constexpr const char* kConfigFileName = "streamsreflowing-common.toml";
inline constexpr const char* kMetadataEntry = "META-INF/neoforge.mods.toml";
inline constexpr const char* kMissingConfigWarning =
    "streamsreflowing-common.toml is missing. Launch Minecraft once so NeoForge can create it; QRN will not "
    "invent defaults.";

// The metadata entry is a few hundred bytes; a larger one (or one that keeps
// inflating) is refused rather than read.
inline constexpr std::size_t kMaxMetadataBytes = 1u << 20;
// The configuration is a few kilobytes; the cap keeps a stray huge file out of memory.
inline constexpr std::size_t kMaxConfigBytes = 16u << 20;

// Setting name to value, ordered by the bytes of the names.
using ConfigValues = std::map<std::string, json>;

struct ProfileRoot {
  std::filesystem::path game_folder;
  std::vector<std::filesystem::path> candidate_jars;  // sorted by file name bytes
  // Entries of the mods folder named like jars that are no mods.
  std::vector<SkippedModFile> skipped;
};

struct StreamsReflowingProfile {
  bool available = false;
  std::optional<std::string> archive_name;
  std::optional<std::string> archive_path;  // display text
  std::optional<std::string> version;
  std::optional<std::string> jar_fingerprint;
  std::optional<std::string> config_path;  // display text
  std::optional<std::string> config_fingerprint;
  ConfigValues values;
  std::vector<std::string> warnings;
  // The files themselves, for callers that go on to read or change them.
  std::optional<std::filesystem::path> archive_file;
  std::optional<std::filesystem::path> config_file;
};

// The mods folder's candidates are the mods as every area reads them; each
// is handed to `visit` while open (a jar given as the profile is not).
std::expected<ProfileRoot, std::string> resolve_profile_root(const std::filesystem::path& profile_path,
                                                             const ModArchiveVisit& visit = {});

// "sha256:" and the lower-case hex digest of the file's bytes.
std::expected<std::string, std::string> sha256_file(const std::filesystem::path& path);
// The same fingerprint of bytes already in memory.
std::string fingerprint_of(std::string_view bytes);

// The configuration file's bytes, required to be UTF-8 text.
std::expected<std::string, std::string> read_config_text(const std::filesystem::path& path);

std::expected<ConfigValues, std::string> config_values(const std::filesystem::path& config_file);

std::expected<StreamsReflowingProfile, std::string> inspect_profile(const std::filesystem::path& profile_path);

// The record the page receives, members in their stated order.
ordered_json profile_json(const StreamsReflowingProfile& profile);

}  // namespace strandel::streams_reflowing
