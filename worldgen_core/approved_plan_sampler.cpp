/*
 * Loading checks a plan, then an optional facade, and fills one sampler that later queries only
 * read. The plan's own grid is validated even when a facade replaces it, so a bad plan fails
 * either way. A query floors its position to a block, checks the bounds, blends the four
 * surrounding samples for heights and takes biome, region and class from the nearest one. A hash
 * of the block position under the materialization seed then picks among the blocks allowed for
 * that region and class. Tile cells pass dry heights through the relief shaper, while block
 * columns use the blended height directly. An adapter and a factory at the end offer the sampler
 * through the preview interface.
 */
#include "worldgen_core/approved_plan_sampler.hpp"

#include <algorithm>
#include <cmath>
#include <limits>
#include <stdexcept>

namespace strandel::worldgen::vantrel_approved {

namespace {

constexpr std::string_view kReserveId = "leaning-shard-spawn";

// UTF-8 text as UTF-16 code units; the text comes from a parsed JSON
// string, so it is valid UTF-8.
template <class F>
void for_each_utf16_unit(std::string_view text, F&& emit) {
  // The lead byte gives the sequence length and its payload bits, and each following byte adds six
  // more. The loop advances by the whole length, so continuation bytes are never taken as lead
  // bytes.
  for (std::size_t i = 0; i < text.size();) {
    const auto b = static_cast<unsigned char>(text[i]);
    std::uint32_t cp = b;
    std::size_t len = 1;
    if (b >= 0xF0) cp = b & 0x07u, len = 4;
    else if (b >= 0xE0) cp = b & 0x0Fu, len = 3;
    else if (b >= 0xC0) cp = b & 0x1Fu, len = 2;
    // The size test keeps a sequence cut off at the end of the text from being read past its last
    // byte.
    for (std::size_t k = 1; k < len && i + k < text.size(); ++k)
      cp = (cp << 6) | (static_cast<unsigned char>(text[i + k]) & 0x3Fu);
    i += len;
    // Code points above 0xFFFF become a surrogate pair: 0x1F600 less 0x10000 is 0xF600, which
    // splits into 0xD83D and 0xDE00.
    if (cp >= 0x10000) {
      cp -= 0x10000;
      emit(static_cast<std::uint16_t>(0xD800 + (cp >> 10)));
      emit(static_cast<std::uint16_t>(0xDC00 + (cp & 0x3FF)));
    } else {
      emit(static_cast<std::uint16_t>(cp));
    }
  }
}

// floor of a grid coordinate as an index: negative and NaN give 0.
std::uint64_t floor_to_index(double v) {
  const double f = std::floor(v);
  // Written as a negated comparison so that NaN, which compares false with everything, also lands
  // on 0.
  if (!(f > 0.0)) return 0;
  // The literal is 2^64. Casting a double that large to a 64-bit integer is undefined, so it
  // saturates here, and callers then clamp to the last grid index.
  if (f >= 18446744073709551616.0) return std::numeric_limits<std::uint64_t>::max();
  return static_cast<std::uint64_t>(f);
}

// Rounds and saturates: 2.5 gives 3, -2.5 gives -3, NaN gives 0, and values beyond the range stop
// at its ends instead of reaching an undefined cast.
std::int32_t round_to_i32(double v) {
  if (std::isnan(v)) return 0;
  const double r = std::round(v);  // half away from zero
  if (r <= static_cast<double>(std::numeric_limits<std::int32_t>::min())) return std::numeric_limits<std::int32_t>::min();
  if (r >= static_cast<double>(std::numeric_limits<std::int32_t>::max())) return std::numeric_limits<std::int32_t>::max();
  return static_cast<std::int32_t>(r);
}

// Floors rather than truncates, so -0.5 belongs to block -1 and not to block 0. NaN gives 0.
std::int64_t floor_to_i64(double v) {
  if (std::isnan(v)) return 0;
  const double f = std::floor(v);
  if (f <= -9223372036854775808.0) return std::numeric_limits<std::int64_t>::min();
  // Compares with 2^63 because the largest int64 has no exact double; the cast below is defined
  // only under this limit.
  if (f >= 9223372036854775808.0) return std::numeric_limits<std::int64_t>::max();
  return static_cast<std::int64_t>(f);
}

// The low 32 bits, as a cast between integer widths keeps them.
std::int32_t truncate_to_i32(std::int64_t v) { return static_cast<std::int32_t>(static_cast<std::uint32_t>(v)); }

// Ignores the region and never fails: a missing or unknown class simply gives kSurfaceNone, unlike
// region_blocks, which rejects unknown classes in Dulmere.
std::uint8_t surface_kind_of(const std::optional<std::string>& surface_class) {
  if (!surface_class) return kSurfaceNone;
  const std::string& c = *surface_class;
  if (c == "open_land") return kSurfaceOpenLand;
  if (c == "rough") return kSurfaceRough;
  if (c == "mountain") return kSurfaceMountain;
  if (c == "river") return kSurfaceRiver;
  if (c == "lake") return kSurfaceLake;
  if (c == "ocean") return kSurfaceOcean;
  return kSurfaceNone;
}

// Both views point at string literals, so a pair or either of its members may outlive the function
// that made it.
struct BlockPair {
  std::string_view top;
  std::string_view under;
};

// Expects r in 0..999, so the thresholds read as shares per thousand: lakes and rivers get 620
// gravel, 280 sand and 100 clay. Dryness matters only outside Dulmere, where the class and r are
// ignored.
std::expected<BlockPair, std::string> region_blocks(std::int64_t r, std::string_view region,
                                                    std::string_view surface_class, bool dry) {
  if (region != "dulmere") {
    return dry ? BlockPair{"minecraft:grass_block", "minecraft:dirt"} : BlockPair{"minecraft:gravel", "minecraft:stone"};
  }
  if (surface_class == "lake" || surface_class == "river") {
    if (r < 620) return BlockPair{"minecraft:gravel", "minecraft:stone"};
    if (r < 900) return BlockPair{"minecraft:sand", "minecraft:sand"};
    return BlockPair{"minecraft:clay", "minecraft:clay"};
  }
  // Only the top block varies on mountains: r of 519 gives stone, 520 andesite and 800 gravel,
  // each over stone.
  if (surface_class == "mountain") {
    return BlockPair{r < 520 ? "minecraft:stone" : (r < 800 ? "minecraft:andesite" : "minecraft:gravel"),
                     "minecraft:stone"};
  }
  if (surface_class == "rough") {
    if (r < 260) return BlockPair{"minecraft:stone", "minecraft:stone"};
    if (r < 480) return BlockPair{"minecraft:gravel", "minecraft:stone"};
    if (r < 700) return BlockPair{"minecraft:coarse_dirt", "minecraft:dirt"};
    return BlockPair{"minecraft:grass_block", "minecraft:dirt"};
  }
  // Grass covers 972 of 1000 hash values here; 0..7 give gravel and 8..27 coarse dirt.
  if (surface_class == "open_land") {
    return BlockPair{r < 8 ? "minecraft:gravel" : (r < 28 ? "minecraft:coarse_dirt" : "minecraft:grass_block"),
                     "minecraft:dirt"};
  }
  // Reached in Dulmere for an absent class, passed in as empty text, and also for "ocean", which
  // has a surface kind but no blocks here.
  return std::unexpected("Unknown Dulmere surface class: " + std::string(surface_class));
}

}  // namespace

// The three pins are macros the build must define. Changing one changes which exports load, so
// bundle and facade pins have to move together.
std::string_view pinned_approved_bundle_fingerprint() { return STRANDEL_VANTREL_BUNDLE_FINGERPRINT; }
std::string_view pinned_terrain_facade_id() { return STRANDEL_VANTREL_FACADE_ID; }
std::string_view pinned_terrain_facade_sha256() { return STRANDEL_VANTREL_FACADE_SHA256; }

std::uint64_t materialization_seed_of(std::int64_t world_seed, std::string_view revision_fingerprint) {
  std::uint64_t h = static_cast<std::uint64_t>(world_seed) ^ 0xcbf29ce484222325ULL;
  // Each 16-bit unit is folded in with one xor and one multiply, modulo 2^64. For ASCII text this
  // equals hashing the bytes; for other text it does not. Any change here moves every block choice
  // of a materialized plan.
  for_each_utf16_unit(revision_fingerprint, [&](std::uint16_t unit) { h = (h ^ unit) * 0x100000001b3ULL; });
  return vantrel_relief::splitmix_finalise(h);
}

std::expected<std::string_view, std::string> resolve_top_block(std::int64_t hash, std::string_view region,
                                                               std::string_view surface_class, bool dry) {
  auto blocks = region_blocks(hash, region, surface_class, dry);
  if (!blocks) return std::unexpected(std::move(blocks.error()));
  return blocks->top;
}

std::expected<VantrelApprovedSampler, std::string> VantrelApprovedSampler::from_value(const json& plan) {
  const json* facade = nullptr;
  // A plan given as an array has no named members, so it is read without a facade. The pointer
  // refers into the caller's document and is used only during this call.
  if (plan.is_object()) {
    if (auto it = plan.find("terrainFacade"); it != plan.end()) facade = &*it;
  }
  return from_values_with_relief_config(plan, facade, nullptr);
}

std::expected<VantrelApprovedSampler, std::string> VantrelApprovedSampler::from_values_with_relief_config(
    const json& plan_value, const json* facade_value, const json* relief_value) {
  auto plan = read_approved_plan(plan_value);
  if (!plan) return std::unexpected("Invalid approved Vantrel plan: " + plan.error());
  if (plan->schema != kApprovedPlanSchema || plan->approval.status != "approved")
    return std::unexpected(std::string("Selected Vantrel plan is not an approved export."));
  if (plan->bundle_fingerprint != pinned_approved_bundle_fingerprint())
    return std::unexpected(std::string("Approved Vantrel bundle fingerprint mismatch."));

  VantrelApprovedSampler sampler;
  if (plan->materializer) {
    const MaterializerIdentity& identity = *plan->materializer;
    // The seed is derived from this fingerprint, so an identity made for another revision must not
    // get as far as the hash.
    if (identity.revision_fingerprint != plan->bundle_fingerprint)
      return std::unexpected(std::string("Vantrel materializer revision fingerprint mismatch."));
    sampler.materialization_seed = materialization_seed_of(identity.world_seed, identity.revision_fingerprint);
    vantrel_relief::VantrelReliefConfig config;
    // Without a relief value the shaper runs on the default configuration.
    if (relief_value) {
      auto read = vantrel_relief::VantrelReliefConfig::from_json(*relief_value);
      if (!read) return std::unexpected(std::move(read.error()));
      config = *read;
    }
    sampler.relief = vantrel_relief::VantrelReliefShaper{config, sampler.materialization_seed};
    sampler.materialized = true;
    sampler.world_seed = identity.world_seed;
  }
  if (plan->geography) {
    for (const Reserve& r : plan->geography->reserves) {
      // The first reserve with the wanted id wins; later duplicates and other reserves are
      // dropped. Finding none is no error, and in_reserve then answers false everywhere.
      if (r.id != kReserveId) continue;
      sampler.reserve = ApprovedReserve{r.id, r.center.x, r.center.z, r.radius_blocks};
      break;
    }
  }

  TerrainSamples& grid = plan->terrain_samples;
  if (grid.schema != kTerrainSamplesSchema || grid.step <= 0 || grid.width == 0 || grid.depth == 0)
    return std::unexpected(std::string("Approved Vantrel terrain grid metadata is invalid."));
  if (auto valid = validate_grid(grid.bounds, grid.step, grid.width, grid.depth, grid.samples,
                                 "Approved Vantrel terrain");
      !valid)
    return std::unexpected(std::move(valid.error()));
  // Moved out of the plan, so from here on the fingerprint must be read from the sampler, as the
  // facade binding check does.
  sampler.bundle_fingerprint = std::move(plan->bundle_fingerprint);

  if (!facade_value) {
    sampler.samples = std::move(grid.samples);
    sampler.bounds = grid.bounds;
    sampler.step = grid.step;
    sampler.width = grid.width;
    sampler.depth = grid.depth;
    return sampler;
  }
  auto facade = read_terrain_facade(*facade_value);
  if (!facade) return std::unexpected("Invalid Vantrel terrain facade: " + facade.error());
  if (facade->schema != kTerrainFacadeSchema)
    return std::unexpected(std::string("Vantrel terrain facade schema mismatch."));
  if (facade->id != pinned_terrain_facade_id() || facade->content_sha256 != pinned_terrain_facade_sha256())
    return std::unexpected(std::string("Vantrel terrain facade content identity mismatch."));
  // Ties the facade to this plan: even with the pinned id and digest, it has to name the same
  // bundle as its source.
  if (facade->source_bundle_fingerprint != sampler.bundle_fingerprint)
    return std::unexpected(std::string("Vantrel terrain facade binding mismatch."));
  if (auto valid = validate_grid(facade->bounds, facade->step, facade->width, facade->depth, facade->samples,
                                 "Vantrel terrain facade");
      !valid)
    return std::unexpected(std::move(valid.error()));
  // Runs before the samples are taken over, so a facade with a Dulmere class that has no blocks
  // fails at load and not in a later query.
  if (auto valid = validate_facade_categories(facade->samples); !valid) return std::unexpected(std::move(valid.error()));
  sampler.samples = std::move(facade->samples);
  sampler.bounds = facade->bounds;
  sampler.step = facade->step;
  sampler.width = facade->width;
  sampler.depth = facade->depth;
  return sampler;
}

TileCell VantrelApprovedSampler::sample_block(double x, double z) const {
  // The floored block serves the bounds test, hash, relief and reserve, while interpolation keeps
  // the fractional position.
  const std::int64_t bx = floor_to_i64(x), bz = floor_to_i64(z);
  if (!contains_block(bx, bz)) {
    return TileCell{"minecraft:ocean", materialized ? std::optional<std::string>("minecraft:gravel") : std::nullopt,
                    40.0, 1.0, kSurfaceOcean, 1};
  }
  const FacadeInterpolation at = interpolate_facade(x, z);
  const TerrainSample& s = samples[at.nearest];
  // Wet or dry follows the nearest sample alone, so the shoreline falls halfway between a wet and
  // a dry sample.
  const bool dry = !s.water_surface_y;
  TileCell cell;
  cell.biome_id = s.biome_id;
  if (materialized) {
    auto top = resolve_top_block(position_hash(bx, bz), s.region_id.value_or(""), s.surface_class.value_or(""), dry);
    if (!top) throw std::runtime_error("validated Vantrel surface class has a material: \"" + top.error() + "\"");
    cell.top_block = std::string(*top);
  }
  // Without a materializer identity the cell keeps its fractional height and has no top block. Wet
  // cells are rounded but skip the relief, which shapes dry land only.
  if (!materialized) {
    cell.surface_y = at.surface;
  } else if (!dry) {
    cell.surface_y = std::round(at.surface);
  } else {
    // The slope over twelve blocks, kept inside the grid.
    const double lo_x = static_cast<double>(bounds.min_x), hi_x = static_cast<double>(bounds.max_x_exclusive - 1);
    const double lo_z = static_cast<double>(bounds.min_z), hi_z = static_cast<double>(bounds.max_z_exclusive - 1);
    // Near an edge the span shrinks: with min_x 0 and x at 2, the ends are 0 and 8, and the
    // difference is divided by 8 instead of 12.
    const double xa = std::clamp(x - 6.0, lo_x, hi_x), xb = std::clamp(x + 6.0, lo_x, hi_x);
    const double za = std::clamp(z - 6.0, lo_z, hi_z), zb = std::clamp(z + 6.0, lo_z, hi_z);
    // The ends coincide only when the bounds are one block wide; the slope along that axis is then
    // 0 instead of a division by zero.
    const double gx =
        xa != xb ? (interpolate_facade(xb, z).surface - interpolate_facade(xa, z).surface) / (xb - xa) : 0.0;
    const double gz =
        za != zb ? (interpolate_facade(x, zb).surface - interpolate_facade(x, za).surface) / (zb - za) : 0.0;
    cell.surface_y = std::round(relief.shape(truncate_to_i32(bx), truncate_to_i32(bz), at.surface,
                                             at.mountain_influence, at.roughness, std::hypot(gx, gz)));
  }
  cell.terrain = 1.0;
  cell.surface_kind = surface_kind_of(s.surface_class);
  // Inside Dulmere the vegetation code depends on the class, and the reserve turns open land from
  // 3 into 4. Elsewhere it tells only whether the sample has a class.
  if (s.region_id && *s.region_id == "dulmere") {
    const std::string c = s.surface_class.value_or("");
    if (c == "lake" || c == "river" || c == "mountain") {
      cell.vegetation_kind = 1;
    } else if (c == "rough") {
      cell.vegetation_kind = 2;
    } else if (c == "open_land") {
      cell.vegetation_kind = in_reserve(bx, bz) ? 4 : 3;
    }
  } else {
    cell.vegetation_kind = s.surface_class ? 1 : 0;
  }
  return cell;
}

RegionGrid VantrelApprovedSampler::compute_region(std::int32_t n, double min_x, double min_z, double max_x,
                                                  double max_z) const {
  RegionGrid grid;
  // The division is done in floating point, so an n of 0 does not trap, and the next test returns
  // a grid without cells.
  grid.step_x = (max_x - min_x) / n;
  grid.step_z = (max_z - min_z) / n;
  if (n <= 0) return grid;
  // Widened before multiplying, since n * n in 32 bits would overflow from n = 46341.
  grid.cells.reserve(static_cast<std::size_t>(n) * static_cast<std::size_t>(n));
  // Cells are sampled at their low corner and scaled from quarts to blocks: bounds 0 to 16 with n
  // = 4 give block positions 0, 16, 32 and 48, never the maximum itself.
  for (std::int32_t i = 0; i < n; ++i)
    for (std::int32_t j = 0; j < n; ++j)
      grid.cells.push_back(sample_block((min_x + i * grid.step_x) * 4.0, (min_z + j * grid.step_z) * 4.0));
  return grid;
}

bool VantrelApprovedSampler::in_reserve(std::int64_t x, std::int64_t z) const {
  if (!reserve) return false;
  // In 64 bits a squared distance overflows once an offset passes about 3.04 billion, so the sums
  // are done in 128 bits. With radius 5, an offset of (3, 4) is on the rim and counts as inside.
  const __int128 dx = __int128(x) - reserve->center_x, dz = __int128(z) - reserve->center_z;
  return dx * dx + dz * dz <= __int128(reserve->radius) * reserve->radius;
}

// Expects a position inside the bounds. Below the minimum the index stops at 0 but the fraction
// turns negative, which would extrapolate; callers test or clamp first.
FacadeInterpolation VantrelApprovedSampler::interpolate_facade(double x, double z) const {
  const double gx = (x - static_cast<double>(bounds.min_x)) / static_cast<double>(step);
  const double gz = (z - static_cast<double>(bounds.min_z)) / static_cast<double>(step);
  // With min_x 0, step 16 and width 4, x = 40 gives gx 2.5, hence samples 2 and 3 with fraction
  // 0.5. Width must be at least 1, or width - 1 would wrap around.
  const std::uint64_t i0 = std::min(floor_to_index(gx), width - 1);
  const std::uint64_t j0 = std::min(floor_to_index(gz), depth - 1);
  const std::uint64_t i1 = std::min(i0 + 1, width - 1);
  const std::uint64_t j1 = std::min(j0 + 1, depth - 1);
  // Past the last sample both indices are equal, so the fraction is set to 0 and the last value
  // holds up to the exclusive bound.
  const double fx = i1 != i0 ? gx - static_cast<double>(i0) : 0.0;
  const double fz = j1 != j0 ? gz - static_cast<double>(j0) : 0.0;
  // Blends along x on both rows, then between the rows along z.
  auto blend = [&](auto value) {
    const double v00 = value(sample_at(i0, j0)), v10 = value(sample_at(i1, j0));
    const double v01 = value(sample_at(i0, j1)), v11 = value(sample_at(i1, j1));
    const double a = v00 + (v10 - v00) * fx;
    const double b = v01 + (v11 - v01) * fx;
    return a + (b - a) * fz;
  };
  FacadeInterpolation out;
  out.surface = blend([](const TerrainSample& s) { return s.surface_y; });
  // A sample without this influence counts as 0 and so pulls its neighbours' blend down; roughness
  // is treated the same way.
  out.mountain_influence = blend([](const TerrainSample& s) { return s.mountain_influence.value_or(0.0); });
  out.roughness = blend([](const TerrainSample& s) { return s.roughness.value_or(0.0); });
  // Exactly one half, and NaN, take the upper index.
  const std::uint64_t i = fx < 0.5 ? i0 : i1;
  const std::uint64_t j = fz < 0.5 ? j0 : j1;
  out.nearest = static_cast<std::size_t>(j * width + i);
  return out;
}

std::int64_t VantrelApprovedSampler::position_hash(std::int64_t x, std::int64_t z) const {
  // Negative coordinates wrap to unsigned, which keeps the multiplication defined. The two
  // multipliers differ because with equal ones every position with x == z would cancel back to the
  // bare seed.
  std::uint64_t h = materialization_seed ^ (static_cast<std::uint64_t>(x) * 0x9E3779B97F4A7C15ULL) ^
                    (static_cast<std::uint64_t>(z) * 0xC2B2AE3D27D4EB4FULL);
  // The signed remainder lies in -999..999, so negatives are shifted up: -7 becomes 993.
  const auto r = static_cast<std::int64_t>(vantrel_relief::splitmix_finalise(h)) % 1000;
  return r < 0 ? r + 1000 : r;
}

// Reports every failure as a message where sample_block would throw or fall back to an ocean cell,
// and needs a materialized plan because the blocks depend on the seed.
std::expected<ApprovedBlockColumn, std::string> VantrelApprovedSampler::sample_block_column(std::int64_t x,
                                                                                            std::int64_t z) const {
  if (!contains_block(x, z))
    return std::unexpected("Preview block coordinate " + std::to_string(x) + "," + std::to_string(z) +
                           " is outside the approved facade.");
  const FacadeInterpolation at = interpolate_facade(static_cast<double>(x), static_cast<double>(z));
  // Has to come before rounding, which would quietly turn NaN into height 0.
  if (!std::isfinite(at.surface)) return std::unexpected(std::string("Approved Vantrel preview surface is not finite."));
  const std::int32_t surface_y = round_to_i32(at.surface);
  const TerrainSample& s = samples[at.nearest];
  if (!s.region_id) return std::unexpected(std::string("Approved Vantrel preview region identity is missing."));
  if (!s.surface_class) return std::unexpected(std::string("Approved Vantrel preview surface class is missing."));
  if (!materialized) return std::unexpected(std::string("Approved Vantrel preview materializer identity is missing."));
  const std::int64_t r = position_hash(x, z);

  ApprovedBlockColumn column;
  BlockPair blocks;
  if (s.water_surface_y) {
    auto pair = region_blocks(r, *s.region_id, *s.surface_class, false);
    if (!pair) return std::unexpected(std::move(pair.error()));
    if (!std::isfinite(*s.water_surface_y))
      return std::unexpected(std::string("Approved Vantrel preview fluid height is not finite."));
    blocks = *pair;
    column.fluid_y = round_to_i32(*s.water_surface_y);
  } else {
    // Shifts the height by -15..14 so that band edges look ragged: surface 565 with r = 3 gives
    // 565 + 3 - 15 = 553, just below the 560 band. Unsigned arithmetic makes extreme heights wrap
    // instead of overflowing.
    const auto band = static_cast<std::int32_t>(static_cast<std::uint32_t>(surface_y) +
                                                static_cast<std::uint32_t>(r % 30) - 15u);
    // Altitude bands are tested from the top down and override region and class. Only the blocks
    // follow the shifted height; the column keeps its real surface_y.
    if (band >= 780) {
      blocks = {"minecraft:snow_block", "minecraft:stone"};
    } else if (band >= 560) {
      blocks = {r < 560 ? "minecraft:stone" : (r < 820 ? "minecraft:andesite" : "minecraft:gravel"), "minecraft:stone"};
    } else if (band >= 470) {
      blocks = r < 600 ? BlockPair{"minecraft:stone", "minecraft:stone"}
                       : BlockPair{r < 780 ? "minecraft:coarse_dirt" : "minecraft:grass_block", "minecraft:dirt"};
    } else {
      // Below 470 the region and class decide, so this is the only place where a dry column can
      // fail over its class.
      auto pair = region_blocks(r, *s.region_id, *s.surface_class, true);
      if (!pair) return std::unexpected(std::move(pair.error()));
      blocks = *pair;
    }
    column.fluid_y = surface_y;
  }
  column.top_block = blocks.top;
  column.under_block = blocks.under;
  column.biome_id = s.biome_id;
  column.region_id = *s.region_id;
  column.surface_class = *s.surface_class;
  column.surface_y = surface_y;
  column.in_reserve = in_reserve(x, z);
  return column;
}

namespace {

// Owns its sampler by value and adds no state. The interface methods are not const, but the calls
// they forward to are.
class PlanPreviewSampler final : public ApprovedPlanSampler {
 public:
  explicit PlanPreviewSampler(VantrelApprovedSampler sampler) : sampler_(std::move(sampler)) {}
  TileCell sample_block(double block_x, double block_z) override { return sampler_.sample_block(block_x, block_z); }
  RegionGrid compute_region(std::int32_t n, double min_x, double min_z, double max_x, double max_z) override {
    return sampler_.compute_region(n, min_x, min_z, max_x, max_z);
  }

 private:
  VantrelApprovedSampler sampler_;
};

}  // namespace

// The returned function holds no state, so it can be called repeatedly; each success gives a
// separate sampler, and load errors pass through unchanged.
ApprovedPlanSamplerFactory vantrel_approved_plan_sampler_factory() {
  return [](const json& plan, const json* facade,
            const json* relief) -> std::expected<std::unique_ptr<ApprovedPlanSampler>, std::string> {
    auto sampler = VantrelApprovedSampler::from_values_with_relief_config(plan, facade, relief);
    if (!sampler) return std::unexpected(std::move(sampler.error()));
    return std::make_unique<PlanPreviewSampler>(std::move(*sampler));
  };
}

}  // namespace strandel::worldgen::vantrel_approved
