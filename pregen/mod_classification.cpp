/*
 * Sorts a folder's mod jars into server-side and client-only. The folder reader hands over each
 * opened archive, and the verdict comes from the first source that has an answer: the
 * clientSideOnly flag in the metadata, then the file name, then a default of server-side. Entries
 * the reader skipped are added afterwards, and one final sort puts both groups in name order.
 */
#include "pregen/mod_classification.hpp"

#include <algorithm>
#include <array>
#include <optional>
#include <string_view>
#include <toml++/toml.h>

#include "common/text.hpp"
#include "platform/game_folder.hpp"
#include "platform/system_error.hpp"
#include "pregen/pregen_text.hpp"
#include "platform/archives/mod_files.hpp"
#include "platform/archives/zip_archive.hpp"

namespace strandel::pregen {

namespace fs = std::filesystem;

namespace {

constexpr std::array<std::string_view, 15> kClientModPrefixes{
    "sodium",       "iris",          "embeddium",     "xaero",          "zoomify",
    "voxy",         "oculus",        "rubidium",      "distanthorizons", "distant_horizons",
    "optifine",     "entityculling", "immediatelyfast", "controlling",   "betterf3",
};

constexpr std::array<std::string_view, 2> kMetadataEntries{"META-INF/neoforge.mods.toml", "META-INF/mods.toml"};

// The NeoForge entry is tried first. An entry that is absent or can't be read gives way to the
// next one, but a readable one ends the search even when it is empty.
std::optional<std::string> metadata_text(const ZipArchive& archive) {
  for (auto name : kMetadataEntries) {
    auto index = archive.find_entry(name);
    if (!index) continue;
    // The reader stops at the cap even when the declared size lies.
    if (auto text = archive.read_text(*index, kMaxModMetadataBytes)) return std::move(*text);
  }
  return std::nullopt;
}

// An empty result means "nothing declared", which differs from a declared false: the caller then
// goes on to the name list. A flag at the top level wins over one in the first mods table, and
// later tables are not looked at. The value must be a real TOML boolean; the string "true" does
// not count.
std::optional<bool> client_side_only(const ZipArchive& archive) {
  auto text = metadata_text(archive);
  if (!text || text->empty()) return std::nullopt;
  toml::table document;
  try {
    document = toml::parse(*text);
  } catch (const toml::parse_error&) {
    return std::nullopt;
  }
  if (auto value = document["clientSideOnly"].value_exact<bool>()) return value;
  if (const auto* mods = document["mods"].as_array(); mods && !mods->empty()) {
    if (const auto* first = mods->get(0)->as_table()) {
      if (auto value = (*first)["clientSideOnly"].value_exact<bool>()) return value;
    }
  }
  return std::nullopt;
}

ModCandidate classify(std::string file_name, const ZipArchive& archive) {
  if (auto declared = client_side_only(archive)) {
    if (*declared) return {std::move(file_name), false, "The mod declares itself client-only."};
    return {std::move(file_name), true, "The mod declares server support."};
  }
  // The prefixes are lower case, so the name is lowered before comparing: "Sodium-Extra.jar"
  // matches "sodium", while "my-sodium.jar" does not.
  const std::string lower = ascii_lower(file_name);
  for (auto prefix : kClientModPrefixes) {
    if (lower.starts_with(prefix)) {
      return {std::move(file_name), false,
              "Known client-side mod (" + std::string(prefix) + "); would stop the server from booting."};
    }
  }
  return {std::move(file_name), true, "Treated as server-side."};
}

}  // namespace

fs::path instance_mods_folder(const fs::path& instance_root) { return find_game_folder(instance_root).game / "mods"; }

std::expected<std::vector<ModCandidate>, std::string> classify_mods(const fs::path& folder) {
  std::error_code ec;
  if (!fs::is_directory(folder, ec)) return std::unexpected(missing_folder_text("mods", folder));
  std::vector<ModCandidate> records;
  auto mods = read_mods_folder(folder, [&](const fs::path& jar, const std::shared_ptr<const SharedZipArchive>& zip) {
    records.push_back(zip->use([&](const ZipArchive& archive) { return classify(entry_name(jar), archive); }));
  });
  if (!mods) return std::unexpected(std::move(mods.error()));
  for (auto& stray : mods->skipped) records.push_back({std::move(stray.name), false, "Skipped: " + stray.reason, true});
  std::stable_sort(records.begin(), records.end(),
                   [](const ModCandidate& a, const ModCandidate& b) { return bytes_less(a.file_name, b.file_name); });
  return records;
}

}  // namespace strandel::pregen
