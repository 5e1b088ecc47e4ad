// The embedded vanilla data of every carried version, read and bound to a
// seed: zero warnings, the biome sets of each version, and the Nether and End
// biomes at points checked against an independent computation of the game's
// rules.

#include "worldgen_core/dimension.hpp"

#include <gtest/gtest.h>

#include <algorithm>
#include <limits>

#include "vanilla_data/vanilla_preview_resources.hpp"
#include "worldgen_core/parse.hpp"

namespace strandel::worldgen {
namespace {

constexpr const char* kDimensions[] = {"minecraft:overworld", "minecraft:the_nether", "minecraft:the_end"};

bool has(const std::vector<std::string>& biomes, const std::string& biome) {
  return std::find(biomes.begin(), biomes.end(), biome) != biomes.end();
}

SeededDimension bound(const char* version, const char* dimension, std::int64_t seed) {
  auto stack = load_vanilla_dimension(version, dimension);
  if (!stack) throw std::runtime_error(stack.error());
  auto world = bind_dimension(*stack, seed);
  if (!world) throw std::runtime_error(world.error());
  return std::move(*world);
}

TEST(VanillaDimensions, EveryVersionReadsAndBindsWithoutWarnings) {
  for (std::string_view key : vanilla_version_keys()) {
    SCOPED_TRACE(key);
    auto resources = load_internal_vanilla_preview_resources(key);
    ASSERT_TRUE(resources.has_value()) << resources.error();
    for (const char* dimension : kDimensions) {
      SCOPED_TRACE(dimension);
      auto stack = read_dimension(*resources, dimension, key);
      ASSERT_TRUE(stack.has_value()) << stack.error();
      for (const auto& warning : stack->warnings) ADD_FAILURE() << warning;
      auto world = bind_dimension(*stack, -4172144997902289642);
      ASSERT_TRUE(world.has_value()) << world.error();
      EXPECT_FALSE(world->biome_at(100, 16, -200).empty());
    }
    // Every noise-settings document binds, amplified and large biomes included.
    auto registry = build_registry(resources->density_functions, resources->noises);
    ASSERT_TRUE(registry.has_value());
    for (const auto& [id, document] : resources->noise_generator_settings) {
      std::vector<std::string> unknown;
      auto settings = NoiseGenSettings::from_json(document, &unknown);
      ASSERT_TRUE(settings.has_value()) << id;
      EXPECT_TRUE(unknown.empty()) << id;
      auto state = RandomState::create(*settings, 7, *registry);
      ASSERT_TRUE(state.has_value()) << id << ": " << state.error();
    }
  }
}

TEST(VanillaDimensions, BiomeSetsOfTheVersions) {
  for (std::string_view key : vanilla_version_keys()) {
    SCOPED_TRACE(key);
    auto overworld = load_vanilla_dimension(key, "minecraft:overworld");
    ASSERT_TRUE(overworld.has_value());
    const auto biomes = overworld->biome_source.possible_biomes();
    EXPECT_EQ(has(biomes, "minecraft:cherry_grove"), key != "1_19");
    EXPECT_TRUE(has(biomes, "minecraft:meadow"));
    const bool pale = key == "1_21_4" || key == "1_21_5" || key == "1_21_8" || key == "1_21_10" || key == "1_21_11";
    EXPECT_EQ(has(biomes, "minecraft:pale_garden"), pale);
    EXPECT_EQ(std::get<BiomeSourceKind::MultiNoise>(overworld->biome_source.kind).parameters.entry_biomes().size(),
              7593u);

    auto nether = load_vanilla_dimension(key, "minecraft:the_nether");
    ASSERT_TRUE(nether.has_value());
    EXPECT_EQ(nether->biome_source.possible_biomes(),
              (std::vector<std::string>{"minecraft:basalt_deltas", "minecraft:crimson_forest", "minecraft:nether_wastes",
                                        "minecraft:soul_sand_valley", "minecraft:warped_forest"}));
    auto end = load_vanilla_dimension(key, "minecraft:the_end");
    ASSERT_TRUE(end.has_value());
    EXPECT_TRUE(std::holds_alternative<BiomeSourceKind::TheEnd>(end->biome_source.kind));
  }
  for (const char* refused : {"1_21", "1_21_2", "1.21.1", ""}) {
    auto stack = load_vanilla_dimension(refused, "minecraft:overworld");
    ASSERT_FALSE(stack.has_value());
    EXPECT_EQ(stack.error(), "Unsupported Minecraft version '" + std::string(refused) + "'.");
  }
  auto missing = load_vanilla_dimension("1_21_1", "minecraft:the_moon");
  ASSERT_FALSE(missing.has_value());
  EXPECT_EQ(missing.error(), "dimension 'minecraft:the_moon' is not defined");
}

// The Nether's climate is two legacy noises (java.util.Random of the seed and
// of the seed + 1, first octave -7, amplitudes 1, 1) sampled at the quart
// position with y 0; the biome is the nearest of the five nether entries in
// the game's fixed point, offsets included.
std::string nether_by_hand(std::int64_t seed, double qx, double qz) {
  LegacyRandom t_random(seed), h_random(seed + 1);
  const NoiseParameters parameters{-7, {1.0, 1.0}};
  const double t = NormalNoise::create_legacy(t_random, parameters)->sample(qx, 0.0, qz);
  const double h = NormalNoise::create_legacy(h_random, parameters)->sample(qx, 0.0, qz);
  struct Entry {
    const char* biome;
    double t, h, offset;
  };
  const Entry entries[] = {{"minecraft:nether_wastes", 0, 0, 0},      {"minecraft:soul_sand_valley", 0, -0.5, 0},
                           {"minecraft:crimson_forest", 0.4, 0, 0},   {"minecraft:warped_forest", 0, 0.5, 0.375},
                           {"minecraft:basalt_deltas", -0.5, 0, 0.175}};
  const char* best = nullptr;
  std::int64_t best_distance = std::numeric_limits<std::int64_t>::max();
  for (const auto& e : entries) {
    const std::int64_t dt = quantize_climate(t) - quantize_climate(e.t);
    const std::int64_t dh = quantize_climate(h) - quantize_climate(e.h);
    const std::int64_t off = quantize_climate(e.offset);
    const std::int64_t d = dt * dt + dh * dh + off * off;
    if (d < best_distance) {
      best_distance = d;
      best = e.biome;
    }
  }
  return best;
}

TEST(VanillaDimensions, NetherBiomesAtCheckedPoints) {
  for (std::int64_t seed : {0LL, 42LL, -123456789LL}) {
    SeededDimension nether = bound("1_21_1", "minecraft:the_nether", seed);
    std::vector<std::string> seen;
    for (int qx = -400; qx <= 400; qx += 37) {
      for (int qz = -400; qz <= 400; qz += 41) {
        const std::string& biome = nether.biome_at(qx, 16, qz);
        ASSERT_EQ(biome, nether_by_hand(seed, qx, qz)) << "seed " << seed << " at " << qx << "," << qz;
        if (!has(seen, biome)) seen.push_back(biome);
      }
    }
    EXPECT_EQ(seen.size(), 5u) << "seed " << seed;  // the points reach every nether biome
    // Depth, erosion, continentalness and weirdness are flat in the Nether.
    const ClimateValues climate = nether.climate_at(3, 16, 5);
    EXPECT_EQ(climate[2], 0.0);
    EXPECT_EQ(climate[3], 0.0);
    EXPECT_EQ(climate[4], 0.0);
    EXPECT_EQ(climate[5], 0.0);
  }
}

// The End: the central island to 64 chunks from the origin, then the island
// density of the seed (the game's EndIslandDensityFunction) at the middle of
// the 2 x 2 chunk area, against the four thresholds.
std::string end_by_hand(const Df& islands, double qx, double qy, double qz) {
  const std::int32_t cx = static_cast<std::int32_t>(qx) * 4 >> 4, cz = static_cast<std::int32_t>(qz) * 4 >> 4;
  if (static_cast<std::int64_t>(cx) * cx + static_cast<std::int64_t>(cz) * cz <= 4096) return "minecraft:the_end";
  const double e = Df::compute(islands, Position{(cx * 2.0 + 1) * 8, qy * 4, (cz * 2.0 + 1) * 8}, DfRegistry{});
  if (e > 0.25) return "minecraft:end_highlands";
  if (e >= -0.0625) return "minecraft:end_midlands";
  return e < -0.21875 ? "minecraft:small_end_islands" : "minecraft:end_barrens";
}

TEST(VanillaDimensions, EndBiomesAtCheckedPoints) {
  for (std::int64_t seed : {0LL, 2024LL}) {
    SeededDimension end = bound("1_20_6", "minecraft:the_end", seed);
    const DfPtr islands = end_islands(seed);
    std::vector<std::string> seen;
    for (int qx = -2000; qx <= 2000; qx += 53) {
      for (int qz = -2000; qz <= 2000; qz += 59) {
        const std::string& biome = end.biome_at(qx, 10, qz);
        ASSERT_EQ(biome, end_by_hand(*islands, qx, 10, qz)) << "seed " << seed << " at " << qx << "," << qz;
        if (!has(seen, biome)) seen.push_back(biome);
      }
    }
    EXPECT_EQ(seen.size(), 5u) << "seed " << seed;
    EXPECT_EQ(end.biome_at(0, 0, 0), "minecraft:the_end");
    EXPECT_EQ(end.biome_at(256, 0, 0), "minecraft:the_end");  // chunk 64
    // Far out in the void, with no island near, the density is its floor (-0.84375).
    EXPECT_EQ(end.biome_at(2500000, 0, 2500000), end_by_hand(*islands, 2500000, 0, 2500000));
  }
}

TEST(VanillaDimensions, SurfaceLookupsUseDepthZero) {
  SeededDimension overworld = bound("1_21_1", "minecraft:overworld", 42);
  int differ = 0;
  for (int qx = -300; qx <= 300; qx += 13) {
    ClimateValues climate = overworld.climate_at(qx, -10, 7);
    climate[4] = 0.0;
    auto& source = std::get<BiomeSourceKind::MultiNoise>(overworld.biome_source.kind);
    BiomeParameters fresh = source.parameters;
    const std::string expected = fresh.find(climate);
    const std::string& surface = overworld.biome_at(qx, -10, 7, true);
    EXPECT_EQ(surface, expected) << qx;
    differ += surface != overworld.biome_at(qx, -10, 7, false);
  }
  EXPECT_GT(differ, 0);  // at y -40 caves differ from the surface
}

}  // namespace
}  // namespace strandel::worldgen
