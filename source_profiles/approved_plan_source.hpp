#pragma once
// The maker's approved Vantrel terrain plan inside a profile's selected
// archives: a regional preset, the approved plan and its terrain facade.
// This finds which archives carry them and refuses incomplete, ambiguous or
// split selections; every refusal begins with ORVEN_VANTREL_SOURCE_INVALID.

#include <expected>
#include <filesystem>
#include <optional>
#include <span>
#include <string>
#include <string_view>

#include "common/json.hpp"
#include "source_profiles/profile_paths.hpp"

namespace strandel {

inline constexpr std::string_view kVantrelSourceInvalid = "ORVEN_VANTREL_SOURCE_INVALID";
inline constexpr std::string_view kVantrelPresetEntry = "data/orven_vantrel/worldgen/world_preset/vantrel.json";
inline constexpr std::string_view kVantrelApprovedPlanEntry =
    "data/orven_worldgen/tarnvale/approved/vantrel-seed-42.json";
inline constexpr std::string_view kVantrelTerrainFacadeEntry =
    "data/orven_worldgen/tarnvale/terrain/vantrel-seed-42.json";

// True when the file opens, reads as a ZIP archive and holds an entry of
// exactly this name that can be opened; false in every other case.
bool archive_contains_entry(const std::filesystem::path& archive, std::string_view entry_name);

// The archive holding the regional preset and the one holding the approved
// plan together with its terrain facade (possibly the same archive).
struct ApprovedVantrelPlanSources {
  PreviewArchiveSource preset;
  PreviewArchiveSource plan;
};

// None when no selected archive holds any of the three entries.
std::expected<std::optional<ApprovedVantrelPlanSources>, std::string> resolve_approved_vantrel_plan_source(
    std::span<const PreviewArchiveSource> selected);

// Largest plan document read from an archive; plans and facades are dense
// sample grids, larger than ordinary worldgen files.
inline constexpr std::size_t kMaxApprovedPlanEntryBytes = 64u << 20;

// Reads the preset's plan identity (world seed, revision fingerprint), the
// approved plan and its terrain facade, all as strict JSON; checks that the
// plan belongs to the preset; and returns the plan with "materializer" and
// "terrainFacade" set, once the approved-plan sampler has accepted it.
std::expected<json, std::string> read_orven_vantrel_approved_plan(const ApprovedVantrelPlanSources& sources);

}  // namespace strandel
