#include "managed_world/backed_up_replace.hpp"

#include <unistd.h>

#include <cerrno>

#include "platform/files.hpp"

namespace strandel::pregen {

namespace fs = std::filesystem;

namespace {

// Follows links; a dangling link counts too, so it can be cleared.
bool anything_at(const fs::path& path) {
  std::error_code ec;
  return fs::exists(path, ec) || fs::is_symlink(path, ec);
}

std::unexpected<BackedUpError> failed(BackedUpStep step, int error) {
  return std::unexpected(BackedUpError{step, std::error_code(error, std::generic_category())});
}

}  // namespace

std::expected<void, BackedUpError> replace_with_backup(const BackedUpPaths& paths, std::string_view body,
                                                       std::string_view tail) {
  {
    // O_EXCL | O_NOFOLLOW after clearing a leftover: never writes through a planted link.
    auto fd = create_new_file(paths.candidate, 0666);
    if (!fd) return std::unexpected(BackedUpError{BackedUpStep::create_candidate, fd.error()});
    if (auto w = write_all(fd->get(), body); !w)
      return std::unexpected(BackedUpError{BackedUpStep::write_candidate, w.error()});
    if (!tail.empty()) {
      if (auto w = write_all(fd->get(), tail); !w)
        return std::unexpected(BackedUpError{BackedUpStep::finish_candidate, w.error()});
    }
    if (auto s = sync_fd(fd->get()); !s) return std::unexpected(BackedUpError{BackedUpStep::sync_candidate, s.error()});
  }
  std::error_code ec;
  const bool had_target = fs::exists(paths.target, ec);
  if (had_target) {
    if (anything_at(paths.backup) && ::unlink(paths.backup.c_str()) != 0)
      return failed(BackedUpStep::remove_stale_backup, errno);
    if (::link(paths.target.c_str(), paths.backup.c_str()) != 0) return failed(BackedUpStep::stage_existing, errno);
  }
  if (::rename(paths.candidate.c_str(), paths.target.c_str()) != 0) {
    const int cause = errno;
    if (anything_at(paths.backup)) {
      // The target is still in place when there was one; otherwise an
      // earlier backup takes its name back.
      if (had_target) ::unlink(paths.backup.c_str());
      else (void)::rename(paths.backup.c_str(), paths.target.c_str());
    }
    return failed(BackedUpStep::activate, cause);
  }
  (void)sync_directory(paths.target.parent_path());
  if (anything_at(paths.backup) && ::unlink(paths.backup.c_str()) != 0) return failed(BackedUpStep::remove_backup, errno);
  return {};
}

}  // namespace strandel::pregen
