#pragma once
// Terrain answers for the Vantrel dimension from an approved terrain plan
// (and its finer terrain facade) instead of the worldgen graph: every answer
// comes from the sample grid, a position hash and the relief shaper, so the
// same plan gives the same answers on every machine.

#include <cstdint>
#include <expected>
#include <optional>
#include <string>
#include <string_view>
#include <vector>

#include "common/json.hpp"
#include "worldgen_core/approved_plan_records.hpp"
#include "worldgen_core/grids.hpp"
#include "worldgen_core/preview_sampler.hpp"
#include "worldgen_core/relief_shaper.hpp"
#include "worldgen_core/tile_sampler.hpp"

namespace strandel::worldgen::vantrel_approved {

// The one approved bundle and facade the program accepts (build settings).
std::string_view pinned_approved_bundle_fingerprint();
std::string_view pinned_terrain_facade_id();
std::string_view pinned_terrain_facade_sha256();

// Surface-kind codes of tile cells.
enum SurfaceKind : std::uint8_t {
  kSurfaceNone = 0,
  kSurfaceOpenLand = 1,
  kSurfaceRough = 2,
  kSurfaceMountain = 3,
  kSurfaceRiver = 4,
  kSurfaceLake = 5,
  kSurfaceOcean = 6,
};

struct ApprovedReserve {
  std::string id;
  std::int64_t center_x = 0;
  std::int64_t center_z = 0;
  std::int64_t radius = 0;
};

// One column of blocks for the block volumes.
struct ApprovedBlockColumn {
  std::string top_block;
  std::string under_block;
  std::string biome_id;
  std::string region_id;
  std::string surface_class;
  std::int32_t surface_y = 0;
  std::int32_t fluid_y = 0;  // surface_y for a dry column
  bool in_reserve = false;
};

// Surface, mountain influence and roughness interpolated between the four
// surrounding samples, and the index of the nearest sample.
struct FacadeInterpolation {
  double surface = 0.0;
  double mountain_influence = 0.0;
  double roughness = 0.0;
  std::size_t nearest = 0;
};

// Immutable after construction; one instance may serve several threads.
// Construction guarantees width * depth samples in row-major order over the
// bounds, every biome id non-empty, step > 0 and width, depth >= 1.
struct VantrelApprovedSampler {
  bool materialized = false;               // the plan carries a materializer identity
  std::uint64_t materialization_seed = 0;  // seed of the position hash
  std::optional<std::int64_t> world_seed;
  vantrel_relief::VantrelReliefShaper relief;
  std::vector<TerrainSample> samples;  // the facade's when given, else the plan's
  std::string bundle_fingerprint;
  std::optional<ApprovedReserve> reserve;  // "leaning-shard-spawn"
  Bounds bounds;
  std::int64_t step = 1;
  std::uint64_t width = 1;
  std::uint64_t depth = 1;

  // The plan document with its facade under "terrainFacade" (a null member
  // counts as a facade and fails to read), without relief configuration.
  static std::expected<VantrelApprovedSampler, std::string> from_value(const json& plan);
  // `facade` and `relief` may be null (none). A relief value is read only
  // for a materialized plan.
  static std::expected<VantrelApprovedSampler, std::string> from_values_with_relief_config(const json& plan,
                                                                                          const json* facade,
                                                                                          const json* relief);

  // The tile cell at a block position; outside the grid the out-of-plan
  // cell (ocean at 40). Throws when a Dulmere sample's surface class has no
  // material, which only a plan without facade can hold.
  TileCell sample_block(double x, double z) const;
  // n x n cells over quart bounds, x-major: cell (i, j) at index i * n + j.
  RegionGrid compute_region(std::int32_t n, double min_x, double min_z, double max_x, double max_z) const;

  FacadeInterpolation interpolate_facade(double x, double z) const;
  // Hash of a block position under the materialization seed, 0..999.
  std::int64_t position_hash(std::int64_t x, std::int64_t z) const;
  std::expected<ApprovedBlockColumn, std::string> sample_block_column(std::int64_t x, std::int64_t z) const;

  // Within the retained reserve's radius, rim included.
  bool in_reserve(std::int64_t x, std::int64_t z) const;
  bool contains_block(std::int64_t x, std::int64_t z) const {
    return x >= bounds.min_x && x < bounds.max_x_exclusive && z >= bounds.min_z && z < bounds.max_z_exclusive;
  }
  const TerrainSample& sample_at(std::uint64_t i, std::uint64_t j) const { return samples[j * width + i]; }
};

// The surface block of a tile cell: by region and surface class, then by the
// position hash. Fails for a Dulmere sample with another class.
std::expected<std::string_view, std::string> resolve_top_block(std::int64_t hash, std::string_view region,
                                                               std::string_view surface_class, bool dry);

// Builds a VantrelApprovedSampler for the sampler service's stack revisions.
ApprovedPlanSamplerFactory vantrel_approved_plan_sampler_factory();

// The materialization seed of a world seed and revision fingerprint: FNV-1a
// over the fingerprint's UTF-16 code units from the seed-folded offset
// basis, then the splitmix64 finaliser.
std::uint64_t materialization_seed_of(std::int64_t world_seed, std::string_view revision_fingerprint);

}  // namespace strandel::worldgen::vantrel_approved
