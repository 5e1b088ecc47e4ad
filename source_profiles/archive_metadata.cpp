/*
 * Gathers an archive's version, loader and, for a game client jar, game version from text entries
 * inside it. The manifest is read first and its version wins; then a chain of metadata files is
 * tried, and the first readable one settles the loader. The version found there is held apart and
 * used only when the manifest gave none. Failures are not reported: whatever cannot be read or
 * parsed leaves its fields unset.
 */
#include "source_profiles/archive_metadata.hpp"

#include <toml++/toml.h>

#include "common/json.hpp"
#include "vanilla_data/path_text.hpp"
#include "platform/archives/zip_archive.hpp"

namespace strandel {

namespace {

constexpr std::string_view kVersionPrefix = "Implementation-Version:";

// An entry that cannot be read counts as absent, which lets the chain in read_archive_metadata
// move on to the next file.
std::optional<std::string> entry_text(const ZipArchive& archive, std::string_view name) {
  auto index = archive.find_entry(name);
  if (!index) return std::nullopt;
  auto text = archive.read_text(*index, kMaxArchiveEntryBytes);
  if (!text) return std::nullopt;
  return std::move(*text);
}

// The first "Implementation-Version:" line with a value; lines are not joined.
std::optional<std::string> manifest_version(std::string_view text) {
  while (!text.empty()) {
    std::size_t end = text.find('\n');
    std::string_view line = text.substr(0, end);
    // Without a newline the rest of the text is the last line, and clearing `text` ends the loop
    // after it.
    text = end == std::string_view::npos ? std::string_view{} : text.substr(end + 1);
    if (end != std::string_view::npos && line.ends_with('\r')) line.remove_suffix(1);
    if (!line.starts_with(kVersionPrefix)) continue;
    std::string_view value = trim_unicode_white_space(line.substr(kVersionPrefix.size()));
    // A line with a blank value does not end the search; a later line may still supply one.
    if (!value.empty()) return std::string(value);
  }
  return std::nullopt;
}

// Accepts null for "no such value". Only a leading "${" marks a placeholder: "${version}" is
// dropped, "1.0-${build}" is kept.
std::optional<std::string> usable_version(const std::string* value) {
  if (!value || value->empty() || value->starts_with("${")) return std::nullopt;
  return *value;
}

// Follows the keys one level at a time; a missing key, a non-object on the way or a final value
// that is no string gives nothing.
std::optional<std::string> json_text(const json& value, std::initializer_list<std::string_view> path) {
  const json* at = &value;
  for (auto key : path) {
    if (!at->is_object()) return std::nullopt;
    auto it = at->find(std::string(key));
    if (it == at->end()) return std::nullopt;
    at = &*it;
  }
  return at->is_string() ? usable_version(at->get_ptr<const std::string*>()) : std::nullopt;
}

// A Forge-style mods.toml: the first mod's version, and whether a mod
// depends on "neoforge" (NeoForge for 1.20.1 still wrote mods.toml).
void read_mods_toml(std::string_view text, bool neoforge_file, ArchiveMetadata& out,
                    std::optional<std::string>& declared) {
  // Set before parsing, so a file with broken TOML still names its loader and merely declares no
  // version.
  out.loader = neoforge_file ? "neoforge" : "forge";
  toml::table table;
  try {
    table = toml::parse(text);
  } catch (const toml::parse_error&) {
    return;
  }
  if (auto* mods = table["mods"].as_array(); mods && !mods->empty()) {
    if (auto* first = mods->front().as_table()) {
      if (auto* version = first->get_as<std::string>("version")) declared = usable_version(&version->get());
    }
  }
  if (auto* dependencies = table["dependencies"].as_table()) {
    // Each member is a list of dependencies kept under one mod's name. A single "neoforge" entry
    // in any list turns "forge" into "neoforge", and nothing turns it back.
    for (auto& [mod, list] : *dependencies) {
      auto* array = list.as_array();
      if (!array) continue;
      for (auto& dependency : *array) {
        auto* entry = dependency.as_table();
        auto* id = entry ? entry->get_as<std::string>("modId") : nullptr;
        if (id && id->get() == "neoforge") out.loader = "neoforge";
      }
    }
  }
}

}  // namespace

ArchiveMetadata read_archive_metadata(const std::filesystem::path& path) {
  auto archive = ZipArchive::open_file(path);
  return archive ? read_archive_metadata(*archive) : ArchiveMetadata{};
}

ArchiveMetadata read_archive_metadata(const ZipArchive& archive) {
  ArchiveMetadata out;
  if (auto manifest = entry_text(archive, "META-INF/MANIFEST.MF")) out.version = manifest_version(*manifest);

  std::optional<std::string> declared;
  // The order decides for archives with several of these files: neoforge.mods.toml beats
  // mods.toml, and Quilt's file beats Fabric's.
  if (auto text = entry_text(archive, "META-INF/neoforge.mods.toml")) {
    read_mods_toml(*text, true, out, declared);
  } else if (auto text = entry_text(archive, "META-INF/mods.toml")) {
    read_mods_toml(*text, false, out, declared);
  } else if (auto text = entry_text(archive, "quilt.mod.json")) {
    out.loader = "quilt";
    if (auto document = parse_json(*text)) declared = json_text(*document, {"quilt_loader", "version"});
  } else if (auto text = entry_text(archive, "fabric.mod.json")) {
    out.loader = "fabric";
    if (auto document = parse_json(*text)) declared = json_text(*document, {"version"});
  } else if (auto text = entry_text(archive, "version.json")) {
    // The game's client jar; its version.json names the build's world version too.
    auto document = parse_json(*text);
    // Other archives may carry a version.json too, so without "world_version" and a usable "id"
    // the loader stays empty.
    if (document && document->is_object() && document->contains("world_version")) {
      if (auto id = json_text(*document, {"id"})) {
        out.loader = "vanilla";
        out.game_version = id;
        declared = id;
      }
    }
  }
  if (!out.version) out.version = std::move(declared);
  return out;
}

}  // namespace strandel
