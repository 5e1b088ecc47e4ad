/*
 * Holds a scanned profile in plain value types that own their data, so a summary can be copied,
 * compared member by member and kept after the scan has ended. The functions are layered: the text
 * writer dumps the tree that the JSON function builds, and the text reader parses and then hands
 * over to the record reader. A new field has to be added to its struct, the writer and the reader
 * together.
 */
#pragma once
// The record describing a scanned source profile, its compact JSON form
// (members in declaration order) and its strict reader.

#include <cstdint>
#include <expected>
#include <string>
#include <string_view>
#include <vector>

#include "common/json.hpp"
#include "source_profiles/preview_source.hpp"
#include "common/record_json.hpp"
#include "source_profiles/worldgen_catalog.hpp"
#include "source_profiles/worldgen_inventory.hpp"

namespace strandel {

// The readers accept other schema texts as well, so code that must tell layouts apart has to
// compare the schema field with this constant itself.
inline constexpr std::string_view kSourceProfileSummarySchema = "orven-strandel-next.source-profile-summary.v1";

enum class NativeSourceProfileKind { directory, file };

// The defaults describe a profile whose identity has not been filled in. Reading from JSON does
// not fall back on them: it sets all three or returns an error.
struct NativeRuntimeIdentity {
  std::string minecraft_version = "1.21.1";
  std::string loader_id = "neoforge";
  std::string loader_version = "unknown";
  bool operator==(const NativeRuntimeIdentity&) const = default;
};

// A count added here also needs an entry in kCountNames and in count_fields, at the same position.
// Without them it compiles but is neither written nor read.
struct NativeSourceProfileInventoryCounts {
  std::uint64_t mods = 0;
  std::uint64_t datapacks = 0;
  std::uint64_t resourcepacks = 0;
  std::uint64_t configs = 0;
  std::uint64_t namespaces = 0;
  std::uint64_t dimensions = 0;
  std::uint64_t structures = 0;
  std::uint64_t structure_sets = 0;
  std::uint64_t density_functions = 0;
  std::uint64_t noises = 0;
  std::uint64_t biomes = 0;
  std::uint64_t template_pools = 0;
  std::uint64_t preview_sources = 0;
  std::uint64_t warnings = 0;
  bool operator==(const NativeSourceProfileInventoryCounts&) const = default;
};

// schema starts empty, so whoever builds a summary must set it.
struct NativeSourceProfileSummary {
  std::string schema;
  std::string profile_name;
  std::string source_path;
  NativeSourceProfileKind source_kind = NativeSourceProfileKind::directory;
  std::string fingerprint;
  NativeRuntimeIdentity runtime_identity;
  NativeSourceProfileInventoryCounts inventory;
  std::vector<NativeSourceProfilePreviewSource> preview_sources;
  NativeSourceProfileWorldgenCatalog worldgen;
  OrderedTextMap biome_colors;
  NativeBiomeColorModes biome_color_modes;
  std::vector<std::string> warnings;
  bool operator==(const NativeSourceProfileSummary&) const = default;
};

std::string_view source_kind_text(NativeSourceProfileKind kind);

ordered_json source_profile_summary_json(const NativeSourceProfileSummary& summary);
// Compact UTF-8 JSON; cannot fail.
std::string write_source_profile_summary(const NativeSourceProfileSummary& summary);

std::expected<NativeSourceProfileSummary, std::string> read_source_profile_summary(const RecordValue& value);
std::expected<NativeSourceProfileSummary, std::string> read_source_profile_summary(std::string_view text);

// Compact dump used for every record of this subsystem: control characters
// escaped, everything else written as its UTF-8 bytes.
std::string dump_compact(const ordered_json& value);

}  // namespace strandel
