/*
 * Builds the density functions and the grid numbers of a noise-settings JSON value.
 * NoiseGenSettings::from_json reads the numbers and the flag first, steps that report no error,
 * then passes the "noise_router" member to NoiseRouter::from_json and hands on its error
 * unchanged. The router parses its fields in index order and stops at the first failure.
 */
#include "worldgen_core/noise_router.hpp"

#include <cmath>

#include "common/convert.hpp"
#include "worldgen_core/parse.hpp"

namespace strandel::worldgen {

namespace {

// Rounds toward negative infinity, so -0.5 becomes -1. A null noise, a missing member and a value
// that is not a number all give the fallback.
std::int32_t noise_int(const json* noise, std::string_view key, std::int32_t fallback) {
  const json* member = noise ? find_member(*noise, key) : nullptr;
  const auto number = member ? json_number(*member) : std::nullopt;
  return number ? saturating_i32(std::floor(*number)) : fallback;
}

}  // namespace

std::expected<NoiseRouter, std::string> NoiseRouter::from_json(const json& value,
                                                              std::vector<std::string>* unknown_types) {
  NoiseRouter router;
  for (std::size_t i = 0; i < kFieldCount; ++i) {
    // Every field starts from a fresh context, while all of them share the caller's unknown_types
    // list.
    ParseContext context{0, unknown_types};
    auto node = parse_df(member_or_null(find_member(value, kJsonKeys[i])), context);
    if (!node) return std::unexpected(std::move(node.error()));
    router.fields[i] = std::move(*node);
  }
  return router;
}

// Searches kFieldNames, not kJsonKeys: "finalDensity" finds index 11, "final_density" finds
// nothing. The pointer refers into this router and must not outlive it.
const DfPtr* NoiseRouter::field(std::string_view name) const {
  for (std::size_t i = 0; i < kFieldCount; ++i) {
    if (kFieldNames[i] == name) return &fields[i];
  }
  return nullptr;
}

std::expected<NoiseGenSettings, std::string> NoiseGenSettings::from_json(const json& value,
                                                                        std::vector<std::string>* unknown_types) {
  NoiseGenSettings settings;
  const json* noise = find_member(value, "noise");
  if (noise && !noise->is_object()) noise = nullptr;
  settings.min_y = noise_int(noise, "min_y", 0);
  settings.height = noise_int(noise, "height", 256);
  settings.size_horizontal = noise_int(noise, "size_horizontal", 1);
  settings.size_vertical = noise_int(noise, "size_vertical", 1);
  const json* legacy = find_member(value, "legacy_random_source");
  settings.legacy_random_source = legacy && legacy->is_boolean() && legacy->get<bool>();
  auto router = NoiseRouter::from_json(member_or_null(find_member(value, "noise_router")), unknown_types);
  if (!router) return std::unexpected(std::move(router.error()));
  settings.router = std::move(*router);
  return settings;
}

}  // namespace strandel::worldgen
