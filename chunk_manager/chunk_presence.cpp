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
#include "platform/files.hpp"
#include "platform/system_error.hpp"
#include "world_observatory/region_file.hpp"

namespace strandel {

namespace fs = std::filesystem;

namespace {

constexpr std::size_t kLocationTableBytes = 4096;
constexpr const char* kFolders[] = {"region", "entities", "poi"};

std::expected<std::int32_t, std::string> coordinate_member(const json& value, const char* key) {
  auto it = value.find(key);
  if (it == value.end()) return std::unexpected("missing field `" + std::string(key) + "`");
  return json_value_as<std::int32_t>(*it);
}

using LocationTable = std::array<std::uint8_t, kLocationTableBytes>;

// A region file's location table; nothing when no regular file is there.
std::expected<std::optional<LocationTable>, std::string> read_location_table(const fs::path& file) {
  struct stat st{};
  if (::stat(file.c_str(), &st) != 0 || !S_ISREG(st.st_mode)) return std::nullopt;
  auto fd = open_regular_file(file);
  if (!fd) return std::unexpected(system_error_text(fd.error().value()));
  LocationTable table{};
  std::size_t done = 0;
  while (done < table.size()) {
    ssize_t got = ::pread(fd->get(), table.data() + done, table.size() - done, static_cast<off_t>(done));
    if (got < 0) {
      if (errno == EINTR) continue;
      return std::unexpected(system_error_text(errno));
    }
    if (got == 0) return std::unexpected(std::string("invalid Anvil header during inspection"));
    done += static_cast<std::size_t>(got);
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

std::expected<std::vector<ChunkPresence>, std::string> inspect_chunks(const fs::path& dimension_root,
                                                                      std::span<const ChunkCoordinate> chunks) {
  const std::set<ChunkCoordinate> ordered(chunks.begin(), chunks.end());
  // Chunks of one region share its three tables; the first chunk that needs
  // a table reads it, so errors come in the same order as reading per chunk.
  std::map<std::tuple<int, std::int32_t, std::int32_t>, std::optional<LocationTable>> tables;
  std::vector<ChunkPresence> out;
  out.reserve(ordered.size());
  for (const auto chunk : ordered) {
    ChunkPresence presence{chunk};
    bool* answers[] = {&presence.terrain, &presence.entities, &presence.poi};
    for (int kind = 0; kind < 3; ++kind) {
      const auto key = std::tuple(kind, chunk.x >> 5, chunk.z >> 5);
      auto it = tables.find(key);
      if (it == tables.end()) {
        auto table = read_location_table(dimension_root / kFolders[kind] / region_file_name_for_chunk(chunk.x, chunk.z));
        if (!table) return std::unexpected(std::move(table.error()));
        it = tables.emplace(key, std::move(*table)).first;
      }
      if (!it->second) continue;
      const auto* entry = it->second->data() + 4 * chunk_location_index(chunk.x, chunk.z);
      *answers[kind] = (entry[0] | entry[1] | entry[2] | entry[3]) != 0;
    }
    out.push_back(presence);
  }
  return out;
}

}  // namespace strandel
