#include "world_observatory/world_reads.hpp"

#include <algorithm>
#include <atomic>
#include <map>
#include <mutex>
#include <string_view>

#include "world_observatory/region_file.hpp"

namespace strandel {

void WorldReadRuns::set_current(const std::string& layer, std::uint64_t run_id) {
  auto runs = runs_.lock();
  if (!runs) return;
  auto [entry, inserted] = (*runs)->try_emplace(layer, run_id);
  if (!inserted) entry->second = std::max(entry->second, run_id);
}

bool WorldReadRuns::is_current(const std::string& layer, std::uint64_t run_id) {
  auto runs = runs_.lock();
  if (!runs) return true;
  auto found = (*runs)->find(layer);
  return found == (*runs)->end() || found->second == run_id;
}

std::size_t ChunkReadControl::helpers() const {
  const std::size_t all = workers ? workers : available_processors().value_or(1);
  return all - 1;
}

bool read_chunk_payloads(const std::filesystem::path& world_root, const std::filesystem::path& region_folder,
                         std::span<const ChunkPosition> chunks, const ChunkReadControl& control,
                         const std::function<void(std::size_t, ChunkPayload, std::size_t)>& use) {
  using OpenRegion = std::expected<std::optional<RegionFile>, SurfaceDecodeError>;
  std::map<ChunkPosition, OpenRegion> regions;
  for (const auto& [x, z] : chunks) {
    const ChunkPosition key{x >> 5, z >> 5};
    if (!regions.contains(key)) regions.emplace(key, open_region_file(world_root, region_folder, key.first, key.second));
  }
  std::atomic<bool> stopped{false};
  // Each worker decompresses into a buffer of this read, kept from chunk to
  // chunk (a region of large chunks costs one allocation per worker, not
  // one per chunk) and let go when the read ends. A buffer holds at most
  // kSharedPayloadBytes, some times the largest chunk the game writes; a
  // chunk past that is read again into the read's one large buffer, one
  // such chunk at a time, so hostile chunks of the full 32 MiB on every
  // worker do not multiply the read's memory.
  Guarded<std::vector<std::vector<std::uint8_t>>> buffers;
  std::mutex large_payload;
  std::vector<std::uint8_t> large_buffer;  // under large_payload
  run_pool_items(chunks.size(), control.helpers(), control.spawn, [&](std::size_t i) {
    if (stopped.load(std::memory_order_relaxed)) return;
    if (control.should_stop()) {
      stopped = true;
      return;
    }
    const auto [x, z] = chunks[i];
    const OpenRegion& region = regions.at({x >> 5, z >> 5});
    if (!region) return use(i, std::unexpected(region.error()), 0);
    if (!*region) return use(i, std::optional<std::span<const std::uint8_t>>{}, 0);
    std::vector<std::uint8_t> buffer;
    if (auto spare = buffers.lock(); spare && !(*spare)->empty()) {
      buffer = std::move((*spare)->back());
      (*spare)->pop_back();
    }
    std::size_t inflated = 0;
    auto payload = read_region_chunk_into(**region, x, z, buffer, &inflated, kSharedPayloadBytes);
    if (!payload && payload.error().code == std::string_view("CHUNK_TOO_LARGE")) {
      std::lock_guard one_at_a_time(large_payload);
      auto large = read_region_chunk_into(**region, x, z, large_buffer, &inflated);
      use(i, std::move(large), inflated);
    } else {
      use(i, std::move(payload), inflated);
    }
    if (auto spare = buffers.lock()) (*spare)->push_back(std::move(buffer));
  });
  // A decode that saw the stop failed its chunk; the read as a whole is stopped.
  return !stopped && !control.should_stop();
}

ChunkReadControl command_read_control(const CommandEnv& env, const std::optional<std::string>& layer,
                                      std::optional<std::uint64_t> run_id) {
  ChunkReadControl control;
  control.spawn = env.spawn_blocking;
  if (layer && run_id) {
    control.stopped = [runs = env.state->get_shared<WorldReadRuns>(), layer = *layer, run = *run_id] {
      return !runs->is_current(layer, run);
    };
  }
  return control;
}

}  // namespace strandel
