#include "app/control_session.hpp"

#include <sodium.h>
#include <unistd.h>

#include <array>
#include <system_error>

#include "platform/files.hpp"
#include "platform/system_error.hpp"
#include "common/json.hpp"
#include "platform/control_socket.hpp"

namespace strandel {

namespace fs = std::filesystem;

namespace {

// The pid of a record file, when it has a usable one.
std::optional<std::uint64_t> record_pid(const fs::path& path) {
  // Records are tiny; anything large, or not a regular file, is not one of ours.
  auto text = read_file_bytes(path, 64 * 1024);
  if (!text) return std::nullopt;
  auto value = parse_json(*text, JsonLimits{.max_bytes = 64 * 1024, .max_depth = 64});
  if (!value || !value->is_object()) return std::nullopt;
  auto it = value->find("pid");
  if (it == value->end() || !it->is_number_integer()) return std::nullopt;
  if (!it->is_number_unsigned() && it->get<std::int64_t>() < 0) return std::nullopt;
  return it->is_number_unsigned() ? it->get<std::uint64_t>() : 0;
}

}  // namespace

SessionCredentials new_session_credentials() {
  if (sodium_init() < 0) std::abort();  // no secure random source: nothing safe to do
  std::array<unsigned char, 24> bytes;
  randombytes_buf(bytes.data(), bytes.size());
  std::string nonce(bytes.size() * 2 + 1, '\0');
  sodium_bin2hex(nonce.data(), nonce.size(), bytes.data(), bytes.size());
  nonce.pop_back();
  sodium_memzero(bytes.data(), bytes.size());
  // Socket names show the session id to anyone who lists the folder, so it
  // draws its own bytes rather than repeating part of the nonce.
  std::array<unsigned char, 6> tag;
  randombytes_buf(tag.data(), tag.size());
  std::string tag_hex(tag.size() * 2 + 1, '\0');
  sodium_bin2hex(tag_hex.data(), tag_hex.size(), tag.data(), tag.size());
  tag_hex.pop_back();
  std::string session_id = "qrn-" + std::to_string(::getpid()) + "-" + tag_hex;
  return SessionCredentials{std::move(session_id), std::move(nonce)};
}

std::string discovery_record_json(const AttachedDiscoveryRecord& record) {
  ordered_json out;
  out["protocol"] = record.protocol;
  out["sessionId"] = record.session_id;
  out["pid"] = record.pid;
  out["pipeName"] = record.pipe_name;
  out["nonce"] = record.nonce;
  out["ready"] = record.ready;
  return out.dump();
}

std::expected<fs::path, std::string> write_discovery_record(const fs::path& folder,
                                                            const AttachedDiscoveryRecord& record) {
  // The records carry the nonce: the folder is checked like the socket's.
  if (auto secured = secure_private_folder(folder, "control discovery directory"); !secured) {
    return std::unexpected(secured.error());
  }
  const fs::path path = folder / (record.session_id + ".json");
  const fs::path temp = folder / (record.session_id + ".tmp-" + std::to_string(::getpid()));

  // The record holds the nonce: owner-only from the first byte, and never
  // written through a link planted at the temporary name.
  auto replaced = replace_file_contents(path, discovery_record_json(record),
                                        ReplaceOptions{.temp_path = temp, .sync = false, .backup_path = std::nullopt,
                                                       .mode = 0600, .own_record = true});
  if (!replaced) {
    const char* step = replaced.error().step == ReplaceStep::rename ? "promote control discovery: "
                                                                     : "write control discovery: ";
    return std::unexpected(step + system_error_text(replaced.error().error));
  }
  return path;
}

std::size_t prune_stale_discovery_records(const fs::path& folder) {
  return remove_entries_if(folder, [](const fs::path& path, std::string_view name) {
    if (name.ends_with(".json")) {
      auto pid = record_pid(path);
      return pid && owner_process_gone(*pid);
    }
    auto marker = name.rfind(".tmp-");
    if (marker == std::string_view::npos) return false;
    auto pid = parse_process_id(name.substr(marker + 5));
    return pid && owner_process_gone(*pid);
  });
}

std::expected<void, std::string> mark_attached_control_ready(AttachedControlSessionState& session,
                                                             AttachedDiscoveryPath& discovery_path) {
  auto record = session.lock();
  if (!record) return std::unexpected(std::string("control session lock poisoned"));
  if (!**record) return std::unexpected(std::string("control session is not initialized"));
  (**record)->ready = true;

  fs::path path;
  {
    auto slot = discovery_path.lock();
    if (!slot) return std::unexpected(std::string("control discovery path lock poisoned"));
    if (!**slot) return std::unexpected(std::string("control discovery path is not initialized"));
    path = ***slot;
  }
  if (!path.has_parent_path()) return std::unexpected(std::string("control discovery path has no parent"));
  // Still under the session lock, so two markings never interleave.
  auto written = write_discovery_record(path.parent_path(), ***record);
  if (!written) return std::unexpected(written.error());
  return {};
}

void remove_endpoint(const fs::path& path) { ::unlink(path.c_str()); }

}  // namespace strandel
