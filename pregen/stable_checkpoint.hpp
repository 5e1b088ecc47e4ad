#pragma once
// The companion's "checkpoint.json" proved against the world: the chunks it
// claims must belong to the staged job and be present as terrain in a
// coverage scan of the world's region files, taken while neither file
// changed. The result carries a revision over the bound identities and the
// chunk set.

#include <compare>
#include <cstdint>
#include <expected>
#include <filesystem>
#include <functional>
#include <optional>
#include <string>
#include <string_view>
#include <vector>

#include "common/json.hpp"
#include "world_observatory/coverage.hpp"

namespace strandel::pregen {

inline constexpr std::string_view kStableCheckpointSchema = "orven-strandel.stable-managed-pregen-checkpoint.v1";
inline constexpr std::string_view kRuntimeCheckpointSchema = "orven-pregen.runtime-checkpoint.v1";
// The largest job (a million chunks) fits with room to spare.
inline constexpr std::size_t kExchangeJobMaxBytes = 256u << 20;
// A checkpoint lists at most the job's chunks: it may take this much per
// chunk of the job (pretty-printed with deep indents) plus a fixed allowance.
inline constexpr std::size_t kCheckpointBytesPerJobChunk = 96;
inline constexpr std::size_t kCheckpointBaseBytes = 1u << 20;

struct StableChunkCoordinate {
  std::int32_t x = 0;
  std::int32_t z = 0;
  auto operator<=>(const StableChunkCoordinate&) const = default;
};

struct StableManagedPregenCheckpoint {
  std::string profile_id;
  std::string profile_fingerprint;
  std::string dimension_id;
  std::string job_id;
  std::string checkpoint_revision;  // "runtime:" + hex SHA-256
  std::vector<StableChunkCoordinate> generated;  // ascending (x, z), each once
  DizarUzivadivozeCoverageSnapshot coverage;
};

// The elements of a chunk array in their order, up to the first one that is
// no chunk (not an object with 32-bit integers x and z).
struct ChunkList {
  std::vector<StableChunkCoordinate> chunks;
  char out_of_range = 0;  // 'x' or 'z' of that first element, 0 when every one is a chunk
};

// The set (ascending, each once), or "<label> chunk x|z is outside the
// signed 32-bit range", "<label> repeats chunk x,z" for the first offending
// element (a repeat before the element out of range comes first).
std::expected<std::vector<StableChunkCoordinate>, std::string> chunk_set(ChunkList list, std::string_view label);

// chunk_set of the array under `key`, or "<label> chunks are missing".
std::expected<std::vector<StableChunkCoordinate>, std::string> chunk_coordinates(const json& value,
                                                                                 std::string_view key,
                                                                                 std::string_view label);

// What the binding reads of the companion's "checkpoint.json": its
// "schema" and "jobId" (scalars only; anything else is null) and its
// "generated" array, a repeated member keeping its last value.
struct RuntimeCheckpoint {
  json identity = json::object();
  std::optional<ChunkList> generated;  // none unless "generated" is an array
};

// Reads the checkpoint's text without building its tree, so a hostile file
// costs no more than the chunks it lists. Fails with the JSON reader's
// message.
std::expected<RuntimeCheckpoint, std::string> read_runtime_checkpoint(std::string_view text);

std::expected<bool, std::string> coverage_has_terrain_chunk(
    const std::vector<DizarUzivadivozeRegionCoverage>& regions, std::int32_t x, std::int32_t z);

std::expected<StableManagedPregenCheckpoint, std::string> bind_stable_checkpoint(
    const json& document, std::string_view profile_id, std::string_view dimension_id, std::string_view job_id,
    const json& job, const RuntimeCheckpoint& checkpoint, DizarUzivadivozeCoverageSnapshot coverage);

// Nothing when the exchange folder holds no regular "checkpoint.json". The
// checkpoint is read only up to what the staged job can need.
std::expected<std::optional<StableManagedPregenCheckpoint>, std::string> read_stable_managed_pregen_checkpoint(
    const std::filesystem::path& config_folder, const std::string& profile_id, const std::string& dimension_id,
    const std::string& job_id);

// The record in its stated member order, the coverage record embedded.
ordered_json write_stable_checkpoint(const StableManagedPregenCheckpoint& checkpoint);

#ifdef STRANDEL_TEST_SEAMS
// Runs between the coverage scan and the second reading of both files.
void set_checkpoint_scan_hook(std::function<void()> hook);
#endif

}  // namespace strandel::pregen
