/*
 * Turns a profile summary into compact JSON and back. Writing fills an ordered JSON tree member by
 * member and dumps it; reading parses the text into a record value, resolves the fields through a
 * table of names and fills the struct one field at a time, stopping at the first error. The
 * readers address fields by their position in that table, so a table and the indexes used after it
 * must change together. Apart from the inventory counts, whose names serve both directions, the
 * writer spells its keys separately, and a renamed key must be changed in both places.
 */
#include "source_profiles/source_profile_summary.hpp"

namespace strandel {

namespace {

// The map's keys are unique and sorted already: appended directly, since
// ordered_json's operator[] searches the members one by one.
ordered_json text_map_json(const OrderedTextMap& map) {
  ordered_json out = ordered_json::object();
  // Reaches the vector of pairs behind ordered_json's object type, which is what offers reserve
  // and emplace_back. This path does no duplicate check, so it suits only a source whose keys
  // cannot repeat.
  auto& members = out.get_ref<ordered_json::object_t&>();
  members.reserve(map.size());
  for (const auto& [key, value] : map) members.emplace_back(key, value);
  return out;
}

std::expected<NativeRuntimeIdentity, std::string> read_runtime_identity(const RecordValue& value) {
  static constexpr std::array<std::string_view, 3> names{"minecraftVersion", "loaderId", "loaderVersion"};
  auto fields = record_fields(value, "struct NativeRuntimeIdentity", names);
  if (!fields) return std::unexpected(fields.error());
  NativeRuntimeIdentity out;
  std::string error;
  // The chain stops at the first field that fails, so error still holds that field's message when
  // it is returned, and the partly filled record is dropped.
  const bool read = record_read(*(*fields)[0], record_string, out.minecraft_version, error) &&
                    record_read(*(*fields)[1], record_string, out.loader_id, error) &&
                    record_read(*(*fields)[2], record_string, out.loader_version, error);
  if (!read) return std::unexpected(error);
  return out;
}

// Entry i names the count that count_fields returns at position i, for example 7 is structureSets
// and structure_sets. All the counts share one type, so swapping two entries on one side still
// compiles but stores values under the wrong keys.
constexpr std::array<std::string_view, 14> kCountNames{
    "mods",       "datapacks",        "resourcepacks", "configs", "namespaces",    "dimensions",     "structures",
    "structureSets", "densityFunctions", "noises",     "biomes",  "templatePools", "previewSources", "warnings"};

// The fourteen counts in key order (const or not with the record).
template <class Counts>
auto count_fields(Counts& c) {
  // The element type follows the argument: pointers to const for the writer's const summary, plain
  // pointers for the reader that fills a record. They point into c, so the array must not outlive
  // it.
  return std::array{&c.mods,       &c.datapacks,      &c.resourcepacks,     &c.configs, &c.namespaces,
                    &c.dimensions, &c.structures,     &c.structure_sets,    &c.density_functions,
                    &c.noises,     &c.biomes,         &c.template_pools,    &c.preview_sources, &c.warnings};
}

std::expected<NativeSourceProfileInventoryCounts, std::string> read_counts(const RecordValue& value) {
  auto fields = record_fields(value, "struct NativeSourceProfileInventoryCounts", kCountNames);
  if (!fields) return std::unexpected(fields.error());
  NativeSourceProfileInventoryCounts out;
  auto targets = count_fields(out);
  std::string error;
  for (std::size_t i = 0; i < targets.size(); ++i)
    if (!record_read(*(*fields)[i], record_u64, *targets[i], error)) return std::unexpected(error);
  return out;
}

std::expected<NativeBiomeColorModes, std::string> read_colour_modes(const RecordValue& value) {
  static constexpr std::array<std::string_view, 4> names{"surface", "grass", "foliage", "water"};
  auto fields = record_fields(value, "struct NativeBiomeColorModes", names);
  if (!fields) return std::unexpected(fields.error());
  NativeBiomeColorModes out;
  std::string error;
  const bool read = record_read(*(*fields)[0], record_string_map, out.surface, error) &&
                    record_read(*(*fields)[1], record_string_map, out.grass, error) &&
                    record_read(*(*fields)[2], record_string_map, out.foliage, error) &&
                    record_read(*(*fields)[3], record_string_map, out.water, error);
  if (!read) return std::unexpected(error);
  return out;
}

// Accepts exactly the two texts that source_kind_text writes, letter case included. Another string
// is an error that quotes it, so "Directory" fails.
std::expected<NativeSourceProfileKind, std::string> read_kind(const RecordValue& value) {
  auto text = record_string(value);
  if (!text) return std::unexpected(text.error());
  if (*text == "directory") return NativeSourceProfileKind::directory;
  if (*text == "file") return NativeSourceProfileKind::file;
  return std::unexpected("unknown variant `" + *text + "`, expected `directory` or `file`");
}

}  // namespace

std::string_view source_kind_text(NativeSourceProfileKind kind) {
  // Whatever is not directory is written as file. A new enumerator needs its own text here and a
  // matching branch in read_kind, or it would come back as file.
  return kind == NativeSourceProfileKind::directory ? "directory" : "file";
}

std::string dump_compact(const ordered_json& value) {
  // An indent of -1 puts everything on one line and false keeps non-ASCII text unescaped. The
  // replace handler writes U+FFFD for invalid UTF-8, where the default handler would throw; such
  // text therefore does not read back byte for byte.
  return value.dump(-1, ' ', false, ordered_json::error_handler_t::replace);
}

ordered_json source_profile_summary_json(const NativeSourceProfileSummary& summary) {
  ordered_json out = ordered_json::object();
  // ordered_json keeps insertion order, so moving one of these assignments changes the text
  // written, even though the reader looks the keys up by name.
  out["schema"] = summary.schema;
  out["profileName"] = summary.profile_name;
  out["sourcePath"] = summary.source_path;
  out["sourceKind"] = source_kind_text(summary.source_kind);
  out["fingerprint"] = summary.fingerprint;
  // A braced list made only of pairs that start with a string becomes a JSON object rather than an
  // array of arrays.
  out["runtimeIdentity"] = ordered_json{{"minecraftVersion", summary.runtime_identity.minecraft_version},
                                        {"loaderId", summary.runtime_identity.loader_id},
                                        {"loaderVersion", summary.runtime_identity.loader_version}};
  ordered_json counts = ordered_json::object();
  auto values = count_fields(summary.inventory);
  for (std::size_t i = 0; i < kCountNames.size(); ++i) counts[std::string(kCountNames[i])] = *values[i];
  out["inventory"] = std::move(counts);
  ordered_json sources = ordered_json::array();
  for (const auto& source : summary.preview_sources) sources.push_back(preview_source_json(source));
  out["previewSources"] = std::move(sources);
  out["worldgen"] = worldgen_catalog_json(summary.worldgen);
  out["biomeColors"] = text_map_json(summary.biome_colors);
  out["biomeColorModes"] = ordered_json{{"surface", text_map_json(summary.biome_color_modes.surface)},
                                        {"grass", text_map_json(summary.biome_color_modes.grass)},
                                        {"foliage", text_map_json(summary.biome_color_modes.foliage)},
                                        {"water", text_map_json(summary.biome_color_modes.water)}};
  out["warnings"] = ordered_json(summary.warnings);
  return out;
}

std::string write_source_profile_summary(const NativeSourceProfileSummary& summary) {
  return dump_compact(source_profile_summary_json(summary));
}

std::expected<NativeSourceProfileSummary, std::string> read_source_profile_summary(const RecordValue& value) {
  static constexpr std::array<std::string_view, 12> names{
      "schema",    "profileName",    "sourcePath", "sourceKind",  "fingerprint",     "runtimeIdentity",
      "inventory", "previewSources", "worldgen",   "biomeColors", "biomeColorModes", "warnings"};
  auto fields = record_fields(value, "struct NativeSourceProfileSummary", names);
  if (!fields) return std::unexpected(fields.error());
  const auto& f = *fields;
  NativeSourceProfileSummary out;
  std::string error;
  // Binds the element reader, giving record_list the one-argument form that record_read takes.
  auto sources = [](const RecordValue& v) { return record_list(v, read_preview_source); };
  // The indexes follow the names table above: 3 is sourceKind, 10 is biomeColorModes. Inserting a
  // name in the middle shifts each index after it.
  const bool read = record_read(*f[0], record_string, out.schema, error) &&
                    record_read(*f[1], record_string, out.profile_name, error) &&
                    record_read(*f[2], record_string, out.source_path, error) &&
                    record_read(*f[3], read_kind, out.source_kind, error) &&
                    record_read(*f[4], record_string, out.fingerprint, error) &&
                    record_read(*f[5], read_runtime_identity, out.runtime_identity, error) &&
                    record_read(*f[6], read_counts, out.inventory, error) &&
                    record_read(*f[7], sources, out.preview_sources, error) &&
                    record_read(*f[8], read_worldgen_catalog, out.worldgen, error) &&
                    record_read(*f[9], record_string_map, out.biome_colors, error) &&
                    record_read(*f[10], read_colour_modes, out.biome_color_modes, error) &&
                    record_read(*f[11], record_string_list, out.warnings, error);
  if (!read) return std::unexpected(error);
  return out;
}

// Malformed JSON and a wrong record shape both come back as a plain message, so a caller cannot
// tell them apart by type. The schema text is stored as found and is not compared with
// kSourceProfileSummarySchema.
std::expected<NativeSourceProfileSummary, std::string> read_source_profile_summary(std::string_view text) {
  auto value = parse_record_json(text);
  if (!value) return std::unexpected(value.error());
  return read_source_profile_summary(*value);
}

}  // namespace strandel
