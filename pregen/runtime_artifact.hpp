#pragma once
// The companion jar of a managed world: the right file for its loader, with
// the digest its document records.

#include <expected>
#include <string>
#include <string_view>

#include "common/json.hpp"

namespace strandel::pregen {

std::expected<void, std::string> validate_runtime_artifact(const json& document, std::string_view server_root);

// The SHA-256 (lower-case hex) of a file under a server folder, so the page
// can record it.
std::expected<std::string, std::string> inspect_runtime_artifact(std::string_view server_root,
                                                                 std::string_view relative);

}  // namespace strandel::pregen
