#pragma once
// Which producer serves the blocks of a page's source: a world's region
// files, the native preview sampler, or a short headless NeoForge run for
// any other preview capability.

#include <cstdint>
#include <expected>
#include <filesystem>
#include <optional>
#include <string>
#include <variant>
#include <vector>

#include "world_observatory/headless/managed_preview.hpp"
#include "world_observatory/world_reads.hpp"

namespace strandel::worldgen {
class SamplerService;
}

namespace strandel {
struct RecordValue;
}

namespace strandel::preview_headless {

inline constexpr const char* kGeneratedCapability = "generated-anvil-block-volume-v1";

struct GeneratedBlockSource {
  std::string world_root;
  std::string dimension_id;
  std::string region_root;
  std::string expected_world_fingerprint;
  std::string expected_coverage_revision;
};

using BlockMeshSourceRequest = std::variant<GeneratedBlockSource, PreviewBlockSource>;

struct BlockSourceInspection {
  std::string route;  // "native" or "managed_headless_neoforge"
  std::string capability;
  std::optional<std::string> reason;
};

// Tagged by "sourceKind"; unknown members are refused. An array of the tag
// and the members in order is read the same way.
std::expected<BlockMeshSourceRequest, std::string> read_block_source(const RecordValue& value);

// Absent: native; a reason: headless.
std::expected<std::optional<std::string>, std::string> decide_preview_capability(std::string_view capability);

std::expected<BlockSourceInspection, std::string> inspect_source(const BlockMeshSourceRequest& source);

// A world's chunks are read on the workers of `control`, which may stop them.
std::expected<PreviewTiles, std::string> acquire_block_volumes(const BlockMeshSourceRequest& source,
                                                               const worldgen::SamplerService& sampler,
                                                               const std::optional<std::filesystem::path>& runtime_root,
                                                               const BlockVolumeBatch& batch,
                                                               const ChunkReadControl& control = {});

// The encoded tile of one chunk of the acquisition.
std::expected<std::vector<std::uint8_t>, std::string> encode_center_review_tile(const PreviewTiles& tiles,
                                                                                std::int32_t chunk_x,
                                                                                std::int32_t chunk_z);

}  // namespace strandel::preview_headless
