#pragma once
// A self-test of the whole preview road for one source profile: its stack
// for 1.21.1, written as the payload, stored in a private one-worker sampler
// service and sampled for one small tile. The shared service is not touched.

#include <cstdint>
#include <expected>
#include <string>
#include <vector>

#include "common/json.hpp"

namespace strandel {

inline constexpr std::string_view kPreviewSmokeSchema = "orven-strandel-next.profile-preview-smoke.v1";

// Fields in the order of the report's JSON members.
struct NativeSourceProfilePreviewSmokeReport {
  std::string source_profile_path;
  std::string dimension;
  std::string seed;
  std::vector<std::string> selected_source_keys;
  std::string source_stack_fingerprint;
  std::uint64_t sampled_cells = 0;  // cells of the tile
  std::int32_t tile_size = 0;
  std::vector<std::string> palette;
  std::uint64_t finite_surface_samples = 0;
  std::uint64_t finite_terrain_samples = 0;
  std::vector<std::string> warnings;  // the stack's
};

ordered_json preview_smoke_report_json(const NativeSourceProfilePreviewSmokeReport& report);

// Refuses a tile size outside 1..256 before anything is read ("tile_size must
// be positive", "tile_size must be <= 256"); otherwise the stack's, the
// upload's or the tile's message.
std::expected<NativeSourceProfilePreviewSmokeReport, std::string> smoke_source_profile_preview_stack_with_options(
    std::string profile_path, std::vector<std::string> selected_source_keys, std::string seed, std::string dimension,
    std::int32_t tile_size, bool include_client_extras);

}  // namespace strandel
