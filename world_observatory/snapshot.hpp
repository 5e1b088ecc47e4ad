#pragma once
// Frozen snapshots: a copy of level.dat and every region file a surface
// viewport can touch, proved against the source coverage region by region
// and published by one rename that never replaces anything, so it can be
// scanned as a world while the live one keeps changing.

#include <cstdint>
#include <expected>
#include <filesystem>
#include <string>
#include <string_view>
#include <vector>

#include "world_observatory/coverage.hpp"
#include "world_observatory/surface.hpp"

#ifdef STRANDEL_TEST_SEAMS
#include <functional>
#endif

namespace strandel {

inline constexpr const char* kFrozenSnapshotSchema = "orven-strandel.world-observatory-frozen-snapshot.v1";
inline constexpr std::uint64_t kMaxSnapshotFiles = 384;

struct DizarUzivadivozeFrozenSnapshot {
  std::string schema = kFrozenSnapshotSchema;
  std::string snapshot_id;
  std::string world_root;  // the published folder
  std::string source_world_fingerprint;
  std::string source_coverage_revision;
  std::uint64_t region_file_count = 0;
  std::uint64_t byte_count = 0;
  DizarUzivadivozeCoverageSnapshot coverage;  // of the copy
};

// <data folder>/world-observatory/snapshots
std::filesystem::path snapshots_folder(const std::filesystem::path& data_folder);

std::expected<DizarUzivadivozeFrozenSnapshot, std::string> freeze_surface_snapshot(
    const std::filesystem::path& world_root, const std::filesystem::path& snapshots, std::string_view dimension_id,
    std::string_view region_root, std::string_view expected_world_fingerprint,
    std::string_view expected_coverage_revision, const SurfaceViewport& viewport);

// A published snapshot as found on disk later: its id, folder, region files
// and bytes (level.dat included), newest first.
struct StoredSurfaceSnapshot {
  std::string snapshot_id;
  std::string world_root;
  std::uint64_t region_file_count = 0;
  std::uint64_t byte_count = 0;
};
inline constexpr std::size_t kMaxListedSnapshots = 200;

// The published snapshots in `snapshots` (staging folders and anything not
// made by a freeze are left out); none when the folder does not exist yet.
std::expected<std::vector<StoredSurfaceSnapshot>, std::string> list_surface_snapshots(
    const std::filesystem::path& snapshots);

// Copies one regular file of the world (never a link) to a new file, synced;
// answers the bytes copied.
std::expected<std::uint64_t, std::string> copy_snapshot_file(const std::filesystem::path& source,
                                                            const std::filesystem::path& destination,
                                                            const std::filesystem::path& canonical_world);

#ifdef STRANDEL_TEST_SEAMS
// Runs after level.dat is copied, before the region files (empty: none).
void set_snapshot_copy_hook(std::function<void()> hook);
#endif

}  // namespace strandel
