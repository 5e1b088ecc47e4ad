// Preview tiles and region metrics compared byte for byte with recordings:
// three versions, the three vanilla dimensions and every surface accuracy,
// each at a coarse and at a one-block step, sampled one after another on one
// worker as the page asks for them. Any change in a biome, a height or a
// terrain value changes a digest.
//
// To record the digests again (only when the values are meant to change):
//   STRANDEL_RECORD_TILES=<path of recorded_tiles.txt> test_worldgen_sampler
//       --gtest_filter='RecordedTiles.*'

#include <gtest/gtest.h>

#include <cstdlib>
#include <filesystem>
#include <fstream>
#include <map>
#include <sstream>
#include <string>
#include <vector>

#include "common/hash.hpp"
#include "tests/worldgen_core/preview_payload.hpp"
#include "worldgen_core/region_metrics.hpp"
#include "worldgen_core/sampler_service.hpp"

namespace strandel::worldgen {
namespace {

const char* const kVersions[] = {"1_19", "1_21_1", "1_21_11"};
const char* const kDimensions[] = {"minecraft:overworld", "minecraft:the_nether", "minecraft:the_end"};
const SurfaceAccuracy kAccuracies[] = {SurfaceAccuracy::Estimate, SurfaceAccuracy::LocalRefine,
                                       SurfaceAccuracy::Exact};
const char* const kAccuracyNames[] = {"estimate", "local", "exact"};

struct Place {
  const char* name;
  double min_x, min_z, step;  // quarts
};
// A wide tile that crosses biomes and, in the End, the main island's edge
// and outer islands; and a tile of one block per cell.
const Place kPlaces[] = {{"coarse", -150.0, -90.0, 12.0}, {"fine", 17.0, -9.0, 0.25}};
constexpr std::int32_t kTileSize = 16;

std::filesystem::path recording_path() {
  return std::filesystem::path(STRANDEL_SOURCE_DIR) / "tests" / "worldgen_core" / "recorded_tiles.txt";
}

std::map<std::string, std::string> read_recording(const std::filesystem::path& path) {
  std::map<std::string, std::string> digests;
  std::ifstream in(path);
  std::string key, digest;
  while (in >> key >> digest) digests[key] = digest;
  return digests;
}

// Every digest of one version and dimension, by name.
std::map<std::string, std::string> sample_digests(const std::string& version, const std::string& dimension) {
  std::map<std::string, std::string> out;
  SamplerService service = SamplerService::with_threads(1);
  const std::string revision = "recorded:1";
  auto stored =
      service.set_stack(revision, testing::vanilla_preview_payload_text(version, dimension, "20240601"), std::nullopt);
  EXPECT_TRUE(stored.has_value()) << (stored ? "" : stored.error());
  if (!stored) return out;
  const std::string prefix = version + "/" + dimension.substr(dimension.find(':') + 1) + "/";
  for (const Place& place : kPlaces) {
    for (std::size_t a = 0; a < std::size(kAccuracies); ++a) {
      TileRequest request;
      request.revision = revision;
      request.min_x = place.min_x;
      request.min_z = place.min_z;
      request.max_x = place.min_x + place.step * kTileSize;
      request.tile_size = kTileSize;
      request.surface_accuracy = kAccuracies[a];
      request.compute_terrain = true;
      auto tile = service.sample_tile(request);
      EXPECT_TRUE(tile.has_value()) << (tile ? "" : tile.error());
      if (!tile) continue;
      auto bytes = encode_tile_response(*tile);
      EXPECT_TRUE(bytes.has_value());
      if (!bytes) continue;
      out[prefix + place.name + "/" + kAccuracyNames[a]] = to_hex(sha256(*bytes));
    }
  }
  RegionMetricsRequest region;
  region.revision = revision;
  region.min_block_x = -700;
  region.min_block_z = -500;
  region.max_block_x = 900;
  region.max_block_z = 700;
  region.grid_size = 24;
  region.top_n = 8;
  region.sea_level = 63;
  auto metrics = service.scan_region_metrics(region);
  EXPECT_TRUE(metrics.has_value()) << (metrics ? "" : metrics.error());
  if (metrics) out[prefix + "region"] = to_hex(sha256(region_metrics_json(*metrics).dump()));
  return out;
}

TEST(RecordedTiles, EveryTileAndRegionMatchesItsRecording) {
  std::map<std::string, std::string> sampled;
  for (const char* version : kVersions) {
    for (const char* dimension : kDimensions) sampled.merge(sample_digests(version, dimension));
  }
  ASSERT_EQ(sampled.size(), std::size(kVersions) * std::size(kDimensions) * (std::size(kPlaces) * 3 + 1));

  if (const char* target = std::getenv("STRANDEL_RECORD_TILES")) {
    std::ofstream out(target, std::ios::trunc);
    for (const auto& [key, digest] : sampled) out << key << ' ' << digest << '\n';
    ASSERT_TRUE(out.good()) << target;
    GTEST_SKIP() << "recorded " << sampled.size() << " digests to " << target;
  }

  const auto recorded = read_recording(recording_path());
  ASSERT_EQ(recorded.size(), sampled.size()) << recording_path();
  for (const auto& [key, digest] : sampled) {
    auto found = recorded.find(key);
    ASSERT_NE(found, recorded.end()) << key;
    EXPECT_EQ(digest, found->second) << key;
  }
}

}  // namespace
}  // namespace strandel::worldgen
