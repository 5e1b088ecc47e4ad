#pragma once
// The transport of the attached-control channel: a Unix stream socket in a
// private per-user runtime folder; each connection carries one JSON request
// and gets one JSON response envelope.

#include <chrono>
#include <cstdint>
#include <cstddef>
#include <expected>
#include <filesystem>
#include <functional>
#include <memory>
#include <optional>
#include <string>
#include <string_view>

#include "common/json.hpp"

namespace strandel {

inline constexpr const char* kControlResponseSchema = "orven.qrn.cli-response.v1";
inline constexpr std::size_t kControlRequestLimit = 1'048'576;

// Response envelopes. Members come out sorted by key, as nlohmann::json keeps
// them: error, ok, requestId, schema / ok, requestId, result, schema.
json error_envelope(std::string_view request_id, std::string_view code, std::string_view message);
json success_envelope(std::string_view request_id, json result);
// An object whose "schema" is the response schema and whose "ok" is a boolean.
bool is_response_envelope(const json& value);
// The envelope as sent: compact, and always text, since invalid UTF-8 that a
// refusal quotes from the request is replaced.
std::string dump_envelope(const json& envelope);

// Answers one framed request (the bytes as read) with its response envelope.
// Runs on a thread of its own for each connection, several at a time.
using ControlMessageHandler =
    std::function<json(std::string_view request, std::string_view session_id, std::string_view nonce)>;

struct ControlSocketOptions {
  // The whole request must arrive within this time; each write waits as long.
  std::chrono::milliseconds io_timeout{35'000};
  // Connections served at once; more are told the channel is busy.
  std::size_t max_connections = 64;
  // Where the per-user socket folder goes without an XDG_RUNTIME_DIR.
  std::filesystem::path shared_temp = "/tmp";
};

// $XDG_RUNTIME_DIR/orven-qrn when that is an absolute path, else
// /tmp/orven-qrn-<real uid>.
std::filesystem::path control_socket_folder(const std::filesystem::path& shared_temp = "/tmp");

// "orven-qrn-" + the session id with everything but ASCII letters, digits
// and "-" replaced by "-" + ".sock".
std::string control_socket_name(std::string_view session_id);

// Deletes the entries of a folder whose names (valid UTF-8 only) the
// predicate picks; answers how many went. Never fails: what cannot be
// listed or deleted stays.
std::size_t remove_entries_if(const std::filesystem::path& folder,
                              const std::function<bool(const std::filesystem::path& entry, std::string_view name)>& pick);

// Deletes sockets of processes that no longer run; answers the count.
std::size_t remove_stale_control_sockets(const std::filesystem::path& folder);

// A started server: the thread "qrn-control-socket" that accepts, and a
// thread for each connection. Stopping it (destroying it does too) stops
// accepting, cuts short the connections being read or written, waits for the
// requests that the handler is answering and joins every thread. Never stop
// it from inside the handler. The socket file stays: removing it is the
// caller's.
class ControlSocketServer {
 public:
  struct Running;
  ControlSocketServer(std::string path, std::unique_ptr<Running> running);
  ControlSocketServer(ControlSocketServer&&) noexcept;
  ControlSocketServer& operator=(ControlSocketServer&&) noexcept;
  ~ControlSocketServer();

  const std::string& path() const { return path_; }  // the socket path as text
  void stop();

 private:
  std::string path_;
  std::unique_ptr<Running> running_;
};

// Secures the folder, binds the socket (mode 0600) and starts serving.
// When the shared per-user name in the temporary folder is taken by
// something not ours, a fresh private folder beside it is used instead.
std::expected<ControlSocketServer, std::string> start_socket_server(std::string session_id, std::string nonce,
                                                                    ControlMessageHandler handler,
                                                                    ControlSocketOptions options = {});

}  // namespace strandel
