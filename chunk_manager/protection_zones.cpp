// Protected zones of a managed world's dimensions.

#include <set>

#include "chunk_manager/chunk_manager.hpp"

namespace strandel {

namespace {

using Wide = __int128;
using UWide = unsigned __int128;

// The result converts to an expected of any value type, so functions with different results can
// share it.
std::unexpected<std::string> fail(std::string message) { return std::unexpected(std::move(message)); }

// A JSON integer within the signed 64-bit range (never a float, even 2.0).
std::optional<std::int64_t> json_i64(const json& value) {
  auto v = json_value_as<std::int64_t>(value);
  return v ? std::optional(*v) : std::nullopt;
}

// Gives null both for a missing key and for a value that is not an object, so lookups can be
// chained without a type check. A key holding JSON null still gives a pointer. The pointer refers
// into the given object and must not outlive it.
const json* member(const json& object, const char* key) {
  if (!object.is_object()) return nullptr;
  auto it = object.find(key);
  return it == object.end() ? nullptr : &*it;
}

struct Point {
  std::int64_t x;
  std::int64_t z;
};

// A point that is present but not an object fails at its first coordinate: a center of 5 reports
// "selection x missing".
std::expected<Point, std::string> read_point(const json& selection, const char* key) {
  const json* point = member(selection, key);
  if (!point) return fail("selection " + std::string(key) + " missing");
  const json* x = member(*point, "x");
  auto px = x ? json_i64(*x) : std::nullopt;
  if (!px) return fail("selection x missing");
  const json* z = member(*point, "z");
  auto pz = z ? json_i64(*z) : std::nullopt;
  if (!pz) return fail("selection z missing");
  return Point{*px, *pz};
}

// Negating in 128 bits cannot overflow for a difference of two 64-bit values, whereas negating the
// lowest 64-bit value in 64 bits would.
UWide magnitude(Wide v) { return static_cast<UWide>(v < 0 ? -v : v); }

}  // namespace

// Edges count as inside. With center (0, 0) and radius 5, chunk (3, 4) is in the circle because 9
// + 16 = 25, while (4, 4) gives 32 and is only in the square. A malformed selection is an error,
// never a plain false.
std::expected<bool, std::string> selection_contains(const json& selection, ChunkCoordinate chunk) {
  const json* kind = member(selection, "kind");
  if (!kind || !kind->is_string()) return fail("selection kind missing");
  const auto& name = kind->get_ref<const std::string&>();
  if (name == "square" || name == "circle") {
    auto center = read_point(selection, "center");
    if (!center) return std::unexpected(std::move(center.error()));
    const json* radius_value = member(selection, "radiusChunks");
    if (!radius_value || !radius_value->is_number_integer()) return fail("selection radius missing");
    auto radius = json_i64(*radius_value);
    if (!radius) return fail("selection radius missing");
    // This must come before the unsigned conversion below, where -1 would turn into a huge radius
    // covering every chunk.
    if (*radius < 0) return fail("selection radius must be non-negative");
    // Differences of two 64-bit values need 65 bits; a chunk farther than r
    // on either axis is outside before any square is formed, and the squares
    // left (each below 2^126) sum within 128 unsigned bits.
    const UWide r = static_cast<UWide>(*radius);
    const UWide dx = magnitude(Wide(chunk.x) - Wide(center->x));
    const UWide dz = magnitude(Wide(chunk.z) - Wide(center->z));
    if (dx > r || dz > r) return false;
    if (name == "square") return true;
    return dx * dx + dz * dz <= r * r;
  }
  if (name == "rectangle") {
    auto from = read_point(selection, "from");
    if (!from) return std::unexpected(std::move(from.error()));
    auto to = read_point(selection, "to");
    if (!to) return std::unexpected(std::move(to.error()));
    // The corners may come in either order: from (5, 2) to (1, 8) covers x 1 to 5 and z 2 to 8,
    // both ends included.
    const std::int64_t x = chunk.x;
    const std::int64_t z = chunk.z;
    return std::min(from->x, to->x) <= x && x <= std::max(from->x, to->x) && std::min(from->z, to->z) <= z &&
           z <= std::max(from->z, to->z);
  }
  return fail("unsupported protection selection kind: " + name);
}

// Succeeds only if no zone of this dimension objects to the chunks; the first objection or
// malformed zone ends the check with an error.
std::expected<void, std::string> ensure_protection_allows(const json& profile, std::string_view dimension_id,
                                                          std::span<const ChunkCoordinate> chunks,
                                                          std::span<const std::string> override_ids) {
  const std::set<std::string, std::less<>> overrides(override_ids.begin(), override_ids.end());
  const json* zones = member(profile, "protectionZones");
  if (!zones || !zones->is_array()) return {};
  for (const auto& zone : *zones) {
    const json* dimension = member(zone, "dimensionId");
    if (!dimension || !dimension->is_string() || dimension->get_ref<const std::string&>() != dimension_id) continue;
    const json* id = member(zone, "id");
    // The id and selection are required even when no chunk would touch the zone, but only for
    // zones of the requested dimension.
    if (!id || !id->is_string()) return fail("protection zone id missing");
    const json* selection = member(zone, "selection");
    if (!selection) return fail("protection zone selection missing");
    const auto& zone_id = id->get_ref<const std::string&>();
    for (const auto chunk : chunks) {
      auto inside = selection_contains(*selection, chunk);
      if (!inside) return std::unexpected(std::move(inside.error()));
      if (!*inside) continue;
      const json* allowed = member(zone, "overrideAllowed");
      // An override needs both the zone's own boolean true and its id among the caller's
      // overrides. That answer is the same for each chunk, so the break ends this zone only. Where
      // zones a and b overlap and only a is overridden, b still refuses the chunk.
      if (allowed && allowed->is_boolean() && allowed->get<bool>() && overrides.contains(zone_id)) break;
      return fail("chunk reset intersects protected zone '" + zone_id + "'");
    }
  }
  return {};
}

}  // namespace strandel
