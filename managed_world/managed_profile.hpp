#pragma once
// A managed world: its managed-world controller document read as its server
// folder and world folder, with the rules on the two. Pre-generation and the
// chunk work both read a managed world through managed_profile, so they take
// the same folder or refuse in the same words.

#include <expected>
#include <filesystem>
#include <string>
#include <string_view>

#include "common/json.hpp"

namespace strandel::pregen {

struct ManagedProfile {
  std::string server_root;  // as stored, not trimmed
  // The world folder read: a relative one (a server's level-name) is named
  // from the server folder; spelt plainly, its ".." steps resolved, without
  // "." components or repeated or trailing separators.
  std::string world_root;
  json document;
};

// Loads the document afresh and checks both roots (a root holding a control
// character is refused), before any file of the world is touched.
std::expected<ManagedProfile, std::string> managed_profile(const std::filesystem::path& config_folder,
                                                           std::string_view profile_id);

std::expected<void, std::string> assert_managed_roots(const json& document, std::string_view server_root,
                                                      std::string_view world_root);

// Refuses a document whose serverRoot or worldRoot holds a control
// character, in managed_profile's words, whatever else is wrong with it: for
// a reader that needs no world folder but refuses what every area refuses.
std::expected<void, std::string> ensure_nameable_roots(const json& document);

// A required non-blank string member, as stored; else "managed <key> missing".
std::expected<std::string_view, std::string> text(const json& value, std::string_view key);

// The first entry of `dimensions` with this exact id decides.
std::expected<std::string, std::string> managed_region_root(const json& document, std::string_view dimension_id);

}  // namespace strandel::pregen
