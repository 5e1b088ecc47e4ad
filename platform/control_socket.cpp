#include "platform/control_socket.hpp"

#include <fcntl.h>
#include <sys/socket.h>
#include <sys/stat.h>
#include <sys/un.h>
#include <unistd.h>

#include <cerrno>
#include <charconv>
#include <climits>
#include <cstring>
#include <cstdio>
#include <cstdlib>
#include <optional>
#include <system_error>
#include <thread>

#include "common/text.hpp"
#include "platform/files.hpp"
#include "platform/os_helpers.hpp"
#include "platform/system_error.hpp"
#include "common/panic.hpp"
#include "common/thread_name.hpp"

namespace strandel {

namespace fs = std::filesystem;

namespace {

std::string errno_text(int error = errno) { return system_error_text(error); }

// Creates the folder (the last step owner-only from the start), then checks
// it without following links: it must be our own real folder, and nobody
// else may have any access to it.
std::expected<void, std::string> secure_folder(const fs::path& folder) {
  std::error_code ec;
  if (folder.has_parent_path()) fs::create_directories(folder.parent_path(), ec);
  if (ec) return std::unexpected("create control socket directory: " + system_error_text(ec));
  if (::mkdir(folder.c_str(), 0700) != 0 && errno != EEXIST) {
    return std::unexpected("create control socket directory: " + errno_text());
  }
  struct stat st{};
  if (::lstat(folder.c_str(), &st) != 0) return std::unexpected("inspect control socket directory: " + errno_text());
  if (S_ISLNK(st.st_mode)) {
    return std::unexpected("control socket directory " + folder.string() + " is a symbolic link");
  }
  if (!S_ISDIR(st.st_mode)) {
    return std::unexpected("control socket directory " + folder.string() + " is not a directory");
  }
  // Checked and changed through one handle, so a swap after lstat is caught.
  UniqueFd dir(::open(folder.c_str(), O_RDONLY | O_DIRECTORY | O_NOFOLLOW | O_CLOEXEC));
  if (!dir) return std::unexpected("inspect control socket directory: " + errno_text());
  struct stat opened{};
  if (::fstat(dir.get(), &opened) != 0) return std::unexpected("inspect control socket directory: " + errno_text());
  if (opened.st_dev != st.st_dev || opened.st_ino != st.st_ino) {
    return std::unexpected("control socket directory " + folder.string() + " changed while it was checked");
  }
  const uid_t uid = ::getuid();
  if (opened.st_uid != uid) {
    return std::unexpected("control socket directory " + folder.string() + " is owned by uid " +
                           std::to_string(opened.st_uid) + ", not " + std::to_string(uid));
  }
  if ((opened.st_mode & 0077) != 0 && ::fchmod(dir.get(), 0700) != 0) {
    return std::unexpected("restrict control socket directory: " + errno_text());
  }
  return {};
}

// False when the text cannot be a whole JSON value because of its last
// non-blank byte, which spares parsing a large request after every read.
bool may_end_json_value(std::string_view text) {
  auto last = text.find_last_not_of(" \t\r\n");
  if (last == std::string_view::npos) return false;
  char c = text[last];
  return c == '}' || c == ']' || c == '"' || (c >= '0' && c <= '9') || c == 'e' || c == 'l';
}

// Reads one request: the outcome is the bytes, or the transport's message.
std::expected<std::string, std::string> read_request(int fd) {
  std::string buffer;
  char chunk[8192];
  for (;;) {
    ssize_t n = ::read(fd, chunk, sizeof chunk);
    if (n < 0) {
      if (errno == EINTR) continue;
      if (errno == EAGAIN || errno == EWOULDBLOCK || errno == ETIMEDOUT) {
        return std::unexpected(std::string("control request timed out"));
      }
      return std::unexpected("read control request: " + errno_text());
    }
    if (n == 0) return buffer;  // the peer shut down its writing side
    buffer.append(chunk, static_cast<std::size_t>(n));
    if (buffer.size() > kControlRequestLimit) return std::unexpected(std::string("control request exceeds size limit"));
    // One complete JSON value ends the request, even when the peer keeps its
    // writing side open.
    if (may_end_json_value(buffer) && json::accept(buffer)) return buffer;
  }
}

void write_response(int fd, const std::string& text) {
  std::string_view rest = text;
  while (!rest.empty()) {
    ssize_t n = ::send(fd, rest.data(), rest.size(), MSG_NOSIGNAL);
    if (n < 0 && errno == EINTR) continue;
    if (n <= 0) return;  // the peer went away: nothing to report
    rest.remove_prefix(static_cast<std::size_t>(n));
  }
}

bool set_timeout(int fd, int option, std::chrono::milliseconds timeout) {
  struct timeval tv{};
  tv.tv_sec = static_cast<time_t>(timeout.count() / 1000);
  tv.tv_usec = static_cast<suseconds_t>(timeout.count() % 1000 * 1000);
  return ::setsockopt(fd, SOL_SOCKET, option, &tv, sizeof tv) == 0;
}

// Only the desktop user's own processes may talk to the page.
bool peer_is_same_user(int fd) {
  struct ucred cred{};
  socklen_t length = sizeof cred;
  if (::getsockopt(fd, SOL_SOCKET, SO_PEERCRED, &cred, &length) != 0 || length != sizeof cred) return false;
  return cred.uid == ::getuid();
}

json serve_connection(int fd, const std::string& session_id, const std::string& nonce,
                      const ControlMessageHandler& handler, const ControlSocketOptions& options) {
  if (!peer_is_same_user(fd)) {
    return error_envelope("unknown", "AUTH_FAILED", "Control peer is not the desktop user.");
  }
  if (!set_timeout(fd, SO_RCVTIMEO, options.io_timeout)) {
    return error_envelope("unknown", "REQUEST_INVALID", "set control read timeout: " + errno_text());
  }
  // A peer that never reads must not hold the channel for ever.
  set_timeout(fd, SO_SNDTIMEO, options.io_timeout);
  auto request = read_request(fd);
  if (!request) return error_envelope("unknown", "REQUEST_INVALID", request.error());
  return handler(*request, session_id, nonce);
}

void serve(UniqueFd listener, std::string session_id, std::string nonce, ControlMessageHandler handler,
           ControlSocketOptions options) {
  set_thread_name("qrn-control-socket");
  for (;;) {
    UniqueFd connection(::accept4(listener.get(), nullptr, nullptr, SOCK_CLOEXEC));
    if (!connection) continue;
    json response;
    try {
      response = serve_connection(connection.get(), session_id, nonce, handler, options);
    } catch (...) {
      // The relay never throws; should it, the peer still gets an answer and
      // the channel stays up.
      report_panic("control request panicked: " + current_exception_text());
      response = error_envelope("unknown", "REQUEST_INVALID", "control request failed");
    }
    write_response(connection.get(), response.dump());
    ::shutdown(connection.get(), SHUT_WR);
  }
}

}  // namespace

json error_envelope(std::string_view request_id, std::string_view code, std::string_view message) {
  json envelope;
  envelope["error"] = {{"code", code}, {"message", message}};
  envelope["ok"] = false;
  envelope["requestId"] = request_id;
  envelope["schema"] = kControlResponseSchema;
  return envelope;
}

json success_envelope(std::string_view request_id, json result) {
  json envelope;
  envelope["ok"] = true;
  envelope["requestId"] = request_id;
  envelope["result"] = std::move(result);
  envelope["schema"] = kControlResponseSchema;
  return envelope;
}

bool is_response_envelope(const json& value) {
  if (!value.is_object()) return false;
  auto schema = value.find("schema");
  auto ok = value.find("ok");
  return schema != value.end() && schema->is_string() && schema->get_ref<const std::string&>() == kControlResponseSchema &&
         ok != value.end() && ok->is_boolean();
}

std::optional<std::uint32_t> parse_process_id(std::string_view text) {
  if (!text.empty() && text.front() == '+') text.remove_prefix(1);
  if (text.empty()) return std::nullopt;
  std::uint32_t value = 0;
  auto [end, ec] = std::from_chars(text.data(), text.data() + text.size(), value);
  if (ec != std::errc() || end != text.data() + text.size()) return std::nullopt;
  return value;
}

fs::path control_socket_folder() {
  const char* runtime = std::getenv("XDG_RUNTIME_DIR");
  if (runtime && runtime[0] == '/') return fs::path(runtime) / "orven-qrn";
  return fs::path("/tmp") / ("orven-qrn-" + std::to_string(::getuid()));
}

std::string control_socket_name(std::string_view session_id) {
  std::string name = "orven-qrn-";
  for (char c : session_id) {
    bool keep = (c >= 'a' && c <= 'z') || (c >= 'A' && c <= 'Z') || (c >= '0' && c <= '9') || c == '-';
    name.push_back(keep ? c : '-');
  }
  return name + ".sock";
}

bool owner_process_gone(std::uint64_t pid) {
  if (pid == static_cast<std::uint64_t>(::getpid())) return false;
  return !is_alive(static_cast<std::int32_t>(static_cast<std::uint32_t>(pid)));
}

std::size_t remove_entries_if(const fs::path& folder,
                              const std::function<bool(const fs::path& entry, std::string_view name)>& pick) {
  std::error_code ec;
  fs::directory_iterator entries(folder, ec);
  if (ec) return 0;
  std::size_t removed = 0;
  for (auto it = entries; it != fs::directory_iterator(); it.increment(ec)) {
    if (ec) break;
    const std::string name = it->path().filename().string();
    if (!is_valid_utf8(name) || !pick(it->path(), name)) continue;
    if (::unlink(it->path().c_str()) == 0) ++removed;
  }
  return removed;
}

std::size_t remove_stale_control_sockets(const fs::path& folder) {
  constexpr std::string_view prefix = "orven-qrn-qrn-";
  constexpr std::string_view suffix = ".sock";
  return remove_entries_if(folder, [&](const fs::path&, std::string_view name) {
    if (name.size() < 19 || !name.starts_with(prefix) || !name.ends_with(suffix)) return false;
    std::string_view middle = name.substr(prefix.size(), name.size() - prefix.size() - suffix.size());
    auto pid = parse_process_id(middle.substr(0, middle.find('-')));
    return pid && owner_process_gone(*pid);
  });
}

std::expected<std::string, std::string> start_socket_server(std::string session_id, std::string nonce,
                                                            ControlMessageHandler handler,
                                                            ControlSocketOptions options) {
  const fs::path folder = control_socket_folder();
  if (auto secured = secure_folder(folder); !secured) return std::unexpected(secured.error());

  if (std::size_t removed = remove_stale_control_sockets(folder); removed > 0) {
    std::fprintf(stderr, "QRN removed %zu stale control socket(s)\n", removed);
  }

  const fs::path path = folder / control_socket_name(session_id);
  if (::unlink(path.c_str()) != 0 && errno != ENOENT) {
    return std::unexpected("remove stale control socket: " + errno_text());
  }

  UniqueFd listener(::socket(AF_UNIX, SOCK_STREAM | SOCK_CLOEXEC, 0));
  if (!listener) return std::unexpected("bind control socket: " + errno_text());
  sockaddr_un address{};
  address.sun_family = AF_UNIX;
  const std::string& text = path.native();
  if (text.size() >= sizeof(address.sun_path)) return std::unexpected("bind control socket: " + errno_text(ENAMETOOLONG));
  std::memcpy(address.sun_path, text.c_str(), text.size() + 1);
  if (::bind(listener.get(), reinterpret_cast<const sockaddr*>(&address), sizeof address) != 0 ||
      ::listen(listener.get(), INT_MAX) != 0) {
    return std::unexpected("bind control socket: " + errno_text());
  }
  if (::chmod(path.c_str(), 0600) != 0) return std::unexpected("restrict control socket permissions: " + errno_text());

  try {
    std::thread(serve, std::move(listener), std::move(session_id), std::move(nonce), std::move(handler), options)
        .detach();
  } catch (const std::system_error& e) {
    return std::unexpected("start control socket server: " + system_error_text(e.code()));
  }
  return path.string();
}

}  // namespace strandel
