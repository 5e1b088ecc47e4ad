/*
 * Fills the gaps of a preview stack with the game data of one version: first the loaded resources,
 * then a table of noises, then two climate functions and a table of constants. Resources go in
 * through try_emplace, so whatever is already stored wins and the order of the steps decides which
 * definition survives. Origins are labelled last, in one pass over loaded and built-in entries
 * alike. The stack of vanilla data alone is the same merge run on an empty stack and then
 * assembled.
 */
#include "source_profiles/vanilla_preview_stack.hpp"

#include <algorithm>
#include <array>
#include <initializer_list>
#include <map>

#include "source_profiles/preview_stack_assembly.hpp"
#include "vanilla_data/vanilla_preview_resources.hpp"

namespace strandel {

namespace {

// One set of noise parameters shared by several names. An initializer_list refers to its array
// without owning it, so rows must be written directly into the static table; a row copied out of a
// local one would refer to storage that has ended.
struct FallbackNoise {
  int first_octave;
  std::initializer_list<double> amplitudes;
  std::initializer_list<std::string_view> names;  // in the namespace minecraft
};

// Noises that common vanilla references need, for data that lacks them.
const std::array<FallbackNoise, 20>& fallback_noises() {
  // Built on the first call and shared afterwards. The array size must grow with a new row, since
  // an extra row does not compile, while a size too large leaves rows without names, which add
  // nothing.
  static const std::array<FallbackNoise, 20> table{{
      {-3, {1.0}, {"aquifer_barrier", "offset"}},
      {-7, {1.0}, {"aquifer_fluid_level_floodedness"}},
      {-5, {1.0}, {"aquifer_fluid_level_spread"}},
      {-1, {1.0}, {"aquifer_lava"}},
      {-10, {1.0, 1.0, 1.0, 1.0, 0.0, 0.0}, {"temperature", "vegetation_large"}},
      {-12, {1.0, 1.0, 1.0, 1.0, 0.0, 0.0}, {"temperature_large"}},
      {-8, {1.0, 1.0, 1.0, 1.0, 0.0, 0.0}, {"vegetation"}},
      {-9, {1.0, 1.0, 1.0, 1.0, 0.0}, {"continentalness"}},
      {-11, {1.0, 1.0, 1.0, 1.0, 0.0}, {"continentalness_large"}},
      {-9, {1.0, 1.0, 0.0, 1.0, 1.0}, {"erosion"}},
      {-11, {1.0, 1.0, 0.0, 1.0, 1.0}, {"erosion_large"}},
      {-7, {1.0, 1.0, 1.0, 0.0, 0.0}, {"ridge"}},
      {-16, {1.0, 1.0, 1.0, 0.0, 0.0}, {"jagged"}},
      {-8, {1.0, 1.0, 1.0, 1.0}, {"cave_cheese"}},
      {-2, {1.0, 1.0, 1.0}, {"badlands_pillar"}},
      {-5, {1.0, 1.0, 1.0}, {"spaghetti_roughness", "ore_gap"}},
      {-6,
       {1.0, 1.0, 1.0},
       {"surface", "surface_secondary", "badlands_surface", "ice", "packed_ice", "powder_snow", "calcite"}},
      {-7,
       {1.0, 1.0, 1.0},
       {"cave_entrance", "noodle_ridge_a", "noodle_ridge_b", "spaghetti_2d", "spaghetti_3d_1", "spaghetti_3d_2",
        "pillar", "ore_vein_a", "ore_vein_b"}},
      {-8,
       {1.0, 1.0, 1.0},
       {"gravel", "clay_bands_offset", "badlands_pillar_roof", "cave_layer", "noodle", "noodle_thickness",
        "spaghetti_3d_thickness", "spaghetti_roughness_modulator", "pillar_rareness", "pillar_thickness",
        "ore_veininess"}},
      {-11, {1.0, 1.0, 1.0}, {"spaghetti_2d_modulator", "spaghetti_2d_thickness", "spaghetti_3d_rarity"}},
  }};
  return table;
}

struct FallbackConstant {
  std::string_view id;
  double argument;
};

// Each function is flattened to a single value. The factor is 1.0 because that leaves a product
// unchanged, where 0.0 would cancel it.
constexpr std::array<FallbackConstant, 19> kFallbackConstants{{
    {"minecraft:overworld/continents", 0.0},
    {"minecraft:overworld/erosion", 0.0},
    {"minecraft:overworld/depth", 0.0},
    {"minecraft:overworld/ridges", 0.0},
    {"minecraft:overworld/offset", 0.0},
    {"minecraft:overworld/factor", 1.0},
    {"minecraft:overworld/jaggedness", 0.0},
    {"minecraft:overworld/base_3d_noise", 0.65},
    {"minecraft:overworld/sloped_cheese", 0.65},
    {"minecraft:overworld/caves/entrances", 0.0},
    {"minecraft:overworld/caves/noodle", 0.0},
    {"minecraft:overworld/caves/pillars", 0.0},
    {"minecraft:overworld/caves/spaghetti_2d", 0.0},
    {"minecraft:overworld/caves/spaghetti_roughness_function", 0.0},
    {"minecraft:y", 0.0},
    {"minecraft:zero", 0.0},
    {"minecraft:shift_x", 0.0},
    {"minecraft:shift_y", 0.0},
    {"minecraft:shift_z", 0.0},
}};

json climate_noise(std::string_view noise) {
  // With the shifts at zero the noise is sampled at the scaled position itself: block x 400
  // samples at 400 * 0.25 = 100. A y_scale of 0 gives the same value at each height, so the
  // climate varies only horizontally.
  return json{{"type", "minecraft:shifted_noise"}, {"noise", noise},      {"shift_x", 0.0}, {"shift_y", 0.0},
              {"shift_z", 0.0},                    {"xz_scale", 0.25},    {"y_scale", 0.0}};
}

// try_emplace leaves its argument untouched when the key exists, so a value is moved out only if
// it is stored. Afterwards from holds a mix of moved and unmoved values and should not be read.
void insert_missing(ResourceMap& into, ResourceMap& from) {
  for (auto& [id, value] : from) into.try_emplace(id, std::move(value));
}

// Looks at the whole map, not just at what the merge added. A resource stored earlier must have
// its origin recorded before the merge, or it gets this label too.
void label_missing(const ResourceMap& resources, std::map<std::string, std::string>& origins,
                   const std::string& label) {
  for (const auto& [id, value] : resources) origins.try_emplace(id, label);
}

}  // namespace

std::string dotted_version(std::string_view version_key) {
  std::string out(version_key);
  std::replace(out.begin(), out.end(), '_', '.');
  return out;
}

std::string internal_vanilla_origin(std::string_view version_key) {
  return "internal_vanilla:" + dotted_version(version_key);
}

void insert_internal_vanilla_density(PreviewStackResources& stack, std::string_view id, json value) {
  // A caller outside the merge either records the origin itself or calls this before the merge,
  // whose labelling then covers the new entry.
  stack.density_functions.try_emplace(std::string(id), std::move(value));
}

std::expected<void, std::string> merge_internal_vanilla_preview_resources(PreviewStackResources& stack,
                                                                          std::string_view version_key) {
  const std::string label = internal_vanilla_origin(version_key);
  auto loaded = load_internal_vanilla_preview_resources(version_key);
  // Nothing has touched the stack yet, which is what keeps it unchanged on failure. A step that
  // modifies it belongs below this return.
  if (!loaded) return std::unexpected(std::move(loaded.error()));

  insert_missing(stack.density_functions, loaded->density_functions);
  insert_missing(stack.noises, loaded->noises);
  insert_missing(stack.noise_generator_settings, loaded->noise_generator_settings);
  insert_missing(stack.dimensions, loaded->dimensions);
  insert_missing(stack.dimension_types, loaded->dimension_types);
  for (auto& warning : loaded->warnings) stack.warnings.push_back(std::move(warning));

  // The built-in values must follow the loaded ones. Run first, the constant 0.0 for
  // minecraft:overworld/depth would occupy that identifier and shut out the version's real
  // function.
  for (const FallbackNoise& row : fallback_noises()) {
    for (std::string_view name : row.names) {
      // The first row yields minecraft:aquifer_barrier and minecraft:offset, each with firstOctave
      // -3 and amplitudes [1.0]. Going through a vector keeps a single amplitude an array.
      stack.noises.try_emplace("minecraft:" + std::string(name),
                               json{{"firstOctave", row.first_octave}, {"amplitudes", json(std::vector<double>(row.amplitudes))}});
    }
  }
  // These two refer to noises by name; the table above supplies both where they are missing, so
  // the references have a target.
  insert_internal_vanilla_density(stack, "minecraft:overworld/temperature", climate_noise("minecraft:temperature"));
  insert_internal_vanilla_density(stack, "minecraft:overworld/vegetation", climate_noise("minecraft:vegetation"));
  for (const FallbackConstant& row : kFallbackConstants)
    insert_internal_vanilla_density(stack, row.id, json{{"type", "minecraft:constant"}, {"argument", row.argument}});

  // Runs after the last insertion, since an entry added later would stay without an origin.
  label_missing(stack.density_functions, stack.origins.density_functions, label);
  label_missing(stack.noises, stack.origins.noises, label);
  label_missing(stack.noise_generator_settings, stack.origins.noise_generator_settings, label);
  label_missing(stack.dimensions, stack.origins.dimensions, label);
  label_missing(stack.dimension_types, stack.origins.dimension_types, label);
  return {};
}

std::expected<NativeSourceProfilePreviewStack, std::string> build_vanilla_preview_stack(std::string_view seed,
                                                                                        std::string_view dimension,
                                                                                        std::string_view version_key) {
  PreviewStackResources stack;
  if (auto merged = merge_internal_vanilla_preview_resources(stack, version_key); !merged)
    return std::unexpected(std::move(merged.error()));
  PreviewStackIdentity identity;
  // For seed 42, minecraft:overworld and 1_21_1 this gives vanilla:1.21.1:minecraft:overworld:42.
  // The dimension brings its own colon, so the text is fit for comparing, not for splitting at
  // colons.
  identity.fingerprint =
      "vanilla:" + dotted_version(version_key) + ":" + std::string(dimension) + ":" + std::string(seed);
  return assemble_preview_stack(std::move(stack), std::move(identity), seed, dimension, version_key);
}

}  // namespace strandel
