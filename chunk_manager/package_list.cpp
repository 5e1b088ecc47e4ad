#include <sys/stat.h>

#include <algorithm>

#include "chunk_manager/chunk_operations.hpp"
#include "managed_world/pregen_control_store.hpp"
#include "platform/system_error.hpp"

namespace strandel {

namespace {

namespace fs = std::filesystem;

void add_journal(const fs::path& package_folder, PackageSummary& summary) {
  auto journal = read_journal(package_folder);
  if (!journal) {
    summary.journal_state = "unreadable";
    return;
  }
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
// taken; a listing never makes one, and never fails for it.
void remove_world_debris(const fs::path& config_folder, std::string_view profile_id) {
  auto world = resolve_managed_world(config_folder, profile_id);
  if (!world) return;
  auto lock = hold_session_lock(world->world_root, false);
  if (!lock) return;
  auto dimensions = world->profile.find("dimensions");
  if (dimensions == world->profile.end() || !dimensions->is_array()) return;
  for (const auto& entry : *dimensions) {
    if (!entry.is_object() || !entry.contains("dimensionId") || !entry["dimensionId"].is_string()) continue;
    auto dimension = resolve_managed_dimension(config_folder, profile_id, entry["dimensionId"].get<std::string>());
    if (!dimension) continue;
    auto folders = open_dimension_folders(dimension->world_root, dimension->dimension_root);
    if (folders) (void)remove_stale_candidates(*folders);
  }
}

}  // namespace

std::expected<std::vector<PackageSummary>, std::string> list_operations_packages(const fs::path& config_folder,
                                                                                  std::string_view profile_id) {
  std::vector<PackageSummary> out;
  if (auto id = pregen::check_document_id(profile_id); !id) return std::unexpected(std::move(id.error()));
  remove_world_debris(config_folder, profile_id);
  const fs::path root = operations_root(config_folder, profile_id);
  std::error_code ec;
  fs::directory_iterator it(root, ec);
  if (ec == std::errc::no_such_file_or_directory) return out;
  if (ec) return std::unexpected("could not list chunk operations: " + system_error_text(ec));
  for (; it != fs::directory_iterator(); it.increment(ec)) {
    const auto name = it->path().filename().string();
    if (!is_path_safe_operation_id(name) || !it->is_directory(ec)) continue;
    PackageSummary summary;
    summary.operation_id = name;
    struct stat st{};
    if (is_interrupted_package(it->path())) {
      summary.journal_state = "interrupted";
      if (::lstat(it->path().c_str(), &st) == 0) summary.modified_unix = st.st_mtim.tv_sec;
      out.push_back(std::move(summary));
      continue;
    }
    auto package = load_operations_package(it->path());
    if (package) {
      summary.dimension_id = package->dimension_id;
      summary.chunk_count = package->chunks.size();
      summary.files = package->files;
      if (::stat((it->path() / "manifest.json").c_str(), &st) == 0) summary.modified_unix = st.st_mtim.tv_sec;
      add_journal(it->path(), summary);
    } else {
      summary.error = package.error();
      summary.journal_state = "unreadable";
    }
    out.push_back(std::move(summary));
  }
  if (ec) return std::unexpected("could not list chunk operations: " + system_error_text(ec));
  // Newest first, as the page lists them.
  std::ranges::sort(out, [](const auto& a, const auto& b) {
    return a.modified_unix != b.modified_unix ? a.modified_unix > b.modified_unix : a.operation_id < b.operation_id;
  });
  return out;
}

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
