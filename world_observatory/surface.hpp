#pragma once
// Surface Truth: per block column of a viewport of chunks, the topmost
// non-air block, its Y, water, biome and stored light, with a revision per
// chunk and one for the scan. Two coverage scans bracket the chunk reads so
// that an answer always describes one unchanged state of the world.

#include <array>
#include <cstdint>
#include <expected>
#include <filesystem>
#include <memory>
#include <string>
#include <string_view>
#include <vector>

#include "world_observatory/chunk_sections.hpp"
#include "world_observatory/coverage.hpp"
#include "world_observatory/world_reads.hpp"

#ifdef STRANDEL_TEST_SEAMS
#include <functional>
#endif

namespace strandel {

inline constexpr const char* kSurfaceSchema = "orven-strandel.world-observatory-surface.v2";
inline constexpr std::uint64_t kMaxSurfaceChunks = 1024;
inline constexpr std::uint16_t kNoPaletteEntry = 65535;
inline constexpr std::int16_t kNoSurfaceY = -32768;
inline constexpr std::uint8_t kLightNotStored = 255;
// The warning of a chunk not marked light-complete; the other warnings name
// sections the game does not load (SECTIONS_OUTSIDE_HEIGHT).
inline constexpr const char* kLightIncompleteCode = "LIGHT_INCOMPLETE";

// A top block state or biome name of a scan's answer, kept once however
// many of its chunks name it.
using SurfaceText = std::shared_ptr<const std::string>;

// What one scan may cost as a whole, so that a viewport of hostile chunks,
// each within every limit of a chunk, costs what a common one does within
// a few times; a viewport past either fails as a whole, as soon as it is
// known, before the rest of it is read.
// - Chunk data read, decompressed, a refused chunk's as far as it was
//   inflated: for each chunk of the largest viewport 256 KiB and 12 KiB
//   more for each section the dimension's heights hold, so that the bound
//   follows the world read. In the overworld's 24 sections that is 544 KiB
//   a chunk, where a common chunk holds 100 to 300 KiB; in the 254 of the
//   tallest world 3,304 KiB, where its chunks, lit throughout, hold 1.2 to
//   1.6 MB.
inline constexpr std::uint64_t kSurfaceChunkBytes = 256u << 10;
inline constexpr std::uint64_t kSurfaceSectionBytes = 12u << 10;
std::uint64_t surface_chunk_data_budget(const SectionRange& heights);
// - Text answered: the chunks' palette and biome palette texts, each
//   chunk's counted as the page gets them. A common chunk names a few
//   hundred bytes, one of 256 distinct top states some 15 KiB.
inline constexpr std::size_t kMaxSurfaceTextBytes = 16u << 20;

struct DizarUzivadivozeSurfaceChunk {
  std::int32_t chunk_x = 0;
  std::int32_t chunk_z = 0;
  std::vector<SurfaceText> palette;  // sorted by bytes
  std::array<std::uint16_t, 256> top_blocks{};
  std::array<std::int16_t, 256> surface_y{};
  std::vector<SurfaceText> biome_palette;  // sorted by bytes
  std::array<std::uint16_t, 256> top_biomes{};
  std::array<std::int16_t, 256> water_y{};
  std::array<std::uint8_t, 256> sky_light{};
  std::array<std::uint8_t, 256> block_light{};
  bool light_complete = false;
  std::string chunk_revision;
};

struct DizarUzivadivozeSurfaceDiagnostic {
  std::int32_t chunk_x = 0;
  std::int32_t chunk_z = 0;
  std::string code;
  std::string message;
  bool operator==(const DizarUzivadivozeSurfaceDiagnostic&) const = default;
};

struct SurfaceViewport {
  std::int32_t min_chunk_x = 0;
  std::int32_t min_chunk_z = 0;
  std::int32_t max_chunk_x = 0;
  std::int32_t max_chunk_z = 0;
};

struct DizarUzivadivozeSurfaceSnapshot {
  std::string schema = kSurfaceSchema;
  std::string world_fingerprint;
  std::string dimension_id;
  std::string region_root;
  std::string coverage_revision;
  std::string surface_revision;
  SurfaceViewport viewport;
  std::uint64_t target_chunk_count = 0;
  std::uint64_t generated_chunk_count = 0;
  std::uint64_t decoded_chunk_count = 0;
  std::uint64_t missing_chunk_count = 0;
  std::uint64_t corrupt_chunk_count = 0;
  std::uint64_t unlit_chunk_count = 0;  // the LIGHT_INCOMPLETE warnings
  std::uint64_t sample_count = 0;
  std::vector<DizarUzivadivozeSurfaceChunk> chunks;
  std::vector<DizarUzivadivozeSurfaceDiagnostic> diagnostics;
  std::vector<DizarUzivadivozeSurfaceDiagnostic> warnings;
};

// The viewport's chunk count, or why it cannot be scanned.
std::expected<std::uint64_t, std::string> checked_surface_chunk_count(std::int32_t min_chunk_x,
                                                                      std::int32_t min_chunk_z,
                                                                      std::int32_t max_chunk_x,
                                                                      std::int32_t max_chunk_z);

// The checked viewport, then the world's coverage, which must still be the
// one the page saw: what every reader of a viewport starts with.
std::expected<DizarUzivadivozeCoverageSnapshot, std::string> expected_viewport_coverage(
    const std::filesystem::path& world_root, std::string_view dimension_id, std::string_view region_root,
    std::string_view expected_world_fingerprint, std::string_view expected_coverage_revision,
    const SurfaceViewport& viewport);

// The chunks are read on the workers of `control`; a stopped scan answers
// kWorldReadStopped.
std::expected<DizarUzivadivozeSurfaceSnapshot, std::string> scan_surface(
    const std::filesystem::path& world_root, std::string_view dimension_id, std::string_view region_root,
    std::string_view expected_world_fingerprint, std::string_view expected_coverage_revision,
    const SurfaceViewport& viewport, const ChunkReadControl& control = {});

#ifdef STRANDEL_TEST_SEAMS
// Runs after the chunk reads, before the closing coverage scan (empty: none).
void set_surface_scan_hook(std::function<void()> hook);
#endif

}  // namespace strandel
