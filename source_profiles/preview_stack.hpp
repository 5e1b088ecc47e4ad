#pragma once
// The preview stack while it is gathered from layers of archives (five
// resource maps and, beside each, where every stored value came from), the
// finished stack of one dimension, and its payload: the one JSON document
// the page hands on to the sampler service.

#include <cstdint>
#include <map>
#include <optional>
#include <string>
#include <string_view>
#include <vector>

#include "common/json.hpp"
#include "vanilla_data/resource_map.hpp"

namespace strandel {

// Origin label per identifier, one map per resource kind, in payload order.
struct NativePreviewResourceOrigins {
  std::map<std::string, std::string> density_functions;
  std::map<std::string, std::string> noises;
  std::map<std::string, std::string> noise_generator_settings;
  std::map<std::string, std::string> dimensions;
  std::map<std::string, std::string> dimension_types;
};

// The stack under assembly. After each gathering step every origin map holds
// exactly the identifiers of the resource map of its kind.
struct PreviewStackResources {
  std::vector<std::string> warnings;  // in the order met
  ResourceMap density_functions;
  ResourceMap noises;
  ResourceMap noise_generator_settings;
  ResourceMap dimensions;
  ResourceMap dimension_types;
  NativePreviewResourceOrigins origins;
};

inline constexpr std::string_view kPreviewStackSchema = "orven-strandel-next.preview-stack.v1";
inline constexpr std::string_view kVanillaPreset = "minecraft:normal";
inline constexpr std::string_view kVantrelPreset = "orven_worldgen:vantrel";

// What the stack builder prepares for the assembly.
struct PreviewStackIdentity {
  std::string fingerprint;  // "vanilla:..." or "profile:..."
  std::vector<std::string> selected_source_keys;
  std::string source_profile_path;
  std::optional<json> approved_plan;
};

// The finished stack, built only by assemble_preview_stack. Fields in
// payload order.
struct NativeSourceProfilePreviewStack {
  std::string seed;  // as the caller passed it, never parsed here
  std::string dimension;
  std::string source_stack_fingerprint;
  std::string preset;
  std::optional<json> orven_vantrel_approved_plan;
  std::vector<std::string> selected_source_keys;
  std::string source_profile_path;
  NativePreviewResourceOrigins resource_origins;
  ResourceMap density_functions;
  ResourceMap noises;
  json dimension_type_json;
  std::optional<std::string> dimension_type_id;  // none when declared inline
  json noise_generator_settings_json;
  std::optional<std::string> noise_generator_settings_id;  // none when declared inline
  json biome_source_json;
  std::optional<std::string> surface_density_function_id;
  std::optional<std::string> terrain_density_function_id;
  std::int32_t y = 320;
  bool project_down = true;
  bool surface_biomes = true;
  std::string cave_view = "off";
  std::int32_t level_min_y = -64;
  std::int32_t level_max_y = 320;
  std::vector<std::string> warnings;
};

// The payload as a JSON value whose members keep the record's order; JSON
// values inside it have their members in ascending byte order. Absent
// identifiers are null; an absent approved plan leaves its member out.
ordered_json preview_stack_payload(const NativeSourceProfilePreviewStack& stack);
// The same as compact UTF-8 JSON text.
std::string write_preview_stack_payload(const NativeSourceProfilePreviewStack& stack);

}  // namespace strandel
