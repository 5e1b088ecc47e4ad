/*
 * Turns preview resources into a dimension ready for sampling, in two stages. Reading parses the
 * named density functions and noises into a registry, then the dimension's noise settings and
 * biome source, and gathers warnings on the way; none of this depends on a seed. Binding then
 * combines such a stack with a seed into a random state and a climate sampler. The stack is only
 * read while binding, so it can be bound again with another seed. Failures come back as error
 * texts, and the first one ends the work.
 */
#include "worldgen_core/dimension.hpp"

#include "vanilla_data/vanilla_preview_resources.hpp"
#include "worldgen_core/parse.hpp"

namespace strandel::worldgen {

namespace {

// Works on anything that iterates as name and JSON pairs, which lets resource maps and plain JSON
// objects share it. One function that fails to parse discards the whole registry, while unknown
// kinds only add a line to problems, if given. When two names normalise to the same id, the one
// visited later replaces the earlier.
template <class Map>
std::expected<DfRegistry, std::string> registry_from(const Map& density_functions, const Map& noises,
                                                     std::vector<std::string>* problems) {
  DfRegistry registry;
  for (const auto& [name, definition] : density_functions) {
    // Made afresh for each function, so that every warning can name the function the kind was
    // found in.
    std::vector<std::string> unknown;
    ParseContext context{0, &unknown};
    auto node = parse_df(definition, context);
    if (!node) return std::unexpected("density function '" + name + "': " + node.error());
    registry.functions.insert_or_assign(normalize_id(name), std::move(*node));
    if (problems) {
      for (const auto& type : unknown) problems->push_back("density function '" + name + "' reads kind '" + type + "' as zero");
    }
  }
  for (const auto& [name, parameters] : noises) {
    registry.noises.insert_or_assign(normalize_id(name), parse_noise_parameters(parameters));
  }
  return registry;
}

// nlohmann::json keeps object members sorted by name.
std::vector<std::pair<std::string, const json&>> members_of(const json& object) {
  // The pairs refer into the given object and must not outlive it. Anything but an object gives an
  // empty list, and so no entries rather than an error.
  std::vector<std::pair<std::string, const json&>> out;
  if (!object.is_object()) return out;
  for (const auto& [name, value] : object.items()) out.emplace_back(name, value);
  return out;
}

}  // namespace

std::expected<DfRegistry, std::string> build_registry(const ResourceMap& density_functions, const ResourceMap& noises,
                                                      std::vector<std::string>* problems) {
  return registry_from(density_functions, noises, problems);
}

std::expected<DfRegistry, std::string> build_registry(const json& density_functions, const json& noises,
                                                      std::vector<std::string>* problems) {
  return registry_from(members_of(density_functions), members_of(noises), problems);
}

// The registry is built before the dimension is looked up, so a broken density function is
// reported even when the id is undefined too. The dimension id is looked up exactly as given,
// whereas a settings id is normalised first. Warnings are returned only on success, since an error
// drops the stack.
std::expected<DimensionStack, std::string> read_dimension(const VanillaPreviewResources& resources,
                                                          std::string_view dimension_id,
                                                          std::string_view version_key) {
  DimensionStack stack;
  stack.warnings = resources.warnings;
  auto registry = build_registry(resources.density_functions, resources.noises, &stack.warnings);
  if (!registry) return std::unexpected(std::move(registry.error()));
  stack.registry = std::move(*registry);

  const std::string id(dimension_id);
  auto dimension = resources.dimensions.find(id);
  if (dimension == resources.dimensions.end()) return std::unexpected("dimension '" + id + "' is not defined");
  const json& generator = member_or_null(find_member(dimension->second, "generator"));

  const json& settings_ref = member_or_null(find_member(generator, "settings"));
  // Settings may be written inline or as the id of a shared entry. The pointer lets both forms
  // reach the same parser without copying; it points into resources, which outlives this call.
  const json* settings_json = &settings_ref;
  if (settings_ref.is_string()) {
    const std::string settings_id = normalize_id(settings_ref.get_ref<const std::string&>());
    auto found = resources.noise_generator_settings.find(settings_id);
    if (found == resources.noise_generator_settings.end()) {
      return std::unexpected("dimension '" + id + "' names noise settings '" + settings_id + "' that do not exist");
    }
    settings_json = &found->second;
  }
  std::vector<std::string> unknown;
  auto settings = NoiseGenSettings::from_json(*settings_json, &unknown);
  if (!settings) return std::unexpected(std::move(settings.error()));
  for (const auto& type : unknown) stack.warnings.push_back("noise router of '" + id + "' reads kind '" + type + "' as zero");
  stack.settings = std::move(*settings);

  auto source = BiomeSourceKind::from_json(member_or_null(find_member(generator, "biome_source")),
                                           search_tree_children(version_key));
  if (!source) return std::unexpected(std::move(source.error()));
  stack.biome_source = std::move(*source);
  return stack;
}

// The resources last only for this call, so nothing in the returned stack may refer back to them.
std::expected<DimensionStack, std::string> load_vanilla_dimension(std::string_view version_key,
                                                                  std::string_view dimension_id) {
  auto resources = load_internal_vanilla_preview_resources(version_key);
  if (!resources) return std::unexpected(std::move(resources.error()));
  return read_dimension(*resources, dimension_id, version_key);
}

std::expected<SeededDimension, std::string> bind_dimension(const DimensionStack& stack, std::int64_t seed) {
  std::expected<RandomState, std::string> state;
  // Binding reports a missing reference or too deep a graph by throwing WorldgenError; here that
  // becomes an ordinary error result. Other exceptions pass through.
  try {
    state = RandomState::create(stack.settings, seed, stack.registry);
  } catch (const WorldgenError& e) {
    return std::unexpected(std::string(e.what()));
  }
  if (!state) return std::unexpected(std::move(state.error()));
  // Must come before the state is moved into the result, because it reads the router through it.
  ClimateSampler climate = ClimateSampler::from_router(*state->router);
  return SeededDimension{stack.registry, std::move(*state), std::move(climate), stack.biome_source};
}

}  // namespace strandel::worldgen
