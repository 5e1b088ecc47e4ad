#include <fcntl.h>
#include <sys/stat.h>
#include <unistd.h>

#include <cerrno>

#include "chunk_manager/chunk_operations.hpp"
#include "platform/os_helpers.hpp"
#include "platform/system_error.hpp"

namespace strandel {

namespace {

namespace fs = std::filesystem;

fs::path with_extension_replaced(const fs::path& target, std::string_view extension) {
  std::string name = target.filename().string();
  const auto dot = name.rfind('.');
  if (dot != std::string::npos && dot != 0) name.resize(dot);
  return target.parent_path() / (name + "." + std::string(extension));
}

// Creates the missing folders of the chain, each one synced into its parent
// so that a file renamed into it later is reachable after a crash.
std::expected<void, std::string> create_folders_synced(const fs::path& folder) {
  std::vector<fs::path> missing;
  for (fs::path at = folder; !at.empty(); at = at.parent_path()) {
    struct stat st{};
    if (::stat(at.c_str(), &st) == 0) break;
    if (errno != ENOENT) return std::unexpected(system_error_text(errno));
    missing.push_back(at);
    if (at == at.parent_path()) break;
  }
  for (auto it = missing.rbegin(); it != missing.rend(); ++it) {
    if (::mkdir(it->c_str(), 0777) != 0 && errno != EEXIST) return std::unexpected(system_error_text(errno));
    if (auto s = sync_directory(it->parent_path()); !s) return std::unexpected(system_error_text(s.error()));
  }
  return {};
}

std::expected<void, std::string> publish_synced(const fs::path& target, std::string_view bytes,
                                                std::optional<fs::path> temp) {
  ReplaceOptions options{.temp_path = std::move(temp), .sync = true, .mode = 0666};
  auto replaced = replace_file_contents(target, bytes, options);
  if (!replaced) {
    const auto text = system_error_text(replaced.error().error);
    if (replaced.error().step == ReplaceStep::rename) return std::unexpected("could not activate Anvil file: " + text);
    return std::unexpected(text);
  }
  if (auto s = sync_directory(target.parent_path()); !s) return std::unexpected(system_error_text(s.error()));
  return {};
}

}  // namespace

fs::path candidate_path(const fs::path& target) { return with_extension_replaced(target, "mca.orven-candidate"); }
fs::path previous_path(const fs::path& target) { return with_extension_replaced(target, "mca.orven-previous"); }

std::expected<void, std::string> write_synced(const fs::path& path, std::string_view bytes) {
  return publish_synced(path, bytes, std::nullopt);
}

std::expected<void, std::string> stage_candidate(const fs::path& target, std::string_view bytes) {
  const fs::path parent = target.parent_path();
  if (parent.empty()) return std::unexpected(std::string("target has no parent"));
  if (auto made = create_folders_synced(parent); !made) return made;
  // Made afresh, so a link at the candidate's name is replaced, not followed.
  auto fd = create_new_file(candidate_path(target), 0666);
  if (!fd) return std::unexpected(system_error_text(fd.error().value()));
  if (auto w = write_all(fd->get(), bytes); !w) return std::unexpected(system_error_text(w.error().value()));
  ::sync_file_range(fd->get(), 0, 0, SYNC_FILE_RANGE_WRITE);  // only a head start; activation syncs
  return {};
}

std::expected<void, std::string> activate_candidate(const fs::path& target) {
  const fs::path candidate = candidate_path(target);
  {
    UniqueFd fd(::open(candidate.c_str(), O_RDONLY | O_NOFOLLOW | O_CLOEXEC));
    if (!fd) return std::unexpected(system_error_text(errno));
    if (auto s = sync_fd(fd.get()); !s) return std::unexpected(system_error_text(s.error()));
  }
  // A previous version left by an older, non-atomic replacement is stale.
  const fs::path previous = previous_path(target);
  struct stat st{};
  if (::lstat(previous.c_str(), &st) == 0 && ::unlink(previous.c_str()) != 0) {
    return std::unexpected(system_error_text(errno));
  }
  if (auto r = atomic_replace(candidate, target); !r) {
    return std::unexpected("could not activate Anvil file: " + system_error_text(r.error()));
  }
  if (auto s = sync_directory(target.parent_path()); !s) return std::unexpected(system_error_text(s.error()));
  return {};
}

std::expected<void, std::string> replace_synced(const fs::path& target, std::string_view bytes) {
  if (auto staged = stage_candidate(target, bytes); !staged) return staged;
  return activate_candidate(target);
}

}  // namespace strandel
