/*
 * Binds the shell's page commands to the code that does the work. Each handler reaches the
 * program's folders or exit hook through env.app, or a shared slot through env.state, and turns
 * the outcome into a CommandResult: a value, or the error passed on. Handlers with nothing to
 * report answer JSON null. The register function at the end ties each handler to its command name
 * and argument names.
 */
#include "app/commands.hpp"

#include "app/page_state.hpp"
#include "platform/settings_document.hpp"
#include "app/themes.hpp"
#include "common/text.hpp"

namespace strandel {

namespace {

// Passes a failure's text on and moves a success into a CommandValue, so T must be a type that
// CommandValue can be built from.
template <class T>
CommandResult reply(std::expected<T, std::string> result) {
  if (!result) return std::unexpected(std::move(result.error()));
  return CommandValue(std::move(*result));
}

CommandResult load_qrn_settings(const CommandEnv& env) {
  return reply(load_settings(*env.app.folders));
}

CommandResult save_qrn_settings(const CommandEnv& env, json document) {
  return reply(save_settings(*env.app.folders, document));
}

CommandResult qrn_themes_dir(const CommandEnv& env) {
  auto dir = ensure_themes_dir(*env.app.folders);
  if (!dir) return std::unexpected(dir.error());
  return json(path_text(*dir));
}

CommandResult list_qrn_themes(const CommandEnv& env) {
  return reply(list_themes(*env.app.folders));
}

CommandResult save_page_state(const CommandEnv& env, json state) {
  if (auto saved = env.state->get<PageStateSlot>().save(std::move(state)); !saved) return std::unexpected(saved.error());
  return json(nullptr);
}

CommandResult load_page_state(const CommandEnv& env) { return env.state->get<PageStateSlot>().load(); }

// The areas that hold changes not saved or applied, for the window's close.
CommandResult set_unsaved_work(const CommandEnv& env, std::vector<std::string> areas) {
  env.state->get<UnsavedWork>().set(std::move(areas));
  return json(nullptr);
}

// The page's own way to close the program, once the user said so: the same
// exit as the window's close.
CommandResult quit_application(const CommandEnv& env) {
  // The hook may be unset; the command then does nothing and still answers null.
  if (env.app.request_exit) env.app.request_exit();
  return json(nullptr);
}

}  // namespace

// The names in braces stand in the order of the handler's parameters after env, so a parameter
// added or moved there needs the same change here.
void register_app_commands(CommandTable& table) {
  add_command(table, "load_qrn_settings", CommandMode::at_once, "", {}, &load_qrn_settings);
  add_command(table, "save_qrn_settings", CommandMode::at_once, "", {"document"}, &save_qrn_settings);
  add_command(table, "qrn_themes_dir", CommandMode::at_once, "", {}, &qrn_themes_dir);
  add_command(table, "list_qrn_themes", CommandMode::at_once, "", {}, &list_qrn_themes);
  add_command(table, "save_page_state", CommandMode::at_once, "", {"state"}, &save_page_state);
  add_command(table, "load_page_state", CommandMode::at_once, "", {}, &load_page_state);
  add_command(table, "quit_application", CommandMode::at_once, "", {}, &quit_application);
  add_command(table, "set_unsaved_work", CommandMode::at_once, "", {"areas"}, &set_unsaved_work);
}

}  // namespace strandel
