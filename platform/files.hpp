#pragma once
// File primitives shared by every document writer: whole-file reads with a
// size cap, new files that never follow a planted link, and replace-by-rename
// (temporary sibling, optional fsync, optional backup copy, rename). Writers
// with their own messages map the failing step to their texts.

#include <sys/stat.h>
#include <sys/types.h>

#include <cstddef>
#include <cstdint>
#include <expected>
#include <filesystem>
#include <functional>
#include <map>
#include <optional>
#include <string>
#include <string_view>
#include <system_error>
#include <vector>

#include "platform/os_helpers.hpp"

namespace strandel {

// An owned file descriptor, closed on destruction.
class UniqueFd {
 public:
  UniqueFd() = default;
  explicit UniqueFd(int fd) : fd_(fd) {}
  UniqueFd(UniqueFd&& other) noexcept : fd_(other.release()) {}
  UniqueFd& operator=(UniqueFd&& other) noexcept;
  UniqueFd(const UniqueFd&) = delete;
  UniqueFd& operator=(const UniqueFd&) = delete;
  ~UniqueFd();
  int get() const { return fd_; }
  int release();
  explicit operator bool() const { return fd_ >= 0; }

 private:
  int fd_ = -1;
};

// Whether the path is absolute and names a regular file (links followed),
// as a program path the user typed must.
bool is_existing_absolute_file(const std::filesystem::path& path);

// Opens a file from outside for reading. The open never blocks (a FIFO or a
// device answers at once) and anything but a regular file fails: a folder
// with EISDIR, the rest with EINVAL. The descriptor blocks again after the
// check. Every read of something the program did not write goes through here.
std::expected<UniqueFd, std::error_code> open_regular_file(const std::filesystem::path& path,
                                                           bool follow_final_link = true);
// The same for a name under an open folder (AT_FDCWD: the working folder).
std::expected<UniqueFd, std::error_code> open_regular_file_at(int folder, const std::filesystem::path& name,
                                                              bool follow_final_link = true);

// Opens a folder under an open folder as the base of further *_at calls.
// Without follow_final_link a link at the name fails with ELOOP.
std::expected<UniqueFd, std::error_code> open_folder_at(int folder, const std::filesystem::path& name,
                                                        bool follow_final_link = true);

// Where an open file or folder really is, every link resolved, as the
// kernel names it.
std::expected<std::filesystem::path, std::error_code> real_path_of(int fd);

// Creates the folder (the last step owner-only from the start) and checks it
// without following links: it must be a real folder owned by the real user,
// and any group or other bits are taken away. Messages start with "create ",
// "inspect " or "restrict " and the label, or name the label and the folder.
std::expected<void, std::string> secure_private_folder(const std::filesystem::path& folder, std::string_view label);

// The program's own records (its configuration, data and cache folders and
// all below them) are private: folders 0700, files 0600, whatever the umask,
// and without the ACL a folder's default ACL hands on to what is made in it.
// Takes that ACL (and a folder's own default ACL) off an open file or folder
// of the program's just made, and gives it that mode.
std::expected<void, std::error_code> make_private(int fd);
// Opens one of the program's own records with `flags` (O_CREAT and
// O_NOFOLLOW added): one not there yet is created 0600 and made private
// before anything is written; one already there is opened as it is, or,
// with O_EXCL in `flags`, fails with EEXIST. Only system calls, so a signal
// handler may call it.
std::expected<UniqueFd, std::error_code> open_own_record(const char* path, int flags);
// Makes one folder for the program's own records, private as it is made; a
// name already taken fails with EEXIST and is left as it is. Only system
// calls, so a signal handler may call it.
std::expected<void, std::error_code> create_private_folder(const char* path);
// Creates the folder and the missing ones above it, each made private as it
// is made; folders already there stay as they are. With `sync` each new one
// is synced into its parent, so that a file renamed into it later is
// reachable after a crash.
std::expected<void, std::error_code> create_private_folders(const std::filesystem::path& folder, bool sync = false);

// Reads the whole regular file (following links). More than max_bytes fails with
// EFBIG, so a huge file is never pulled into memory.
std::expected<std::string, std::error_code> read_file_bytes(const std::filesystem::path& path,
                                                            std::size_t max_bytes);
// The rest of an open file, with the same cap.
std::expected<std::string, std::error_code> read_open_file(int fd, std::size_t max_bytes);

// Reads until `size` bytes or the end of the file; answers how many came.
std::expected<std::size_t, std::error_code> read_up_to(int fd, void* buffer, std::size_t size);

// Creates a new file for writing with O_CREAT | O_EXCL | O_NOFOLLOW, private
// from its first byte: 0600 whatever the umask, and without the ACL its
// folder's default ACL hands on. A file or link left at that name by an
// earlier run is removed first; a folder in the way fails. The file takes
// the mode it must end with only once its bytes are in (settle_new_file_mode,
// keep_ownership, keep_replaced), before it gets its name.
std::expected<UniqueFd, std::error_code> create_new_file(const std::filesystem::path& path);
std::expected<UniqueFd, std::error_code> create_new_file_at(int folder, const std::filesystem::path& name);

// Gives a file just written what a file created with `mode` in the open
// folder `folder` would have had from the start: the folder's default ACL,
// narrowed to `mode` as the kernel narrows it, where the folder has one;
// else `mode` less the process's umask.
std::expected<void, std::error_code> settle_new_file_mode(int fd, int folder, mode_t mode);

// Renames one entry of an open folder over another in one step; a link at
// either name is renamed or replaced itself, never followed.
std::expected<void, std::error_code> rename_at(int folder, const std::filesystem::path& from,
                                               const std::filesystem::path& to);

std::expected<void, std::error_code> write_all(int fd, std::string_view bytes);
// Starts writing these bytes of the file back to disk without waiting, so
// that a later fsync finds most of them there already. Only a head start:
// errors are left to the fsync.
void start_writeback(int fd, std::uint64_t offset, std::uint64_t length);
std::expected<void, std::error_code> sync_fd(int fd);
std::expected<void, std::error_code> sync_directory(const std::filesystem::path& folder);

// What a copy takes of the file it copies, once its bytes are in.
enum class CopyAs {
  source_bits,  // its permission bits
  // A backup of a user's file: all that keep_ownership gives, its owner,
  // group and extended attributes too, nothing from the folder's default
  // ACL, and no more access than the file gives where the copy's file system
  // takes less, or where its owner cannot be kept.
  backup,
  own_record,  // nothing: one of the program's own records, private
};

// Copies a regular file's content to `to`, replacing what is there (through
// create_new_file, so a link at `to` is replaced, not followed), private
// until its bytes are in.
std::expected<void, std::error_code> copy_file_replacing(const std::filesystem::path& from,
                                                         const std::filesystem::path& to,
                                                         CopyAs as = CopyAs::source_bits);

// What a file replaced in a folder the user owns hands on to the file that
// takes its place: its permission bits, owner and group, and its extended
// attributes.
struct FileOwnership {
  mode_t mode = 0;  // the permission bits (07777)
  uid_t uid = 0;
  gid_t gid = 0;
  friend bool operator==(const FileOwnership&, const FileOwnership&) = default;
};
FileOwnership ownership_of(const struct stat& status);

// Whether this process may give a file it creates that owner and group: as
// root, or as that owner with the group one of its own.
bool may_keep_ownership(const FileOwnership& ownership);

// A file's extended attributes by name, values as stored; its POSIX ACL is
// one of them (system.posix_acl_access). Names are byte strings as the file
// system holds them, not always UTF-8.
using FileAttributes = std::map<std::string, std::string>;

// Every extended attribute of an open file that this process can see: one
// that is not root sees no trusted.* ones at all. None on a file system
// without them.
std::expected<FileAttributes, std::error_code> attributes_of(int fd);

// Whether this process may give a file it creates an attribute of that
// name: security.* and trusted.* ones only as root.
bool may_keep_attribute(std::string_view name);
// Whether attributes_of shows an attribute of that name: trusted.* ones
// only as root.
bool may_see_attribute(std::string_view name);

// Why keep_ownership failed: the attribute it could not set, or remove
// (`taken`: one the new file took at its creation), or none when the owner
// or mode could not be given.
struct KeepError {
  std::error_code error;
  std::string attribute;
  bool taken = false;
};

// What the file system of a new file would not take of what keep_ownership
// was to give it (one without extended attributes, or without owners, or
// with less room for attributes): the rest is given all the same. `error`
// is the first refusal's.
struct NotKept {
  // Its owner and group: then the file has no set-id bits, and gives its
  // group and others no more than every class of the old file had.
  bool owner = false;
  // The owner or group is one this process may not give (not a refusal of
  // the file system): the mode's narrowing follows from it.
  bool owner_not_allowed = false;
  bool mode = false;   // refused, or narrowed for an ACL not taken
  std::vector<std::string> attributes;  // the names
  std::error_code error;
  bool empty() const { return !owner && !mode && attributes.empty(); }
  // The file system took all it was given: what is not kept follows from an
  // owner or group this process may not give.
  bool all_taken() const { return attributes.empty() && (owner_not_allowed || (!owner && !mode)); }
};

// The permission bits a file may keep where its POSIX ACL (the value of
// system.posix_acl_access) cannot be set: no one gets more than the ACL
// gave. The owner keeps the user:: entry's bits; the owning group gets at
// most the group:: entry's and the mask's (with an ACL the mode's group
// bits show the mask, which may be more than the group's entry), and others
// at most other::'s; neither more than a named user or group the ACL held
// to less, as one may be among them. An ACL that cannot be read leaves the
// owner's bits alone. Never more than `mode`.
mode_t mode_within_acl(mode_t mode, std::string_view acl);

// What a file keeps where it gets another owner or group than it had: no
// set-id bits, and its new group and others only what every class of the
// old file had (its owner, group and others, and each user and group its
// ACL named): nobody the old file shut out gets in. `acl` is the old file's
// ACL (the value of system.posix_acl_access), empty when it had none; where
// it had one, `acl` is narrowed the same way (its owning group's and
// others' entries) and the mode's group bits stay the mask's, as they show
// an ACL. The mode is never more than `mode`.
mode_t mode_for_new_owner(mode_t mode, std::string* acl = nullptr);

// Gives a new file of this process (open, not yet in place) the permission
// bits, and the owner and group where may_keep_ownership says it may; else
// the group alone where it may set that. Where the file ends with another
// owner or group, it is answered and the mode is mode_for_new_owner's.
// Then exactly these attributes, those that may_keep_attribute allows: any
// the new file took from elsewhere (its folder's default ACL) are removed,
// the others set, after
// the owner (a change of owner drops some) and before the mode (an ACL sets
// the group bits the mode then gives). What the file system refuses to take
// is answered; a failure to remove one fails, as the file would have access
// the old one did not. Where the ACL is not taken, the mode is narrowed to
// mode_within_acl, and answered as not kept when that changes it.
std::expected<NotKept, KeepError> keep_ownership(int fd, const FileOwnership& ownership,
                                                 const FileAttributes& attributes = {});

// keep_ownership with what the regular file at `target` (not followed if a
// link) has now: for a new file that is to be renamed over it, or a copy of
// it. Nothing (`replaced` false) when no file is there.
struct KeptReplaced {
  bool replaced = false;
  NotKept not_kept;
};
std::expected<KeptReplaced, KeepError> keep_replaced(int fd, const std::filesystem::path& target);

// What an answer says of a replaced file that could not keep its owner and
// group (ReplaceOutcome::owner_not_kept), naming it as `shown`: its set-id
// bits dropped, and nobody it shut out let in.
std::string owner_not_kept_words(std::string_view shown);

// Whether an open file or folder is marked immutable or append-only
// (chattr +i or +a): nothing may then replace the file, nor any file in
// the folder. False where the file system has no such marks.
bool is_marked_unchangeable(int fd);

// Gives a finished file its name only when nothing has that name yet
// (renameat2 with RENAME_NOREPLACE, or a hard link where the file system has
// no such rename): fails with EEXIST otherwise, and the temporary file stays.
std::expected<void, std::error_code> publish_without_replacing(const std::filesystem::path& temp,
                                                               const std::filesystem::path& target);

// Opens the folder `relative` below `root` (itself taken as given) one step
// at a time without following links: a link on the way fails with ELOOP,
// anything else that is not a folder with ENOTDIR.
std::expected<UniqueFd, std::error_code> open_folder_below(const std::filesystem::path& root,
                                                           const std::filesystem::path& relative);

// Gives the folder a new, empty file of that name: created under a temporary
// name with O_EXCL | O_NOFOLLOW, then renamed over whatever held the name. A
// link (or a hard link to another file) planted there is replaced, never
// written through.
std::expected<UniqueFd, std::error_code> create_file_at(int folder, const std::string& name, mode_t mode);

// A fresh hidden sibling name for a temporary file: ".<name>.<pid>.<n>.tmp".
std::filesystem::path temp_sibling(const std::filesystem::path& target);

// The pid a file name holds as the program writes one (std::to_string's
// digits: no sign, no leading zero) and the kernel can hand out (within
// /proc/sys/kernel/pid_max); nothing for any other text. A cleanup of
// leftovers takes only names the program could have made.
std::optional<pid_t> pid_in_name(std::string_view text);

struct ReplaceOptions {
  // The temporary file; a fresh sibling when not given. A fixed name that a
  // failed write leaves behind is reused by the next write; a fresh one is
  // removed on failure.
  std::optional<std::filesystem::path> temp_path;
  bool sync = false;                                // fsync the content before the rename
  std::optional<std::filesystem::path> backup_path; // copy a regular-file target here first (as_backup)
  // For a file that replaces none: what it gets once written, as a file
  // created with this mode would (settle_new_file_mode). The temporary file
  // is private until then.
  mode_t mode = 0600;
  // Give the new file what the file it replaces has (keep_replaced): for
  // files in folders the user owns. A failure, or anything the file system
  // does not take, is reported as write_temp: the old file stays whole. An
  // owner or group this process may not give is not kept (the outcome says
  // so), and the new file then gives no one more than the old one did.
  bool keep_replaced = false;
  // One of the program's own records: made private (make_private).
  bool own_record = false;
};

// The steps in the order they run.
enum class ReplaceStep { create_temp, write_temp, sync_temp, backup, rename };

struct ReplaceError {
  ReplaceStep step;
  std::error_code error;
};

struct ReplaceOutcome {
  bool backed_up = false;  // the previous target was copied to backup_path
  // The new file (keep_replaced), and so its backup, has another owner or
  // group than the file it replaced: one this process may not give.
  bool owner_not_kept = false;
};

// Before it writes, the temporary files (temp_sibling's names) that killed
// runs of this program left beside the target go: only regular files of this
// process's user, named exactly as temp_sibling names them, whose pid no
// longer runs.
std::expected<ReplaceOutcome, ReplaceError> replace_file_contents(const std::filesystem::path& target,
                                                                 std::string_view bytes,
                                                                 const ReplaceOptions& options = {});

#ifdef STRANDEL_TEST_SEAMS
// Runs in replace_file_contents once the bytes are in the temporary file,
// before it takes what it ends with: a test looks at it there.
void set_temporary_written_hook(std::function<void(const std::filesystem::path&)> hook);
#endif

}  // namespace strandel
