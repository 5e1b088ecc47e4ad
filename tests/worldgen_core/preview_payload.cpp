/*
 * Loads the embedded resources of one version, picks a dimension and writes its generator
 * settings, density functions, noises and biome source into a single ordered JSON payload. Ids
 * that cannot be found are written as null, while a missing dimension or settings entry throws.
 * The text variant only serialises the same object.
 */
#include "tests/worldgen_core/preview_payload.hpp"

#include <limits>
#include <stdexcept>

#include "vanilla_data/vanilla_preview_resources.hpp"

namespace strandel::testing {

namespace {

// The resources and the payload use different JSON types, so each value crosses over as text.
ordered_json object_of(const ResourceMap& map) {
  ordered_json out = ordered_json::object();
  for (const auto& [id, value] : map) out[id] = ordered_json::parse(value.dump());
  return out;
}

ordered_json origins_of(const ResourceMap& map, const std::string& label) {
  ordered_json out = ordered_json::object();
  for (const auto& [id, value] : map) out[id] = label;
  return out;
}

ordered_json optional_text(const std::optional<std::string>& text) {
  return text ? ordered_json(*text) : ordered_json(nullptr);
}

// The settings' own function wins over the shared one. With settings "minecraft:overworld" and
// suffix "map_simple_terrain" it tries "minecraft:overworld/map_simple_terrain", then
// "minecraft:map_simple_terrain". Without a settings id only the second is tried.
std::optional<std::string> choose(const ResourceMap& functions, const std::optional<std::string>& settings_id,
                                  const std::string& suffix) {
  std::vector<std::string> candidates;
  if (settings_id) candidates.push_back(*settings_id + "/" + suffix);
  candidates.push_back("minecraft:" + suffix);
  for (const auto& id : candidates) {
    if (functions.contains(id)) return id;
  }
  return std::nullopt;
}

}  // namespace

ordered_json vanilla_preview_payload(const std::string& version_key, const std::string& dimension_id,
                                     const std::string& seed) {
  auto resources = load_internal_vanilla_preview_resources(version_key);
  if (!resources) throw std::runtime_error(resources.error());
  const json& dimension = resources->dimensions.at(dimension_id);
  const std::string type_id = dimension.at("type").get<std::string>();
  const json& generator = dimension.at("generator");
  std::optional<std::string> settings_id;
  json settings;
  // Settings are either an id to look up or an inline object. Inline settings leave settings_id
  // empty, which later writes a null id.
  if (generator.at("settings").is_string()) {
    settings_id = generator.at("settings").get<std::string>();
    settings = resources->noise_generator_settings.at(*settings_id);
  } else {
    settings = generator.at("settings");
  }
  // When neither candidate exists, the router's final density stands in, but only if it is a
  // reference by name. An inline density has no id to give, so the payload gets null.
  std::optional<std::string> terrain = choose(resources->density_functions, settings_id, "map_simple_terrain");
  if (!terrain && settings["noise_router"]["final_density"].is_string()) {
    terrain = settings["noise_router"]["final_density"].get<std::string>();
  }
  // These limits hold when the settings lack integer noise bounds. If only the height is missing,
  // max_y stays at 512 whatever min_y was read.
  std::int64_t min_y = -64, max_y = 512;
  // One branch is a temporary, so the conditional yields a copy whose life the reference extends.
  const json& noise = settings.contains("noise") ? settings["noise"] : json();
  if (noise.is_object() && noise.contains("min_y") && noise["min_y"].is_number_integer()) {
    min_y = noise["min_y"].get<std::int64_t>();
  }
  // Needs min_y to be read first: a min_y of -64 and a height of 384 give 320.
  if (noise.is_object() && noise.contains("height") && noise["height"].is_number_integer()) {
    max_y = min_y + noise["height"].get<std::int64_t>();
  }
  // Turns a key such as "1_21_1" into "1.21.1", giving the origin "internal_vanilla:1.21.1".
  std::string dotted = version_key;
  for (char& c : dotted) c = c == '_' ? '.' : c;
  const std::string origin = "internal_vanilla:" + dotted;

  // Members are written in the order they are first assigned, so moving a line below changes the
  // payload text.
  ordered_json p = ordered_json::object();
  p["schema"] = "orven-strandel-next.preview-stack.v1";
  p["seed"] = seed;
  p["dimension"] = dimension_id;
  p["sourceStackFingerprint"] = "vanilla:" + dotted + ":" + dimension_id;
  p["preset"] = "minecraft:normal";
  p["selectedSourceKeys"] = ordered_json::array();
  p["sourceProfilePath"] = "";
  p["resourceOrigins"] = ordered_json::object();
  p["resourceOrigins"]["densityFunctions"] = origins_of(resources->density_functions, origin);
  p["resourceOrigins"]["noises"] = origins_of(resources->noises, origin);
  p["resourceOrigins"]["noiseGeneratorSettings"] = origins_of(resources->noise_generator_settings, origin);
  p["resourceOrigins"]["dimensions"] = origins_of(resources->dimensions, origin);
  p["resourceOrigins"]["dimensionTypes"] = origins_of(resources->dimension_types, origin);
  p["densityFunctions"] = object_of(resources->density_functions);
  p["noises"] = object_of(resources->noises);
  p["dimensionTypeJson"] = ordered_json::parse(resources->dimension_types.at(type_id).dump());
  p["dimensionTypeId"] = type_id;
  p["noiseGeneratorSettingsJson"] = ordered_json::parse(settings.dump());
  p["noiseGeneratorSettingsId"] = optional_text(settings_id);
  p["biomeSourceJson"] = ordered_json::parse(generator.at("biome_source").dump());
  // Unlike the terrain id, this one has no fallback beyond the two candidates.
  p["surfaceDensityFunctionId"] = optional_text(choose(resources->density_functions, settings_id, "snowcapped_surface"));
  p["terrainDensityFunctionId"] = optional_text(terrain);
  p["y"] = 320;
  p["project_down"] = true;
  p["surface_biomes"] = true;
  p["cave_view"] = "off";
  p["levelMinY"] = static_cast<std::int32_t>(min_y);
  p["levelMaxY"] = static_cast<std::int32_t>(max_y);
  p["warnings"] = ordered_json::array();
  for (const auto& warning : resources->warnings) p["warnings"].push_back(warning);
  return p;
}

std::string vanilla_preview_payload_text(const std::string& version_key, const std::string& dimension,
                                         const std::string& seed) {
  return vanilla_preview_payload(version_key, dimension, seed).dump();
}

}  // namespace strandel::testing
