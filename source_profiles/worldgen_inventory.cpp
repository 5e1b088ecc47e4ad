/*
 * Walks the entries of one archive and collects the worldgen resources it defines, the placement
 * rules of its structure sets and its biome colours. Counting needs only an entry's path;
 * structure sets, biomes and biome_colors.json are also read and parsed. Results gather in sets of
 * the archive's own and are merged into the profile after the walk. Colours and rules with the
 * same key are overwritten by the archive scanned later, so the scan order matters, while the id
 * sets simply unite. An unusable entry is skipped without ending the walk.
 */
#include "source_profiles/worldgen_inventory.hpp"

#include <algorithm>
#include <limits>
#include <optional>

#include <fmt/format.h>

#include "vanilla_data/path_text.hpp"
#include "source_profiles/preview_archive_resources.hpp"
#include "platform/archives/zip_archive.hpp"

namespace strandel {

namespace fs = std::filesystem;

namespace {


// A JSON integer (no fraction or exponent) in the signed 64-bit range.
std::optional<std::int64_t> json_i64(const json& value) {
  // The unsigned test has to come first: is_number_integer is true for unsigned values too, and
  // converting 9223372036854775808 directly would give a negative number.
  if (value.is_number_unsigned()) {
    auto v = value.get<std::uint64_t>();
    if (v > static_cast<std::uint64_t>(std::numeric_limits<std::int64_t>::max())) return std::nullopt;
    return static_cast<std::int64_t>(v);
  }
  if (value.is_number_integer()) return value.get<std::int64_t>();
  return std::nullopt;
}

// Reads a packed RGB integer from 0 to max inclusive and pads it to six hex digits: 255 gives
// #0000ff. Negative, larger and non-integer values give nothing.
std::optional<std::string> colour_text(const json& value, std::int64_t max) {
  auto v = json_i64(value);
  if (!v || *v < 0 || *v > max) return std::nullopt;
  return fmt::format("#{:06x}", *v);
}

// Returns null for a missing key and also when object is not a JSON object, so callers can probe
// unchecked data. A key that holds JSON null still gives a pointer. The pointer refers into object
// and lasts no longer than it.
const json* member(const json& object, std::string_view key) {
  if (!object.is_object()) return nullptr;
  auto it = object.find(key);
  return it == object.end() ? nullptr : &*it;
}

// Null marks a kind that is not counted; count_entry then leaves the namespace out as well.
std::set<std::string>* counted_kind(WorldgenInventorySets& sets, std::string_view kind) {
  if (kind == "noise") return &sets.noises;
  if (kind == "biome") return &sets.biomes;
  if (kind == "structure") return &sets.structures;
  if (kind == "structure_set") return &sets.structure_sets;
  if (kind == "template_pool") return &sets.template_pools;
  if (kind == "density_function") return &sets.density_functions;
  return nullptr;
}

// Classifies an entry by its path alone. For data/foo/worldgen/biome/cold/peak.json the kind is
// biome, the namespace foo, and the id is made from cold and peak.json.
void count_entry(WorldgenInventorySets& own, const std::vector<std::string_view>& parts) {
  if (parts.size() < 4 || parts[0] != "data" || parts[1].empty()) return;
  const std::string_view ns = parts[1];
  if (parts[2] == "dimension") {
    insert_resource_id(own.dimensions, ns, std::span(parts).subspan(3));
    own.namespaces.emplace(ns);
    return;
  }
  // world_preset is not a kind that counted_kind knows, so without this branch the preset would
  // add neither a dimension nor its namespace.
  if (ns == "orven_vantrel" && parts.size() == 5 && parts[2] == "worldgen" && parts[3] == "world_preset" &&
      parts[4] == "vantrel.json") {
    // The regional preset stands for the dimension it generates.
    own.dimensions.emplace("minecraft:overworld");
    own.namespaces.emplace(ns);
    return;
  }
  // Five parts guarantee at least one part after the kind. data/foo/worldgen/biome_colors.json has
  // four and is not counted.
  if (parts.size() >= 5 && parts[2] == "worldgen") {
    if (auto* set = counted_kind(own, parts[3])) {
      insert_resource_id(*set, ns, std::span(parts).subspan(4));
      own.namespaces.emplace(ns);
    }
  }
}

// Gives a rule only for a set placed by random spread with usable values. A set turned down here
// remains in structure_sets, because count_entry goes by the path and not the content.
std::optional<NativeStructurePlacementRule> placement_rule(const json& file, std::string set_id, std::string source) {
  const json* placement = member(file, "placement");
  if (!placement || !placement->is_object() || placement->empty()) return std::nullopt;
  const json* type = member(*placement, "type");
  if (!type || !type->is_string()) return std::nullopt;
  const auto& type_text = type->get_ref<const std::string&>();
  // Comparing the end accepts the type with or without a namespace: minecraft:random_spread as
  // well as the bare 13-character random_spread.
  if (type_text.size() < 13 || !type_text.ends_with("random_spread")) return std::nullopt;

  const json* listed = member(file, "structures");
  if (!listed || !listed->is_array()) return std::nullopt;
  std::vector<std::string> structures;
  // An element may be the structure's id itself or an object that holds it under "structure";
  // other shapes are passed over.
  for (const auto& element : *listed) {
    if (element.is_string()) structures.push_back(element.get<std::string>());
    else if (const json* s = member(element, "structure"); s && s->is_string()) structures.push_back(s->get<std::string>());
  }
  // unique removes only neighbouring repeats, so sorting comes first: b, a, b becomes a, b, b and
  // then a, b.
  std::sort(structures.begin(), structures.end());
  structures.erase(std::unique(structures.begin(), structures.end()), structures.end());
  if (structures.empty()) return std::nullopt;

  std::optional<std::int64_t> spacing, separation;
  if (const json* value = member(*placement, "spacing")) spacing = json_i64(*value);
  if (const json* value = member(*placement, "separation")) separation = json_i64(*value);
  // The game draws a position from spacing - separation choices, so the difference must be at
  // least 1. Spacing 32 with separation 8 leaves 24; 8 with 8 leaves none and is rejected. The
  // smallest pair accepted is 1 and 0.
  if (!spacing || !separation || *spacing < 1 || *separation < 0 || *separation >= *spacing) return std::nullopt;

  // A missing or non-string spread_type means linear, whereas an unknown name drops the whole
  // rule, since its positions could not be worked out.
  std::string spread_type = "linear";
  if (const json* spread = member(*placement, "spread_type"); spread && spread->is_string()) {
    spread_type = spread->get<std::string>();
    if (spread_type != "linear" && spread_type != "triangular") return std::nullopt;
  }

  NativeStructurePlacementRule rule;
  rule.set_id = std::move(set_id);
  rule.structures = std::move(structures);
  rule.spacing = *spacing;
  rule.separation = *separation;
  const json* salt = member(*placement, "salt");
  // A missing salt, a fraction or a number beyond the signed 64-bit range counts as 0 instead of
  // rejecting the rule.
  rule.salt = salt ? json_i64(*salt).value_or(0) : 0;
  rule.spread_type = std::move(spread_type);
  if (const json* frequency = member(*placement, "frequency"); frequency && frequency->is_number())
    rule.frequency = frequency->get<double>();
  // Unlike an unknown spread type, an unknown method name keeps the rule and just leaves this
  // optional empty.
  if (const json* method = member(*placement, "frequency_reduction_method"); method && method->is_string()) {
    const auto& name = method->get_ref<const std::string&>();
    if (name == "default" || name == "legacy_type_1" || name == "legacy_type_2" || name == "legacy_type_3")
      rule.frequency_method = name;
  }
  rule.source = std::move(source);
  return rule;
}

void read_biome_colours(const json& file, const std::string& biome_id, NativeBiomeColorModes& colours) {
  const json* effects = member(file, "effects");
  if (!effects || !effects->is_object()) return;
  auto channel = [&](std::string_view key) -> std::optional<std::string> {
    const json* value = member(*effects, key);
    return value ? colour_text(*value, 0xFFFFFF) : std::nullopt;
  };
  auto grass = channel("grass_color"), foliage = channel("foliage_color"), water = channel("water_color");
  NativeBiomeColorModes found;
  if (grass) found.grass.emplace(biome_id, *grass);
  if (foliage) found.foliage.emplace(biome_id, *foliage);
  if (water) found.water.emplace(biome_id, *water);
  // The surface colour is the first one present of grass, foliage and water. A biome with only
  // water_color 4159204 gets #3f76e4 for both surface and water.
  if (auto surface = grass ? grass : foliage ? foliage : water) found.surface.emplace(biome_id, *surface);
  colours.extend(std::move(found));
}

// Takes a colour for each key, either as an object with r, g and b or as a packed integer. Keys
// are used as they stand, and an unusable colour skips only its own key.
void read_colour_file(const json& file, OrderedTextMap& colours) {
  if (!file.is_object()) return;
  for (const auto& [key, value] : file.items()) {
    std::optional<std::string> colour;
    if (value.is_object()) {
      const json* r = member(value, "r");
      const json* g = member(value, "g");
      const json* b = member(value, "b");
      auto channel = [](const json* c) { return c ? json_i64(*c) : std::nullopt; };
      auto rv = channel(r), gv = channel(g), bv = channel(b);
      // Each channel must fit two hex digits, as 256 would print as 100 and lengthen the text. For
      // example 255, 128, 0 gives #ff8000.
      if (rv && gv && bv && *rv >= 0 && *rv <= 255 && *gv >= 0 && *gv <= 255 && *bv >= 0 && *bv <= 255)
        colour = fmt::format("#{:02x}{:02x}{:02x}", *rv, *gv, *bv);
    } else {
      colour = colour_text(value, 0xFFFFFF);
    }
    if (colour) colours.insert_or_assign(key, std::move(*colour));
  }
}

template <class Set>
void merge_into(Set& target, const Set& source) {
  target.insert(source.begin(), source.end());
}

}  // namespace

// Entries of other replace those with the same key, one map at a time. If other knows only a
// biome's water colour, the earlier grass entry stays, while the surface entry changes to the one
// in other.
void NativeBiomeColorModes::extend(NativeBiomeColorModes other) {
  auto put = [](OrderedTextMap& into, OrderedTextMap& from) {
    for (auto& [key, value] : from) into.insert_or_assign(key, std::move(value));
  };
  put(surface, other.surface);
  put(grass, other.grass);
  put(foliage, other.foliage);
  put(water, other.water);
}

void insert_resource_id(std::set<std::string>& ids, std::string_view ns, std::span<const std::string_view> parts) {
  if (auto id = resource_id_from_parts(ns, parts)) ids.insert(std::move(*id));
}

// If the archive cannot be opened, this adds one warning and returns empty sets, leaving the
// profile's sets and colours as they were.
WorldgenInventorySets scan_archive_worldgen_inventory(const fs::path& archive_path, WorldgenInventorySets& profile,
                                                      NativeBiomeColorModes& profile_colors,
                                                      std::vector<std::string>& warnings) {
  auto archive = ZipArchive::open_file(archive_path);
  if (!archive) {
    warnings.push_back((archive.error().file_opened ? "Could not inspect archive " : "Could not open archive ") +
                       path_text(archive_path) + ": " + archive.error().message);
    return {};
  }
  return scan_archive_worldgen_inventory(archive_path, *archive, profile, profile_colors, warnings);
}

WorldgenInventorySets scan_archive_worldgen_inventory(const fs::path& archive_path, const ZipArchive& archive,
                                                      WorldgenInventorySets& profile,
                                                      NativeBiomeColorModes& profile_colors,
                                                      std::vector<std::string>& warnings) {
  WorldgenInventorySets own;
  // The rules carry this text as their source. A path without a file name falls back to the whole
  // path, so the source is still filled.
  auto file_name = file_name_of(archive_path);
  const std::string source = file_name ? lossy_utf8(*file_name) : path_text(archive_path);

  NativeBiomeColorModes own_colours;
  // Kept apart from own_colours so that it can be applied after them, wherever the file stands
  // among the entries.
  OrderedTextMap colour_file;
  const std::uint64_t count = archive.entry_count();
  for (std::uint64_t index = 0; index < count; ++index) {
    auto raw_name = archive.entry_name(index);
    // A trailing slash of either kind marks a directory entry, which has no content to count.
    if (!raw_name || raw_name->ends_with('/') || raw_name->ends_with('\\')) continue;
    std::string name = *raw_name;
    // Archives may hold names with backslashes; after this data\foo\dimension splits like its
    // slash form. Warnings keep raw_name, the spelling found in the archive.
    std::replace(name.begin(), name.end(), '\\', '/');
    // The parts are views into name, so name must stay alive and unchanged while they are in use.
    const auto parts = split_at_slashes(name);
    count_entry(own, parts);

    // what starts without a value: each branch below either sets it or moves on to the next entry,
    // so the switch finds it set. A new branch must do the same.
    enum class Read { structure_set, biome, colours } what;
    std::string id;
    const bool worldgen = parts.size() >= 4 && parts[0] == "data" && parts[2] == "worldgen";
    if (worldgen && parts.size() >= 5 && (parts[3] == "structure_set" || parts[3] == "biome")) {
      auto made = resource_id_from_parts(parts[1], std::span(parts).subspan(4));
      if (!made) continue;
      id = std::move(*made);
      what = parts[3] == "biome" ? Read::biome : Read::structure_set;
    } else if (worldgen && parts.size() == 4 && parts[3] == "biome_colors.json") {
      what = Read::colours;
    } else {
      continue;
    }

    auto text = archive.read_text(index, kMaxJsonResourceBytes);
    if (!text) {
      // Only an entry that was opened and then failed to read gives a warning; one that could not
      // be opened is passed over silently.
      if (text.error().opened)
        warnings.push_back("Could not read worldgen JSON " + *raw_name + " from " + path_text(archive_path) + ": " +
                           text.error().message);
      continue;
    }
    auto value = parse_preview_resource_json(*text);
    if (!value) {
      warnings.push_back("Could not parse worldgen JSON " + *raw_name + " from " + path_text(archive_path) + ": " +
                         value.error());
      continue;
    }
    switch (what) {
      case Read::structure_set:
        // If two entries give the same id, the later one in the archive replaces the rule.
        if (auto rule = placement_rule(*value, id, source)) own.placement_rules.insert_or_assign(id, std::move(*rule));
        break;
      case Read::biome: read_biome_colours(*value, id, own_colours); break;
      case Read::colours: read_colour_file(*value, colour_file); break;
    }
  }

  // Biome files go in first and biome_colors.json after them, so the colour file decides the
  // surface colour where both name a biome. It does not touch grass, foliage or water.
  profile_colors.extend(std::move(own_colours));
  for (auto& [key, value] : colour_file) profile_colors.surface.insert_or_assign(key, std::move(value));
  merge_into(profile.namespaces, own.namespaces);
  merge_into(profile.dimensions, own.dimensions);
  merge_into(profile.structures, own.structures);
  merge_into(profile.structure_sets, own.structure_sets);
  merge_into(profile.density_functions, own.density_functions);
  merge_into(profile.noises, own.noises);
  merge_into(profile.biomes, own.biomes);
  merge_into(profile.template_pools, own.template_pools);
  // The rules are copied rather than moved because own is still returned, complete, to the caller.
  for (const auto& [set_id, rule] : own.placement_rules) profile.placement_rules.insert_or_assign(set_id, rule);
  return own;
}

}  // namespace strandel
