#pragma once
// A release channel for update tests: the loopback HTTPS server with the
// channel's addresses, a minisign key made in the test, and releases (package
// manifest, archive, release manifest, signatures) built and published here.

#include <string>
#include <string_view>
#include <utility>
#include <vector>

#include "common/json.hpp"
#include "tests/support/https_server.hpp"
#include "tests/support/minisign_keys.hpp"
#include "tests/support/zip_writer.hpp"

namespace strandel::testing {

inline constexpr std::string_view kNextVersion = "1.0.0-beta.5";

// The package manifest of a release with these two payloads.
ordered_json package_manifest(std::string_view version, std::string_view app, std::string_view updater);
// "package.json" (compact) and the two payloads, as the archive holds them.
std::vector<ZipEntrySpec> release_entries(std::string_view version, std::string_view app, std::string_view updater);

class UpdateChannel {
 public:
  explicit UpdateChannel(const std::filesystem::path& folder);

  HttpsServer& server() { return server_; }
  const MinisignKeyPair& key() const { return key_; }
  std::string base_url() const { return server_.base_url() + "/qrn"; }
  std::string manifest_path() const { return "/qrn/channels/beta/linux-x86_64/latest.json"; }
  std::string archive_path(std::string_view version) const;
  // What the client needs to follow this channel in a test-seam build.
  std::vector<std::pair<std::string, std::string>> client_env() const;

  // The release manifest announcing `archive` at its address, notes and all.
  ordered_json manifest_for(std::string_view version, std::string_view archive) const;
  // Serves the manifest and its signature (by `signer`, the channel's key when null).
  void publish_manifest(std::string_view text, const MinisignKeyPair* signer = nullptr);
  // Serves the archive with `route`'s manner and its signature.
  void publish_archive(std::string_view version, std::string_view archive, const MinisignKeyPair* signer = nullptr,
                       HttpsRoute route = {});
  // The usual release: archive, signatures and manifest. Answers the manifest.
  ordered_json publish(std::string_view version, std::string_view app, std::string_view updater);

 private:
  HttpsServer server_;
  MinisignKeyPair key_;
};

}  // namespace strandel::testing
