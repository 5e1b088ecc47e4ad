#pragma once
// Who the program is and how its one window looks, fixed at build time.

#include <string_view>

namespace strandel::identity {

inline constexpr std::string_view kProductName = "ORVEN Strandel";
inline constexpr std::string_view kVersion = "1.0.0-beta.4";
inline constexpr std::string_view kIdentifier = "orven.strandel";  // names the per-user folders
inline constexpr std::string_view kUpdaterVersion = "1.0.0";
inline constexpr std::string_view kLegacyIdentifier = "app.tovik.orven.strandel.next";

}  // namespace strandel::identity

namespace strandel {

struct WindowConfig {
  std::string_view label = "main";
  std::string_view title = identity::kProductName;
  std::string_view page = "index.html";  // of the embedded page files
  int width = 1280;                      // inner size, logical pixels
  int height = 860;
  int min_width = 960;
  int min_height = 640;
  // Resizable, decorated, focusable, placed by the desktop (not centred);
  // never fullscreen, maximized, transparent, kept above or on all workspaces.
  bool resizable = true;
};

}  // namespace strandel
