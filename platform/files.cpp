/*
 * Wraps Linux file calls so that files start out private, are checked through the descriptor that
 * is then used, and are replaced by a rename. replace_file_contents ties the pieces together: it
 * clears temporaries of dead runs, writes a new private one, gives it the replaced file's owner,
 * attributes and mode or settles a new file's mode, syncs and backs up where asked, and renames
 * last. When the owner or the ACL cannot be carried over, the mode is narrowed rather than left to
 * grant more. UniqueFd closes descriptors when it goes out of scope, and failures travel in
 * std::expected.
 */
#include "platform/files.hpp"

#include <dirent.h>
#include <fcntl.h>
#include <signal.h>
#include <stdio.h>
#include <linux/fs.h>
#include <sys/ioctl.h>
#include <sys/stat.h>
#include <sys/xattr.h>
#include <unistd.h>

#include <algorithm>
#include <atomic>
#include <charconv>
#include <cerrno>
#include <climits>
#include <cstdlib>
#include <optional>
#include <vector>

#include "platform/system_error.hpp"

namespace strandel {

namespace {

// Must run before another call can overwrite errno, so callers build the error first and clean up
// afterwards.
std::error_code last_error() { return std::error_code(errno, std::system_category()); }

// Appends to out until the end of the file and retries reads that a signal interrupts. The limit
// is tested before each append, so a file of exactly max_bytes passes and one byte more gives
// EFBIG without being stored.
std::expected<void, std::error_code> read_into(int fd, std::string& out, std::size_t max_bytes) {
  char buffer[65536];
  for (;;) {
    ssize_t n = ::read(fd, buffer, sizeof buffer);
    if (n < 0) {
      if (errno == EINTR) continue;
      return std::unexpected(last_error());
    }
    if (n == 0) return {};
    if (out.size() + static_cast<std::size_t>(n) > max_bytes) {
      return std::unexpected(std::error_code(EFBIG, std::system_category()));
    }
    out.append(buffer, static_cast<std::size_t>(n));
  }
}

}  // namespace

// The label only names the folder in messages. The permission change comes last, once type,
// identity and owner are established through the open handle, so a folder that fails one of those
// checks keeps the mode it had.
std::expected<void, std::string> secure_private_folder(const std::filesystem::path& folder, std::string_view label) {
  const std::string name(label);
  // The program's own folder above it (its data folder) is made private too.
  if (folder.has_parent_path()) {
    if (auto made = create_private_folders(folder.parent_path()); !made) {
      return std::unexpected("create " + name + ": " + system_error_text(made.error()));
    }
  }
  // EEXIST is no failure here: whatever already stands at the path, of any type, is judged by the
  // checks that follow.
  if (::mkdir(folder.c_str(), 0700) != 0 && errno != EEXIST) {
    return std::unexpected("create " + name + ": " + system_error_text(errno));
  }
  struct stat st{};
  if (::lstat(folder.c_str(), &st) != 0) return std::unexpected("inspect " + name + ": " + system_error_text(errno));
  if (S_ISLNK(st.st_mode)) return std::unexpected(name + " " + folder.string() + " is a symbolic link");
  if (!S_ISDIR(st.st_mode)) return std::unexpected(name + " " + folder.string() + " is not a directory");
  // Checked and changed through one handle, so a swap after lstat is caught.
  UniqueFd dir(::open(folder.c_str(), O_RDONLY | O_DIRECTORY | O_NOFOLLOW | O_CLOEXEC));
  if (!dir) return std::unexpected("inspect " + name + ": " + system_error_text(errno));
  struct stat opened{};
  if (::fstat(dir.get(), &opened) != 0) return std::unexpected("inspect " + name + ": " + system_error_text(errno));
  if (opened.st_dev != st.st_dev || opened.st_ino != st.st_ino) {
    return std::unexpected(name + " " + folder.string() + " changed while it was checked");
  }
  const uid_t uid = ::getuid();
  if (opened.st_uid != uid) {
    return std::unexpected(name + " " + folder.string() + " is owned by uid " + std::to_string(opened.st_uid) +
                           ", not " + std::to_string(uid));
  }
  // 0077 covers the group's and others' bits: a folder at 0755 is set to 0700, while one at 0500
  // has none of them and stays as it is.
  if ((opened.st_mode & 0077) != 0 && ::fchmod(dir.get(), 0700) != 0) {
    return std::unexpected("restrict " + name + ": " + system_error_text(errno));
  }
  return {};
}

// A missing ACL or a file system without ACLs counts as done. Only folders carry a default ACL, so
// that name is skipped for files; on a folder it has to go too, or files made inside later would
// inherit its entries. A folder gets 0700 rather than 0600 because entering it needs the execute
// bit.
std::expected<void, std::error_code> make_private(int fd) {
  struct stat st{};
  if (::fstat(fd, &st) != 0) return std::unexpected(last_error());
  const bool folder = S_ISDIR(st.st_mode);
  for (const char* name : {"system.posix_acl_access", "system.posix_acl_default"}) {
    if (!folder && std::string_view(name).ends_with("default")) continue;
    if (::fremovexattr(fd, name) != 0 && errno != ENODATA && errno != ENOTSUP && errno != EOPNOTSUPP) {
      return std::unexpected(last_error());
    }
  }
  if (::fchmod(fd, folder ? 0700 : 0600) != 0) return std::unexpected(last_error());
  return {};
}

// Tries an exclusive create first, so just one of several callers makes the file and tightens it.
// When it already exists it is opened as it stands, with its mode and ACL unchanged. A caller that
// passes O_EXCL insists on a new file and gets the EEXIST error instead.
std::expected<UniqueFd, std::error_code> open_own_record(const char* path, int flags) {
  UniqueFd fd(::open(path, flags | O_CREAT | O_EXCL | O_NOFOLLOW | O_CLOEXEC, 0600));
  if (fd) {
    if (auto p = make_private(fd.get()); !p) return std::unexpected(p.error());
    return fd;
  }
  if (errno != EEXIST || (flags & O_EXCL) != 0) return std::unexpected(last_error());
  // The exclusive create reports EEXIST for a symbolic link as well; O_NOFOLLOW makes this second
  // open refuse the link with ELOOP.
  fd = UniqueFd(::open(path, flags | O_NOFOLLOW | O_CLOEXEC));
  if (!fd) return std::unexpected(last_error());
  return fd;
}

// The mode given to mkdir does not settle access, since the parent's default ACL may be inherited,
// so the new folder is opened without following links and passed to make_private. An existing
// entry gives EEXIST and is not touched.
std::expected<void, std::error_code> create_private_folder(const char* path) {
  if (::mkdir(path, 0700) != 0) return std::unexpected(last_error());
  UniqueFd made(::open(path, O_RDONLY | O_DIRECTORY | O_NOFOLLOW | O_CLOEXEC));
  if (!made) return std::unexpected(last_error());
  return make_private(made.get());
}

// Walks up to the first ancestor that exists, then creates the missing folders from the top down.
// With only /a present, /a/b/c collects {/a/b/c, /a/b} and the reverse loop makes /a/b before
// /a/b/c. Ancestors that already exist keep their permissions, and a symbolic link to a folder
// counts as a folder because stat follows it.
std::expected<void, std::error_code> create_private_folders(const std::filesystem::path& folder, bool sync) {
  std::vector<std::filesystem::path> missing;
  for (std::filesystem::path at = folder; !at.empty(); at = at.parent_path()) {
    struct stat st{};
    if (::stat(at.c_str(), &st) == 0) {
      if (!S_ISDIR(st.st_mode)) return std::unexpected(std::error_code(ENOTDIR, std::system_category()));
      break;
    }
    if (errno != ENOENT) return std::unexpected(last_error());
    missing.push_back(at);
    // The root is its own parent, so without this test the loop could not end there.
    if (at == at.parent_path()) break;
  }
  for (auto it = missing.rbegin(); it != missing.rend(); ++it) {
    if (auto made = create_private_folder(it->c_str()); !made) {
      // A trailing slash arrives here too: for a/b/ both "a/b/" and "a/b" are listed, and the
      // second mkdir finds the folder that the first one made.
      if (made.error().value() == EEXIST) continue;  // made meanwhile by someone else: not ours to change
      return made;
    }
    if (sync) {
      // A folder's name is an entry of its parent, so it is the parent that must be synced for the
      // new name to survive a crash.
      if (auto s = sync_directory(it->has_parent_path() ? it->parent_path() : "."); !s) return s;
    }
  }
  return {};
}

// Closes the descriptor held so far before taking over the other's. Without the self test, moving
// an object onto itself would close the descriptor and then keep its number.
UniqueFd& UniqueFd::operator=(UniqueFd&& other) noexcept {
  if (this != &other) {
    if (fd_ >= 0) ::close(fd_);
    fd_ = other.release();
  }
  return *this;
}

UniqueFd::~UniqueFd() {
  if (fd_ >= 0) ::close(fd_);
}

// Gives up ownership without closing, so the caller must close the result. -1 is the empty state,
// which the destructor and the assignment skip.
int UniqueFd::release() {
  int fd = fd_;
  fd_ = -1;
  return fd;
}

bool is_existing_absolute_file(const std::filesystem::path& path) {
  std::error_code ec;
  return path.is_absolute() && std::filesystem::is_regular_file(path, ec);
}

std::expected<UniqueFd, std::error_code> open_regular_file(const std::filesystem::path& path,
                                                           bool follow_final_link) {
  return open_regular_file_at(AT_FDCWD, path, follow_final_link);
}

// Opens first and checks the type afterwards, so the answer holds for the very file that is
// returned and not for whatever the name meant earlier. O_NONBLOCK keeps the open from waiting on
// a FIFO, O_NOCTTY keeps a terminal from becoming the controlling one, and the non-blocking flag
// is cleared once the file is known to be regular. An absolute name ignores the folder.
std::expected<UniqueFd, std::error_code> open_regular_file_at(int folder, const std::filesystem::path& name,
                                                              bool follow_final_link) {
  int flags = O_RDONLY | O_CLOEXEC | O_NONBLOCK | O_NOCTTY;
  if (!follow_final_link) flags |= O_NOFOLLOW;
  int raw;
  do {
    raw = ::openat(folder, name.c_str(), flags);
  } while (raw < 0 && errno == EINTR);
  UniqueFd fd(raw);
  if (!fd) return std::unexpected(last_error());
  struct stat st{};
  if (::fstat(fd.get(), &st) != 0) return std::unexpected(last_error());
  if (!S_ISREG(st.st_mode)) {
    return std::unexpected(std::error_code(S_ISDIR(st.st_mode) ? EISDIR : EINVAL, std::system_category()));
  }
  int fl = ::fcntl(fd.get(), F_GETFL);
  if (fl >= 0) ::fcntl(fd.get(), F_SETFL, fl & ~O_NONBLOCK);
  return fd;
}

std::expected<UniqueFd, std::error_code> open_folder_at(int folder, const std::filesystem::path& name,
                                                        bool follow_final_link) {
  int flags = O_RDONLY | O_DIRECTORY | O_CLOEXEC;
  if (!follow_final_link) flags |= O_NOFOLLOW;
  UniqueFd fd(::openat(folder, name.c_str(), flags));
  if (!fd) return std::unexpected(last_error());
  return fd;
}

std::expected<std::filesystem::path, std::error_code> real_path_of(int fd) {
  const std::string link = "/proc/self/fd/" + std::to_string(fd);
  char buffer[PATH_MAX];
  const ssize_t n = ::readlink(link.c_str(), buffer, sizeof buffer);
  if (n < 0) return std::unexpected(last_error());
  // readlink neither adds a NUL nor reports a cut, so a completely filled buffer may hold half a
  // path and is refused.
  if (static_cast<std::size_t>(n) == sizeof buffer) {
    return std::unexpected(std::error_code(ENAMETOOLONG, std::system_category()));
  }
  return std::filesystem::path(std::string(buffer, static_cast<std::size_t>(n)));
}

std::expected<std::string, std::error_code> read_file_bytes(const std::filesystem::path& path,
                                                            std::size_t max_bytes) {
  auto fd = open_regular_file(path);
  if (!fd) return std::unexpected(fd.error());
  return read_open_file(fd->get(), max_bytes);
}

// Reads from the current offset. The size from fstat serves only as an early refusal and a
// reservation: files under /proc report 0 and others may grow while being read, so read_into
// enforces the limit again on the bytes that arrive.
std::expected<std::string, std::error_code> read_open_file(int fd, std::size_t max_bytes) {
  std::string out;
  struct stat st{};
  if (::fstat(fd, &st) == 0) {
    if (static_cast<std::uint64_t>(st.st_size) > max_bytes) {
      return std::unexpected(std::error_code(EFBIG, std::system_category()));
    }
    out.reserve(static_cast<std::size_t>(st.st_size));
  }
  if (auto r = read_into(fd, out, max_bytes); !r) return std::unexpected(r.error());
  return out;
}

// Keeps reading after short reads, so a count below size means that the file ended, not that a
// read was partial.
std::expected<std::size_t, std::error_code> read_up_to(int fd, void* buffer, std::size_t size) {
  std::size_t done = 0;
  while (done < size) {
    ssize_t n = ::read(fd, static_cast<char*>(buffer) + done, size - done);
    if (n < 0) {
      if (errno == EINTR) continue;
      return std::unexpected(last_error());
    }
    if (n == 0) break;
    done += static_cast<std::size_t>(n);
  }
  return done;
}

std::expected<UniqueFd, std::error_code> create_new_file(const std::filesystem::path& path) {
  return create_new_file_at(AT_FDCWD, path);
}

// Removes the name and then creates it exclusively, so the descriptor is a new file: other hard
// links to the old one, or the target of a symbolic link, are not written to. An entry that
// appears between the two calls makes the create fail with EEXIST.
std::expected<UniqueFd, std::error_code> create_new_file_at(int folder, const std::filesystem::path& name) {
  if (::unlinkat(folder, name.c_str(), 0) != 0 && errno != ENOENT) return std::unexpected(last_error());
  UniqueFd fd(::openat(folder, name.c_str(), O_WRONLY | O_CREAT | O_EXCL | O_NOFOLLOW | O_CLOEXEC, 0600));
  if (!fd) return std::unexpected(last_error());
  // Made with the folder's default ACL, it could let others in before its
  // bytes are written: that goes at once.
  if (auto p = make_private(fd.get()); !p) {
    ::unlinkat(folder, name.c_str(), 0);
    return std::unexpected(p.error());
  }
  return fd;
}

std::expected<void, std::error_code> rename_at(int folder, const std::filesystem::path& from,
                                               const std::filesystem::path& to) {
  if (::renameat(folder, from.c_str(), folder, to.c_str()) != 0) return std::unexpected(last_error());
  return {};
}

std::expected<void, std::error_code> write_all(int fd, std::string_view bytes) {
  while (!bytes.empty()) {
    ssize_t n = ::write(fd, bytes.data(), bytes.size());
    if (n < 0) {
      if (errno == EINTR) continue;
      return std::unexpected(last_error());
    }
    bytes.remove_prefix(static_cast<std::size_t>(n));
  }
  return {};
}

// Only asks the kernel to begin writing the range out. It does not wait and does not cover
// metadata, so sync_fd is still needed before relying on the data. A zero length is skipped
// because sync_file_range takes it to mean everything up to the end of the file.
void start_writeback(int fd, std::uint64_t offset, std::uint64_t length) {
  if (length > 0) {
    ::sync_file_range(fd, static_cast<off64_t>(offset), static_cast<off64_t>(length), SYNC_FILE_RANGE_WRITE);
  }
}

std::expected<void, std::error_code> sync_fd(int fd) {
  if (::fsync(fd) != 0) return std::unexpected(last_error());
  return {};
}

std::expected<void, std::error_code> sync_directory(const std::filesystem::path& folder) {
  UniqueFd fd(::open(folder.c_str(), O_RDONLY | O_DIRECTORY | O_CLOEXEC));
  if (!fd) return std::unexpected(last_error());
  return sync_fd(fd.get());
}

// A backup takes over owner, attributes and mode, source_bits takes the mode alone, and any other
// choice keeps the private 0600 of create_new_file. The source's attributes are read before the
// destination is replaced, so failing to read them leaves an existing destination alone.
std::expected<void, std::error_code> copy_file_replacing(const std::filesystem::path& from,
                                                         const std::filesystem::path& to, CopyAs as) {
  const bool as_backup = as == CopyAs::backup;
  auto opened = open_regular_file(from);
  if (!opened) return std::unexpected(opened.error());
  UniqueFd in = std::move(*opened);
  struct stat st{};
  if (::fstat(in.get(), &st) != 0) return std::unexpected(last_error());
  FileAttributes attributes;
  if (as_backup) {
    auto read = attributes_of(in.get());
    if (!read) return std::unexpected(read.error());
    attributes = std::move(*read);
  }
  auto out = create_new_file(to);
  if (!out) return std::unexpected(out.error());
  char buffer[65536];
  for (;;) {
    ssize_t n = ::read(in.get(), buffer, sizeof buffer);
    if (n < 0) {
      if (errno == EINTR) continue;
      return std::unexpected(last_error());
    }
    if (n == 0) break;
    if (auto w = write_all(out->get(), std::string_view(buffer, static_cast<std::size_t>(n))); !w) return w;
  }
  if (as_backup) {
    // What the file system does not take is left off; the mode then gives no more.
    auto kept = keep_ownership(out->get(), ownership_of(st), attributes);
    if (!kept) return std::unexpected(kept.error().error);
    return {};
  }
  // Set after the data, because a write by an unprivileged process clears set-id bits; fchmod is
  // also not subject to the umask.
  if (as == CopyAs::source_bits && ::fchmod(out->get(), st.st_mode & 07777) != 0) return std::unexpected(last_error());
  return {};
}

FileOwnership ownership_of(const struct stat& status) {
  return FileOwnership{status.st_mode & 07777, status.st_uid, status.st_gid};
}

namespace {

// Root may give a file any group; anyone else only one of their own.
bool may_set_group(gid_t gid) {
  if (::geteuid() == 0 || gid == ::getegid()) return true;
  const int count = ::getgroups(0, nullptr);
  if (count <= 0) return false;
  std::vector<gid_t> groups(static_cast<std::size_t>(count));
  // The list may change between the two calls: a smaller count trims the vector, and a failure
  // (-1) becomes an empty list, which refuses the group.
  groups.resize(static_cast<std::size_t>(std::max(::getgroups(count, groups.data()), 0)));
  return std::ranges::find(groups, gid) != groups.end();
}

}  // namespace

bool may_keep_ownership(const FileOwnership& ownership) {
  return (::geteuid() == 0 || ownership.uid == ::geteuid()) && may_set_group(ownership.gid);
}

namespace {

// The names of an open file's extended attributes, each ended by a NUL as
// the kernel lists them; none on a file system without them.
std::expected<std::string, std::error_code> attribute_names_of(int fd) {
  std::string names;
  // Sized, then read; a list that grew in between is read again.
  for (;;) {
    const ssize_t size = ::flistxattr(fd, nullptr, 0);
    if (size < 0) {
      if (errno == ENOTSUP) return std::string();
      return std::unexpected(last_error());
    }
    names.resize(static_cast<std::size_t>(size));
    const ssize_t got = size == 0 ? 0 : ::flistxattr(fd, names.data(), names.size());
    if (got >= 0) {
      names.resize(static_cast<std::size_t>(got));
      return names;
    }
    if (errno != ERANGE) return std::unexpected(last_error());
  }
}

template <class Each>
void for_each_name(const std::string& names, Each each) {
  // The list "user.a", NUL, "user.b", NUL gives "user.a" at 0 and moves on to 7, just past its
  // NUL.
  for (std::size_t at = 0; at < names.size();) {
    const std::string name(names.c_str() + at);
    at += name.size() + 1;
    if (!name.empty()) each(name);
  }
}

// The errors by which a file system says it does not take an attribute
// (none at all, none of that namespace, not of that size, no room left for
// them), an owner (none it can store, or root squashed) or a mode.
bool attribute_not_taken(int error) {
  return error == ENOTSUP || error == EOPNOTSUPP || error == E2BIG || error == ERANGE || error == ENOSPC ||
         error == EDQUOT || error == EINVAL || error == EPERM || error == EACCES;
}
bool owner_not_taken(int error) { return error == EPERM || error == EINVAL || error == ENOTSUP || error == EOPNOTSUPP; }
bool mode_not_taken(int error) { return error == EPERM || error == ENOTSUP || error == EOPNOTSUPP; }

}  // namespace

// Sizes each value and then reads it, starting again on ERANGE when it grew in between. The
// callback cannot break off the walk, so the first real error is remembered and the remaining
// names return at once; the caller gets the whole map or that error, not a partial map.
std::expected<FileAttributes, std::error_code> attributes_of(int fd) {
  auto names = attribute_names_of(fd);
  if (!names) return std::unexpected(names.error());
  FileAttributes out;
  std::optional<std::error_code> failed;
  for_each_name(*names, [&](const std::string& name) {
    if (failed) return;
    std::string value;
    for (;;) {
      const ssize_t size = ::fgetxattr(fd, name.c_str(), nullptr, 0);
      if (size < 0 && errno == ENODATA) return;  // removed meanwhile
      if (size < 0) {
        failed = last_error();
        return;
      }
      value.resize(static_cast<std::size_t>(size));
      const ssize_t got = size == 0 ? 0 : ::fgetxattr(fd, name.c_str(), value.data(), value.size());
      if (got >= 0) {
        value.resize(static_cast<std::size_t>(got));
        out.emplace(name, std::move(value));
        return;
      }
      if (errno == ENODATA) return;
      if (errno != ERANGE) {
        failed = last_error();
        return;
      }
    }
  });
  if (failed) return std::unexpected(*failed);
  return out;
}

// Unless the process is root, keep_ownership neither removes nor sets names in these two
// namespaces, and leaving them out is not counted in NotKept.
bool may_keep_attribute(std::string_view name) {
  return ::geteuid() == 0 || !(name.starts_with("security.") || name.starts_with("trusted."));
}

bool may_see_attribute(std::string_view name) { return ::geteuid() == 0 || !name.starts_with("trusted."); }

namespace {

// The tags of the kernel's posix_acl_xattr entries: a little-endian header
// (version 2), then entries of tag, permissions (u16) and id (u32).
constexpr std::uint16_t kAclUserObj = 0x01, kAclUser = 0x02, kAclGroupObj = 0x04, kAclGroup = 0x08,
                        kAclMask = 0x10, kAclOther = 0x20;
constexpr std::string_view kAclAccess = "system.posix_acl_access";

// Goes from the last byte to the first, so the bytes 02 00 00 00 give 2. The cast keeps bytes from
// 0x80 upwards from being sign-extended into the higher bits.
unsigned little_endian(std::string_view bytes) {
  unsigned value = 0;
  for (std::size_t i = bytes.size(); i-- > 0;) value = value << 8 | static_cast<unsigned char>(bytes[i]);
  return value;
}

}  // namespace

// Finds the mode that, standing without the ACL, grants no more than the ACL did. An ACL that
// cannot be read in full (another version, a partial entry, an unknown tag, a missing owner, group
// or other entry) leaves the owner's bits and the special bits, and nothing for group and others.
mode_t mode_within_acl(mode_t mode, std::string_view acl) {
  constexpr std::size_t kHeader = 4, kEntry = 8;
  const mode_t owner_only = mode & 07700;
  if (acl.size() < kHeader || little_endian(acl.substr(0, kHeader)) != 2 || (acl.size() - kHeader) % kEntry != 0) {
    return owner_only;
  }
  std::optional<unsigned> user_obj, group_obj, other;
  // 7 restricts nothing under the bitwise AND, so an ACL without a mask or without named entries
  // leaves the other classes as they are.
  unsigned mask = 7, named_users = 7, named_groups = 7;
  for (std::size_t at = kHeader; at < acl.size(); at += kEntry) {
    const unsigned tag = little_endian(acl.substr(at, 2));
    const unsigned perm = little_endian(acl.substr(at + 2, 2)) & 7;
    switch (tag) {
      case kAclUserObj: user_obj = perm; break;
      case kAclUser: named_users &= perm; break;
      case kAclGroupObj: group_obj = perm; break;
      case kAclGroup: named_groups &= perm; break;
      case kAclMask: mask = perm; break;
      case kAclOther: other = perm; break;
      default: return owner_only;
    }
  }
  if (!user_obj || !group_obj || !other) return owner_only;
  // Named entries give at most the mask; a named user may be in the owning
  // group, a named user or group member anyone else.
  named_users &= mask;
  named_groups &= mask;
  // With mode 0755, owner rwx, owning group rwx, mask r-x, one named user r-- and others r-x, the
  // group gets 7 & 5 & 4 = 4 and others get 5 & 4 & 5 = 4, so the result is 0744.
  const unsigned group = *group_obj & mask & named_users;
  const unsigned others = *other & named_users & named_groups;
  return (mode & 07000) | (mode & (*user_obj << 6 | group << 3 | others));
}

// Under a new owner or group, people move between the classes: the old owner may now count as one
// of the others. So group and others get only the bits that all the old classes had. A readable
// ACL is narrowed in place as well, and the caller must set that changed copy along with the mode
// returned.
mode_t mode_for_new_owner(mode_t mode, std::string* acl) {
  const mode_t kept = mode & 01700;  // the owner's bits and the sticky bit, no set-id bits
  const unsigned owner = (mode >> 6) & 7;
  constexpr std::size_t kHeader = 4, kEntry = 8;
  const bool readable = acl && acl->size() >= kHeader && little_endian(std::string_view(*acl).substr(0, kHeader)) == 2 &&
                        (acl->size() - kHeader) % kEntry == 0;
  if (!readable) {
    // Mode 0754 gives 7 & 5 & 4 = 4 and so 0744; mode 02640 gives 6 & 4 & 0 = 0 and so 0600,
    // without its set-group-id bit.
    const mode_t every = owner & (mode >> 3) & mode & 7;
    return kept | every << 3 | every;
  }
  // What every class had: with an ACL, a named entry and the owning group
  // get at most the mask.
  unsigned mask = 7;
  bool has_mask = false;
  for (std::size_t at = kHeader; at < acl->size(); at += kEntry) {
    if (little_endian(std::string_view(*acl).substr(at, 2)) == kAclMask) {
      mask = little_endian(std::string_view(*acl).substr(at + 2, 2)) & 7;
      has_mask = true;
    }
  }
  unsigned every = owner;
  // A pass of its own, since the mask must be known before it can limit the group and named
  // entries, and the kernel stores it after them.
  for (std::size_t at = kHeader; at < acl->size(); at += kEntry) {
    const unsigned tag = little_endian(std::string_view(*acl).substr(at, 2));
    const unsigned perm = little_endian(std::string_view(*acl).substr(at + 2, 2)) & 7;
    if (tag == kAclUser || tag == kAclGroup || tag == kAclGroupObj) every &= perm & mask;
    else if (tag == kAclOther || tag == kAclUserObj) every &= perm;
  }
  // The owning group's and others' entries narrowed; named entries keep
  // theirs, as their users and groups are the same ones.
  for (std::size_t at = kHeader; at < acl->size(); at += kEntry) {
    const unsigned tag = little_endian(std::string_view(*acl).substr(at, 2));
    if (tag != kAclGroupObj && tag != kAclOther) continue;
    const unsigned perm = little_endian(std::string_view(*acl).substr(at + 2, 2));
    const unsigned narrowed = (perm & ~7u) | (perm & every);
    (*acl)[at + 2] = static_cast<char>(narrowed & 0xff);
    (*acl)[at + 3] = static_cast<char>(narrowed >> 8 & 0xff);
  }
  // With an ACL the mode's group bits are its mask.
  const mode_t group = has_mask ? mode & 070 & (mask << 3) : every << 3;
  // Where there is a mask it keeps its width, because narrowing it would also cut the named
  // entries; the owning group is held back by its own narrowed entry instead.
  return kept | group | every;
}

// Works in a fixed order: owner, removal of surplus attributes, the attributes to give, then the
// mode. The mode comes last because a change of owner can clear set-id bits and setting an access
// ACL rewrites the permission bits. Refusals that a file system may plausibly give are collected
// in NotKept, with the error of the first one; other errors end the work with a KeepError, when
// some steps may already have taken effect.
std::expected<NotKept, KeepError> keep_ownership(int fd, const FileOwnership& ownership,
                                                 const FileAttributes& attributes) {
  auto fail = [](std::string attribute = {}) { return std::unexpected(KeepError{last_error(), std::move(attribute)}); };
  NotKept not_kept;
  auto refused = [&not_kept] {
    if (!not_kept.error) not_kept.error = last_error();
  };
  struct stat now{};
  if (::fstat(fd, &now) != 0) return fail();
  // The owner first: a change of owner may drop the set-id bits the mode then
  // gives back, and attributes such as security.capability.
  if (now.st_uid != ownership.uid || now.st_gid != ownership.gid) {
    // Without the right to restore both, the group alone is still tried where that is allowed; a
    // uid of -1 tells fchown to leave the owner as it is.
    const bool owner = may_keep_ownership(ownership);
    if ((owner || may_set_group(ownership.gid)) &&
        ::fchown(fd, owner ? ownership.uid : static_cast<uid_t>(-1), ownership.gid) != 0) {
      if (!owner_not_taken(errno)) return fail();
      refused();
    }
    // Read back from the file, so not_kept.owner reflects what it now has, whether fchown
    // succeeded, was refused or was not tried. When it was not allowed and no call failed, EPERM
    // stands in as the error.
    if (::fstat(fd, &now) != 0) return fail();
    not_kept.owner = now.st_uid != ownership.uid || now.st_gid != ownership.gid;
    not_kept.owner_not_allowed = not_kept.owner && !owner;
    if (not_kept.owner_not_allowed && !not_kept.error) not_kept.error = std::error_code(EPERM, std::system_category());
  }
  // Under another owner or group the file gives no one more than before:
  // its ACL, where it has one, is narrowed with its mode.
  FileAttributes narrowed;
  // Points at the set that is written below: the caller's map, or the copy whose ACL is narrowed.
  // Later steps must use it and not attributes, or the wider ACL would come back.
  const FileAttributes* giving = &attributes;
  mode_t mode = ownership.mode;
  if (not_kept.owner) {
    if (auto acl = attributes.find(std::string(kAclAccess)); acl != attributes.end()) {
      narrowed = attributes;
      mode = mode_for_new_owner(mode, &narrowed[std::string(kAclAccess)]);
      giving = &narrowed;
    } else {
      mode = mode_for_new_owner(mode);
    }
  }
  // What the file took at its creation (its folder's default ACL) would
  // give access the old file did not: it goes before anything is set.
  auto present = attribute_names_of(fd);
  if (!present) return std::unexpected(KeepError{present.error(), {}});
  std::optional<KeepError> removal;
  for_each_name(*present, [&](const std::string& name) {
    // Names that are about to be set are not removed first, since fsetxattr with flags 0 replaces
    // an existing value.
    if (removal || giving->contains(name) || !may_keep_attribute(name)) return;
    if (::fremovexattr(fd, name.c_str()) != 0 && errno != ENODATA) removal = KeepError{last_error(), name, true};
  });
  if (removal) return std::unexpected(std::move(*removal));
  for (const auto& [name, value] : *giving) {
    if (!may_keep_attribute(name)) continue;
    if (::fsetxattr(fd, name.c_str(), value.data(), value.size(), 0) != 0) {
      if (!attribute_not_taken(errno)) return fail(name);
      refused();
      not_kept.attributes.push_back(name);
    }
  }
  // Without its ACL the mode's group bits are the owning group's own, not
  // the mask: they may give no one more than the ACL did.
  if (auto acl = attributes.find(std::string(kAclAccess));
      acl != attributes.end() && std::ranges::find(not_kept.attributes, acl->first) != not_kept.attributes.end()) {
    // Starts over from the original mode and the original ACL, because the narrowed ACL was not
    // taken; the narrowing for a new owner is then repeated without one.
    mode = mode_within_acl(ownership.mode, acl->second);
    if (not_kept.owner) mode = mode_for_new_owner(mode);
  }
  not_kept.mode = mode != ownership.mode;
  if (::fchmod(fd, mode) != 0) {
    if (!mode_not_taken(errno)) return fail();
    not_kept.mode = true;
    refused();
  }
  return not_kept;
}

// Carries the target's ownership, attributes and mode over to fd. A target that does not exist is
// a success with replaced false, which tells the caller to choose a new file's mode itself. The
// target is opened without following a link, so a symbolic link there is an error, as is anything
// but a regular file.
std::expected<KeptReplaced, KeepError> keep_replaced(int fd, const std::filesystem::path& target) {
  auto replaced = open_regular_file(target, false);
  if (!replaced && replaced.error() == std::errc::no_such_file_or_directory) return KeptReplaced{};
  if (!replaced) return std::unexpected(KeepError{replaced.error(), {}});
  struct stat st{};
  if (::fstat(replaced->get(), &st) != 0) return std::unexpected(KeepError{last_error(), {}});
  auto attributes = attributes_of(replaced->get());
  if (!attributes) return std::unexpected(KeepError{attributes.error(), {}});
  auto kept = keep_ownership(fd, ownership_of(st), *attributes);
  if (!kept) return std::unexpected(std::move(kept.error()));
  return KeptReplaced{true, std::move(*kept)};
}

std::string owner_not_kept_words(std::string_view shown) {
  return std::string(shown) +
         " now belongs to the user running the program: its owner and group could not be given back, so it has no "
         "set-id bits, and its new group and others may do with it only what everyone could do before";
}

namespace {

// The process's umask, read without changing it (umask(2) would change it
// for every thread meanwhile); 022 where the kernel does not say.
mode_t current_umask() {
  UniqueFd status(::open("/proc/self/status", O_RDONLY | O_CLOEXEC));
  if (status) {
    auto text = read_open_file(status.get(), 1 << 16);
    if (text) {
      // The newline ties the match to the start of a line, and + 7 skips it together with
      // "Umask:". strtoul then passes the tab and reads the digits as octal, so "0022" gives 022.
      const auto at = text->find("\nUmask:");
      if (at != std::string::npos) {
        return static_cast<mode_t>(std::strtoul(text->c_str() + at + 7, nullptr, 8) & 0777);
      }
    }
  }
  return 022;
}

}  // namespace

// Gives a file that was created private the access it would have had if created in this folder
// with the given mode. A usable default ACL on the folder decides; without one the umask does. It
// is meant to run after the contents are written, since it is the step that may open the file to
// others.
std::expected<void, std::error_code> settle_new_file_mode(int fd, int folder, mode_t mode) {
  mode &= 07777;
  // Room for the header and 32 entries, 260 bytes. A longer ACL gives ERANGE and is sized and read
  // once more.
  std::string acl(4 + 8 * 32, '\0');
  ssize_t size = ::fgetxattr(folder, "system.posix_acl_default", acl.data(), acl.size());
  if (size < 0 && errno == ERANGE) {
    size = ::fgetxattr(folder, "system.posix_acl_default", nullptr, 0);
    if (size > 0) {
      acl.resize(static_cast<std::size_t>(size));
      size = ::fgetxattr(folder, "system.posix_acl_default", acl.data(), acl.size());
    }
  }
  constexpr std::size_t kHeader = 4, kEntry = 8;
  // A failed read leaves size negative and comes here too, so a folder without a default ACL takes
  // the plain way: mode 0666 under umask 022 gives 0644. The size is tested first, which keeps the
  // unsigned subtraction from wrapping.
  if (size < static_cast<ssize_t>(kHeader) || (static_cast<std::size_t>(size) - kHeader) % kEntry != 0 ||
      little_endian(std::string_view(acl).substr(0, kHeader)) != 2) {
    if (::fchmod(fd, mode & ~current_umask()) != 0) return std::unexpected(last_error());
    return {};
  }
  acl.resize(static_cast<std::size_t>(size));
  // As the kernel makes a file's ACL from its folder's default one: the
  // owner's, the mask's (or without a mask the owning group's) and others'
  // entries narrowed to the mode asked for; the umask plays no part.
  bool has_mask = false, named = false;
  // Looks ahead for a mask, because its presence decides which entry answers to the mode's group
  // bits in the next loop.
  for (std::size_t at = kHeader; at < acl.size(); at += kEntry) {
    const unsigned tag = little_endian(std::string_view(acl).substr(at, 2));
    has_mask = has_mask || tag == kAclMask;
    named = named || tag == kAclUser || tag == kAclGroup;
  }
  unsigned user = 0, group = 0, other = 0;
  for (std::size_t at = kHeader; at < acl.size(); at += kEntry) {
    const unsigned tag = little_endian(std::string_view(acl).substr(at, 2));
    const unsigned perm = little_endian(std::string_view(acl).substr(at + 2, 2));
    // Entries that match no case below keep their bits. For mode 0640 and a default ACL of owner
    // rwx, a named user rwx, group r-x, mask rwx and others r-x, the owner becomes 6, the mask 4
    // and others 0, so settled is 0640; the named user's entry stays rwx but the mask lets through
    // only r.
    unsigned allowed = 7;
    if (tag == kAclUserObj) allowed = mode >> 6 & 7;
    else if (tag == kAclMask || (tag == kAclGroupObj && !has_mask)) allowed = mode >> 3 & 7;
    else if (tag == kAclOther) allowed = mode & 7;
    const unsigned narrowed = (perm & ~7u) | (perm & allowed);
    acl[at + 2] = static_cast<char>(narrowed & 0xff);
    acl[at + 3] = static_cast<char>(narrowed >> 8 & 0xff);
    if (tag == kAclUserObj) user = narrowed & 7;
    else if (tag == kAclMask || (tag == kAclGroupObj && !has_mask)) group = narrowed & 7;
    else if (tag == kAclOther) other = narrowed & 7;
  }
  const mode_t settled = (mode & 07000) | user << 6 | group << 3 | other;
  // An ACL of just the owner, group and other entries says nothing that the mode does not, so it
  // is not stored.
  if (named || has_mask) {
    if (::fsetxattr(fd, std::string(kAclAccess).c_str(), acl.data(), acl.size(), 0) == 0) {
      // The ACL has no set-id or sticky bits, so the mode is still needed; its group bits equal
      // the mask entry just stored.
      if (::fchmod(fd, settled) != 0) return std::unexpected(last_error());
      return {};
    }
    if (errno != ENOTSUP && errno != EOPNOTSUPP) return std::unexpected(last_error());
    // Where the file system takes no ACL, the mode gives no one more than
    // the ACL would have.
    if (::fchmod(fd, mode_within_acl(settled, acl)) != 0) return std::unexpected(last_error());
    return {};
  }
  if (::fchmod(fd, settled) != 0) return std::unexpected(last_error());
  return {};
}

// Either flag makes the kernel refuse to rename or unlink the file, even for root. A file system
// without such flags fails the ioctl, and that counts as not marked.
bool is_marked_unchangeable(int fd) {
  int flags = 0;
  if (::ioctl(fd, FS_IOC_GETFLAGS, &flags) != 0) return false;
  return (flags & (FS_IMMUTABLE_FL | FS_APPEND_FL)) != 0;
}

// The rename tests for the target and moves in one step, so a file that appears at the last moment
// is not overwritten. Where the file system or kernel lacks that flag, a hard link does the same
// job, since link also fails with EEXIST; both names then exist until temp is unlinked.
std::expected<void, std::error_code> publish_without_replacing(const std::filesystem::path& temp,
                                                               const std::filesystem::path& target) {
  if (::renameat2(AT_FDCWD, temp.c_str(), AT_FDCWD, target.c_str(), RENAME_NOREPLACE) == 0) return {};
  if (errno != EINVAL && errno != ENOSYS) return std::unexpected(last_error());
  if (::link(temp.c_str(), target.c_str()) != 0) return std::unexpected(last_error());
  ::unlink(temp.c_str());
  return {};
}

// Opens one component at a time, each relative to the folder opened before it, so renaming a
// parent meanwhile cannot redirect the walk. The root itself may be a symbolic link; the steps
// below it may not.
std::expected<UniqueFd, std::error_code> open_folder_below(const std::filesystem::path& root,
                                                           const std::filesystem::path& relative) {
  auto folder = open_folder_at(AT_FDCWD, root);
  if (!folder) return folder;
  for (const auto& step : relative) {
    if (step.empty() || step == ".") continue;
    auto next = open_folder_at(folder->get(), step, false);
    if (!next) {
      // Opening a link with both O_DIRECTORY and O_NOFOLLOW can report ENOTDIR, the same as a
      // plain file would. Looking at the entry itself lets callers tell a link by ELOOP.
      struct stat st{};
      if (::fstatat(folder->get(), step.c_str(), &st, AT_SYMLINK_NOFOLLOW) == 0 && S_ISLNK(st.st_mode))
        return std::unexpected(std::error_code(ELOOP, std::system_category()));
      return next;
    }
    folder = std::move(next);
  }
  return folder;
}

// Creates the file under a temporary name and renames it over name at once, so an older file there
// is replaced by an empty one and not truncated. The descriptor stays valid through the rename.
// Unlike create_new_file, it leaves the mode to the umask or the folder's default ACL.
std::expected<UniqueFd, std::error_code> create_file_at(int folder, const std::string& name, mode_t mode) {
  const std::string temp = temp_sibling(name).string();
  UniqueFd fd(::openat(folder, temp.c_str(), O_WRONLY | O_CREAT | O_EXCL | O_NOFOLLOW | O_CLOEXEC, mode));
  if (!fd) return std::unexpected(last_error());
  if (::renameat(folder, temp.c_str(), folder, name.c_str()) != 0) {
    // Saved first, because the unlinkat below may overwrite errno.
    const std::error_code error = last_error();
    ::unlinkat(folder, temp.c_str(), 0);
    return std::unexpected(error);
  }
  return fd;
}

// In process 42 the first name for /d/a.txt is /d/.a.txt.42.0.tmp. Staying in the target's folder
// lets a rename finish the job within one file system, and the pid and the atomic counter keep
// runs and threads apart. temp_sibling_pid parses this form, so the two must change together.
std::filesystem::path temp_sibling(const std::filesystem::path& target) {
  static std::atomic<unsigned> counter{0};
  std::string name = "." + target.filename().string() + "." + std::to_string(::getpid()) + "." +
                     std::to_string(counter.fetch_add(1)) + ".tmp";
  return target.parent_path() / name;
}

namespace {

// The largest pid the kernel hands out; a name past it was never one of ours.
pid_t pid_max() {
  UniqueFd file(::open("/proc/sys/kernel/pid_max", O_RDONLY | O_CLOEXEC));
  auto text = file ? read_open_file(file.get(), 64) : std::unexpected(std::error_code());
  const long value = text ? std::strtol(text->c_str(), nullptr, 10) : 0;
  return value > 0 ? static_cast<pid_t>(value) : 4194304;
}

// Digits as std::to_string writes a number: no sign, no leading zero.
bool plain_number(std::string_view text) {
  return !text.empty() && std::ranges::all_of(text, [](char c) { return c >= '0' && c <= '9'; }) &&
         (text.size() == 1 || text.front() != '0');
}

}  // namespace

// Overflow is caught by from_chars. 0 is refused because kill with pid 0 addresses the caller's
// process group and not a single process, which would spoil the test for a running owner.
std::optional<pid_t> pid_in_name(std::string_view text) {
  pid_t pid = 0;
  if (!plain_number(text) || std::from_chars(text.data(), text.data() + text.size(), pid).ec != std::errc() ||
      pid <= 0 || pid > pid_max()) {
    return std::nullopt;
  }
  return pid;
}

namespace {

// The pid in a temp_sibling name of `target`'s (".<name>.<pid>.<n>.tmp",
// written exactly so), or nothing for any other name.
std::optional<pid_t> temp_sibling_pid(std::string_view entry, std::string_view target_name) {
  const std::string prefix = "." + std::string(target_name) + ".";
  // The length test stops prefix and suffix from sharing a dot: for target "x", the entry ".x.tmp"
  // starts with ".x." and ends with ".tmp" but has 6 characters where 7 are needed. For "a.txt"
  // the entry ".a.txt.42.0.tmp" leaves "42.0" and yields 42.
  if (!entry.starts_with(prefix) || !entry.ends_with(".tmp") || entry.size() < prefix.size() + 4) return std::nullopt;
  const std::string_view middle = entry.substr(prefix.size(), entry.size() - prefix.size() - 4);
  const auto dot = middle.find('.');
  if (dot == std::string_view::npos) return std::nullopt;
  if (!plain_number(middle.substr(dot + 1))) return std::nullopt;
  return pid_in_name(middle.substr(0, dot));
}

// A run killed mid-write leaves its temporary file beside the target for
// good: the next write removes those of runs that no longer exist. Only
// regular files of this process's user named as temp_sibling names them,
// of a pid that is not running; anything else there (another user's file
// in a shared folder among them) is not ours to judge.
void remove_dead_runs_temps(const std::filesystem::path& target) {
  const std::filesystem::path parent = target.parent_path().empty() ? "." : target.parent_path();
  UniqueFd folder(::open(parent.c_str(), O_RDONLY | O_DIRECTORY | O_CLOEXEC));
  if (!folder) return;
  // fdopendir takes its descriptor over and closedir closes it, so a duplicate is listed while
  // folder stays open for the status and unlink calls afterwards.
  UniqueFd listed(::fcntl(folder.get(), F_DUPFD_CLOEXEC, 0));
  DIR* listing = listed ? ::fdopendir(listed.get()) : nullptr;
  if (!listing) return;
  listed.release();  // the listing owns it now
  const std::string target_name = target.filename().string();
  std::vector<std::string> dead;
  while (const dirent* entry = ::readdir(listing)) {
    const auto pid = temp_sibling_pid(entry->d_name, target_name);
    if (!pid || *pid == ::getpid()) continue;
    // Signal 0 only asks whether the process exists. EPERM means that it runs under another user,
    // so ESRCH alone marks a run as dead; a pid that has been reused keeps its file for now.
    if (::kill(*pid, 0) == 0 || errno != ESRCH) continue;
    dead.emplace_back(entry->d_name);
  }
  ::closedir(listing);
  // Deletes only after the listing is closed, so the folder does not change under readdir.
  for (const auto& name : dead) {
    struct stat st{};
    if (::fstatat(folder.get(), name.c_str(), &st, AT_SYMLINK_NOFOLLOW) == 0 && S_ISREG(st.st_mode) &&
        st.st_uid == ::geteuid()) {
      ::unlinkat(folder.get(), name.c_str(), 0);
    }
  }
}

}  // namespace

#ifdef STRANDEL_TEST_SEAMS
namespace {
// Hands out a reference, so the setter below and replace_file_contents share one object.
std::function<void(const std::filesystem::path&)>& temporary_written_hook() {
  static std::function<void(const std::filesystem::path&)> hook;
  return hook;
}
}  // namespace

void set_temporary_written_hook(std::function<void(const std::filesystem::path&)> hook) {
  temporary_written_hook() = std::move(hook);
}
#endif

// The target is not touched before the final rename, so a failure in an earlier step leaves its
// contents as they were. ReplaceError names the step that failed, with creation, writing, syncing,
// backup and rename told apart; trouble with ownership or mode counts as writing.
std::expected<ReplaceOutcome, ReplaceError> replace_file_contents(const std::filesystem::path& target,
                                                                 std::string_view bytes,
                                                                 const ReplaceOptions& options) {
  remove_dead_runs_temps(target);
  const std::filesystem::path temp = options.temp_path.value_or(temp_sibling(target));
  const bool fresh_temp = !options.temp_path;
  auto fail = [&](ReplaceStep step, std::error_code error) -> std::unexpected<ReplaceError> {
    // A temporary named here is removed on failure, except when creating it failed and there is
    // nothing of ours to remove. One at a path the caller chose is left for the caller.
    if (fresh_temp && step != ReplaceStep::create_temp) ::unlink(temp.c_str());
    return std::unexpected(ReplaceError{step, error});
  };

  // Private until its bytes are in: only then does it take what it ends with.
  auto fd = create_new_file(temp);
  if (!fd) return fail(ReplaceStep::create_temp, fd.error());
  if (auto w = write_all(fd->get(), bytes); !w) return fail(ReplaceStep::write_temp, w.error());
#ifdef STRANDEL_TEST_SEAMS
  if (auto& hook = temporary_written_hook()) hook(temp);
#endif
  ReplaceOutcome outcome;
  bool replaced = false;
  if (options.keep_replaced) {
    auto kept = keep_replaced(fd->get(), target);
    if (!kept) return fail(ReplaceStep::write_temp, kept.error().error);
    // An owner this process may not give is answered; the file system's refusals fail.
    if (!kept->not_kept.all_taken()) return fail(ReplaceStep::write_temp, kept->not_kept.error);
    outcome.owner_not_kept = kept->not_kept.owner;
    replaced = kept->replaced;
  }
  // A replaced file has already passed on its mode, and an own record keeps the private 0600 from
  // its creation. What remains is an ordinary new file, settled against the folder that holds the
  // temporary.
  if (!replaced && !options.own_record) {
    const std::filesystem::path parent = temp.parent_path().empty() ? "." : temp.parent_path();
    UniqueFd folder(::open(parent.c_str(), O_RDONLY | O_DIRECTORY | O_CLOEXEC));
    if (!folder) return fail(ReplaceStep::write_temp, last_error());
    if (auto m = settle_new_file_mode(fd->get(), folder.get(), options.mode); !m) {
      return fail(ReplaceStep::write_temp, m.error());
    }
  }
  // Before the rename, since a crash could otherwise leave the target's name on a file whose bytes
  // never reached the disk, and after the mode and attributes, so that these are covered too.
  if (options.sync) {
    if (auto s = sync_fd(fd->get()); !s) return fail(ReplaceStep::sync_temp, s.error());
  }

  // The backup is a copy and not a rename, so the target's name is there throughout. Without a
  // regular file at the target there is nothing to back up, and backed_up stays at its default.
  if (options.backup_path) {
    std::error_code ec;
    if (std::filesystem::is_regular_file(target, ec)) {
      if (auto c = copy_file_replacing(target, *options.backup_path, CopyAs::backup); !c) return fail(ReplaceStep::backup, c.error());
      outcome.backed_up = true;
    }
  }
  if (auto r = atomic_replace(temp, target); !r) return fail(ReplaceStep::rename, r.error());
  return outcome;
}

}  // namespace strandel
