/*
 * Finds the one jar of a source profile that holds the Brelloc config and returns the parsed
 * config with the jar's name. load_brelloc_profile_config turns the profile path into candidate
 * jars, probes each for the entry and accepts exactly one match. It then passes that jar to
 * config_from_archive, which opens it afresh, parses the entry and checks its outline. Every
 * failure comes back as a message, and the first one ends the work.
 */
#include "source_profiles/brelloc_profile.hpp"

#include <array>
#include <vector>

#include "vanilla_data/file_access.hpp"
#include "vanilla_data/path_text.hpp"
#include "source_profiles/profile_paths.hpp"
#include "platform/archives/zip_archive.hpp"

namespace strandel {

namespace fs = std::filesystem;

namespace {

// outline_fault walks the groups in this order, so of several missing groups the earliest listed
// is the one reported.
constexpr std::array<std::string_view, 7> kGroups{"peaks", "summitBand", "rangeVariation", "gorges",
                                                  "belt",  "surface",    "limits"};

// Falls back to the whole path when there is no file name. The lossy conversion lets a name that
// is not valid UTF-8 still appear in messages and JSON.
std::string archive_name_of(const fs::path& jar) {
  auto name = file_name_of(jar);
  return name ? lossy_utf8(*name) : path_text(jar);
}

std::vector<fs::path> candidate_jars(const fs::path& profile) {
  if (path_is_regular_file(profile)) {
    auto extension = extension_of(profile);
    // A profile that is itself a file must have the extension "jar" in any letter case, such as
    // "JAR". Any other file yields no candidates, which the loader reports as a profile without a
    // matching jar.
    if (extension && extension->size() == 3 && is_valid_utf8(*extension) && equals_ignoring_ascii_case(*extension, "jar"))
      return {profile};
    return {};
  }
  return collect_files_with_extensions(selected_or_child_dir(profile, "mods"), {"jar"});
}

// The first outline fault, or nothing.
std::optional<std::string> outline_fault(const json& document) {
  if (!document.is_object()) return "Brelloc config must be a JSON object.";
  auto schema = document.find("_schema");
  if (schema == document.end() || !schema->is_string() || schema->get_ref<const std::string&>() != kBrellocConfigSchema)
    return "Brelloc config must declare schema " + std::string(kBrellocConfigSchema) + ".";
  for (std::string_view group : kGroups) {
    auto it = document.find(group);
    if (it == document.end() || !it->is_object()) return "Brelloc config group '" + std::string(group) + "' is missing.";
    // json objects iterate in ascending key order.
    for (const auto& [key, value] : it->items()) {
      // Keys such as "_note" or "height_doc" may hold any type. Every other value in a group must
      // be a number: "height": "12" under "peaks" is refused as 'peaks.height'. Unknown members
      // outside the listed groups are not looked at.
      if (key.starts_with('_') || key.ends_with("_doc")) continue;
      if (!value.is_number())
        return "Brelloc value '" + std::string(group) + "." + key + "' must be numeric.";
    }
  }
  return std::nullopt;
}

}  // namespace

json brelloc_profile_config_json(const NativeBrellocProfileConfig& config) {
  return json{{"archiveName", config.archive_name}, {"config", config.config}};
}

std::expected<json, std::string> config_from_archive(const fs::path& jar) {
  const std::string jar_text = path_text(jar);
  auto archive = ZipArchive::open_file(jar);
  if (!archive) {
    // Separates a file that would not open from one that opened but is no archive.
    if (!archive.error().file_opened) return std::unexpected("Could not open " + jar_text + ": " + archive.error().message);
    return std::unexpected("Could not read " + jar_text + " as a JAR: " + archive.error().message);
  }
  const std::string entry_failure = "Could not read " + std::string(kBrellocConfigEntry) + " from " + jar_text + ": ";
  auto index = archive->find_entry(kBrellocConfigEntry);
  if (!index) return std::unexpected(entry_failure + "file not found");
  auto bytes = archive->read_bytes(*index, kMaxBrellocConfigBytes);
  if (!bytes) return std::unexpected(entry_failure + bytes.error().message);
  // Uses the same byte limit as the read above, and caps nesting at 64 levels.
  auto document = parse_json(*bytes, JsonLimits{kMaxBrellocConfigBytes, 64});
  if (!document)
    return std::unexpected("Could not parse " + std::string(kBrellocConfigEntry) + " from " + jar_text + ": " +
                           document.error());
  // Each fault is a full sentence, so the source can follow it as a second one.
  if (auto fault = outline_fault(*document)) return std::unexpected(*fault + " Source: " + jar_text + ".");
  return document;
}

std::expected<NativeBrellocProfileConfig, std::string> load_brelloc_profile_config(std::string_view profile_path) {
  // A path of white space alone counts as no profile being loaded.
  const std::string_view trimmed = trim_unicode_white_space(profile_path);
  if (trimmed.empty())
    return std::unexpected(std::string("Load a source profile containing orven_worldgen before opening Brelloc."));
  const fs::path profile = resolve_profile_path(trimmed);
  if (!path_exists(profile))
    return std::unexpected("The active source profile no longer exists: " + path_text(profile) + ".");

  std::vector<fs::path> matches;
  const std::string_view entry[] = {kBrellocConfigEntry};
  for (const auto& jar : candidate_jars(profile)) {
    auto fd = open_read_only(jar);
    // A jar that cannot be opened stops the load, while one that is no archive is skipped below.
    // Passing over it could hide the config or a second copy.
    if (!fd) return std::unexpected("Could not open " + path_text(jar) + ": " + system_error_text(fd.error()));
    // Most jars of a large mods folder are ruled out without parsing them.
    if (auto mentions = central_directory_mentions(fd->get(), entry); mentions && !(*mentions)[0]) continue;
    auto archive = ZipArchive::open_descriptor(std::move(*fd));
    if (!archive) continue;  // not a readable archive
    auto index = archive->find_entry(kBrellocConfigEntry);
    // The loop does not stop at the first match, because duplicates have to be found and named.
    if (index && archive->can_open(*index)) matches.push_back(jar);
  }
  if (matches.empty())
    return std::unexpected("The active source profile contains no JAR with " + std::string(kBrellocConfigEntry) + ".");
  if (matches.size() > 1) {
    std::string names;
    for (std::size_t i = 0; i < matches.size(); ++i) {
      if (i > 0) names += ", ";
      names += archive_name_of(matches[i]);
    }
    return std::unexpected("The active source profile contains multiple Brelloc configs: " + names +
                           ". Keep exactly one orven_worldgen JAR active.");
  }
  // The jar is opened again by path, so this can still fail after a successful probe. The message
  // already names the jar and is passed on unchanged.
  auto config = config_from_archive(matches.front());
  if (!config) return std::unexpected(config.error());
  return NativeBrellocProfileConfig{archive_name_of(matches.front()), std::move(*config)};
}

}  // namespace strandel
