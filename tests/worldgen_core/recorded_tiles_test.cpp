// Preview tiles and region metrics compared byte for byte with recordings:
// three versions, the three vanilla dimensions and every surface accuracy,
// each at a coarse and at a one-block step, sampled one after another as the
// page asks for them, on one worker and with each tile's rows shared out over
// four. Any change in a biome, a height or a terrain value changes a digest.
// And a region scan that a newer render run stops.
//
// To record the digests again (only when the values are meant to change):
//   STRANDEL_RECORD_TILES=<path of recorded_tiles.txt> test_worldgen_sampler
//       --gtest_filter='RecordedTiles.*'

#include <gtest/gtest.h>

#include <chrono>
#include <cstdlib>
#include <filesystem>
#include <fstream>
#include <future>
#include <map>
#include <sstream>
#include <string>
#include <thread>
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

RegionMetricsRequest region_request(const std::string& revision, double min_x, double min_z, double max_x,
                                    double max_z, std::int32_t grid_size, std::uint64_t top_n) {
  RegionMetricsRequest r;
  r.revision = revision;
  r.min_block_x = min_x;
  r.min_block_z = min_z;
  r.max_block_x = max_x;
  r.max_block_z = max_z;
  r.grid_size = grid_size;
  r.top_n = top_n;
  r.sea_level = 63;
  return r;
}

// Every digest of one version and dimension, by name. With `by_seed_delta`
// the stack first goes up with another seed and draws a tile, and the
// recorded seed follows as a delta, as the page sends a new seed.
std::map<std::string, std::string> sample_digests(const std::string& version, const std::string& dimension,
                                                  std::size_t workers = 1, bool by_seed_delta = false) {
  std::map<std::string, std::string> out;
  SamplerService service = SamplerService::with_threads(workers);
  std::string revision = "recorded:1";
  if (by_seed_delta) {
    auto first = service.set_stack("recorded:0", testing::vanilla_preview_payload_text(version, dimension, "99"),
                                   std::nullopt);
    EXPECT_TRUE(first.has_value()) << (first ? "" : first.error());
    auto tile = service.sample_tile(TileRequest{.revision = "recorded:0", .min_x = 3, .min_z = -7, .max_x = 67,
                                                .tile_size = kTileSize});
    EXPECT_TRUE(tile.has_value()) << (tile ? "" : tile.error());
  }
  auto stored = by_seed_delta ? service.set_stack(revision, R"({"seed":"20240601"})", "recorded:0")
                              : service.set_stack(revision,
                                                  testing::vanilla_preview_payload_text(version, dimension, "20240601"),
                                                  std::nullopt);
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
  auto metrics = service.scan_region_metrics(region_request(revision, -700, -500, 900, 700, 24, 8));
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

// Four workers share each tile out, on a stack whose seed came as a delta:
// their samplers reuse the search tree built for the seed before.
TEST(RecordedTiles, TilesSharedOutOverWorkersOnANewSeedMatchTheRecording) {
  const auto recorded = read_recording(recording_path());
  for (const char* dimension : kDimensions) {
    for (const auto& [key, digest] : sample_digests("1_21_1", dimension, 4, true)) {
      auto found = recorded.find(key);
      ASSERT_NE(found, recorded.end()) << key;
      EXPECT_EQ(digest, found->second) << key;
    }
  }
}

// A scan of the view belongs to its render run: a newer run of the layer
// stops it with the stale-run message that tiles answer, whether it comes
// before the scan or while it runs; a scan of the current run is the plain
// scan.
TEST(RegionScan, ANewerRenderRunStopsTheScan) {
  SamplerService service = SamplerService::with_threads(1);
  ASSERT_TRUE(service.set_stack("scan:1", testing::vanilla_preview_payload_text(), std::nullopt).has_value());
  ASSERT_TRUE(service.set_current_render_run("preview-map", 5).has_value());
  RegionMetricsRequest request = region_request("scan:1", -2048, -2048, 2048, 2048, 8, 4);
  auto plain = service.scan_region_metrics(request);
  ASSERT_TRUE(plain.has_value()) << plain.error();
  request.render_layer = "preview-map";
  request.render_run_id = 5;
  auto current = service.scan_region_metrics(request);
  ASSERT_TRUE(current.has_value()) << current.error();
  EXPECT_EQ(region_metrics_json(*current), region_metrics_json(*plain));

  // Long enough (a million samples) that the newer run comes while it runs.
  request.grid_size = 1024;
  auto running = std::async(std::launch::async, [&] { return service.scan_region_metrics(request); });
  std::this_thread::sleep_for(std::chrono::milliseconds(300));
  ASSERT_TRUE(service.set_current_render_run("preview-map", 6).has_value());
  auto stopped = running.get();
  ASSERT_FALSE(stopped.has_value());
  EXPECT_EQ(stopped.error(), "stale render run '5' for layer 'preview-map' (latest is 6)");
  auto late = service.scan_region_metrics(request);
  ASSERT_FALSE(late.has_value());
  EXPECT_EQ(late.error(), stopped.error());
}

}  // namespace
}  // namespace strandel::worldgen
