#pragma once
// The approved Vantrel terrain plan as the maker's terrain-network tool
// exports it: a grid of terrain samples that passed approval, optionally the
// identity of the world it was materialized for, and the terrain facade, a
// finer sample grid bound to the same bundle. The program only reads them.
//
// Every record reads from a JSON object (unknown members ignored) or from an
// array of its members in declaration order. Optional members may be missing
// or null.

#include <cstdint>
#include <expected>
#include <optional>
#include <span>
#include <string>
#include <string_view>
#include <vector>

#include "common/json.hpp"

namespace strandel::worldgen::vantrel_approved {

inline constexpr std::string_view kApprovedPlanSchema = "orven.tarnvale.vantrel-approved-plan-export.v1";
inline constexpr std::string_view kTerrainSamplesSchema = "orven.tarnvale.terrain-sample-export.v1";
inline constexpr std::string_view kTerrainFacadeSchema = "orven.tarnvale.vantrel-terrain-facade.v1";

// Block bounds; the maxima are exclusive.
struct Bounds {
  std::int64_t min_x = 0;
  std::int64_t min_z = 0;
  std::int64_t max_x_exclusive = 0;
  std::int64_t max_z_exclusive = 0;
};

struct Approval {
  std::string status;  // "approved"
};

struct MaterializerIdentity {
  std::int64_t world_seed = 0;
  std::string revision_fingerprint;  // equals the plan's bundleFingerprint
};

struct TerrainSample {
  std::int64_t x = 0;
  std::int64_t z = 0;
  double surface_y = 0.0;
  std::optional<double> water_surface_y;  // present exactly for wet samples
  std::string biome_id;
  std::optional<std::string> region_id;  // "dulmere" restricts the surface classes
  std::optional<std::string> surface_class;
  std::optional<double> mountain_influence;  // 0..1
  std::optional<double> roughness;           // 0..1
  std::optional<double> transition_influence;  // facades only
  std::optional<std::int64_t> flags;           // facades only
};

// A grid row by row from minZ, each row from minX.
struct TerrainSamples {
  std::string schema;
  Bounds bounds;
  std::int64_t step = 0;
  std::uint64_t width = 0;
  std::uint64_t depth = 0;
  std::vector<TerrainSample> samples;
};

struct Point {
  std::int64_t x = 0;
  std::int64_t z = 0;
};

struct Reserve {
  std::string id;
  Point center;
  std::int64_t radius_blocks = 0;
};

struct Geography {
  std::vector<Reserve> reserves;
};

struct ApprovedPlan {
  std::string schema;
  std::string bundle_fingerprint;
  Approval approval;
  TerrainSamples terrain_samples;
  std::optional<Geography> geography;
  std::optional<MaterializerIdentity> materializer;
};

struct TerrainFacade {
  std::string schema;
  std::string id;
  std::string content_sha256;
  std::string source_bundle_fingerprint;
  Bounds bounds;
  std::int64_t step = 0;
  std::uint64_t width = 0;
  std::uint64_t depth = 0;
  std::vector<TerrainSample> samples;
};

// Reader messages name the fault and where it lies, as in
// "missing field `step` at `terrainSamples`" or
// "invalid type: floating point `4.0`, expected i64 at `step`".
std::expected<ApprovedPlan, std::string> read_approved_plan(const json& value);
std::expected<TerrainFacade, std::string> read_terrain_facade(const json& value);

// "<label> grid dimensions are inconsistent." or "<label> samples are not
// canonical row-major data." (the first offending sample).
std::expected<void, std::string> validate_grid(const Bounds& bounds, std::int64_t step, std::uint64_t width,
                                               std::uint64_t depth, std::span<const TerrainSample> samples,
                                               std::string_view label);

// Every facade sample carries its full semantics, and Dulmere samples one of
// its five surface classes.
std::expected<void, std::string> validate_facade_categories(std::span<const TerrainSample> samples);

}  // namespace strandel::worldgen::vantrel_approved
