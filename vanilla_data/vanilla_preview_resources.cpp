/*
 * Turns an embedded zip of game data into per-kind maps of parsed JSON, collecting warnings
 * instead of stopping at a bad entry. Control runs from the version table to the archive reader,
 * where an entry's path picks a map and an id before its text is unpacked, parsed and stored. The
 * order of the passes decides who wins: archive entries first, then the supplement for ids still
 * free, then dimensions copied out of the normal world preset. The result object is passed by
 * reference through these passes and is their only shared state; the tables are constants.
 */
#include "vanilla_data/vanilla_preview_resources.hpp"

#include <array>

#include "platform/archives/zip_archive.hpp"
#include "vanilla_data/path_text.hpp"
#include "vanilla_data/vanilla_embedded.hpp"

namespace strandel {

namespace {

// The key is what callers ask for, and the archive path may follow another spelling than the
// label, so neither can be derived from the other.
struct CarriedVersion {
  std::string_view key;
  std::string_view label;    // used only in warnings
  std::string_view archive;  // path in the embedded table
};

// 1_21_1 keeps the label of the 1.21 archive it was first carried as.
constexpr CarriedVersion kCarriedVersions[] = {
    {"1_19", "internal:vanilla_1_19.zip", "vanilla_1_19.zip"},
    {"1_20", "internal:vanilla_1_20.zip", "vanilla_1_20.zip"},
    {"1_20_2", "internal:vanilla_1_20_2.zip", "vanilla_1_20_2.zip"},
    {"1_20_4", "internal:vanilla_1_20_4.zip", "vanilla_1_20_4.zip"},
    {"1_20_6", "internal:vanilla_1_20_6.zip", "vanilla_1_20_6.zip"},
    {"1_21_1", "internal:vanilla_1_21.zip", "vanilla_1_21_1.zip"},
    {"1_21_3", "internal:vanilla_1_21_3.zip", "vanilla_1_21_3.zip"},
    {"1_21_4", "internal:vanilla_1_21_4.zip", "vanilla_1_21_4.zip"},
    {"1_21_5", "internal:vanilla_1_21_5.zip", "vanilla_1_21_5.zip"},
    {"1_21_8", "internal:vanilla_1_21_8.zip", "vanilla_1_21_8.zip"},
    {"1_21_10", "internal:vanilla_1_21_10.zip", "vanilla_1_21_10.zip"},
    {"1_21_11", "internal:vanilla_1_21_11.zip", "vanilla_1_21_11.zip"},
};

// Built at compile time from the table above, so the two cannot drift apart. Its static storage is
// what lets vanilla_version_keys() hand out a span that never dangles.
constexpr auto kVersionKeys = [] {
  std::array<std::string_view, std::size(kCarriedVersions)> keys{};
  for (std::size_t i = 0; i < keys.size(); ++i) keys[i] = kCarriedVersions[i].key;
  return keys;
}();

constexpr std::string_view kSupplementLabel = "internal:strandel_worldgen";
// 16,777,216 bytes, the limit handed to the archive reader for one entry, not for the archive as a
// whole.
constexpr std::size_t kMaxResourceEntryBytes = 16u << 20;
constexpr std::string_view kOverworldPreset = "minecraft:overworld";

// An unknown path gives an empty span, not an error, so a missing file only shows in what the
// archive opener or JSON parser makes of zero bytes.
std::span<const unsigned char> embedded_bytes(std::string_view path) {
  auto file = find_embedded(vanilla_game_files(), path);
  return file ? file->bytes : std::span<const unsigned char>{};
}

// Keys not named here, such as 1_20, 1_21_1 and 1_21_3, fall through to list B. A version added to
// the table gets B silently unless it is also added here.
std::string_view overworld_list_for(std::string_view version_key) {
  if (version_key == "1_19") return "parameter-lists/overworld-A.json";
  if (version_key == "1_21_4") return "parameter-lists/overworld-C.json";
  if (version_key == "1_21_5" || version_key == "1_21_8" || version_key == "1_21_10" || version_key == "1_21_11")
    return "parameter-lists/overworld-D.json";
  return "parameter-lists/overworld-B.json";
}

// The map an entry path belongs in and its identifier, or none for entries
// this loader does not read.
std::optional<std::pair<ResourceMap*, std::string>> select_entry(VanillaPreviewResources& out,
                                                                 std::string_view stored_name) {
  auto entry = classify_worldgen_resource_entry(stored_name);
  if (!entry) return std::nullopt;
  // Each enumerator has a case below, so the pointer is set before it is returned. A new kind
  // needs its case here, or callers would dereference null.
  ResourceMap* map = nullptr;
  switch (entry->kind) {
    case WorldgenResourceKind::dimension: map = &out.dimensions; break;
    case WorldgenResourceKind::dimension_type: map = &out.dimension_types; break;
    case WorldgenResourceKind::noise_settings: map = &out.noise_generator_settings; break;
    case WorldgenResourceKind::noise: map = &out.noises; break;
    case WorldgenResourceKind::density_function: map = &out.density_functions; break;
    case WorldgenResourceKind::world_preset: map = &out.world_presets; break;
  }
  // The pointer aims at a member of the caller's result, so it holds only while that object stays
  // in place.
  return std::pair{map, std::move(entry->id)};
}

// The game's parser neither skips a byte-order mark nor allows comments; data
// packs carry "//" comments often enough that they get a second chance.
std::expected<json, std::string> parse_resource_text(std::string_view text) {
  constexpr std::string_view bom = "\xEF\xBB\xBF";
  // Tested before both parse attempts, so the comment-stripping retry cannot let such a text
  // through.
  if (text.starts_with(bom)) return std::unexpected("byte-order mark at line 1, column 1 is not JSON");
  // The strict parse goes first so that valid text never reaches the comment stripper. If both
  // attempts fail, the caller sees the error of the second.
  auto strict = parse_json(text);
  if (strict) return strict;
  return parse_json(strip_json_line_comments(text));
}

// A text that does not parse adds a warning and leaves the map as it was, so an earlier value
// under the id stays, and an id still free can be filled by a later source.
void store_resource(VanillaPreviewResources& out, std::string_view entry_name, std::string_view label,
                    std::string_view text, ResourceMap& map, std::string id, bool replace) {
  auto value = parse_resource_text(text);
  if (!value) {
    out.warnings.push_back("Could not parse JSON resource " + std::string(entry_name) + " from " +
                           std::string(label) + ": " + value.error());
    return;
  }
  // With replace the last value stored under an id wins; without it emplace does nothing when the
  // id is taken, so the first one stays.
  if (replace) map.insert_or_assign(std::move(id), std::move(*value));
  else map.emplace(std::move(id), std::move(*value));
}

void read_archive_entries(VanillaPreviewResources& out, const ZipArchive& archive, std::string_view label) {
  const std::uint64_t count = archive.entry_count();
  for (std::uint64_t index = 0; index < count; ++index) {
    auto name = archive.entry_name(index);
    // Names ending in either kind of slash are directories and hold no text.
    if (!name || name->ends_with('/') || name->ends_with('\\')) continue;
    auto target = select_entry(out, *name);
    if (!target) continue;
    // Only selected entries are decompressed.
    auto text = archive.read_text(index, kMaxResourceEntryBytes);
    if (!text) {
      // An entry that could not be opened is dropped without a warning; failures after opening are
      // reported.
      if (!text.error().opened) continue;
      out.warnings.push_back("Could not read JSON resource " + *name + " from " + std::string(label) + ": " +
                             text.error().message);
      continue;
    }
    store_resource(out, *name, label, *text, *target->first, std::move(target->second), true);
  }
}

// The project's additions fill gaps only: a game version that ships a
// resource of the same id keeps the game's own definition.
void read_supplement(VanillaPreviewResources& out, std::span<const EmbeddedFile> supplement) {
  // Must run after the archive pass, since storing without replace only respects ids already in
  // the maps. A game resource that failed to parse left its id free, so the supplement's version
  // is used then.
  for (const auto& file : supplement) {
    auto target = select_entry(out, file.path);
    if (!target) continue;
    std::string_view text(reinterpret_cast<const char*>(file.bytes.data()), file.bytes.size());
    store_resource(out, file.path, kSupplementLabel, text, *target->first, std::move(target->second), false);
  }
}

// The archives carry no dimension files; the three dimensions come from the
// minecraft:normal world preset.
void complete_dimensions(VanillaPreviewResources& out, std::string_view version_key) {
  auto preset = out.world_presets.find("minecraft:normal");
  if (preset == out.world_presets.end() || !preset->second.is_object()) return;
  auto dimensions = preset->second.find("dimensions");
  if (dimensions == preset->second.end() || !dimensions->is_object()) return;
  for (const auto& [id, value] : dimensions->items()) {
    // Works on a copy, so the preset kept in world_presets stays without the expanded biome list.
    json dimension = value;
    if (dimension.is_object()) {
      auto generator = dimension.find("generator");
      if (generator != dimension.end() && generator->is_object()) {
        auto source = generator->find("biome_source");
        if (source != generator->end()) expand_builtin_biome_source(version_key, *source);
      }
    }
    // emplace keeps a dimension that was already read from its own file over the preset's one.
    out.dimensions.emplace(id, std::move(dimension));
  }
}

}  // namespace

std::span<const std::string_view> vanilla_version_keys() { return kVersionKeys; }

std::optional<WorldgenResourceEntry> classify_worldgen_resource_entry(std::string_view stored_name) {
  // A copy is needed because backslashes are rewritten in place. The split parts are views into
  // it, while the returned id is a string of its own.
  std::string name(stored_name);
  for (char& c : name)
    if (c == '\\') c = '/';
  const auto parts = split_at_slashes(name);
  // Four parts is the shortest useful path, as in data/ns/dimension/x.json; worldgen paths need a
  // fifth for the kind folder.
  if (parts.size() < 4 || parts[0] != "data" || parts[1].empty()) return std::nullopt;
  WorldgenResourceKind kind;
  std::size_t first = 3;
  if (parts[2] == "dimension") kind = WorldgenResourceKind::dimension;
  else if (parts[2] == "dimension_type") kind = WorldgenResourceKind::dimension_type;
  else if (parts[2] == "worldgen" && parts.size() >= 5) {
    first = 4;
    if (parts[3] == "noise") kind = WorldgenResourceKind::noise;
    else if (parts[3] == "noise_settings") kind = WorldgenResourceKind::noise_settings;
    else if (parts[3] == "density_function") kind = WorldgenResourceKind::density_function;
    else if (parts[3] == "world_preset") kind = WorldgenResourceKind::world_preset;
    else return std::nullopt;
  } else {
    return std::nullopt;
  }
  // Only the parts after the kind folder form the path: data/ns/worldgen/noise/a/b.json starts at
  // part 4 and becomes ns:a/b.
  auto id = resource_id_from_parts(parts[1], std::span(parts).subspan(first));
  if (!id) return std::nullopt;
  return WorldgenResourceEntry{kind, std::move(*id)};
}

std::optional<std::string> resource_id_from_parts(std::string_view ns,
                                                  std::span<const std::string_view> components) {
  if (components.empty()) return std::nullopt;
  std::string path;
  for (std::size_t i = 0; i < components.size(); ++i) {
    if (i > 0) path.push_back('/');
    path.append(components[i]);
  }
  constexpr std::string_view suffix = ".json";
  // The size test also refuses a bare ".json", which would leave an empty path. For "a/b.json", 8
  // characters shrink to 3, "a/b".
  if (path.size() <= suffix.size() || !path.ends_with(suffix)) return std::nullopt;
  path.resize(path.size() - suffix.size());
  return std::string(ns) + ":" + path;
}

void expand_builtin_biome_source(std::string_view version_key, json& biome_source) {
  if (!biome_source.is_object() || biome_source.contains("biomes")) return;
  auto type = biome_source.find("type");
  if (type == biome_source.end() || !type->is_string() || type->get_ref<const std::string&>() != "minecraft:multi_noise")
    return;
  auto preset = biome_source.find("preset");
  if (preset == biome_source.end() || !preset->is_string()) return;
  const auto& name = preset->get_ref<const std::string&>();
  std::string_view list_path;
  if (name == "minecraft:nether") list_path = "parameter-lists/nether.json";
  else if (name.starts_with(kOverworldPreset)) list_path = overworld_list_for(version_key);
  else return;
  const auto bytes = embedded_bytes(list_path);
  auto list = parse_json(std::string_view(reinterpret_cast<const char*>(bytes.data()), bytes.size()));
  // A list that does not parse leaves the source untouched and is not reported. On success
  // "preset" stays in place beside the new "biomes".
  if (!list) return;
  biome_source["biomes"] = std::move(*list);
}

VanillaPreviewResources read_vanilla_preview_archive(std::span<const unsigned char> archive_bytes,
                                                     std::string_view label, std::string_view version_key,
                                                     std::span<const EmbeddedFile> supplement) {
  VanillaPreviewResources out;
  auto archive = ZipArchive::open_bytes(archive_bytes);
  if (!archive) {
    // An archive that cannot be opened yields this one warning and no resources, as the supplement
    // is skipped too.
    out.warnings.push_back("Could not inspect " + std::string(label) + ": " + archive.error());
  } else {
    read_archive_entries(out, *archive, label);
    read_supplement(out, supplement);
  }
  // Comes last because it looks up the preset in what the earlier passes stored; after a failed
  // open it finds none and returns.
  complete_dimensions(out, version_key);
  return out;
}

std::expected<VanillaPreviewResources, std::string> load_internal_vanilla_preview_resources(
    std::string_view version_key) {
  for (const auto& version : kCarriedVersions) {
    if (version.key != version_key) continue;
    return read_vanilla_preview_archive(embedded_bytes(version.archive), version.label, version.key,
                                        vanilla_supplement_files());
  }
  return std::unexpected("Unsupported Minecraft version '" + std::string(version_key) + "'.");
}

}  // namespace strandel
