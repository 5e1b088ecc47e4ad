/*
 * Builds a profile summary by reading a folder's mods and datapacks, or one picked jar or zip.
 * Results gather in a single ScanState handed from archive to archive, and
 * build_source_profile_summary turns it into counts, lists and warnings at the end. The order
 * matters: archives must be scanned before the runtime identity can fall back on them, the colour
 * check must precede the warning count, and the state is moved from last. Apart from a profile
 * that doesn't exist, the problems handled here become warnings rather than errors.
 */
#include "source_profiles/source_profile_scan.hpp"

#include <fmt/format.h>

#include "common/text.hpp"
#include "platform/archives/mod_files.hpp"
#include "platform/game_folder.hpp"
#include "source_profiles/approved_plan_source.hpp"
#include "source_profiles/archive_metadata.hpp"
#include "vanilla_data/file_access.hpp"
#include "vanilla_data/path_text.hpp"
#include "source_profiles/profile_paths.hpp"
#include "source_profiles/worldgen_inventory.hpp"

namespace strandel {

namespace fs = std::filesystem;

namespace {

// 4 MiB, or 4,194,304 bytes, passed as the limit when the launcher's component file is read.
constexpr std::size_t kMaxComponentFileBytes = 4u << 20;

// What a scan carries from archive to archive.
struct ScanState {
  // Handed to each archive scan and shared by them; the final counts and id lists come from here,
  // not from adding up what the archives hold singly.
  WorldgenInventorySets inventory;
  NativeBiomeColorModes colours;
  std::vector<std::string> warnings;
  std::vector<NativeSourceProfilePreviewSource> preview_sources;
  std::vector<ArchiveMetadata> mod_jars;  // what each scanned mod jar says of itself
  // Parallel to preview_sources: add_preview_source appends to both, with the same key.
  std::vector<PreviewArchiveSource> archives;  // the scanned archives under their source keys
};

constexpr std::string_view kUnknown = "unknown";

// The components the launcher lists for a loader, in the order tried.
constexpr std::pair<std::string_view, std::string_view> kLoaderComponents[] = {
    {"net.neoforged", "neoforge"},
    {"net.minecraftforge", "forge"},
    {"net.fabricmc.fabric-loader", "fabric"},
    {"org.quiltmc.quilt-loader", "quilt"},
};

// The starting point for both identity functions, which overwrite what they find, so a part not
// found still reads "unknown".
NativeRuntimeIdentity unknown_identity() { return {std::string(kUnknown), std::string(kUnknown), std::string(kUnknown)}; }

// Takes the first entry that has both the uid and a string version. A matching entry without a
// usable version is passed over, so a later duplicate can still answer; elements that aren't
// objects are ignored.
std::optional<std::string> component_version(const json& components, std::string_view uid) {
  for (const auto& element : components) {
    if (!element.is_object()) continue;
    auto id = element.find("uid");
    auto version = element.find("version");
    if (id == element.end() || !id->is_string() || id->get_ref<const std::string&>() != uid) continue;
    if (version == element.end() || !version->is_string()) continue;
    return version->get<std::string>();
  }
  return std::nullopt;
}

// What the launcher's component file says; none when there is no such file.
// A file that lists the game but no loader is a vanilla instance.
std::optional<NativeRuntimeIdentity> component_identity(const fs::path& profile, std::vector<std::string>& warnings) {
  auto component_file = runtime_identity_path(profile);
  // Empty means "ask the archives", unlike the unknown identity returned for a broken file below:
  // that is a value, so the archives are not consulted.
  if (!component_file) return std::nullopt;
  auto text = read_file_bytes(*component_file, kMaxComponentFileBytes);
  // Starts out as an error, so a failed read, bad UTF-8 and bad JSON all end in the same warning.
  std::expected<json, std::string> document = std::unexpected(std::string());
  // The reason of a failure is not reported.
  if (text && is_valid_utf8(*text)) document = parse_json(*text);
  if (!document) {
    warnings.push_back("Could not parse runtime identity from " + path_text(*component_file) + ".");
    return unknown_identity();
  }
  // Valid JSON without a components array is treated as an empty list: all parts stay "unknown"
  // and no warning is added.
  json components = json::array();
  if (document->is_object()) {
    auto it = document->find("components");
    if (it != document->end() && it->is_array()) components = *it;
  }
  NativeRuntimeIdentity identity = unknown_identity();
  auto minecraft = component_version(components, "net.minecraft");
  if (minecraft) identity.minecraft_version = *minecraft;
  // The first loader in table order wins, whatever the file's order: a file listing both fabric
  // and neoforge gives "neoforge".
  for (auto [uid, loader] : kLoaderComponents) {
    if (auto version = component_version(components, uid)) {
      identity.loader_id = std::string(loader);
      identity.loader_version = *version;
      return identity;
    }
  }
  // Only the loader id is set here; the loader version remains "unknown".
  if (minecraft) identity.loader_id = "vanilla";
  return identity;
}

// Without a component file the archives speak: the game's client jar names
// its version, a mod jar its loader; a folder whose mod jars all name the
// same loader is made for it. Anything else stays unknown.
NativeRuntimeIdentity archive_identity(const std::vector<ArchiveMetadata>& mod_jars) {
  // Two jars that both say "fabric" give that loader with an unknown game version; "fabric" beside
  // "forge", or a jar naming no loader, leaves everything unknown. The game version is taken only
  // when there is a single jar, and the loader version is never filled.
  NativeRuntimeIdentity identity = unknown_identity();
  if (mod_jars.empty()) return identity;
  const std::string& loader = mod_jars.front().loader;
  for (const auto& jar : mod_jars)
    if (jar.loader.empty() || jar.loader != loader) return identity;
  identity.loader_id = loader;
  if (mod_jars.size() == 1 && mod_jars.front().game_version) identity.minecraft_version = *mod_jars.front().game_version;
  return identity;
}

void add_preview_source(ScanState& state, const fs::path& base, const fs::path& archive, std::string_view kind,
                        WorldgenInventorySets own, ArchiveMetadata metadata) {
  // metadata is read here and moved away only in the last line, so the order of these statements
  // must stay.
  state.preview_sources.push_back(build_preview_source(base, archive, kind, metadata, std::move(own), state.warnings));
  state.archives.push_back({state.preview_sources.back().key, archive});
  // Datapack metadata is not kept, so datapacks have no say in the loader that archive_identity
  // picks.
  if (kind == "mod_jar") state.mod_jars.push_back(std::move(metadata));
}

// For archives known just by path; mods come through scan_mod, which is given an archive already
// open.
void scan_archive(ScanState& state, const fs::path& base, const fs::path& archive, std::string_view kind) {
  auto own = scan_archive_worldgen_inventory(archive, state.inventory, state.colours, state.warnings);
  add_preview_source(state, base, archive, kind, std::move(own), read_archive_metadata(archive));
}

void scan_mod(ScanState& state, const fs::path& base, const fs::path& jar, const SharedZipArchive& zip) {
  // Both the inventory and the metadata are read inside the callback from the one open archive, so
  // the jar isn't opened again by path.
  zip.use([&](const ZipArchive& archive) {
    auto own = scan_archive_worldgen_inventory(jar, archive, state.inventory, state.colours, state.warnings);
    add_preview_source(state, base, jar, "mod_jar", std::move(own), read_archive_metadata(archive));
  });
}

// The mods folder as every area reads it: the mods scanned while open, each
// stray named as skipped with its reason. Answers the number of mods.
std::uint64_t scan_mods_folder(ScanState& state, const fs::path& profile) {
  // Mods are scanned while read_mods_folder runs, so their own warnings come before those for
  // skipped files. Skipped files are left out of the returned count, and a missing folder counts 0
  // without a warning.
  const fs::path folder = selected_or_child_dir(profile, "mods");
  auto mods = read_mods_folder(folder, [&](const fs::path& jar, const std::shared_ptr<const SharedZipArchive>& zip) {
    scan_mod(state, profile, jar, *zip);
  });
  if (!mods) return 0;  // no mods folder
  for (const auto& skipped : mods->skipped)
    state.warnings.push_back(skipped_mod_text(normalize_relative_path(profile, folder / skipped.name), skipped.reason));
  return mods->mods.size();
}


// Made from the path and the counts alone, so the counts must be final before it is called. The
// 1.21.1 is fixed text, not the version found in the profile.
std::string fingerprint_of(const std::string& source_path, const NativeSourceProfileInventoryCounts& c) {
  return fmt::format(
      "profile-summary:1.21.1:{}:mods={}:datapacks={}:resourcepacks={}:configs={}:namespaces={}:dimensions={}"
      ":structures={}:structure_sets={}:density_functions={}:noises={}:biomes={}:template_pools={}",
      source_path, c.mods, c.datapacks, c.resourcepacks, c.configs, c.namespaces, c.dimensions, c.structures,
      c.structure_sets, c.density_functions, c.noises, c.biomes, c.template_pools);
}

// An approved terrain plan needs the orven_vantrel biome colours.
void check_approved_plan_colours(ScanState& state) {
  // Ends quietly both when the lookup fails and when it finds no plan.
  auto plan = resolve_approved_vantrel_plan_source(state.archives);
  if (!plan || !*plan) return;
  // One surface colour under the namespace is enough; the catalogue is not checked for
  // completeness.
  for (const auto& [biome, colour] : state.colours.surface)
    if (biome.starts_with("orven_vantrel:")) return;
  state.warnings.push_back(
      "ORVEN_VANTREL_SOURCE_INVALID: Approved Vantrel preview requires the orven_vantrel biome colour catalogue; "
      "catalogue colours are missing.");
}

}  // namespace

// Looks in the folder itself, its parent and its grandparent, and takes the nearest hit. For
// /i/pack/.minecraft that means .minecraft, then pack, then i; for a file the search starts at the
// folder holding it. The cache signature uses it too, so a change here shifts what both of them
// see.
std::optional<fs::path> runtime_identity_path(const fs::path& profile) {
  std::optional<fs::path> folder = path_is_directory(profile) ? std::optional(profile) : parent_of(profile);
  for (int level = 0; level < 3 && folder; ++level) {
    fs::path candidate = *folder / "mmc-pack.json";
    if (path_is_regular_file(candidate)) return candidate;
    folder = parent_of(*folder);
  }
  return std::nullopt;
}

std::expected<NativeSourceProfileSummary, std::string> build_source_profile_summary(std::string_view profile_path) {
  const fs::path profile = resolve_profile_path(profile_path);
  const std::string source_path = path_text(profile);
  if (!path_exists(profile)) return std::unexpected(missing_profile_text(profile));

  NativeSourceProfileSummary summary;
  summary.schema = std::string(kSourceProfileSummarySchema);
  const bool folder = path_is_directory(profile);
  summary.source_kind = folder ? NativeSourceProfileKind::directory : NativeSourceProfileKind::file;
  auto name = file_name_of(profile);
  summary.profile_name = name && !name->empty() ? lossy_utf8(*name) : "Imported source profile";
  // A launcher instance goes by the name its launcher shows, not ".minecraft".
  if (auto cfg = folder ? instance_cfg_of(profile) : std::nullopt) {
    // A blank name is ignored and the folder's name stays. Trimming serves just this test; the
    // name is stored with its spaces.
    auto shown = instance_cfg_value(*cfg, "name");
    if (shown && !trim_white_space(*shown).empty()) summary.profile_name = lossy_utf8(*shown);
  }

  ScanState state;
  // Read before the scan, so its warning comes first in the list; the fallback has to wait until
  // the mod jars are known.
  auto from_component_file = component_identity(profile, state.warnings);
  auto& counts = summary.inventory;

  if (folder) {
    const auto zips = collect_files_with_extensions(selected_or_child_dir(profile, "datapacks"), {"zip"});
    counts.datapacks = zips.size();
    counts.resourcepacks = collect_files_with_extensions(selected_or_child_dir(profile, "resourcepacks"), {"zip"}).size();
    counts.configs = count_folder_entries(selected_or_child_dir(profile, "config"), true);
    // Mods go before datapacks, which fixes the order of preview sources and of warnings.
    counts.mods = scan_mods_folder(state, profile);
    for (const auto& zip : zips) scan_archive(state, profile, zip, "datapack_zip");
  } else {
    auto extension = extension_of(profile);
    // A file with no extension, or one other than jar or zip, adds no archive but still gets a
    // summary, with its mod and datapack counts at 0.
    if (extension && is_valid_utf8(*extension)) {
      const fs::path base = parent_of(profile).value_or(fs::path());
      if (equals_ignoring_ascii_case(*extension, "jar")) {
        // A jar picked alone is a mod only where a mods folder would take
        // it as one: a jar cut short is neither counted nor layered.
        if (auto mod = open_mod_file(profile)) {
          counts.mods = 1;
          scan_mod(state, base, profile, **mod);
        } else {
          state.warnings.push_back(skipped_mod_text(normalize_relative_path(base, profile), mod.error()));
        }
      } else if (equals_ignoring_ascii_case(*extension, "zip")) {
        counts.datapacks = 1;
        scan_archive(state, base, profile, "datapack_zip");
      }
    }
  }

  // An identity from the component file wins even if it is all "unknown"; the archives count only
  // when there was no such file.
  summary.runtime_identity = from_component_file.value_or(archive_identity(state.mod_jars));
  const auto& inventory = state.inventory;
  counts.namespaces = inventory.namespaces.size();
  counts.dimensions = inventory.dimensions.size();
  counts.structures = inventory.structures.size();
  counts.structure_sets = inventory.structure_sets.size();
  counts.density_functions = inventory.density_functions.size();
  counts.noises = inventory.noises.size();
  counts.biomes = inventory.biomes.size();
  counts.template_pools = inventory.template_pools.size();
  counts.preview_sources = counts.mods + counts.datapacks;

  check_approved_plan_colours(state);
  // Taken after the colour check, the last step that can add a warning.
  counts.warnings = state.warnings.size();

  summary.source_path = source_path;
  summary.fingerprint = fingerprint_of(source_path, counts);
  summary.preview_sources = std::move(state.preview_sources);
  summary.worldgen.structures.assign(inventory.structures.begin(), inventory.structures.end());
  summary.worldgen.structure_sets.assign(inventory.structure_sets.begin(), inventory.structure_sets.end());
  summary.worldgen.template_pools.assign(inventory.template_pools.begin(), inventory.template_pools.end());
  // Only the rules are copied, in the container's order; the set ids they are keyed by are
  // dropped.
  for (const auto& [set_id, rule] : inventory.placement_rules) summary.worldgen.placement_rules.push_back(rule);
  // Must come before the next line, which moves the colours out of the state and would leave
  // nothing to copy.
  summary.biome_colors = state.colours.surface;
  summary.biome_color_modes = std::move(state.colours);
  summary.warnings = std::move(state.warnings);
  return summary;
}

}  // namespace strandel
