#pragma once
// One HTTPS client over libcurl: GET to memory or to a file, https only
// (redirects too), a size cap, a total time limit or a minimum rate, and a
// progress callback; and libcurl's parser for web addresses. Requests block:
// run them on the blocking pool.

#include <chrono>
#include <cstddef>
#include <cstdint>
#include <expected>
#include <filesystem>
#include <functional>
#include <optional>
#include <string>
#include <string_view>

namespace strandel {

struct HttpsOptions {
  // The whole request (connecting, head and body); zero for none.
  std::chrono::milliseconds total_limit{0};
  // Fails when fewer than min_rate_bytes per second arrive for min_rate_window.
  std::size_t min_rate_bytes = 0;
  std::chrono::seconds min_rate_window{0};
  std::chrono::milliseconds connect_limit{30'000};
  std::size_t max_bytes = 64u << 20;  // body cap
  // Called as bytes arrive (received, total when the server declared it);
  // answering false aborts the request.
  std::function<bool(std::uint64_t received, std::optional<std::uint64_t> total)> progress;
};

struct HttpsError {
  enum class Kind {
    setup,        // the client could not be configured (or the address is not https)
    unreachable,  // no response: name, connection, TLS, a redirect off https, time limit
    status,       // the response status was 400..599
    body,         // the head arrived but the body did not (time limit, stall, cap, abort)
  };
  // What callers may want to say in their own words.
  enum class Cause {
    other,
    redirect_off_https,  // a redirect pointed at an address that is not https
    total_limit,         // total_limit ran out
  };
  Kind kind = Kind::setup;
  Cause cause = Cause::other;
  long status = 0;      // the final response status when one arrived
  std::string message;  // the client's description
};

std::expected<std::string, HttpsError> https_get(std::string_view url, const HttpsOptions& options = {});

// Streams the body into a new file at `path` (created exclusively, 0644);
// the file is removed again on any failure. Answers the bytes written.
std::expected<std::uint64_t, HttpsError> https_get_to_file(std::string_view url, const std::filesystem::path& path,
                                                           const HttpsOptions& options = {});

// Hands the body to `chunk` piece by piece as it arrives, after `head` has
// seen the final response head with its declared length (none when the
// server sent no Content-Length). Either answering false aborts the request
// as Kind::body; the caller keeps its own reason.
struct HttpsStream {
  std::function<bool(std::optional<std::uint64_t> declared_length)> head;
  std::function<bool(std::string_view chunk)> chunk;
};
std::expected<void, HttpsError> https_get_streamed(std::string_view url, const HttpsStream& stream,
                                                   const HttpsOptions& options = {});

// A web address as libcurl's URL parser reads it, with the path exactly as
// written: dot segments and percent escapes are kept for the caller to judge
// (libcurl itself would resolve them before sending).
struct WebAddress {
  std::string scheme;  // lower case
  std::string host;    // lower case
  long port = 0;       // the scheme's default port when none is written
  std::string path;    // begins with "/"
};
std::expected<WebAddress, std::string> parse_web_address(std::string_view url);

// The NeoForge release repository: the build setting, or in test-seam builds
// STRANDEL_TEST_NEOFORGE_REPOSITORY when set.
std::string neoforge_repository_url();

}  // namespace strandel
