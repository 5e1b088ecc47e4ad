#include "app/control_commands.hpp"

#include "app/control_relay.hpp"
#include "app/control_session.hpp"

namespace strandel {

namespace {

// The page is listening for relayed requests: the discovery record says so.
CommandResult mark_attached_control_ready_command(const CommandEnv& env) {
  auto marked = mark_attached_control_ready(env.state->get<AttachedControlSessionState>(),
                                            env.state->get<AttachedDiscoveryPath>());
  // The relay may hand the page what waited for it, whatever the record's fate.
  env.state->get<AttachedControlRelay>().mark_page_ready();
  if (!marked) return std::unexpected(marked.error());
  return json(nullptr);
}

// The page's answer to one relayed request; "requestId" carries the relay
// token of the event.
CommandResult resolve_attached_control_request(const CommandEnv& env, std::string request_id, json response) {
  auto resolved = env.state->get<AttachedControlRelay>().resolve(request_id, std::move(response));
  if (!resolved) return std::unexpected(resolved.error());
  return json(nullptr);
}

}  // namespace

void register_control_commands(CommandTable& table) {
  add_command(table, "mark_attached_control_ready", CommandMode::at_once, "", {}, &mark_attached_control_ready_command);
  add_command(table, "resolve_attached_control_request", CommandMode::at_once, "", {"requestId", "response"},
              &resolve_attached_control_request);
}

}  // namespace strandel
