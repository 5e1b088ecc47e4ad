#pragma once
// What one archive (or a whole profile) defines for world generation, judged
// by entry names, plus the placement rules of its random-spread structure
// sets and the colours of its biomes.

#include <filesystem>
#include <map>
#include <set>
#include <span>
#include <string>
#include <string_view>
#include <vector>

#include "source_profiles/worldgen_catalog.hpp"

namespace strandel {

class ZipArchive;

// Text map ordered by the UTF-8 bytes of its keys.
using OrderedTextMap = std::map<std::string, std::string>;

// Biome colours as "#rrggbb", by biome id.
struct NativeBiomeColorModes {
  OrderedTextMap surface;
  OrderedTextMap grass;
  OrderedTextMap foliage;
  OrderedTextMap water;
  // Puts every entry of each of the other's maps into the same map here,
  // replacing equal keys.
  void extend(NativeBiomeColorModes other);
  bool operator==(const NativeBiomeColorModes&) const = default;
};

struct WorldgenInventorySets {
  std::set<std::string> namespaces;
  std::set<std::string> dimensions;
  std::set<std::string> structures;
  std::set<std::string> structure_sets;
  std::set<std::string> density_functions;
  std::set<std::string> noises;
  std::set<std::string> biomes;
  std::set<std::string> template_pools;
  std::map<std::string, NativeStructurePlacementRule> placement_rules;  // by structure-set id
};

// Adds namespace:path (the parts joined with "/", without ".json") when the
// joined parts end with ".json" and are longer than it.
void insert_resource_id(std::set<std::string>& ids, std::string_view ns, std::span<const std::string_view> parts);

// Walks the archive's entries once and returns its own inventory; adds what
// it found to the profile-wide inventory and colour modes. Problems become
// warnings; it never fails.
WorldgenInventorySets scan_archive_worldgen_inventory(const std::filesystem::path& archive,
                                                      WorldgenInventorySets& profile,
                                                      NativeBiomeColorModes& profile_colors,
                                                      std::vector<std::string>& warnings);
// The same over the archive already open (its path names it in warnings).
WorldgenInventorySets scan_archive_worldgen_inventory(const std::filesystem::path& archive_path,
                                                      const ZipArchive& archive, WorldgenInventorySets& profile,
                                                      NativeBiomeColorModes& profile_colors,
                                                      std::vector<std::string>& warnings);

}  // namespace strandel
