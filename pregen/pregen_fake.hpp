#pragma once
// The disposable pre-generation path: the page's job manifest, a throw-away
// workspace built from it, a headless launch planned for review and never
// started, and the console progress lines of a pre-generation run.

#include <cstdint>
#include <expected>
#include <filesystem>
#include <optional>
#include <span>
#include <string>
#include <string_view>
#include <utility>
#include <vector>

namespace strandel {

inline constexpr std::string_view kPregenJobSchema = "orven-strandel.pregen-job.v1";
inline constexpr std::size_t kPregenManifestMaxBytes = 4u << 20;
inline constexpr std::size_t kPregenStateMaxBytes = 16u << 20;

struct PregenJobStep {
  std::string id;
  std::string status;
  std::string shape;
  std::string pattern;
  std::string resource_profile;
};

// Each flag: unset, true or false; unset passes every rule.
struct PregenJobSafety {
  std::optional<bool> live_instance_write;
  std::optional<bool> requires_explicit_workspace;
  std::optional<bool> requires_eula_confirmation;
};

struct PregenJobManifest {
  std::string schema;
  std::string job_id;
  std::string minecraft_version;
  std::string loader;
  std::string seed;
  std::string dimension;
  std::string world_name;
  std::vector<PregenJobStep> steps;
  std::optional<PregenJobSafety> safety;
};

// Reads and validates a manifest file; the first refusal is the message.
std::expected<PregenJobManifest, std::string> read_manifest(const std::filesystem::path& path);
// The same on text already read (byte order marks still in front).
std::expected<PregenJobManifest, std::string> read_manifest_text(std::string_view text);

// The folder of temporary manifests: orven-strandel/pregen-manifests in
// TMPDIR, else /tmp.
std::filesystem::path temp_pregen_manifest_dir();
// Stores the text byte for byte as a new file in that folder. Both folders
// are the user's own (mode 0700, not links, not writable by others) and the
// file is created new, never through a link or over another call's file.
std::expected<std::filesystem::path, std::string> write_temp_pregen_manifest(std::string_view text);

// A bare "java" or "java.exe", ignoring ASCII case.
std::expected<void, std::string> require_allowlisted_java_bin(std::string_view java_bin);

// "done/total" and "x,z", ASCII digits only.
std::optional<std::pair<std::uint64_t, std::uint64_t>> parse_u64_pair(std::string_view text);
std::optional<std::pair<std::int32_t, std::int32_t>> parse_i32_pair(std::string_view text);

// Disposable workspace.
struct FakeRunReport {
  std::filesystem::path workspace_root;
  std::filesystem::path state_path;
  std::string status;
};

struct WorkspaceExport {
  PregenJobManifest manifest;
  std::filesystem::path workspace_root;
  std::filesystem::path state_path;
};

// The workspace folder name of a job id: one plain path component.
std::string workspace_folder_name(std::string_view job_id);
// True for paths that look like part of a launcher instance or game folder.
bool looks_like_live_instance_path(const std::filesystem::path& path);
std::uint64_t now_epoch_ms();

// The refusals the page shows, in its words: a test folder in a launcher or
// game folder, and a manifest field left empty (by its key).
std::string live_test_folder_text(const std::filesystem::path& folder);
std::string manifest_field_empty_text(std::string_view key);

std::expected<WorkspaceExport, std::string> prepare_workspace_export(const std::filesystem::path& manifest_path,
                                                                      const std::filesystem::path& test_root);
std::expected<void, std::string> write_state(const std::filesystem::path& state_path,
                                             const PregenJobManifest& manifest,
                                             const std::filesystem::path& workspace_root, std::string_view status,
                                             std::uint64_t percent, std::uint64_t completed_steps,
                                             bool clean_shutdown);
std::expected<FakeRunReport, std::string> export_pregen_workspace(const std::filesystem::path& manifest_path,
                                                                  const std::filesystem::path& test_root);

// Headless launch, planned only.
struct HeadlessLaunchPlan {
  std::filesystem::path working_dir;
  std::string command;
  std::vector<std::string> args;
  bool launches_external_process = false;
  bool mutates_eula = false;
  bool review_required_before_spawn = true;
};

std::expected<HeadlessLaunchPlan, std::string> plan_headless_pregen_launch(
    const std::filesystem::path& workspace_root, std::string_view java_bin, const std::filesystem::path& server_jar,
    bool eula_confirmed);

// Progress lines: "[ORVEN-PREGEN] <status> key=value ...".
struct PregenProgressSnapshot {
  std::string status;
  std::optional<std::uint64_t> completed_chunks;
  std::optional<std::uint64_t> total_chunks;
  std::optional<std::uint64_t> completed_regions;
  std::optional<std::uint64_t> total_regions;
  std::optional<std::uint8_t> percent;
  std::optional<double> chunks_per_second;
  std::optional<std::uint64_t> eta_seconds;
  std::optional<std::pair<std::int32_t, std::int32_t>> current_chunk;
  std::optional<std::pair<std::int32_t, std::int32_t>> current_region;
  std::string last_message;
};

// Nothing for a line that is no progress: no tag, a status other than
// starting, running, paused, cancelled, done or failed, or a malformed or
// impossible count pair (more done than the total).
std::optional<PregenProgressSnapshot> parse_pregen_progress_line(std::string_view line);
// The snapshot of the last line that parses; nothing is merged across lines.
std::optional<PregenProgressSnapshot> summarize_pregen_log(std::span<const std::string> lines);

}  // namespace strandel
