#pragma once
// The update formats both programs share: the release manifest the channel
// publishes, the package manifest inside every update archive, and the checks
// that decide whether they and an archive's entry names are acceptable.
// Everything here works on bytes in memory.

#include <cstdint>
#include <expected>
#include <string>
#include <string_view>
#include <vector>

namespace strandel {

inline constexpr std::string_view kUpdateManifestSchema = "vqk.qrn.update-manifest.v1";
inline constexpr std::string_view kUpdatePackageSchema = "vqk.qrn.update-package.v1";
inline constexpr std::string_view kUpdateProduct = "orven-strandel";
inline constexpr std::string_view kUpdateChannel = "beta";
// The two payloads of every package, in swap order.
inline constexpr std::string_view kDesktopPayloadName = "orven_strandel_next";
inline constexpr std::string_view kUpdaterPayloadName = "strandel_updater";

struct UpdateArtifact {
  std::string url;
  std::uint64_t size = 0;
  std::string sha256;
  std::string signature_url;
  bool operator==(const UpdateArtifact&) const = default;
};

struct UpdateManifest {
  std::string schema;
  std::string product;
  std::string channel;
  std::string version;
  std::string published_at;
  std::string minimum_updater_version;
  std::string release_notes;
  UpdateArtifact package;
  bool operator==(const UpdateManifest&) const = default;

  // Reads and checks manifest bytes exactly as downloaded, against the
  // installed version and the trusted release origin ("https://.../releases/").
  static std::expected<UpdateManifest, std::string> parse_and_validate_from(std::string_view bytes,
                                                                           std::string_view installed_version,
                                                                           std::string_view release_origin);
};

struct UpdatePackageFile {
  std::string path;
  std::uint64_t size = 0;
  std::string sha256;
  bool operator==(const UpdatePackageFile&) const = default;
};

struct UpdatePackageManifest {
  std::string schema;
  std::string product;
  std::string version;
  std::vector<UpdatePackageFile> files;
  bool operator==(const UpdatePackageManifest&) const = default;

  std::expected<void, std::string> validate(std::string_view expected_version) const;
};

// Shape only (every key, no other, none twice, sizes as unsigned 64-bit
// integers); the error is the reader's text, which callers prefix.
std::expected<UpdateManifest, std::string> read_update_manifest(std::string_view bytes);
std::expected<UpdatePackageManifest, std::string> read_update_package_manifest(std::string_view bytes);

// Compact, keys in declaration order: the form handed to the page.
std::expected<std::string, std::string> write_update_manifest(const UpdateManifest& manifest);
// Pretty (two-space indent, no final line feed): the staged "package.json".
std::expected<std::string, std::string> write_update_package_manifest(const UpdatePackageManifest& manifest);

std::expected<void, std::string> validate_archive_path(std::string_view path);

// 64 ASCII hexadecimal digits, either case.
bool is_sha256_hex(std::string_view text);
// Equal digests, whatever the letter case of their hexadecimal digits.
bool same_sha256_hex(std::string_view a, std::string_view b);

}  // namespace strandel
