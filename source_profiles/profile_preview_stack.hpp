#pragma once
// The preview stack of a source profile: the game's data of the version,
// then optionally the launcher's extra client jars, then the selected
// archives (mod jars before datapack zips), each later layer replacing what
// earlier ones defined; with the maker's approved terrain plan where the
// selected archives carry one.

#include <expected>
#include <span>
#include <string>
#include <string_view>

#include "source_profiles/preview_stack.hpp"

namespace strandel {

// Fails with missing_profile_text (profile_paths.hpp), "No selected profile
// preview sources are available.", the approved-plan messages
// (ORVEN_VANTREL_SOURCE_INVALID...), the version message or the assembly's
// messages. Problems inside archives only become warnings.
std::expected<NativeSourceProfilePreviewStack, std::string> build_source_profile_preview_stack_for_version_with_options(
    std::string_view profile_path, std::span<const std::string> selected_source_keys, std::string_view seed,
    std::string_view dimension, std::string_view version_key, bool include_client_extras);

}  // namespace strandel
