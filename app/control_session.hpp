#pragma once
// Control sessions of the attached-control channel: the per-process
// credentials, the discovery record a command-line peer reads to find this
// program, and the shared slots that hold the current session.

#include <cstdint>
#include <expected>
#include <filesystem>
#include <optional>
#include <string>

#include "common/sync.hpp"
#include "platform/control_socket.hpp"

namespace strandel {

inline constexpr const char* kControlProtocol = "orven.qrn.control.v1";

struct SessionCredentials {
  std::string session_id;  // "qrn-<pid>-<12 hexadecimal digits of their own>"
  std::string nonce;       // 48 lower-case hexadecimal characters; never logged
};

struct AttachedDiscoveryRecord {
  std::string protocol = kControlProtocol;
  std::string session_id;
  std::uint32_t pid = 0;
  std::string pipe_name;  // the control socket's path
  std::string nonce;
  bool ready = false;
};

// The shared slots, each registered once at start-up. Taken in this order
// when both are needed: session state, then the discovery path.
struct AttachedControlSessionState : Guarded<std::optional<AttachedDiscoveryRecord>> {};
struct AttachedDiscoveryPath : Guarded<std::optional<std::filesystem::path>> {};
// The running socket server, put here by set-up (on the event-loop thread,
// the only one that touches it). It stops, its threads joined, when the
// shared values go; the window program ends without waiting for that.
struct AttachedControlSocket {
  std::optional<ControlSocketServer> server;
};

// 24 bytes from the system's secure random source.
SessionCredentials new_session_credentials();

// The record file's bytes: one compact JSON object, members in the record's
// order, no line break at the end.
std::string discovery_record_json(const AttachedDiscoveryRecord& record);

// Writes <folder>/<session id>.json (mode 0600) through a temporary file and
// a rename; answers the record's path.
std::expected<std::filesystem::path, std::string> write_discovery_record(const std::filesystem::path& folder,
                                                                         const AttachedDiscoveryRecord& record);

// Deletes records and temporary files of processes that no longer run;
// answers how many files went. Never fails.
std::size_t prune_stale_discovery_records(const std::filesystem::path& folder);

// Sets ready and rewrites the record file.
std::expected<void, std::string> mark_attached_control_ready(AttachedControlSessionState& session,
                                                             AttachedDiscoveryPath& discovery_path);

// Deletes the control socket file; every error is ignored.
void remove_endpoint(const std::filesystem::path& path);

}  // namespace strandel
