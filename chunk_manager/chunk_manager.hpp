#pragma once
// Managed worlds for chunk work: a profile's dimension resolved to folders,
// which chunks its terrain, entity and POI region files hold, and the
// protected zones a change must keep out of. All of it only reads: the
// controller documents belong to pre-generation, the world to the user.

#include <sys/stat.h>

#include <array>
#include <compare>
#include <cstdint>
#include <expected>
#include <filesystem>
#include <optional>
#include <span>
#include <string>
#include <string_view>
#include <vector>

#include "common/json.hpp"
#include "managed_world/world_identity.hpp"
#include "platform/files.hpp"

namespace strandel {

struct AppHandle;

// A chunk position in chunk units; ordered by x, then z.
struct ChunkCoordinate {
  std::int32_t x = 0;
  std::int32_t z = 0;
  auto operator<=>(const ChunkCoordinate&) const = default;
};

// {"x", "z"} as 32-bit integers (other members ignored), or why not.
std::expected<ChunkCoordinate, std::string> chunk_coordinate_from_json(const json& value);
std::expected<std::vector<ChunkCoordinate>, std::string> chunk_coordinates_from_json(const json& value);
ordered_json chunk_coordinate_json(ChunkCoordinate chunk);

struct ChunkPresence {
  ChunkCoordinate chunk;
  bool terrain = false;
  bool entities = false;
  bool poi = false;
};

// {"x", "z", "terrain", "entities", "poi"}, in that order.
ordered_json chunk_presence_json(const ChunkPresence& presence);

struct ManagedDimension {
  std::filesystem::path world_root;
  // Holds the dimension's region, entities and poi folders.
  std::filesystem::path dimension_root;
  json profile;  // the whole controller document
};

// The application configuration folder, or "could not resolve app config dir: ...".
std::expected<std::filesystem::path, std::string> app_config_dir(const AppHandle& app);

// base joined with a relative text that has no ".." and is not absolute,
// else "path escaped managed root". Touches no file.
std::expected<std::filesystem::path, std::string> safe_relative(const std::filesystem::path& base,
                                                                std::string_view relative);

// The profile's managed-world document and the named dimension in it, whose
// region, entities and poi folders must be siblings inside the world.
std::expected<ManagedDimension, std::string> resolve_managed_dimension(const std::filesystem::path& config_folder,
                                                                       std::string_view profile_id,
                                                                       std::string_view dimension_id);

// The profile's managed-world document with its world folder, read and
// checked as pre-generation reads them (pregen::managed_profile).
struct ManagedWorld {
  std::filesystem::path world_root;
  json profile;
};
std::expected<ManagedWorld, std::string> resolve_managed_world(const std::filesystem::path& config_folder,
                                                               std::string_view profile_id);

// The three kinds of Anvil files of a dimension, in the order every chunk
// operation goes through them.
inline constexpr std::array<std::string_view, 3> kAnvilKinds{"region", "entities", "poi"};

// A dimension's region, entities and poi folders, opened once. Each must lie
// inside the world's real folder (a folder link that leaves the world is
// refused as the Worlds area refuses it), and every world file is then
// reached by name under one of them, so a link swapped in later leads nowhere.
struct DimensionFolders {
  std::filesystem::path world_root;      // as registered, for messages
  std::filesystem::path world_real;      // the same, links resolved
  std::filesystem::path dimension_root;  // as registered, for messages
  std::filesystem::path dimension_relative;  // below the world folder ("." for the world itself)
  UniqueFd world;
  std::array<UniqueFd, 3> kinds;  // closed where the folder does not exist

  // dimension_root/kind/name as messages show it.
  std::filesystem::path shown(std::size_t kind, std::string_view name = {}) const;
};
std::expected<DimensionFolders, std::string> open_dimension_folders(const std::filesystem::path& world_root,
                                                                    const std::filesystem::path& dimension_root);
// The kind's folder, made (with any missing folder above it inside the world)
// when it does not exist yet.
std::expected<int, std::string> make_kind_folder(DimensionFolders& folders, std::size_t kind);

// The world file `name` of a kind, looked at without following a link: none
// when nothing is there. A link is refused ("Anvil region path escapes the
// selected world: ..." when it leads out of the world).
std::expected<std::optional<struct stat>, std::string> world_file_status(const DimensionFolders& folders,
                                                                         std::size_t kind, std::string_view name);
// Opens a regular world file for reading, never through a link.
std::expected<UniqueFd, std::string> open_world_file(const DimensionFolders& folders, std::size_t kind,
                                                     std::string_view name);

// The most distinct regions one presence read takes, and so at most 64 x
// 1,024 distinct chunks: the page reads one region's chunks at a time, and
// only while at most 64 regions are in view. Each region costs its three
// location tables.
inline constexpr std::size_t kMaxPresenceRegions = 64;
// Refuses a request that spans more, in words, before anything is read.
std::expected<void, std::string> ensure_presence_request_fits(std::span<const ChunkCoordinate> chunks);

// One entry per distinct chunk, ordered by x then z. Each region file's
// location table is read once per call, however many chunks share it.
std::expected<std::vector<ChunkPresence>, std::string> inspect_chunks(const DimensionFolders& folders,
                                                                      std::span<const ChunkCoordinate> chunks);

// Whether a square, circle or rectangle selection holds the chunk, computed
// exactly for any 64-bit centre, corner and radius.
std::expected<bool, std::string> selection_contains(const json& selection, ChunkCoordinate chunk);

// Refuses chunks inside a protected zone of the dimension unless the zone
// allows an override and its id is among override_ids. Reads only the document.
std::expected<void, std::string> ensure_protection_allows(const json& profile, std::string_view dimension_id,
                                                          std::span<const ChunkCoordinate> chunks,
                                                          std::span<const std::string> override_ids);

}  // namespace strandel
