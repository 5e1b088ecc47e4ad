#pragma once
// The settings document "qrn-settings.json" in the configuration folder. The
// page owns what is inside "settings"; here only the envelope is checked, the
// file is replaced safely, and a damaged or foreign file is moved aside.
// Beside the page's "settings" the document holds a few top-level members
// that the program keeps for itself. Every read and write of the file here
// holds one process-wide lock, so a command of the page and a background task
// never interleave.

#include <array>
#include <expected>
#include <filesystem>
#include <functional>
#include <string>
#include <string_view>

#include "common/json.hpp"
#include "platform/app_folders.hpp"

namespace strandel {

inline constexpr std::string_view kSettingsFileName = "qrn-settings.json";
inline constexpr std::string_view kSettingsSchema = "orven-qrn-settings";

// Top-level members the program keeps for itself ("newestRelease": the
// newest release the update channel has shown). A save from the page keeps
// their stored values whatever it sends, so a page holding an older copy of
// the document cannot roll them back.
inline constexpr std::string_view kNewestReleaseMember = "newestRelease";
inline constexpr std::array<std::string_view, 1> kProgramSettingsMembers = {kNewestReleaseMember};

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

// Lets `change` edit the stored document and saves it (with the backup and
// messages of save_settings) when `change` answers true. Without a file
// `change` starts from an empty document; a file that is not valid settings
// is left for the page's next load to recover, and `change` sees nullptr.
// An error of `change` is answered unchanged and nothing is written.
using SettingsChange = std::function<std::expected<bool, std::string>(json* document)>;
std::expected<void, std::string> change_settings_document(const AppFolders& folders, const SettingsChange& change);

}  // namespace strandel
