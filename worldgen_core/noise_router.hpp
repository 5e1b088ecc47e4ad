#pragma once
// A noise-settings document: the fifteen density functions of a dimension
// (the noise router), the vertical extent and cell size of the noise grid,
// and whether the world uses the legacy random generator.

#include <array>
#include <cstddef>
#include <cstdint>
#include <expected>
#include <string>
#include <string_view>
#include <vector>

#include "common/json.hpp"
#include "worldgen_core/density.hpp"

namespace strandel::worldgen {

struct NoiseRouter {
  static constexpr std::size_t kFieldCount = 15;
  // JSON keys and field names, by index.
  static constexpr std::array<std::string_view, kFieldCount> kJsonKeys = {
      "barrier", "fluid_level_floodedness", "fluid_level_spread", "lava", "temperature",
      "vegetation", "continents", "erosion", "depth", "ridges",
      "preliminary_surface_level", "final_density", "vein_toggle", "vein_ridged", "vein_gap",
  };
  static constexpr std::array<std::string_view, kFieldCount> kFieldNames = {
      "barrier", "fluidLevelFloodedness", "fluidLevelSpread", "lava", "temperature",
      "vegetation", "continents", "erosion", "depth", "ridges",
      "preliminarySurfaceLevel", "finalDensity", "veinToggle", "veinRidged", "veinGap",
  };
  static constexpr std::size_t kTemperature = 4, kVegetation = 5, kContinents = 6, kErosion = 7, kDepth = 8,
                               kRidges = 9, kFinalDensity = 11;

  std::array<DfPtr, kFieldCount> fields;

  // Missing members, and every member of a value that is not an object, read
  // as the constant zero. Fails with the first field's parse message.
  // unknown_types, when given, collects kinds read as zero (ParseContext).
  static std::expected<NoiseRouter, std::string> from_json(const json& value,
                                                           std::vector<std::string>* unknown_types = nullptr);
  // The node of a field name (camelCase, exact), or nullptr.
  const DfPtr* field(std::string_view name) const;
};

struct NoiseGenSettings {
  NoiseRouter router;
  std::int32_t min_y = 0;
  std::int32_t height = 256;
  std::int32_t size_horizontal = 1;
  std::int32_t size_vertical = 1;
  bool legacy_random_source = false;

  // Numbers of "noise" are floored and saturated to 32 bits; anything else
  // keeps the default. Fails only with the router's parse message.
  static std::expected<NoiseGenSettings, std::string> from_json(const json& value,
                                                                std::vector<std::string>* unknown_types = nullptr);
};

}  // namespace strandel::worldgen
