#include "streams_reflowing/commands.hpp"

#include <chrono>

#include "app/dispatcher.hpp"
#include "streams_reflowing/config_patch.hpp"
#include "streams_reflowing/profile.hpp"

namespace strandel {

namespace {

using namespace streams_reflowing;

constexpr const char* kApply = "apply_streams_reflowing_config";

CommandResult inspect_streams_reflowing_profile(const CommandEnv&, std::string profile_path) {
  auto profile = inspect_profile(profile_path);
  if (!profile) return std::unexpected(profile.error());
  return profile_json(*profile);
}

struct ApplyRequest {
  std::string profile_path;
  std::string expected_fingerprint;
  ChangeSet changes;
};

std::expected<ApplyRequest, std::string> read_apply_request(const json& args) {
  auto request = read_command_arg<json>(args, "request", kApply);
  if (!request) return std::unexpected(request.error());
  if (!request->is_object())
    return std::unexpected(invalid_args_message("request", kApply, json_type_error(*request, "struct ApplyStreamsConfigRequest")));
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
  for (const auto& [name, value] : changes->items()) out.changes.emplace(name, value);
  return out;
}

// The arguments are read on a runtime worker: the fingerprint check runs
// there, before the change itself goes to the blocking pool.
std::expected<std::function<CommandResult()>, std::string> prepare_apply(const json& args, const CommandEnv&) {
  auto request = read_apply_request(args);
  if (!request) return std::unexpected(request.error());
  auto profile = inspect_profile(request->profile_path);
  if (!profile) return std::unexpected(profile.error());
  if (!profile->config_fingerprint || *profile->config_fingerprint != request->expected_fingerprint)
    return std::unexpected(std::string(kConfigChangedText));
  const auto now = std::chrono::system_clock::now().time_since_epoch();
  std::string stamp = backup_stamp(std::chrono::duration_cast<std::chrono::seconds>(now).count());
  return [request = std::move(*request), stamp = std::move(stamp)]() -> CommandResult {
    auto result = apply_config_changes(request.profile_path, request.changes, stamp, request.expected_fingerprint);
    if (!result) return std::unexpected(result.error());
    return apply_result_json(*result);
  };
}

}  // namespace

void register_streams_reflowing_commands(CommandTable& table) {
  add_command<std::string>(table, "inspect_streams_reflowing_profile", CommandMode::blocking_pool,
                           "Streams Reflowing profile task failed: ", {"profilePath"}, &inspect_streams_reflowing_profile);
  table.add(Command{kApply, CommandMode::blocking_pool, "Streams Reflowing config task failed: ", &prepare_apply});
}

}  // namespace strandel
