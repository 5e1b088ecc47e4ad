/*
 * Runs a TLS server inside the test process. The constructor makes a CA and a server certificate
 * signed by it, writes the CA out for clients to trust, binds a free port and returns once the
 * listener thread is running. A single GET handler counts the request and copies its route under
 * the mutex, then answers outside the lock in the first mode that fits: file, paced, chunked,
 * whole or stalled. The destructor raises a stop flag before stopping the server, so that waiting
 * responses end and the thread can be joined.
 */
#include "tests/support/https_server.hpp"

#include <httplib.h>
#include <openssl/evp.h>
#include <openssl/pem.h>
#include <openssl/x509.h>
#include <openssl/x509v3.h>

#include <algorithm>
#include <atomic>
#include <fstream>
#include <vector>
#include <optional>
#include <cstdio>
#include <mutex>
#include <stdexcept>
#include <thread>

namespace strandel::testing {

namespace {

struct KeyFree {
  void operator()(EVP_PKEY* k) const { EVP_PKEY_free(k); }
};
struct CertFree {
  void operator()(X509* c) const { X509_free(c); }
};
using Key = std::unique_ptr<EVP_PKEY, KeyFree>;
using Cert = std::unique_ptr<X509, CertFree>;

// The context names both certificates because some values are computed from them: "hash" from the
// subject's public key, "keyid:always" from the issuer's key identifier. Both must therefore be in
// place before the extension is added.
void add_extension(X509* cert, X509* issuer, int nid, const char* value) {
  X509V3_CTX ctx;
  X509V3_set_ctx_nodb(&ctx);
  X509V3_set_ctx(&ctx, issuer, cert, nullptr, nullptr, 0);
  X509_EXTENSION* ext = X509V3_EXT_conf_nid(nullptr, &ctx, nid, value);
  if (!ext) throw std::runtime_error("certificate extension");
  X509_add_ext(cert, ext, -1);
  X509_EXTENSION_free(ext);
}

// With a null issuer and issuer key the certificate names and signs itself, as the CA does;
// otherwise it takes the issuer's name and is signed with the issuer's key.
Cert make_cert(EVP_PKEY* key, const char* common_name, X509* issuer, EVP_PKEY* issuer_key, bool ca, long serial) {
  Cert cert(X509_new());
  // Version numbers count from zero, so 2 means X.509 v3, the version that allows extensions.
  X509_set_version(cert.get(), 2);
  ASN1_INTEGER_set(X509_get_serialNumber(cert.get()), serial);
  X509_gmtime_adj(X509_getm_notBefore(cert.get()), -3600);
  X509_gmtime_adj(X509_getm_notAfter(cert.get()), 86400L * 2);
  X509_set_pubkey(cert.get(), key);
  X509_NAME* name = X509_get_subject_name(cert.get());
  X509_NAME_add_entry_by_txt(name, "CN", MBSTRING_ASC, reinterpret_cast<const unsigned char*>(common_name), -1, -1, 0);
  X509* signer = issuer ? issuer : cert.get();
  X509_set_issuer_name(cert.get(), X509_get_subject_name(signer));
  if (ca) {
    add_extension(cert.get(), signer, NID_basic_constraints, "critical,CA:TRUE");
    add_extension(cert.get(), signer, NID_key_usage, "critical,keyCertSign,cRLSign");
    add_extension(cert.get(), signer, NID_subject_key_identifier, "hash");
  } else {
    add_extension(cert.get(), signer, NID_basic_constraints, "critical,CA:FALSE");
    // Clients match the host against these names, and the IP entry is what lets base_url() verify.
    add_extension(cert.get(), signer, NID_subject_alt_name, "IP:127.0.0.1,DNS:localhost");
    add_extension(cert.get(), signer, NID_ext_key_usage, "serverAuth");
    add_extension(cert.get(), signer, NID_authority_key_identifier, "keyid:always");
  }
  // Signing comes last because the signature covers the fields and extensions set above.
  if (X509_sign(cert.get(), issuer_key ? issuer_key : key, EVP_sha256()) == 0) throw std::runtime_error("sign");
  return cert;
}

}  // namespace

// `mutex` guards routes, counts and total, which the test and the server's threads share.
// `stopping` is atomic because response providers poll it without the lock.
struct HttpsServer::Impl {
  Key ca_key, key;
  Cert ca_cert, cert;
  std::unique_ptr<httplib::SSLServer> server;
  std::thread thread;
  int port = 0;
  std::atomic<bool> stopping{false};
  mutable std::mutex mutex;
  std::map<std::string, HttpsRoute> routes;
  std::map<std::string, std::size_t> counts;
  std::size_t total = 0;
};

HttpsServer::HttpsServer(const std::filesystem::path& folder) : impl_(std::make_unique<Impl>()) {
  impl_->ca_key.reset(EVP_EC_gen("P-256"));
  impl_->key.reset(EVP_EC_gen("P-256"));
  if (!impl_->ca_key || !impl_->key) throw std::runtime_error("key generation");
  impl_->ca_cert = make_cert(impl_->ca_key.get(), "Strandel test CA", nullptr, nullptr, true, 1);
  impl_->cert = make_cert(impl_->key.get(), "127.0.0.1", impl_->ca_cert.get(), impl_->ca_key.get(), false, 2);
  ca_file_ = folder / "test-ca.pem";
  FILE* f = std::fopen(ca_file_.c_str(), "w");
  if (!f) throw std::runtime_error("write CA file");
  PEM_write_X509(f, impl_->ca_cert.get());
  std::fclose(f);

  impl_->server = std::make_unique<httplib::SSLServer>(impl_->cert.get(), impl_->key.get());
  if (!impl_->server->is_valid()) throw std::runtime_error("TLS server setup");
  // The handlers keep this raw pointer; it stays valid because the destructor joins the thread
  // before impl_ is released.
  Impl* impl = impl_.get();
  impl->server->Get(".*", [impl](const httplib::Request& request, httplib::Response& response) {
    HttpsRoute route;
    bool found = false;
    {
      // Paths without a route are counted too. The route is copied so that a slow response neither
      // holds the lock nor sees a later set_route().
      std::lock_guard lock(impl->mutex);
      ++impl->total;
      ++impl->counts[request.path];
      if (auto it = impl->routes.find(request.path); it != impl->routes.end()) {
        route = it->second;
        found = true;
      }
    }
    if (!found) {
      response.status = 404;
      response.set_content("not found", "text/plain");
      return;
    }
    response.status = route.status;
    if (!route.location.empty()) response.set_header("Location", route.location);
    if (!route.file.empty()) {
      // The stream sits in a shared_ptr because the provider must be copyable. Its own read
      // position carries on from call to call, so the offset argument goes unused.
      auto in = std::make_shared<std::ifstream>(route.file, std::ios::binary);
      std::error_code ec;
      const auto size = static_cast<std::size_t>(std::filesystem::file_size(route.file, ec));
      response.set_content_provider(size, "application/octet-stream",
                                    [in](std::size_t, std::size_t length, httplib::DataSink& sink) {
                                      std::vector<char> buffer(std::min<std::size_t>(length, 1u << 16));
                                      in->read(buffer.data(), static_cast<std::streamsize>(buffer.size()));
                                      if (in->gcount() <= 0) return false;
                                      return sink.write(buffer.data(), static_cast<std::size_t>(in->gcount()));
                                    });
      return;
    }
    if (route.pace.count() > 0) {
      auto body = std::make_shared<std::string>(route.body);
      // A body of 150,000 bytes goes out as 65,536, 65,536 and 18,928 bytes, with the pause before
      // each.
      response.set_content_provider(body->size(), "application/octet-stream",
                                    [body, pace = route.pace, hold = route.hold, impl](std::size_t offset, std::size_t,
                                                                                        httplib::DataSink& sink) {
                                      // The first piece has offset 0 and skips this wait. Checking
                                      // `stopping` keeps an unset hold from blocking the
                                      // destructor.
                                      while (offset > 0 && hold && !*hold && !impl->stopping) {
                                        std::this_thread::sleep_for(std::chrono::milliseconds(10));
                                      }
                                      std::this_thread::sleep_for(pace);
                                      std::size_t n = std::min<std::size_t>(body->size() - offset, 1u << 16);
                                      return sink.write(body->data() + offset, n);
                                    });
      return;
    }
    if (route.chunked) {
      auto body = std::make_shared<std::string>(route.body);
      // The provider is called until done() ends the stream: 10,000 bytes take pieces of 4,096,
      // 4,096 and 1,808, then one more call to finish.
      response.set_chunked_content_provider("application/octet-stream",
                                            [body](std::size_t offset, httplib::DataSink& sink) {
                                              if (offset < body->size()) {
                                                std::size_t n = std::min<std::size_t>(body->size() - offset, 4096);
                                                return sink.write(body->data() + offset, n);
                                              }
                                              sink.done();
                                              return true;
                                            });
      return;
    }
    if (!route.stall_after) {
      response.set_content(route.body, "application/octet-stream");
      return;
    }
    auto body = std::make_shared<std::string>(route.body);
    std::size_t head = *route.stall_after;
    // Content-Length announces the whole body though only the first `head` bytes are sent, so the
    // client keeps waiting for the rest.
    response.set_content_provider(body->size(), "application/octet-stream",
                                  [impl, body, head](std::size_t offset, std::size_t, httplib::DataSink& sink) {
                                    if (offset < head) {
                                      sink.write(body->data() + offset, head - offset);
                                      return true;
                                    }
                                    // Stall until the client gives up or the server stops.
                                    for (int i = 0; i < 600 && !impl->stopping; ++i) {
                                      // The wait lasts at most 600 rounds of 50 ms, about 30
                                      // seconds, and then the response is broken off.
                                      if (!sink.is_writable()) return false;
                                      std::this_thread::sleep_for(std::chrono::milliseconds(50));
                                    }
                                    return false;
                                  });
  });
  impl_->port = impl_->server->bind_to_any_port("127.0.0.1");
  if (impl_->port <= 0) throw std::runtime_error("bind");
  impl_->thread = std::thread([impl] { impl->server->listen_after_bind(); });
  while (!impl_->server->is_running()) std::this_thread::sleep_for(std::chrono::milliseconds(2));
}

HttpsServer::~HttpsServer() {
  // The flag goes up first, since join() waits for responses still looping in a hold or a stall.
  impl_->stopping = true;
  impl_->server->stop();
  if (impl_->thread.joinable()) impl_->thread.join();
}

std::string HttpsServer::base_url() const { return "https://127.0.0.1:" + std::to_string(impl_->port); }

// Replaces an earlier route for the path and leaves its count alone; a response already under way
// keeps its copy.
void HttpsServer::set_route(const std::string& path, HttpsRoute route) {
  std::lock_guard lock(impl_->mutex);
  impl_->routes[path] = std::move(route);
}

std::size_t HttpsServer::request_count() const {
  std::lock_guard lock(impl_->mutex);
  return impl_->total;
}

std::size_t HttpsServer::request_count(const std::string& path) const {
  std::lock_guard lock(impl_->mutex);
  auto it = impl_->counts.find(path);
  return it == impl_->counts.end() ? 0 : it->second;
}

}  // namespace strandel::testing
