#pragma once
// The last step of every stack builder: one dimension of the gathered
// resources becomes the finished stack, or a message naming what is missing.

#include <cstdint>
#include <expected>
#include <optional>
#include <string>
#include <string_view>
#include <utility>

#include "common/json.hpp"
#include "source_profiles/preview_stack.hpp"

namespace strandel {

// Resolves the dimension's type and noise settings (by identifier or
// inline), expands its biome source's built-in preset, picks the surface and
// terrain density functions and the vertical range. The density functions,
// noises, origins and warnings are moved into the record; the rest of the
// resources is dropped.
std::expected<NativeSourceProfilePreviewStack, std::string> assemble_preview_stack(
    PreviewStackResources&& resources, PreviewStackIdentity identity, std::string_view seed,
    std::string_view dimension, std::string_view version_key);

// The first of <settings>/<suffix>, <settings path with the dimension's
// name folded into its last part>/<suffix>, <settings namespace>:<suffix>
// and minecraft:<suffix> that names a stored density function.
std::optional<std::string> choose_preview_density_function(const PreviewStackResources& resources,
                                                           std::optional<std::string_view> settings_id,
                                                           std::string_view dimension, std::string_view suffix);

// (levelMinY, levelMaxY) from noise.min_y and noise.height; -64 and the
// absolute level 512 where they are missing or not integers.
std::pair<std::int32_t, std::int32_t> noise_settings_vertical_bounds(const json& settings);

}  // namespace strandel
