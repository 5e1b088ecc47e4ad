/*
 * Takes the bytes of one control request through a size limit, parsing and the credential and
 * command checks, then through a relay function whose result becomes the response envelope.
 * AttachedControlRelay does the relaying: dispatch parks an AnswerSender in pending_ under a fresh
 * token, emits the event and blocks on the AnswerSlot until resolve sends the page's answer from
 * another thread. Locks nest as table, then slot: erasing a table entry closes its sender, which
 * takes the slot's mutex, so pending_ must not be locked while a slot's mutex is held.
 */
#include "app/control_relay.hpp"

#include <sodium.h>

#include <array>
#include <condition_variable>
#include <mutex>
#include <unordered_set>

#include "platform/control_socket.hpp"
#include "app/control_session.hpp"
#include "common/panic.hpp"
#include "common/text.hpp"

namespace strandel {

namespace detail {

// Shared by the waiting dispatch and the AnswerSender in the table, so it outlives whichever lets
// go first. The mutex guards the three fields below it; each side sets its own gone flag so that
// the other neither waits nor delivers in vain.
struct AnswerSlot {
  std::mutex mutex;
  std::condition_variable ready;
  std::optional<json> answer;
  bool sender_gone = false;
  bool receiver_gone = false;
};

AnswerSender& AnswerSender::operator=(AnswerSender&& other) noexcept {
  // Closes the channel held so far before taking over the other's, so a waiter on the old one
  // wakes. Self-assignment must be skipped, as close() would drop the slot about to be kept.
  if (this != &other) {
    close();
    slot_ = std::move(other.slot_);
  }
  return *this;
}

AnswerSender::~AnswerSender() { close(); }

void AnswerSender::close() {
  // A moved-from sender has a null slot, so its destructor leaves the channel open for the new
  // owner.
  if (!slot_) return;
  {
    std::lock_guard lock(slot_->mutex);
    slot_->sender_gone = true;
  }
  slot_->ready.notify_all();
  slot_.reset();
}

bool AnswerSender::send(json answer) {
  if (!slot_) return false;
  {
    std::lock_guard lock(slot_->mutex);
    // Checked under the mutex that dispatch holds when it gives up, so an answer is either taken
    // by the waiter or refused here, not lost while reported as delivered.
    if (slot_->receiver_gone) return false;
    slot_->answer = std::move(answer);
  }
  slot_->ready.notify_all();
  return true;
}

}  // namespace detail

namespace {

constexpr std::array kAllowedCommands = {
    "tuning.get",      "tuning.set",      "tuning.reset",   "viewport.get",    "viewport.set",
    "autotune.run",    "autotune.status", "autotune.cancel", "autotune.explain", "profile.inspect",
    "render.viewport", "learning.status", "learning.explain", "analytics.region", "analytics.viewport",
};

// The order matters: it is the order of the array form, and the reader below picks members by
// index, with 0 to 4 the text fields, 5 stateRevision and 6 payload.
constexpr std::array<const char*, 7> kMembers = {"protocol",      "sessionId", "nonce",  "requestId",
                                                 "command",       "stateRevision", "payload"};

// Nesting beyond this is refused before anything walks the value.
constexpr int kMaxRequestDepth = 128;

// Finds a record member given twice at the top level of an object.
class DuplicateFinder : public nlohmann::json_sax<json> {
 public:
  std::optional<std::string> duplicate;

  bool null() override { return true; }
  bool boolean(bool) override { return true; }
  bool number_integer(number_integer_t) override { return true; }
  bool number_unsigned(number_unsigned_t) override { return true; }
  bool number_float(number_float_t, const string_t&) override { return true; }
  bool string(string_t&) override { return true; }
  bool binary(binary_t&) override { return true; }
  bool start_object(std::size_t) override { return ++depth_, true; }
  bool end_object() override { return --depth_, true; }
  bool start_array(std::size_t) override { return ++depth_, true; }
  bool end_array() override { return --depth_, true; }
  // Depth 1 is the request object itself. In {"nonce":"a","payload":{"nonce":"b"}} the inner nonce
  // is met at depth 2 and does not count as a repeat. Names outside kMembers are ignored even when
  // repeated. Returning false stops the parse at the first repeat.
  bool key(string_t& name) override {
    if (depth_ != 1) return true;
    for (const char* member : kMembers) {
      if (name == member && !seen_.insert(name).second) {
        duplicate = name;
        return false;
      }
    }
    return true;
  }
  bool parse_error(std::size_t, const std::string&, const nlohmann::detail::exception&) override { return false; }

 private:
  int depth_ = 0;
  std::unordered_set<std::string> seen_;
};

template <class T>
std::expected<T, std::string> read_member(const json& value, const char* name) {
  auto read = json_value_as<T>(value);
  if (!read) return std::unexpected(read.error() + " (member `" + name + "`)");
  return read;
}

// Equal bytes, in time that does not depend on where they differ.
bool same_secret(std::string_view a, std::string_view b) {
  // sodium_memcmp takes one length for both sides, so unequal lengths are settled first; only the
  // contents are compared in constant time.
  if (a.size() != b.size()) return false;
  if (a.empty()) return true;
  return sodium_memcmp(a.data(), b.data(), a.size()) == 0;
}

}  // namespace

bool is_attached_control_command(std::string_view command) {
  for (const char* allowed : kAllowedCommands) {
    if (command == allowed) return true;
  }
  return false;
}

std::expected<AttachedControlRequest, std::string> read_attached_control_request(std::string_view bytes) {
  auto parsed = parse_json(bytes, JsonLimits{.max_bytes = 16 * kControlRequestLimit, .max_depth = kMaxRequestDepth});
  if (!parsed) return std::unexpected(parsed.error());
  const json& value = *parsed;

  // These point into the parsed value, which must live until the fields are copied out. A null
  // pointer means the member was absent, while a member given as JSON null has a pointer.
  std::array<const json*, 7> members{};
  if (value.is_object()) {
    DuplicateFinder finder;
    // A second pass over the bytes is needed because a parsed JSON object holds one value for each
    // key, so a repeat no longer shows in it. The result is ignored, as the finder's own field
    // tells whether a repeat was met.
    json::sax_parse(bytes.begin(), bytes.end(), &finder);
    if (finder.duplicate) return std::unexpected("duplicate field `" + *finder.duplicate + "`");
    for (std::size_t i = 0; i < kMembers.size(); ++i) {
      auto it = value.find(kMembers[i]);
      if (it != value.end()) members[i] = &*it;
    }
  } else if (value.is_array()) {
    if (value.size() != kMembers.size()) {
      return std::unexpected("invalid length " + std::to_string(value.size()) +
                             ", expected struct AttachedControlRequest with 7 elements");
    }
    for (std::size_t i = 0; i < kMembers.size(); ++i) members[i] = &value[i];
  } else {
    return std::unexpected(json_type_error(value, "struct AttachedControlRequest"));
  }

  // The array form has filled all seven pointers by now, so this can fail only for an object. An
  // explicit null payload passes, since the pointer is what is tested.
  for (std::size_t i = 0; i < kMembers.size(); ++i) {
    if (!members[i] && std::string_view(kMembers[i]) != "stateRevision") {
      return std::unexpected(std::string("missing field `") + kMembers[i] + "`");
    }
  }
  AttachedControlRequest request;
  // Same order as the first five entries of kMembers, which the loop relies on to pair each value
  // with its field.
  std::string* text_fields[] = {&request.protocol, &request.session_id, &request.nonce, &request.request_id,
                                &request.command};
  for (std::size_t i = 0; i < 5; ++i) {
    auto text = read_member<std::string>(*members[i], kMembers[i]);
    if (!text) return std::unexpected(text.error());
    *text_fields[i] = std::move(*text);
  }
  if (members[5]) {
    auto revision = read_member<std::optional<std::uint64_t>>(*members[5], kMembers[5]);
    if (!revision) return std::unexpected(revision.error());
    request.state_revision = *revision;
  }
  request.payload = *members[6];
  return request;
}

std::string write_attached_control_request(const AttachedControlRequest& request) {
  // Put together by hand because a json object would sort its keys; dump() on each string adds the
  // quotes and escapes.
  std::string out = "{\"protocol\":" + json(request.protocol).dump();
  out += ",\"sessionId\":" + json(request.session_id).dump();
  out += ",\"nonce\":" + json(request.nonce).dump();
  out += ",\"requestId\":" + json(request.request_id).dump();
  out += ",\"command\":" + json(request.command).dump();
  out += ",\"stateRevision\":" + (request.state_revision ? std::to_string(*request.state_revision) : "null");
  out += ",\"payload\":" + request.payload.dump();
  out += "}";
  return out;
}

std::optional<ControlRequestFault> validate_request(const AttachedControlRequest& request,
                                                    std::string_view session_id, std::string_view nonce) {
  // The order of the checks decides which fault is reported: a peer with wrong credentials gets
  // AUTH_FAILED before anything is said about its requestId or command.
  if (request.protocol != kControlProtocol) {
    return ControlRequestFault{"PROTOCOL_MISMATCH", "Unsupported QRN control protocol."};
  }
  // Both compared in full, so the answer's timing does not tell which differed.
  const bool session_matches = same_secret(request.session_id, session_id);
  const bool nonce_matches = same_secret(request.nonce, nonce);
  if (!(session_matches & nonce_matches)) {
    return ControlRequestFault{"AUTH_FAILED", "Session id or launch nonce did not match."};
  }
  if (trim_white_space(request.request_id).empty()) return ControlRequestFault{"ARGUMENT_INVALID", "requestId is required."};
  if (!is_attached_control_command(request.command)) {
    return ControlRequestFault{"COMMAND_UNSUPPORTED", "Unsupported attached command " + request.command};
  }
  return std::nullopt;
}

json handle_message(std::string_view bytes, std::string_view session_id, std::string_view nonce,
                    const RelayHandler& relay) {
  // The bytes the peer sent decide: a request within the limit is never
  // refused for the few bytes the written form may add.
  if (bytes.size() > kControlRequestLimit) {
    return error_envelope("unknown", "REQUEST_TOO_LARGE", "Request is " + std::to_string(bytes.size()) +
                                                              " bytes; limit is " +
                                                              std::to_string(kControlRequestLimit) + ".");
  }
  // Until the request has been read there is no id to echo, so the size and parse errors carry
  // "unknown"; later errors carry the peer's own id.
  auto request = read_attached_control_request(bytes);
  if (!request) return error_envelope("unknown", "REQUEST_INVALID", request.error());
  if (auto fault = validate_request(*request, session_id, nonce)) {
    return error_envelope(request->request_id, fault->code, fault->message);
  }
  const std::string request_id = request->request_id;
  json answer = relay(*request);
  // An envelope from the relay, such as its time-out error, goes back unchanged; wrapping it again
  // would present a failure as a success.
  if (is_response_envelope(answer)) return answer;
  return success_envelope(request_id, std::move(answer));
}

AttachedControlRelay::AttachedControlRelay() : AttachedControlRelay(std::chrono::seconds(30)) {}

AttachedControlRelay::AttachedControlRelay(std::chrono::milliseconds answer_timeout)
    : answer_timeout_(answer_timeout) {}

void AttachedControlRelay::mark_page_ready() {
  {
    std::lock_guard lock(ready_mutex_);
    // Set under the mutex so that a dispatch between testing the flag and going to sleep cannot
    // miss the notification. The flag never goes back to false.
    page_ready_ = true;
  }
  page_ready_changed_.notify_all();
}

json AttachedControlRelay::dispatch(const AppHandle& app, const AttachedControlRequest& request) {
  const std::string request_id = request.request_id;
  // One deadline covers both waits. With the default 30 seconds, a page that takes 10 to become
  // ready leaves 20 for its answer.
  const auto deadline = std::chrono::steady_clock::now() + answer_timeout_;
  auto timed_out = [&] {
    return error_envelope(request_id, "DESKTOP_RELAY_TIMEOUT", "Desktop did not answer within 30 seconds.");
  };
  // A request that comes while the page is still loading waits for it
  // within the same limit: the event would reach nobody before.
  {
    std::unique_lock lock(ready_mutex_);
    if (!page_ready_changed_.wait_until(lock, deadline, [&] { return page_ready_; })) return timed_out();
  }

  // Answers are matched by a token of the relay's own, never by the peer's
  // requestId, which several requests may share: an answer that comes after
  // its request gave up reaches nobody.
  const std::string token = "relay-" + std::to_string(next_token_.fetch_add(1) + 1);
  // Created before the event goes out, and its sender entered in the table first too, so even an
  // answer that comes at once finds its entry.
  auto slot = std::make_shared<detail::AnswerSlot>();
  // A poisoned table still relays; no answer can reach the request then, and
  // it ends in the time-out.
  if (auto table = pending_.lock()) (**table).insert_or_assign(token, detail::AnswerSender(slot));

  auto forget = [&] {
    if (auto table = pending_.lock()) (**table).erase(token);
  };

  std::optional<std::string> emit_error;
  try {
    // The throw joins whatever emit itself may throw in the catch below, so both end in one
    // DESKTOP_RELAY_FAILED envelope.
    if (!app.emit) throw std::runtime_error("the desktop window is not ready");
    app.emit(kControlRequestEvent, json{{"protocol", request.protocol},
                                        {"sessionId", request.session_id},
                                        {"nonce", request.nonce},
                                        {"requestId", request.request_id},
                                        {"command", request.command},
                                        {"stateRevision", request.state_revision ? json(*request.state_revision) : json()},
                                        {"payload", request.payload},
                                        {"relayToken", token}});
  } catch (...) {
    emit_error = current_exception_text();
  }
  if (emit_error) {
    // Must come before the lock: erasing the entry destroys its sender, whose close() takes this
    // same mutex, and holding it here would deadlock.
    forget();
    std::lock_guard lock(slot->mutex);
    slot->receiver_gone = true;
    return error_envelope(request_id, "DESKTOP_RELAY_FAILED", *emit_error);
  }

  std::optional<json> answer;
  {
    std::unique_lock lock(slot->mutex);
    // Wakes on an answer, a closed channel or the deadline. A channel closed without an answer
    // gets the time-out envelope without waiting out the limit.
    slot->ready.wait_until(lock, deadline, [&] { return slot->answer.has_value() || slot->sender_gone; });
    answer = std::move(slot->answer);
    slot->receiver_gone = true;
  }
  // Does nothing when resolve has already removed the entry; after a time-out it removes it, so
  // the table does not grow. The slot's mutex is free again by now, as the erase needs it.
  forget();
  if (!answer) return timed_out();
  return std::move(*answer);
}

// The id here is the relay token, such as "relay-1", not the peer's requestId.
std::expected<void, std::string> AttachedControlRelay::resolve(const std::string& request_id, json answer) {
  std::optional<detail::AnswerSender> sender;
  {
    auto table = pending_.lock();
    if (!table) return std::unexpected(std::string("attached control pending lock poisoned"));
    auto it = (**table).find(request_id);
    if (it == (**table).end()) return std::unexpected("attached request " + request_id + " is not pending");
    // Taking the sender out and erasing the entry under one lock makes the answer one-shot: a
    // second resolve with the same token finds it not pending. The send itself runs after the
    // table is unlocked.
    sender.emplace(std::move(it->second));
    (**table).erase(it);
  }
  if (!sender->send(std::move(answer))) return std::unexpected("attached request " + request_id + " receiver closed");
  return {};
}

}  // namespace strandel
