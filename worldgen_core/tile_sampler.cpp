#include "worldgen_core/tile_sampler.hpp"

#include <cmath>
#include <limits>
#include <unordered_set>
#include <vector>

#include "common/convert.hpp"
#include "worldgen_core/eval_detail.hpp"
#include "worldgen_core/java_math.hpp"
#include "worldgen_core/noise_router.hpp"
#include "worldgen_core/parse.hpp"

namespace strandel::worldgen {

namespace {

constexpr double kInfinity = std::numeric_limits<double>::infinity();

const json& or_empty_object(const json* value) {
  static const json* empty = new json(json::object());
  return value && value->is_object() ? *value : *empty;
}

const json& or_null(const json* value) {
  static const json* null = new json(nullptr);
  return value ? *value : *null;
}

}  // namespace

SurfaceAccuracy surface_accuracy_from_str(std::string_view word) {
  if (word == "estimate" || word == "estimate_only") return SurfaceAccuracy::Estimate;
  if (word == "local" || word == "local_refine") return SurfaceAccuracy::LocalRefine;
  return SurfaceAccuracy::Exact;
}

std::expected<DfPtr, std::string> resolve_preview_df(const std::optional<std::string>& id, RandomState& state,
                                                     const DfRegistry& registry) {
  if (!id || id->empty() || *id == "<none>") return DfPtr{};
  Visitor visitor(state);
  return map_all(make_df(df::Reference{normalize_id(*id)}), visitor, registry);
}

std::expected<std::unique_ptr<TileSampler>, std::string> TileSampler::create(const TileSamplerInputs& inputs) {
  std::unique_ptr<TileSampler> sampler(new TileSampler());
  TileSampler& s = *sampler;

  auto source = inputs.built_biome_source
                    ? std::expected<BiomeSourceKind, std::string>(*inputs.built_biome_source)
                    : BiomeSourceKind::from_json(or_null(inputs.biome_source), inputs.search_tree_children);
  if (!source) return std::unexpected(std::move(source.error()));
  s.biome_source_ = std::move(*source);

  // Members in ascending name order; a later name that normalises to an id
  // already read replaces it.
  for (const auto& [name, definition] : or_empty_object(inputs.density_functions).items()) {
    auto node = parse_df(definition);
    if (!node) return std::unexpected(std::move(node.error()));
    s.registry_.functions.insert_or_assign(normalize_id(name), std::move(*node));
  }
  for (const auto& [name, parameters] : or_empty_object(inputs.noises).items()) {
    s.registry_.noises.insert_or_assign(normalize_id(name), parse_noise_parameters(parameters));
  }

  auto settings = NoiseGenSettings::from_json(or_null(inputs.noise_generator_settings));
  if (!settings) return std::unexpected(std::move(settings.error()));
  s.min_y_ = settings->min_y;
  s.height_ = settings->height;

  // A reference to an id the registry lacks ends binding by exception; here
  // it is a message like any other binding failure.
  try {
    auto state = RandomState::create(*settings, inputs.seed, s.registry_);
    if (!state) return std::unexpected(std::move(state.error()));
    s.random_state_ = std::move(*state);
    s.climate_ = ClimateSampler::from_router(*s.random_state_.router);
    s.final_density_ = s.random_state_.router->fields[NoiseRouter::kFinalDensity];

    auto surface = resolve_preview_df(inputs.surface_density_function_id, s.random_state_, s.registry_);
    if (!surface) return std::unexpected(std::move(surface.error()));
    s.surface_ = std::move(*surface);
    auto terrain = resolve_preview_df(inputs.terrain_density_function_id, s.random_state_, s.registry_);
    if (!terrain) return std::unexpected(std::move(terrain.error()));
    s.terrain_ = std::move(*terrain);
  } catch (const WorldgenError& e) {
    return std::unexpected(std::string(e.what()));
  }

  s.backend_ = compute_backend_from_environment();
  s.batch_ = make_climate_batch_evaluator(s.backend_);
  s.y_ = inputs.y;
  s.project_down_ = inputs.project_down;
  s.surface_biomes_ = inputs.surface_biomes;
  s.cave_view_ = inputs.cave_view;
  s.level_min_y_ = inputs.level_min_y;
  s.level_max_y_ = inputs.level_max_y;
  s.collect_interpolated_nodes();
  std::vector<const Df*> roots;
  for (const DfPtr& field : s.random_state_.router->fields) roots.push_back(field.get());
  for (const DfPtr& root : s.climate_.roots) roots.push_back(root.get());
  roots.push_back(s.surface_.get());
  roots.push_back(s.terrain_.get());
  s.pure_ = Df::enable_column_caches(roots, s.registry_);
  // Leaving operands out changes no value only where every value is a
  // function of the position.
  if (s.pure_ && s.final_density_) s.probe_ = PositiveProbe::create(*s.final_density_, s.registry_);
  return sampler;
}

double TileSampler::density(const Df& node, double x, double y, double z) const {
  return Df::compute(node, Position{x, y, z}, registry_);
}

bool TileSampler::solid_at(double bx, double y, double bz) {
  if (probe_) return probe_->positive(bx, y, bz);
  return density(*final_density_, bx, y, bz) > 0.0;
}

namespace {

// Steps tried in one stretch: about one interpolation cell.
constexpr int kStretch = 2;
// Below this upper bound the final density is surely not positive, rounding
// of the bounds included.
constexpr double kEmptyBelow = -1e-9;

}  // namespace

void TileSampler::skip_proven_air(bool on) {
  ranges_ = on && pure_ && final_density_ ? std::make_unique<ColumnRanges>(registry_) : nullptr;
}

// From hi down in steps of 4 blocks to the first solid block, then the
// highest solid block within 3 of it. The step and refinement loops also end
// where a height is too large for the step to change it.
//
// With pure graphs the values of the steps evaluated do not depend on any
// other step, so stretches whose bounds prove them air may be passed over,
// and the solid step need not be evaluated twice: the height is the same.
std::optional<double> TileSampler::scan(double bx, double bz, double lo, double hi) {
  int stretch = ranges_ ? kStretch : 0;
  for (double y = hi; y >= lo;) {
    while (stretch > 0) {
      // The lowest of the next `stretch` steps, walked as the loop walks them.
      double last = y;
      for (int steps = 1; steps < stretch; ++steps) {
        const double next = last - 4.0;
        if (!(next < last) || !(next >= lo)) break;
        last = next;
      }
      if (!(ranges_->of(*final_density_, bx, bz, last, y).hi < kEmptyBelow)) {
        // Close to the surface: the steps from here are evaluated.
        stretch = 0;
        break;
      }
      const double next = last - 4.0;
      if (!(next < last) || !(next >= lo)) return std::nullopt;
      y = next;
    }
    if (solid_at(bx, y, bz)) {
      const double from = std::min(hi, y + 3.0);
      const double to = std::max(lo, y - 3.0);
      double y2 = from;
      for (int k = 0; k < 7 && y2 >= to; ++k, y2 -= 1.0) {
        if (y2 == y && pure_) return y2;
        if (solid_at(bx, y2, bz)) return y2;
      }
      return y;
    }
    const double next = y - 4.0;
    if (!(next < y)) break;
    y = next;
  }
  return std::nullopt;
}

PreparedPoint TileSampler::prepare_point(SurfaceAccuracy accuracy, double x, double z) {
  const double bx = 4.0 * x, bz = 4.0 * z;
  const double estimate = surface_ ? density(*surface_, bx, y_, bz) : kInfinity;
  const bool finite = std::isfinite(estimate);

  PreparedPoint p;
  if (accuracy == SurfaceAccuracy::Estimate && finite) {
    p.surface_y = estimate;
  } else {
    const double bottom = level_min_y_ ? *level_min_y_ : static_cast<double>(min_y_);
    const double top =
        (level_max_y_ ? *level_max_y_ : static_cast<double>(wrapping_add(min_y_, height_))) - 1.0;
    double lower = bottom, upper = top;
    if (finite && accuracy == SurfaceAccuracy::LocalRefine) {
      lower = std::max(bottom, std::floor(estimate) - 48.0);
      upper = std::min(top, std::ceil(estimate) + 24.0);
    } else if (finite) {
      lower = std::max(bottom, std::floor(estimate) - 96.0);
      upper = std::min(top, std::ceil(estimate) + 48.0);
    }
    if (auto hit = scan(bx, bz, lower, upper)) {
      p.surface_y = *hit;
      // The surface sits at the top of a window cut below the column top:
      // the real surface may be higher.
      if (accuracy == SurfaceAccuracy::Exact && finite && top > upper && *hit >= upper) {
        p.window_saturated = true;
        if (top >= bottom) {
          if (auto full = scan(bx, bz, bottom, top)) p.surface_y = *full;
        }
      }
    } else if (!finite) {
      p.surface_y = kInfinity;
    } else if (accuracy == SurfaceAccuracy::LocalRefine) {
      p.surface_y = estimate;
    } else {
      auto full = scan(bx, bz, bottom, top);
      p.surface_y = full ? *full : estimate;
    }
  }

  const double h = p.surface_y;
  double u;
  if (cave_view_ != CaveView::Off) {
    p.terrain_y = y_;
    u = y_;
    p.surface_biome = false;
  } else if (project_down_) {
    p.terrain_y = java_min(h, y_);
    p.surface_biome = surface_biomes_;
    if (surface_biomes_ && std::isfinite(h)) {
      u = h + 4.0;
      if (level_max_y_ && *level_max_y_ != 0.0) u = java_min(u, *level_max_y_ - 1.0);
    } else {
      u = p.terrain_y;
    }
  } else {
    p.terrain_y = y_;
    u = y_;
    p.surface_biome = false;
  }
  p.biome_quart_y = std::isfinite(u) ? static_cast<double>(wrapping_i32(u) >> 2) : 0.0;
  return p;
}

TileCell TileSampler::finish_point(const PreparedPoint& point, bool compute_terrain, const ClimateValues* climate,
                                   double x, double z) {
  TileCell cell;
  auto* multi = std::get_if<BiomeSourceKind::MultiNoise>(&biome_source_.kind);
  if (multi && climate) {
    cell.biome_id = multi->parameters.find(*climate);
  } else {
    cell.biome_id = biome_source_.get_biome(climate_, point.surface_biome, registry_, x, point.biome_quart_y, z);
  }
  cell.surface_y = point.surface_y;
  cell.terrain = compute_terrain && terrain_ ? density(*terrain_, 4.0 * x, point.terrain_y, 4.0 * z) : kInfinity;
  return cell;
}

void TileSampler::collect_interpolated_nodes() {
  // One walk over every root with one visited set: the roots share most of
  // their graphs, which never change once bound.
  std::vector<const Df*> stack;
  std::unordered_set<const Df*> seen;
  auto push = [&](const DfPtr& node) {
    if (node && seen.insert(node.get()).second) stack.push_back(node.get());
  };
  for (const DfPtr& field : random_state_.router->fields) push(field);
  for (const DfPtr& root : climate_.roots) push(root);
  push(surface_);
  push(terrain_);
  for (const auto& [id, node] : registry_.functions) push(node);
  while (!stack.empty()) {
    const Df* current = stack.back();
    stack.pop_back();
    if (const auto* interpolated = std::get_if<df::Interpolated>(&current->data)) interpolated_.push_back(interpolated);
    Df::for_each_child(*current, push);
  }
}

void TileSampler::clear_transient_caches() {
  for (const df::Interpolated* node : interpolated_) node->corners.clear();
  if (probe_) probe_->clear();
}

}  // namespace strandel::worldgen
