#pragma once
// The companion server mod of pre-generation, one jar per loader.

#include <array>
#include <string_view>

namespace strandel::pregen {

inline constexpr std::array<std::string_view, 3> kCompanionJarNames{
    "orven_pregen-neoforge-0.1.0.jar",
    "orven_pregen-fabric-0.1.0.jar",
    "orven_pregen-forge-0.1.0.jar",
};

}  // namespace strandel::pregen
