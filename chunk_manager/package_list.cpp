#include <sys/stat.h>

#include <algorithm>

#include "chunk_manager/chunk_operations.hpp"
#include "platform/system_error.hpp"

namespace strandel {

namespace {

namespace fs = std::filesystem;

constexpr std::size_t kJournalMaxBytes = 16u << 20;

void read_journal(const fs::path& package_folder, PackageSummary& summary) {
  auto bytes = read_file_bytes(package_folder / "journal.json", kJournalMaxBytes);
  if (!bytes) {
    summary.journal_state = bytes.error() == std::errc::no_such_file_or_directory ? "none" : "unreadable";
    return;
  }
  auto journal = parse_json(*bytes);
  summary.journal_state = "unreadable";
  if (!journal || !journal->is_object()) return;
  auto state = journal->find("state");
  auto done = journal->find("completedFiles");
  if (state == journal->end() || !state->is_string() || done == journal->end() || !done->is_array()) return;
  summary.journal_state = state->get<std::string>();
  summary.completed_files = done->size();
}

}  // namespace

std::expected<std::vector<PackageSummary>, std::string> list_operations_packages(const fs::path& config_folder,
                                                                                  std::string_view profile_id) {
  std::vector<PackageSummary> out;
  if (!is_path_safe_operation_id(profile_id)) {
    return std::unexpected(std::string("managed world profile id must be 1 to 96 ASCII letters, digits, '-' or '_'"));
  }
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
    auto package = load_operations_package(it->path());
    if (package) {
      summary.dimension_id = package->dimension_id;
      summary.chunk_count = package->chunks.size();
      summary.files = package->files;
      struct stat st{};
      if (::stat((it->path() / "manifest.json").c_str(), &st) == 0) summary.modified_unix = st.st_mtim.tv_sec;
      read_journal(it->path(), summary);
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
  return ordered_json{{"operationId", summary.operation_id},
                      {"dimensionId", summary.dimension_id ? ordered_json(*summary.dimension_id) : ordered_json()},
                      {"chunkCount", summary.chunk_count},
                      {"files", summary.files},
                      {"journalState", summary.journal_state},
                      {"completedFiles", summary.completed_files},
                      {"modifiedUnix", summary.modified_unix},
                      {"error", summary.error ? ordered_json(*summary.error) : ordered_json()}};
}

}  // namespace strandel
