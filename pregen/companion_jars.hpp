#pragma once
// The companion server mod of pre-generation, one jar per loader.

#include <array>
#include <optional>
#include <string_view>

namespace strandel::pregen {

inline constexpr std::array<std::string_view, 3> kCompanionJarNames{
    "orven_pregen-neoforge-0.1.0.jar",
    "orven_pregen-fabric-0.1.0.jar",
    "orven_pregen-forge-0.1.0.jar",
};

// The jar a managed world's loader needs, compared exactly as stored.
inline std::optional<std::string_view> companion_jar_name(std::string_view loader) {
  constexpr std::array<std::string_view, 3> loaders{"neoforge", "fabric", "forge"};
  for (std::size_t i = 0; i < loaders.size(); ++i) {
    if (loaders[i] == loader) return kCompanionJarNames[i];
  }
  return std::nullopt;
}

}  // namespace strandel::pregen
