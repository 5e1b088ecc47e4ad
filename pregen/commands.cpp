/*
 * Adapts calls from the page to the pre-generation functions. Each command body receives typed
 * arguments, hands them to one of those functions or a short chain of them, and turns the outcome
 * into a CommandResult: a JSON value on success or the error text unchanged in meaning. Commands
 * that work in the configuration folder fetch it through app_config first, and several then
 * resolve a profile id to its server folder. Record types are written by native_* functions or
 * to_json overloads, with answer joining the two steps. No state is kept here between calls, and
 * register_pregen_commands at the end ties names, argument keys and run modes to the bodies.
 */
#include "pregen/commands.hpp"

#include <cmath>
#include <filesystem>
#include <string>
#include <vector>

#include "dispatch/dispatcher.hpp"
#include "common/text.hpp"
#include "platform/dialogs.hpp"
#include "platform/files.hpp"
#include "platform/https.hpp"
#include "platform/system_error.hpp"
#include "pregen/boot_validation.hpp"
#include "pregen/instance_scan.hpp"
#include "pregen/mod_classification.hpp"
#include "pregen/mod_sync.hpp"
#include "pregen/neoforge_provisioning.hpp"
#include "managed_world/pregen_control_store.hpp"
#include "pregen/pregen_fake.hpp"
#include "pregen/runner.hpp"
#include "pregen/runtime_artifact.hpp"
#include "pregen/stable_checkpoint.hpp"
#include "pregen/job_staging.hpp"
#include "pregen/server_files.hpp"
#include "managed_world/managed_profile.hpp"
#include "pregen/server_folder_scan.hpp"

namespace strandel {

// "kind" is checked with the other arguments, before a command runs.
template <>
std::expected<pregen::PregenDocumentKind, std::string> json_value_as<pregen::PregenDocumentKind>(const json& value) {
  // Two failures are told apart: a value that is not text keeps the error of the string
  // conversion, while text that names no kind gets an error listing the accepted words.
  auto text = json_value_as<std::string>(value);
  if (!text) return std::unexpected(std::move(text.error()));
  if (auto kind = pregen::document_kind_from_argument(*text)) return *kind;
  std::string accepted;
  // The list is built only on the failing path. The first word gets just an opening backtick and
  // later ones a comma before it, so two kinds a and b read as `a`, `b`.
  for (auto kind : pregen::kPregenDocumentKinds)
    accepted += (accepted.empty() ? "`" : ", `") + std::string(pregen::document_kind_argument(kind)) + "`";
  return std::unexpected("unknown variant `" + *text + "`, expected one of " + accepted);
}

namespace {


namespace fs = std::filesystem;

// The page forms of the records, written in their stated member order.

ordered_json native_report(const FakeRunReport& report) {
  // ordered_json keeps members in the order they are inserted, where plain json would sort them by
  // key, so the order of these lines is the order the page receives.
  return ordered_json{{"workspaceRoot", path_text(report.workspace_root)},
                      {"statePath", path_text(report.state_path)},
                      {"status", report.status}};
}

// Writes the plan as data for the page to show. The three flags are copied as the planner set
// them; nothing is derived or checked here.
ordered_json native_launch_plan(const HeadlessLaunchPlan& plan) {
  return ordered_json{{"workingDir", path_text(plan.working_dir)},
                      {"command", plan.command},
                      {"args", plan.args},
                      {"launchesExternalProcess", plan.launches_external_process},
                      {"mutatesEula", plan.mutates_eula},
                      {"reviewRequiredBeforeSpawn", plan.review_required_before_spawn}};
}

// An empty optional becomes an explicit null rather than a missing key, so a reader of the record
// finds the same keys whatever was known.
template <class T>
ordered_json or_null(const std::optional<T>& value) {
  return value ? ordered_json(*value) : ordered_json(nullptr);
}

// For an optional pair this non-template overload is preferred over the template above. A pair of
// 3 and -2 is written as the array [3,-2], and an empty one as null.
ordered_json or_null(const std::optional<std::pair<std::int32_t, std::int32_t>>& pair) {
  return pair ? ordered_json::array({pair->first, pair->second}) : ordered_json(nullptr);
}

ordered_json native_progress_snapshot(const PregenProgressSnapshot& s) {
  // JSON has no infinity or NaN.
  const bool finite_rate = s.chunks_per_second && std::isfinite(*s.chunks_per_second);
  // A rate that is absent and a rate that is infinite or NaN both end up as null, so the page
  // cannot tell these cases apart. The braces around percent allow only a widening conversion, so
  // a change of its type to one that could lose digits would fail to compile.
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

// The manifest text goes through a temporary file because read_manifest takes a path. The parsed
// manifest is dropped: null means it was accepted, and a refusal comes back as the error text.
CommandResult validate_pregen_job_json(const CommandEnv&, std::string manifest_json) {
  auto path = write_temp_pregen_manifest(manifest_json);
  if (!path) return std::unexpected(std::move(path.error()));
  auto manifest = read_manifest(*path);
  if (!manifest) return std::unexpected(std::move(manifest.error()));
  return json(nullptr);
}

// Takes the same detour through a temporary file as the validation command, then exports from that
// path into testRoot. A failure to write the manifest ends the command before the export starts.
CommandResult prepare_pregen_workspace_from_json(const CommandEnv&, std::string manifest_json, std::string test_root) {
  auto path = write_temp_pregen_manifest(manifest_json);
  if (!path) return std::unexpected(std::move(path.error()));
  auto report = export_pregen_workspace(*path, fs::path(test_root));
  if (!report) return std::unexpected(std::move(report.error()));
  return native_report(*report);
}

CommandResult read_pregen_state_json(const CommandEnv&, std::string state_path) {
  // The state passes three gates in turn: a bounded read, a UTF-8 check and a bounded parse. Each
  // has its own error text with the path in it, so the message shows which gate refused the file.
  auto bytes = read_file_bytes(state_path, kPregenStateMaxBytes);
  if (!bytes) return std::unexpected("Could not read pregen state " + state_path + ": " + system_error_text(bytes.error()));
  // Checked ahead of the parser so that broken encoding is reported as a read failure and not as a
  // JSON syntax error.
  if (!is_valid_utf8(*bytes)) return std::unexpected("Could not read pregen state " + state_path + ": " + kInvalidUtf8Text);
  // The byte limit equals the one of the read above, so change both together. The depth limit
  // refuses a document nested deeper than 128 levels even when it is small.
  auto value = parse_json(*bytes, {.max_bytes = kPregenStateMaxBytes, .max_depth = 128});
  if (!value) return std::unexpected("Could not parse pregen state " + state_path + ": " + value.error());
  // The parsed document is passed on whole, without checking which members it has. The move avoids
  // copying a possibly large tree.
  return std::move(*value);
}

CommandResult plan_pregen_headless_launch(const CommandEnv&, std::string workspace_root, std::string java_bin,
                                          std::string server_jar, bool eula_confirmed) {
  // The EULA answer is an argument from the page and goes to the planner with the paths; this body
  // neither reads nor writes eula.txt itself.
  auto plan = plan_headless_pregen_launch(workspace_root, java_bin, server_jar, eula_confirmed);
  if (!plan) return std::unexpected(std::move(plan.error()));
  return native_launch_plan(*plan);
}

// Lines that yield no snapshot are not an error. The page gets null then, and must tell that apart
// from a snapshot whose members are null.
CommandResult summarize_pregen_log_lines(const CommandEnv&, std::vector<std::string> lines) {
  auto snapshot = summarize_pregen_log(lines);
  if (!snapshot) return json(nullptr);
  return native_progress_snapshot(*snapshot);
}

// The server beside the instance.


using namespace pregen;

// The page forms of the records, members in their stated order.

ordered_json to_json(const MinecraftInstanceScan& scan) {
  // Created as an array so that an instance without worlds gives [] and not null. The other
  // to_json overloads that build lists by hand do the same.
  ordered_json worlds = ordered_json::array();
  for (const auto& world : scan.world_candidates) {
    ordered_json entry;
    entry["name"] = world.name;
    entry["path"] = world.path;
    worlds.push_back(std::move(entry));
  }
  ordered_json out;
  // The versions and the Java path are null when the scan did not find them, but their keys stay
  // in the record.
  out["neoforgeVersion"] = scan.neoforge_version ? ordered_json(*scan.neoforge_version) : ordered_json(nullptr);
  out["minecraftVersion"] = scan.minecraft_version ? ordered_json(*scan.minecraft_version) : ordered_json(nullptr);
  out["clientInstance"] = scan.client_instance;
  out["worldCandidates"] = std::move(worlds);
  out["modCount"] = scan.mod_count;
  out["javaPath"] = scan.java_path ? ordered_json(*scan.java_path) : ordered_json(nullptr);
  return out;
}

// Entries keep the order of the given vector; nothing is sorted or left out here, so skipped mods
// appear too, marked by their own flag.
ordered_json to_json(const std::vector<ModCandidate>& mods) {
  ordered_json out = ordered_json::array();
  for (const auto& mod : mods) {
    ordered_json entry;
    entry["fileName"] = mod.file_name;
    entry["serverSide"] = mod.server_side;
    entry["reason"] = mod.reason;
    entry["skipped"] = mod.skipped;
    out.push_back(std::move(entry));
  }
  return out;
}

// Reports what a sync did under four separate headings, each copied as the sync filled it.
ordered_json to_json(const ServerModSync& sync) {
  ordered_json out;
  out["copied"] = sync.copied;
  out["preservedDisabled"] = sync.preserved_disabled;
  out["removedActiveDuplicates"] = sync.removed_active_duplicates;
  out["removedStale"] = sync.removed_stale;
  return out;
}

ordered_json to_json(const NeoforgeServerDiscovery& found) {
  ordered_json out;
  out["serverRoot"] = found.server_root;
  // Discovery can answer without a launch arguments file, which gives null here. The record of a
  // provisioned server below has no such case, as its member is not optional.
  out["launchArgsFile"] = found.launch_args_file ? ordered_json(*found.launch_args_file) : ordered_json(nullptr);
  out["neoforgeVersion"] = found.neoforge_version;
  out["installed"] = found.installed;
  return out;
}

ordered_json to_json(const ProvisionedServer& server) {
  ordered_json out;
  out["serverRoot"] = server.server_root;
  out["launchArgsFile"] = server.launch_args_file;
  out["neoforgeVersion"] = server.neoforge_version;
  out["reused"] = server.reused;
  // Unlike the optional members written as null elsewhere, this key is left out when there is
  // nothing to tell. Its presence alone signals that the owner was not kept, and its value carries
  // the detail.
  if (server.owner_not_kept) out["ownerNotKept"] = *server.owner_not_kept;
  return out;
}

ordered_json to_json(const ServerModValidation& validation) {
  ordered_json out;
  // A validation that ends with ok false is still a successful command: the page must read this
  // member, since an error result is used only when the validation itself returns one.
  out["ok"] = validation.ok;
  out["disabled"] = validation.disabled;
  out["message"] = validation.message;
  return out;
}

// Four independent candidate lists, passed on in the scan's own order with no choice made between
// them.
ordered_json to_json(const PregenServerFolderScan& scan) {
  ordered_json out;
  out["worldCandidates"] = scan.world_candidates;
  out["jarCandidates"] = scan.jar_candidates;
  out["artifactCandidates"] = scan.artifact_candidates;
  out["javaCandidates"] = scan.java_candidates;
  return out;
}

ordered_json to_json(const RunnerStatus& status) {
  // The pid is optional and becomes null when the status carries none, so a reader should not take
  // it for a number without looking.
  return ordered_json{{"profileId", status.profile_id},
                      {"running", status.running},
                      {"pid", status.pid ? ordered_json(*status.pid) : ordered_json(nullptr)}};
}

// Joins a pregen function to the page: an error moves through as it is, and a value is written by
// the to_json overload for its type. A new result type needs such an overload, declared above this
// template, because ordinary name lookup in a template body sees only earlier declarations.
template <class T>
CommandResult answer(std::expected<T, std::string> result) {
  if (!result) return std::unexpected(std::move(result.error()));
  return to_json(*result);
}

// Only a root that is not a folder is refused. Missing launcher files, mods or saves leave the
// matching members null, zero or empty in an otherwise successful answer.
CommandResult inspect_minecraft_instance(const CommandEnv&, std::string instance_root) {
  return answer(scan_minecraft_instance(instance_root));
}

CommandResult inspect_instance_mods(const CommandEnv&, std::string instance_root) {
  // The page sends the instance root, not the mods folder; the folder is worked out first so that
  // the classification receives the place to read.
  return answer(classify_mods(instance_mods_folder(instance_root)));
}

CommandResult install_server_mods(const CommandEnv&, std::string instance_root, std::string server_root,
                                  std::vector<std::string> file_names) {
  // The list holds the file names the page selected. It is passed on unfiltered, so deciding what
  // to copy, keep or remove rests with the sync.
  return answer(sync_server_mods(instance_root, server_root, file_names));
}

CommandResult inspect_neoforge_server(const CommandEnv&, std::string instance_root, std::string version) {
  // White space around the version is removed before the search, so " 21.1.5 " looks for "21.1.5".
  return answer(discover_neoforge_server(instance_root, trim_white_space(version)));
}

CommandResult provision_neoforge_server_command(const CommandEnv&, std::string server_root, std::string version,
                                                std::string java, bool force_reinstall) {
  // Settings start from their defaults on each call and only the repository address is filled in,
  // so one run cannot carry settings over to the next.
  ProvisioningSettings settings;
  settings.repository = neoforge_repository_url();
  return answer(provision_neoforge_server(server_root, version, java, force_reinstall, settings));
}

// eula_accepted is what the page states in this call. It is handed on as given and not compared
// here with the eula.txt of the server.
CommandResult validate_server_mods_command(const CommandEnv&, std::string server_root, std::string java,
                                           std::string launch_args_file, bool eula_accepted) {
  return answer(validate_server_mods(server_root, java, launch_args_file, eula_accepted));
}

CommandResult inspect_pregen_server_folder(const CommandEnv&, std::string server_root) {
  return answer(scan_pregen_server_folder(server_root));
}

// Has three outcomes: an error, null when no path was chosen, or the chosen path as text. Here
// kind is plain text read by the dialog function, not the PregenDocumentKind of the document
// commands.
CommandResult select_pregen_path(const CommandEnv& env, std::string kind) {
  // The facility is held by a pointer that may be null, so it must be tested before the
  // dereference in the next statement.
  if (!env.app.dialogs) return std::unexpected(std::string("the dialog facility is not available"));
  auto chosen = select_pregen_path_dialog(*env.app.dialogs, kind);
  if (!chosen) return std::unexpected(std::move(chosen.error()));
  // Two layers are unwrapped: the outer one tells failure from success and the inner one tells a
  // choice from none. Closing a picker without choosing should stay a null and not turn into an
  // error message.
  if (!*chosen) return json(nullptr);
  return json(path_text(**chosen));
}

// Controller documents under the configuration folder.

std::expected<fs::path, std::string> app_config(const CommandEnv& env) {
  // The folders are optional in the environment, for the same reason as the dialogs. Callers get a
  // copy of the path or a message, and return that message before touching any file.
  if (!env.app.folders) return std::unexpected(std::string("the application folders are not available"));
  return env.app.folders->config;
}

CommandResult save_pregen_controller_document(const CommandEnv& env, PregenDocumentKind kind,
                                              std::string document_id, json document) {
  // By this point kind has already been converted from its word, so an unknown word never gets as
  // far as the configuration folder.
  auto config = app_config(env);
  if (!config) return std::unexpected(std::move(config.error()));
  auto path = write_document_to_dir(*config, kind, document_id, document);
  if (!path) return std::unexpected(std::move(path.error()));
  // The answer is the path of the written document, not the document itself.
  return json(path_text(*path));
}

CommandResult load_pregen_controller_document(const CommandEnv& env, PregenDocumentKind kind,
                                              std::string document_id) {
  auto config = app_config(env);
  if (!config) return std::unexpected(std::move(config.error()));
  auto document = read_document_from_dir(*config, kind, document_id);
  if (!document) return std::unexpected(std::move(document.error()));
  // A document that does not exist is a normal answer of null; only a failed read is an error. A
  // stored document that is itself null would look the same to the page.
  return *document ? std::move(**document) : json(nullptr);
}

// Gives the ids alone. A caller that wants the contents passes an id back to the load command with
// the same kind.
CommandResult list_pregen_controller_documents(const CommandEnv& env, PregenDocumentKind kind) {
  auto config = app_config(env);
  if (!config) return std::unexpected(std::move(config.error()));
  auto ids = list_document_ids_from_dir(*config, kind);
  if (!ids) return std::unexpected(std::move(ids.error()));
  return json(*ids);
}

CommandResult inspect_runtime_artifact_command(const CommandEnv&, std::string server_root,
                                              std::string runtime_artifact) {
  auto digest = inspect_runtime_artifact(server_root, runtime_artifact);
  if (!digest) return std::unexpected(std::move(digest.error()));
  // The digest is wrapped in an object instead of being sent as a bare string, so the page reads
  // it by name.
  return ordered_json{{"sha256", *digest}};
}

// The EULA of a managed world's server.

ordered_json eula_state(const fs::path& server_root) {
  // Both EULA commands answer through this function and so share one shape. The accepted flag is
  // taken from the file at the time of the call, not from a remembered value.
  const fs::path path = server_root / "eula.txt";
  return ordered_json{{"accepted", eula_accepted(path)}, {"path", path_text(path)}};
}

// The page sends only a profile id. The server folder comes from the stored profile, so the page
// does not choose which eula.txt is looked at.
CommandResult read_pregen_eula_state(const CommandEnv& env, std::string profile_id) {
  auto config = app_config(env);
  if (!config) return std::unexpected(std::move(config.error()));
  auto profile = managed_profile(*config, profile_id);
  if (!profile) return std::unexpected(std::move(profile.error()));
  return eula_state(profile->server_root);
}

CommandResult accept_pregen_eula(const CommandEnv& env, std::string profile_id, bool accepted) {
  // A false flag is refused before the profile is even looked up. This command can record
  // acceptance but cannot withdraw it.
  if (!accepted) return std::unexpected(std::string("the Minecraft EULA must be accepted by the operator"));
  auto config = app_config(env);
  if (!config) return std::unexpected(std::move(config.error()));
  auto profile = managed_profile(*config, profile_id);
  if (!profile) return std::unexpected(std::move(profile.error()));
  // The error_code form does not throw, so a folder that cannot be examined is reported as missing
  // just like one that does not exist. The check comes before the write, which needs the folder to
  // be there.
  std::error_code ec;
  if (!fs::is_directory(profile->server_root, ec)) return std::unexpected(std::string("managed server folder is missing"));
  auto written = write_accepted_eula(profile->server_root);
  if (!written) return std::unexpected(written.error());
  // Read back after the write, so the answer shows what the file now holds and not merely what was
  // asked for.
  ordered_json state = eula_state(profile->server_root);
  // The write can succeed and still have something to report about the owner. That note is added
  // as an extra key, and stays out of the record when there is none.
  if (*written) state["ownerNotKept"] = **written;
  return state;
}

CommandResult stage_managed_pregen_job_command(const CommandEnv& env, std::string profile_id, json job) {
  auto config = app_config(env);
  if (!config) return std::unexpected(std::move(config.error()));
  // The checks and their order are in stage_managed_pregen_job. On success the page gets the path
  // of the job file the server side is to read.
  auto path = stage_managed_pregen_job(*config, profile_id, job);
  if (!path) return std::unexpected(std::move(path.error()));
  return json(*path);
}

// The runner of a managed world.

CommandResult done_or_message(std::expected<void, std::string> result) {
  // For actions with nothing to show: success is null, so the page learns the outcome from the
  // absence of an error.
  if (!result) return std::unexpected(std::move(result.error()));
  return json(nullptr);
}

CommandResult launch_managed_pregen_runner_command(const CommandEnv& env, std::string profile_id) {
  // Launching needs the configuration folder as well as the id, whereas stopping and asking for
  // the status work from the id alone.
  auto config = app_config(env);
  if (!config) return std::unexpected(std::move(config.error()));
  return answer(launch_managed_pregen_runner(*config, profile_id));
}

CommandResult stop_managed_pregen_runner_command(const CommandEnv&, std::string profile_id) {
  // No folder lookup happens here, so a runner can still be stopped when the application folders
  // are not available.
  return done_or_message(stop_managed_pregen_runner(profile_id));
}

CommandResult control_managed_pregen_runner_command(const CommandEnv& env, std::string profile_id,
                                                    std::string job_id, std::string command) {
  // The word is refused before anything else is looked at.
  if (!is_runner_control_command(command))
    return std::unexpected(std::string("unsupported managed runner control command"));
  // Reached only with a supported word. With a bad word and no configuration folder, the page
  // therefore hears about the word.
  auto config = app_config(env);
  if (!config) return std::unexpected(std::move(config.error()));
  return done_or_message(control_managed_pregen_runner(*config, profile_id, job_id, command));
}

CommandResult managed_pregen_runner_status_command(const CommandEnv&, std::string profile_id) {
  // Takes the runner's status by id alone; read_managed_pregen_status_command is a different query
  // that goes through the configuration folder.
  return answer(managed_pregen_runner_status(profile_id));
}

CommandResult read_managed_pregen_status_command(const CommandEnv& env, std::string profile_id) {
  auto config = app_config(env);
  if (!config) return std::unexpected(std::move(config.error()));
  auto status = read_managed_pregen_status(*config, profile_id);
  if (!status) return std::unexpected(std::move(status.error()));
  // The status document is already JSON and is forwarded as read, without passing through a
  // to_json overload.
  return std::move(*status);
}

CommandResult read_stable_managed_pregen_checkpoint_command(const CommandEnv& env, std::string profile_id,
                                                            std::string dimension_id, std::string job_id) {
  auto config = app_config(env);
  if (!config) return std::unexpected(std::move(config.error()));
  auto checkpoint = read_stable_managed_pregen_checkpoint(*config, profile_id, dimension_id, job_id);
  if (!checkpoint) return std::unexpected(std::move(checkpoint.error()));
  // Having no stable checkpoint for this profile, dimension and job is an ordinary answer of null,
  // kept apart from a failed read.
  if (!*checkpoint) return json(nullptr);
  return write_stable_checkpoint(**checkpoint);
}

}  // namespace

// Names and argument keys here are what the page must send, so renaming one breaks its callers.
// Each key list follows the order of the body's parameters after the environment: for
// inspect_neoforge_server, "instanceRoot" and then "neoforgeVersion". Keep both orders in step,
// since neighbouring parameters often share a type and a swap could compile unnoticed. Pool
// commands also carry a failure prefix, while inline ones pass an empty one.
void register_pregen_commands(CommandTable& table) {
  // Bodies that read many files or run processes: on the blocking pool.
  add_command(table, "inspect_minecraft_instance", CommandMode::blocking_pool, "instance scan task failed: ",
              {"instanceRoot"}, &inspect_minecraft_instance);
  add_command(table, "inspect_instance_mods", CommandMode::blocking_pool, "mod inspection task failed: ",
              {"instanceRoot"}, &inspect_instance_mods);
  add_command(table, "install_server_mods", CommandMode::blocking_pool, "mod install task failed: ",
              {"instanceRoot", "serverRoot", "fileNames"}, &install_server_mods);
  add_command(table, "inspect_neoforge_server", CommandMode::blocking_pool, "server discovery task failed: ",
              {"instanceRoot", "neoforgeVersion"}, &inspect_neoforge_server);
  // Bodies with the _command suffix are registered without it, so search by the quoted name when
  // following a call from the page.
  add_command(table, "provision_neoforge_server", CommandMode::blocking_pool, "server provisioning task failed: ",
              {"serverRoot", "neoforgeVersion", "javaExecutable", "forceReinstall"},
              &provision_neoforge_server_command);
  add_command(table, "validate_server_mods", CommandMode::blocking_pool, "mod validation task failed: ",
              {"serverRoot", "javaExecutable", "launchArgsFile", "eulaAccepted"}, &validate_server_mods_command);
  add_command(table, "inspect_pregen_server_folder", CommandMode::blocking_pool,
              "server folder scan task failed: ", {"serverRoot"}, &inspect_pregen_server_folder);
  add_command(table, "save_pregen_controller_document", CommandMode::blocking_pool,
              "pregen controller save task failed: ", {"kind", "documentId", "document"},
              &save_pregen_controller_document);
  add_command(table, "load_pregen_controller_document", CommandMode::blocking_pool,
              "pregen controller load task failed: ", {"kind", "documentId"}, &load_pregen_controller_document);
  add_command(table, "list_pregen_controller_documents", CommandMode::blocking_pool,
              "pregen controller list task failed: ", {"kind"}, &list_pregen_controller_documents);
  add_command(table, "inspect_runtime_artifact", CommandMode::blocking_pool, "runtime artifact inspection failed: ",
              {"serverRoot", "runtimeArtifact"}, &inspect_runtime_artifact_command);
  add_command(table, "read_pregen_eula_state", CommandMode::blocking_pool, "eula state task failed: ", {"profileId"},
              &read_pregen_eula_state);
  add_command(table, "accept_pregen_eula", CommandMode::blocking_pool, "eula accept task failed: ",
              {"profileId", "accepted"}, &accept_pregen_eula);
  add_command(table, "stage_managed_pregen_job", CommandMode::blocking_pool, "pregen stage task failed: ",
              {"profileId", "job"}, &stage_managed_pregen_job_command);
  // The body returns only once the dialog has answered, which can take as long as the person
  // likes, so it must not hold a runtime worker.
  add_command(table, "select_pregen_path", CommandMode::blocking_pool, "pregen path picker task failed: ", {"kind"},
              &select_pregen_path);
  add_command(table, "launch_managed_pregen_runner", CommandMode::blocking_pool, "pregen launch task failed: ",
              {"profileId"}, &launch_managed_pregen_runner_command);
  add_command(table, "read_stable_managed_pregen_checkpoint", CommandMode::blocking_pool,
              "stable pregen checkpoint read task failed: ", {"profileId", "dimensionId", "jobId"},
              &read_stable_managed_pregen_checkpoint_command);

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
  // Stop, control and the two status queries run inline, while the launch above goes to the pool.
  // Work added to these bodies should stay short.
  add_command(table, "stop_managed_pregen_runner", CommandMode::inline_task, "", {"profileId"},
              &stop_managed_pregen_runner_command);
  add_command(table, "control_managed_pregen_runner", CommandMode::inline_task, "", {"profileId", "jobId", "command"},
              &control_managed_pregen_runner_command);
  add_command(table, "managed_pregen_runner_status", CommandMode::inline_task, "", {"profileId"},
              &managed_pregen_runner_status_command);
  add_command(table, "read_managed_pregen_status", CommandMode::inline_task, "", {"profileId"},
              &read_managed_pregen_status_command);
}

}  // namespace strandel
