/*
 * Turns a finished stack into one JSON value and that value into compact text. The payload is an
 * ordered object, so the sequence of assignments decides the order of its members. Whole resource
 * maps go through keyed, while the chosen dimension type, noise settings and biome source are
 * written as single values. The stack is only read, and its contents are copied into the payload.
 */
#include "source_profiles/preview_stack.hpp"

namespace strandel {

namespace {

ordered_json optional_text(const std::optional<std::string>& text) {
  return text ? ordered_json(*text) : ordered_json(nullptr);
}

// The identifiers are unique and ascending already, so members are appended
// without the ordered object's linear search for each key.
template <class Map>
ordered_json keyed(const Map& map) {
  ordered_json out = ordered_json::object();
  // This is the object's own member vector. Appending to it skips the check for an existing key,
  // so a container with repeated keys would give repeated members.
  auto& members = out.get_ref<ordered_json::object_t&>();
  members.reserve(map.size());
  for (const auto& [id, value] : map) members.emplace_back(id, ordered_json(value));
  return out;
}

}  // namespace

ordered_json preview_stack_payload(const NativeSourceProfilePreviewStack& stack) {
  ordered_json out = ordered_json::object();
  out["schema"] = kPreviewStackSchema;
  out["seed"] = stack.seed;
  out["dimension"] = stack.dimension;
  out["sourceStackFingerprint"] = stack.source_stack_fingerprint;
  out["preset"] = stack.preset;
  if (stack.orven_vantrel_approved_plan) out["orvenVantrelApprovedPlan"] = ordered_json(*stack.orven_vantrel_approved_plan);
  out["selectedSourceKeys"] = ordered_json(stack.selected_source_keys);
  out["sourceProfilePath"] = stack.source_profile_path;
  // Origins are written for five kinds, though only density functions and noises follow as whole
  // maps.
  ordered_json origins = ordered_json::object();
  origins["densityFunctions"] = keyed(stack.resource_origins.density_functions);
  origins["noises"] = keyed(stack.resource_origins.noises);
  origins["noiseGeneratorSettings"] = keyed(stack.resource_origins.noise_generator_settings);
  origins["dimensions"] = keyed(stack.resource_origins.dimensions);
  origins["dimensionTypes"] = keyed(stack.resource_origins.dimension_types);
  out["resourceOrigins"] = std::move(origins);
  out["densityFunctions"] = keyed(stack.density_functions);
  out["noises"] = keyed(stack.noises);
  // json and ordered_json are different types, so the conversion rebuilds the value, and members
  // arrive in the order in which json iterates them.
  out["dimensionTypeJson"] = ordered_json(stack.dimension_type_json);
  out["dimensionTypeId"] = optional_text(stack.dimension_type_id);
  out["noiseGeneratorSettingsJson"] = ordered_json(stack.noise_generator_settings_json);
  out["noiseGeneratorSettingsId"] = optional_text(stack.noise_generator_settings_id);
  out["biomeSourceJson"] = ordered_json(stack.biome_source_json);
  out["surfaceDensityFunctionId"] = optional_text(stack.surface_density_function_id);
  out["terrainDensityFunctionId"] = optional_text(stack.terrain_density_function_id);
  out["y"] = stack.y;
  // The keys are part of the document's format; these three are in snake case, unlike the others.
  out["project_down"] = stack.project_down;
  out["surface_biomes"] = stack.surface_biomes;
  out["cave_view"] = stack.cave_view;
  out["levelMinY"] = stack.level_min_y;
  out["levelMaxY"] = stack.level_max_y;
  out["warnings"] = ordered_json(stack.warnings);
  return out;
}

// An indent of -1 puts everything on one line, and the false argument keeps non-ASCII characters
// as UTF-8 instead of escaping them.
std::string write_preview_stack_payload(const NativeSourceProfilePreviewStack& stack) {
  // Texts from archives are valid UTF-8 already; replacing keeps the writer
  // from ever failing on a stray byte.
  return preview_stack_payload(stack).dump(-1, ' ', false, ordered_json::error_handler_t::replace);
}

}  // namespace strandel
