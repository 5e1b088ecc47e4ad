/*
 * Connects the page's named commands to the native source-profile work. Each handler calls into
 * the profile, export or dialog code and turns the result into JSON for the page or an error
 * string. Handlers that need an application directory go through app_folders first, so a run
 * without folders ends in a message rather than a null dereference. Registration pairs each
 * handler with its page name, argument names, running mode and failure prefix. The handlers keep
 * no state of their own between calls.
 */
#include "source_profiles/commands.hpp"

#include <optional>
#include <string>
#include <vector>

#include "platform/dialogs.hpp"
#include "source_profiles/brelloc_profile.hpp"
#include "source_profiles/map_png_export.hpp"
#include "vanilla_data/path_text.hpp"
#include "source_profiles/profile_preview_smoke.hpp"
#include "source_profiles/profile_preview_stack.hpp"
#include "source_profiles/source_archive_collection.hpp"
#include "source_profiles/source_profile_cache.hpp"
#include "source_profiles/vanilla_preview_stack.hpp"

namespace strandel {

namespace {

// The page's JSON values keep no member order; the record's own order is
// kept in its written form.
json summary_result(const NativeSourceProfileSummary& summary) {
  // Reparsing the written record keeps the writer as the single place that decides which members a
  // summary has.
  return json::parse(write_source_profile_summary(summary));
}

// A borrowed pointer, null when the application has no folders. Callers must test it before use,
// and ownership stays with the environment.
const AppFolders* app_folders(const CommandEnv& env) { return env.app.folders.get(); }

// The pointer to member picks the folder, so one null check serves the cache and the Downloads
// directory alike. Each of those members holds its own expected: a folder that could not be
// resolved passes its error through unchanged, and the caller adds the prefix that says which one
// was wanted.
std::expected<std::filesystem::path, std::string> folder_or_message(
    const CommandEnv& env, std::expected<std::filesystem::path, std::string> AppFolders::*which) {
  const AppFolders* folders = app_folders(env);
  if (!folders) return std::unexpected(std::string("application folders are not available"));
  return folders->*which;
}

// The payload keeps the record's member order on its way to the page.
CommandResult load_vanilla_preview_stack(const CommandEnv&, std::string seed, std::string dimension,
                                         std::string minecraft_version) {
  auto stack = build_vanilla_preview_stack(seed, dimension, minecraft_version);
  if (!stack) return std::unexpected(std::move(stack.error()));
  return preview_stack_payload(*stack);
}

CommandResult load_source_profile_preview_stack(const CommandEnv&, std::string profile_path,
                                                std::vector<std::string> selected_source_keys, std::string seed,
                                                std::string dimension, std::string minecraft_version) {
  // The closing true is fixed here and is not a command argument, so the page cannot change that
  // option.
  auto stack = build_source_profile_preview_stack_for_version_with_options(profile_path, selected_source_keys, seed,
                                                                           dimension, minecraft_version, true);
  if (!stack) return std::unexpected(std::move(stack.error()));
  return preview_stack_payload(*stack);
}

// Unlike the loader above it takes a tile size instead of a Minecraft version, and it answers with
// a report rather than a stack payload. The handler owns its by-value arguments and does not need
// them again, so they are moved on.
CommandResult smoke_source_profile_preview_stack(const CommandEnv&, std::string profile_path,
                                                 std::vector<std::string> selected_source_keys, std::string seed,
                                                 std::string dimension, std::int32_t tile_size) {
  auto report = smoke_source_profile_preview_stack_with_options(std::move(profile_path), std::move(selected_source_keys),
                                                                std::move(seed), std::move(dimension), tile_size, true);
  if (!report) return std::unexpected(std::move(report.error()));
  return preview_smoke_report_json(*report);
}

// The cache directory is settled first: when it cannot be resolved the command fails before
// load_or_build runs. Summaries go into a subfolder of that directory, apart from whatever else is
// cached there.
CommandResult load_source_profile_summary(const CommandEnv& env, std::string profile_path) {
  auto cache = folder_or_message(env, &AppFolders::cache);
  if (!cache) return std::unexpected("Could not resolve QRN app cache directory: " + cache.error());
  auto summary = load_or_build(profile_path, *cache / std::string(kSourceProfileCacheFolder));
  if (!summary) return std::unexpected(summary.error());
  return summary_result(*summary);
}

// Staging and clearing both take their root from here, so they act on the same directory. The root
// is worked out from the whole AppFolders object rather than one member, which is why
// folder_or_message does not fit.
std::expected<std::filesystem::path, std::string> collection_root(const CommandEnv& env) {
  const AppFolders* folders = app_folders(env);
  if (!folders) return std::unexpected(std::string("Could not resolve QRN app data directory: application folders are not available"));
  return source_archive_collection_root(*folders);
}

CommandResult stage_source_archive_collection(const CommandEnv& env, std::optional<std::string> current_profile_path,
                                              std::vector<std::string> selected_source_keys,
                                              std::string added_archive_path) {
  auto root = collection_root(env);
  if (!root) return std::unexpected(root.error());
  auto staged =
      stage_source_archive_collection_files(*root, current_profile_path, selected_source_keys, added_archive_path);
  if (!staged) return std::unexpected(staged.error());
  // File names are plain bytes on this platform and need not be UTF-8, while JSON text has to be,
  // so paths go through path_text on their way out.
  return json(path_text(*staged));
}

CommandResult clear_source_archive_collection(const CommandEnv& env) {
  auto root = collection_root(env);
  if (!root) return std::unexpected(root.error());
  if (auto cleared = clear_source_archive_collection_files(*root); !cleared) return std::unexpected(cleared.error());
  // Success has nothing to report, so the page receives null; a failure has already left as an
  // error above.
  return json(nullptr);
}

// exportScale is checked by the argument reader and otherwise unused.
CommandResult save_map_png(const CommandEnv& env, std::string file_name, std::string png_base64,
                           std::optional<std::uint32_t>) {
  // An unresolved Downloads directory ends the command before write_map_png starts to decode the
  // image.
  auto downloads = folder_or_message(env, &AppFolders::downloads);
  if (!downloads) return std::unexpected("resolve Downloads directory: " + downloads.error());
  auto written = write_map_png(*downloads, file_name, png_base64);
  if (!written) return std::unexpected(written.error());
  // The nested braces make an object with the single member "path", not a list of two strings.
  return json{{"path", *written}};
}

CommandResult load_brelloc_profile_config(const CommandEnv&, std::string profile_path) {
  // The qualifier is needed: inside the unnamed namespace the plain name finds this handler, which
  // hides the loader and takes different arguments.
  auto config = strandel::load_brelloc_profile_config(profile_path);
  if (!config) return std::unexpected(config.error());
  return brelloc_profile_config_json(*config);
}

// The chosen path as text, null when the user cancelled.
CommandResult picked(const CommandEnv& env, PickResult (*dialog)(DialogHost&)) {
  // The dialog function takes its host by reference, so a missing host has to be caught before the
  // call.
  if (!env.app.dialogs) return std::unexpected(std::string("the dialog facility is not available"));
  auto chosen = dialog(*env.app.dialogs);
  // The result has two layers. The outer one holds a dialog failure and the inner one is empty
  // after a cancel, so one star reaches the optional and two reach the path.
  if (!chosen) return std::unexpected(chosen.error());
  if (!*chosen) return json(nullptr);
  return json(path_text(**chosen));
}

// The three pickers differ only in the dialog function they pass on; a missing host, a failure and
// a cancel are handled alike in picked.
CommandResult select_source_jar(const CommandEnv& env) { return picked(env, &select_jar_file); }
CommandResult select_source_datapack(const CommandEnv& env) { return picked(env, &select_datapack_file); }
CommandResult select_modpack_profile(const CommandEnv& env) { return picked(env, &select_profile_folder); }

}  // namespace

// The argument names stand in the order of the handler's parameters after env. Keep the two in
// step: seed and dimension are both strings, for example, so swapping their names would still
// compile.
void register_source_profiles_commands(CommandTable& table) {
  add_command(table, "load_vanilla_preview_stack", CommandMode::blocking_pool, "vanilla preview stack task failed: ",
              {"seed", "dimension", "minecraftVersion"}, &load_vanilla_preview_stack);
  add_command(table, "load_source_profile_preview_stack", CommandMode::blocking_pool,
              "source profile preview stack task failed: ",
              {"profilePath", "selectedSourceKeys", "seed", "dimension", "minecraftVersion"},
              &load_source_profile_preview_stack);
  add_command(table, "smoke_source_profile_preview_stack", CommandMode::blocking_pool,
              "source profile preview smoke task failed: ",
              {"profilePath", "selectedSourceKeys", "seed", "dimension", "tileSize"},
              &smoke_source_profile_preview_stack);
  add_command(table, "load_source_profile_summary", CommandMode::blocking_pool,
              "source profile summary task failed: ", {"profilePath"}, &load_source_profile_summary);
  add_command(table, "stage_source_archive_collection", CommandMode::blocking_pool, "source collection task failed: ",
              {"currentProfilePath", "selectedSourceKeys", "addedArchivePath"}, &stage_source_archive_collection);
  add_command(table, "clear_source_archive_collection", CommandMode::blocking_pool,
              "source collection cleanup task failed: ", {}, &clear_source_archive_collection);
  add_command(table, "save_map_png", CommandMode::blocking_pool, "PNG save task failed: ",
              {"fileName", "pngBase64", "exportScale"}, &save_map_png);
  // The only entry that runs at once instead of on the pool, so its loader must stay quick and
  // keep its reads capped. The failure prefix is empty because no pool task stands behind it.
  add_command(table, "load_brelloc_profile_config", CommandMode::at_once, "", {"profilePath"},
              &load_brelloc_profile_config);
  // The pool thread waits while the dialog is open.
  add_command(table, "select_source_jar", CommandMode::blocking_pool, "JAR picker task failed: ", {},
              &select_source_jar);
  add_command(table, "select_source_datapack", CommandMode::blocking_pool, "datapack picker task failed: ", {},
              &select_source_datapack);
  add_command(table, "select_modpack_profile", CommandMode::blocking_pool, "folder picker task failed: ", {},
              &select_modpack_profile);
}

}  // namespace strandel
