#pragma once
// A managed world as pre-generation registers it: a world folder with its
// level.dat and a managed-world controller document in a configuration folder.

#include <filesystem>
#include <string>

#include "common/hash.hpp"
#include "common/json.hpp"
#include "managed_world/pregen_control_store.hpp"
#include "tests/support/world_writer.hpp"

namespace strandel::testing {

// A dimension whose region, entities and poi folders lie in `folder` ("" for
// the world root).
inline json managed_dimension_entry(const std::string& id, const std::string& folder) {
  const std::string prefix = folder.empty() ? "" : folder + "/";
  return json{{"dimensionId", id},
              {"regionRoot", prefix + "region"},
              {"entityRoot", prefix + "entities"},
              {"poiRoot", prefix + "poi"}};
}

// The world lies in its server's folder, its parent.
inline json managed_world_document(const std::filesystem::path& world_root, const std::string& fingerprint,
                                   json dimensions, json zones = json::array()) {
  return json{{"schema", std::string(pregen::document_kind_schema(pregen::PregenDocumentKind::managed_world))},
              {"serverRoot", world_root.parent_path().string()},
              {"worldRoot", world_root.string()},
              {"fingerprint", fingerprint},
              {"dimensions", std::move(dimensions)},
              {"protectionZones", std::move(zones)}};
}

// Writes world/level.dat with the seed and registers the world as `profile`
// with the overworld at the root and the nether in DIM-1.
inline json register_managed_world(const std::filesystem::path& config, const std::string& profile,
                                   const std::filesystem::path& world, std::int64_t seed = 1234,
                                   json zones = json::array()) {
  const std::string level = write_level_dat(world, seed);
  json document = managed_world_document(
      world, to_hex(sha256(level)),
      json::array({managed_dimension_entry("minecraft:overworld", ""), managed_dimension_entry("minecraft:the_nether", "DIM-1")}),
      std::move(zones));
  auto saved = pregen::write_document_to_dir(config, pregen::PregenDocumentKind::managed_world, profile, document);
  if (!saved) throw std::runtime_error(saved.error());
  return document;
}

}  // namespace strandel::testing
