#include "pregen/commands.hpp"

#include <cmath>
#include <string>
#include <vector>

#include "app/dispatcher.hpp"
#include "common/text.hpp"
#include "platform/files.hpp"
#include "platform/system_error.hpp"
#include "pregen/pregen_fake.hpp"

namespace strandel {

namespace {

namespace fs = std::filesystem;

// The page forms of the records, written in their stated member order.

ordered_json native_report(const FakeRunReport& report) {
  return ordered_json{{"workspaceRoot", path_text(report.workspace_root)},
                      {"statePath", path_text(report.state_path)},
                      {"status", report.status}};
}

ordered_json native_launch_plan(const HeadlessLaunchPlan& plan) {
  return ordered_json{{"workingDir", path_text(plan.working_dir)},
                      {"command", plan.command},
                      {"args", plan.args},
                      {"launchesExternalProcess", plan.launches_external_process},
                      {"mutatesEula", plan.mutates_eula},
                      {"reviewRequiredBeforeSpawn", plan.review_required_before_spawn}};
}

template <class T>
ordered_json or_null(const std::optional<T>& value) {
  return value ? ordered_json(*value) : ordered_json(nullptr);
}

ordered_json or_null(const std::optional<std::pair<std::int32_t, std::int32_t>>& pair) {
  return pair ? ordered_json::array({pair->first, pair->second}) : ordered_json(nullptr);
}

ordered_json native_progress_snapshot(const PregenProgressSnapshot& s) {
  // JSON has no infinity or NaN.
  const bool finite_rate = s.chunks_per_second && std::isfinite(*s.chunks_per_second);
  return ordered_json{{"status", s.status},
                      {"completedChunks", or_null(s.completed_chunks)},
                      {"totalChunks", or_null(s.total_chunks)},
                      {"completedRegions", or_null(s.completed_regions)},
                      {"totalRegions", or_null(s.total_regions)},
                      {"percent", s.percent ? ordered_json(unsigned{*s.percent}) : ordered_json(nullptr)},
                      {"chunksPerSecond", finite_rate ? ordered_json(*s.chunks_per_second) : ordered_json(nullptr)},
                      {"etaSeconds", or_null(s.eta_seconds)},
                      {"currentChunk", or_null(s.current_chunk)},
                      {"currentRegion", or_null(s.current_region)},
                      {"lastMessage", s.last_message}};
}

CommandResult validate_pregen_job_json(const CommandEnv&, std::string manifest_json) {
  auto path = write_temp_pregen_manifest(manifest_json);
  if (!path) return std::unexpected(std::move(path.error()));
  auto manifest = read_manifest(*path);
  if (!manifest) return std::unexpected(std::move(manifest.error()));
  return json(nullptr);
}

CommandResult prepare_pregen_workspace_from_json(const CommandEnv&, std::string manifest_json, std::string test_root) {
  auto path = write_temp_pregen_manifest(manifest_json);
  if (!path) return std::unexpected(std::move(path.error()));
  auto report = export_pregen_workspace(*path, fs::path(test_root));
  if (!report) return std::unexpected(std::move(report.error()));
  return native_report(*report);
}

CommandResult read_pregen_state_json(const CommandEnv&, std::string state_path) {
  auto bytes = read_file_bytes(state_path, kPregenStateMaxBytes);
  if (!bytes) return std::unexpected("Could not read pregen state " + state_path + ": " + system_error_text(bytes.error()));
  if (!is_valid_utf8(*bytes)) return std::unexpected("Could not read pregen state " + state_path + ": " + kInvalidUtf8Text);
  auto value = parse_json(*bytes, {.max_bytes = kPregenStateMaxBytes, .max_depth = 128});
  if (!value) return std::unexpected("Could not parse pregen state " + state_path + ": " + value.error());
  return std::move(*value);
}

CommandResult plan_pregen_headless_launch(const CommandEnv&, std::string workspace_root, std::string java_bin,
                                          std::string server_jar, bool eula_confirmed) {
  auto plan = plan_headless_pregen_launch(workspace_root, java_bin, server_jar, eula_confirmed);
  if (!plan) return std::unexpected(std::move(plan.error()));
  return native_launch_plan(*plan);
}

CommandResult summarize_pregen_log_lines(const CommandEnv&, std::vector<std::string> lines) {
  auto snapshot = summarize_pregen_log(lines);
  if (!snapshot) return json(nullptr);
  return native_progress_snapshot(*snapshot);
}

}  // namespace

void register_pregen_commands(CommandTable& table) {
  // Short file work and pure parsing: each runs on a runtime worker.
  add_command(table, "validate_pregen_job_json", CommandMode::inline_task, "", {"manifestJson"},
              &validate_pregen_job_json);
  add_command(table, "prepare_pregen_workspace_from_json", CommandMode::inline_task, "", {"manifestJson", "testRoot"},
              &prepare_pregen_workspace_from_json);
  add_command(table, "read_pregen_state_json", CommandMode::inline_task, "", {"statePath"}, &read_pregen_state_json);
  add_command(table, "plan_pregen_headless_launch", CommandMode::inline_task, "",
              {"workspaceRoot", "javaBin", "serverJar", "eulaConfirmed"}, &plan_pregen_headless_launch);
  add_command(table, "summarize_pregen_log_lines", CommandMode::inline_task, "", {"lines"},
              &summarize_pregen_log_lines);
}

}  // namespace strandel
