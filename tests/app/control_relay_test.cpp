#include "app/control_relay.hpp"

#include <gtest/gtest.h>

#include <future>
#include <thread>

#include "platform/control_socket.hpp"
#include "tests/support/app_handles.hpp"
#include "tests/support/control_peer.hpp"
#include "tests/support/temp_dir.hpp"

namespace strandel {
namespace {

using namespace std::chrono_literals;
using testing::emitting_app;

// The credentials the handler is told to expect. The nonce has 48 characters and ends in f at
// index 47, which the near-miss case below relies on when it changes that one character.
const std::string kSession = "qrn-42-0123456789ab";
const std::string kNonce = "0123456789abcdef0123456789abcdef0123456789abcdef";

// A request that passes every check, so a test can spoil one member and know what caused the
// refusal. It leaves out stateRevision, which is optional, and ordered_json keeps the members in
// the order they are added.
ordered_json request(std::string command = "tuning.get", json payload = json::object()) {
  ordered_json r;
  r["protocol"] = "orven.qrn.control.v1";
  r["sessionId"] = kSession;
  r["nonce"] = kNonce;
  r["requestId"] = "req-1";
  r["command"] = std::move(command);
  r["payload"] = std::move(payload);
  return r;
}

// The page side for these tests: answers with what it is given.
json answer_with(const json& value, std::vector<std::string>* seen = nullptr) {
  return handle_message(request().dump(), kSession, kNonce, [&](const AttachedControlRequest& r) {
    if (seen) seen->push_back(r.command);
    return value;
  });
}

json error_of(std::string_view bytes) {
  // The callback fails the test when it is called, so each use also proves that the request was
  // refused before reaching the page.
  return handle_message(bytes, kSession, kNonce, [](const AttachedControlRequest&) -> json {
    ADD_FAILURE() << "a refused request reached the page";
    return nullptr;
  });
}

TEST(ControlRequest, ReadsTheRecordAndItsArrayForm) {
  // Members may come in any order, and unknown ones are ignored even when repeated, as extra is
  // here. A payload of null counts as present, unlike a missing payload.
  auto r = read_attached_control_request(R"({"payload":null,"command":"tuning.get","requestId":"a","nonce":"n",
      "sessionId":"s","protocol":"p","extra":{"x":1},"extra":2})");
  ASSERT_TRUE(r) << r.error();
  EXPECT_EQ(r->protocol, "p");
  EXPECT_EQ(r->request_id, "a");
  EXPECT_FALSE(r->state_revision);
  EXPECT_TRUE(r->payload.is_null());

  // The array form gives the seven fields by position: protocol, session id, nonce, request id,
  // command, revision, payload.
  auto a = read_attached_control_request(R"(["p","s","n","id","tuning.set",7,{"b":1,"a":[{"z":0,"y":1}]}])");
  ASSERT_TRUE(a) << a.error();
  EXPECT_EQ(a->state_revision, 7u);
  // Writing sorts the payload's keys at every depth, so b before a comes out as a before b, and z
  // before y inside the array is swapped as well. The outer members keep their fixed order.
  EXPECT_EQ(write_attached_control_request(*a),
            R"({"protocol":"p","sessionId":"s","nonce":"n","requestId":"id","command":"tuning.set",)"
            R"("stateRevision":7,"payload":{"a":[{"y":1,"z":0}],"b":1}})");
  // A revision absent from the input is written as an explicit null, which makes the written form
  // longer than the one received.
  EXPECT_EQ(write_attached_control_request(*r),
            R"({"protocol":"p","sessionId":"s","nonce":"n","requestId":"a","command":"tuning.get",)"
            R"("stateRevision":null,"payload":null})");
}

// None of these inputs yields a request, so there is no id to echo and the envelope says
// "unknown", even where the text contains a readable requestId.
TEST(ControlRequest, UnreadableRequestsAreRequestInvalid) {
  struct Case {
    std::string bytes;
    std::string message_part;
  };
  // The cases cover broken JSON, trailing content, a wrong top-level type, missing and repeated
  // fields, wrong types, and revisions that are negative or fractional. The array with six
  // elements shows that the positional form may not drop its payload, and 200 nested arrays exceed
  // the depth limit.
  const std::vector<Case> cases = {
      {"", "parse error"},
      {"not json", "parse error"},
      {R"({"protocol":"p"} {})", "parse error"},
      {"42", "expected struct AttachedControlRequest"},
      {R"({"protocol":"p","sessionId":"s","nonce":"n","requestId":"a","command":"c"})", "missing field `payload`"},
      {R"({"protocol":"p","sessionId":"s","nonce":"n","requestId":"a","command":"c","payload":1,"nonce":"m"})",
       "duplicate field `nonce`"},
      {R"({"protocol":"p","sessionId":"s","nonce":5,"requestId":"a","command":"c","payload":1})",
       "invalid type: integer `5`, expected a string (member `nonce`)"},
      {R"({"protocol":"p","sessionId":"s","nonce":"n","requestId":"a","command":"c","stateRevision":-1,"payload":1})",
       "invalid value: integer `-1`, expected u64"},
      {R"({"protocol":"p","sessionId":"s","nonce":"n","requestId":"a","command":"c","stateRevision":1.5,"payload":1})",
       "expected u64"},
      {R"(["p","s","n","a","c",null])", "invalid length 6"},
      {std::string(200, '[') + std::string(200, ']'), "nested deeper"},
  };
  for (const auto& c : cases) {
    json envelope = error_of(c.bytes);
    EXPECT_EQ(envelope["requestId"], "unknown") << c.bytes;
    EXPECT_EQ(envelope["error"]["code"], "REQUEST_INVALID") << c.bytes;
    EXPECT_NE(envelope["error"]["message"].get<std::string>().find(c.message_part), std::string::npos)
        << c.bytes << " -> " << envelope.dump();
  }
}

// Once a request can be read, its own id is echoed in the error envelope, even when that id is the
// reason for the refusal.
TEST(ControlRequest, ChecksRunInOrderAndStopAtTheFirst) {
  struct Case {
    std::function<void(ordered_json&)> change;
    std::string code;
    std::string message;
  };
  // The first two cases spoil two members each to pin the order: a wrong protocol is reported
  // ahead of a wrong nonce, and a wrong nonce ahead of an unknown command. The blank id mixes a
  // tab with no-break and ideographic spaces, so blankness is not judged by ASCII alone. Command
  // names match exactly, including case and trailing spaces.
  const std::vector<Case> cases = {
      {[](ordered_json& r) { r["protocol"] = "orven.qrn.control.v2"; r["nonce"] = "x"; }, "PROTOCOL_MISMATCH",
       "Unsupported QRN control protocol."},
      {[](ordered_json& r) { r["nonce"] = std::string(kNonce).replace(47, 1, "0"); r["command"] = "nope"; },
       "AUTH_FAILED", "Session id or launch nonce did not match."},
      {[](ordered_json& r) { r["sessionId"] = "qrn-42-0123456789aa"; }, "AUTH_FAILED",
       "Session id or launch nonce did not match."},
      {[](ordered_json& r) { r["nonce"] = ""; }, "AUTH_FAILED", "Session id or launch nonce did not match."},
      {[](ordered_json& r) { r["requestId"] = " \t\u00a0\u3000 "; }, "ARGUMENT_INVALID", "requestId is required."},
      {[](ordered_json& r) { r["command"] = "Tuning.get"; }, "COMMAND_UNSUPPORTED",
       "Unsupported attached command Tuning.get"},
      {[](ordered_json& r) { r["command"] = "tuning.get "; }, "COMMAND_UNSUPPORTED",
       "Unsupported attached command tuning.get "},
  };
  for (const auto& c : cases) {
    ordered_json r = request();
    c.change(r);
    json envelope = error_of(r.dump());
    EXPECT_EQ(envelope, json({{"error", {{"code", c.code}, {"message", c.message}}},
                              {"ok", false},
                              {"requestId", r["requestId"]},
                              {"schema", "orven.qrn.cli-response.v1"}}))
        << r.dump();
  }
}

TEST(ControlRequest, TheReceivedLengthDecidesTheSizeLimit) {
  // A compact request of 1,048,570 bytes without stateRevision comes out 21
  // bytes longer once written, and is still relayed.
  ordered_json r = request("tuning.set", "");
  // Measured with an empty string payload, so the quotes are already counted. Each x then adds
  // exactly one byte, and a payload of N minus overhead gives a request of N bytes.
  const std::size_t overhead = r.dump().size();
  r["payload"] = std::string(1'048'570 - overhead, 'x');
  ASSERT_EQ(r.dump().size(), 1'048'570u);
  std::vector<std::string> seen;
  json ok = handle_message(r.dump(), kSession, kNonce, [&](const AttachedControlRequest& q) {
    // The 21 added bytes are "stateRevision":null and its comma: 15 for the quoted name, 1 for the
    // colon, 4 for null and 1 for the comma. The result is over 1,048,576, yet the request passes
    // because the limit applies to the bytes received.
    EXPECT_EQ(write_attached_control_request(q).size(), 1'048'591u);
    seen.push_back(q.command);
    return json("fine");
  });
  EXPECT_EQ(ok["ok"], true) << ok.dump().substr(0, 200);
  EXPECT_EQ(seen.size(), 1u);

  // One byte over the limit, which is refused before the page is asked.
  r["payload"] = std::string(1'048'577 - overhead, 'x');
  json envelope = error_of(r.dump());
  EXPECT_EQ(envelope["error"]["code"], "REQUEST_TOO_LARGE");
  EXPECT_EQ(envelope["error"]["message"], "Request is 1048577 bytes; limit is 1048576.");
}

TEST(ControlRequest, ThePagesAnswerBecomesTheResultUnlessItIsAnEnvelope) {
  // The last value carries the envelope's schema but has a string for ok, so it is still treated
  // as a plain answer and wrapped.
  for (json plain : {json("text"), json(3), json::array({1, 2}), json(nullptr), json{{"value", 1}},
                     json{{"schema", "orven.qrn.cli-response.v1"}, {"ok", "yes"}}}) {
    EXPECT_EQ(answer_with(plain).dump(),
              json({{"ok", true}, {"requestId", "req-1"}, {"result", plain}, {"schema", "orven.qrn.cli-response.v1"}})
                  .dump());
  }
  // With the schema and a boolean ok the answer passes through untouched. Its requestId stays
  // "other" and is not replaced by the id of the request.
  json envelope = {{"schema", "orven.qrn.cli-response.v1"}, {"ok", false}, {"requestId", "other"}};
  EXPECT_EQ(answer_with(envelope), envelope);
  // Members come out sorted, the answer's own included.
  EXPECT_EQ(answer_with(json{{"zeta", 1}, {"alpha", {{"b", 2}, {"a", 1}}}}).dump(),
            R"({"ok":true,"requestId":"req-1","result":{"alpha":{"a":1,"b":2},"zeta":1},"schema":"orven.qrn.cli-response.v1"})");
}

// Spaces matter only when deciding whether an id is blank; they are not trimmed from an id that
// has text in it.
TEST(ControlRequest, ARequestIdWithSpacesAroundTextIsEchoedUnchanged) {
  ordered_json r = request();
  r["requestId"] = "  id 7  ";
  json envelope = handle_message(r.dump(), kSession, kNonce, [](const AttachedControlRequest&) { return json(1); });
  EXPECT_EQ(envelope["requestId"], "  id 7  ");
}

// The relay with an application whose page is a thread answering through
// resolve, as the page command does.
class RelayTest : public ::testing::Test {
 protected:
  // The page is marked ready up front, so dispatch emits without waiting for it. The 300 ms limit
  // keeps the time-out tests short, but a page thread has to answer within it.
  std::shared_ptr<AttachedControlRelay> relay = ready_relay();
  static std::shared_ptr<AttachedControlRelay> ready_relay() {
    auto r = std::make_shared<AttachedControlRelay>(300ms);
    r->mark_page_ready();
    return r;
  }
  std::vector<json> emitted;
  // Looked up at each emit, so a test may set or replace it after the application is built. While
  // it is empty nobody answers and dispatch runs into the time-out.
  std::function<void(const json&)> page;
  AppHandle app = emitting_app([this](const std::string& event, const json& payload) {
    EXPECT_EQ(event, "qrn-control-request");
    emitted.push_back(payload);
    if (page) page(payload);
  });
  std::vector<std::thread> threads;
  // Destroying a joinable std::thread ends the process. Joining in the destructor body also keeps
  // the relay and the other members alive until the page threads are done with them.
  ~RelayTest() override {
    for (auto& t : threads) t.join();
  }

  // Goes through the real reader, so the record matches what a received request would give, and
  // then changes only the id.
  AttachedControlRequest req(std::string id = "req-1") {
    auto r = read_attached_control_request(request().dump());
    r->request_id = std::move(id);
    return *r;
  }
};

TEST_F(RelayTest, TheEventCarriesTheWholeRecordAndTheAnswerComesBack) {
  // Carries the result of resolve out of the page thread, so the test can check that the answering
  // side was told of success too.
  std::promise<std::expected<void, std::string>> resolved;
  page = [&](const json& payload) {
    threads.emplace_back([&, token = payload["relayToken"].get<std::string>()] {
      resolved.set_value(relay->resolve(token, json{{"tuning", 1}}));
    });
  };
  json answer = relay->dispatch(app, req());
  EXPECT_EQ(answer, json({{"tuning", 1}}));
  EXPECT_TRUE(resolved.get_future().get());
  ASSERT_EQ(emitted.size(), 1u);
  // The token is made by the relay, so it is taken from the event and put into the expected
  // record. Comparing the whole record still catches any extra or missing member.
  const std::string token = emitted[0]["relayToken"].get<std::string>();
  EXPECT_EQ(emitted[0], json({{"protocol", "orven.qrn.control.v1"},
                              {"sessionId", kSession},
                              {"nonce", kNonce},
                              {"requestId", "req-1"},
                              {"command", "tuning.get"},
                              {"stateRevision", nullptr},
                              {"payload", json::object()},
                              {"relayToken", token}}));
  // Answered once: a second answer is refused.
  EXPECT_EQ(relay->resolve(token, 2).error(), "attached request " + token + " is not pending");
  // The request id is no substitute for the token: pending requests are looked up by token alone.
  EXPECT_EQ(relay->resolve("req-1", 2).error(), "attached request req-1 is not pending");
}

TEST_F(RelayTest, ALateAnswerNeverReachesTheNextRequestWithTheSameId) {
  // No page is set yet, so this waits out the full 300 ms and leaves behind a token that is no
  // longer pending.
  json first = relay->dispatch(app, req("1"));
  EXPECT_EQ(first["error"]["code"], "DESKTOP_RELAY_TIMEOUT");
  const std::string late_token = emitted.at(0)["relayToken"].get<std::string>();
  // The second request with the same id: the first one's late answer comes
  // while it waits, then its own.
  page = [&](const json& payload) {
    threads.emplace_back([&, token = payload["relayToken"].get<std::string>()] {
      // The order matters: the stale answer arrives while the second request is waiting. If
      // requests were matched by id, "stale" would be delivered here and "fresh" refused.
      EXPECT_FALSE(relay->resolve(late_token, json("stale")));
      EXPECT_TRUE(relay->resolve(token, json("fresh")));
    });
  };
  EXPECT_EQ(relay->dispatch(app, req("1")), json("fresh"));
  EXPECT_NE(emitted.at(1)["relayToken"], late_token);
}

TEST(Relay, ARequestBeforeThePageIsReadyWaitsForIt) {
  // The long limit leaves room for the 50 ms pause below, so the request is still waiting when the
  // page becomes ready.
  auto relay = std::make_shared<AttachedControlRelay>(5s);
  std::vector<json> emitted;
  std::thread page;
  AppHandle app = emitting_app([&](const std::string&, const json& payload) {
    emitted.push_back(payload);
    page = std::thread([relay, token = payload["relayToken"].get<std::string>()] { relay->resolve(token, json(7)); });
  });
  // Dispatch blocks until the page is ready, so it needs a thread of its own; called directly, it
  // would keep the test from ever reaching mark_page_ready.
  auto answer = std::async(std::launch::async, [&] { return relay->dispatch(app, *read_attached_control_request(request().dump())); });
  std::this_thread::sleep_for(50ms);
  EXPECT_TRUE(emitted.empty()) << "nobody listens before the page is ready";
  relay->mark_page_ready();
  // Getting the answer first means that the emit has happened and page holds a thread that can be
  // joined.
  EXPECT_EQ(answer.get(), json(7));
  page.join();
  EXPECT_EQ(emitted.size(), 1u);

  // Never ready: the usual time-out.
  auto idle = std::make_shared<AttachedControlRelay>(100ms);
  EXPECT_EQ(idle->dispatch(app, *read_attached_control_request(request().dump()))["error"]["code"],
            "DESKTOP_RELAY_TIMEOUT");
}

TEST_F(RelayTest, NoAnswerEndsInTheTimeOutAndALateAnswerIsRefused) {
  json answer = relay->dispatch(app, req("slow"));
  // The wording is fixed text and does not follow the limit given to the relay, which is 300 ms
  // here.
  EXPECT_EQ(answer, json({{"error", {{"code", "DESKTOP_RELAY_TIMEOUT"}, {"message", "Desktop did not answer within 30 seconds."}}},
                          {"ok", false},
                          {"requestId", "slow"},
                          {"schema", "orven.qrn.cli-response.v1"}}));
  const std::string token = emitted.at(0)["relayToken"].get<std::string>();
  EXPECT_EQ(relay->resolve(token, 1).error(), "attached request " + token + " is not pending");
}

TEST_F(RelayTest, AFailedEmitIsRelayFailedAndLeavesNothingPending) {
  // An exception from the emitter does not escape dispatch; its what() text becomes the error
  // message.
  AppHandle broken = emitting_app([](const std::string&, const json&) { throw std::runtime_error("window is gone"); });
  json answer = relay->dispatch(broken, req());
  EXPECT_EQ(answer["error"], json({{"code", "DESKTOP_RELAY_FAILED"}, {"message", "window is gone"}}));
  EXPECT_EQ(relay->resolve("relay-1", 1).error(), "attached request relay-1 is not pending");
}

// A poisoned table does not stop the event from going out, but resolve refuses to use the table,
// so the request can end only in the time-out. The poison error also takes precedence over the
// usual "not pending" one.
TEST_F(RelayTest, APoisonedTableStillRelaysAndTimesOut) {
  relay->poison_for_test();
  json answer = relay->dispatch(app, req());
  EXPECT_EQ(emitted.size(), 1u);
  EXPECT_EQ(answer["error"]["code"], "DESKTOP_RELAY_TIMEOUT");
  EXPECT_EQ(relay->resolve("req-1", 1).error(), "attached control pending lock poisoned");
}

// The whole pipeline behind a real socket, as the program runs it.
TEST(ControlChannel, HostileBytesAreRefusedAndTheProgramLives) {
  testing::TempDir dir;
  ::setenv("XDG_RUNTIME_DIR", dir.path().c_str(), 1);
  // The page callback returns the command name, so a reply of "tuning.get" shows that a request
  // went the whole way.
  auto server = start_socket_server(kSession, kNonce, [](std::string_view bytes, std::string_view s, std::string_view n) {
    return handle_message(bytes, s, n, [](const AttachedControlRequest& r) { return json(r.command); });
  });
  ASSERT_TRUE(server) << server.error();
  const std::string& path = server->path();
  // Works on the serialized text because the JSON library's dump throws on strings that are not
  // valid UTF-8. A member that is not found is added before the closing brace.
  auto with = [](std::string_view member, std::string value) {
    std::string text = request().dump();
    const std::string key = "\"" + std::string(member) + "\":";
    auto at = text.find(key);
    if (at == std::string::npos) return text.substr(0, text.size() - 1) + "," + key + value + "}";
    auto end = text.find_first_of(",}", at + key.size());
    return text.substr(0, at + key.size()) + value + text.substr(end);
  };
  const std::vector<std::pair<std::string, std::string>> cases = {
      {"a bare byte", "\xff"},
      {"in the nonce", with("nonce", "\"" + kNonce.substr(0, 40) + "\xff\xfe\"")},
      {"in the requestId", with("requestId", "\"id\xc3\"")},
      {"in the payload", with("payload", "{\"seed\":\"\xed\xa0\x80\"}")},
      {"in an unknown key", with("extra\xff", "1")},
      {"an overlong encoding", with("command", "\"\xc0\xaf\"")},
  };
  // Each refusal must come back as readable JSON, so the bad bytes may not be copied into the
  // response.
  for (const auto& [name, bytes] : cases) {
    auto text = testing::send_control_request(path, bytes);
    ASSERT_TRUE(text) << name << ": " << text.error();
    auto response = parse_json(*text);
    ASSERT_TRUE(response) << name << ": " << response.error();
    EXPECT_EQ((*response)["error"]["code"], "REQUEST_INVALID") << name << ": " << *text;
    EXPECT_EQ((*response)["requestId"], "unknown") << name;
  }
  // The same server is asked again after all the bad input, which shows that none of it stopped
  // the accepting side.
  auto good = testing::send_control_request(path, request().dump());
  ASSERT_TRUE(good) << good.error();
  EXPECT_EQ(parse_json(*good).value()["result"], "tuning.get");
}

}  // namespace
}  // namespace strandel
