/*
 * Builds the finished stack of one dimension from the gathered resources. The dimension is looked
 * up, then its type, biome source and noise settings are resolved in turn, and the first part that
 * is missing or of the wrong shape ends the work with an error text. After that the density
 * functions are picked from candidate identifiers and the vertical bounds are computed from the
 * settings. The large maps are moved into the result last, because the lookups before need them in
 * place.
 */
#include "source_profiles/preview_stack_assembly.hpp"

#include <limits>
#include <vector>

#include "vanilla_data/path_text.hpp"
#include "vanilla_data/vanilla_preview_resources.hpp"

namespace strandel {

namespace {

// Gives null for a missing key and for a value that is no object, so callers need not test the
// type first. A key holding JSON null still gives a pointer. The pointer leads into the given
// value and is good only while that value lives unchanged.
const json* member(const json& value, std::string_view key) {
  if (!value.is_object()) return nullptr;
  auto it = value.find(key);
  return it == value.end() ? nullptr : &*it;
}

// An integer that fits a signed 64-bit number.
std::optional<std::int64_t> signed_integer(const json* value) {
  // Accepts the null pointer that member returns for a missing key. A number written with a
  // fraction, such as 384.0, is not an integer here and gives nothing.
  if (!value || !value->is_number_integer()) return std::nullopt;
  // The parser stores non-negative integers as unsigned, so an ordinary 384 takes this branch and
  // -64 the one below. Above the signed maximum the cast would change the value, hence the
  // refusal.
  if (value->is_number_unsigned()) {
    auto v = value->get<std::uint64_t>();
    if (v > static_cast<std::uint64_t>(std::numeric_limits<std::int64_t>::max())) return std::nullopt;
    return static_cast<std::int64_t>(v);
  }
  return value->get<std::int64_t>();
}

// Drops the upper half and does not clamp: 4294967297 becomes 1. Values already within 32 bits are
// unchanged.
std::int32_t low_32_bits(std::int64_t v) { return static_cast<std::int32_t>(static_cast<std::uint32_t>(v)); }

std::string in_quotes(std::string_view text) { return "'" + std::string(text) + "'"; }

}  // namespace

// Tries identifiers from the most specific to the most general and returns the first one that is
// stored. Without a settings identifier, only the suffix in the "minecraft" namespace is tried.
std::optional<std::string> choose_preview_density_function(const PreviewStackResources& resources,
                                                           std::optional<std::string_view> settings_id,
                                                           std::string_view dimension, std::string_view suffix) {
  const std::string x(suffix);
  std::vector<std::string> candidates;
  if (settings_id) {
    // The first colon splits namespace from path; without one the namespace is "minecraft" and the
    // whole text is the path.
    const std::size_t colon = settings_id->find(':');
    const std::string n = colon == std::string_view::npos ? "minecraft" : std::string(settings_id->substr(0, colon));
    const std::string_view p = colon == std::string_view::npos ? *settings_id : settings_id->substr(colon + 1);
    candidates.push_back(n + ":" + std::string(p) + "/" + x);

    const std::size_t dim_colon = dimension.find(':');
    const std::string_view dim_path = dim_colon == std::string_view::npos ? dimension : dimension.substr(dim_colon + 1);
    const std::size_t slash = dim_path.rfind('/');
    const std::string_view dim_name = slash == std::string_view::npos ? dim_path : dim_path.substr(slash + 1);
    // The dimension's last path segment is put before the last segment of the settings path.
    // Settings "example:sky/high", dimension "example:moon/base" and suffix "map" give
    // "example:sky/high/map", "example:sky/base_high/map", "example:map" and "minecraft:map", in
    // that order.
    std::vector<std::string_view> parts = split_at_slashes(p);
    std::string folded;
    for (std::size_t i = 0; i < parts.size(); ++i) {
      if (i > 0) folded += '/';
      if (i + 1 == parts.size()) folded += std::string(dim_name) + "_";
      folded += parts[i];
    }
    candidates.push_back(n + ":" + folded + "/" + x);
    candidates.push_back(n + ":" + x);
  }
  candidates.push_back("minecraft:" + x);
  for (auto& candidate : candidates) {
    // Moving out of the list is fine because the function returns at once and the list goes with
    // it.
    if (resources.density_functions.contains(candidate)) return std::move(candidate);
  }
  return std::nullopt;
}

// A min_y of -64 and a height of 384 give -64 and 320. A height that is missing or no integer
// leaves the upper bound at 512 whatever min_y is, and settings without a noise object give -64
// and 512.
std::pair<std::int32_t, std::int32_t> noise_settings_vertical_bounds(const json& settings) {
  const json* noise = member(settings, "noise");
  const std::int64_t min = signed_integer(noise ? member(*noise, "min_y") : nullptr).value_or(-64);
  std::int64_t max = 512;  // an absolute level, not min + 512
  if (auto height = signed_integer(noise ? member(*noise, "height") : nullptr)) {
    // A sum can overflow only when both numbers have the same sign, so the sign of the height
    // tells which end of the range was passed. The built-in has stored the wrapped sum by then,
    // which is why max is set again.
    if (__builtin_add_overflow(min, *height, &max))
      max = *height > 0 ? std::numeric_limits<std::int64_t>::max() : std::numeric_limits<std::int64_t>::min();
  }
  return {low_32_bits(min), low_32_bits(max)};
}

std::expected<NativeSourceProfilePreviewStack, std::string> assemble_preview_stack(
    PreviewStackResources&& resources, PreviewStackIdentity identity, std::string_view seed,
    std::string_view dimension, std::string_view version_key) {
  // The error returns below all come before the first move out of resources, so after a failure
  // the caller still has its maps and warnings.
  const std::string d = in_quotes(dimension);
  auto found = resources.dimensions.find(dimension);
  if (found == resources.dimensions.end())
    return std::unexpected("Dimension " + d + " was not found in selected preview sources.");
  // A copy, into which the pointers type, generator, biome_source and settings lead; it has to
  // last until they are no longer used.
  const json dimension_json = found->second;

  NativeSourceProfilePreviewStack stack;
  const json* type = member(dimension_json, "type");
  if (!type) return std::unexpected("Dimension " + d + " does not declare a dimension type.");
  // A string names a stored type, an object is the type itself, and other values, JSON null among
  // them, are refused.
  if (type->is_string()) {
    const std::string type_id = type->get<std::string>();
    auto stored = resources.dimension_types.find(type_id);
    if (stored == resources.dimension_types.end())
      return std::unexpected("Dimension type " + in_quotes(type_id) + " referenced by dimension " + d +
                             " was not found in selected preview sources.");
    stack.dimension_type_json = stored->second;
    stack.dimension_type_id = type_id;
  } else if (type->is_object()) {
    stack.dimension_type_json = *type;
  } else {
    return std::unexpected("Dimension " + d + " has unsupported dimension type value.");
  }

  const json* generator = member(dimension_json, "generator");
  if (!generator || !generator->is_object())
    return std::unexpected("Dimension " + d + " does not contain a generator object.");
  const json* biome_source = member(*generator, "biome_source");
  if (!biome_source) return std::unexpected("Dimension " + d + " does not contain generator.biome_source.");
  // Copied first, so the expansion works on the stack's own value and the stored dimension stays
  // as it was.
  stack.biome_source_json = *biome_source;
  expand_builtin_biome_source(version_key, stack.biome_source_json);

  const json* settings = member(*generator, "settings");
  if (!settings) return std::unexpected("Dimension " + d + " does not contain generator.settings.");
  // Same choice as for the type. The identifier kept in the string case also steers the search for
  // density functions below.
  if (settings->is_string()) {
    const std::string settings_id = settings->get<std::string>();
    auto stored = resources.noise_generator_settings.find(settings_id);
    if (stored == resources.noise_generator_settings.end())
      return std::unexpected("Noise settings " + in_quotes(settings_id) + " referenced by dimension " + d +
                             " were not found in selected preview sources.");
    stack.noise_generator_settings_json = stored->second;
    stack.noise_generator_settings_id = settings_id;
  } else if (settings->is_object()) {
    stack.noise_generator_settings_json = *settings;
  } else {
    return std::unexpected("Dimension " + d + " has unsupported generator.settings value.");
  }

  // This view points into the stack's own string, which must stay unchanged until both searches
  // are done. Settings declared inline leave it empty.
  std::optional<std::string_view> settings_id;
  if (stack.noise_generator_settings_id) settings_id = *stack.noise_generator_settings_id;
  stack.surface_density_function_id =
      choose_preview_density_function(resources, settings_id, dimension, "snowcapped_surface");
  stack.terrain_density_function_id =
      choose_preview_density_function(resources, settings_id, dimension, "map_simple_terrain");
  // Only the terrain function has this fallback; the surface one may stay absent. A final density
  // written inline is no string, so the terrain identifier then stays absent too.
  if (!stack.terrain_density_function_id) {
    // The router's final density stands in, stored or not.
    const json* router = member(stack.noise_generator_settings_json, "noise_router");
    const json* final_density = router && router->is_object() ? member(*router, "final_density") : nullptr;
    if (final_density && final_density->is_string()) stack.terrain_density_function_id = final_density->get<std::string>();
  }
  std::tie(stack.level_min_y, stack.level_max_y) = noise_settings_vertical_bounds(stack.noise_generator_settings_json);

  stack.seed = std::string(seed);
  stack.dimension = std::string(dimension);
  stack.source_stack_fingerprint = std::move(identity.fingerprint);
  // The preset depends only on whether a plan is present, not on what it contains.
  stack.preset = std::string(identity.approved_plan ? kVantrelPreset : kVanillaPreset);
  stack.orven_vantrel_approved_plan = std::move(identity.approved_plan);
  stack.selected_source_keys = std::move(identity.selected_source_keys);
  stack.source_profile_path = std::move(identity.source_profile_path);
  // From here on resources is partly emptied. Its dimensions, dimension types and noise settings
  // stay behind, as the one entry needed of each has been copied or read, but the origins move
  // over for all five kinds.
  stack.resource_origins = std::move(resources.origins);
  stack.density_functions = std::move(resources.density_functions);
  stack.noises = std::move(resources.noises);
  stack.warnings = std::move(resources.warnings);
  return stack;
}

}  // namespace strandel
