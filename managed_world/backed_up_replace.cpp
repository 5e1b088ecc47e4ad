#include "managed_world/backed_up_replace.hpp"

#include <fcntl.h>
#include <sys/stat.h>
#include <unistd.h>

#include <cerrno>

#include "platform/files.hpp"

namespace strandel::pregen {

namespace {

// Anything at the name, a dangling link included, so that it can be cleared.
bool anything_at(int folder, const std::string& name) {
  struct stat st {};
  return ::fstatat(folder, name.c_str(), &st, AT_SYMLINK_NOFOLLOW) == 0;
}

std::unexpected<BackedUpError> failed(BackedUpStep step, int error) {
  return std::unexpected(BackedUpError{step, std::error_code(error, std::generic_category())});
}

}  // namespace

std::expected<void, BackedUpError> replace_with_backup_at(int folder, const BackedUpNames& names, std::string_view body,
                                                          std::string_view tail, bool own_record) {
  {
    // O_EXCL | O_NOFOLLOW after clearing a leftover: never writes through a planted link.
    auto fd = create_new_file_at(folder, names.candidate);
    if (!fd) return std::unexpected(BackedUpError{BackedUpStep::create_candidate, fd.error()});
    if (auto w = write_all(fd->get(), body); !w)
      return std::unexpected(BackedUpError{BackedUpStep::write_candidate, w.error()});
    if (!tail.empty()) {
      if (auto w = write_all(fd->get(), tail); !w)
        return std::unexpected(BackedUpError{BackedUpStep::finish_candidate, w.error()});
    }
    // A user's file takes the mode a new file gets there only now that its
    // bytes are in; one of the program's own records stays private.
    if (!own_record) {
      if (auto m = settle_new_file_mode(fd->get(), folder, 0666); !m)
        return std::unexpected(BackedUpError{BackedUpStep::finish_candidate, m.error()});
    }
    if (auto s = sync_fd(fd->get()); !s) return std::unexpected(BackedUpError{BackedUpStep::sync_candidate, s.error()});
  }
  struct stat st {};
  const bool had_target = ::fstatat(folder, names.target.c_str(), &st, 0) == 0;
  const char* target = names.target.c_str();
  const char* backup = names.backup.c_str();
  if (had_target) {
    if (anything_at(folder, names.backup) && ::unlinkat(folder, backup, 0) != 0)
      return failed(BackedUpStep::remove_stale_backup, errno);
    if (::linkat(folder, target, folder, backup, 0) != 0) return failed(BackedUpStep::stage_existing, errno);
  }
  if (::renameat(folder, names.candidate.c_str(), folder, target) != 0) {
    const int cause = errno;
    if (anything_at(folder, names.backup)) {
      // The target is still in place when there was one; otherwise an
      // earlier backup takes its name back.
      if (had_target) ::unlinkat(folder, backup, 0);
      else (void)::renameat(folder, backup, folder, target);
    }
    return failed(BackedUpStep::activate, cause);
  }
  (void)sync_fd(folder);
  if (anything_at(folder, names.backup) && ::unlinkat(folder, backup, 0) != 0)
    return failed(BackedUpStep::remove_backup, errno);
  return {};
}

}  // namespace strandel::pregen
