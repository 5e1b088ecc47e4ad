/*
 * Puts a compare-and-store step around the profile scan. load_or_build resolves the path, takes a
 * signature made mostly of file metadata, and looks for a stored JSON envelope whose schema and
 * signature both match. Failing that, it runs build_source_profile_summary and takes the signature
 * again to learn whether the profile held still meanwhile. Envelopes are written and read by
 * mirrored functions, so a field added on one side must be added on the other. Calls share no
 * state in memory, just the files in the cache folder.
 */
#include "source_profiles/source_profile_cache.hpp"

#include <fcntl.h>
#include <sys/stat.h>
#include <sys/sysmacros.h>
#include <unistd.h>

#include <algorithm>
#include <cerrno>
#include <cstdio>
#include <cstdlib>
#include <limits>

#include <fmt/format.h>

#include "common/hash.hpp"
#include "platform/archives/mod_files.hpp"
#include "platform/files.hpp"
#include "vanilla_data/file_access.hpp"
#include "vanilla_data/path_text.hpp"
#include "source_profiles/profile_paths.hpp"
#include "source_profiles/source_profile_scan.hpp"

namespace strandel {

namespace fs = std::filesystem;

namespace {

// 64 MiB, or 67,108,864 bytes: the limit passed on when a cache file is read, which happens in one
// piece before it is parsed.
constexpr std::size_t kMaxCacheFileBytes = 64u << 20;
constexpr std::string_view kWarningPrefix = "QRN source profile cache warning: ";

void warn(std::string_view message) {
  // One write, so that the line stays whole beside other threads' output.
  std::string line = std::string(kWarningPrefix) + std::string(message) + "\n";
  std::string_view rest = line;
  while (!rest.empty()) {
    // The system may take just part of the line, so the loop carries on with what is left. An
    // interrupted call is repeated; another error, or a write of nothing, drops the rest, because
    // a warning must not fail its caller.
    ssize_t put = ::write(STDERR_FILENO, rest.data(), rest.size());
    if (put < 0 && errno == EINTR) continue;
    if (put <= 0) return;
    rest.remove_prefix(static_cast<std::size_t>(put));
  }
}

// Joins seconds and nanoseconds into one unsigned number that never wraps: times before 1970
// become 0, times too large become the maximum. 2 s and 5 ns give 2000000005.
std::uint64_t nanos_since_epoch(std::int64_t seconds, std::uint32_t nanos) {
  if (seconds < 0) return 0;
  constexpr std::uint64_t max = std::numeric_limits<std::uint64_t>::max();
  const auto s = static_cast<std::uint64_t>(seconds);
  // Dividing the limit keeps the test itself from overflowing. 18446744073 s still fits with
  // 709551615 ns; one nanosecond more brings the quotient down to 18446744072, so the result is
  // clamped.
  if (s > (max - nanos) / 1'000'000'000u) return max;
  return s * 1'000'000'000u + nanos;
}

// Hashes in pieces of 16 KiB, so memory use doesn't grow with the file. A failed open or read
// gives no digest at all rather than one of the bytes read so far; an empty file still gets a
// digest.
std::optional<std::string> content_digest(const fs::path& file) {
  auto fd = open_read_only(file);
  if (!fd) return std::nullopt;
  Sha256Stream digest;
  char buffer[16384];
  while (true) {
    ssize_t got = ::read(fd->get(), buffer, sizeof buffer);
    if (got < 0) {
      if (errno == EINTR) continue;
      return std::nullopt;
    }
    if (got == 0) break;
    digest.update(std::string_view(buffer, static_cast<std::size_t>(got)));
  }
  return "sha256:" + to_hex(digest.finish());
}


// Uses the scan's own lookup, so the signature watches the very file the runtime identity is read
// from. Without such a file nothing is added, and its later appearance therefore changes the
// signature.
void append_runtime_stamp(std::vector<ProfileFileStamp>& files, const fs::path& profile) {
  if (auto component_file = runtime_identity_path(profile))
    if (auto stamp = file_stamp("runtime", *component_file)) files.push_back(std::move(*stamp));
}

// Signatures are compared as whole vectors, so their lists need one fixed order that doesn't
// depend on how a folder was listed. Sorting must come first, since std::unique drops just
// neighbouring equals.
template <class T>
void sort_unique(std::vector<T>& items) {
  std::sort(items.begin(), items.end());
  items.erase(std::unique(items.begin(), items.end()), items.end());
}

// The keys here must stay the same as the name lists in read_signature, read_file_stamp and
// read_collection_stamp, or stored files stop being readable and each lookup becomes a miss.
ordered_json signature_json(const ProfileSignature& signature) {
  ordered_json files = ordered_json::array();
  for (const auto& f : signature.files) {
    ordered_json stamp = ordered_json::object();
    stamp["role"] = f.role;
    stamp["path"] = f.path;
    stamp["size"] = f.size;
    stamp["modifiedNanos"] = f.modified_nanos;
    stamp["createdNanos"] = f.created_nanos;
    // A stamp without a token is written as null, which read_file_stamp turns back into an empty
    // optional, so the stamp compares equal after a round trip.
    stamp["changeToken"] = f.change_token ? ordered_json(*f.change_token) : ordered_json();
    files.push_back(std::move(stamp));
  }
  ordered_json collections = ordered_json::array();
  for (const auto& c : signature.collections) {
    ordered_json stamp = ordered_json::object();
    stamp["role"] = c.role;
    stamp["entries"] = c.entries;
    collections.push_back(std::move(stamp));
  }
  ordered_json out = ordered_json::object();
  out["resolvedPath"] = signature.resolved_path;
  out["sourceKind"] = signature.source_kind;
  out["files"] = std::move(files);
  out["collections"] = std::move(collections);
  return out;
}

std::expected<ProfileFileStamp, std::string> read_file_stamp(const RecordValue& value) {
  static constexpr std::array<std::string_view, 6> names{"role",         "path",         "size",
                                                         "modifiedNanos", "createdNanos", "changeToken"};
  // Bit 5 of the mask stands for changeToken, the name at index 5, which may be left out; the code
  // below accordingly checks f[5] before using it.
  auto fields = record_fields(value, "struct ProfileFileStamp", names, 1u << 5);
  if (!fields) return std::unexpected(fields.error());
  const auto& f = *fields;
  ProfileFileStamp stamp;
  std::string error;
  // The chain stops at the first field that fails, so error describes that one. The token is
  // emplaced only after the missing and null cases are ruled out; otherwise a null would come back
  // as an empty string and never match a fresh stamp.
  const bool read =
      record_read(*f[0], record_string, stamp.role, error) && record_read(*f[1], record_string, stamp.path, error) &&
      record_read(*f[2], record_u64, stamp.size, error) &&
      record_read(*f[3], record_u64, stamp.modified_nanos, error) &&
      record_read(*f[4], record_u64, stamp.created_nanos, error) &&
      (!f[5] || f[5]->kind == RecordValue::Kind::null ||
       record_read(*f[5], record_string, stamp.change_token.emplace(), error));
  if (!read) return std::unexpected(error);
  return stamp;
}

std::expected<ProfileCollectionStamp, std::string> read_collection_stamp(const RecordValue& value) {
  static constexpr std::array<std::string_view, 2> names{"role", "entries"};
  auto fields = record_fields(value, "struct ProfileCollectionStamp", names);
  if (!fields) return std::unexpected(fields.error());
  ProfileCollectionStamp stamp;
  std::string error;
  if (!record_read(*(*fields)[0], record_string, stamp.role, error) ||
      !record_read(*(*fields)[1], record_u64, stamp.entries, error))
    return std::unexpected(error);
  return stamp;
}

std::expected<ProfileSignature, std::string> read_signature(const RecordValue& value) {
  static constexpr std::array<std::string_view, 4> names{"resolvedPath", "sourceKind", "files", "collections"};
  auto fields = record_fields(value, "struct ProfileSignature", names);
  if (!fields) return std::unexpected(fields.error());
  const auto& f = *fields;
  ProfileSignature signature;
  std::string error;
  // record_list applies the stamp reader to the list's elements; the lambda gives it the
  // one-argument shape that record_read is handed for the other fields.
  auto files = [](const RecordValue& v) { return record_list(v, read_file_stamp); };
  auto collections = [](const RecordValue& v) { return record_list(v, read_collection_stamp); };
  const bool read = record_read(*f[0], record_string, signature.resolved_path, error) &&
                    record_read(*f[1], record_string, signature.source_kind, error) &&
                    record_read(*f[2], files, signature.files, error) &&
                    record_read(*f[3], collections, signature.collections, error);
  if (!read) return std::unexpected(error);
  return signature;
}

// Folds a missing, unreadable, badly encoded or malformed file into the same empty answer.
// load_or_build treats that as a plain miss and scans, so a damaged cache file costs time but
// doesn't produce an error.
std::optional<CacheEnvelope> read_cache_file(const fs::path& cache_file) {
  auto text = read_file_bytes(cache_file, kMaxCacheFileBytes);
  if (!text || !is_valid_utf8(*text)) return std::nullopt;
  auto envelope = read_cache_envelope(*text);
  if (!envelope) return std::nullopt;
  return std::move(*envelope);
}

// The summary is already built when this runs, so a failure to store it is just reported and the
// caller still returns its result.
void persist_or_warn(const fs::path& cache_file, const ProfileSignature& signature,
                     const NativeSourceProfileSummary& summary) {
  if (auto stored = persist_cache(cache_file, signature, summary); !stored) warn(stored.error());
}

}  // namespace

std::string normalized_path(const fs::path& path) { return normalized_path_text(path); }

// Stamps one file from its metadata, following symbolic links to the target. Empty when the file
// can't be queried, for instance because it vanished after it was listed; callers then leave it
// out.
std::optional<ProfileFileStamp> file_stamp(std::string_view role, const fs::path& file) {
  struct statx stx;
  if (::statx(AT_FDCWD, file.c_str(), 0, STATX_BASIC_STATS | STATX_BTIME, &stx) != 0) return std::nullopt;
  ProfileFileStamp stamp;
  stamp.role = std::string(role);
  stamp.path = normalized_path(file);
  stamp.size = stx.stx_size;
  stamp.modified_nanos = nanos_since_epoch(stx.stx_mtime.tv_sec, stx.stx_mtime.tv_nsec);
  // The returned mask tells whether the filesystem supplied a birth time. Without that bit the
  // field can't be relied on, so 0 is stored.
  stamp.created_nanos =
      (stx.stx_mask & STATX_BTIME) ? nanos_since_epoch(stx.stx_btime.tv_sec, stx.stx_btime.tv_nsec) : 0;
  // The runtime file is hashed, so an edit that keeps its size and times still shows. If hashing
  // fails the stamp is kept without a token.
  if (role == "runtime") {
    stamp.change_token = content_digest(file);
  } else {
    // Other files aren't opened here. Inode and change time reveal a replaced file, or one whose
    // modification time was set back. Device 8:1, inode 77, changed at 1700000000 s and 5 ns gives
    // "unix:2049:77:1700000000:5".
    const std::uint64_t device = makedev(stx.stx_dev_major, stx.stx_dev_minor);
    stamp.change_token = fmt::format("unix:{}:{}:{}:{}", device, stx.stx_ino, stx.stx_ctime.tv_sec,
                                     static_cast<std::int64_t>(stx.stx_ctime.tv_nsec));
  }
  return stamp;
}

void append_extension_files(std::vector<ProfileFileStamp>& stamps, std::string_view role, const fs::path& folder,
                            std::initializer_list<std::string_view> extensions) {
  for (const auto& file : collect_files_with_extensions(folder, extensions))
    if (auto stamp = file_stamp(role, file)) stamps.push_back(std::move(*stamp));
}

std::expected<ProfileSignature, std::string> profile_signature(const fs::path& resolved_profile) {
  if (!path_exists(resolved_profile)) return std::unexpected(missing_profile_text(resolved_profile));
  // Resolving links first lets different spellings of one profile end in the same signature and
  // cache file. If that fails, the path is used as given.
  const fs::path canonical = real_path(resolved_profile).value_or(resolved_profile);
  ProfileSignature signature;
  if (path_is_directory(canonical)) {
    // Every entry named like a mod, strays too: one that comes, goes or is
    // mended changes what the summary counts and names as skipped.
    for (const auto& entry : mod_named_entries(selected_or_child_dir(canonical, "mods")))
      if (auto stamp = file_stamp("mod", entry)) signature.files.push_back(std::move(*stamp));
    append_extension_files(signature.files, "datapack", selected_or_child_dir(canonical, "datapacks"), {"zip"});
    // Packs go in as a number, as the summary carries just their count: swapping one zip for
    // another leaves the signature equal, adding one doesn't.
    std::uint64_t resource_packs = 0;
    for (const auto& file : directory_files(selected_or_child_dir(canonical, "resourcepacks")))
      if (has_extension_ignoring_case(file, {"zip"})) ++resource_packs;
    signature.collections.push_back({"resourcepack", resource_packs});
    signature.collections.push_back({"config", count_folder_entries(selected_or_child_dir(canonical, "config"), false)});
    append_runtime_stamp(signature.files, canonical);
  } else {
    // For a single file the runtime stamp is added only if the file itself could be stamped;
    // otherwise the file list stays empty.
    if (auto stamp = file_stamp("source", canonical)) {
      signature.files.push_back(std::move(*stamp));
      append_runtime_stamp(signature.files, canonical);
    }
  }
  // Must run before the signature is compared or written, as equality looks at the elements in
  // order.
  sort_unique(signature.files);
  sort_unique(signature.collections);
  signature.resolved_path = normalized_path(canonical);
  signature.source_kind = path_is_directory(canonical) ? "directory" : "file";
  return signature;
}

// Named after the path alone, not the stamps, so a changed profile replaces its old entry instead
// of adding another file.
fs::path cache_file_path(const fs::path& cache_folder, const ProfileSignature& signature) {
  return cache_folder / (to_hex(md5(signature.resolved_path)) + ".json");
}

// May throw while encoding, which is why persist_cache calls it inside a try block.
std::string write_cache_envelope(const CacheEnvelope& envelope) {
  ordered_json out = ordered_json::object();
  out["schema"] = envelope.schema;
  out["signature"] = signature_json(envelope.signature);
  out["summary"] = source_profile_summary_json(envelope.summary);
  return dump_compact(out);
}

// Checks the shape but not the schema's value; load_or_build compares that with
// kSourceProfileCacheSchema. An envelope from another schema can thus be read here and still be
// refused there.
std::expected<CacheEnvelope, std::string> read_cache_envelope(std::string_view text) {
  auto value = parse_record_json(text);
  if (!value) return std::unexpected(value.error());
  static constexpr std::array<std::string_view, 3> names{"schema", "signature", "summary"};
  auto fields = record_fields(*value, "struct CacheEnvelope", names);
  if (!fields) return std::unexpected(fields.error());
  CacheEnvelope envelope;
  std::string error;
  auto summary = [](const RecordValue& v) { return read_source_profile_summary(v); };
  const bool read = record_read(*(*fields)[0], record_string, envelope.schema, error) &&
                    record_read(*(*fields)[1], read_signature, envelope.signature, error) &&
                    record_read(*(*fields)[2], summary, envelope.summary, error);
  if (!read) return std::unexpected(error);
  return envelope;
}

// Encodes first, then writes a temporary file and renames it into place, so an encoding or write
// failure leaves an existing cache file untouched and readers don't meet a half-written one.
std::expected<void, std::string> persist_cache(const fs::path& cache_file, const ProfileSignature& signature,
                                               const NativeSourceProfileSummary& summary) {
  auto folder = parent_of(cache_file);
  if (!folder) return std::unexpected(std::string("Source profile cache path has no parent directory."));
  // The cache is one of the program's own records: private like the rest.
  if (auto made = create_private_folders(*folder); !made)
    return std::unexpected("Could not create source profile cache directory: " + system_error_text(made.error()));
  std::string encoded;
  try {
    encoded = write_cache_envelope({std::string(kSourceProfileCacheSchema), signature, summary});
  } catch (const std::exception& e) {
    return std::unexpected(std::string("Could not encode source profile cache: ") + e.what());
  }

  // Lies in the cache folder itself because rename can't cross filesystems. Process id and clock
  // keep the names of concurrent writers apart.
  const fs::path temporary =
      *folder / fmt::format(".source-profile-cache-{}-{}.tmp", static_cast<long>(::getpid()), unix_time_nanos());
  auto file = open_own_record(temporary.c_str(), O_WRONLY | O_EXCL);
  if (!file) return std::unexpected("Could not write source profile cache: " + system_error_text(file.error()));
  if (auto written = write_all(file->get(), encoded); !written) {
    ::unlink(temporary.c_str());
    return std::unexpected("Could not write source profile cache: " + system_error_text(written.error()));
  }
  *file = UniqueFd();
  if (path_is_regular_file(cache_file)) ::unlink(cache_file.c_str());
  if (::rename(temporary.c_str(), cache_file.c_str()) != 0) {
    // Saved before the unlink below, which may overwrite errno and so hide the reason for the
    // failed rename.
    const int error = errno;
    ::unlink(temporary.c_str());
    return std::unexpected("Could not publish source profile cache: " + system_error_text(error));
  }
  return {};
}

// Scans at most twice. A missing profile or a failed scan is returned as an error; an unusable
// cache file just leads to a scan.
std::expected<NativeSourceProfileSummary, std::string> load_or_build(std::string_view profile_path,
                                                                     const fs::path& cache_folder) {
  const fs::path resolved = resolve_profile_path(profile_path);
  auto first = profile_signature(resolved);
  if (!first) return std::unexpected(first.error());
  const fs::path cache_file = cache_file_path(cache_folder, *first);

  if (auto stored = read_cache_file(cache_file);
      stored && stored->schema == kSourceProfileCacheSchema && stored->signature == *first)
    return std::move(stored->summary);

  // The resolved path exists, so the scan's own resolution keeps it.
  auto built = build_source_profile_summary(resolved.native());
  if (!built) return std::unexpected(built.error());
  auto second = profile_signature(resolved);
  if (!second) return std::unexpected(second.error());
  // Equal signatures on both sides of the scan mean that no watched change was seen while it ran,
  // so the summary may be stored under that signature.
  if (*second == *first) {
    persist_or_warn(cache_file, *first, *built);
    return built;
  }

  // The profile changed while it was read: build once more.
  auto rebuilt = build_source_profile_summary(resolved.native());
  if (!rebuilt) return std::unexpected(rebuilt.error());
  auto third = profile_signature(resolved);
  if (!third) return std::unexpected(third.error());
  // The rebuild ran between the second and third signatures, so those two are compared; the first
  // no longer matters. If they differ, no signature fits the summary: it is returned but not
  // stored, and the next call scans again.
  if (*third != *second) {
    warn("profile changed twice while its summary was building; result was not cached.");
    return rebuilt;
  }
  persist_or_warn(cache_file, *second, *rebuilt);
  return rebuilt;
}

}  // namespace strandel
