#include <dirent.h>
#include <fcntl.h>
#include <sys/stat.h>
#include <unistd.h>

#include <cerrno>
#include <memory>

#include "chunk_manager/chunk_operations.hpp"
#include "common/text.hpp"
#include "platform/os_helpers.hpp"
#include "platform/system_error.hpp"

namespace strandel {

namespace {

namespace fs = std::filesystem;

constexpr std::string_view kCandidateSuffix = ".mca.orven-candidate";

std::string with_extension_replaced(std::string name, std::string_view extension) {
  const auto dot = name.rfind('.');
  if (dot != std::string::npos && dot != 0) name.resize(dot);
  return name + "." + std::string(extension);
}

}  // namespace

std::string candidate_name(std::string_view name) {
  return with_extension_replaced(std::string(name), "mca.orven-candidate");
}

fs::path candidate_path(const fs::path& target) {
  return target.parent_path() / candidate_name(target.filename().string());
}
fs::path previous_path(const fs::path& target) {
  return target.parent_path() / with_extension_replaced(target.filename().string(), "mca.orven-previous");
}

std::expected<void, std::string> write_synced(const fs::path& path, std::string_view bytes) {
  ReplaceOptions options{.sync = true, .mode = 0600, .own_record = true};
  auto replaced = replace_file_contents(path, bytes, options);
  if (!replaced) return std::unexpected(system_error_text(replaced.error().error));
  if (auto s = sync_directory(path.parent_path()); !s) return std::unexpected(system_error_text(s.error()));
  return {};
}

std::expected<CandidateFile, std::error_code> create_candidate_at(int folder, std::string_view name, mode_t mode) {
  const int flags = O_WRONLY | O_CREAT | O_EXCL | O_NOFOLLOW | O_CLOEXEC;
  CandidateFile out{UniqueFd(), candidate_name(name)};
  for (int attempt = 0; attempt < 2; ++attempt) {
    out.fd = UniqueFd(::openat(folder, out.name.c_str(), flags, mode));
    if (out.fd) return out;
    if (errno != EEXIST) return std::unexpected(std::error_code(errno, std::system_category()));
    // A regular file there is a candidate of a killed run; anything else
    // (a folder, a link) is not ours to remove.
    struct stat st{};
    if (::fstatat(folder, out.name.c_str(), &st, AT_SYMLINK_NOFOLLOW) != 0 || !S_ISREG(st.st_mode)) break;
    if (::unlinkat(folder, out.name.c_str(), 0) != 0 && errno != ENOENT) {
      return std::unexpected(std::error_code(errno, std::system_category()));
    }
  }
  // The same suffix, so a candidate a kill leaves here goes with the others.
  for (int n = 1; n <= 100; ++n) {
    out.name = with_extension_replaced(std::string(name), std::to_string(::getpid()) + "-" + std::to_string(n) +
                                                              "." + std::string(kCandidateSuffix.substr(1)));
    out.fd = UniqueFd(::openat(folder, out.name.c_str(), flags, mode));
    if (out.fd) return out;
    if (errno != EEXIST) return std::unexpected(std::error_code(errno, std::system_category()));
  }
  return std::unexpected(std::make_error_code(std::errc::file_exists));
}

std::string replace_refused(std::string_view shown, std::string_view otherwise, std::error_code error) {
  if (error == std::errc::operation_not_permitted || error == std::errc::permission_denied) {
    return std::string(shown) + " cannot be replaced: the file is marked immutable or the folder does not allow it\n" +
           system_error_text(error);
  }
  return std::string(otherwise) + system_error_text(error);
}

std::expected<void, std::string> activate_candidate_at(int folder, int candidate_fd, std::string_view candidate,
                                                       std::string_view name, std::string_view shown) {
  if (auto s = sync_fd(candidate_fd); !s) return std::unexpected(system_error_text(s.error()));
  const std::string target(name);
  // A previous version left by an older, non-atomic replacement is stale;
  // what is not a regular file there is left alone.
  const std::string previous = with_extension_replaced(target, "mca.orven-previous");
  struct stat st{};
  if (::fstatat(folder, previous.c_str(), &st, AT_SYMLINK_NOFOLLOW) == 0 && S_ISREG(st.st_mode) &&
      ::unlinkat(folder, previous.c_str(), 0) != 0 && errno != ENOENT) {
    return std::unexpected(system_error_text(errno));
  }
  if (auto r = rename_at(folder, std::string(candidate), target); !r) {
    return std::unexpected(replace_refused(shown, "could not activate Anvil file: ", r.error()));
  }
  return {};
}

std::expected<void, std::string> replace_synced(const fs::path& target, std::string_view bytes) {
  const fs::path parent = target.parent_path();
  if (parent.empty()) return std::unexpected(std::string("target has no parent"));
  if (auto made = create_private_folders(parent, true); !made) return std::unexpected(system_error_text(made.error()));
  auto folder = open_folder_at(AT_FDCWD, parent);
  if (!folder) return std::unexpected(system_error_text(folder.error()));
  const std::string name = target.filename().string();
  const std::string shown = path_text(target);
  auto candidate = create_candidate_at(folder->get(), name, 0600);
  if (!candidate) {
    return std::unexpected(
        replace_refused(shown, "could not write " + path_text(candidate_path(target)) + ": ", candidate.error()));
  }
  if (auto p = make_private(candidate->fd.get()); !p) return std::unexpected(system_error_text(p.error()));
  if (auto w = write_all(candidate->fd.get(), bytes); !w) return std::unexpected(system_error_text(w.error().value()));
  if (auto a = activate_candidate_at(folder->get(), candidate->fd.get(), candidate->name, name, shown); !a) return a;
  if (auto s = sync_fd(folder->get()); !s) return std::unexpected(system_error_text(s.error()));
  return {};
}

std::string marked_unchangeable_message(const fs::path& shown, bool folder, std::string_view operation) {
  return path_text(shown) + " is marked immutable or append-only (chattr +i or +a), so a " + std::string(operation) +
         " cannot replace " + (folder ? "the files in it" : "it") + "; nothing was " +
         (operation == "restore" ? "restored" : "changed") + ". Take the mark off, then try again";
}

std::expected<void, std::string> remove_stale_candidates(const DimensionFolders& folders) {
  for (std::size_t kind = 0; kind < folders.kinds.size(); ++kind) {
    const auto& folder = folders.kinds[kind];
    if (!folder) continue;
    UniqueFd listing(::fcntl(folder.get(), F_DUPFD_CLOEXEC, 0));
    if (!listing) return std::unexpected(system_error_text(errno));
    std::unique_ptr<DIR, int (*)(DIR*)> dir(::fdopendir(listing.get()), &::closedir);
    if (!dir) return std::unexpected(system_error_text(errno));
    listing.release();
    ::rewinddir(dir.get());
    bool removed = false;
    for (errno = 0; const dirent* entry = ::readdir(dir.get()); errno = 0) {
      const std::string_view name = entry->d_name;
      if (name.size() <= kCandidateSuffix.size() || !name.ends_with(kCandidateSuffix)) continue;
      // Only files: a folder or a link with such a name was not made here.
      struct stat st{};
      if (::fstatat(folder.get(), entry->d_name, &st, AT_SYMLINK_NOFOLLOW) != 0 || !S_ISREG(st.st_mode)) continue;
      if (::unlinkat(folder.get(), entry->d_name, 0) != 0 && errno != ENOENT) {
        return std::unexpected("could not remove " + path_text(folders.shown(kind, name)) + ": " +
                               system_error_text(errno));
      }
      removed = true;
    }
    if (errno != 0) return std::unexpected(system_error_text(errno));
    if (removed) {
      if (auto s = sync_fd(folder.get()); !s) return std::unexpected(system_error_text(s.error()));
    }
  }
  return {};
}

}  // namespace strandel
