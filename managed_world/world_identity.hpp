#pragma once
// Proofs taken before a managed world is touched: that no running game or
// server holds it, and that it is still the world that was registered (the
// fingerprint is hash_file over its level.dat, platform/file_digest.hpp).

#include <cstddef>
#include <cstdint>
#include <expected>
#include <filesystem>
#include <optional>
#include <string>
#include <string_view>

#include <nlohmann/json_fwd.hpp>

#include "platform/file_digest.hpp"
#include "platform/files.hpp"

namespace strandel {

// Success when level.dat is a regular file and nothing exists at
// session.lock, or nobody holds a lock on it; anything at session.lock that
// cannot be opened or tested is an error, never "offline". A link there that
// leads nowhere is named as such, with what to do about it.
std::expected<void, std::string> prove_world_offline(const std::filesystem::path& world_root);

// Takes the world's session.lock (created if absent, never through a link)
// with an open-file-description write lock, held while the descriptor lives.
// A game or server holding it, or another chunk operation, is refused.
// Without `create` a world with no session.lock is refused instead: a
// command that only reads adds nothing to the world.
std::expected<UniqueFd, std::string> hold_session_lock(const std::filesystem::path& world_root, bool create = true);

// The document's "fingerprint" string against hash_file of level.dat, byte
// for byte.
std::expected<void, std::string> ensure_world_fingerprint(const nlohmann::json& document,
                                                          const std::filesystem::path& world_root);

// level.dat is read whole and inflated whole (kLevelDatMaxBytes either
// way); nested deeper than this (compounds and lists) the seed read fails.
inline constexpr std::size_t kLevelDatMaxDepth = 512;

// The world's seed from level.dat (gzip or plain NBT), scanned without
// building a tree: Data.WorldGenSettings.seed, else Data.RandomSeed, both only
// as longs. Nothing when neither is there; an error text when the file cannot
// be read or is not NBT the scan understands.
std::expected<std::optional<std::int64_t>, std::string> world_seed(const std::filesystem::path& world_root);

struct ManagedWorldInspection {
  std::string fingerprint;            // hash_file of level.dat
  std::optional<std::int64_t> seed;  // none when it could not be read, for whatever reason
};

// What the page shows of a world root: a relative root is refused before any
// file is touched, only the hashing error reaches the caller.
std::expected<ManagedWorldInspection, std::string> inspect_managed_world_root(std::string_view world_root);

}  // namespace strandel
