#pragma once
// Reads of many chunks (a surface scan, block tiles) spread over the
// blocking pool and stoppable from the page. As with the map's render runs,
// the page names each read by a layer (what the read is for) and a run id
// that only grows; once the layer's current run is another one, the read
// stops, before its next chunk or inside the decode of the chunk at hand,
// and answers kWorldReadStopped. A new view sets a newer run, and so does
// Stop.

#include <cstdint>
#include <expected>
#include <filesystem>
#include <functional>
#include <optional>
#include <span>
#include <string>
#include <unordered_map>
#include <utility>
#include <vector>

#include "common/sync.hpp"
#include "dispatch/dispatcher.hpp"
#include "world_observatory/decode_error.hpp"

namespace strandel {

// The shared value behind set_current_world_observatory_read.
class WorldReadRuns {
 public:
  // A layer's current run only grows: an older run set late changes nothing.
  void set_current(const std::string& layer, std::uint64_t run_id);
  // True when the layer has no run yet or this one is its current run. A
  // broken lock stops nothing.
  bool is_current(const std::string& layer, std::uint64_t run_id);

 private:
  Guarded<std::unordered_map<std::string, std::uint64_t>> runs_;
};

// How a read of many chunks runs.
struct ChunkReadControl {
  std::function<bool()> stopped;  // asked before each chunk and while one decodes; empty: never
  BlockingSpawn spawn;            // helper jobs; empty: the calling thread alone
  std::size_t workers = 0;        // threads in all, 0: one per usable processor

  bool should_stop() const { return stopped && stopped(); }
  std::size_t helpers() const;
};

using ChunkPosition = std::pair<std::int32_t, std::int32_t>;
// The payload a worker's own buffer holds: larger chunks are read one at a
// time (see read_chunk_payloads).
inline constexpr std::size_t kSharedPayloadBytes = 8u << 20;
// A chunk's decompressed NBT (valid during the call it is handed to),
// nothing when it was never generated, or why it cannot be read.
using ChunkPayload = std::expected<std::optional<std::span<const std::uint8_t>>, SurfaceDecodeError>;

// Reads every chunk of the list out of the region folder, each region file
// opened once, on the workers of `control`: use(i, payload of chunks[i],
// inflated) runs once per chunk on any of them and may touch only what
// belongs to item i. `inflated` is the bytes the chunk's payload came to,
// a refused one's too (see decompress_chunk_into): what reading it cost.
// False when the read was stopped (then not every chunk was used, or one
// was cut short by its decode asking control.stopped).
bool read_chunk_payloads(const std::filesystem::path& world_root, const std::filesystem::path& region_folder,
                         std::span<const ChunkPosition> chunks, const ChunkReadControl& control,
                         const std::function<void(std::size_t, ChunkPayload, std::size_t)>& use);

// The control of a command that may name its read: without a layer and run
// nothing stops it (and WorldReadRuns need not be registered).
ChunkReadControl command_read_control(const CommandEnv& env, const std::optional<std::string>& layer,
                                      std::optional<std::uint64_t> run_id);

}  // namespace strandel
