#pragma once
// The transport of the attached-control channel: a Unix stream socket in a
// private per-user runtime folder, served by one thread that takes one JSON
// request per connection and writes one JSON response envelope.

#include <chrono>
#include <cstdint>
#include <cstddef>
#include <expected>
#include <filesystem>
#include <functional>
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

// Answers one framed request (the bytes as read) with its response envelope.
// Runs on the socket thread, one request at a time.
using ControlMessageHandler =
    std::function<json(std::string_view request, std::string_view session_id, std::string_view nonce)>;

struct ControlSocketOptions {
  // Each read of a connection waits at most this long (writes too).
  std::chrono::milliseconds io_timeout{35'000};
};

// $XDG_RUNTIME_DIR/orven-qrn when that is an absolute path, else
// /tmp/orven-qrn-<real uid>.
std::filesystem::path control_socket_folder();

// "orven-qrn-" + the session id with everything but ASCII letters, digits
// and "-" replaced by "-" + ".sock".
std::string control_socket_name(std::string_view session_id);

// A process id in a file name: an optional "+", then decimal digits that fit
// in 32 bits, and nothing else.
std::optional<std::uint32_t> parse_process_id(std::string_view text);

// True when a file left by this process id may go: the id is not this
// process and no such process runs. The low 32 bits are the id.
bool owner_process_gone(std::uint64_t pid);

// Deletes the entries of a folder whose names (valid UTF-8 only) the
// predicate picks; answers how many went. Never fails: what cannot be
// listed or deleted stays.
std::size_t remove_entries_if(const std::filesystem::path& folder,
                              const std::function<bool(const std::filesystem::path& entry, std::string_view name)>& pick);

// Deletes sockets of processes that no longer run; answers the count.
std::size_t remove_stale_control_sockets(const std::filesystem::path& folder);

// Secures the folder, binds the socket (mode 0600) and starts the thread
// "qrn-control-socket", which is never joined. Answers the socket path.
std::expected<std::string, std::string> start_socket_server(std::string session_id, std::string nonce,
                                                            ControlMessageHandler handler,
                                                            ControlSocketOptions options = {});

}  // namespace strandel
