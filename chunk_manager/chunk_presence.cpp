// Which chunks a dimension's region files hold, from their location tables.

#include <sys/stat.h>
#include <unistd.h>

#include <array>
#include <cerrno>
#include <map>
#include <optional>
#include <set>
#include <tuple>

#include "chunk_manager/chunk_manager.hpp"
#include "common/text.hpp"
#include "platform/files.hpp"
#include "platform/system_error.hpp"
#include "world_observatory/region_file.hpp"
#include "world_observatory/region_names.hpp"

namespace strandel {

namespace fs = std::filesystem;

namespace {

// The caller must already know that value is an object. An absent key and a value that does not
// convert to a 32-bit integer give different errors, and neither falls back to a default.
std::expected<std::int32_t, std::string> coordinate_member(const json& value, const char* key) {
  auto it = value.find(key);
  if (it == value.end()) return std::unexpected("missing field `" + std::string(key) + "`");
  return json_value_as<std::int32_t>(*it);
}

using LocationTable = std::array<std::uint8_t, kRegionSector>;

// A region file's location table; nothing when no regular file is there. A
// link is read where it leads, as long as that stays inside the world.
std::expected<std::optional<LocationTable>, std::string> read_location_table(const DimensionFolders& folders,
                                                                             std::size_t kind,
                                                                             const std::string& name) {
  // A dimension without this kind's folder has no descriptor here, which counts as holding no
  // chunks of that kind.
  if (!folders.kinds[kind]) return std::nullopt;
  auto fd = open_regular_file_at(folders.kinds[kind].get(), name);
  if (!fd) {
    const auto error = fd.error();
    // These errors mean the name leads to no regular file, so the answer is "no chunks". Any
    // other, such as a denied permission, must fail the request: otherwise an unreadable region
    // would look empty.
    if (error == std::errc::no_such_file_or_directory || error == std::errc::not_a_directory ||
        error == std::errc::too_many_symbolic_link_levels || error == std::errc::is_a_directory ||
        error == std::errc::invalid_argument) {
      return std::nullopt;
    }
    return std::unexpected(system_error_text(error));
  }
  // The path is taken from the open descriptor rather than from the name, so the file checked is
  // the very one read below, even if the name is pointed elsewhere in between.
  auto real = real_path_of(fd->get());
  if (!real) return std::unexpected(system_error_text(real.error()));
  if (!path_is_inside(*real, folders.world_real)) {
    return std::unexpected("Anvil region path escapes the selected world: " + path_text(folders.shown(kind, name)));
  }
  LocationTable table{};
  auto got = read_up_to(fd->get(), table.data(), table.size());
  if (!got) return std::unexpected(system_error_text(got.error()));
  // An empty file holds no chunks, as the game reads it and as resets plan it.
  if (*got == 0) return std::nullopt;
  // From one byte up to one short of a full table, the missing entries cannot be told from absent
  // chunks, so this is an error and not an empty result.
  if (*got < table.size()) {
    return std::unexpected("invalid Anvil header during inspection: " + path_text(folders.shown(kind, name)));
  }
  return table;
}

}  // namespace

std::expected<ChunkCoordinate, std::string> chunk_coordinate_from_json(const json& value) {
  if (!value.is_object()) return std::unexpected(json_type_error(value, "struct ChunkCoordinate"));
  auto x = coordinate_member(value, "x");
  if (!x) return std::unexpected(std::move(x.error()));
  auto z = coordinate_member(value, "z");
  if (!z) return std::unexpected(std::move(z.error()));
  return ChunkCoordinate{*x, *z};
}

// Keeps the order and duplicates of the input. The first bad element fails the whole list, so no
// partial list is returned.
std::expected<std::vector<ChunkCoordinate>, std::string> chunk_coordinates_from_json(const json& value) {
  if (!value.is_array()) return std::unexpected(json_type_error(value, "a sequence"));
  std::vector<ChunkCoordinate> chunks;
  chunks.reserve(value.size());
  for (const auto& item : value) {
    auto chunk = chunk_coordinate_from_json(item);
    if (!chunk) return std::unexpected(std::move(chunk.error()));
    chunks.push_back(*chunk);
  }
  return chunks;
}

ordered_json chunk_coordinate_json(ChunkCoordinate chunk) { return ordered_json{{"x", chunk.x}, {"z", chunk.z}}; }

ordered_json chunk_presence_json(const ChunkPresence& presence) {
  return ordered_json{{"x", presence.chunk.x},
                      {"z", presence.chunk.z},
                      {"terrain", presence.terrain},
                      {"entities", presence.entities},
                      {"poi", presence.poi}};
}

// Counts distinct regions, not chunks: any number of chunks in one region costs one. It returns at
// the 65th region, so the set stays small however long the request is.
std::expected<void, std::string> ensure_presence_request_fits(std::span<const ChunkCoordinate> chunks) {
  static_assert(kMaxPresenceRegions == 64, "the refusal names the bound");
  std::set<std::pair<std::int32_t, std::int32_t>> regions;
  for (const auto chunk : chunks) {
    // The right shift rounds down for negative coordinates too: chunks 0 to 31 give region 0, 32
    // gives 1, and -1 gives -1, where dividing by 32 would wrongly give 0.
    regions.emplace(chunk.x >> 5, chunk.z >> 5);
    if (regions.size() > kMaxPresenceRegions) {
      return std::unexpected(std::string(
          "The request spans more than 64 regions; chunk presence is read for at most 64 regions (65,536 chunks) "
          "at a time. Ask for fewer."));
    }
  }
  return {};
}

// Answers come sorted and without duplicates, so there may be fewer than the chunks given and they
// cannot be matched by position. The region limit is not checked here;
// ensure_presence_request_fits does that.
std::expected<std::vector<ChunkPresence>, std::string> inspect_chunks(const DimensionFolders& folders,
                                                                      std::span<const ChunkCoordinate> chunks) {
  const std::set<ChunkCoordinate> ordered(chunks.begin(), chunks.end());
  // Chunks of one region share its three tables; the first chunk that needs
  // a table reads it, so errors come in the same order as reading per chunk.
  std::map<std::tuple<std::size_t, std::int32_t, std::int32_t>, std::optional<LocationTable>> tables;
  std::vector<ChunkPresence> out;
  out.reserve(ordered.size());
  for (const auto chunk : ordered) {
    ChunkPresence presence{chunk};
    // Indexed by kind, so this order must match that of kAnvilKinds.
    bool* answers[] = {&presence.terrain, &presence.entities, &presence.poi};
    for (std::size_t kind = 0; kind < kAnvilKinds.size(); ++kind) {
      const auto key = std::tuple(kind, chunk.x >> 5, chunk.z >> 5);
      auto it = tables.find(key);
      if (it == tables.end()) {
        auto table = read_location_table(folders, kind, region_file_name_for_chunk(chunk.x, chunk.z));
        if (!table) return std::unexpected(std::move(table.error()));
        // An absent file is stored as an empty optional, so it is not opened again for each
        // further chunk of its region.
        it = tables.emplace(key, std::move(*table)).first;
      }
      if (!it->second) continue;
      // Each entry takes four bytes: in the Anvil layout, chunk (33, -1) sits at column 1, row 31,
      // so index 993 and byte 3972. Only an entry of four zero bytes means the chunk is absent;
      // the offset and length it holds are not checked against the file.
      const auto* entry = it->second->data() + 4 * chunk_location_index(chunk.x, chunk.z);
      *answers[kind] = (entry[0] | entry[1] | entry[2] | entry[3]) != 0;
    }
    out.push_back(presence);
  }
  return out;
}

}  // namespace strandel
