#pragma once
// A loopback HTTPS server for tests, on cpp-httplib, with a certificate
// authority and a server certificate for 127.0.0.1 made by the test. Routes
// answer a body (whole, chunked or from a file), a status, a redirect or a
// body that stalls; every request
// is counted.

#include <atomic>
#include <chrono>
#include <cstddef>
#include <filesystem>
#include <map>
#include <memory>
#include <optional>
#include <string>

namespace strandel::testing {

struct HttpsRoute {
  int status = 200;
  std::string body;
  std::string location;  // a redirect's target (status 3xx)
  // Sends this many bytes of the body, then nothing until the server stops.
  std::optional<std::size_t> stall_after;
  // Sends the body in chunks without a Content-Length.
  bool chunked = false;
  // Serves this file's bytes instead of `body`, read as they go out.
  std::filesystem::path file;
  // Sends `body` in pieces of 64 KiB with this pause before each.
  std::chrono::milliseconds pace{0};
  // With `pace`: after the first piece, the rest waits until this is set, so
  // a test sees the download under way however slow the machine.
  std::shared_ptr<std::atomic<bool>> hold;
};

class HttpsServer {
 public:
  // Writes the CA certificate into `folder` and starts listening on 127.0.0.1.
  explicit HttpsServer(const std::filesystem::path& folder);
  ~HttpsServer();
  HttpsServer(const HttpsServer&) = delete;
  HttpsServer& operator=(const HttpsServer&) = delete;

  // "https://127.0.0.1:<port>"
  std::string base_url() const;
  const std::filesystem::path& ca_file() const { return ca_file_; }

  // Paths without a route answer 404.
  void set_route(const std::string& path, HttpsRoute route);
  std::size_t request_count() const;
  std::size_t request_count(const std::string& path) const;

 private:
  struct Impl;
  std::unique_ptr<Impl> impl_;
  std::filesystem::path ca_file_;
};

}  // namespace strandel::testing
