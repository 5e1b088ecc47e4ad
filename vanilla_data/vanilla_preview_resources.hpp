#pragma once
// The game's own world-generation data for the carried Minecraft versions,
// embedded in the program, and the built-in multi-noise parameter lists that
// stand in for a biome source's "preset". Nothing here touches the file
// system; every call reads the embedded bytes afresh and is thread-safe.

#include <expected>
#include <optional>
#include <span>
#include <string>
#include <string_view>
#include <vector>

#include "common/embedded.hpp"
#include "common/json.hpp"
#include "vanilla_data/resource_map.hpp"

namespace strandel {

struct VanillaPreviewResources {
  std::vector<std::string> warnings;     // problems met while reading, in order
  ResourceMap density_functions;         // data/<ns>/worldgen/density_function
  ResourceMap noises;                    // data/<ns>/worldgen/noise
  ResourceMap noise_generator_settings;  // data/<ns>/worldgen/noise_settings
  ResourceMap dimensions;                // data/<ns>/dimension, then the minecraft:normal preset
  ResourceMap dimension_types;           // data/<ns>/dimension_type
  ResourceMap world_presets;             // data/<ns>/worldgen/world_preset
};

// The carried version keys ("1_19" .. "1_21_11"), oldest first.
std::span<const std::string_view> vanilla_version_keys();

// Loads one carried version. Fails only for a key that is not carried, with
// "Unsupported Minecraft version '<key>'."; problems inside the archive become
// warnings. Besides the game's files, every version gets the project's own
// density functions <preset>/snowcapped_surface for the overworld, amplified
// and large-biomes terrain, unless the game's archive has one of that id.
std::expected<VanillaPreviewResources, std::string> load_internal_vanilla_preview_resources(
    std::string_view version_key);

// Gives a multi-noise biome source with a built-in "preset" its "biomes" list
// (the nether list, or the version's overworld list), in place. Anything else,
// or a source that already lists its biomes, is left unchanged.
void expand_builtin_biome_source(std::string_view version_key, json& biome_source);

// "ns" + ":" + the components joined with "/" without their ".json" ending;
// none when there are no components or the joined path is not "<something>.json".
std::optional<std::string> resource_id_from_parts(std::string_view ns,
                                                  std::span<const std::string_view> components);

enum class WorldgenResourceKind { dimension, dimension_type, noise_settings, noise, density_function, world_preset };
struct WorldgenResourceEntry {
  WorldgenResourceKind kind;
  std::string id;
};
// The kind and identifier of a data-pack entry ("data/<ns>/dimension/...",
// "data/<ns>/dimension_type/...", "data/<ns>/worldgen/<kind>/..."; backslashes
// count as slashes), or none for every other entry.
std::optional<WorldgenResourceEntry> classify_worldgen_resource_entry(std::string_view stored_name);

// Reads one archive in data-pack layout given as bytes; `label` names it in
// warnings. The supplement (files with data-pack paths) is read after the
// archive and stored only where the archive has no resource of the same id.
// The embedded load runs through here; tests feed it archives of their own.
VanillaPreviewResources read_vanilla_preview_archive(std::span<const unsigned char> archive,
                                                     std::string_view label, std::string_view version_key,
                                                     std::span<const EmbeddedFile> supplement = {});

}  // namespace strandel
