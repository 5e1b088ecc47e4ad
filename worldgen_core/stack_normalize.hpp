#pragma once
// What the sampler service does with a preview stack payload: completes a
// payload of the known schema from the embedded vanilla data before it is
// stored, and builds the sampler of a stored payload.

#include <cstdint>
#include <expected>
#include <string>
#include <string_view>

#include "common/json.hpp"
#include "worldgen_core/preview_sampler.hpp"
#include "worldgen_core/stack_document.hpp"

namespace strandel::worldgen {

inline constexpr std::string_view kPreviewStackSchema = "orven-strandel-next.preview-stack.v1";
inline constexpr std::string_view kDefaultMinecraftVersion = "1_21_1";

// Adds every member the samplers read that is missing, from the vanilla
// resources of the payload's "minecraftVersion" (unknown versions use
// 1_21_1) and "dimension", or from fixed defaults. Present members keep their
// value, whatever it is. Any other payload passes unchanged. Throws
// std::runtime_error when even the embedded 1_21_1 resources cannot load.
void normalize_preview_stack(json& payload);
void normalize_preview_stack(StackDocument& document);

// The seed of a payload's "seed" text: trimmed of Unicode white space, empty
// gives 0, a signed 64-bit decimal gives its value, anything else its Java
// string hash widened to 64 bits.
std::int64_t preview_seed(std::string_view text);

// The approved-plan sampler when the payload has "orvenVantrelApprovedPlan",
// else the tile sampler. Messages: "update.seed (string) is required", and
// those of the samplers, unchanged.
std::expected<PreviewSampler, std::string> build_sampler(const json& payload);
// The same for a stored stack, whose multi-noise search tree is built once
// for all the samplers of its biome source member.
std::expected<PreviewSampler, std::string> build_sampler(const StackDocument& document);

}  // namespace strandel::worldgen
