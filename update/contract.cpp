/*
 * Reads, writes and checks the two JSON records of an update: the release manifest and the
 * manifest inside a package. Readers check the shape of a record and the types of its fields,
 * while the meaning is judged separately. For a release manifest both steps run in one call; a
 * package manifest is first read and then validated against the version the caller expects. The
 * checks work on text and values alone and touch neither network nor disk.
 */
#include "update/contract.hpp"

#include <algorithm>
#include <array>

#include "common/json.hpp"
#include "common/record_json.hpp"
#include "common/text.hpp"
#include "platform/https.hpp"
#include "update/version.hpp"

namespace strandel {

namespace {

// The order matters in these lists: the readers below take each field by its position, so moving a
// name means changing the matching index as well.
constexpr std::array<std::string_view, 8> kManifestFields = {
    "schema", "product", "channel", "version", "publishedAt", "minimumUpdaterVersion", "releaseNotes", "package"};
constexpr std::array<std::string_view, 4> kArtifactFields = {"url", "size", "sha256", "signatureUrl"};
constexpr std::array<std::string_view, 4> kPackageFields = {"schema", "product", "version", "files"};
constexpr std::array<std::string_view, 3> kPackageFileFields = {"path", "size", "sha256"};

// The chain stops at the first field that cannot be read, and the error then holds that field's
// message.
std::expected<UpdateArtifact, std::string> read_artifact(const RecordValue& value) {
  auto f = record_exact_fields(value, "struct UpdateArtifact", kArtifactFields);
  if (!f) return std::unexpected(f.error());
  UpdateArtifact out;
  std::string error;
  if (record_read(*(*f)[0], record_string, out.url, error) && record_read(*(*f)[1], record_u64, out.size, error) &&
      record_read(*(*f)[2], record_string, out.sha256, error) &&
      record_read(*(*f)[3], record_string, out.signature_url, error))
    return out;
  return std::unexpected(error);
}

std::expected<UpdatePackageFile, std::string> read_package_file(const RecordValue& value) {
  auto f = record_exact_fields(value, "struct UpdatePackageFile", kPackageFileFields);
  if (!f) return std::unexpected(f.error());
  UpdatePackageFile out;
  std::string error;
  if (record_read(*(*f)[0], record_string, out.path, error) && record_read(*(*f)[1], record_u64, out.size, error) &&
      record_read(*(*f)[2], record_string, out.sha256, error))
    return out;
  return std::unexpected(error);
}

// The JSON library throws when a string is not valid UTF-8; this turns the exception into an error
// value like those of the other functions here.
std::expected<std::string, std::string> encode(const ordered_json& value, int indent) {
  try {
    return value.dump(indent);
  } catch (const std::exception& e) {
    return std::unexpected(std::string(e.what()));
  }
}

// No segment that a server would resolve or split differently from how it
// reads: "." and ".." (also percent-encoded), and no encoded or backslash
// separator inside a segment.
bool plain_path(std::string_view path) {
  // Splits before decoding, so an encoded separator shows up inside its segment: "a%2Fb" decodes
  // to "a/b" and is refused, as is "%2e%2e", which decodes to "..". A segment that cannot be
  // decoded is refused too, while an empty one passes.
  std::size_t start = 0;
  while (start < path.size()) {
    std::size_t end = path.find('/', start);
    if (end == std::string_view::npos) end = path.size();
    auto segment = percent_decode(path.substr(start, end - start));
    if (!segment || *segment == "." || *segment == ".." || segment->find_first_of("/\\") != std::string::npos)
      return false;
    start = end + 1;
  }
  return true;
}

// Compared as parts, not as text: the same scheme, host and port, and a path
// inside the origin's path that nothing in it can lead out of.
bool within_origin(std::string_view url, std::string_view origin) {
  auto address = parse_web_address(url);
  auto base = parse_web_address(origin);
  if (!address || !base) return false;
  if (address->scheme != base->scheme || address->host != base->host || address->port != base->port) return false;
  if (!plain_path(address->path)) return false;
  // The closing slash makes the prefix end at a folder boundary. For an origin path of
  // "/releases", "/releases/a" is inside, but "/releases-old/a" is not.
  std::string folder = base->path;
  if (!folder.ends_with('/')) folder += '/';
  return address->path == base->path || address->path.starts_with(folder);
}

}  // namespace

// Accepts either letter case, so two digests should be compared with same_sha256_hex rather than
// as plain text.
bool is_sha256_hex(std::string_view text) {
  if (text.size() != 64) return false;
  for (char c : text) {
    bool hex = (c >= '0' && c <= '9') || (c >= 'a' && c <= 'f') || (c >= 'A' && c <= 'F');
    if (!hex) return false;
  }
  return true;
}

// The length test must come first, because std::equal reads as many characters from the second
// text as the first one has. Only A to Z are folded, independent of the locale, and neither text
// is checked for being a digest.
bool same_sha256_hex(std::string_view a, std::string_view b) {
  auto lower = [](char c) { return c >= 'A' && c <= 'Z' ? static_cast<char>(c - 'A' + 'a') : c; };
  return a.size() == b.size() && std::equal(a.begin(), a.end(), b.begin(),
                                            [&](char x, char y) { return lower(x) == lower(y); });
}

std::expected<UpdateManifest, std::string> read_update_manifest(std::string_view bytes) {
  auto value = parse_record_json(bytes);
  if (!value) return std::unexpected(value.error());
  auto f = record_exact_fields(*value, "struct UpdateManifest", kManifestFields);
  if (!f) return std::unexpected(f.error());
  UpdateManifest out;
  std::string error;
  // Listed in the order of the first seven manifest fields, so one loop can fill them. The eighth,
  // the package, is an object and has its own reader.
  std::string* texts[] = {&out.schema,       &out.product,
                          &out.channel,      &out.version,
                          &out.published_at, &out.minimum_updater_version,
                          &out.release_notes};
  for (std::size_t i = 0; i < 7; ++i) {
    if (!record_read(*(*f)[i], record_string, *texts[i], error)) return std::unexpected(error);
  }
  if (!record_read(*(*f)[7], read_artifact, out.package, error)) return std::unexpected(error);
  return out;
}

std::expected<UpdatePackageManifest, std::string> read_update_package_manifest(std::string_view bytes) {
  auto value = parse_record_json(bytes);
  if (!value) return std::unexpected(value.error());
  auto f = record_exact_fields(*value, "struct UpdatePackageManifest", kPackageFields);
  if (!f) return std::unexpected(f.error());
  UpdatePackageManifest out;
  std::string error;
  // Binds the element reader to the list reader, giving the one-argument form that the other
  // fields' readers have.
  auto read_files = [](const RecordValue& v) { return record_list(v, read_package_file); };
  if (record_read(*(*f)[0], record_string, out.schema, error) &&
      record_read(*(*f)[1], record_string, out.product, error) &&
      record_read(*(*f)[2], record_string, out.version, error) && record_read(*(*f)[3], read_files, out.files, error))
    return out;
  return std::unexpected(error);
}

// An indent of -1 puts the whole document on one line. The ordered JSON type keeps the fields in
// the order they are added here.
std::expected<std::string, std::string> write_update_manifest(const UpdateManifest& m) {
  ordered_json package = ordered_json::object();
  package["url"] = m.package.url;
  package["size"] = m.package.size;
  package["sha256"] = m.package.sha256;
  package["signatureUrl"] = m.package.signature_url;
  ordered_json doc = ordered_json::object();
  doc["schema"] = m.schema;
  doc["product"] = m.product;
  doc["channel"] = m.channel;
  doc["version"] = m.version;
  doc["publishedAt"] = m.published_at;
  doc["minimumUpdaterVersion"] = m.minimum_updater_version;
  doc["releaseNotes"] = m.release_notes;
  doc["package"] = std::move(package);
  return encode(doc, -1);
}

std::expected<std::string, std::string> write_update_package_manifest(const UpdatePackageManifest& m) {
  ordered_json files = ordered_json::array();
  for (const auto& file : m.files) {
    ordered_json entry = ordered_json::object();
    entry["path"] = file.path;
    entry["size"] = file.size;
    entry["sha256"] = file.sha256;
    files.push_back(std::move(entry));
  }
  ordered_json doc = ordered_json::object();
  doc["schema"] = m.schema;
  doc["product"] = m.product;
  doc["version"] = m.version;
  doc["files"] = std::move(files);
  // Indented by two spaces, unlike the single-line release manifest.
  return encode(doc, 2);
}

// Checks run from the general to the specific, and the first failure is returned. Schema, product
// and channel are settled before any version is interpreted, and the artifact is examined last.
// The caller must have verified the bytes, as no signature is looked at here.
std::expected<UpdateManifest, std::string> UpdateManifest::parse_and_validate_from(std::string_view bytes,
                                                                                   std::string_view installed_version,
                                                                                   std::string_view release_origin) {
  auto manifest = read_update_manifest(bytes);
  if (!manifest) return std::unexpected("Invalid update manifest JSON: " + manifest.error());
  if (manifest->schema != kUpdateManifestSchema || manifest->product != kUpdateProduct ||
      manifest->channel != kUpdateChannel)
    return std::unexpected(std::string("Update manifest identity is not accepted"));
  auto version = parse_semantic_version(manifest->version);
  if (!version) return std::unexpected("Invalid update version: " + version.error());
  auto installed = parse_semantic_version(installed_version);
  if (!installed) return std::unexpected("Invalid installed version: " + installed.error());
  // An equal version is refused as well: with 1.4.0 installed, only something above 1.4.0 passes.
  // The check_for_update command searches for part of this message to tell "up to date" from a
  // failure, so the wording has to change in both places.
  if (compare_versions(*version, *installed) != std::strong_ordering::greater)
    return std::unexpected(std::string("Update manifest does not describe a newer version"));
  // Only tests that the version is readable; fetch_signed_manifest compares it with the running
  // updater.
  if (auto minimum = parse_semantic_version(manifest->minimum_updater_version); !minimum)
    return std::unexpected("Invalid minimum updater version: " + minimum.error());
  if (manifest->package.size == 0 || !is_sha256_hex(manifest->package.sha256))
    return std::unexpected(std::string("Update package size or SHA-256 is invalid"));
  // The signature address is held to the same origin as the package, so neither can point to
  // another host or folder.
  if (!within_origin(manifest->package.url, release_origin) ||
      !within_origin(manifest->package.signature_url, release_origin))
    return std::unexpected(std::string("Update artifact URL is outside the trusted release origin"));
  return manifest;
}

std::expected<void, std::string> UpdatePackageManifest::validate(std::string_view expected_version) const {
  if (schema != kUpdatePackageSchema || product != kUpdateProduct || version != expected_version)
    return std::unexpected(std::string("Update package identity is not accepted"));
  // Together with the search below, this count rules out extra and duplicate entries: if both
  // entries named the same payload, the other name would not be found.
  if (files.size() != 2) return std::unexpected(std::string("Update package must contain exactly two payload files"));
  for (auto name : {kDesktopPayloadName, kUpdaterPayloadName}) {
    const std::string wanted = "payload/" + std::string(name);
    const UpdatePackageFile* found = nullptr;
    for (const auto& file : files) {
      if (file.path == wanted) {
        found = &file;
        break;
      }
    }
    if (!found) return std::unexpected("Update package is missing " + wanted);
    // Checks only that the recorded size and digest are well formed; the payload itself is not
    // read here.
    if (found->size == 0 || !is_sha256_hex(found->sha256))
      return std::unexpected("Invalid metadata for " + found->path);
  }
  return {};
}

// Judges the path purely as text, without resolving it. "payload/x" passes; "/x", "a/../b", "./x"
// and any path with a backslash are refused.
std::expected<void, std::string> validate_archive_path(std::string_view path) {
  if (path.empty() || path.front() == '/') return std::unexpected(std::string("Archive path is empty or absolute"));
  const std::string traversal = "Archive path contains traversal or a platform prefix";
  if (path.find('\\') != std::string_view::npos) return std::unexpected(traversal);
  bool first = true;
  // The bound includes the end of the path, so a trailing slash gives one last empty component.
  // "payload/" is read as "payload" and "", and both are accepted.
  for (std::size_t start = 0; start <= path.size();) {
    auto slash = path.find('/', start);
    auto component = path.substr(start, slash == std::string_view::npos ? std::string_view::npos : slash - start);
    // "." counts only as the first component, as in ./payload/x.
    if (component == ".." || (first && component == ".")) return std::unexpected(traversal);
    first = false;
    if (slash == std::string_view::npos) break;
    start = slash + 1;
  }
  return {};
}

}  // namespace strandel
