/*
 * Builds update releases in memory and serves them with signatures. Data flows from the payloads
 * to the package manifest, into the archive, and from the archive's size and hash into the release
 * manifest. publish() runs the whole chain, while the separate steps let a test replace one part,
 * such as the signer or the served bytes.
 */
#include "tests/support/update_channel.hpp"

#include "common/hash.hpp"

namespace strandel::testing {

namespace {

std::string hex_sha256(std::string_view bytes) { return to_hex(sha256(bytes)); }

}  // namespace

ordered_json package_manifest(std::string_view version, std::string_view app, std::string_view updater) {
  // Sizes and hashes are taken from the payloads passed in, and the paths must equal the entry
  // names in release_entries, which packs the same bytes.
  return ordered_json{
      {"schema", "vqk.qrn.update-package.v1"},
      {"product", "orven-strandel"},
      {"version", version},
      {"files",
       {{{"path", "payload/orven_strandel_next"}, {"size", app.size()}, {"sha256", hex_sha256(app)}},
        {{"path", "payload/strandel_updater"}, {"size", updater.size()}, {"sha256", hex_sha256(updater)}}}},
  };
}

std::vector<ZipEntrySpec> release_entries(std::string_view version, std::string_view app, std::string_view updater) {
  return {{"package.json", package_manifest(version, app, updater).dump()},
          {"payload/orven_strandel_next", std::string(app)},
          {"payload/strandel_updater", std::string(updater)}};
}

UpdateChannel::UpdateChannel(const std::filesystem::path& folder)
    : server_(folder), key_(make_minisign_key_pair()) {}

std::string UpdateChannel::archive_path(std::string_view version) const {
  return "/qrn/releases/" + std::string(version) + "/update.qrnupdate";
}

std::vector<std::pair<std::string, std::string>> UpdateChannel::client_env() const {
  return {{"STRANDEL_TEST_CA_FILE", server_.ca_file().string()},
          {"STRANDEL_TEST_UPDATE_CHANNEL", base_url()},
          {"STRANDEL_TEST_UPDATE_PUBLIC_KEY", key_.public_key_text()}};
}

ordered_json UpdateChannel::manifest_for(std::string_view version, std::string_view archive) const {
  // Joined to the server's root address, since archive_path already begins with "/qrn" and
  // base_url() would add it a second time.
  const std::string url = server_.base_url() + archive_path(version);
  return ordered_json{
      {"schema", "vqk.qrn.update-manifest.v1"},
      {"product", "orven-strandel"},
      {"channel", "beta"},
      {"version", version},
      {"publishedAt", "2026-12-01T10:00:00Z"},
      {"minimumUpdaterVersion", "1.0.0"},
      {"releaseNotes", "Faster previews.\nFixes the region export."},
      {"package", {{"url", url}, {"size", archive.size()}, {"sha256", hex_sha256(archive)}, {"signatureUrl", url + ".sig"}}},
  };
}

// The signature is made over exactly the text that is served, so the manifest has to be passed in
// its final serialised form. Another signer gives a signature that the public key in client_env()
// does not match.
void UpdateChannel::publish_manifest(std::string_view text, const MinisignKeyPair* signer) {
  server_.set_route(manifest_path(), {.body = std::string(text)});
  server_.set_route(manifest_path() + ".sig",
                    {.body = channel_signature(minisign_signature_file(signer ? *signer : key_, text))});
}

void UpdateChannel::publish_archive(std::string_view version, std::string_view archive,
                                    const MinisignKeyPair* signer, HttpsRoute route) {
  // A route that brings its own body or file keeps it, while the signature below still covers
  // archive. A test can thus serve bytes that differ from the signed ones.
  if (route.body.empty() && route.file.empty()) route.body = std::string(archive);
  server_.set_route(archive_path(version), std::move(route));
  server_.set_route(archive_path(version) + ".sig",
                    {.body = channel_signature(minisign_signature_file(signer ? *signer : key_, archive))});
}

ordered_json UpdateChannel::publish(std::string_view version, std::string_view app, std::string_view updater) {
  const std::string archive = make_zip(release_entries(version, app, updater));
  publish_archive(version, archive);
  // Must describe the same archive string that was published, because its size and hash go into
  // the manifest. The manifest is routed last, when the archive it points to is already being
  // served.
  ordered_json manifest = manifest_for(version, archive);
  publish_manifest(manifest.dump());
  return manifest;
}

}  // namespace strandel::testing
