/*
 * Opens and writes records below the program's own folder, going by open descriptors rather than
 * by full paths. A lookup opens the own folder, then each step relative to the descriptor before
 * it, and checks owner, mode and ACL on what was actually opened, so a later rename cannot swap in
 * something unchecked. A missing entry comes back as an empty optional, a refusal or failure as an
 * error text. make_record_folder walks the same way but creates what is missing, and
 * replace_record_at puts new content into a folder opened earlier.
 */
#include "platform/own_records.hpp"

#include <fcntl.h>
#include <grp.h>
#include <pwd.h>
#include <sys/stat.h>
#include <sys/xattr.h>
#include <unistd.h>

#include <cerrno>
#include <cstdio>
#include <mutex>
#include <vector>

#include "platform/system_error.hpp"

namespace strandel {

namespace {

namespace fs = std::filesystem;

#ifdef STRANDEL_TEST_SEAMS
std::function<void(const fs::path&)>& record_checked_hook() {
  static std::function<void(const fs::path&)> hook;
  return hook;
}
#endif

// In test-seam builds the hook runs after an entry has passed its check and before the next one is
// opened.
void checked(const fs::path& shown) {
#ifdef STRANDEL_TEST_SEAMS
  if (auto& hook = record_checked_hook()) hook(shown);
#else
  (void)shown;
#endif
}

// The user database is read with the C library's one shared cursor.
std::mutex& user_database_mutex() {
  static std::mutex mutex;
  return mutex;
}

std::optional<std::string> user_name(uid_t uid) {
  std::vector<char> buffer(16384);
  passwd entry{};
  passwd* found = nullptr;
  // An unknown user is reported as success with a null result, so both are tested.
  if (::getpwuid_r(uid, &entry, buffer.data(), buffer.size(), &found) != 0 || !found) return std::nullopt;
  return std::string(found->pw_name);
}

// The POSIX ACL of an open file as the kernel stores it in
// system.posix_acl_access: a little-endian header (version 2), then entries
// of tag, permissions (u16) and id (u32).
struct AclEntry {
  unsigned tag = 0;
  unsigned perm = 0;
  std::uint32_t id = 0;
};
constexpr unsigned kAclUser = 0x02, kAclGroupObj = 0x04, kAclGroup = 0x08, kAclMask = 0x10, kAclOther = 0x20;

unsigned little_endian(const unsigned char* bytes, std::size_t size) {
  unsigned value = 0;
  // Runs from the last byte down, so the first ends up lowest: bytes 34 12 (hex) give 0x1234.
  for (std::size_t i = size; i-- > 0;) value = value << 8 | bytes[i];
  return value;
}

// Nothing when the file has no ACL (or one this code cannot read, which the
// mode's bits then stand for).
std::optional<std::vector<AclEntry>> access_acl_of(int fd) {
  std::vector<unsigned char> value(4 + 8 * 64);
  ssize_t size = ::fgetxattr(fd, "system.posix_acl_access", value.data(), value.size());
  if (size < 0 && errno == ERANGE) {
    const ssize_t needed = ::fgetxattr(fd, "system.posix_acl_access", nullptr, 0);
    if (needed < 0) return std::nullopt;
    value.resize(static_cast<std::size_t>(needed));
    size = ::fgetxattr(fd, "system.posix_acl_access", value.data(), value.size());
  }
  // The value must be the header plus whole 8-byte entries: 28 bytes hold three, 30 are rejected.
  // A failed read, with size -1, also ends here.
  if (size < 4 || (size - 4) % 8 != 0 || little_endian(value.data(), 4) != 2) return std::nullopt;
  std::vector<AclEntry> entries;
  for (ssize_t at = 4; at < size; at += 8) {
    entries.push_back(AclEntry{little_endian(value.data() + at, 2), little_endian(value.data() + at + 2, 2) & 7,
                               static_cast<std::uint32_t>(little_endian(value.data() + at + 4, 4))});
  }
  return entries;
}

std::string mode_words(mode_t mode) {
  char text[8];
  std::snprintf(text, sizeof text, "%04o", static_cast<unsigned>(mode & 07777));
  return std::string("its mode ") + text + " lets its group or others write it";
}

std::unexpected<std::string> refuse(const fs::path& shown, std::string_view reason, std::string_view advice) {
  return std::unexpected(not_private_words(shown, reason, advice));
}

std::unexpected<std::string> cannot_open(const fs::path& shown, int error) {
  return std::unexpected("could not open " + shown.string() + ": " + system_error_text(error));
}

// Why a name in a record folder is no record: a link, or not the kind of
// entry asked for.
std::unexpected<std::string> not_a_record(const RecordFolder& folder, const fs::path& shown, std::string_view name,
                                          bool want_folder, std::string_view advice) {
  // The failed open alone does not tell a link from a wrong kind of entry. This second look only
  // picks the wording; the refusal stands either way.
  struct stat st{};
  const std::string entry(name);
  if (::fstatat(folder.fd.get(), entry.c_str(), &st, AT_SYMLINK_NOFOLLOW) == 0 && S_ISLNK(st.st_mode)) {
    return refuse(shown, "it is a symbolic link, which the program never makes there", advice);
  }
  return refuse(shown, want_folder ? "it is not a folder" : "it is not a regular file", advice);
}

// An absolute step would replace the folder in both the path join and openat, and ".." would climb
// out of it.
bool plain_name(const fs::path& step) { return !step.empty() && step != "." && step != ".." && !step.has_root_path(); }

}  // namespace

#ifdef STRANDEL_TEST_SEAMS
void set_record_checked_hook(std::function<void(const fs::path&)> hook) { record_checked_hook() = std::move(hook); }
#endif

// True when uid is the only member found, counting the group's own list and the accounts that have
// it as primary group. A group without members is not personal, nor is one that cannot be looked
// up. A user found in both places counts twice, which changes nothing since only zero matters.
bool is_personal_group(gid_t gid, uid_t uid) {
  const std::lock_guard lock(user_database_mutex());
  const auto name = user_name(uid);
  if (!name) return false;
  std::vector<char> buffer(65536);
  group entry{};
  group* found = nullptr;
  // Doubles from 64 KiB up to 16 MiB for long member lists; if that is still too small, found
  // stays null and the answer is false.
  while (::getgrgid_r(gid, &entry, buffer.data(), buffer.size(), &found) == ERANGE && buffer.size() < (1u << 24)) {
    buffer.resize(buffer.size() * 2);
  }
  if (!found) return false;
  int members = 0;
  for (char** member = found->gr_mem; member && *member; ++member) {
    if (*name != *member) return false;
    ++members;
  }
  // Whoever has it as primary group is a member too.
  std::vector<char> user_buffer(16384);
  passwd user{};
  passwd* next = nullptr;
  bool other = false;
  ::setpwent();
  // The cursor belongs to the whole process, so the lock is held throughout, and the loop breaks
  // instead of returning so that endpwent is reached.
  while (::getpwent_r(&user, user_buffer.data(), user_buffer.size(), &next) == 0 && next) {
    if (next->pw_gid != gid) continue;
    if (next->pw_uid != uid) {
      other = true;
      break;
    }
    ++members;
  }
  ::endpwent();
  return !other && members > 0;
}

// An empty answer means private. Only writing by others matters, not reading: without an ACL, mode
// 0644 passes, 0666 does not, and 0664 passes only when the owning group is personal.
std::optional<std::string> not_private_reason(int fd) {
  struct stat st{};
  if (::fstat(fd, &st) != 0) return "it cannot be inspected (" + system_error_text(errno) + ")";
  const uid_t me = ::geteuid();
  if (st.st_uid != me) {
    return "it belongs to uid " + std::to_string(st.st_uid) + ", not to uid " + std::to_string(me) +
           " that runs the program";
  }
  const auto acl = access_acl_of(fd);
  if (!acl) {
    if ((st.st_mode & 002) != 0 || ((st.st_mode & 020) != 0 && !is_personal_group(st.st_gid, me))) {
      return mode_words(st.st_mode);
    }
    return std::nullopt;
  }
  // With an ACL a named user or group, and the owning group, write only
  // where the mask lets them too.
  unsigned mask = 7;
  // A pass of its own, since the mask may come after entries it limits; without one, 7 limits
  // nothing. The mode's group bits show the mask when there is one, so they cannot stand in for
  // the owning group's entry.
  for (const auto& entry : *acl) {
    if (entry.tag == kAclMask) mask = entry.perm;
  }
  for (const auto& entry : *acl) {
    // The mask does not apply to others. A group entry of 7 under a mask of 5 cannot write,
    // because 5 & 2 is 0.
    const bool writes = (entry.perm & 2) != 0 && (entry.tag == kAclOther || (mask & 2) != 0);
    if (!writes) continue;
    switch (entry.tag) {
      case kAclUser:
        if (entry.id != me) return "its ACL lets user " + std::to_string(entry.id) + " write it";
        break;
      case kAclGroup:
        if (!is_personal_group(entry.id, me)) return "its ACL lets group " + std::to_string(entry.id) + " write it";
        break;
      case kAclGroupObj:
        if (!is_personal_group(st.st_gid, me)) return mode_words(st.st_mode);
        break;
      case kAclOther:
        return mode_words(st.st_mode);
      default:
        break;
    }
  }
  return std::nullopt;
}

std::string not_private_words(const fs::path& shown, std::string_view reason, std::string_view advice) {
  std::string words = shown.string() + " is not private: " + std::string(reason) +
                      ", so another user could have changed what it holds, and making it private now would not make "
                      "that trustworthy; nothing was changed.";
  if (!advice.empty()) words += " " + std::string(advice);
  return words;
}

std::expected<std::optional<RecordFolder>, std::string> open_own_folder(const fs::path& own_folder,
                                                                        std::string_view advice) {
  // O_NOFOLLOW is left out here, so the own folder may be reached through a link; the steps below
  // it may not.
  UniqueFd fd(::open(own_folder.c_str(), O_RDONLY | O_DIRECTORY | O_CLOEXEC));
  if (!fd && errno == ENOENT) return std::optional<RecordFolder>();
  if (!fd) return cannot_open(own_folder, errno);
  if (auto why = not_private_reason(fd.get())) return refuse(own_folder, *why, advice);
  checked(own_folder);
  return std::optional<RecordFolder>(RecordFolder{std::move(fd), own_folder});
}

std::expected<std::optional<RecordFolder>, std::string> open_record_folder(const RecordFolder& from,
                                                                           const fs::path& relative,
                                                                           std::string_view advice) {
  std::optional<RecordFolder> at;
  for (const auto& step : relative) {
    if (step.empty() || step == ".") continue;
    // From the second step on, parent refers to the folder held in at, so it names the new folder
    // once at is assigned below.
    const RecordFolder& parent = at ? *at : from;
    const fs::path shown = parent.shown / step;
    if (!plain_name(step)) return std::unexpected(shown.string() + " is not a name in the program's folder");
    UniqueFd next(::openat(parent.fd.get(), step.c_str(), O_RDONLY | O_DIRECTORY | O_NOFOLLOW | O_CLOEXEC));
    if (!next && errno == ENOENT) return std::optional<RecordFolder>();
    // With these flags Linux answers ENOTDIR for a link as well as for a plain file; not_a_record
    // tells them apart.
    if (!next && (errno == ELOOP || errno == ENOTDIR)) return not_a_record(parent, shown, step.native(), true, advice);
    if (!next) return cannot_open(shown, errno);
    if (auto why = not_private_reason(next.get())) return refuse(shown, *why, advice);
    checked(shown);
    at = RecordFolder{std::move(next), shown};
  }
  if (!at) {
    // No step was taken, as for ".", so the caller gets a duplicate descriptor that it owns apart
    // from `from`.
    UniqueFd same(::fcntl(from.fd.get(), F_DUPFD_CLOEXEC, 0));
    if (!same) return cannot_open(from.shown, errno);
    at = RecordFolder{std::move(same), from.shown};
  }
  return at;
}

std::expected<std::optional<RecordFile>, std::string> open_record_file(const RecordFolder& folder,
                                                                       std::string_view name,
                                                                       std::string_view advice) {
  const fs::path shown = folder.shown / std::string(name);
  if (!plain_name(std::string(name))) return std::unexpected(shown.string() + " is not a name in the program's folder");
  const std::string entry(name);
  // O_NONBLOCK keeps the open from waiting for a writer when the name is a FIFO, and O_NOCTTY
  // keeps a terminal from becoming the controlling one. The kind can only be checked after
  // opening, and blocking mode returns once the file is known to be regular.
  UniqueFd fd(::openat(folder.fd.get(), entry.c_str(), O_RDONLY | O_NOFOLLOW | O_NONBLOCK | O_NOCTTY | O_CLOEXEC));
  if (!fd && errno == ENOENT) return std::optional<RecordFile>();
  if (!fd && errno == ELOOP) return not_a_record(folder, shown, name, false, advice);
  if (!fd) return cannot_open(shown, errno);
  struct stat st{};
  if (::fstat(fd.get(), &st) != 0) return cannot_open(shown, errno);
  if (!S_ISREG(st.st_mode)) return not_a_record(folder, shown, name, false, advice);
  if (auto why = not_private_reason(fd.get())) return refuse(shown, *why, advice);
  const int flags = ::fcntl(fd.get(), F_GETFL);
  if (flags >= 0) ::fcntl(fd.get(), F_SETFL, flags & ~O_NONBLOCK);
  checked(shown);
  return std::optional<RecordFile>(RecordFile{std::move(fd), shown});
}

std::expected<std::optional<RecordFolder>, std::string> open_own_record_folder(const fs::path& own_folder,
                                                                               const fs::path& record,
                                                                               std::string_view advice) {
  // Compares text only. With own folder /a/b, the record /a/b/c gives "c" and /a/b itself gives
  // ".", while /a/x gives "../x" and is refused. A later "..", as in /a/b/c/../.., passes here and
  // is stopped by plain_name during the walk.
  const fs::path relative = record.lexically_relative(own_folder);
  if (relative.empty() || *relative.begin() == "..") {
    return std::unexpected(record.string() + " is not in the program's folder " + own_folder.string());
  }
  auto own = open_own_folder(own_folder, advice);
  if (!own || !*own) return own;
  return open_record_folder(**own, relative, advice);
}

std::expected<std::optional<RecordFile>, std::string> open_own_record_file(const fs::path& own_folder,
                                                                           const fs::path& record,
                                                                           std::string_view advice) {
  if (!record.has_filename()) return std::unexpected(record.string() + " names no file");
  auto folder = open_own_record_folder(own_folder, record.parent_path(), advice);
  if (!folder) return std::unexpected(std::move(folder.error()));
  // A missing folder means a missing file, not an error.
  if (!*folder) return std::optional<RecordFile>();
  return open_record_file(**folder, record.filename().native(), advice);
}

// A folder created here is made private, while one that exists must already be so. When a later
// step fails, the folders made before it stay in place.
std::expected<RecordFolder, std::string> make_record_folder(const RecordFolder& from, const fs::path& relative,
                                                            std::string_view advice, bool sync) {
  std::optional<RecordFolder> at;
  for (const auto& step : relative) {
    if (step.empty() || step == ".") continue;
    const RecordFolder& parent = at ? *at : from;
    const fs::path shown = parent.shown / step;
    if (!plain_name(step)) return std::unexpected(shown.string() + " is not a name in the program's folder");
    if (::mkdirat(parent.fd.get(), step.c_str(), 0700) == 0) {
      UniqueFd made(::openat(parent.fd.get(), step.c_str(), O_RDONLY | O_DIRECTORY | O_NOFOLLOW | O_CLOEXEC));
      if (!made) return std::unexpected("could not create " + shown.string() + ": " + system_error_text(errno));
      if (auto p = make_private(made.get()); !p) {
        return std::unexpected("could not create " + shown.string() + ": " + system_error_text(p.error()));
      }
      if (sync) {
        // The new name is an entry of the parent, so the parent is what must be synced for it to
        // survive a crash.
        if (auto s = sync_fd(parent.fd.get()); !s) {
          return std::unexpected("could not create " + shown.string() + ": " + system_error_text(s.error()));
        }
      }
      checked(shown);
      at = RecordFolder{std::move(made), shown};
      continue;
    }
    if (errno != EEXIST) return std::unexpected("could not create " + shown.string() + ": " + system_error_text(errno));
    // The existing entry gets the full check of any other step. If it vanished since mkdirat, the
    // answer is empty and becomes an ENOENT error.
    auto opened = open_record_folder(parent, step, advice);
    if (!opened) return std::unexpected(std::move(opened.error()));
    if (!*opened) return std::unexpected("could not create " + shown.string() + ": " + system_error_text(ENOENT));
    at = std::move(**opened);
  }
  if (!at) {
    auto same = open_record_folder(from, ".", advice);
    if (!same) return std::unexpected(std::move(same.error()));
    return std::move(**same);
  }
  return std::move(*at);
}

// For calls that take only a path: descriptor 7 gives /proc/self/fd/7. It works only in this
// process and while the folder's descriptor stays open.
fs::path path_through(const RecordFolder& folder) { return "/proc/self/fd/" + std::to_string(folder.fd.get()); }

// The bytes are synced before the rename, so that after a crash the name holds either the old or
// the new content in full; the folder is synced last so that the rename itself lasts. Errors up to
// the rename leave the old record in place, but an error from the final sync comes when the new
// one is already there.
std::expected<void, std::error_code> replace_record_at(const RecordFolder& folder, std::string_view name,
                                                       std::string_view bytes) {
  const std::string target(name);
  const std::string temp = temp_sibling(target).string();
  auto fd = create_new_file_at(folder.fd.get(), temp);
  if (!fd) return std::unexpected(fd.error());
  auto fail = [&](std::error_code error) -> std::unexpected<std::error_code> {
    ::unlinkat(folder.fd.get(), temp.c_str(), 0);
    return std::unexpected(error);
  };
  if (auto w = write_all(fd->get(), bytes); !w) return fail(w.error());
  if (auto s = sync_fd(fd->get()); !s) return fail(s.error());
  if (auto r = rename_at(folder.fd.get(), temp, target); !r) return fail(r.error());
  return sync_fd(folder.fd.get());
}

}  // namespace strandel
