#pragma once
// A managed world: its managed-world controller document read as the
// description of a pre-generation target, with the rules on its two roots.

#include <expected>
#include <filesystem>
#include <string>
#include <string_view>

#include "common/json.hpp"

namespace strandel::pregen {

struct ManagedProfile {
  std::string server_root;  // as stored, not trimmed
  std::string world_root;   // as stored, or a relative one in the server folder (managed_world_folder)
  json document;
};

// Loads the document afresh and checks both roots.
std::expected<ManagedProfile, std::string> managed_profile(const std::filesystem::path& config_folder,
                                                           std::string_view profile_id);

std::expected<void, std::string> assert_managed_roots(const json& document, std::string_view server_root,
                                                      std::string_view world_root);

// A required non-blank string member, as stored; else "managed <key> missing".
std::expected<std::string_view, std::string> text(const json& value, std::string_view key);

// The first entry of `dimensions` with this exact id decides.
std::expected<std::string, std::string> managed_region_root(const json& document, std::string_view dimension_id);

// Whether `inner` lies in or at `outer`, by whole components, lexically.
bool path_within(std::string_view inner, std::string_view outer);

}  // namespace strandel::pregen
