#pragma once
// One dimension's world generation from its resources: the registry of
// density functions and noises, the noise settings and the biome source,
// read once; then bound to a world seed for sampling climate and biomes.

#include <cstdint>
#include <expected>
#include <string>
#include <string_view>
#include <vector>

#include "common/json.hpp"
#include "vanilla_data/resource_map.hpp"
#include "worldgen_core/binding.hpp"
#include "worldgen_core/biome_source.hpp"
#include "worldgen_core/climate.hpp"
#include "worldgen_core/noise_router.hpp"

namespace strandel {
struct VanillaPreviewResources;
}

namespace strandel::worldgen {

// Density functions and noise parameters by normalised id, read in ascending
// order of the given ids; a later id that normalises to one already read
// replaces it. Fails with the first parse message (prefixed by the function's
// id). `problems`, when given, receives one line per kind read as zero.
std::expected<DfRegistry, std::string> build_registry(const ResourceMap& density_functions, const ResourceMap& noises,
                                                      std::vector<std::string>* problems = nullptr);
// The same from two JSON objects (the members of a preview stack payload);
// anything that is not an object counts as empty.
std::expected<DfRegistry, std::string> build_registry(const json& density_functions, const json& noises,
                                                      std::vector<std::string>* problems = nullptr);

// The seed-independent part of one dimension.
struct DimensionStack {
  DfRegistry registry;
  NoiseGenSettings settings;
  BiomeSourceKind biome_source;
  std::vector<std::string> warnings;  // the resources' warnings and kinds read as zero
};

// A dimension bound to a seed. Belongs to one thread: its graphs carry caches
// and its biome source remembers the previous lookup.
struct SeededDimension {
  DfRegistry registry;
  RandomState random_state;  // with the bound router
  ClimateSampler climate;
  BiomeSourceKind biome_source;

  ClimateValues climate_at(double qx, double qy, double qz) const { return climate.sample(qx, qy, qz, registry); }
  const std::string& biome_at(double qx, double qy, double qz, bool surface = false) {
    return biome_source.get_biome(climate, surface, registry, qx, qy, qz);
  }
};

// Reads a dimension ("minecraft:overworld", "minecraft:the_nether",
// "minecraft:the_end") of loaded vanilla resources. Its generator's
// "settings" is an id of the resources' noise settings or an inline object.
// The search tree of a multi-noise source takes the shape of the version.
std::expected<DimensionStack, std::string> read_dimension(const VanillaPreviewResources& resources,
                                                          std::string_view dimension_id,
                                                          std::string_view version_key);
// The same from the embedded vanilla data of a version key; other keys fail
// with "Unsupported Minecraft version '<key>'.".
std::expected<DimensionStack, std::string> load_vanilla_dimension(std::string_view version_key,
                                                                  std::string_view dimension_id);

// Binds the router to the seed. A missing reference or a graph that cannot
// bind fails with its message.
std::expected<SeededDimension, std::string> bind_dimension(const DimensionStack& stack, std::int64_t seed);

}  // namespace strandel::worldgen
