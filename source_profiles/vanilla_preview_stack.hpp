#pragma once
// The game's own data of one version as the bottom layer of every preview
// stack, and the stack built from that data alone.

#include <expected>
#include <string>
#include <string_view>

#include "common/json.hpp"
#include "source_profiles/preview_stack.hpp"

namespace strandel {

// "internal_vanilla:" and the version key with "_" turned into ".".
std::string internal_vanilla_origin(std::string_view version_key);
// The version key with every "_" turned into "." (1_21_1 gives 1.21.1).
std::string dotted_version(std::string_view version_key);

// Adds the version's resources where the stack has none of that identifier,
// then built-in fallback noises and density functions that common vanilla
// references need, and labels every resource without an origin with
// internal_vanilla_origin. Fails only with the loader's message, leaving the
// stack unchanged.
std::expected<void, std::string> merge_internal_vanilla_preview_resources(PreviewStackResources& stack,
                                                                          std::string_view version_key);

// Stores the density function only where none of that identifier is
// stored; sets no origin.
void insert_internal_vanilla_density(PreviewStackResources& stack, std::string_view id, json value);

// The stack of the version's own data for a seed and dimension.
std::expected<NativeSourceProfilePreviewStack, std::string> build_vanilla_preview_stack(std::string_view seed,
                                                                                        std::string_view dimension,
                                                                                        std::string_view version_key);

}  // namespace strandel
