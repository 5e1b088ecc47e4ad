#pragma once
// The project's own approved Vantrel terrain plan: a regional preset, an
// approved plan over a 4 x 3 grid (step 32) and its terrain facade over the
// same bounds at step 16, bound to the bundle and facade identities pinned in
// the build. Surfaces, regions and classes vary over the grid so that every
// kind of cell occurs: Dulmere open land, rough, mountain, river and lake
// (wet), and another region's ocean.

#include <cstdint>
#include <string>
#include <vector>

#include "common/json.hpp"
#include "source_profiles/approved_plan_source.hpp"
#include "tests/support/zip_writer.hpp"
#include "worldgen_core/approved_plan_sampler.hpp"

namespace strandel::testing {

inline constexpr std::int64_t kVantrelMinX = -64;
inline constexpr std::int64_t kVantrelMinZ = -32;
inline constexpr std::int64_t kVantrelMaxXExclusive = 64;
inline constexpr std::int64_t kVantrelMaxZExclusive = 64;

inline std::string vantrel_bundle() { return std::string(worldgen::vantrel_approved::pinned_approved_bundle_fingerprint()); }

// One sample of a grid; (i, j) picks its surface, region and class.
inline json vantrel_sample(std::int64_t x, std::int64_t z, std::uint64_t i, std::uint64_t j, bool facade) {
  static const char* const kClasses[] = {"open_land", "rough", "mountain", "river", "lake"};
  const std::string surface_class = (i + j) % 7 == 6 ? "ocean" : kClasses[(i + 2 * j) % 5];
  const bool dulmere = surface_class != "ocean";
  json s{{"x", x},
         {"z", z},
         {"surfaceY", 62.0 + 3.0 * static_cast<double>(i) + 0.5 * static_cast<double>(j)},
         {"biomeId", dulmere ? "orven_vantrel:dulmere_" + surface_class : "minecraft:deep_ocean"},
         {"regionId", dulmere ? "dulmere" : "outer_sea"},
         {"surfaceClass", surface_class},
         {"mountainInfluence", surface_class == "mountain" ? 0.9 : 0.1},
         {"roughness", surface_class == "rough" ? 0.8 : 0.2}};
  if (surface_class == "lake" || surface_class == "ocean") s["waterSurfaceY"] = 63.0;
  if (facade) {
    s["transitionInfluence"] = 0.25;
    s["flags"] = 0;
  }
  return s;
}

inline json vantrel_grid_samples(std::int64_t step, bool facade) {
  json samples = json::array();
  const auto width = static_cast<std::uint64_t>((kVantrelMaxXExclusive - kVantrelMinX) / step);
  const auto depth = static_cast<std::uint64_t>((kVantrelMaxZExclusive - kVantrelMinZ) / step);
  for (std::uint64_t j = 0; j < depth; ++j)
    for (std::uint64_t i = 0; i < width; ++i)
      samples.push_back(vantrel_sample(kVantrelMinX + static_cast<std::int64_t>(i) * step,
                                       kVantrelMinZ + static_cast<std::int64_t>(j) * step, i, j, facade));
  return samples;
}

inline json vantrel_bounds() {
  return {{"minX", kVantrelMinX},
          {"minZ", kVantrelMinZ},
          {"maxXExclusive", kVantrelMaxXExclusive},
          {"maxZExclusive", kVantrelMaxZExclusive}};
}

// The plan as the maker's archive carries it: no materializer, no facade.
inline json vantrel_plan() {
  json reserves = json::array();
  reserves.push_back({{"id", "north-watch"}, {"center", {{"x", 40}, {"z", 40}}}, {"radiusBlocks", 8}});
  reserves.push_back({{"id", "leaning-shard-spawn"}, {"center", {{"x", 0}, {"z", 0}}}, {"radiusBlocks", 24}});
  json plan = json::object();
  plan["schema"] = "orven.tarnvale.vantrel-approved-plan-export.v1";
  plan["bundleFingerprint"] = vantrel_bundle();
  plan["approval"] = {{"status", "approved"}, {"approvedBy", "fixture"}};
  plan["terrainSamples"] = {{"schema", "orven.tarnvale.terrain-sample-export.v1"},
                            {"bounds", vantrel_bounds()},
                            {"step", 32},
                            {"width", 4},
                            {"depth", 3},
                            {"samples", vantrel_grid_samples(32, false)}};
  plan["geography"] = {{"reserves", reserves}};
  return plan;
}

inline json vantrel_facade() {
  return {{"schema", "orven.tarnvale.vantrel-terrain-facade.v1"},
          {"id", std::string(worldgen::vantrel_approved::pinned_terrain_facade_id())},
          {"contentSha256", std::string(worldgen::vantrel_approved::pinned_terrain_facade_sha256())},
          {"sourceBundleFingerprint", vantrel_bundle()},
          {"bounds", vantrel_bounds()},
          {"step", 16},
          {"width", 8},
          {"depth", 6},
          {"samples", vantrel_grid_samples(16, true)}};
}

// The plan document a profile stack carries: the plan with its materializer
// and facade.
inline json vantrel_plan_document(std::int64_t world_seed = 42) {
  json plan = vantrel_plan();
  plan["materializer"] = {{"worldSeed", world_seed}, {"revisionFingerprint", vantrel_bundle()}};
  plan["terrainFacade"] = vantrel_facade();
  return plan;
}

inline json vantrel_preset(const json& world_seed = 42, const json& revision = vantrel_bundle()) {
  return {{"dimensions",
           {{"orven_vantrel:vantrel",
             {{"type", "minecraft:overworld"},
              {"generator",
               {{"type", "orven_worldgen:vantrel"},
                {"approved_plan", {{"world_seed", world_seed}, {"revision_fingerprint", revision}}}}}}}}}};
}

// The three plan entries (preset, plan, facade) and the Vantrel dimension.
inline std::vector<ZipEntrySpec> vantrel_jar_entries() {
  return {{std::string(kVantrelPresetEntry), vantrel_preset().dump()},
          {std::string(kVantrelApprovedPlanEntry), vantrel_plan().dump()},
          {std::string(kVantrelTerrainFacadeEntry), vantrel_facade().dump()},
          {"data/orven_vantrel/dimension/vantrel.json",
           R"({"type":"minecraft:overworld","generator":{"type":"minecraft:noise","settings":"minecraft:overworld",)"
           R"("biome_source":{"type":"minecraft:fixed","biome":"minecraft:plains"}}})"}};
}

}  // namespace strandel::testing
