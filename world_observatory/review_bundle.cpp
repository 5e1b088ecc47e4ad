/*
 * Checks a review's JSON text and saves it as a new file in a folder that already exists.
 * write_review_bundle first runs validate_canonical_review, then picks a free name, writes a
 * hidden temporary file beside the target, syncs it and publishes it under the chosen name. The
 * free-name check is only a first guess, since the publish step decides who owns a name and sends
 * the loop on to the next number. Failures up to the publish go through one helper that deletes
 * the temporary file. Success is reported only after the bytes read back equal the input.
 */
#include "world_observatory/review_bundle.hpp"

#include <fcntl.h>
#include <sys/stat.h>
#include <unistd.h>

#include <cerrno>
#include <filesystem>
#include <optional>

#include "common/hash.hpp"
#include "common/json.hpp"
#include "common/text.hpp"
#include "platform/files.hpp"
#include "platform/system_error.hpp"

namespace strandel {

namespace {

namespace fs = std::filesystem;

#ifdef STRANDEL_TEST_SEAMS
// One static function object behind a reference, so the setter at the end of the file and the
// publish loop share the same hook.
std::function<void(const fs::path&)>& publish_hook() {
  static std::function<void(const fs::path&)> hook;
  return hook;
}
#endif

// Only ASCII letters, digits, dot, underscore and hyphen pass, so no slash can lead out of the
// export folder. The ".json" ending is also what lets candidate cut exactly five characters from
// the name.
bool is_safe_file_name(std::string_view name) {
  if (name.size() < 5 || !name.ends_with(".json") || name == "." || name == "..") return false;
  for (char c : name) {
    const bool ok = (c >= 'A' && c <= 'Z') || (c >= 'a' && c <= 'z') || (c >= '0' && c <= '9') || c == '.' ||
                    c == '_' || c == '-';
    if (!ok) return false;
  }
  return true;
}

// lstat does not follow links, so a dangling link still counts as a taken name.
bool name_taken(const fs::path& path) {
  struct stat st{};
  return ::lstat(path.c_str(), &st) == 0;
}

// The name itself (n = 1), then stem-n.json for n = 2..10000.
fs::path candidate(const fs::path& folder, std::string_view name, int n) {
  // For "a.json", n = 1 gives "a.json" and n = 2 gives "a-2.json".
  if (n == 1) return folder / name;
  return folder / (std::string(name.substr(0, name.size() - 5)) + "-" + std::to_string(n) + ".json");
}

// The first free candidate from n on.
std::optional<std::pair<fs::path, int>> free_target(const fs::path& folder, std::string_view name, int n) {
  for (; n <= 10000; ++n) {
    fs::path path = candidate(folder, name, n);
    if (!name_taken(path)) return std::pair{path, n};
  }
  return std::nullopt;
}

// Reads errno, so it must run before another system call can overwrite the failure.
std::string error_text() { return system_error_text(std::error_code(errno, std::system_category())); }

}  // namespace

std::expected<void, std::string> validate_canonical_review(std::string_view text) {
  // The limit is inclusive and counts the final newline: 2,097,152 bytes pass, one more is refused
  // before any parsing.
  if (text.size() > kMaxReviewBundleBytes) return std::unexpected(std::string("Review bundle exceeds the 2 MiB limit."));
  if (text.empty() || text.back() != '\n') {
    return std::unexpected(std::string("Review bundle must end with one canonical newline."));
  }
  json value;
  try {
    value = json::parse(text);
  } catch (const json::exception& e) {
    return std::unexpected("Review bundle JSON is invalid: " + std::string(e.what()));
  }
  // A value that is not an object has no members to look up, so it takes end() here and is refused
  // by the first test below.
  const auto schema = value.is_object() ? value.find("schema") : value.end();
  if (!value.is_object() || schema == value.end() || !schema->is_string() ||
      schema->get_ref<const std::string&>() != kReviewBundleSchema) {
    return std::unexpected(std::string("Review bundle schema is invalid."));
  }
  // json keeps object members in a byte-ordered map, so its compact dump is
  // the canonical form.
  if (value.dump() + "\n" != text) return std::unexpected(std::string("Review bundle JSON is not canonical."));
  return {};
}

// Name and directory are trimmed, but the JSON is written exactly as given, since its last newline
// is part of the canonical form.
std::expected<SavedDizarUzivadivozeReview, std::string> write_review_bundle(const SaveDizarUzivadivozeReviewInput& input) {
  if (auto valid = validate_canonical_review(input.canonical_json); !valid) return std::unexpected(valid.error());
  const std::string_view name = trim_white_space(input.file_name);
  if (!is_safe_file_name(name)) return std::unexpected(std::string("Review filename must be a safe JSON basename."));
  const fs::path folder(std::string(trim_white_space(input.directory)));
  struct stat st{};
  if (folder.empty() || ::stat(folder.c_str(), &st) != 0 || !S_ISDIR(st.st_mode)) {
    return std::unexpected(std::string("Review export directory does not exist."));
  }
  auto target = free_target(folder, name, 1);
  if (!target) return std::unexpected(std::string("Could not allocate a unique review bundle filename."));

  // The temporary file lies in the target's own folder, so publishing needs no move between
  // filesystems. For "a.json" and process 42 it is ".a.json.42.tmp", and it keeps that name even
  // if the target moves on to another number.
  const fs::path temp =
      folder / ("." + target->first.filename().string() + "." + std::to_string(::getpid()) + ".tmp");
  auto discard = [&](std::string message) {
    ::unlink(temp.c_str());
    return std::unexpected(std::move(message));
  };
  // Private until its bytes are in; then it takes what any new file there gets.
  UniqueFd fd(::open(temp.c_str(), O_WRONLY | O_CREAT | O_EXCL | O_NOFOLLOW | O_CLOEXEC, 0600));
  if (!fd) {
    // The text is taken before discard runs, because its unlink may change errno.
    const std::string text = error_text();
    return discard("Could not create review temporary file: " + text);
  }
  if (auto p = make_private(fd.get()); !p) {
    return discard("Could not create review temporary file: " + system_error_text(p.error()));
  }
  if (auto w = write_all(fd.get(), input.canonical_json); !w) {
    return discard("Could not persist review temporary file: " + system_error_text(w.error()));
  }
  {
    // The wider mode is settled only once all bytes are written. This descriptor of the folder is
    // needed just for that step and ends with the block.
    UniqueFd parent(::open(folder.c_str(), O_RDONLY | O_DIRECTORY | O_CLOEXEC));
    auto settled = parent ? settle_new_file_mode(fd.get(), parent.get(), 0666)
                          : std::unexpected(std::error_code(errno, std::system_category()));
    if (!settled) return discard("Could not persist review temporary file: " + system_error_text(settled.error()));
  }
  // Contents and mode reach the disk before the publish, so the final name cannot appear ahead of
  // its data.
  if (auto synced = sync_fd(fd.get()); !synced) {
    return discard("Could not persist review temporary file: " + system_error_text(synced.error()));
  }
  fd = UniqueFd();

  // The chosen name may be taken between the check and the rename: the
  // publish never replaces, and a taken name moves on to the next free one.
  for (;;) {
#ifdef STRANDEL_TEST_SEAMS
    if (publish_hook()) publish_hook()(target->first);
#endif
    auto published = publish_without_replacing(temp, target->first);
    if (published) break;
    if (published.error().value() != EEXIST) {
      return discard("Could not atomically publish review bundle: " + system_error_text(published.error()));
    }
    // The search resumes after the lost number: if "a-2.json" was taken meanwhile, it goes on from
    // 3. The number only grows, so the loop ends at 10000 at the latest.
    target = free_target(folder, name, target->second + 1);
    if (!target) return discard("Could not allocate a unique review bundle filename.");
  }
  // The new directory entry needs its own sync, as syncing the file does not cover its name.
  if (auto synced = sync_directory(folder); !synced) {
    return std::unexpected("Could not atomically publish review bundle: " + system_error_text(synced.error()));
  }

  auto stored = read_file_bytes(target->first, kMaxReviewBundleBytes + 1);
  if (!stored) return std::unexpected("Could not verify saved review bundle: " + system_error_text(stored.error()));
  // A file that differs from the input is removed again. The hash returned below is therefore that
  // of the bytes read from disk, which equal the input.
  if (*stored != input.canonical_json) {
    ::unlink(target->first.c_str());
    return std::unexpected(std::string("Saved review bundle readback did not match canonical bytes."));
  }
  return SavedDizarUzivadivozeReview{path_text(target->first), to_hex(sha256(*stored))};
}

#ifdef STRANDEL_TEST_SEAMS
void set_review_publish_hook(std::function<void(const fs::path& target)> hook) { publish_hook() = std::move(hook); }
#endif

}  // namespace strandel
