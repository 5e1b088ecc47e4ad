/*
 * Fetches https addresses with libcurl into a string, a file or a caller's callbacks, and splits
 * addresses into their parts. The fetching functions each set up a Transfer with their own sink
 * and pass it to perform, which configures the client, runs the request and sorts a failure into a
 * kind and cause. During the run libcurl calls on_header, on_body and on_progress, which share the
 * Transfer and leave in it the flags perform reads afterwards. The calling thread blocks until the
 * transfer ends.
 */
#include "platform/https.hpp"

#include <curl/curl.h>
#include <fcntl.h>
#include <unistd.h>

#include <chrono>
#include <cstdlib>
#include <memory>
#include <mutex>

#include "platform/files.hpp"
#include "platform/system_error.hpp"

#ifndef STRANDEL_NEOFORGE_REPOSITORY
// Used unless the build defines its own address.
#define STRANDEL_NEOFORGE_REPOSITORY "https://maven.neoforged.net"
#endif

namespace strandel {

namespace {

// The state of one request, used by the callbacks through a raw pointer, so it must stay in place
// until curl_easy_perform returns.
struct Transfer {
  const HttpsOptions* options = nullptr;
  std::function<bool(const char*, std::size_t)> sink;
  std::function<bool(std::optional<std::uint64_t>)> head;
  CURL* curl = nullptr;
  std::uint64_t received = 0;
  long head_status = 0;
  bool final_head = false;  // a head that is not a redirect has ended
  bool redirected = false;  // a redirect's head has ended
  bool over_cap = false;
  bool sink_failed = false;
  // Set by a sink that knows why it failed, as a callback can hand libcurl no text.
  std::string sink_error;
};

// Gets one header line per call. With redirects followed, the lines of each response pass through
// here in turn, so head_status is that of the latest status line.
std::size_t on_header(char* data, std::size_t size, std::size_t count, void* user) {
  auto* t = static_cast<Transfer*>(user);
  std::string_view line(data, size * count);
  if (line.starts_with("HTTP/")) {
    auto space = line.find(' ');
    // Takes the three characters after the first space: "HTTP/1.1 404 Not Found" gives 404, and
    // "HTTP/2 200" gives 200. A line without a space gives 0.
    t->head_status = space == std::string_view::npos ? 0 : std::atol(std::string(line.substr(space + 1, 3)).c_str());
  } else if (line == "\r\n" || line == "\n") {
    if (t->head_status < 300 || t->head_status >= 400) t->final_head = true;
    else t->redirected = true;
    // The caller's head callback is not told of redirects or of error statuses, so it does not
    // prepare for a body that will not be delivered.
    if (t->final_head && t->head_status < 400 && t->head) {
      curl_off_t length = -1;
      std::optional<std::uint64_t> declared;
      // libcurl reports -1 when the server declared no length; declared then stays empty.
      if (curl_easy_getinfo(t->curl, CURLINFO_CONTENT_LENGTH_DOWNLOAD_T, &length) == CURLE_OK && length >= 0)
        declared = static_cast<std::uint64_t>(length);
      if (!t->head(declared)) {
        t->sink_failed = true;
        // A count other than the one received makes libcurl abort the transfer.
        return 0;
      }
    }
  }
  return size * count;
}

std::size_t on_body(char* data, std::size_t size, std::size_t count, void* user) {
  auto* t = static_cast<Transfer*>(user);
  std::size_t n = size * count;
  // Checked before the sink runs, so the sink never gets more than max_bytes in all. With a cap of
  // 100 and 90 received, a chunk of 20 is refused whole and the sink keeps its 90.
  if (t->received + n > t->options->max_bytes) {
    t->over_cap = true;
    return 0;
  }
  t->received += n;
  if (!t->sink(data, n)) {
    t->sink_failed = true;
    return 0;
  }
  return n;
}

int on_progress(void* user, curl_off_t total, curl_off_t now, curl_off_t, curl_off_t) {
  auto* t = static_cast<Transfer*>(user);
  if (!t->options->progress) return 0;
  std::optional<std::uint64_t> declared;
  // libcurl gives 0 for an unknown total, which is passed on as no total.
  if (total > 0) declared = static_cast<std::uint64_t>(total);
  // A non-zero answer makes libcurl stop, so a progress callback that returns false cancels the
  // transfer.
  return t->options->progress(static_cast<std::uint64_t>(now), declared) ? 0 : 1;
}

struct CurlDeleter {
  void operator()(CURL* c) const { curl_easy_cleanup(c); }
};

struct UrlDeleter {
  void operator()(CURLU* u) const { curl_url_cleanup(u); }
};

// Changes A to Z alone, whatever the locale; other bytes stay as they are.
std::string lower_ascii(std::string text) {
  for (char& c : text)
    if (c >= 'A' && c <= 'Z') c = static_cast<char>(c - 'A' + 'a');
  return text;
}

std::optional<std::string> test_ca_file() {
#ifdef STRANDEL_TEST_SEAMS
  // A variable that is set but empty counts as not set.
  if (const char* ca = std::getenv("STRANDEL_TEST_CA_FILE"); ca && *ca) return std::string(ca);
#endif
  return std::nullopt;
}

// Runs one request with the sink and head already set in t. Failures before the transfer are of
// kind setup with status 0; later ones are sorted by how far the response came.
std::expected<void, HttpsError> perform(std::string_view url, const HttpsOptions& options, Transfer& t) {
  static std::once_flag init;
  // libcurl's global setup must be done once before handles are made, and threads may arrive here
  // together.
  std::call_once(init, [] { curl_global_init(CURL_GLOBAL_DEFAULT); });
  auto setup_error = [](std::string message) {
    return std::unexpected(HttpsError{HttpsError::Kind::setup, HttpsError::Cause::other, 0, std::move(message)});
  };
  if (!url.starts_with("https://")) return setup_error("only https addresses are allowed: " + std::string(url));
  std::unique_ptr<CURL, CurlDeleter> curl(curl_easy_init());
  if (!curl) return setup_error("the HTTPS client could not be created");
  t.options = &options;
  // A string_view need not end in a NUL, which libcurl's C interface needs.
  std::string address(url);
  char error_buffer[CURL_ERROR_SIZE] = {};
  CURL* c = curl.get();
  t.curl = c;
  // The chain stops at the first refused option, and no request is then sent. CURLOPT_FAILONERROR
  // turns statuses from 400 up into errors, keeping error pages from the sink. CURLOPT_NOSIGNAL
  // keeps time-outs from using signals, which matters with several threads. CURLOPT_NOPROGRESS
  // must be 0 or on_progress is never called. The size limit here refuses a declared length at
  // once; on_body counts what really comes.
  bool ok = curl_easy_setopt(c, CURLOPT_URL, address.c_str()) == CURLE_OK &&
            curl_easy_setopt(c, CURLOPT_PROTOCOLS_STR, "https") == CURLE_OK &&
            curl_easy_setopt(c, CURLOPT_REDIR_PROTOCOLS_STR, "https") == CURLE_OK &&
            curl_easy_setopt(c, CURLOPT_FOLLOWLOCATION, 1L) == CURLE_OK &&
            curl_easy_setopt(c, CURLOPT_MAXREDIRS, 10L) == CURLE_OK &&
            curl_easy_setopt(c, CURLOPT_NOSIGNAL, 1L) == CURLE_OK &&
            curl_easy_setopt(c, CURLOPT_FAILONERROR, 1L) == CURLE_OK &&
            curl_easy_setopt(c, CURLOPT_ERRORBUFFER, error_buffer) == CURLE_OK &&
            curl_easy_setopt(c, CURLOPT_HEADERFUNCTION, &on_header) == CURLE_OK &&
            curl_easy_setopt(c, CURLOPT_HEADERDATA, &t) == CURLE_OK &&
            curl_easy_setopt(c, CURLOPT_WRITEFUNCTION, &on_body) == CURLE_OK &&
            curl_easy_setopt(c, CURLOPT_WRITEDATA, &t) == CURLE_OK &&
            curl_easy_setopt(c, CURLOPT_XFERINFOFUNCTION, &on_progress) == CURLE_OK &&
            curl_easy_setopt(c, CURLOPT_XFERINFODATA, &t) == CURLE_OK &&
            curl_easy_setopt(c, CURLOPT_NOPROGRESS, 0L) == CURLE_OK &&
            curl_easy_setopt(c, CURLOPT_MAXFILESIZE_LARGE, static_cast<curl_off_t>(options.max_bytes)) == CURLE_OK &&
            curl_easy_setopt(c, CURLOPT_CONNECTTIMEOUT_MS, static_cast<long>(options.connect_limit.count())) ==
                CURLE_OK &&
            curl_easy_setopt(c, CURLOPT_TIMEOUT_MS, static_cast<long>(options.total_limit.count())) == CURLE_OK;
  // The minimum rate needs both a rate and a window; with either at zero, a slow transfer is
  // bounded by the total limit alone.
  if (ok && options.min_rate_bytes > 0 && options.min_rate_window.count() > 0) {
    ok = curl_easy_setopt(c, CURLOPT_LOW_SPEED_LIMIT, static_cast<long>(options.min_rate_bytes)) == CURLE_OK &&
         curl_easy_setopt(c, CURLOPT_LOW_SPEED_TIME, static_cast<long>(options.min_rate_window.count())) == CURLE_OK;
  }
  if (auto ca = test_ca_file(); ok && ca) ok = curl_easy_setopt(c, CURLOPT_CAINFO, ca->c_str()) == CURLE_OK;
  if (!ok) return setup_error("the HTTPS client refused its settings");

  const auto started = std::chrono::steady_clock::now();
  CURLcode rc = curl_easy_perform(c);
  const auto elapsed = std::chrono::steady_clock::now() - started;
  long status = 0;
  // Stays 0 when no response came, for example when the connection failed.
  curl_easy_getinfo(c, CURLINFO_RESPONSE_CODE, &status);
  if (rc == CURLE_OK) return {};
  std::string message = error_buffer[0] ? error_buffer : curl_easy_strerror(rc);
  // When a callback stops the transfer, libcurl knows just a write error, so the message is
  // replaced by the real reason.
  if (t.over_cap || rc == CURLE_FILESIZE_EXCEEDED) {
    message = "the response is larger than " + std::to_string(options.max_bytes) + " bytes";
  } else if (t.sink_failed) {
    message = t.sink_error;
  }
  HttpsError error{HttpsError::Kind::unreachable, HttpsError::Cause::other, status, std::move(message)};
  // An HTTP error status comes first. A failure after the final head, or one over the cap, is a
  // body error: the server did answer. What remains stays unreachable.
  if (rc == CURLE_HTTP_RETURNED_ERROR && status >= 400 && status <= 599) error.kind = HttpsError::Kind::status;
  else if (t.final_head || t.over_cap || rc == CURLE_FILESIZE_EXCEEDED) error.kind = HttpsError::Kind::body;
  // The first address is https (checked above), so only a redirect can lead
  // to a protocol the client refuses.
  if (rc == CURLE_UNSUPPORTED_PROTOCOL && t.redirected) error.cause = HttpsError::Cause::redirect_off_https;
  // Both the total limit and the minimum rate end as a time-out; only the
  // first runs for the whole limit. The client keeps its own clock, which can
  // end the transfer a fraction of a millisecond before ours says the limit
  // has passed, so the limit is judged with a little slack.
  const auto slack = std::chrono::milliseconds(10) + options.total_limit / 1000;
  // With a limit of 30000 ms the slack is 10 + 30 = 40 ms, so a time-out after 29970 ms counts as
  // the total limit. One after 12000 ms keeps the cause other. A limit of 0 means none to libcurl,
  // hence the test.
  if (rc == CURLE_OPERATION_TIMEDOUT && options.total_limit.count() > 0 && elapsed + slack >= options.total_limit)
    error.cause = HttpsError::Cause::total_limit;
  return std::unexpected(std::move(error));
}

}  // namespace

// Holds the whole body in memory, up to max_bytes. On failure the part already received is
// dropped.
std::expected<std::string, HttpsError> https_get(std::string_view url, const HttpsOptions& options) {
  std::string body;
  Transfer t;
  t.sink = [&](const char* data, std::size_t n) {
    body.append(data, n);
    return true;
  };
  if (auto done = perform(url, options, t); !done) return std::unexpected(done.error());
  return body;
}

std::expected<std::uint64_t, HttpsError> https_get_to_file(std::string_view url, const std::filesystem::path& path,
                                                           const HttpsOptions& options) {
  // Created before the request, so a path that cannot be written fails without any network
  // traffic.
  auto file = create_new_file(path);
  if (!file) {
    return std::unexpected(
        HttpsError{HttpsError::Kind::setup, HttpsError::Cause::other, 0, system_error_text(file.error())});
  }
  Transfer t;
  t.sink = [&](const char* data, std::size_t n) {
    auto written = write_all(file->get(), std::string_view(data, n));
    if (!written) t.sink_error = system_error_text(written.error());
    return written.has_value();
  };
  auto done = perform(url, options, t);
  // The descriptor is closed before the partial file is removed. A failed removal is ignored, so
  // that the caller learns of the transfer's error.
  if (!done) {
    *file = UniqueFd();
    std::error_code ignored;
    std::filesystem::remove(path, ignored);
    return std::unexpected(done.error());
  }
  // Readable by others, as a download is, only once it is whole.
  const auto parent = path.has_parent_path() ? path.parent_path() : std::filesystem::path(".");
  // settle_new_file_mode needs the open folder for its default ACL. Without one, 0644 less a umask
  // of 027 gives 0640. If the mode cannot be settled, the complete download is removed as well.
  UniqueFd folder(::open(parent.c_str(), O_RDONLY | O_DIRECTORY | O_CLOEXEC));
  auto settled = folder ? settle_new_file_mode(file->get(), folder.get(), 0644)
                        : std::unexpected(std::error_code(errno, std::system_category()));
  if (!settled) {
    const std::string cause = system_error_text(settled.error());
    *file = UniqueFd();
    std::error_code ignored;
    std::filesystem::remove(path, ignored);
    return std::unexpected(HttpsError{HttpsError::Kind::setup, HttpsError::Cause::other, 0, cause});
  }
  return t.received;
}

// Passes each chunk on as it arrives and keeps none. The view given to stream.chunk is valid just
// during that call, and false from either callback ends the transfer.
std::expected<void, HttpsError> https_get_streamed(std::string_view url, const HttpsStream& stream,
                                                   const HttpsOptions& options) {
  Transfer t;
  t.head = stream.head;
  t.sink = [&](const char* data, std::size_t n) { return stream.chunk(std::string_view(data, n)); };
  return perform(url, options, t);
}

std::expected<WebAddress, std::string> parse_web_address(std::string_view url) {
  // The parser reads a C string: a NUL would hide what follows it.
  if (url.find('\0') != std::string_view::npos) return std::unexpected(std::string("the address contains a NUL byte"));
  std::unique_ptr<CURLU, UrlDeleter> handle(curl_url());
  if (!handle) return std::unexpected(std::string("the address parser could not be created"));
  const std::string text(url);
  // CURLU_PATH_AS_IS keeps dot segments, so "/a/../b" is answered as written and not as "/b".
  if (CURLUcode rc = curl_url_set(handle.get(), CURLUPART_URL, text.c_str(), CURLU_PATH_AS_IS); rc != CURLUE_OK)
    return std::unexpected(std::string(curl_url_strerror(rc)));
  std::string failure;
  // Reads one part and remembers the first failure, so the calls below can run in a row and be
  // checked once. libcurl allocates the value, so it is copied and then released with curl_free.
  auto part = [&](CURLUPart which, unsigned flags) {
    char* value = nullptr;
    std::string out;
    if (CURLUcode rc = curl_url_get(handle.get(), which, &value, flags); rc != CURLUE_OK) {
      if (failure.empty()) failure = curl_url_strerror(rc);
    } else {
      out = value;
    }
    curl_free(value);
    return out;
  };
  WebAddress address;
  address.scheme = lower_ascii(part(CURLUPART_SCHEME, 0));
  address.host = lower_ascii(part(CURLUPART_HOST, 0));
  // The flag fills in the scheme's usual port when the address names none: an https address gives
  // 443.
  const std::string port = part(CURLUPART_PORT, CURLU_DEFAULT_PORT);
  address.path = part(CURLUPART_PATH, 0);
  if (!failure.empty()) return std::unexpected(failure);
  // The parser has already accepted the port as a number, so the conversion needs no check of its
  // own.
  address.port = std::strtol(port.c_str(), nullptr, 10);
  return address;
}

std::string neoforge_repository_url() {
#ifdef STRANDEL_TEST_SEAMS
  // In test builds a non-empty variable takes the place of the built-in address.
  if (const char* repo = std::getenv("STRANDEL_TEST_NEOFORGE_REPOSITORY"); repo && *repo) return repo;
#endif
  return STRANDEL_NEOFORGE_REPOSITORY;
}

}  // namespace strandel
