#pragma once
// World-generation resources read from one archive (a mod jar, a datapack zip
// or an extra client jar) into the stack under assembly. Reading never fails
// as a whole: every problem becomes a warning and reading goes on.

#include <expected>
#include <filesystem>
#include <string>
#include <string_view>

#include "common/json.hpp"
#include "source_profiles/preview_stack.hpp"
#include "source_profiles/vanilla_preview_resources.hpp"  // resource_id_from_parts

namespace strandel {

// Stores the archive's dimensions, dimension types, noise settings, noises
// and density functions, replacing earlier values of the same identifier,
// each with `origin_label` as its origin. So the caller's reading order is
// the precedence order.
void read_preview_resources_from_archive(const std::filesystem::path& archive, std::string_view origin_label,
                                         PreviewStackResources& stack);

// Lenient JSON for resources of outside archives: leading byte-order marks
// are dropped, then the text is parsed strictly, then without "//" line
// comments, then also without trailing commas. The error is the last
// attempt's. Size and nesting are capped as parse_json caps them.
std::expected<json, std::string> parse_preview_resource_json(std::string_view text);

}  // namespace strandel
