#pragma once
// Profile summaries kept in the application cache folder, each with the
// signature of the files whose change can change it. An unchanged profile is
// answered from its cache file without opening any archive; a changed one is
// scanned again and stored under the signature that held while it was built.

#include <compare>
#include <cstdint>
#include <expected>
#include <filesystem>
#include <initializer_list>
#include <optional>
#include <string>
#include <string_view>
#include <vector>

#include "source_profiles/source_profile_summary.hpp"

namespace strandel {

inline constexpr std::string_view kSourceProfileCacheSchema = "orven-strandel-next.source-profile-summary-cache.v5";
inline constexpr std::string_view kSourceProfileCacheFolder = "source-profile-summaries";

struct ProfileFileStamp {
  std::string role;  // "mod", "datapack", "source" or "runtime"
  std::string path;
  std::uint64_t size = 0;
  std::uint64_t modified_nanos = 0;
  std::uint64_t created_nanos = 0;          // 0 without a birth time
  std::optional<std::string> change_token;  // "sha256:..." for "runtime", else "unix:dev:ino:ctime:nanos"
  auto operator<=>(const ProfileFileStamp&) const = default;
};

struct ProfileCollectionStamp {
  std::string role;  // "resourcepack" or "config"
  std::uint64_t entries = 0;
  auto operator<=>(const ProfileCollectionStamp&) const = default;
};

struct ProfileSignature {
  std::string resolved_path;  // canonical path as normalized text
  std::string source_kind;    // "directory" or "file"
  std::vector<ProfileFileStamp> files;
  std::vector<ProfileCollectionStamp> collections;
  bool operator==(const ProfileSignature&) const = default;
};

struct CacheEnvelope {
  std::string schema;
  ProfileSignature signature;
  NativeSourceProfileSummary summary;
};

// The summary of the profile, from the cache when its signature still holds.
// Cache problems never fail it: they go to standard error as
// "QRN source profile cache warning: ..." lines.
std::expected<NativeSourceProfileSummary, std::string> load_or_build(std::string_view profile_path,
                                                                     const std::filesystem::path& cache_folder);

std::expected<ProfileSignature, std::string> profile_signature(const std::filesystem::path& resolved_profile);
std::optional<ProfileFileStamp> file_stamp(std::string_view role, const std::filesystem::path& file);
void append_extension_files(std::vector<ProfileFileStamp>& stamps, std::string_view role,
                            const std::filesystem::path& folder, std::initializer_list<std::string_view> extensions);
// Path text with forward slashes.
std::string normalized_path(const std::filesystem::path& path);

// <cache folder>/<md5 of the signature's resolved path>.json
std::filesystem::path cache_file_path(const std::filesystem::path& cache_folder, const ProfileSignature& signature);
std::expected<void, std::string> persist_cache(const std::filesystem::path& cache_file,
                                               const ProfileSignature& signature,
                                               const NativeSourceProfileSummary& summary);

std::string write_cache_envelope(const CacheEnvelope& envelope);
std::expected<CacheEnvelope, std::string> read_cache_envelope(std::string_view text);

}  // namespace strandel
