/*
 * Connects the page's commands to the profile, configuration and worker functions and turns their
 * results into JSON or an error text. Commands with a structured request have a prepare function,
 * which reads and checks the arguments and returns a closure that does the work later; the others
 * are plain functions given to add_command. A request refused during preparation therefore never
 * reaches the work itself. The closures own what they use, since they may run after the arguments
 * are gone.
 */
#include "streams_reflowing/commands.hpp"

#include <chrono>

#include "common/text.hpp"
#include "dispatch/dispatcher.hpp"
#include "streams_reflowing/config_patch.hpp"
#include "streams_reflowing/profile.hpp"
#include "streams_reflowing/worker_sample.hpp"
#include "streams_reflowing/worker_start.hpp"

namespace strandel {

namespace {

using namespace streams_reflowing;

// These names both register the commands and appear in their argument errors, so the two cannot
// drift apart.
constexpr const char* kApply = "apply_streams_reflowing_config";
constexpr const char* kStartWorker = "start_streams_reflowing_worker";
constexpr const char* kSampleRegion = "sample_streams_reflowing_region";
constexpr const char* kWorkerPhaseEvent = "streams-reflowing-worker-phase";

CommandResult inspect_streams_reflowing_profile(const CommandEnv&, std::string profile_path) {
  auto profile = inspect_profile(profile_path);
  if (!profile) return std::unexpected(profile.error());
  return profile_json(*profile);
}

// The page's request after its shape has been checked. The values in changes are still raw JSON;
// patch_config_text validates them against each setting's kind and range.
struct ApplyRequest {
  std::string profile_path;
  std::string expected_fingerprint;
  ChangeSet changes;
};

// Members are checked in a fixed order and the first problem is the one reported: profilePath,
// expectedConfigFingerprint, then changes. Members with other names are ignored.
std::expected<ApplyRequest, std::string> read_apply_request(const json& args) {
  auto request = read_command_arg<json>(args, "request", kApply);
  if (!request) return std::unexpected(request.error());
  if (!request->is_object())
    return std::unexpected(invalid_args_message("request", kApply, json_type_error(*request, "struct ApplyStreamsConfigRequest")));
  // An absent member is reported as a missing field, while one that is present but null or a
  // number gets a type error.
  auto text_member = [&](const char* key) -> std::expected<std::string, std::string> {
    auto it = request->find(key);
    if (it == request->end()) return std::unexpected(invalid_args_message("request", kApply, std::string("missing field `") + key + "`"));
    if (!it->is_string()) return std::unexpected(invalid_args_message("request", kApply, json_type_error(*it, "a string")));
    return it->get<std::string>();
  };
  auto profile_path = text_member("profilePath");
  if (!profile_path) return std::unexpected(profile_path.error());
  auto expected = text_member("expectedConfigFingerprint");
  if (!expected) return std::unexpected(expected.error());
  auto changes = request->find("changes");
  if (changes == request->end())
    return std::unexpected(invalid_args_message("request", kApply, "missing field `changes`"));
  if (!changes->is_object()) return std::unexpected(invalid_args_message("request", kApply, json_type_error(*changes, "a map")));
  ApplyRequest out{std::move(*profile_path), std::move(*expected), {}};
  // An empty object passes here and leaves the change set empty; apply_config_changes is what
  // refuses it.
  for (const auto& [name, value] : changes->items()) out.changes.emplace(name, value);
  return out;
}

// The arguments are read on a runtime worker: the fingerprint check runs
// there, before the change itself goes to the blocking pool.
std::expected<std::function<CommandResult()>, std::string> prepare_apply(const CommandArgs& args, const CommandEnv&) {
  auto request = read_apply_request(args.value);
  if (!request) return std::unexpected(request.error());
  auto profile = inspect_profile(request->profile_path);
  if (!profile) return std::unexpected(profile.error());
  // A profile without a fingerprint gets the same answer as one whose fingerprint differs. This
  // early check does not replace the one in apply_config_changes, because the file can still
  // change before the closure runs.
  if (!profile->config_fingerprint || *profile->config_fingerprint != request->expected_fingerprint)
    return std::unexpected(std::string(kConfigChangedText));
  const auto now = std::chrono::system_clock::now().time_since_epoch();
  // The stamp names the backup file and counts whole seconds from preparation, not from the write.
  // Two applies to the same file prepared within one second share it, and the later one is refused
  // once the first backup exists.
  std::string stamp = backup_stamp(std::chrono::duration_cast<std::chrono::seconds>(now).count());
  // The expected fingerprint goes along so that it is compared again with the text that is
  // actually patched.
  return [request = std::move(*request), stamp = std::move(stamp)]() -> CommandResult {
    auto result = apply_config_changes(request.profile_path, request.changes, stamp, request.expected_fingerprint);
    if (!result) return std::unexpected(result.error());
    return apply_result_json(*result);
  };
}

// The adapter is looked for before the request is checked, so a build
// without it says so whatever the page sent.
std::expected<std::function<CommandResult()>, std::string> prepare_start_worker(const CommandArgs& args,
                                                                                 const CommandEnv& env) {
  auto value = read_command_arg<json>(args.value, "request", kStartWorker);
  if (!value) return std::unexpected(value.error());
  auto request = worker::read_start_request(*value, kStartWorker);
  if (!request) return std::unexpected(request.error());
  // The request has been parsed by now, so a malformed one is reported ahead of a missing adapter,
  // and a missing adapter ahead of an unavailable data folder.
  auto adapter = worker::resolve_adapter_jar(env.app.folders->resources, executable_folder());
  if (!adapter) return std::unexpected(adapter.error());
  if (!env.app.folders->data) return std::unexpected(env.app.folders->data.error());
  // The data folder and the emit function are copied out of env, so the closure does not depend on
  // env still existing when it runs.
  return [request = std::move(*request), adapter = std::move(*adapter), data = *env.app.folders->data,
          emit = env.app.emit]() -> CommandResult {
    worker::StartSettings settings = worker::default_start_settings();
    // Each phase is sent to the page as an event while the start is still under way, before the
    // command's own result. Without an emit function the default settings stay untouched. The
    // callback holds its own copy of emit.
    if (emit) settings.on_phase = [emit](std::string_view phase) { emit(kWorkerPhaseEvent, json{{"phase", phase}}); };
    auto status = worker::start_worker_with_host(request, adapter, data, settings);
    if (!status) return std::unexpected(status.error());
    return worker::status_json(*status);
  };
}

CommandResult stop_streams_reflowing_worker(const CommandEnv&) {
  auto status = worker::stop_worker();
  if (!status) return std::unexpected(status.error());
  return worker::status_json(*status);
}

// Whether this build can start the exact worker at all, so the page can say
// so before anyone ticks the consent boxes.
CommandResult streams_reflowing_adapter_status(const CommandEnv& env) {
  // The same lookup as in prepare_start_worker, so both give the same answer for the same folders.
  // A missing adapter is a normal result here, with its error text as the reason, and not a failed
  // command.
  auto adapter = worker::resolve_adapter_jar(env.app.folders->resources, executable_folder());
  if (!adapter) return json{{"available", false}, {"path", nullptr}, {"reason", adapter.error()}};
  return json{{"available", true}, {"path", path_text(*adapter)}, {"reason", nullptr}};
}

CommandResult streams_reflowing_worker_status(const CommandEnv&) {
  auto status = worker::status_locked();
  if (!status) return std::unexpected(status.error());
  return worker::status_json(*status);
}

// Dimension and bounds are checked during preparation, so a bad region is refused before the
// worker is asked for anything.
std::expected<std::function<CommandResult()>, std::string> prepare_sample_region(const CommandArgs& args,
                                                                                  const CommandEnv&) {
  auto value = read_command_arg<json>(args.value, "request", kSampleRegion);
  if (!value) return std::unexpected(value.error());
  auto request = worker::read_sample_request(*value, kSampleRegion);
  if (!request) return std::unexpected(request.error());
  if (auto valid = worker::validate_dimension(request->dimension); !valid) return std::unexpected(valid.error());
  // r refers into request and must not be used once request is moved into the closure below.
  const auto& r = *request;
  if (auto valid = worker::validate_sample_bounds(r.min_x, r.min_z, r.max_x, r.max_z, r.margin); !valid)
    return std::unexpected(valid.error());
  return [request = std::move(*request)]() -> CommandResult {
    auto response = worker::sample_region(request);
    if (!response) return std::unexpected(response.error());
    return *response;
  };
}

}  // namespace

// Entries made with table.add bring their own prepare function, while add_command takes a plain
// function and the names of its arguments. Work on files or the worker process is registered for
// the blocking pool, with a text to put before a failed task's error; the two status queries run
// inline and have none.
void register_streams_reflowing_commands(CommandTable& table) {
  add_command<std::string>(table, "inspect_streams_reflowing_profile", CommandMode::blocking_pool,
                           "Streams Reflowing profile task failed: ", {"profilePath"}, &inspect_streams_reflowing_profile);
  table.add(Command{kApply, CommandMode::blocking_pool, "Streams Reflowing config task failed: ", &prepare_apply});
  table.add(Command{kStartWorker, CommandMode::blocking_pool, "Exact worker preparation task failed: ",
                    &prepare_start_worker});
  add_command<>(table, "stop_streams_reflowing_worker", CommandMode::blocking_pool, "Exact worker stop task failed: ", {},
                &stop_streams_reflowing_worker);
  add_command<>(table, "streams_reflowing_worker_status", CommandMode::inline_task, "", {},
                &streams_reflowing_worker_status);
  add_command<>(table, "streams_reflowing_adapter_status", CommandMode::inline_task, "", {},
                &streams_reflowing_adapter_status);
  table.add(Command{kSampleRegion, CommandMode::blocking_pool, "Exact sample task failed: ", &prepare_sample_region});
}

}  // namespace strandel
