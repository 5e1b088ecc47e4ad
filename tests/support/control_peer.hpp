#pragma once
// A command-line peer of the attached-control channel for tests: reads a
// discovery record and sends one request over the control socket.

#include <sys/types.h>

#include <chrono>
#include <cstdint>
#include <expected>
#include <filesystem>
#include <optional>
#include <string>
#include <string_view>

#include "common/json.hpp"

namespace strandel::testing {

struct PeerDiscoveryRecord {
  std::filesystem::path path;
  std::string session_id;
  std::uint32_t pid = 0;
  std::string pipe_name;
  std::string nonce;
  bool ready = false;
};

// The records ("*.json") in a control-sessions folder.
std::expected<PeerDiscoveryRecord, std::string> read_peer_discovery_record(const std::filesystem::path& file);
std::optional<PeerDiscoveryRecord> find_discovery_record(const std::filesystem::path& folder,
                                                         std::optional<std::uint32_t> pid = std::nullopt);

// Polls until a record of that process says ready (or the wait ends).
std::optional<PeerDiscoveryRecord> wait_for_ready_record(const std::filesystem::path& folder, std::uint32_t pid,
                                                         std::chrono::milliseconds wait);

// A request as the peer writes it.
std::string control_request_text(const PeerDiscoveryRecord& record, std::string_view command, const json& payload,
                                 std::string_view request_id = "req-1");

struct PeerOptions {
  bool shut_down_writing = true;  // else the server must see the end of the JSON value
  std::optional<uid_t> as_uid;    // connect from a forked child running as this user (root only)
  std::size_t write_piece = 0;    // write in pieces of this many bytes (0: one write)
  // A server that never answers fails the test instead of hanging it.
  std::chrono::seconds read_timeout{240};
};

// Connects, writes, reads the response until the server closes.
std::expected<std::string, std::string> send_control_request(const std::string& socket_path, std::string_view bytes,
                                                             const PeerOptions& options = {});

// One request of a command with its payload; the parsed response envelope.
std::expected<json, std::string> ask_control(const PeerDiscoveryRecord& record, std::string_view command,
                                             const json& payload = nullptr, std::string_view request_id = "req-1");

}  // namespace strandel::testing
