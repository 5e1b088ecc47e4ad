#pragma once
// The settings document "qrn-settings.json" in the configuration folder. The
// page owns what is inside "settings"; here only the envelope is checked, the
// file is replaced safely, and a damaged or foreign file is moved aside.

#include <expected>
#include <filesystem>
#include <string>
#include <string_view>

#include "common/json.hpp"
#include "platform/app_folders.hpp"

namespace strandel {

inline constexpr std::string_view kSettingsFileName = "qrn-settings.json";
inline constexpr std::string_view kSettingsSchema = "orven-qrn-settings";

// Schema, version 1 and a "settings" object, with the first failing rule's
// message.
std::expected<void, std::string> validate_settings_document(const json& document);

// Renames the document to "qrn-settings.<kind>-<nanoseconds>.json" beside it.
std::expected<std::filesystem::path, std::string> preserve_invalid_settings(const std::filesystem::path& document,
                                                                            std::string_view kind);

// The load result: "status", "document", "path", "diagnosticPath".
std::expected<ordered_json, std::string> load_settings(const AppFolders& folders);

// The save result: "path", "backupPath".
std::expected<ordered_json, std::string> save_settings(const AppFolders& folders, const json& document);

}  // namespace strandel
