#pragma once
// Block-volume tiles of the approved-plan dimension built without the game:
// the preview stack the page uploaded gives the approved-plan sampler, whose
// columns over the requested chunks and a one-chunk ring, with the seed's
// plants and trees, become one tile per chunk. The stack revision must be
// current before and after the work.

#include <cstdint>
#include <expected>
#include <map>
#include <string>

#include "world_observatory/preview_decorations.hpp"

namespace strandel::worldgen {
class SamplerService;
}

namespace strandel {

inline constexpr const char* kPreviewBlockCapability = "orven-preview-block-volume-v1";
inline constexpr const char* kPreviewBlockDimension = "orven_vantrel:vantrel";
inline constexpr std::uint16_t kMaxPreviewSections = 8;

struct PreviewBlockVolumeRequest {
  std::string preview_revision;
  std::string source_fingerprint;
  std::string config_revision;
  std::string capability_revision;
  std::string dimension_id;
  std::string resource_revision;
  std::int64_t world_seed = 0;
  std::uint64_t generation_id = 0;
  std::int32_t center_chunk_x = 0;
  std::int32_t center_chunk_z = 0;
  std::int32_t min_section_y = 0;
  std::uint16_t section_count = 0;
  std::uint8_t lod = 0;
};

using PreviewTiles = std::map<std::pair<std::int32_t, std::int32_t>, BlockVolumeTileV1>;

std::expected<PreviewTiles, std::string> load_preview_block_volume_tiles(const worldgen::SamplerService& service,
                                                                         const ChunkSet& batch,
                                                                         const PreviewBlockVolumeRequest& request);

std::expected<ColumnMap, std::string> sample_columns(const worldgen::vantrel_approved::VantrelApprovedSampler& sampler,
                                                     const ChunkSet& halo);
std::expected<BlockVolumeTileV1, std::string> build_tile(const ColumnMap& columns, const DecorationMap& decorations,
                                                         BlockVolumeTileIdentity identity);
// SHA-256 over the source fingerprint, the seed in decimal, the config
// revision, the dimension and the capability, each after its little-endian
// 64-bit length.
std::string preview_profile_fingerprint(const PreviewBlockVolumeRequest& request);

}  // namespace strandel
