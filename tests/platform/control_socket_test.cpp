/*
 * Checks the server that answers control requests on a Unix socket: where its folder and socket
 * go, who may use them, how a request is read, and how the server stops. Most tests start a real
 * server whose handler echoes the request, then talk to it as a client and compare the JSON that
 * comes back. The folder is derived from XDG_RUNTIME_DIR when the server starts, so a test that
 * changes the variable must do so before that. Server faults come back in the same envelope shape
 * that the last test pins down.
 */
#include "platform/control_socket.hpp"

#include <gtest/gtest.h>
#include <sys/socket.h>
#include <sys/stat.h>
#include <sys/un.h>
#include <sys/wait.h>
#include <unistd.h>

#include <cstring>
#include <functional>

#include "tests/support/control_peer.hpp"
#include "tests/support/temp_dir.hpp"
#include "tests/support/processes.hpp"

namespace strandel {
namespace {

namespace fs = std::filesystem;
using namespace std::chrono_literals;
using testing::PeerOptions;
using testing::TempDir;
using testing::send_control_request;
using testing::write_file;

// Uses lstat so that a link is reported as itself and not as its target. The mask drops the file
// type and keeps the permission bits.
mode_t mode_of(const fs::path& path) {
  struct stat st{};
  EXPECT_EQ(::lstat(path.c_str(), &st), 0) << path;
  return st.st_mode & 07777;
}

// A connection that sends nothing yet.
int connect_to(const std::string& path) {
  // Returns the open descriptor, which the caller has to close, or -1 when nothing accepts the
  // connection.
  int fd = ::socket(AF_UNIX, SOCK_STREAM | SOCK_CLOEXEC, 0);
  sockaddr_un address{};
  address.sun_family = AF_UNIX;
  // Copies the closing null byte too. sun_path holds 108 bytes on Linux, and longer paths are not
  // checked for here.
  std::memcpy(address.sun_path, path.c_str(), path.size() + 1);
  if (::connect(fd, reinterpret_cast<const sockaddr*>(&address), sizeof address) != 0) {
    ::close(fd);
    return -1;
  }
  return fd;
}

// Each case runs in its own process under ctest, so XDG_RUNTIME_DIR is the
// test's own.
class ControlSocketTest : public ::testing::Test {
 protected:
  // Runs before each test, so servers started later put their folder inside this test's own
  // directory.
  void SetUp() override { ::setenv("XDG_RUNTIME_DIR", dir.path().c_str(), 1); }
  fs::path folder() const { return dir / "orven-qrn"; }

  // A server whose handler echoes what it was given; it runs until the test
  // ends. Answers the socket path.
  std::string start(ControlSocketOptions options = {.io_timeout = 2s}) {
    // The session id carries this process's own pid, the form that the stale-socket test below
    // treats as alive.
    auto server = start_socket_server(
        "qrn-" + std::to_string(::getpid()) + "-0123456789ab", "nonce",
        [](std::string_view request, std::string_view session_id, std::string_view nonce) {
          // Returns the raw request text, which lets a test see exactly what the server handed
          // over.
          return json{{"request", request}, {"sessionId", session_id}, {"nonce", nonce}};
        },
        options);
    // ASSERT macros cannot be used in a function that returns a value, so a failure is recorded
    // here and the caller gets an empty path.
    EXPECT_TRUE(server) << server.error();
    if (!server) return "";
    servers.push_back(std::move(*server));
    return servers.back().path();
  }

  TempDir dir;
  std::vector<ControlSocketServer> servers;  // stopped before dir goes
};

TEST_F(ControlSocketTest, FolderAndSocketNames) {
  EXPECT_EQ(control_socket_folder(), folder());
  // A relative or empty value is treated like an unset one. The fallback name carries the uid,
  // since /tmp is shared by all users.
  for (const char* runtime : {"relative/run", ""}) {
    ::setenv("XDG_RUNTIME_DIR", runtime, 1);
    EXPECT_EQ(control_socket_folder(), fs::path("/tmp") / ("orven-qrn-" + std::to_string(::getuid())));
  }
  ::unsetenv("XDG_RUNTIME_DIR");
  EXPECT_EQ(control_socket_folder(), fs::path("/tmp") / ("orven-qrn-" + std::to_string(::getuid())));
  EXPECT_EQ(control_socket_name("qrn-12-0123456789ab"), "orven-qrn-qrn-12-0123456789ab.sock");
  // Bytes other than ASCII letters, digits and '-' each become '-'. The last letter takes two
  // bytes in UTF-8, hence the two dashes before ".sock".
  EXPECT_EQ(control_socket_name("a/b.c_d\xc3\xa9"), "orven-qrn-a-b-c-d--.sock");
}

TEST_F(ControlSocketTest, StartsInAPrivateFolderWithAnOwnerOnlySocket) {
  std::string path = start();
  EXPECT_EQ(path, (folder() / ("orven-qrn-qrn-" + std::to_string(::getpid()) + "-0123456789ab.sock")).string());
  // Both modes are checked, since the folder and the socket each keep other users out.
  EXPECT_EQ(mode_of(folder()), 0700u);
  EXPECT_EQ(mode_of(path), 0600u);
  EXPECT_EQ(fs::symlink_status(path).type(), fs::file_type::socket);

  // The serving thread carries its name (once it has started).
  EXPECT_TRUE(testing::threads_named_become("qrn-control-soc", 1));
}

TEST_F(ControlSocketTest, FolderModes) {
  // A mode that lets others in, 0755, is tightened to 0700. The other two give others nothing and
  // are left alone, so 0500 does not gain a write bit.
  for (mode_t before : {0755u, 0700u, 0500u}) {
    fs::remove_all(folder());
    fs::create_directories(folder());
    ::chmod(folder().c_str(), before);
    // In a 0500 folder an ordinary user cannot create the socket while root can, so either outcome
    // is accepted for that mode. The server is a temporary and is gone before the mode is read.
    ASSERT_TRUE(start_socket_server("qrn-1-a", "n", [](auto, auto, auto) { return json(); }).has_value() ||
                before == 0500u);
    EXPECT_EQ(mode_of(folder()), before == 0755u ? 0700u : before) << std::oct << before;
  }
}

TEST_F(ControlSocketTest, RefusesAFolderThatIsNotOurs) {
  // A link in place of the folder, even to a folder of ours.
  fs::create_directories(dir / "elsewhere");
  // The target is a folder this user owns, so the refusal is about the link itself and not about
  // the owner.
  fs::create_directory_symlink(dir / "elsewhere", folder());
  auto linked = start_socket_server("qrn-1-a", "n", [](auto, auto, auto) { return json(); });
  ASSERT_FALSE(linked);
  EXPECT_EQ(linked.error(), "control socket directory " + folder().string() + " is a symbolic link");
  // Clears the way, as the next case needs something else under the same name.
  fs::remove(folder());

  write_file(folder(), "a file");
  auto file = start_socket_server("qrn-1-a", "n", [](auto, auto, auto) { return json(); });
  ASSERT_FALSE(file);
  EXPECT_EQ(file.error(), "control socket directory " + folder().string() + " is not a directory");
  fs::remove(folder());

  // Comes after the link and file cases, so a run without root still covers those two.
  if (::getuid() != 0) GTEST_SKIP() << "changing a folder's owner needs root";
  fs::create_directories(folder());
  // Hands the folder to another uid; the expected message ends in "not 0" because this part runs
  // as root.
  ASSERT_EQ(::chown(folder().c_str(), 65534, 65534), 0);
  auto foreign = start_socket_server("qrn-1-a", "n", [](auto, auto, auto) { return json(); });
  ASSERT_FALSE(foreign);
  EXPECT_EQ(foreign.error(), "control socket directory " + folder().string() + " is owned by uid 65534, not 0");
}

TEST_F(ControlSocketTest, StartFailures) {
  // A plain file cannot hold a subfolder, so the start already fails while creating the folder.
  write_file(dir / "blocked", "a file");
  ::setenv("XDG_RUNTIME_DIR", (dir / "blocked").c_str(), 1);
  auto created = start_socket_server("qrn-1-a", "n", [](auto, auto, auto) { return json(); });
  ASSERT_FALSE(created);
  EXPECT_TRUE(created.error().starts_with("create control socket directory: ")) << created.error();

  ::setenv("XDG_RUNTIME_DIR", (dir / std::string(120, 'x')).c_str(), 1);
  // The 120-character folder name can be created, but the socket path inside it is longer than an
  // address can hold. The message shows that the start got as far as binding.
  auto long_path = start_socket_server("qrn-1-a", "n", [](auto, auto, auto) { return json(); });
  ASSERT_FALSE(long_path);
  EXPECT_TRUE(long_path.error().starts_with("bind control socket: ")) << long_path.error();

  ::setenv("XDG_RUNTIME_DIR", dir.path().c_str(), 1);
  // Puts a folder with something in it at the socket's own path. It cannot be removed like a
  // leftover socket, so the start stops there and does not delete it.
  fs::create_directories(folder() / "orven-qrn-qrn-1-a.sock" / "x");
  auto in_the_way = start_socket_server("qrn-1-a", "n", [](auto, auto, auto) { return json(); });
  ASSERT_FALSE(in_the_way);
  EXPECT_TRUE(in_the_way.error().starts_with("remove stale control socket: ")) << in_the_way.error();
}

// Sockets are judged by the pid in their name. Those of ended processes go, while those of live
// processes and names of another form stay.
TEST_F(ControlSocketTest, StaleSocketsOfDeadProcessesAreRemoved) {
  fs::create_directories(folder());
  // The child has to be reaped as well, because an ended child still holds its pid until its
  // parent collects it.
  const std::string dead = std::to_string(testing::reaped_child_pid());
  const std::string self = std::to_string(::getpid());
  // Another live process, which shows that "alive" does not just mean "this process".
  const std::string parent = std::to_string(::getppid());
  struct Case {
    std::string name;
    bool removed;
  };
  // The pid follows "orven-qrn-qrn-" and may carry a plus sign or lack the part after it; 0 counts
  // as dead. A name with no number there is kept, and so is one with a different start or ending,
  // even with a dead pid in it.
  const std::vector<Case> cases = {
      {"orven-qrn-qrn-" + dead + "-0123456789ab.sock", true},
      {"orven-qrn-qrn-+" + dead + "-abc.sock", true},
      {"orven-qrn-qrn-" + dead + ".sock", true},
      {"orven-qrn-qrn-0-abc.sock", true},
      {"orven-qrn-qrn-" + self + "-0123456789ab.sock", false},
      {"orven-qrn-qrn-" + parent + "-0123456789ab.sock", false},
      {"orven-qrn-qrn-x.sock", false},
      {"orven-qrn-qrn-.sock", false},
      {"orven-qrn-qrn-" + dead + "-abc.socket", false},
      {"other-qrn-qrn-" + dead + "-abc.sock", false},
  };
  // Ordinary empty files stand in for sockets, so the removal has to go by name.
  for (const auto& c : cases) write_file(folder() / c.name, "");
  std::size_t expected = 0;
  // Each true adds one, which makes four of the ten names.
  for (const auto& c : cases) expected += c.removed;
  EXPECT_EQ(remove_stale_control_sockets(folder()), expected);
  for (const auto& c : cases) EXPECT_EQ(fs::exists(folder() / c.name), !c.removed) << c.name;
}

// Turns an answer into JSON. A failed exchange or unreadable text is recorded as a failure and
// gives null, so the caller's comparisons have a value to work on.
json response_of(const std::expected<std::string, std::string>& text) {
  EXPECT_TRUE(text) << text.error();
  if (!text) return nullptr;
  auto value = parse_json(*text);
  EXPECT_TRUE(value) << *text;
  return value.value_or(nullptr);
}

TEST_F(ControlSocketTest, OneRequestPerConnectionWithTheThreadsCredentials) {
  std::string path = start();
  // The spaces around the object must come back too, as the handler gets the text as it was sent.
  auto text = send_control_request(path, R"( {"a": [1, 2]} )");
  ASSERT_TRUE(text);
  EXPECT_EQ(text->back(), '}') << "compact, no trailing line break";
  json response = response_of(text);
  EXPECT_EQ(response["request"], R"( {"a": [1, 2]} )");
  EXPECT_EQ(response["nonce"], "nonce");
  EXPECT_EQ(response["sessionId"], "qrn-" + std::to_string(::getpid()) + "-0123456789ab");
}

TEST_F(ControlSocketTest, ARequestInPiecesIsAnsweredOnceItIsOneJsonValue) {
  std::string path = start();
  const std::string request = R"({"payload":")" + std::string(20'000, 'p') + R"("})";
  // The request is 20,014 bytes long and goes out in pieces of 7000, 7000 and 6014. The writing
  // side stays open, so no end of stream marks the end: the server has to notice by itself that
  // the JSON value is complete.
  json response = response_of(send_control_request(path, request, PeerOptions{.shut_down_writing = false, .as_uid = std::nullopt, .write_piece = 7000}));
  EXPECT_EQ(response["request"], request);
}

TEST_F(ControlSocketTest, TransportFaultsAreRequestInvalid) {
  // The whole request must arrive in this time, a megabyte in pieces too.
  std::string path = start({.io_timeout = 1500ms});
  // Checks the envelope of a fault found before the handler ran. The request id is "unknown"
  // because none was taken from the request.
  auto expect_invalid = [](const json& response, const std::string& message_part) {
    EXPECT_EQ(response["ok"], false) << response.dump();
    EXPECT_EQ(response["requestId"], "unknown");
    EXPECT_EQ(response["schema"], "orven.qrn.cli-response.v1");
    EXPECT_EQ(response["error"]["code"], "REQUEST_INVALID");
    EXPECT_NE(response["error"]["message"].get<std::string>().find(message_part), std::string::npos)
        << response.dump();
  };
  // Nothing sent and the writing side left open: the read times out.
  expect_invalid(response_of(send_control_request(path, "", PeerOptions{.shut_down_writing = false, .as_uid = std::nullopt, .write_piece = 0})),
                 "control request timed out");
  // Two values in one read never parse; the peer's end decides.
  json two = response_of(send_control_request(path, R"({"a":1}{"b":2})"));
  EXPECT_EQ(two["request"], R"({"a":1}{"b":2})") << "handed to the request reader, which refuses it";
  expect_invalid(response_of(send_control_request(path, R"({"a":1}{"b":2})", PeerOptions{.shut_down_writing = false, .as_uid = std::nullopt, .write_piece = 0})),
                 "control request timed out");
  // The limit is inclusive.
  std::string exact = "\"" + std::string(kControlRequestLimit - 2, 'x') + "\"";
  // The limit less two characters, plus the two quotes, is exactly the limit.
  json read = response_of(send_control_request(path, exact));
  EXPECT_EQ(read.value("request", std::string()).size(), kControlRequestLimit);
  // One byte over: read to the end, then refused with the size; the peer
  // reads the answer rather than a reset.
  std::string over = "\"" + std::string(kControlRequestLimit - 1, 'x') + "\"";
  // The first round sends 1,048,577 bytes at once, the second adds 100,000 spaces and sends it all
  // in pieces of that size. The size in the message must be the full count in both, not the point
  // where the limit was passed.
  for (std::size_t piece : {std::size_t{0}, std::size_t{100'000}}) {
    json refused = response_of(send_control_request(path, over + std::string(piece, ' '), PeerOptions{.shut_down_writing = true, .as_uid = std::nullopt, .write_piece = piece}));
    refused.erase("request");  // keeps a failure message short
    EXPECT_EQ(refused, json({{"error", {{"code", "REQUEST_TOO_LARGE"},
                                        {"message", "Request is " + std::to_string(over.size() + piece) +
                                                        " bytes; limit is 1048576."}}},
                             {"ok", false},
                             {"requestId", "unknown"},
                             {"schema", "orven.qrn.cli-response.v1"}}));
  }
  // The thread goes on serving.
  EXPECT_EQ(response_of(send_control_request(path, "1"))["request"], "1");
}

// Idle, slow and deaf peers each hold only their own connection.
TEST_F(ControlSocketTest, NoPeerHoldsUpAnother) {
  // Far longer than the test should take, so no blocked connection is freed by its time limit
  // while the others are served.
  std::string path = start({.io_timeout = 20s});
  std::vector<int> idle;
  for (int i = 0; i < 3; ++i) idle.push_back(connect_to(path));
  // A slow sender: half a request, the rest never comes.
  idle.push_back(connect_to(path));
  // Five bytes that start an object and leave it open, so the server keeps waiting for the rest.
  ASSERT_EQ(::write(idle.back(), "{\"a\":", 5), 5);
  // A peer that sends a whole request and never reads its answer.
  idle.push_back(connect_to(path));
  // All the connections are checked together here, before the last one is used.
  for (int fd : idle) ASSERT_GE(fd, 0);
  const std::string large = "\"" + std::string(900'000, 'y') + "\"";
  // Stays under the request limit, so it is a valid request. The echoed answer is about as large,
  // more than a socket normally buffers, so the server's write stalls while this peer does not
  // read.
  ASSERT_EQ(::write(idle.back(), large.data(), large.size()), static_cast<ssize_t>(large.size()));

  // Each blocked connection would hold a one-at-a-time server for the whole
  // 20 s; these answers come while they all still wait.
  for (int i = 0; i < 5; ++i) {
    EXPECT_EQ(response_of(send_control_request(path, "[" + std::to_string(i) + "]"))["request"],
              "[" + std::to_string(i) + "]");
  }
  for (int fd : idle) ::close(fd);
}

// Stopping does not wait for the peers' time limit: an idle peer and a slow
// one are cut short (the end of the stream, not a timed-out answer), nothing
// connects any more, and no thread of the server is left.
TEST_F(ControlSocketTest, StoppingCutsConnectionsShortAndEndsEveryThread) {
  // With 60 seconds allowed, a server that waited for its peers when stopping would be plainly
  // noticeable.
  std::string path = start({.io_timeout = 60s});
  const int idle = connect_to(path);
  const int slow = connect_to(path);
  ASSERT_GE(idle, 0);
  ASSERT_GE(slow, 0);
  ASSERT_EQ(::write(slow, "{\"a\":", 5), 5);
  // Served after both, so both have their threads by now.
  EXPECT_EQ(response_of(send_control_request(path, "1"))["request"], "1");
  // Linux keeps 15 characters of a thread name, so the expected name is a cut one. Two are left
  // because the third connection has been answered and its thread ends.
  EXPECT_TRUE(testing::threads_named_become("qrn-control-pee", 2));

  servers.back().stop();
  for (int fd : {idle, slow}) {
    char byte = 0;
    // A result of 0 is the end of the stream; an error answer would have delivered a byte instead.
    EXPECT_EQ(::read(fd, &byte, 1), 0);
    ::close(fd);
  }
  // connect_to gives -1 here, so there is no descriptor to close.
  EXPECT_EQ(connect_to(path), -1);
  EXPECT_TRUE(testing::threads_named_become("qrn-control", 0));
  servers.back().stop();  // once is enough
}

TEST_F(ControlSocketTest, ASharedFolderTakenByAnotherFallsBackToAPrivateOne) {
  ::unsetenv("XDG_RUNTIME_DIR");
  // Takes the place of /tmp through the shared_temp option, so the test never touches the real
  // one.
  const fs::path shared = dir / "tmp";
  // The name the server would pick first in the shared folder, occupied by each case before the
  // start.
  const fs::path taken = shared / ("orven-qrn-" + std::to_string(::getuid()));
  fs::create_directories(dir / "theirs");
  struct Case {
    const char* what;
    std::function<void()> plant;
  };
  const std::vector<Case> cases = {
      {"a link", [&] { fs::create_directory_symlink(dir / "theirs", taken); }},
      {"a file", [&] { write_file(taken, "x"); }},
      {"a folder of another user",
       [&] {
         // Changing the owner needs root. For other users a link is planted instead, which repeats
         // the first case but keeps the test running.
         fs::create_directories(taken);
         if (::getuid() == 0) {
           ASSERT_EQ(::chown(taken.c_str(), 65534, 65534), 0);
         }
         else fs::remove(taken), fs::create_directory_symlink(dir / "theirs", taken);
       }},
  };
  for (const auto& c : cases) {
    // Clears what the case before left behind, including its fallback folder; that case's server
    // stays in the list until the test ends.
    fs::remove_all(shared);
    fs::create_directories(shared);
    c.plant();
    // Every option is spelled out because shared_temp is the one that matters here; the other two
    // just have to be generous enough.
    std::string path = start({.io_timeout = 2s, .max_connections = 64, .shared_temp = shared});
    ASSERT_FALSE(path.empty()) << c.what;
    const fs::path folder = fs::path(path).parent_path();
    EXPECT_EQ(folder.parent_path(), shared) << c.what;
    // The fallback keeps the taken name and adds a dash and more, so it can still be recognised by
    // its start.
    EXPECT_TRUE(folder.filename().string().starts_with(taken.filename().string() + "-")) << folder;
    EXPECT_EQ(mode_of(folder), 0700u) << c.what;
    // Nothing may have been created through the planted link.
    EXPECT_TRUE(fs::is_empty(dir / "theirs")) << c.what;
    EXPECT_EQ(response_of(send_control_request(path, "7"))["request"], "7") << c.what;
  }
}

TEST_F(ControlSocketTest, APeerOfAnotherUserIsRefused) {
  if (::getuid() != 0) GTEST_SKIP() << "running a peer as another user needs root";
  std::string path = start();
  // Let the other user reach the socket at all, so the refusal is the
  // server's own check.
  ::chmod(folder().c_str(), 0711);
  ::chmod(dir.path().c_str(), 0711);
  ::chmod(path.c_str(), 0666);
  // The request itself is fine, so the peer's uid is all there is to refuse.
  json response = response_of(send_control_request(path, R"({"a":1})", PeerOptions{.shut_down_writing = true, .as_uid = 65534, .write_piece = 0}));
  // The whole envelope is compared, so the refusal may not carry the session id, the nonce or the
  // request.
  EXPECT_EQ(response, json({{"error", {{"code", "AUTH_FAILED"}, {"message", "Control peer is not the desktop user."}}},
                            {"ok", false},
                            {"requestId", "unknown"},
                            {"schema", "orven.qrn.cli-response.v1"}}));
  // The same request from this user is served.
  EXPECT_EQ(response_of(send_control_request(path, R"({"a":1})"))["request"], R"({"a":1})");
}

// The texts are compared as written, so the order of members is part of the check: "b" is given
// before "a" and comes out after it.
TEST(ControlEnvelope, MembersAreSortedAndTheCheckIsNarrow) {
  EXPECT_EQ(error_envelope("r", "CODE", "text").dump(),
            R"({"error":{"code":"CODE","message":"text"},"ok":false,"requestId":"r","schema":"orven.qrn.cli-response.v1"})");
  EXPECT_EQ(success_envelope("r", json{{"b", 1}, {"a", 2}}).dump(),
            R"({"ok":true,"requestId":"r","result":{"a":2,"b":1},"schema":"orven.qrn.cli-response.v1"})");
  // The check asks for the right schema and an "ok" that is a real boolean, so the number 1 fails.
  // An array holding the same values is refused without an exception.
  EXPECT_TRUE(is_response_envelope(json{{"schema", "orven.qrn.cli-response.v1"}, {"ok", true}}));
  EXPECT_FALSE(is_response_envelope(json{{"schema", "orven.qrn.cli-response.v1"}, {"ok", 1}}));
  EXPECT_FALSE(is_response_envelope(json{{"schema", "other"}, {"ok", true}}));
  EXPECT_FALSE(is_response_envelope(json::array({"orven.qrn.cli-response.v1", true})));
}

}  // namespace
}  // namespace strandel
