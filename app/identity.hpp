#pragma once
// How the program's one window looks, fixed at build time (who it is:
// common/identity.hpp).

#include <string_view>

#include "common/identity.hpp"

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
