/*
 * Runs the HTTPS client against a local test server whose certificate authority is passed in
 * through an environment variable. The tests set routes on the server, fetch them to memory, to a
 * file or through stream callbacks, and check both the data and the kind of error. The kinds tell
 * how far a request came: setup, unreachable, status or body. The fixture is built anew for each
 * test, so routes and request counts do not carry over.
 */
#include "platform/https.hpp"

#include <gtest/gtest.h>
#include <stdlib.h>

#include <filesystem>
#include <optional>
#include <string>
#include <vector>

#include "tests/support/https_server.hpp"
#include "tests/support/temp_dir.hpp"

namespace strandel {
namespace {

using namespace std::chrono_literals;
using testing::HttpsRoute;
using testing::HttpsServer;
using testing::TempDir;

class Https : public ::testing::Test {
 protected:
  // Sets the variable again for each test, overwriting an old value, so the test that unsets it
  // does not affect others. The server is built from the folder's path, so dir must stay declared
  // before server.
  Https() : server(dir.path()) { ::setenv("STRANDEL_TEST_CA_FILE", server.ca_file().c_str(), 1); }
  TempDir dir;
  HttpsServer server;
};

TEST_F(Https, GetsToMemoryAndFollowsHttpsRedirects) {
  server.set_route("/a", {.status = 200, .body = "payload"});
  server.set_route("/moved", {.status = 302, .location = server.base_url() + "/a"});
  std::uint64_t last = 0;
  HttpsOptions options;
  // The callback gets the bytes received so far and returns true to go on.
  options.progress = [&](std::uint64_t received, std::optional<std::uint64_t>) {
    last = received;
    return true;
  };
  auto body = https_get(server.base_url() + "/moved", options);
  ASSERT_TRUE(body) << body.error().message;
  EXPECT_EQ(*body, "payload");
  // "payload" is 7 bytes long, which must be the last figure reported.
  EXPECT_EQ(last, 7u);
  EXPECT_EQ(server.request_count("/a"), 1u);
}

TEST_F(Https, FailuresAreSortedByWhereTheyHappened) {
  // A redirect that leaves HTTPS counts as unreachable, whereas a plain http address given by the
  // caller, the first case below, is a setup error.
  server.set_route("/plain", {.status = 302, .location = "http://127.0.0.1:1/x"});
  // 5000 bytes against the limit of 4096 set below.
  server.set_route("/big", {.status = 200, .body = std::string(5000, 'b')});
  // Stops after 1000 of 100000 bytes, so the 500 ms limit runs out when the body has already
  // begun; that makes it a body error.
  server.set_route("/stall", {.status = 200, .body = std::string(100000, 's'), .stall_after = 1000});
  HttpsOptions small;
  small.max_bytes = 4096;
  HttpsOptions short_limit;
  short_limit.total_limit = 500ms;
  struct Case {
    std::string url;
    HttpsOptions options;
    HttpsError::Kind kind;
  } cases[] = {
      {"http://127.0.0.1/x", {}, HttpsError::Kind::setup},
      {server.base_url() + "/none", {}, HttpsError::Kind::status},
      {server.base_url() + "/plain", {}, HttpsError::Kind::unreachable},
      {"https://127.0.0.1:1/x", {}, HttpsError::Kind::unreachable},
      {server.base_url() + "/big", small, HttpsError::Kind::body},
      {server.base_url() + "/stall", short_limit, HttpsError::Kind::body},
  };
  for (const auto& c : cases) {
    auto body = https_get(c.url, c.options);
    ASSERT_FALSE(body) << c.url;
    EXPECT_EQ(body.error().kind, c.kind) << c.url << ": " << body.error().message;
    EXPECT_FALSE(body.error().message.empty());
  }
}

TEST_F(Https, MinimumRateEndsAStalledBody) {
  // Only 10 bytes arrive before the stall, far below the 1000 bytes wanted in the window of one
  // second.
  server.set_route("/stall", {.status = 200, .body = std::string(100000, 's'), .stall_after = 10});
  HttpsOptions options;
  options.min_rate_bytes = 1000;
  options.min_rate_window = 1s;
  auto body = https_get(server.base_url() + "/stall", options);
  ASSERT_FALSE(body);
  EXPECT_EQ(body.error().kind, HttpsError::Kind::body);
}

TEST_F(Https, FileDownloadLeavesNothingOnFailure) {
  server.set_route("/f", {.status = 200, .body = "file body"});
  auto target = dir / "out.bin";
  auto written = https_get_to_file(server.base_url() + "/f", target);
  ASSERT_TRUE(written) << written.error().message;
  // The result is the number of bytes written: "file body" has 9.
  EXPECT_EQ(*written, 9u);
  EXPECT_EQ(testing::read_file(target), "file body");
  // The route does not exist, so the request fails, and not even an empty file may be left at the
  // target.
  auto missing = dir / "missing.bin";
  EXPECT_FALSE(https_get_to_file(server.base_url() + "/nothing", missing));
  EXPECT_FALSE(std::filesystem::exists(missing));
}

TEST_F(Https, StreamSeesTheFinalHeadBeforeTheBodyAndMayStopIt) {
  server.set_route("/sized", {.body = "0123456789"});
  server.set_route("/chunked", {.body = "0123456789", .chunked = true});
  server.set_route("/moved", {.status = 302, .location = server.base_url() + "/sized"});
  struct Case {
    const char* path;
    // The length given to the head callback. A chunked answer declares none, so nullopt is
    // expected there.
    std::optional<std::uint64_t> declared;
  };
  for (const Case& c : {Case{"/moved", 10}, Case{"/chunked", std::nullopt}}) {
    // Collects the head calls, so that a call for the redirect's own head would show up as a
    // second entry.
    std::vector<std::optional<std::uint64_t>> heads;
    std::string body;
    HttpsStream stream{.head = [&](std::optional<std::uint64_t> length) {
                         heads.push_back(length);
                         // Goes on only while no body has arrived; a head that came after a chunk
                         // would return false and end the request.
                         return body.empty();
                       },
                       .chunk = [&](std::string_view chunk) {
                         body += chunk;
                         return true;
                       }};
    auto done = https_get_streamed(server.base_url() + c.path, stream);
    ASSERT_TRUE(done) << c.path << ": " << done.error().message;
    EXPECT_EQ(heads, std::vector<std::optional<std::uint64_t>>{c.declared}) << c.path;
    EXPECT_EQ(body, "0123456789") << c.path;
  }
  // Refusing the head or a chunk ends the request as a body failure.
  HttpsStream refuse_head{.head = [](auto) { return false; }, .chunk = [](auto) { return true; }};
  // Here the head is accepted, so the request gets as far as the first chunk before it is stopped.
  HttpsStream refuse_chunk{.head = [](auto) { return true; }, .chunk = [](auto) { return false; }};
  for (const HttpsStream* stream : {&refuse_head, &refuse_chunk}) {
    auto done = https_get_streamed(server.base_url() + "/sized", *stream);
    ASSERT_FALSE(done);
    EXPECT_EQ(done.error().kind, HttpsError::Kind::body);
  }
  // An error status never reaches the head callback.
  bool head_seen = false;
  // The assignment also yields true, so the callback records the call and lets the request go on.
  HttpsStream watch{.head = [&](auto) { return head_seen = true; }, .chunk = [](auto) { return true; }};
  auto missing = https_get_streamed(server.base_url() + "/nothing", watch);
  ASSERT_FALSE(missing);
  EXPECT_EQ(missing.error().kind, HttpsError::Kind::status);
  EXPECT_FALSE(head_seen);
}

// Without the CA file the server's certificate cannot be verified. The route would answer 200, but
// the connection fails before any status is read, hence unreachable rather than status.
TEST_F(Https, UntrustedCertificateIsRefused) {
  ::unsetenv("STRANDEL_TEST_CA_FILE");
  server.set_route("/a", {.status = 200, .body = "x"});
  auto body = https_get(server.base_url() + "/a");
  ASSERT_FALSE(body);
  EXPECT_EQ(body.error().kind, HttpsError::Kind::unreachable);
}

}  // namespace
}  // namespace strandel
