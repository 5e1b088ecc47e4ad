/*
 * Completes preview stack payloads and turns them into samplers. Each of the two jobs has one
 * template that reads members through a find callback, so a plain JSON payload and a StackDocument
 * follow the same rules. Normalising fills in missing members and loads the embedded resources at
 * most once per call; building then reads the members, with defaults of its own for some of them.
 * Calls share two pieces of process-wide state: the hook holding the approved-plan factory and the
 * mutex-guarded list of built biome sources.
 */
#include "worldgen_core/stack_normalize.hpp"

#include <charconv>
#include <limits>
#include <mutex>
#include <stdexcept>
#include <vector>

#include "common/text.hpp"
#include "vanilla_data/vanilla_preview_resources.hpp"
#include "worldgen_core/approved_plan_sampler.hpp"
#include "worldgen_core/climate.hpp"
#include "worldgen_core/installed_hook.hpp"
#include "worldgen_core/parse.hpp"
#include "worldgen_core/random.hpp"

namespace strandel::worldgen {

namespace {

constexpr std::int64_t kDefaultMinY = -64;
constexpr std::int64_t kDefaultMaxY = 320;

std::optional<double> number_of(const json* member) { return member ? json_number(*member) : std::nullopt; }

// A member of another type gives nothing, just as a missing one does, so the caller's default
// covers both.
std::optional<bool> bool_of(const json* member) {
  return member && member->is_boolean() ? std::optional<bool>(member->get<bool>()) : std::nullopt;
}

std::optional<std::string> text_of(const json* member) {
  return member && member->is_string() ? std::optional<std::string>(member->get<std::string>()) : std::nullopt;
}

const json* object_of(const json* member) { return member && member->is_object() ? member : nullptr; }

const json* object_member(const json& object, std::string_view key) { return object_of(find_member(object, key)); }

// An integer that fits a signed 64-bit value (not a float, not a larger
// unsigned one).
std::optional<std::int64_t> int64_member(const json& object, std::string_view key) {
  const json* member = find_member(object, key);
  if (!member) return std::nullopt;
  // The unsigned case must come first, because is_number_integer is also true for unsigned values:
  // 2^63 would pass there and wrap to a negative number.
  if (member->is_number_unsigned()) {
    const auto v = member->get<std::uint64_t>();
    if (v > static_cast<std::uint64_t>(std::numeric_limits<std::int64_t>::max())) return std::nullopt;
    return static_cast<std::int64_t>(v);
  }
  if (member->is_number_integer()) return member->get<std::int64_t>();
  return std::nullopt;
}

// A sum overflows only when both operands have the same sign, so the sign of b tells which end was
// passed: the maximum plus 1 stays the maximum, the minimum plus -1 stays the minimum.
std::int64_t saturating_sum(std::int64_t a, std::int64_t b) {
  std::int64_t out;
  if (!__builtin_add_overflow(a, b, &out)) return out;
  return b > 0 ? std::numeric_limits<std::int64_t>::max() : std::numeric_limits<std::int64_t>::min();
}

// Last resort when the resources hold no overworld settings either. Its -64 plus 384 gives the
// same top, 320, as kDefaultMaxY.
json fallback_noise_settings() {
  return json{{"noise", {{"min_y", -64}, {"height", 384}, {"size_horizontal", 1}, {"size_vertical", 2}}},
              {"noise_router", {{"final_density", "minecraft:overworld/sloped_cheese"}}}};
}

json resource_object(const ResourceMap& resources) {
  json out = json::object();
  for (const auto& [id, value] : resources) out[id] = value;
  return out;
}

VanillaPreviewResources load_resources(std::string_view version) {
  if (auto resources = load_internal_vanilla_preview_resources(version)) return std::move(*resources);
  if (auto resources = load_internal_vanilla_preview_resources(kDefaultMinecraftVersion)) {
    return std::move(*resources);
  }
  throw std::runtime_error("embedded 1.21.1 vanilla preview resources must exist");
}

// Starts with the Vantrel approved-plan sampler; tests may replace it.
InstalledHook<ApprovedPlanSamplerFactory>& approved_plan_hook() {
  // Created on first use, which C++ makes thread-safe for a local static, and never deleted, so it
  // stays usable while other statics are being destroyed at exit.
  static auto* hook = [] {
    auto* installed = new InstalledHook<ApprovedPlanSamplerFactory>();
    installed->install(vantrel_approved::vantrel_approved_plan_sampler_factory());
    return installed;
  }();
  return *hook;
}

std::expected<PreviewSampler, std::string> build_approved_plan_sampler(const json& plan, const json* relief) {
  // A plan that is not an object still goes to the factory, with a null facade, and the factory
  // decides whether to accept it.
  const json* facade = plan.is_object() ? find_member(plan, "terrainFacade") : nullptr;
  ApprovedPlanSamplerFactory factory = approved_plan_sampler_factory();
  if (!factory) {
    return std::unexpected(std::string("Approved terrain plans cannot be sampled: no approved-plan sampler is installed."));
  }
  auto sampler = factory(plan, facade, relief);
  if (!sampler) return std::unexpected(std::move(sampler.error()));
  return PreviewSampler{std::move(*sampler)};
}

}  // namespace

void install_approved_plan_sampler_factory(ApprovedPlanSamplerFactory factory) {
  approved_plan_hook().install(std::move(factory));
}

ApprovedPlanSamplerFactory approved_plan_sampler_factory() { return approved_plan_hook().get(); }

namespace {

// What a stack lacks and the embedded resources of its version and
// dimension give.
struct StackDefaults {
  VanillaPreviewResources resources;
  json settings;
  // This and the values below stay in force when the resources do not supply the field.
  json biome_source{{"type", "minecraft:fixed"}, {"biome", "minecraft:plains"}};
  std::string final_density = "minecraft:overworld/sloped_cheese";
  std::int64_t min_y = kDefaultMinY, max_y = kDefaultMaxY;
};

// Follows the dimension to its generator and takes the biome source and the noise settings from
// there. Each falls back separately: a known dimension whose settings id is not found keeps its
// own biome source but gets the overworld settings. The id and height limits are then read from
// whichever settings were chosen. The pointers used on the way point into d.resources, so the
// results are copied out of it.
StackDefaults stack_defaults(const std::string& version, const std::string& dimension_id) {
  StackDefaults d{load_resources(version)};

  auto dimension = d.resources.dimensions.find(dimension_id);
  if (dimension == d.resources.dimensions.end()) dimension = d.resources.dimensions.find("minecraft:overworld");
  const json* generator =
      dimension != d.resources.dimensions.end() ? object_member(dimension->second, "generator") : nullptr;

  if (const json* source = generator ? find_member(*generator, "biome_source") : nullptr) d.biome_source = *source;

  std::optional<json> settings;
  if (const json* member = generator ? find_member(*generator, "settings") : nullptr) {
    // Settings may be written inline or named by id; an unknown id or any other type leaves
    // `settings` empty for the fallback below.
    if (member->is_object()) {
      settings = *member;
    } else if (member->is_string()) {
      if (auto found = d.resources.noise_generator_settings.find(member->get_ref<const std::string&>());
          found != d.resources.noise_generator_settings.end()) {
        settings = found->second;
      }
    }
  }
  if (!settings) {
    auto overworld = d.resources.noise_generator_settings.find("minecraft:overworld");
    settings = overworld != d.resources.noise_generator_settings.end() ? overworld->second : fallback_noise_settings();
  }
  d.settings = std::move(*settings);

  if (const json* router = object_member(d.settings, "noise_router")) {
    // A final density written inline has no id to pass on, so the default id stays.
    if (const json* id = find_member(*router, "final_density"); id && id->is_string()) {
      d.final_density = id->get<std::string>();
    }
  }
  if (const json* noise = find_member(d.settings, "noise")) {
    const auto declared_min = int64_member(*noise, "min_y");
    const auto height = int64_member(*noise, "height");
    if (declared_min) d.min_y = *declared_min;
    // For example, min_y 0 and height 256 give 256. A height without a min_y is not used, and
    // max_y stays 320.
    if (declared_min && height) d.max_y = saturating_sum(*declared_min, *height);
  }
  return d;
}

// Adds the missing members through find(key) -> const json* and
// set(key, value), for a plain payload and a stored document alike.
template <class Find, class Set>
void normalize_members(const Find& find, const Set& set) {
  const json* schema = find("schema");
  if (!schema || !schema->is_string() || schema->get_ref<const std::string&>() != kPreviewStackSchema) return;

  // The embedded resources are costly to read: only a member that is missing
  // reads them, so a stack normalised before (a new seed over a stored one)
  // goes through untouched.
  std::optional<StackDefaults> defaults;
  auto from_resources = [&]() -> StackDefaults& {
    auto text_or = [&](const char* key, std::string_view fallback) {
      const json* member = find(key);
      return member && member->is_string() ? member->get<std::string>() : std::string(fallback);
    };
    if (!defaults) {
      defaults = stack_defaults(text_or("minecraftVersion", kDefaultMinecraftVersion),
                                text_or("dimension", "minecraft:overworld"));
    }
    return *defaults;
  };
  auto add = [&](const char* key, auto&& make) {
    if (!find(key)) set(key, make());
  };
  add("densityFunctions", [&] { return resource_object(from_resources().resources.density_functions); });
  add("noises", [&] { return resource_object(from_resources().resources.noises); });
  // Moving out is possible because stack_defaults has already derived final_density, min_y and
  // max_y, so the later members no longer need the settings. Each moved field is asked for once
  // per call.
  add("noiseGeneratorSettingsJson", [&] { return std::move(from_resources().settings); });
  add("biomeSourceJson", [&] { return std::move(from_resources().biome_source); });
  // resolve_preview_df reads this text as no function, which leaves prepare_point without a
  // surface estimate, so it scans the column over its full height.
  add("surfaceDensityFunctionId", [] { return json("<none>"); });
  add("terrainDensityFunctionId", [&] { return json(from_resources().final_density); });
  add("y", [] { return json(320); });
  add("project_down", [] { return json(true); });
  add("surface_biomes", [] { return json(true); });
  add("cave_view", [] { return json("off"); });
  // The level limits come from the embedded settings of the dimension, even when the payload
  // brings its own noiseGeneratorSettingsJson.
  add("levelMinY", [&] { return json(from_resources().min_y); });
  add("levelMaxY", [&] { return json(from_resources().max_y); });
}

}  // namespace

void normalize_preview_stack(json& payload) {
  if (!payload.is_object()) return;
  normalize_members([&](std::string_view key) { return find_member(payload, key); },
                    [&](const char* key, json value) { payload[key] = std::move(value); });
}

void normalize_preview_stack(StackDocument& document) {
  if (!document.is_object()) return;
  normalize_members([&](std::string_view key) { return document.find(key); },
                    [&](const char* key, json value) { document.set(key, std::move(value)); });
}

std::int64_t preview_seed(std::string_view text) {
  const std::string_view trimmed = trim_white_space(text);
  if (trimmed.empty()) return 0;
  // The sign is taken off by hand because from_chars accepts no '+', and no '-' for an unsigned
  // type. A lone "-" leaves no digits, so it is hashed like other text and gives 45.
  std::string_view digits = trimmed;
  bool negative = false;
  if (digits.front() == '+' || digits.front() == '-') {
    negative = digits.front() == '-';
    digits.remove_prefix(1);
  }
  bool numeric = !digits.empty();
  for (char c : digits) numeric = numeric && c >= '0' && c <= '9';
  if (numeric) {
    std::uint64_t magnitude = 0;
    const auto [end, error] = std::from_chars(digits.data(), digits.data() + digits.size(), magnitude);
    // The negative range reaches one further than the positive: "-9223372036854775808" is a
    // number, while the same digits without the sign exceed the limit and are hashed.
    const std::uint64_t limit = negative ? (std::uint64_t{1} << 63) : (std::uint64_t{1} << 63) - 1;
    if (error == std::errc() && end == digits.data() + digits.size() && magnitude <= limit) {
      // Negating as unsigned avoids signed overflow at magnitude 2^63, which maps to the smallest
      // 64-bit value.
      return negative ? static_cast<std::int64_t>(std::uint64_t{0} - magnitude) : static_cast<std::int64_t>(magnitude);
    }
  }
  return static_cast<std::int64_t>(java_string_hash(trimmed));
}

namespace {

// The sampler of a payload read through find(key) -> const json*.
// prebuilt(search tree children) may give its biome source already built.
template <class Find, class Prebuilt>
std::expected<PreviewSampler, std::string> build_with(const Find& find, const Prebuilt& prebuilt) {
  // Tested before the seed, so a payload with an approved plan needs none; the mere presence of
  // the member selects this path.
  if (const json* plan = find("orvenVantrelApprovedPlan")) {
    return build_approved_plan_sampler(*plan, find("brellocTerrainConfig"));
  }

  const json* seed = find("seed");
  if (!seed || !seed->is_string()) return std::unexpected(std::string("update.seed (string) is required"));

  // The JSON inputs are borrowed pointers into the payload, which must therefore outlive the
  // create call below.
  TileSamplerInputs inputs;
  inputs.seed = preview_seed(seed->get_ref<const std::string&>());
  inputs.density_functions = object_of(find("densityFunctions"));
  inputs.noises = object_of(find("noises"));
  // Passed on whatever their type, so that their own parsers in TileSampler::create report a bad
  // one; a missing member reaches them as JSON null.
  inputs.noise_generator_settings = find("noiseGeneratorSettingsJson");
  inputs.biome_source = find("biomeSourceJson");
  inputs.surface_density_function_id = text_of(find("surfaceDensityFunctionId"));
  inputs.terrain_density_function_id = text_of(find("terrainDensityFunctionId"));
  // A payload that was not normalised gets 0 here, not the 320 that normalising adds.
  inputs.y = number_of(find("y")).value_or(0.0);
  inputs.project_down = bool_of(find("project_down")).value_or(true);
  inputs.surface_biomes = bool_of(find("surface_biomes")).value_or(true);
  const std::string cave_view = text_of(find("cave_view")).value_or("");
  inputs.cave_view = cave_view == "full" ? CaveView::Full : cave_view == "layered" ? CaveView::Layered : CaveView::Off;
  // Without these limits prepare_point takes the column's bottom and top from the noise settings.
  inputs.level_min_y = number_of(find("levelMinY"));
  inputs.level_max_y = number_of(find("levelMaxY"));
  // The payload writer leaves the version out; its default shapes the
  // multi-noise search tree as it chose the vanilla data.
  inputs.search_tree_children =
      search_tree_children(text_of(find("minecraftVersion")).value_or(std::string(kDefaultMinecraftVersion)));
  // When this is empty, create builds the source from inputs.biome_source itself.
  inputs.built_biome_source = prebuilt(inputs.search_tree_children);

  auto sampler = TileSampler::create(inputs);
  if (!sampler) return std::unexpected(std::move(sampler.error()));
  return PreviewSampler{std::move(*sampler)};
}

// Built biome sources by the stored member they come from. Every worker
// builds a sampler for each new revision, and a new seed keeps the member:
// its search tree, the costly part, is then built once. An entry goes when
// its member is no longer stored.
struct BuiltBiomeSource {
  // Weak, so that an entry does not keep the JSON of a dropped stack in memory.
  std::weak_ptr<const json> member;
  int children = 0;
  BiomeSourceKind source;
};

// Entries match by the identity of the shared member and the child count, not by content:
// documents made by with_members share a hit, while equal JSON stored separately is built again.
// The child count is part of the match because it shapes the tree.
std::optional<BiomeSourceKind> built_biome_source(const StackDocument& document, int children) {
  static std::mutex mutex;
  static std::vector<BuiltBiomeSource> built;
  std::shared_ptr<const json> member = document.shared_member("biomeSourceJson");
  if (!member) return std::nullopt;
  {
    std::lock_guard<std::mutex> lock(mutex);
    // Expired entries are dropped on every lookup, so the list holds only sources whose member was
    // still alive at the last call.
    std::erase_if(built, [](const BuiltBiomeSource& entry) { return entry.member.expired(); });
    for (const BuiltBiomeSource& entry : built) {
      if (entry.children == children && entry.member.lock() == member) return entry.source;
    }
  }
  // Built outside the lock; a failure is left to the sampler to report.
  auto source = BiomeSourceKind::from_json(*member, children);
  if (!source) return std::nullopt;
  std::lock_guard<std::mutex> lock(mutex);
  // Two workers that miss at the same moment both build and both add an entry; later lookups
  // return the first, and both go once the member expires.
  built.push_back(BuiltBiomeSource{member, children, *source});
  return std::move(*source);
}

}  // namespace

// A plain payload has no shared member to recognise it by, so its biome source is built on every
// call.
std::expected<PreviewSampler, std::string> build_sampler(const json& payload) {
  return build_with([&](std::string_view key) { return find_member(payload, key); },
                    [](int) { return std::optional<BiomeSourceKind>(); });
}

std::expected<PreviewSampler, std::string> build_sampler(const StackDocument& document) {
  return build_with([&](std::string_view key) { return document.find(key); },
                    [&](int children) { return built_biome_source(document, children); });
}

}  // namespace strandel::worldgen
