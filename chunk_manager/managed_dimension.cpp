// A managed world's dimension, from its profile id to the folders on disk.

#include "dispatch/app_handle.hpp"
#include "chunk_manager/chunk_manager.hpp"
#include "managed_world/managed_profile.hpp"

namespace strandel {

namespace fs = std::filesystem;

namespace {

std::unexpected<std::string> fail(const char* message) { return std::unexpected(std::string(message)); }

// Component by component, as the document's author meant them: repeated
// separators, "." components and a trailing separator change nothing.
fs::path components_of(const fs::path& path) {
  fs::path out;
  for (const auto& part : path) {
    // A trailing separator shows up in the iteration as an empty last component. Kept, it would
    // leave filename() empty, and the later test against "region" would fail. "w/./DIM-1//region/"
    // comes out as "w/DIM-1/region".
    if (part.empty() || part == ".") continue;
    out /= part;
  }
  return out;
}

// Reads one folder entry of a dimension and joins it to the world root. An absent key and a value
// that is not a string give the same error, the caller's `missing` text.
std::expected<fs::path, std::string> dimension_folder(const fs::path& world_root, const json& dimension,
                                                      const char* key, const char* missing) {
  auto it = dimension.find(key);
  if (it == dimension.end() || !it->is_string()) return fail(missing);
  auto joined = safe_relative(world_root, it->get_ref<const std::string&>());
  if (!joined) return joined;
  return components_of(*joined);
}

}  // namespace

std::expected<fs::path, std::string> app_config_dir(const AppHandle& app) {
  if (!app.folders) return fail("could not resolve app config dir: the application folders are not available");
  if (!app.folders->config) return std::unexpected("could not resolve app config dir: " + app.folders->config.error());
  return *app.folders->config;
}

// Works on the text alone and never touches the disk. Any ".." component is refused, even in
// "a/../b", which would stay under base, while a name such as "a..b" passes because whole
// components are compared.
std::expected<fs::path, std::string> safe_relative(const fs::path& base, std::string_view relative) {
  const fs::path path(relative);
  // Checked before the join, since operator/ drops base when its right side is absolute.
  if (path.is_absolute()) return fail("path escaped managed root");
  for (const auto& part : path) {
    if (part == "..") return fail("path escaped managed root");
  }
  // Joining an empty path would add a trailing separator, so base is returned as it stands.
  return relative.empty() ? base : base / path;
}

std::expected<ManagedWorld, std::string> resolve_managed_world(const fs::path& config_folder,
                                                               std::string_view profile_id) {
  // Read as pre-generation reads it: the same folder, or the same refusal
  // (a malformed profile id among them, before any file is read).
  auto profile = pregen::managed_profile(config_folder, profile_id);
  if (!profile) return std::unexpected(std::move(profile.error()));
  return ManagedWorld{fs::path(std::move(profile->world_root)), std::move(profile->document)};
}

std::expected<ManagedDimension, std::string> resolve_managed_dimension(const fs::path& config_folder,
                                                                       std::string_view profile_id,
                                                                       std::string_view dimension_id) {
  auto world = resolve_managed_world(config_folder, profile_id);
  if (!world) return std::unexpected(std::move(world.error()));
  const fs::path& world_root = world->world_root;
  json& document = world->profile;

  auto dimensions = document.find("dimensions");
  if (dimensions == document.end() || !dimensions->is_array()) return fail("managed dimensions missing");
  // Points into `document`, so the document must stay in place until the three folders have been
  // read.
  const json* dimension = nullptr;
  for (const auto& candidate : *dimensions) {
    if (!candidate.is_object()) continue;
    auto id = candidate.find("dimensionId");
    // The type is tested first because get_ref throws on a value that is not a string. Entries
    // without a usable id are passed over, and the first match wins if an id is repeated.
    if (id != candidate.end() && id->is_string() && id->get_ref<const std::string&>() == dimension_id) {
      dimension = &candidate;
      break;
    }
  }
  if (!dimension) return fail("managed dimension is not registered");

  auto region = dimension_folder(world_root, *dimension, "regionRoot", "managed regionRoot missing");
  if (!region) return std::unexpected(std::move(region.error()));
  auto entities = dimension_folder(world_root, *dimension, "entityRoot", "managed entityRoot missing");
  if (!entities) return std::unexpected(std::move(entities.error()));
  auto poi = dimension_folder(world_root, *dimension, "poiRoot", "managed poiRoot missing");
  if (!poi) return std::unexpected(std::move(poi.error()));

  // A bare root such as "/" is its own parent_path(), so it has to be turned away before the
  // parent is taken.
  if (!region->has_relative_path()) return fail("managed region root has no parent");
  fs::path dimension_root = region->parent_path();
  // Callers get only the common parent, so the three names below it must be fixed. Under /srv/w,
  // "DIM-1/region", "DIM-1/entities" and "DIM-1/poi" give /srv/w/DIM-1, while an entityRoot of
  // plain "entities" is refused.
  if (region->filename() != "region" || *entities != dimension_root / "entities" || *poi != dimension_root / "poi") {
    return fail("managed dimension must use sibling region/entities/poi roots");
  }
  // world_root keeps the profile's spelling, but dimension_root has been through components_of, so
  // the two may differ in separators or "." components.
  return ManagedDimension{world_root, std::move(dimension_root), std::move(document)};
}

}  // namespace strandel
