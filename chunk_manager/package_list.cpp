/*
 * Builds the list of a world's chunk operation packages and turns each summary into JSON. The
 * listing checks the profile id, clears leftovers from the world's dimensions, opens the
 * operations folder, collects candidate names and summarises them one at a time through
 * descriptors that are already open. Trouble with a single package is recorded in that package's
 * own summary, so the rest still show. Trouble with the id, the world's roots or the operations
 * folder itself fails the whole call.
 */
#include <dirent.h>
#include <fcntl.h>
#include <sys/stat.h>

#include <algorithm>
#include <cerrno>
#include <memory>

#include "chunk_manager/chunk_operations.hpp"
#include "managed_world/managed_profile.hpp"
#include "managed_world/pregen_control_store.hpp"
#include "platform/system_error.hpp"

namespace strandel {

namespace {

namespace fs = std::filesystem;

// What the listing refuses when a folder above every package is one another
// user could have written.
constexpr std::string_view kPackagesAdvice =
    "Check what the packages in it hold before you trust them again, or discard them: without them the chunks of "
    "their resets cannot be put back as they were.";

// Runs after the package's own details are filled in, so an unreadable journal still leaves the
// dimension, chunk count and files visible beside the error.
void add_journal(const PackageFolder& folder, PackageSummary& summary) {
  auto journal = read_journal(folder);
  if (!journal) {
    summary.journal_state = "unreadable";
    summary.error = std::move(journal.error());
    return;
  }
  // The read succeeded but found no journal, which is an ordinary state and sets no error.
  if (!*journal) {
    summary.journal_state = "none";
    return;
  }
  summary.journal_state = (*journal)->state;
  summary.completed_files = (*journal)->completed.size();
  summary.changed_file = (*journal)->changed_file;
  summary.stopped_at = (*journal)->stopped_at;
  summary.stop_message = (*journal)->stop_message;
}

// Candidates a killed reset or restore left in the world's dimensions go,
// when the world's session.lock (which that reset or restore made) can be
// taken; a listing never makes one, and never fails for it. A world root
// holding a control character is refused, as every chunk command refuses it.
std::expected<void, std::string> remove_world_debris(const fs::path& config_folder, std::string_view profile_id) {
  auto world = resolve_managed_world(config_folder, profile_id);
  if (!world) {
    // The world did not resolve, so its stored document is read directly to check the roots. That
    // check is the only source of an error from this function; a missing or unreadable document
    // counts as success.
    auto document = pregen::read_document_from_dir(config_folder, pregen::PregenDocumentKind::managed_world, profile_id);
    if (document && *document) return pregen::ensure_nameable_roots(**document);
    return {};
  }
  // The lock is kept in a local variable so that it outlasts the loop below. Failing to take it
  // skips the cleanup and still reports success.
  auto lock = hold_session_lock(world->world_root, false);
  if (!lock) return {};
  auto dimensions = world->profile.find("dimensions");
  if (dimensions == world->profile.end() || !dimensions->is_array()) return {};
  for (const auto& entry : *dimensions) {
    // Malformed entries, and dimensions that do not resolve or open, are passed over so that the
    // remaining ones still get cleaned.
    if (!entry.is_object() || !entry.contains("dimensionId") || !entry["dimensionId"].is_string()) continue;
    auto dimension = resolve_managed_dimension(config_folder, profile_id, entry["dimensionId"].get<std::string>());
    if (!dimension) continue;
    auto folders = open_dimension_folders(dimension->world_root, dimension->dimension_root);
    if (folders) (void)remove_stale_candidates(*folders);
  }
  return {};
}

// The names in an open folder that may be packages: folders, and links
// planted where one belongs (refused when opened, so the listing shows them).
std::expected<std::vector<std::string>, std::string> package_names(const RecordFolder& operations) {
  // Reads errno at the moment it is called, so nothing that may change errno can come between the
  // failing call and this one.
  auto failed = [&] { return std::unexpected("could not list chunk operations: " + system_error_text(errno)); };
  // closedir closes the descriptor its stream was given, so the stream gets a duplicate and
  // operations.fd stays open for later use. Both share one read offset, which is why the stream is
  // rewound before reading.
  UniqueFd listing(::fcntl(operations.fd.get(), F_DUPFD_CLOEXEC, 0));
  if (!listing) return failed();
  std::unique_ptr<DIR, int (*)(DIR*)> dir(::fdopendir(listing.get()), &::closedir);
  if (!dir) return failed();
  // The stream owns the descriptor from here on; without the release it would be closed twice.
  listing.release();
  ::rewinddir(dir.get());
  std::vector<std::string> names;
  // readdir returns null both at the end and on failure, and only errno tells them apart. It is
  // zeroed before each call, also after a continue, because the fstatat in the body may have set
  // it.
  for (errno = 0; const dirent* entry = ::readdir(dir.get()); errno = 0) {
    if (!is_path_safe_operation_id(entry->d_name)) continue;
    unsigned char type = entry->d_type;
    // Some filesystems do not report a type, so the entry is examined without following links.
    // Anything that is neither folder nor link becomes DT_REG, which the test below drops.
    if (type == DT_UNKNOWN) {
      struct stat st{};
      if (::fstatat(operations.fd.get(), entry->d_name, &st, AT_SYMLINK_NOFOLLOW) != 0) continue;
      type = S_ISDIR(st.st_mode) ? DT_DIR : S_ISLNK(st.st_mode) ? DT_LNK : DT_REG;
    }
    if (type == DT_DIR || type == DT_LNK) names.emplace_back(entry->d_name);
  }
  if (errno != 0) return failed();
  return names;
}

// One package as the page lists it, read through its checked folder;
// nothing when it went since the folder was listed.
std::optional<PackageSummary> summarize(const RecordFolder& operations, const std::string& name) {
  PackageSummary summary;
  summary.operation_id = name;
  // Returns a copy of the summary with its operation id already set, so a package that cannot be
  // read is listed with its reason.
  auto refused = [&](std::string why) {
    summary.error = std::move(why);
    summary.journal_state = "unreadable";
    return summary;
  };
  auto folder = open_package_folder(operations, name);
  if (!folder) return refused(std::move(folder.error()));
  if (!*folder) return std::nullopt;
  // Asked before the package is loaded, so an interrupted one is reported as such and its contents
  // are never parsed here.
  auto interrupted = is_interrupted_package(**folder);
  if (!interrupted) return refused(std::move(interrupted.error()));
  struct stat st{};
  if (*interrupted) {
    summary.journal_state = "interrupted";
    // An interrupted package is dated by its folder, a loaded one by its manifest.json. If the
    // stat fails, the time keeps its initial value.
    if (::fstat((*folder)->root.fd.get(), &st) == 0) summary.modified_unix = st.st_mtim.tv_sec;
    return summary;
  }
  auto package = load_operations_package(*folder);
  if (!package) return refused(std::move(package.error()));
  summary.dimension_id = package->dimension_id;
  summary.chunk_count = package->chunks.size();
  summary.files = package->files;
  if (::fstatat((*folder)->root.fd.get(), "manifest.json", &st, AT_SYMLINK_NOFOLLOW) == 0) {
    summary.modified_unix = st.st_mtim.tv_sec;
  }
  add_journal(**folder, summary);
  return summary;
}

}  // namespace

std::expected<std::vector<PackageSummary>, std::string> list_operations_packages(const fs::path& config_folder,
                                                                                  std::string_view profile_id) {
  std::vector<PackageSummary> out;
  if (auto id = pregen::check_document_id(profile_id); !id) return std::unexpected(std::move(id.error()));
  if (auto debris = remove_world_debris(config_folder, profile_id); !debris) return std::unexpected(debris.error());
  auto operations = open_operations_folder(config_folder, profile_id, kPackagesAdvice);
  if (!operations) return std::unexpected(std::move(operations.error()));
  // No operations folder means no packages: an empty list, not an error.
  if (!*operations) return out;
  auto names = package_names(**operations);
  if (!names) return std::unexpected(std::move(names.error()));
  for (const auto& name : *names) {
    if (auto summary = summarize(**operations, name)) out.push_back(std::move(*summary));
  }
  // Newest first, as the page lists them.
  std::ranges::sort(out, [](const auto& a, const auto& b) {
    // Equal times fall back to the id, which is unique within one folder, so the order is the same
    // on each call. For example b at 200, a at 100 and c at 200 come out as b, c, a.
    return a.modified_unix != b.modified_unix ? a.modified_unix > b.modified_unix : a.operation_id < b.operation_id;
  });
  return out;
}

// Keys keep the order written here. An optional without a value is written as null, so its key is
// still present.
ordered_json package_summary_json(const PackageSummary& summary) {
  auto optional = [](const std::optional<std::string>& v) { return v ? ordered_json(*v) : ordered_json(); };
  return ordered_json{{"operationId", summary.operation_id},
                      {"dimensionId", optional(summary.dimension_id)},
                      {"chunkCount", summary.chunk_count},
                      {"files", summary.files},
                      {"journalState", summary.journal_state},
                      {"completedFiles", summary.completed_files},
                      {"changedFile", optional(summary.changed_file)},
                      {"stoppedAt", optional(summary.stopped_at)},
                      {"stopMessage", optional(summary.stop_message)},
                      {"modifiedUnix", summary.modified_unix},
                      {"error", optional(summary.error)}};
}

}  // namespace strandel
