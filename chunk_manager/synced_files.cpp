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
#include "world_observatory/region_names.hpp"

namespace strandel {

namespace {

namespace fs = std::filesystem;

constexpr std::string_view kCandidateSuffix = ".mca.orven-candidate";
// Fresh names a candidate may take beside one that is not ours.
constexpr int kFallbackCandidates = 100;

std::string with_extension_replaced(std::string name, std::string_view extension) {
  const auto dot = name.rfind('.');
  if (dot != std::string::npos && dot != 0) name.resize(dot);
  return name + "." + std::string(extension);
}

// Whether `stem` names a world file a reset or restore writes: a region,
// entities or poi file (r.<x>.<z>.mca) or an oversized chunk (c.<x>.<z>.mcc),
// spelt as the game spells them.
bool world_file_stem(std::string_view stem) {
  const std::string name(stem);
  return parse_region_file_name(name + ".mca").has_value() || parse_external_chunk_file_name(name + ".mcc").has_value();
}

// Whether a name is one create_candidate_at gives: <stem>.mca.orven-candidate,
// or <stem>.<pid>-<n>.mca.orven-candidate with the numbers as it writes them.
bool is_candidate_name(std::string_view name) {
  if (!name.ends_with(kCandidateSuffix)) return false;
  const std::string_view stem = name.substr(0, name.size() - kCandidateSuffix.size());
  if (world_file_stem(stem)) return true;
  const auto dot = stem.rfind('.');
  if (dot == std::string_view::npos || !world_file_stem(stem.substr(0, dot))) return false;
  const std::string_view run = stem.substr(dot + 1);
  const auto dash = run.find('-');
  if (dash == std::string_view::npos || !pid_in_name(run.substr(0, dash))) return false;
  const std::string_view count = run.substr(dash + 1);
  for (int n = 1; n <= kFallbackCandidates; ++n) {
    if (count == std::to_string(n)) return true;
  }
  return false;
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
  for (int n = 1; n <= kFallbackCandidates; ++n) {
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
      if (!is_candidate_name(name)) continue;
      // Only this user's files: a folder or a link with such a name, or
      // another user's file, was not made here.
      struct stat st{};
      if (::fstatat(folder.get(), entry->d_name, &st, AT_SYMLINK_NOFOLLOW) != 0 || !S_ISREG(st.st_mode) ||
          st.st_uid != ::geteuid()) {
        continue;
      }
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
