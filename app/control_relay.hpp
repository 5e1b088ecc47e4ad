#pragma once
// Control requests from a command-line peer: reading and checking them, and
// relaying each to the page as the event "qrn-control-request". The page
// answers through the command resolve_attached_control_request; the socket
// thread waits for that answer and wraps it in a response envelope.

#include <atomic>
#include <chrono>
#include <condition_variable>
#include <mutex>
#include <cstdint>
#include <expected>
#include <functional>
#include <memory>
#include <optional>
#include <string>
#include <string_view>
#include <unordered_map>

#include "dispatch/app_handle.hpp"
#include "common/json.hpp"
#include "common/sync.hpp"

namespace strandel {

inline constexpr const char* kControlRequestEvent = "qrn-control-request";

struct AttachedControlRequest {
  std::string protocol;
  std::string session_id;
  std::string nonce;
  std::string request_id;
  std::string command;
  std::optional<std::uint64_t> state_revision;
  json payload;  // any value, null included
};

// The commands a peer may send; their meaning is the page's.
bool is_attached_control_command(std::string_view command);

// One JSON object (or an array of the seven values in order). Fails with a
// description of the fault.
std::expected<AttachedControlRequest, std::string> read_attached_control_request(std::string_view bytes);

// Compact JSON, members in the record's order, stateRevision null when
// absent, objects inside the payload sorted by key.
std::string write_attached_control_request(const AttachedControlRequest& request);

struct ControlRequestFault {
  std::string code;
  std::string message;
};

// Nothing when the request passes; else the first failing check.
std::optional<ControlRequestFault> validate_request(const AttachedControlRequest& request,
                                                    std::string_view session_id, std::string_view nonce);

// Relays one validated request and answers the page's reply (or an envelope).
using RelayHandler = std::function<json(const AttachedControlRequest&)>;

// The whole pipeline for one request's bytes; never fails.
json handle_message(std::string_view bytes, std::string_view session_id, std::string_view nonce,
                    const RelayHandler& relay);

namespace detail {
// The one-shot channel that carries one request's answer. Dropping the
// sending end without an answer closes the channel.
struct AnswerSlot;
class AnswerSender {
 public:
  explicit AnswerSender(std::shared_ptr<AnswerSlot> slot) : slot_(std::move(slot)) {}
  AnswerSender(AnswerSender&&) noexcept = default;
  AnswerSender& operator=(AnswerSender&&) noexcept;
  ~AnswerSender();
  // False when the waiting side has gone.
  bool send(json answer);
  const AnswerSlot* slot() const { return slot_.get(); }

 private:
  void close();
  std::shared_ptr<AnswerSlot> slot_;
};
}  // namespace detail

// The table of relayed requests waiting for the page. Shared between the
// socket thread (dispatch) and the event-loop thread (resolve).
class AttachedControlRelay {
 public:
  AttachedControlRelay();
  // Test builds shorten the page's 30 seconds; the message stays the same.
  explicit AttachedControlRelay(std::chrono::milliseconds answer_timeout);

  // The page listens for relayed requests from now on.
  void mark_page_ready();

  // Waits for the page to be ready, emits the event (the request record and
  // "relayToken", the relay's own key for the answer) and waits for the
  // answer, all within the one time limit; never throws.
  json dispatch(const AppHandle& app, const AttachedControlRequest& request);
  // Delivers the page's answer to the request the event carried this token.
  std::expected<void, std::string> resolve(const std::string& relay_token, json answer);

  // For tests: marks the table's lock broken.
  void poison_for_test() { pending_.poison(); }

 private:
  std::chrono::milliseconds answer_timeout_;
  std::mutex ready_mutex_;
  std::condition_variable page_ready_changed_;
  bool page_ready_ = false;
  std::atomic<std::uint64_t> next_token_{0};
  Guarded<std::unordered_map<std::string, detail::AnswerSender>> pending_;
};

}  // namespace strandel
