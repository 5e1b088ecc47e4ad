#pragma once
// Carries the state of the earlier beta builds over: their per-user folders
// were named "app.tovik.orven.strandel.next". Only adds what the current
// folders lack; never overwrites, deletes or moves anything.

#include <expected>
#include <filesystem>
#include <string>

#include "dispatch/app_handle.hpp"

namespace strandel {

inline constexpr const char* kLegacyIdentifier = "app.tovik.orven.strandel.next";

// The configuration folder, then the data folder when it is another path.
std::expected<void, std::string> migrate_legacy_state_roots(const AppHandle& app);

// From <parent of destination>/app.tovik.orven.strandel.next, when it is a folder.
std::expected<void, std::string> migrate_legacy_beta_state(const std::filesystem::path& destination);

// Copies folders and regular files the destination lacks; symbolic links and
// other special files are left alone, as is any entry whose target exists.
std::expected<void, std::string> copy_missing_entries(const std::filesystem::path& source,
                                                      const std::filesystem::path& destination);

}  // namespace strandel
