/*
 * Drives the two page-facing control commands through a real dispatcher, from JSON arguments to
 * the reply or the exact error text. The fixture shares one state between the dispatcher and the
 * test, so a test can fill the session slots or dispatch on the relay directly and watch a command
 * act on the same objects. Marking ready needs both the session record and its path; resolving
 * needs a request that is still waiting in the relay.
 */
#include "app/control_commands.hpp"

#include <gtest/gtest.h>

#include <optional>
#include <thread>

#include "app/control_relay.hpp"
#include "app/control_session.hpp"
#include "tests/support/temp_dir.hpp"
#include "tests/support/app_handles.hpp"

namespace strandel {
namespace {

using namespace std::chrono_literals;
using testing::emitting_app;
using testing::TempDir;
using testing::read_file;

// The state is declared before the dispatcher because the constructor hands it over in the
// CommandEnv. The relay's limit is 2 s, which bounds a test whose page never answers.
struct Fixture {
  std::shared_ptr<SharedState> state = [] {
    auto s = std::make_shared<SharedState>();
    s->manage(std::make_shared<AttachedControlRelay>(2s));
    s->manage(std::make_shared<AttachedDiscoveryPath>());
    s->manage(std::make_shared<AttachedControlSessionState>());
    return s;
  }();
  // Optional so that it can be built in the constructor body, once the command table has been
  // filled.
  std::optional<Dispatcher> dispatcher;
  Fixture() {
    CommandTable table;
    register_control_commands(table);
    dispatcher.emplace(std::move(table), CommandEnv{{}, state});
  }
};

TEST(ControlCommands, MarkReadyRewritesTheRecord) {
  Fixture f;
  EXPECT_EQ(f.dispatcher->call_sync("mark_attached_control_ready", json::object()).error(),
            "control session is not initialized");
  TempDir dir;
  AttachedDiscoveryRecord record{.session_id = "qrn-1-abcdefabcdef", .pid = 1, .pipe_name = "/x.sock",
                                 .nonce = std::string(48, 'a')};
  auto path = write_discovery_record(dir.path(), record);
  ASSERT_TRUE(path);
  **f.state->get<AttachedControlSessionState>().lock() = record;
  **f.state->get<AttachedDiscoveryPath>().lock() = *path;
  auto reply = f.dispatcher->call_sync("mark_attached_control_ready", json::object());
  ASSERT_TRUE(reply) << reply.error();
  // Success is a JSON null inside the reply's variant, not an empty reply.
  EXPECT_EQ(std::get<json>(*reply), nullptr);
  EXPECT_NE(read_file(*path).find("\"ready\":true"), std::string::npos);
}

TEST(ControlCommands, ResolveDeliversThePagesAnswer) {
  Fixture f;
  auto relay = f.state->get_shared<AttachedControlRelay>();
  // The page says it listens; the record's own rewrite fails without a session.
  EXPECT_FALSE(f.dispatcher->call_sync("mark_attached_control_ready", json::object()));
  // Written by the page thread and read only after the join. An optional tells a page that never
  // answered from one whose command returned null.
  std::optional<json> answered;
  std::thread page;
  AppHandle app = emitting_app([&](const std::string&, const json& payload) {
    // The page answers from its own thread, as the window's page does, with
    // the relay's token for the request.
    page = std::thread([&, id = payload["relayToken"]] {
      auto r = f.dispatcher->call_sync("resolve_attached_control_request",
                                       json{{"requestId", id}, {"response", {{"v", 1}}}});
      answered = r ? std::get<json>(*r) : json(r.error());
    });
  });
  AttachedControlRequest request;
  request.protocol = "orven.qrn.control.v1";
  request.request_id = "r1";
  request.command = "tuning.get";
  // Blocks until the page thread resolves the token, then returns the response member alone,
  // without the arguments around it.
  EXPECT_EQ(relay->dispatch(app, request), json({{"v", 1}}));
  ASSERT_TRUE(page.joinable());
  page.join();
  EXPECT_EQ(answered, json(nullptr));
}

TEST(ControlCommands, ResolveArgumentsAndFailures) {
  Fixture f;
  // Arguments are checked before the relay is consulted, requestId first.
  EXPECT_EQ(f.dispatcher->call_sync("resolve_attached_control_request", json{{"response", 1}}).error(),
            "invalid args `requestId` for command `resolve_attached_control_request`: command "
            "resolve_attached_control_request missing required key requestId");
  EXPECT_EQ(f.dispatcher->call_sync("resolve_attached_control_request", json{{"requestId", 5}, {"response", 1}}).error(),
            "invalid args `requestId` for command `resolve_attached_control_request`: invalid type: integer `5`, "
            "expected a string");
  EXPECT_EQ(f.dispatcher->call_sync("resolve_attached_control_request", json{{"requestId", "x"}}).error(),
            "invalid args `response` for command `resolve_attached_control_request`: command "
            "resolve_attached_control_request missing required key response");
  // An explicit null counts as a given response, so the call gets past the argument checks and
  // fails only because nothing waits under x.
  EXPECT_EQ(f.dispatcher->call_sync("resolve_attached_control_request", json{{"requestId", "x"}, {"response", nullptr}})
                .error(),
            "attached request x is not pending");
}

}  // namespace
}  // namespace strandel
