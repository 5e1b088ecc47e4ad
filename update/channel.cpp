/*
 * Fetches the signed release manifest and streams update packages to disk, turning each failure
 * into a sentence that can be shown to the user. Manifest bytes are verified against their
 * signature before they are parsed, and the result then passes the identity, version and origin
 * checks, the replay check and the minimum updater version. The replay check depends on the
 * settings document, which carries the newest release seen from one run to the next. A download is
 * held to the size its caller passes, both before the transfer and while it runs.
 */
#include "update/service.hpp"

#include <fcntl.h>
#include <sys/statvfs.h>
#include <unistd.h>

#include <algorithm>
#include <cerrno>
#include <chrono>
#include <cstdlib>
#include <limits>

#include "common/identity.hpp"
#include "platform/files.hpp"
#include "platform/https.hpp"
#include "platform/settings_document.hpp"
#include "platform/system_error.hpp"
#include "update/security.hpp"
#include "update/version.hpp"

#ifndef STRANDEL_UPDATE_CHANNEL
#define STRANDEL_UPDATE_CHANNEL "https://updates.orven-strandel.org/qrn"
#endif
#ifndef STRANDEL_UPDATE_PUBLIC_KEY
#define STRANDEL_UPDATE_PUBLIC_KEY ""
#endif

namespace strandel {

namespace {

using namespace std::chrono_literals;

// Both caps are in bytes: 1 MiB for the manifest and 64 KiB for a signature.
constexpr std::size_t kManifestCap = 1u << 20;
constexpr std::size_t kSignatureCap = 64u << 10;
constexpr std::uint64_t kMaxPackageSize = 536870912;
constexpr std::uint64_t kFreeSpaceMargin = 67108864;
// The slowest an archive may arrive, and the longest its download may take.
constexpr std::uint64_t kMinimumRate = 1024;
constexpr auto kRateWindow = 60s;
constexpr auto kLongestDownload = 3600s;

// The environment is consulted only in builds with the test seams, and an unset or empty variable
// falls back to the built-in value.
std::string build_setting(const char* test_variable, const char* built_in) {
#ifdef STRANDEL_TEST_SEAMS
  if (const char* value = std::getenv(test_variable); value && *value) return value;
#else
  (void)test_variable;
#endif
  return built_in;
}

// Manifest and signatures are small: a stalled server must not hold a check.
HttpsOptions small_document(std::size_t cap) {
  HttpsOptions options;
  options.connect_limit = 15s;
  options.total_limit = 60s;
  options.max_bytes = cap;
  return options;
}

// Message openings for the three stages at which a request can fail. They are views, so the texts
// must outlive the call; the callers here pass literals.
struct RequestTexts {
  std::string_view send, status, read;
};

// The redirect cause is tested before the kind because it has a complete sentence of its own,
// without the client's detail. An unreachable server leaves the switch and gets the "send"
// opening.
std::string request_error(const HttpsError& error, const RequestTexts& texts) {
  if (error.cause == HttpsError::Cause::redirect_off_https)
    return "The update server redirected to an unencrypted address; the update was not downloaded.";
  switch (error.kind) {
    case HttpsError::Kind::setup: return "Cannot initialize update client: " + error.message;
    case HttpsError::Kind::status: return std::string(texts.status) + error.message;
    case HttpsError::Kind::body: return std::string(texts.read) + error.message;
    case HttpsError::Kind::unreachable: break;
  }
  return std::string(texts.send) + error.message;
}

// At the slowest accepted rate, bounded below by the window the rate is
// judged over; test-seam builds may set it with
// STRANDEL_TEST_UPDATE_DOWNLOAD_LIMIT_MS.
std::chrono::milliseconds download_ceiling(std::uint64_t size) {
#ifdef STRANDEL_TEST_SEAMS
  if (const char* value = std::getenv("STRANDEL_TEST_UPDATE_DOWNLOAD_LIMIT_MS"); value && *value)
    return std::chrono::milliseconds(std::strtoll(value, nullptr, 10));
#endif
  // At 1024 bytes a second, a 10 KiB archive would get 10 s and is raised to 60 s, 1 MiB gets 1024
  // s, and anything from 3,686,400 bytes up gets the full hour.
  const std::chrono::seconds at_slowest(size / kMinimumRate);
  return std::clamp<std::chrono::milliseconds>(at_slowest, kRateWindow, kLongestDownload);
}

// Rounds up, so the text never names less time than the limit: 90,500 ms gives "91 seconds" and
// 1,024,000 ms gives "18 minutes". Minutes start at two, which is why they need no singular form.
std::string duration_words(std::chrono::milliseconds limit) {
  const auto count = limit.count();
  if (count < 120'000) {
    const auto seconds = (count + 999) / 1000;
    return std::to_string(seconds) + (seconds == 1 ? " second" : " seconds");
  }
  return std::to_string((count + 59'999) / 60'000) + " minutes";
}

std::expected<std::string, std::string> get_document(const std::string& url, std::size_t cap,
                                                     const RequestTexts& texts) {
  auto body = https_get(url, small_document(cap));
  if (!body) return std::unexpected(request_error(body.error(), texts));
  return std::move(*body);
}

// A signed manifest stays valid for ever: refuse one older than the newest
// release a verified manifest has shown, and remember a newer one.
std::expected<void, std::string> check_release_not_replayed(const AppFolders& folders, const UpdateManifest& manifest) {
  // Parsed before the settings are opened, so an unreadable offered version leaves them untouched.
  auto offered = parse_semantic_version(manifest.version);
  if (!offered) return std::unexpected("Invalid update version: " + offered.error());
  // The callback returns true once it has changed the document, false when it leaves it as it was,
  // and an error to refuse the release.
  return change_settings_document(folders, [&](json* document) -> std::expected<bool, std::string> {
    // A settings file the page has yet to recover remembers nothing.
    if (!document) return false;
    auto seen = document->find(kNewestReleaseMember);
    if (seen != document->end() && seen->is_object()) {
      auto version = seen->find("version");
      // A member that does not read as a version is replaced.
      if (version != seen->end() && version->is_string()) {
        const std::string text = version->get<std::string>();
        if (auto newest = parse_semantic_version(text)) {
          // With 1.4.0 remembered, 1.3.9 is refused, 1.4.0 passes without a change, and 1.5.0
          // falls through to replace the stored entry.
          const auto order = compare_versions(*offered, *newest);
          if (order == std::strong_ordering::less)
            return std::unexpected("The release channel offered an older release (" + manifest.version +
                                   ") than one it offered before (" + text + "); it may be replayed.");
          if (order == std::strong_ordering::equal) return false;
        }
      }
    }
    (*document)[std::string(kNewestReleaseMember)] =
        json{{"version", manifest.version}, {"publishedAt", manifest.published_at}};
    return true;
  });
}

}  // namespace

// The base address is expected without a trailing slash, since both paths add their own. The
// release origin is what the package and signature addresses of a manifest are later compared
// with.
UpdateSource update_source() {
  const std::string base = build_setting("STRANDEL_TEST_UPDATE_CHANNEL", STRANDEL_UPDATE_CHANNEL);
  return UpdateSource{
      .manifest_url = base + "/channels/" + std::string(kUpdateChannel) + "/linux-x86_64/latest.json",
      .release_origin = base + "/releases/",
      .public_key = build_setting("STRANDEL_TEST_UPDATE_PUBLIC_KEY", STRANDEL_UPDATE_PUBLIC_KEY),
      .https_only = true,
  };
}

std::expected<UpdateManifest, std::string> fetch_signed_manifest(const AppFolders& folders) {
  const UpdateSource source = update_source();
  // The raw bytes are kept because the signature covers them exactly; a parsed and rewritten
  // manifest would no longer match.
  auto bytes = get_document(source.manifest_url, kManifestCap,
                            {"Cannot fetch update manifest: ", "Update manifest request failed: ",
                             "Cannot read update manifest: "});
  if (!bytes) return std::unexpected(bytes.error());
  auto signature = get_document(source.manifest_url + ".sig", kSignatureCap,
                                {"Cannot fetch update manifest signature: ", "Update signature request failed: ",
                                 "Cannot read update manifest signature: "});
  if (!signature) return std::unexpected(signature.error());
  // Must stay ahead of the parse, so that no field of an unverified manifest is acted upon.
  if (auto verified = verify_minisign_with_key(*bytes, *signature, source.public_key); !verified)
    return std::unexpected(verified.error());
  auto manifest = UpdateManifest::parse_and_validate_from(*bytes, identity::kVersion, source.release_origin);
  if (!manifest) return std::unexpected(manifest.error());
  // Runs after verification, so an unsigned manifest cannot raise the remembered version. It also
  // runs before the updater check below, so a release that needs a newer updater is remembered all
  // the same.
  if (auto fresh = check_release_not_replayed(folders, *manifest); !fresh) return std::unexpected(fresh.error());
  auto minimum = parse_semantic_version(manifest->minimum_updater_version);
  auto updater = parse_semantic_version(identity::kUpdaterVersion);
  if (!minimum) return std::unexpected(minimum.error());
  if (!updater) return std::unexpected(updater.error());
  if (compare_versions(*minimum, *updater) == std::strong_ordering::greater)
    return std::unexpected(std::string("This update requires a newer bootstrap updater"));
  return manifest;
}

// Only fetches the signature text; comparing it with the package is left to the caller.
std::expected<std::string, std::string> fetch_package_signature(std::string_view url) {
  return get_document(std::string(url), kSignatureCap,
                      {"Cannot download package signature: ", "Package signature request failed: ",
                       "Cannot read package signature: "});
}

// Writes the package to a file that must not exist yet and reports success only once all bytes are
// synced. The progress callback receives the running total, not the length of the latest chunk. A
// failed transfer leaves the partly written file in place.
std::expected<void, std::string> download_to(std::string_view url, std::uint64_t size,
                                             const std::filesystem::path& archive,
                                             const std::function<void(std::uint64_t)>& on_chunk) {
  if (size < 1 || size > kMaxPackageSize)
    return std::unexpected(std::string("Update package size is outside the accepted range"));
  // A bare file name has no parent path, and statvfs needs a folder to look at.
  std::filesystem::path folder = archive.has_parent_path() ? archive.parent_path() : std::filesystem::path(".");
  struct statvfs fs {};
  if (::statvfs(folder.c_str(), &fs) != 0)
    return std::unexpected("Cannot check free disk space: " + system_error_text(errno));
  // Counts the blocks open to unprivileged users, not all free ones. The test below asks for twice
  // the package plus 64 MiB, so a 100 MiB package needs 264 MiB.
  const std::uint64_t available = static_cast<std::uint64_t>(fs.f_bavail) * fs.f_frsize;
  // size is at most 512 MiB, so this cannot overflow.
  if (available < 2 * size + kFreeSpaceMargin)
    return std::unexpected(std::string("Not enough free disk space for update and rollback"));

  UniqueFd file;
  std::uint64_t received = 0;
  // The stream callbacks can only answer false, so they leave their reason here. These locals are
  // captured by reference and have to outlive the transfer.
  std::optional<std::string> refusal;
  HttpsStream stream;
  // A response without a declared length is accepted, since the chunks are counted anyway.
  // Creating the file here rather than earlier means a request that never gets this far leaves no
  // file behind.
  stream.head = [&](std::optional<std::uint64_t> declared) {
    if (declared && *declared != size) {
      refusal = "Update server reported an unexpected package length";
      return false;
    }
    // O_EXCL makes an existing file an error instead of something to overwrite.
    auto created = open_own_record(archive.c_str(), O_WRONLY | O_EXCL);
    if (!created) {
      refusal = "Cannot create staged package: " + system_error_text(created.error());
      return false;
    }
    file = std::move(*created);
    return true;
  };
  stream.chunk = [&](std::string_view chunk) {
    // Counted before writing, so a chunk that would pass the expected size is refused whole and
    // never reaches the file.
    received += chunk.size();
    if (received > size) {
      refusal = "Update download exceeded its signed size";
      return false;
    }
    if (auto written = write_all(file.get(), chunk); !written) {
      refusal = "Cannot write staged package: " + system_error_text(written.error());
      return false;
    }
    on_chunk(received);
    return true;
  };
  HttpsOptions options;
  options.connect_limit = 15s;
  // A stalled server ends it within the window, and one that trickles just
  // above the rate ends at the ceiling instead of holding an install for days.
  options.min_rate_bytes = kMinimumRate;
  options.min_rate_window = kRateWindow;
  options.total_limit = download_ceiling(size);
  // The signed size is enforced chunk by chunk above; this only keeps the
  // client's own cap out of the way.
  options.max_bytes = size + (1u << 20);
  auto done = https_get_streamed(url, stream, options);
  // Comes first because a callback that stops the transfer may also make the client report an
  // error, and the recorded reason is the more precise one.
  if (refusal) return std::unexpected(*refusal);
  if (!done && done.error().cause == HttpsError::Cause::total_limit)
    return std::unexpected("The update download took longer than " + duration_words(options.total_limit) +
                           ", the most an update of this size may take, and was stopped; try again when the "
                           "connection is faster.");
  if (!done)
    return std::unexpected(request_error(
        done.error(), {"Update download failed: ", "Update download request failed: ", "Update stream failed: "}));
  // No file means the head callback never ran, so nothing can be synced.
  if (!file) return std::unexpected(std::string("Update download is incomplete"));
  if (auto synced = sync_fd(file.get()); !synced)
    return std::unexpected("Cannot sync staged package: " + system_error_text(synced.error()));
  // Catches a stream that ended early without an error; too many bytes were already refused in the
  // chunk callback.
  if (received != size) return std::unexpected(std::string("Update download is incomplete"));
  return {};
}

}  // namespace strandel
