#pragma once
// Proofs taken before a managed world is touched: that no running game or
// server holds it, and that it is still the world that was registered (the
// fingerprint is hash_file over its level.dat, platform/file_digest.hpp).

#include <expected>
#include <filesystem>
#include <string>

#include <nlohmann/json_fwd.hpp>

#include "platform/file_digest.hpp"

namespace strandel {

// Success when level.dat is a regular file and nothing exists at
// session.lock, or nobody holds a lock on it; anything at session.lock that
// cannot be opened or tested is an error, never "offline".
std::expected<void, std::string> prove_world_offline(const std::filesystem::path& world_root);

// The document's "fingerprint" string against hash_file of level.dat, byte
// for byte.
std::expected<void, std::string> ensure_world_fingerprint(const nlohmann::json& document,
                                                          const std::filesystem::path& world_root);

}  // namespace strandel
