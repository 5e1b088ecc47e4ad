#pragma once
// The sampler of one stored preview stack: the tile sampler, or the sampler
// of an approved terrain plan when the stack carries one. The approved-plan
// sampler lives with the plan readers; it reaches this module through the
// factory it installs.

#include <cstdint>
#include <expected>
#include <functional>
#include <memory>
#include <string>
#include <variant>

#include "common/json.hpp"
#include "worldgen_core/grids.hpp"
#include "worldgen_core/tile_sampler.hpp"

namespace strandel::worldgen {

class ApprovedPlanSampler {
 public:
  virtual ~ApprovedPlanSampler() = default;
  // The cell at a block position.
  virtual TileCell sample_block(double block_x, double block_z) = 0;
  // The n x n region grid over quart bounds, as compute_region lays it out;
  // its saturated count is 0.
  virtual RegionGrid compute_region(std::int32_t n, double min_x, double min_z, double max_x, double max_z) = 0;
};

// Builds the approved-plan sampler from the payload's plan, the plan's
// "terrainFacade" (nullptr when absent) and the payload's
// "brellocTerrainConfig" (nullptr when absent); its message passes unchanged.
using ApprovedPlanSamplerFactory = std::function<std::expected<std::unique_ptr<ApprovedPlanSampler>, std::string>(
    const json& plan, const json* facade, const json* relief)>;

// Installs the factory (an empty function removes it).
void install_approved_plan_sampler_factory(ApprovedPlanSamplerFactory factory);
ApprovedPlanSamplerFactory approved_plan_sampler_factory();

// Owned by the one thread that built it.
struct PreviewSampler {
  std::variant<std::unique_ptr<TileSampler>, std::unique_ptr<ApprovedPlanSampler>> sampler;
};

}  // namespace strandel::worldgen
