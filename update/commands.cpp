/*
 * Connects the page's update commands to the update functions. Each handler turns its result into
 * JSON or passes the error text on, and success with nothing to report is null. The two commands
 * that use the network are registered for the blocking pool, the two start-up ones to run at once.
 */
#include "update/commands.hpp"

#include "dispatch/dispatcher.hpp"
#include "update/service.hpp"

namespace strandel {

namespace {

inline constexpr const char* kProgressEvent = "qrn-update-progress";

// When the folders are unknown, each member carries the error, so a command fails with that text
// where it first needs a folder.
AppFolders folders_of(const AppHandle& app) {
  if (app.folders) return *app.folders;
  const std::unexpected<std::string> unknown(std::string("the application folders are unknown"));
  return AppFolders{unknown, unknown, unknown, unknown, unknown};
}

// libcurl waits on the network in the calling thread, so both network
// commands run on the blocking pool rather than on the runtime's workers.
CommandResult check_for_update(const CommandEnv& env) {
  auto manifest = fetch_signed_manifest(folders_of(env.app));
  if (!manifest) {
    // Being up to date is an answer, not a failure, so the page gets null. The case is recognised
    // by its wording alone.
    if (manifest.error().find("does not describe a newer version") != std::string::npos) return json(nullptr);
    return std::unexpected(manifest.error());
  }
  // Written out and parsed again so that the page receives the field names and order of the
  // manifest format itself.
  auto text = write_update_manifest(*manifest);
  if (!text) return std::unexpected(text.error());
  return ordered_json::parse(*text);
}

CommandResult install_update(const CommandEnv& env, std::string expected_version) {
  const AppHandle& app = env.app;
  // The callbacks hold the application handle by reference, so they may be called only while it
  // lives.
  UpdateInstallHost host{
      .folders = folders_of(app),
      .progress =
          [&app](const UpdateProgress& p) {
            // Without a listener, progress is dropped and the installation continues.
            if (!app.emit) return;
            app.emit(kProgressEvent, ordered_json{{"phase", p.phase},
                                                  {"received", p.received},
                                                  {"total", p.total},
                                                  {"message", p.message}});
          },
      .exit = [&app] {
        if (app.request_exit) app.request_exit();
      },
  };
  auto done = download_and_install_update(host, expected_version);
  if (!done) return std::unexpected(done.error());
  return json(nullptr);
}

// Null when there are no start-up arguments; otherwise the sessionId returned here is what
// confirm_update_startup takes.
CommandResult pending_update_startup(const CommandEnv&) {
  auto started = startup_arguments();
  if (!started) return json(nullptr);
  return ordered_json{{"sessionId", started->session_id}, {"targetVersion", started->target_version}};
}

CommandResult confirm_startup(const CommandEnv&, std::string session_id) {
  auto done = confirm_update_startup(session_id);
  if (!done) return std::unexpected(done.error());
  return json(nullptr);
}

}  // namespace

// The names in braces are the page's argument names, in the order of the handler's parameters
// after the environment.
void register_update_commands(CommandTable& table) {
  add_command(table, "check_for_update", CommandMode::blocking_pool, "update check task failed: ", {},
              &check_for_update);
  add_command(table, "download_and_install_update", CommandMode::blocking_pool, "update install task failed: ",
              {"expectedVersion"}, &install_update);
  add_command(table, "pending_update_startup", CommandMode::at_once, "", {}, &pending_update_startup);
  add_command(table, "confirm_update_startup", CommandMode::at_once, "", {"sessionId"}, &confirm_startup);
}

}  // namespace strandel
