#include "platform/control_socket.hpp"

#include <fcntl.h>
#include <poll.h>
#include <sys/socket.h>
#include <sys/stat.h>
#include <sys/un.h>
#include <unistd.h>

#include <algorithm>
#include <cerrno>
#include <memory>
#include <charconv>
#include <climits>
#include <condition_variable>
#include <cstring>
#include <cstdio>
#include <cstdlib>
#include <mutex>
#include <optional>
#include <system_error>
#include <thread>
#include <unordered_map>
#include <vector>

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

// False when the text cannot be a whole JSON value because of its last
// non-blank byte, which spares parsing a large request after every read.
bool may_end_json_value(std::string_view text) {
  auto last = text.find_last_not_of(" \t\r\n");
  if (last == std::string_view::npos) return false;
  char c = text[last];
  return c == '}' || c == ']' || c == '"' || (c >= '0' && c <= '9') || c == 'e' || c == 'l';
}

using Clock = std::chrono::steady_clock;

// Waits until the descriptor is readable or the deadline passes.
bool wait_readable(int fd, Clock::time_point deadline) {
  for (;;) {
    auto left = std::chrono::duration_cast<std::chrono::milliseconds>(deadline - Clock::now()).count();
    if (left <= 0) return false;
    pollfd p{fd, POLLIN, 0};
    int ready = ::poll(&p, 1, static_cast<int>(std::min<long long>(left, INT_MAX)));
    if (ready > 0) return true;
    if (ready < 0 && errno != EINTR) return true;  // the read reports the fault
  }
}

// Reads what is left of a request past the limit, so the peer's writes do
// not meet a reset and the answer reaches it. Answers the bytes seen, or
// nothing when the peer was still writing at the deadline.
std::optional<std::size_t> discard_rest(int fd, std::size_t seen, Clock::time_point deadline) {
  char chunk[65536];
  for (;;) {
    if (!wait_readable(fd, deadline)) return std::nullopt;
    ssize_t n = ::recv(fd, chunk, sizeof chunk, MSG_DONTWAIT);
    if (n < 0) {
      if (errno == EINTR || errno == EAGAIN || errno == EWOULDBLOCK) continue;
      return std::nullopt;
    }
    if (n == 0) return seen;
    seen += static_cast<std::size_t>(n);
  }
}

struct RequestFault {
  std::string code;
  std::string message;
};

// Reads one request within the connection's deadline: the outcome is the
// bytes, or the transport's refusal.
std::expected<std::string, RequestFault> read_request(int fd, Clock::time_point deadline) {
  std::string buffer;
  char chunk[8192];
  for (;;) {
    if (!wait_readable(fd, deadline)) return std::unexpected(RequestFault{"REQUEST_INVALID", "control request timed out"});
    ssize_t n = ::recv(fd, chunk, sizeof chunk, MSG_DONTWAIT);
    if (n < 0) {
      if (errno == EINTR || errno == EAGAIN || errno == EWOULDBLOCK) continue;
      return std::unexpected(RequestFault{"REQUEST_INVALID", "read control request: " + errno_text()});
    }
    if (n == 0) return buffer;  // the peer shut down its writing side
    buffer.append(chunk, static_cast<std::size_t>(n));
    if (buffer.size() > kControlRequestLimit) {
      auto total = discard_rest(fd, buffer.size(), deadline);
      std::string size = total ? std::to_string(*total) : "more than " + std::to_string(kControlRequestLimit);
      return std::unexpected(RequestFault{"REQUEST_TOO_LARGE", "Request is " + size + " bytes; limit is " +
                                                                   std::to_string(kControlRequestLimit) + "."});
    }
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

// One connection being served, and its descriptor: it stays open while the
// connection is in the server's table, so that stopping may cut it short.
struct Peer {
  std::thread thread;
  int fd = -1;
};

struct Server {
  std::string session_id;
  std::string nonce;
  ControlMessageHandler handler;
  ControlSocketOptions options;

  std::mutex mutex;
  std::condition_variable peer_ended;
  bool stopping = false;
  std::unordered_map<std::thread::id, Peer> peers;
  // Threads whose connection is done: a thread cannot join itself, so the
  // accepting thread or the stop joins them.
  std::vector<std::thread> ended;
};

json serve_connection(int fd, const Server& server) {
  if (!peer_is_same_user(fd)) {
    return error_envelope("unknown", "AUTH_FAILED", "Control peer is not the desktop user.");
  }
  // A peer that never reads must not hold its thread for ever.
  set_timeout(fd, SO_SNDTIMEO, server.options.io_timeout);
  auto request = read_request(fd, Clock::now() + server.options.io_timeout);
  if (!request) return error_envelope("unknown", request.error().code, request.error().message);
  return server.handler(*request, server.session_id, server.nonce);
}

// Everything from the first read to the last write happens inside the
// boundary: no request, however malformed, ends the program.
void answer_connection(int fd, const Server& server) {
  std::string text;
  try {
    text = dump_envelope(serve_connection(fd, server));
  } catch (...) {
    report_panic("control request panicked: " + current_exception_text());
    text = dump_envelope(error_envelope("unknown", "REQUEST_INVALID", "control request failed"));
  }
  write_response(fd, text);
  ::shutdown(fd, SHUT_WR);
}

void serve_peer(Server& server, int fd) {
  set_thread_name("qrn-control-peer");
  answer_connection(fd, server);
  std::lock_guard lock(server.mutex);
  auto self = server.peers.extract(std::this_thread::get_id());
  server.ended.push_back(std::move(self.mapped().thread));
  // Out of the table first: once closed, the number may name another file.
  ::close(fd);
  server.peer_ended.notify_all();
}

void join_ended_peers(Server& server) {
  std::vector<std::thread> ended;
  {
    std::lock_guard lock(server.mutex);
    ended.swap(server.ended);
  }
  for (auto& thread : ended) thread.join();
}

// Each connection is served on a thread of its own, so an idle or slow peer
// holds up nobody else; past the cap, a peer is told to come back.
void serve(int listener, std::shared_ptr<Server> server) {
  set_thread_name("qrn-control-socket");
  for (;;) {
    UniqueFd connection(::accept4(listener, nullptr, nullptr, SOCK_CLOEXEC));
    const int accept_error = errno;
    join_ended_peers(*server);
    {
      std::lock_guard lock(server->mutex);
      // Stopping shuts the listener down, which wakes the accept.
      if (server->stopping) return;
      if (connection && server->peers.size() < server->options.max_connections) {
        try {
          const int fd = connection.get();
          std::thread thread([server, fd] { serve_peer(*server, fd); });
          connection.release();
          const std::thread::id id = thread.get_id();
          server->peers.emplace(id, Peer{std::move(thread), fd});
          continue;
        } catch (const std::system_error&) {
          // No thread to spare: answered below.
        }
      }
    }
    if (!connection) {
      if (accept_error == EMFILE || accept_error == ENFILE || accept_error == ENOBUFS || accept_error == ENOMEM) {
        std::this_thread::sleep_for(std::chrono::milliseconds(50));
      }
      continue;
    }
    set_timeout(connection.get(), SO_SNDTIMEO, std::chrono::milliseconds(200));
    write_response(connection.get(),
                   dump_envelope(error_envelope("unknown", "REQUEST_INVALID", "control channel is busy; try again")));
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

std::string dump_envelope(const json& envelope) {
  return envelope.dump(-1, ' ', false, json::error_handler_t::replace);
}

bool is_response_envelope(const json& value) {
  if (!value.is_object()) return false;
  auto schema = value.find("schema");
  auto ok = value.find("ok");
  return schema != value.end() && schema->is_string() && schema->get_ref<const std::string&>() == kControlResponseSchema &&
         ok != value.end() && ok->is_boolean();
}


namespace {
bool has_runtime_dir() {
  const char* runtime = std::getenv("XDG_RUNTIME_DIR");
  return runtime && runtime[0] == '/';
}
}  // namespace

fs::path control_socket_folder(const fs::path& shared_temp) {
  if (has_runtime_dir()) return fs::path(std::getenv("XDG_RUNTIME_DIR")) / "orven-qrn";
  return shared_temp / ("orven-qrn-" + std::to_string(::getuid()));
}

std::string control_socket_name(std::string_view session_id) {
  std::string name = "orven-qrn-";
  for (char c : session_id) {
    bool keep = (c >= 'a' && c <= 'z') || (c >= 'A' && c <= 'Z') || (c >= '0' && c <= '9') || c == '-';
    name.push_back(keep ? c : '-');
  }
  return name + ".sock";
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

struct ControlSocketServer::Running {
  UniqueFd listener;
  std::shared_ptr<Server> server;
  std::thread accepting;

  ~Running() {
    if (!accepting.joinable()) return;  // never started
    {
      std::lock_guard lock(server->mutex);
      server->stopping = true;
      // Reads and writes in progress end at once; a request already with
      // its handler is waited for, and its answer goes nowhere.
      for (const auto& [id, peer] : server->peers) ::shutdown(peer.fd, SHUT_RDWR);
    }
    // On Linux this wakes an accept that waits on the listener.
    ::shutdown(listener.get(), SHUT_RDWR);
    accepting.join();
    {
      std::unique_lock lock(server->mutex);
      server->peer_ended.wait(lock, [this] { return server->peers.empty(); });
    }
    join_ended_peers(*server);
  }
};

std::expected<ControlSocketServer, std::string> start_socket_server(std::string session_id, std::string nonce,
                                                                    ControlMessageHandler handler,
                                                                    ControlSocketOptions options) {
  fs::path folder = control_socket_folder(options.shared_temp);
  if (auto secured = secure_private_folder(folder, "control socket directory"); !secured) {
    // Another local user may create the shared name first; a folder that
    // mkdtemp makes is ours and private whatever they planted.
    if (has_runtime_dir()) return std::unexpected(secured.error());
    std::string pattern = folder.string() + "-XXXXXX";
    if (::mkdtemp(pattern.data()) == nullptr) return std::unexpected(secured.error());
    folder = pattern;
    std::fprintf(stderr, "QRN control socket folder is %s: %s\n", folder.c_str(), secured.error().c_str());
  }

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

  auto running = std::make_unique<ControlSocketServer::Running>();
  running->server = std::make_shared<Server>();
  running->server->session_id = std::move(session_id);
  running->server->nonce = std::move(nonce);
  running->server->handler = std::move(handler);
  running->server->options = options;
  running->listener = std::move(listener);
  try {
    running->accepting = std::thread(serve, running->listener.get(), running->server);
  } catch (const std::system_error& e) {
    return std::unexpected("start control socket server: " + system_error_text(e.code()));
  }
  return ControlSocketServer(path.string(), std::move(running));
}

ControlSocketServer::ControlSocketServer(std::string path, std::unique_ptr<Running> running)
    : path_(std::move(path)), running_(std::move(running)) {}
ControlSocketServer::ControlSocketServer(ControlSocketServer&&) noexcept = default;
ControlSocketServer& ControlSocketServer::operator=(ControlSocketServer&&) noexcept = default;
ControlSocketServer::~ControlSocketServer() = default;

void ControlSocketServer::stop() { running_.reset(); }

}  // namespace strandel
