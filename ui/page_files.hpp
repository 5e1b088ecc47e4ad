#pragma once
// The page (HTML, style sheets, ES modules) embedded at build time from ui/,
// each file by its path relative to ui/ ("index.html", "modules/bridge.js").

#include <span>

#include "common/embedded.hpp"

namespace strandel {

std::span<const EmbeddedFile> ui_page_files();

}  // namespace strandel
