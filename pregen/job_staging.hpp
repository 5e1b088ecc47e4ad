#pragma once
// Staging a pre-generation job into a managed server's exchange folder
// ("config/orven_pregen/job.json"), where the companion mod reads it.

#include <cstddef>
#include <expected>
#include <filesystem>
#include <string>
#include <string_view>

#include "common/json.hpp"

namespace strandel::pregen {

inline constexpr std::string_view kRuntimeJobSchema = "orven-strandel.pregen-runtime-job.v2";
// What one job holds at most (the page makes none larger); what is read back
// for a job is bounded by it.
inline constexpr std::size_t kMaxJobChunks = 1'000'000;

std::expected<void, std::string> validate_runtime_job(const json& document, const json& job);

// Pretty JSON with sorted keys and no final line feed, by a synced candidate
// ("<name>.json.tmp") renamed over the target; the previous version is kept as
// "<name>.json.bak" until the new one is in place. Messages are the system's
// text alone.
std::expected<void, std::string> atomic_json(const std::filesystem::path& target, const json& value);
// The same under a folder already open; `target` is where the file is, and
// its last part names the entry.
std::expected<void, std::string> atomic_json_at(int folder, const std::filesystem::path& target, const json& value);

// Checks the profile, the world (offline, unchanged), the job and the
// companion jar, then writes the job; returns the job file's path.
std::expected<std::string, std::string> stage_managed_pregen_job(const std::filesystem::path& config_folder,
                                                                 std::string_view profile_id, const json& job);

}  // namespace strandel::pregen
