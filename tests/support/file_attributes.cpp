/*
 * Builds and reads extended attributes with direct system calls, and wraps three changes to the
 * surroundings (umask, mount, immutable flag) in objects whose destructors undo them. The ACL
 * builder only returns bytes; set_attribute writes them, and UnderLaxDefaults joins the two.
 * Failed attribute and flag calls end in fail(), which aborts, whereas a refused mount is only
 * recorded.
 */
#include "tests/support/file_attributes.hpp"

#include <fcntl.h>
#include <linux/fs.h>
#include <sys/ioctl.h>
#include <sys/mount.h>
#include <sys/stat.h>
#include <sys/xattr.h>
#include <unistd.h>

#include <algorithm>
#include <cerrno>
#include <cstdint>
#include <cstdio>
#include <cstdlib>
#include <vector>

namespace strandel::testing {

namespace {

// The kernel's posix_acl_xattr layout: a little-endian header, then entries
// of tag, permissions and id, sorted by tag and id.
constexpr std::uint32_t kVersion = 2;
constexpr std::uint16_t kUserObj = 0x01, kUser = 0x02, kGroupObj = 0x04, kGroup = 0x08, kMask = 0x10, kOther = 0x20;
constexpr std::uint32_t kNoId = 0xffffffff;

void put_le(std::string& out, std::uint64_t value, int bytes) {
  for (int i = 0; i < bytes; ++i) out += static_cast<char>(value >> (8 * i) & 0xff);
}

// Callers may pass a shifted mode unmasked, since `perm & 7` drops the higher bits: for 0750,
// `mode >> 3` is 075 and 5 is stored.
void put_entry(std::string& out, std::uint16_t tag, unsigned perm, std::uint32_t id) {
  put_le(out, tag, 2);
  put_le(out, perm & 7, 2);
  put_le(out, id, 4);
}

// abort() runs no destructors, so a mount or immutable flag held by a live object stays in place.
[[noreturn]] void fail(const char* what, const std::filesystem::path& path) {
  std::fprintf(stderr, "%s %s: errno %d\n", what, path.c_str(), errno);
  std::abort();
}

}  // namespace

std::string posix_acl_access(mode_t mode, std::initializer_list<std::pair<uid_t, unsigned>> users,
                             std::initializer_list<std::pair<gid_t, unsigned>> groups, std::optional<unsigned> mask) {
  std::vector<std::pair<uid_t, unsigned>> named_users(users);
  std::vector<std::pair<gid_t, unsigned>> named_groups(groups);
  std::ranges::sort(named_users);
  std::ranges::sort(named_groups);
  // The owner's and others' bits stay out, as a mask does not limit them. Mode 0640 with one named
  // group at 7 gives 4 | 7 = 7.
  unsigned union_of = mode >> 3 & 7;
  for (const auto& [uid, perm] : named_users) union_of |= perm;
  for (const auto& [gid, perm] : named_groups) union_of |= perm;
  std::string out;
  put_le(out, kVersion, 4);
  put_entry(out, kUserObj, mode >> 6, kNoId);
  for (const auto& [uid, perm] : named_users) put_entry(out, kUser, perm, uid);
  put_entry(out, kGroupObj, mode >> 3, kNoId);
  for (const auto& [gid, perm] : named_groups) put_entry(out, kGroup, perm, gid);
  // Written even without named entries; value_or tests presence, so an explicit mask of 0 is kept.
  put_entry(out, kMask, mask.value_or(union_of), kNoId);
  put_entry(out, kOther, mode, kNoId);
  return out;
}

void set_attribute(const std::filesystem::path& path, std::string_view name, std::string_view value) {
  if (::lsetxattr(path.c_str(), std::string(name).c_str(), value.data(), value.size(), 0) != 0) {
    fail(("could not set " + std::string(name) + " on").c_str(), path);
  }
}

UnderLaxDefaults::UnderLaxDefaults(const LaxDefaults& lax, const std::filesystem::path& folder) {
  if (lax.default_acl) set_attribute(folder, kAclDefault, posix_acl_access(0770, {}, {{1234, 7}}));
  // The umask belongs to the whole process, so nested objects must end in reverse order to restore
  // the first value.
  previous_ = ::umask(lax.umask);
}

UnderLaxDefaults::~UnderLaxDefaults() { ::umask(previous_); }

std::map<std::string, std::string> attributes_at(const std::filesystem::path& path) {
  std::map<std::string, std::string> out;
  const ssize_t size = ::llistxattr(path.c_str(), nullptr, 0);
  if (size < 0) {
    if (errno == ENOTSUP) return out;
    fail("could not list the attributes of", path);
  }
  std::string names(static_cast<std::size_t>(size), '\0');
  // Cuts the buffer to the bytes filled; leftover zeros would be read below as empty names.
  names.resize(static_cast<std::size_t>(std::max<ssize_t>(::llistxattr(path.c_str(), names.data(), names.size()), 0)));
  // Names lie end to end, each closed by a NUL: for "user.a" and "user.b", `at` goes 0, 7, 14 and
  // stops.
  for (std::size_t at = 0; at < names.size();) {
    const std::string name(names.c_str() + at);
    at += name.size() + 1;
    const ssize_t length = ::lgetxattr(path.c_str(), name.c_str(), nullptr, 0);
    if (length < 0) fail(("could not read " + name + " of").c_str(), path);
    std::string value(static_cast<std::size_t>(length), '\0');
    if (::lgetxattr(path.c_str(), name.c_str(), value.data(), value.size()) != length) {
      fail(("could not read " + name + " of").c_str(), path);
    }
    out[name] = std::move(value);
  }
  return out;
}

namespace {

void set_immutable(const std::filesystem::path& path, bool on) {
  // O_NONBLOCK keeps a FIFO from blocking the open, and O_NOFOLLOW makes a final symlink fail
  // instead of changing its target. Read-only access matters when clearing, as an immutable file
  // cannot be opened for writing.
  const int fd = ::open(path.c_str(), O_RDONLY | O_NONBLOCK | O_NOFOLLOW | O_CLOEXEC);
  int flags = 0;
  bool done = fd >= 0 && ::ioctl(fd, FS_IOC_GETFLAGS, &flags) == 0;
  if (done) {
    // SETFLAGS replaces the whole set, so the other flags read above are carried over.
    flags = on ? flags | FS_IMMUTABLE_FL : flags & ~FS_IMMUTABLE_FL;
    done = ::ioctl(fd, FS_IOC_SETFLAGS, &flags) == 0;
  }
  if (fd >= 0) ::close(fd);
  if (!done) fail(on ? "could not mark immutable" : "could not unmark immutable", path);
}

}  // namespace

AttributelessMount::AttributelessMount(std::filesystem::path folder) : folder_(std::move(folder)) {
  mounted_ = ::mount("none", folder_.c_str(), "ramfs", MS_NOSUID | MS_NODEV, nullptr) == 0;
}
AttributelessMount::~AttributelessMount() {
  // MNT_DETACH unmounts even while files there are still open, where a plain unmount would fail as
  // busy.
  if (mounted_) ::umount2(folder_.c_str(), MNT_DETACH);
}

ImmutableFlag::ImmutableFlag(std::filesystem::path path) : path_(std::move(path)) { set_immutable(path_, true); }
// Must run before the file's folder is removed, because an immutable file cannot be deleted.
ImmutableFlag::~ImmutableFlag() { set_immutable(path_, false); }

}  // namespace strandel::testing
