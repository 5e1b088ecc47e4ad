/*
 * Plays the client side of the control socket. A discovery record is read from a JSON file, its
 * session id and nonce go into the request text, and its pipe name is the path of the socket to
 * connect to. ask_control() joins these steps and parses the answer, while send_control_request()
 * takes raw bytes, so a test can also send malformed ones. Failures come back as error strings.
 */
#include "tests/support/control_peer.hpp"

#include <fcntl.h>
#include <sys/socket.h>
#include <sys/time.h>
#include <sys/un.h>
#include <sys/wait.h>
#include <unistd.h>

#include <cerrno>
#include <cstring>
#include <thread>

#include "tests/support/temp_dir.hpp"

namespace strandel::testing {

namespace fs = std::filesystem;

std::expected<PeerDiscoveryRecord, std::string> read_peer_discovery_record(const fs::path& file) {
  std::string text;
  try {
    text = read_file(file);
  } catch (const std::exception& e) {
    return std::unexpected(e.what());
  }
  auto value = parse_json(text);
  if (!value || !value->is_object()) return std::unexpected("not a JSON object: " + file.string());
  // A missing key or a value of the wrong type throws inside the JSON library and becomes an error
  // string here.
  try {
    PeerDiscoveryRecord record;
    record.path = file;
    record.session_id = value->at("sessionId").get<std::string>();
    record.pid = value->at("pid").get<std::uint32_t>();
    record.pipe_name = value->at("pipeName").get<std::string>();
    record.nonce = value->at("nonce").get<std::string>();
    record.ready = value->at("ready").get<bool>();
    return record;
  } catch (const std::exception& e) {
    return std::unexpected(std::string("bad discovery record: ") + e.what());
  }
}

std::optional<PeerDiscoveryRecord> find_discovery_record(const fs::path& folder, std::optional<std::uint32_t> pid) {
  std::error_code ec;
  // With the error code, a folder that does not exist yet gives an empty loop instead of an
  // exception, so wait_for_ready_record() can poll before it appears.
  for (const auto& entry : fs::directory_iterator(folder, ec)) {
    if (entry.path().extension() != ".json") continue;
    auto record = read_peer_discovery_record(entry.path());
    // Records that cannot be read or parsed are passed over, so one caught half written may be
    // found on the next poll.
    if (record && (!pid || record->pid == *pid)) return *record;
  }
  return std::nullopt;
}

std::optional<PeerDiscoveryRecord> wait_for_ready_record(const fs::path& folder, std::uint32_t pid,
                                                         std::chrono::milliseconds wait) {
  auto until = std::chrono::steady_clock::now() + wait;
  for (;;) {
    auto record = find_discovery_record(folder, pid);
    if (record && record->ready) return record;
    // Tested after the look-up, so even a zero wait looks once.
    if (std::chrono::steady_clock::now() > until) return std::nullopt;
    std::this_thread::sleep_for(std::chrono::milliseconds(50));
  }
}

std::string control_request_text(const PeerDiscoveryRecord& record, std::string_view command, const json& payload,
                                 std::string_view request_id) {
  // The ordered type writes the members in the order they are set here.
  ordered_json request;
  request["protocol"] = "orven.qrn.control.v1";
  request["sessionId"] = record.session_id;
  request["nonce"] = record.nonce;
  request["requestId"] = request_id;
  request["command"] = command;
  request["payload"] = payload;
  return request.dump();
}

namespace {

std::expected<std::string, std::string> exchange(const std::string& socket_path, std::string_view bytes,
                                                 const PeerOptions& options) {
  int fd = ::socket(AF_UNIX, SOCK_STREAM | SOCK_CLOEXEC, 0);
  if (fd < 0) return std::unexpected(std::string("socket: ") + std::strerror(errno));
  sockaddr_un address{};
  address.sun_family = AF_UNIX;
  // The path needs room for its terminating NUL, so a length equal to the array size is already
  // too long.
  if (socket_path.size() >= sizeof(address.sun_path)) {
    ::close(fd);
    return std::unexpected(std::string("socket path too long"));
  }
  std::memcpy(address.sun_path, socket_path.c_str(), socket_path.size() + 1);
  timeval limit{};
  // The limit holds for a single read, not for the whole answer.
  limit.tv_sec = static_cast<time_t>(options.read_timeout.count());
  ::setsockopt(fd, SOL_SOCKET, SO_RCVTIMEO, &limit, sizeof limit);
  if (::connect(fd, reinterpret_cast<const sockaddr*>(&address), sizeof address) != 0) {
    std::string message = std::string("connect: ") + std::strerror(errno);
    ::close(fd);
    return std::unexpected(message);
  }
  // Ten bytes with a piece size of 4 go out as 4, 4 and 2, with a pause after each so that the
  // server can meet an incomplete request.
  std::size_t piece = options.write_piece == 0 ? bytes.size() : options.write_piece;
  while (!bytes.empty()) {
    std::size_t n = std::min(piece, bytes.size());
    // MSG_NOSIGNAL turns a connection closed by the server into an error return; otherwise SIGPIPE
    // would end the test program. A short send is normal, so the loop advances by what was
    // written.
    ssize_t written = ::send(fd, bytes.data(), n, MSG_NOSIGNAL);
    if (written < 0) break;  // the server may answer before reading it all
    bytes.remove_prefix(static_cast<std::size_t>(written));
    if (options.write_piece != 0) std::this_thread::sleep_for(std::chrono::milliseconds(20));
  }
  // Closes the sending direction alone: the server sees the end of the request while the answer
  // can still be read.
  if (options.shut_down_writing) ::shutdown(fd, SHUT_WR);
  std::string response;
  char buffer[8192];
  for (;;) {
    ssize_t n = ::read(fd, buffer, sizeof buffer);
    if (n < 0 && errno == EINTR) continue;
    if (n < 0) {
      // EAGAIN means the receive limit ran out. That is an error even if part of an answer has
      // arrived, since the server has not closed.
      if (!response.empty() && errno != EAGAIN) break;  // the answer came before the reset
      std::string message = errno == EAGAIN ? std::string("read: no answer within the time limit")
                                            : std::string("read: ") + std::strerror(errno);
      ::close(fd);
      return std::unexpected(message);
    }
    if (n == 0) break;
    response.append(buffer, static_cast<std::size_t>(n));
  }
  ::close(fd);
  return response;
}

}  // namespace

std::expected<std::string, std::string> send_control_request(const std::string& socket_path, std::string_view bytes,
                                                             const PeerOptions& options) {
  if (!options.as_uid) return exchange(socket_path, bytes, options);

  // Another user: a forked child gives up root before it connects, so the
  // server sees that user's credentials, and hands the answer back.
  int pipe_fds[2];
  if (::pipe2(pipe_fds, O_CLOEXEC) != 0) return std::unexpected(std::string("pipe failed"));
  pid_t child = ::fork();
  if (child < 0) return std::unexpected(std::string("fork failed"));
  if (child == 0) {
    ::close(pipe_fds[0]);
    // The group is changed first, because after setuid the child no longer has the right to do it.
    // The child leaves through _exit, which skips the exit handlers and buffered output it
    // inherited from the test program.
    if (::setgid(*options.as_uid) != 0 || ::setuid(*options.as_uid) != 0) ::_exit(3);
    PeerOptions own = options;
    own.as_uid.reset();
    auto response = exchange(socket_path, bytes, own);
    // The first character carries success or failure through the pipe, so an empty but successful
    // answer still arrives as "+".
    std::string out = response ? "+" + *response : "-" + response.error();
    std::string_view rest = out;
    while (!rest.empty()) {
      ssize_t n = ::write(pipe_fds[1], rest.data(), rest.size());
      if (n <= 0) break;
      rest.remove_prefix(static_cast<std::size_t>(n));
    }
    ::_exit(0);
  }
  ::close(pipe_fds[1]);
  // The parent has closed its own write end, so reading stops when the child exits. The pipe is
  // emptied before waitpid, because a child blocked on a full pipe would not exit.
  std::string out;
  char buffer[4096];
  for (;;) {
    ssize_t n = ::read(pipe_fds[0], buffer, sizeof buffer);
    if (n < 0 && errno == EINTR) continue;
    if (n <= 0) break;
    out.append(buffer, static_cast<std::size_t>(n));
  }
  ::close(pipe_fds[0]);
  int status = 0;
  ::waitpid(child, &status, 0);
  if (!WIFEXITED(status) || WEXITSTATUS(status) != 0) return std::unexpected(std::string("peer child failed"));
  // Even an empty answer has its sign, so no bytes at all means that the child's write failed.
  if (out.empty()) return std::unexpected(std::string("peer child said nothing"));
  if (out[0] == '-') return std::unexpected(out.substr(1));
  return out.substr(1);
}

std::expected<json, std::string> ask_control(const PeerDiscoveryRecord& record, std::string_view command,
                                             const json& payload, std::string_view request_id) {
  auto text = send_control_request(record.pipe_name, control_request_text(record, command, payload, request_id));
  if (!text) return std::unexpected(text.error());
  // Only text that is not JSON is an error here; a refusal inside the envelope is returned as a
  // value for the caller to examine.
  auto value = parse_json(*text);
  if (!value) return std::unexpected("not JSON: " + *text);
  return *value;
}

}  // namespace strandel::testing
