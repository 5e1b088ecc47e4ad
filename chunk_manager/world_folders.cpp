// A dimension's Anvil folders, reached inside the world's real folder only.

#include <fcntl.h>
#include <sys/stat.h>
#include <unistd.h>

#include <cerrno>

#include "chunk_manager/chunk_manager.hpp"
#include "common/text.hpp"
#include "platform/system_error.hpp"
#include "world_observatory/region_file.hpp"

namespace strandel {

namespace fs = std::filesystem;

namespace {

std::string escape_message(const fs::path& shown) {
  return "Anvil family path escapes the selected world: " + path_text(shown);
}

// Opens the components of `relative` under the world folder one at a time,
// each checked to stay inside the world's real folder. A missing component
// is made when asked, else the answer is a closed descriptor.
std::expected<UniqueFd, std::string> open_inside(const DimensionFolders& folders, const fs::path& relative,
                                                 bool make) {
  // Duplicated so that this walk owns its own descriptor: the one in folders stays open when `at`
  // moves on or is closed on an early return.
  UniqueFd at(::fcntl(folders.world.get(), F_DUPFD_CLOEXEC, 0));
  if (!at) return std::unexpected(system_error_text(errno));
  fs::path shown = folders.world_root;
  for (const auto& part : relative) {
    // A dimension that is the world folder itself has the relative path ".", so "./region" walks
    // just "region".
    if (part.empty() || part == ".") continue;
    shown /= part;
    auto next = open_folder_at(at.get(), part);
    if (!next && next.error() == std::errc::no_such_file_or_directory && make) {
      // EEXIST is no failure, since something else may have made the name after the open above
      // failed. The open that follows decides whether it really is a folder.
      if (::mkdirat(at.get(), part.c_str(), 0777) != 0 && errno != EEXIST) {
        return std::unexpected("could not create " + path_text(shown) + ": " + system_error_text(errno));
      }
      // The parent holds the new folder's name, so it is synced before anything is put inside the
      // folder.
      if (auto synced = sync_fd(at.get()); !synced) return std::unexpected(system_error_text(synced.error()));
      next = open_folder_at(at.get(), part);
    }
    if (!next) {
      const auto error = next.error();
      // When only looking, a missing component, or a non-folder in its place, means there are no
      // files of this kind. The caller gets a closed descriptor and has to test for it.
      if (!make && (error == std::errc::no_such_file_or_directory || error == std::errc::not_a_directory)) {
        return UniqueFd();
      }
      // Something else holds the folder's name; it is not ours to remove.
      const std::string what = make && error == std::errc::not_a_directory
                                   ? "; move it out of the world folder so that the folder can be made, then try again"
                                   : "";
      return std::unexpected("could not open " + path_text(shown) + ": " + system_error_text(error) + what);
    }
    // The question is put to the opened descriptor, not to the path, so the answer is about the
    // very folder the next step uses. A link is allowed as long as it leads to a place inside the
    // world.
    auto real = real_path_of(next->get());
    if (!real) return std::unexpected("could not open " + path_text(shown) + ": " + system_error_text(real.error()));
    if (!path_is_inside(*real, folders.world_real)) return std::unexpected(escape_message(shown));
    at = std::move(*next);
  }
  return at;
}

}  // namespace

// The path as the user knows it, with links unresolved, mainly for messages. An empty name gives
// the folder of that kind.
fs::path DimensionFolders::shown(std::size_t kind, std::string_view name) const {
  fs::path out = dimension_root / std::string(kAnvilKinds[kind]);
  return name.empty() ? out : out / std::string(name);
}

std::expected<DimensionFolders, std::string> open_dimension_folders(const fs::path& world_root,
                                                                    const fs::path& dimension_root) {
  DimensionFolders folders;
  folders.world_root = world_root;
  folders.dimension_root = dimension_root;
  // Compares text only, without touching the disk. For the world /w, /w/DIM-1 gives "DIM-1" and is
  // accepted, /other gives "../other" and is refused, and a relative path against an absolute one
  // gives an empty result, also refused.
  folders.dimension_relative = dimension_root.lexically_relative(world_root);
  if (folders.dimension_relative.empty() || *folders.dimension_relative.begin() == "..") {
    return std::unexpected(escape_message(dimension_root));
  }
  // The world folder itself is the one registered, wherever a link there leads.
  auto world = open_folder_at(AT_FDCWD, world_root);
  if (!world) {
    return std::unexpected("could not open the managed world " + path_text(world_root) + ": " +
                           system_error_text(world.error()));
  }
  auto real = real_path_of(world->get());
  if (!real) return std::unexpected(system_error_text(real.error()));
  // Both must be set before the loop: open_inside starts from the first and checks each component
  // against the second.
  folders.world = std::move(*world);
  folders.world_real = std::move(*real);
  // A kind whose folder is missing keeps a closed descriptor, and the open still succeeds;
  // make_kind_folder can fill it in later.
  for (std::size_t kind = 0; kind < kAnvilKinds.size(); ++kind) {
    auto opened = open_inside(folders, folders.dimension_relative / std::string(kAnvilKinds[kind]), false);
    if (!opened) return std::unexpected(std::move(opened.error()));
    folders.kinds[kind] = std::move(*opened);
  }
  return folders;
}

// Makes the folder only when its descriptor is closed, so repeated calls return the same one. The
// number returned is still owned by `folders` and must not be closed by the caller.
std::expected<int, std::string> make_kind_folder(DimensionFolders& folders, std::size_t kind) {
  if (!folders.kinds[kind]) {
    auto made = open_inside(folders, folders.dimension_relative / std::string(kAnvilKinds[kind]), true);
    if (!made) return std::unexpected(std::move(made.error()));
    folders.kinds[kind] = std::move(*made);
  }
  return folders.kinds[kind].get();
}

// Three outcomes: an empty optional when the file or its folder is missing, the status when
// something is there, and an error for a link or a failed inspection. Other types, such as a
// folder, are returned too, so st_mode is the caller's to check.
std::expected<std::optional<struct stat>, std::string> world_file_status(const DimensionFolders& folders,
                                                                         std::size_t kind, std::string_view name) {
  if (!folders.kinds[kind]) return std::optional<struct stat>();
  struct stat st{};
  if (::fstatat(folders.kinds[kind].get(), std::string(name).c_str(), &st, AT_SYMLINK_NOFOLLOW) != 0) {
    if (errno == ENOENT) return std::optional<struct stat>();
    return std::unexpected("could not inspect " + path_text(folders.shown(kind, name)) + ": " +
                           system_error_text(errno));
  }
  // A link is refused wherever it leads; the lookup below only picks the message. One that leads
  // outside the world, or that cannot be resolved, is reported as escaping.
  if (S_ISLNK(st.st_mode)) {
    const fs::path shown = folders.shown(kind, name);
    std::error_code ec;
    const fs::path real = fs::canonical(shown, ec);
    if (ec || !path_is_inside(real, folders.world_real)) {
      return std::unexpected("Anvil region path escapes the selected world: " + path_text(shown));
    }
    return std::unexpected("Anvil region file " + path_text(shown) +
                           " is a link; chunk resets and restores change only files that lie in the world "
                           "themselves, so put the file in place of the link and try again");
  }
  return std::optional<struct stat>(st);
}

// Unlike world_file_status, a missing file or folder is an error here.
std::expected<UniqueFd, std::string> open_world_file(const DimensionFolders& folders, std::size_t kind,
                                                     std::string_view name) {
  const fs::path shown = folders.shown(kind, name);
  if (!folders.kinds[kind]) {
    return std::unexpected("could not read " + path_text(shown) + ": " +
                           system_error_text(std::make_error_code(std::errc::no_such_file_or_directory)));
  }
  auto fd = open_regular_file_at(folders.kinds[kind].get(), std::string(name), false);
  if (!fd) {
    // This error points to a link, for which world_file_status has the fuller message. If it finds
    // no link after all, the plain open error below is reported.
    if (fd.error() == std::errc::too_many_symbolic_link_levels) {
      auto status = world_file_status(folders, kind, name);
      if (!status) return std::unexpected(std::move(status.error()));
    }
    return std::unexpected("could not read " + path_text(shown) + ": " + system_error_text(fd.error()));
  }
  return std::move(*fd);
}

}  // namespace strandel
