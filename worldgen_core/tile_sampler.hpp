#pragma once
// The native evaluator of one preview stack revision: built once from the
// stack's members, it answers the surface height, the biome and the terrain
// value at any horizontal position. Positions are quart coordinates (4
// blocks); heights are blocks. A sampler and its graphs belong to the one
// thread that built it.

#include <cstdint>
#include <expected>
#include <memory>
#include <optional>
#include <string>
#include <string_view>
#include <vector>

#include "common/json.hpp"
#include "worldgen_core/binding.hpp"
#include "worldgen_core/biome_source.hpp"
#include "worldgen_core/climate.hpp"
#include "worldgen_core/climate_batch.hpp"
#include "worldgen_core/column_ranges.hpp"
#include "worldgen_core/compute_status.hpp"
#include "worldgen_core/density.hpp"

namespace strandel::worldgen {

enum class SurfaceAccuracy : std::uint8_t { Estimate = 0, LocalRefine = 1, Exact = 2 };

// "estimate" / "estimate_only", "local" / "local_refine"; every other word is
// Exact. Whole words, case-sensitive, no trimming.
SurfaceAccuracy surface_accuracy_from_str(std::string_view word);

enum class CaveView : std::uint8_t { Off = 0, Layered = 1, Full = 2 };

// One sampled cell, from the tile sampler or the approved-plan sampler.
struct TileCell {
  std::string biome_id;
  std::optional<std::string> top_block;
  double surface_y = 0.0;  // +infinity when no surface was found
  double terrain = 0.0;    // +infinity when not computed
  std::uint8_t surface_kind = 0;
  std::uint8_t vegetation_kind = 0;
};

// What a sampler is built from; borrows the members of a stored payload.
struct TileSamplerInputs {
  std::int64_t seed = 0;
  const json* density_functions = nullptr;         // an object; nullptr reads as empty
  const json* noises = nullptr;                    // likewise
  const json* noise_generator_settings = nullptr;  // any value; nullptr reads as null
  const json* biome_source = nullptr;              // likewise
  // biome_source already built (its copies share the search tree); when
  // empty, biome_source is read.
  std::optional<BiomeSourceKind> built_biome_source;
  std::optional<std::string> surface_density_function_id;
  std::optional<std::string> terrain_density_function_id;
  double y = 0.0;
  bool project_down = true;
  bool surface_biomes = true;
  CaveView cave_view = CaveView::Off;
  std::optional<double> level_min_y;
  std::optional<double> level_max_y;
  // Children per node of a multi-noise search tree, after the stack's
  // Minecraft version (search_tree_children).
  int search_tree_children = kSearchTreeChildren;
};

// One point between the surface search and the biome and terrain lookup.
struct PreparedPoint {
  double surface_y = 0.0;
  double terrain_y = 0.0;      // block height of the terrain value
  double biome_quart_y = 0.0;  // quart height of the biome lookup, a whole number
  bool window_saturated = false;
  bool surface_biome = false;  // biome looked up with climate depth 0
};

class TileSampler {
 public:
  // Fails with the unchanged message of the first failing step: the biome
  // source, a density function, the noise settings, the random state, or the
  // binding of the surface or terrain function.
  static std::expected<std::unique_ptr<TileSampler>, std::string> create(const TileSamplerInputs& inputs);

  TileSampler(const TileSampler&) = delete;
  TileSampler& operator=(const TileSampler&) = delete;

  PreparedPoint prepare_point(SurfaceAccuracy accuracy, double x, double z);
  // climate: six values (temperature, vegetation, continentalness, erosion,
  // depth, ridges) from a batch, or nullptr to sample them here.
  TileCell finish_point(const PreparedPoint& point, bool compute_terrain, const ClimateValues* climate, double x,
                        double z);
  // Lets the surface search pass over stretches of a column whose bounds
  // prove them air, where the graphs allow it; the heights stay the same.
  // Off by default: a stretch's bounds cost about as much as the corners
  // they spare.
  void skip_proven_air(bool on);
  // Empties every corner cache of the sampler's graphs; their bounded
  // storage stays for the next tile.
  void clear_transient_caches();

  const DfRegistry& registry() const { return registry_; }
  const ClimateSampler& climate() const { return climate_; }
  const BiomeSourceKind& biome_source() const { return biome_source_; }
  const NoiseRouter& router() const { return *random_state_.router; }
  const DfPtr& surface_function() const { return surface_; }
  const DfPtr& terrain_function() const { return terrain_; }
  ComputeBackend backend() const { return backend_; }
  ClimateBatchEvaluator* batch_evaluator() { return batch_.get(); }
  CaveView cave_view() const { return cave_view_; }
  bool project_down() const { return project_down_; }
  bool surface_biomes() const { return surface_biomes_; }

 private:
  TileSampler() = default;
  double density(const Df& node, double x, double y, double z) const;
  std::optional<double> scan(double bx, double bz, double lo, double hi);
  bool solid_at(double bx, double y, double bz);
  void collect_interpolated_nodes();

  DfRegistry registry_;
  RandomState random_state_;
  ClimateSampler climate_;
  BiomeSourceKind biome_source_;
  DfPtr surface_, terrain_;
  DfPtr final_density_;
  double y_ = 0.0;
  std::int32_t min_y_ = 0, height_ = 0;
  std::optional<double> level_min_y_, level_max_y_;
  bool project_down_ = true, surface_biomes_ = true;
  CaveView cave_view_ = CaveView::Off;
  ComputeBackend backend_ = ComputeBackend::Cpu;
  std::unique_ptr<ClimateBatchEvaluator> batch_;
  // Every interpolation node reachable from the graphs, whose corner caches
  // are the transient ones.
  std::vector<const df::Interpolated*> interpolated_;
  // Whether every value of the graphs is a function of the position alone.
  bool pure_ = false;
  // Bounds of the final density along a column, when stretches are skipped.
  std::unique_ptr<ColumnRanges> ranges_;
  // Whether the final density is positive, from its bounds where they
  // decide; for pure graphs with a minimum in them.
  std::unique_ptr<PositiveProbe> probe_;
};

// The bound function of an id for a preview sampler: none for an absent or
// empty id and for "<none>"; otherwise the id (normalised) bound with the
// state and registry in a fresh pass.
std::expected<DfPtr, std::string> resolve_preview_df(const std::optional<std::string>& id, RandomState& state,
                                                     const DfRegistry& registry);

}  // namespace strandel::worldgen
