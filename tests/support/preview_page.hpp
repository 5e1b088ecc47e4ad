#pragma once
// For window tests of the Preview area: a profile whose mods folder holds the
// approved Vantrel plan, and the page script that draws the Preview on it.

#include <filesystem>

#include "tests/support/vantrel_plan_fixture.hpp"
#include "tests/support/zip_writer.hpp"

namespace strandel::testing {

// Puts the plan's mod into `profile`'s mods folder.
inline void write_vantrel_mods(const std::filesystem::path& profile) {
  write_zip(profile / "mods" / "vantrel.jar", vantrel_jar_entries());
}

inline constexpr const char* kPreviewImports = R"JS(
import { followPreviewChange, previewChunkView, previewController } from '../modules/preview_page.js';
)JS";

// The Preview on the profile PROFILE (a constant the test defines), centred
// on block (0, 0) and drawn until its block choices show; `settled` tells
// when the chunk view has its chunk or its message.
inline constexpr const char* kPreviewOnProfileScript = R"JS(
  await until(() => document.body.dataset.ready === 'true', 'the page to start');
  $('#nav-preview').click();
  await until(() => $('#preview-canvas'), 'the Preview area');
  report.before = text('#preview-blocks');
  const c = previewController();
  c.setViewport({ sourceProfilePath: PROFILE, selectedSourceKeys: [], dimension: 'orven_vantrel:vantrel',
    minecraftVersion: '1_21_1', blocksPerPixel: 1, centerX: 0, centerZ: 0 });
  followPreviewChange();
  await until(() => $('#preview-blocks-native'), 'the block choices of an approved plan');
  const settled = () => !previewChunkView().busy && (previewChunkView().tile || previewChunkView().message);
)JS";

}  // namespace strandel::testing
