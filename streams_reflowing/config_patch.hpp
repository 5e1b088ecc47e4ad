#pragma once
// Changing the mod's settings: the table of the settings the workbench edits,
// the TOML text written for a value, the patcher that rewrites only the value
// the TOML parser finds for each changed setting (comments, layout and line
// endings stay), and the backed-up, all-or-nothing change of a profile's
// configuration file.

#include <cstdint>
#include <expected>
#include <filesystem>
#include <optional>
#include <string>
#include <string_view>
#include <vector>

#include "streams_reflowing/profile.hpp"
#include "streams_reflowing/settings.hpp"

namespace strandel::streams_reflowing {

// The shortest text that reads back as the same double, never in exponent
// form: 2.0 is "2", 1e8 is "100000000", -0.0 is "-0".
std::string decimal_text(double value);

// The TOML text for a setting's new value, or why it is refused.
std::expected<std::string, std::string> validate_value(std::string_view name, const json& value);

// Setting name to new value, ordered by the bytes of the names.
using ChangeSet = ConfigValues;

// Each setting must be a value the parser finds exactly once (as inspection
// lists it); a setting the file lacks is refused, never added.
std::expected<std::string, std::string> patch_config_text(std::string_view text, const ChangeSet& changes);

struct ApplyResult {
  std::string config_path;  // display text
  std::string backup_path;  // display text
  std::string config_fingerprint;
  std::vector<std::string> changed_keys;
  // The page's words where the file could not keep its owner and group.
  std::optional<std::string> owner_not_kept;
};

// The page keys on the text up to "changed".
inline constexpr const char* kConfigChangedText =
    "The Streams Reflowing settings file changed after this form was read from it. Press \"Reload, keep my edits\", "
    "check them, and apply again.";

// "%Y%m%d-%H%M%S" of the UTC time, the backup name's stamp.
std::string backup_stamp(std::int64_t unix_seconds);

// Patches the profile's configuration: the previous text goes to a new
// backup beside it first, then the new text replaces the file in one rename.
// With an expected fingerprint, the bytes that are patched must be the ones
// the caller saw.
std::expected<ApplyResult, std::string> apply_config_changes(const std::filesystem::path& profile_path,
                                                             const ChangeSet& changes, std::string_view stamp,
                                                             const std::optional<std::string>& expected_fingerprint = {});

ordered_json apply_result_json(const ApplyResult& result);

}  // namespace strandel::streams_reflowing
