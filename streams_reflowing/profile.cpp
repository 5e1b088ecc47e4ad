/*
 * Turns a profile path into one record of the installed mod: the jar that carries it, its version,
 * the fingerprints and the configuration's current values. inspect_profile drives the work:
 * resolve_profile_root walks the mods folder and hands open jars to scan_jar, then the single
 * match and the configuration file are hashed and read. Failures travel as text ready to show,
 * while an absent mod or configuration file is a normal result told through `available` and the
 * warnings. profile_json reshapes the record for the page.
 */
#include "streams_reflowing/profile.hpp"

#include <fcntl.h>
#include <unistd.h>

#include <algorithm>

#include <fmt/format.h>

#include "common/hash.hpp"
#include "common/text.hpp"
#include "platform/file_digest.hpp"
#include "platform/files.hpp"
#include "platform/game_folder.hpp"
#include "platform/system_error.hpp"
#include "vanilla_data/file_access.hpp"
#include "vanilla_data/path_text.hpp"
#include "platform/archives/zip_archive.hpp"
#include "streams_reflowing/settings.hpp"
#include "streams_reflowing/toml_values.hpp"

namespace strandel::streams_reflowing {

namespace fs = std::filesystem;

namespace {

std::string file_name_text(const fs::path& path) { return lossy_utf8(path.filename().native()); }

// One jar whose metadata lists the mod; `version` is "unknown" when the metadata gives no string
// version.
struct JarMatch {
  fs::path path;
  std::string version;
};

// Whether the open jar is the mod, and which version its metadata names.
std::expected<std::optional<JarMatch>, std::string> scan_jar(const fs::path& jar, const ZipArchive& archive) {
  const std::string shown = path_text(jar);
  auto index = archive.find_entry(kMetadataEntry);
  // Without this entry the jar is simply some other file, so the answer is "no match" and not a
  // failure.
  if (!index) return std::nullopt;
  auto text = archive.read_text(*index, kMaxMetadataBytes);
  if (!text) {
    // An entry that cannot be opened at all (unsupported method, encrypted) is not the mod's.
    if (!text.error().opened) return std::nullopt;
    return std::unexpected("Could not read NeoForge metadata from " + shown + ": " + text.error().message);
  }
  auto document = parse_toml(*text);
  // Metadata that does not parse could belong to the mod, so it counts as a failure, which ends
  // the whole inspection, and not as "no match".
  if (!document) return std::unexpected("Could not parse NeoForge metadata from " + shown + ": " + document.error());
  const toml::array* mods = document->get_as<toml::array>("mods");
  if (!mods) return std::nullopt;
  for (const auto& element : *mods) {
    const toml::table* mod = element.as_table();
    if (!mod) continue;
    const auto* id = mod->get_as<std::string>("modId");
    // The id has to match exactly, case included. The first such element decides, so a jar that
    // lists the id twice still yields one match.
    if (!id || id->get() != kModId) continue;
    const auto* version = mod->get_as<std::string>("version");
    // The version is passed on as written in the metadata; a placeholder in that text would not be
    // resolved here.
    return JarMatch{jar, version ? version->get() : std::string("unknown")};
  }
  return std::nullopt;
}

// The jar given as the profile: no reading of a mods folder vouched for it.
std::expected<std::optional<JarMatch>, std::string> scan_profile_jar(const fs::path& jar) {
  auto archive = ZipArchive::open_file(jar);
  if (!archive) {
    if (!archive.error().file_opened) return std::unexpected("Could not open " + path_text(jar) + ": " + archive.error().message);
    return std::unexpected("Could not read " + path_text(jar) + " as a JAR: " + archive.error().message);
  }
  return scan_jar(jar, *archive);
}

}  // namespace

// A jar path and a folder path take different routes. For a jar, its own parent folder becomes the
// game folder, and `visit` is not called, so the caller has to open that jar itself. For a folder,
// `visit` sees the jars while they are open.
std::expected<ProfileRoot, std::string> resolve_profile_root(const fs::path& profile_path, const ModArchiveVisit& visit) {
  if (path_is_regular_file(profile_path)) {
    if (!is_mod_file_name(profile_path)) return std::unexpected(std::string("profile path must be a directory or mod JAR"));
    return ProfileRoot{profile_path.parent_path(), {profile_path}, {}};
  }
  if (!path_is_directory(profile_path))
    return std::unexpected("profile path does not exist: " + path_text(profile_path));

  // The game folder as every area finds it: its mods/ and config/ are read.
  ProfileRoot root;
  root.game_folder = find_game_folder(profile_path).game;

  // No mods folder: no candidates.
  if (auto mods = read_mods_folder(root.game_folder / "mods", visit)) {
    root.candidate_jars = std::move(mods->mods);
    root.skipped = std::move(mods->skipped);
  }
  return root;
}

// The prefix and hex form have to stay equal to what sha256_file returns, or fingerprints of
// memory and of disk could no longer be compared.
std::string fingerprint_of(std::string_view bytes) { return "sha256:" + to_hex(sha256(bytes)); }

std::expected<std::string, std::string> sha256_file(const fs::path& path) {
  // Opened here so that a failure to open and a failure to read keep their own texts.
  UniqueFd fd(::open(path.c_str(), O_RDONLY | O_CLOEXEC));
  if (!fd) return std::unexpected("Could not open " + path_text(path) + ": " + system_error_text(errno));
  auto digest = sha256_of_fd(fd.get());
  if (!digest) return std::unexpected("Could not read " + path_text(path) + ": " + system_error_text(digest.error()));
  return "sha256:" + to_hex(digest->sha256);
}

// Checks the encoding before any parsing, so bytes that are not UTF-8 get their own text instead
// of a parser message.
std::expected<std::string, std::string> read_config_text(const fs::path& path) {
  auto bytes = read_file_bytes(path, kMaxConfigBytes);
  if (!bytes) return std::unexpected("Could not read " + path_text(path) + ": " + system_error_text(bytes.error()));
  if (!is_valid_utf8(*bytes)) return std::unexpected("Could not read " + path_text(path) + ": " + kInvalidUtf8Text);
  return std::move(*bytes);
}

// Looks up each known setting by name anywhere in the table tree, whatever section it sits in. A
// setting the file lacks is left out of the result, with no default put in; one found twice fails
// the whole read.
std::expected<ConfigValues, std::string> config_values(const fs::path& config_file) {
  auto text = read_config_text(config_file);
  if (!text) return std::unexpected(text.error());
  auto document = parse_toml(*text);
  if (!document) return std::unexpected("Could not parse " + path_text(config_file) + ": " + document.error());
  ConfigValues values;
  // These pointers lead into `document`, so they are valid only while it lives. The vector is
  // emptied for each setting and its storage reused.
  std::vector<const toml::node*> found;
  for (const auto& setting : setting_specs()) {
    const char* name = setting.name;
    found.clear();
    find_toml_value(*document, name, found);
    if (found.size() > 1) return std::unexpected(std::string("Streams Reflowing config contains duplicate setting ") + name);
    // Every TOML value has a JSON form, so no conversion can fail here.
    if (found.size() == 1) values.emplace(name, toml_to_json(*found.front()));
  }
  return values;
}

// Three outcomes: an error for a failed scan, read or hash and for several matching jars; a record
// with `available` false when no jar matches; a full record for exactly one match.
std::expected<StreamsReflowingProfile, std::string> inspect_profile(const fs::path& profile_path) {
  // Every candidate is examined, also after a match; the first failure ends
  // the inspection.
  std::vector<JarMatch> matches;
  std::optional<std::string> failure;
  // Keeps the first failure and drops what comes after it, so the text reported does not change
  // with later jars.
  auto examine = [&](std::expected<std::optional<JarMatch>, std::string> match) {
    if (failure) return;
    if (!match) failure = std::move(match.error());
    else if (*match) matches.push_back(std::move(**match));
  };
  // Once a failure is stored, the remaining jars are still visited but no longer scanned.
  auto root = resolve_profile_root(profile_path, [&](const fs::path& jar, const std::shared_ptr<const SharedZipArchive>& zip) {
    if (!failure) examine(zip->use([&](const ZipArchive& archive) { return scan_jar(jar, archive); }));
  });
  if (!root) return std::unexpected(root.error());
  // A jar given as the profile never went through the visitor above, so it is scanned here; for a
  // folder this step is skipped. No jar is examined twice.
  if (path_is_regular_file(profile_path)) examine(scan_profile_jar(profile_path));
  if (failure) return std::unexpected(std::move(*failure));

  StreamsReflowingProfile profile;
  for (const auto& skipped : root->skipped) profile.warnings.push_back(skipped_mod_text("mods/" + skipped.name, skipped.reason));
  // No match is not an error: the warnings about skipped files still reach the caller.
  if (matches.empty()) return profile;
  // With two matches there is no telling which one the game would use, so the text names them all,
  // as in "a.jar, b.jar".
  if (matches.size() > 1) {
    std::string names;
    for (const auto& match : matches) names += (names.empty() ? "" : ", ") + file_name_text(match.path);
    return std::unexpected("The active profile contains multiple Streams Reflowing JARs: " + names);
  }

  const JarMatch& match = matches.front();
  const fs::path config = root->game_folder / "config" / kConfigFileName;
  if (path_is_regular_file(config)) {
    auto fingerprint = sha256_file(config);
    if (!fingerprint) return std::unexpected(fingerprint.error());
    auto values = config_values(config);
    if (!values) return std::unexpected(values.error());
    profile.config_path = path_text(config);
    profile.config_fingerprint = std::move(*fingerprint);
    profile.values = std::move(*values);
    profile.config_file = config;
  } else {
    // The mod counts as available without its configuration; the values stay empty and both
    // configuration paths stay unset.
    profile.warnings.emplace_back(kMissingConfigWarning);
  }
  auto jar_fingerprint = sha256_file(match.path);
  if (!jar_fingerprint) return std::unexpected(jar_fingerprint.error());
  // Set only after the last step that can fail, so a record marked available has its jar
  // fingerprint too.
  profile.available = true;
  profile.archive_name = file_name_text(match.path);
  profile.archive_path = path_text(match.path);
  profile.archive_file = match.path;
  profile.version = match.version;
  profile.jar_fingerprint = std::move(*jar_fingerprint);
  return profile;
}

ordered_json profile_json(const StreamsReflowingProfile& profile) {
  // Unset members are written as null, so the page finds the same keys in every record.
  auto text_or_null = [](const std::optional<std::string>& text) { return text ? ordered_json(*text) : ordered_json(nullptr); };
  // Made an object up front: a default JSON value is null, and an empty map would then reach the
  // page as null instead of {}.
  ordered_json values = ordered_json::object();
  for (const auto& [name, value] : profile.values) values[name] = value;
  return ordered_json{
      {"available", profile.available},
      {"archiveName", text_or_null(profile.archive_name)},
      {"archivePath", text_or_null(profile.archive_path)},
      {"version", text_or_null(profile.version)},
      {"jarFingerprint", text_or_null(profile.jar_fingerprint)},
      {"configPath", text_or_null(profile.config_path)},
      {"configFingerprint", text_or_null(profile.config_fingerprint)},
      {"values", std::move(values)},
      {"warnings", profile.warnings},
  };
}

}  // namespace strandel::streams_reflowing
