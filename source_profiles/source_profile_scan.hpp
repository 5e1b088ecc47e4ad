#pragma once
// Scans a source profile (a launcher instance or mod pack folder, a mod jar
// or a datapack zip) into its summary. Reads every mod jar and datapack zip
// of the profile: the slow path that the summary cache exists to avoid.

#include <expected>
#include <filesystem>
#include <optional>
#include <string>
#include <string_view>

#include "source_profiles/source_profile_summary.hpp"

namespace strandel {

// Fails only for a profile path that is not there (missing_profile_text);
// every other problem becomes a warning inside the summary.
std::expected<NativeSourceProfileSummary, std::string> build_source_profile_summary(std::string_view profile_path);

// The launcher's "mmc-pack.json" in the profile's folder (the file's parent
// for a file) or one or two levels above it.
std::optional<std::filesystem::path> runtime_identity_path(const std::filesystem::path& profile);

}  // namespace strandel
