#pragma once
// Who the program is, fixed at build time: the names, the version the update
// client compares against and the version of the updater shipped beside it.

#include <string_view>

namespace strandel::identity {

inline constexpr std::string_view kProductName = "ORVEN Strandel";
inline constexpr std::string_view kVersion = "1.0.0-beta.4";
inline constexpr std::string_view kIdentifier = "orven.strandel";  // names the per-user folders
inline constexpr std::string_view kUpdaterVersion = "1.0.0";
inline constexpr std::string_view kLegacyIdentifier = "app.tovik.orven.strandel.next";

}  // namespace strandel::identity
