#pragma once
// The program's own records (everything under its configuration, data and
// cache folders) and the one rule by which it obeys them: a record that
// decides what the program runs, or with which owner, mode and attributes it
// writes, is obeyed only while no one but the user it runs as could have
// written it or a folder holding it.
//
// Check and use are one: a record is opened once, from the program's own
// folder down one step at a time without following links, checked on the
// open descriptor, and read (and written back) through that descriptor. A
// folder swapped for another tree after the check is never what is read:
// nothing here is opened again by path once checked.

#include <sys/types.h>

#include <expected>
#include <filesystem>
#include <functional>
#include <optional>
#include <string>
#include <string_view>

#include "platform/files.hpp"

namespace strandel {

// An open folder of the program's own records, found private from the
// program's own folder down to it. `shown` is where it was found, for
// messages only: nothing opens it again.
struct RecordFolder {
  UniqueFd fd;
  std::filesystem::path shown;
};

// An open record file, found private with every folder above it up to the
// program's own folder.
struct RecordFile {
  UniqueFd fd;
  std::filesystem::path shown;
};

// Whether the group is the user's own: it exists, no other user has it as
// primary or supplementary group, and the user has it as one or the other
// (the personal group that systems with user private groups give everyone).
// A record writable by such a group is as private as one writable by its
// owner alone.
bool is_personal_group(gid_t gid, uid_t uid);

// Why another user than the one this process runs as could have written the
// open file or folder ("its mode 0775 lets its group or others write it"),
// or nothing when no one else could: its owner is another user, its mode or
// ACL lets others, a group other than the user's personal one, or a named
// user or group write it.
std::optional<std::string> not_private_reason(int fd);

// The refusal of a record that is not private, in the words every area
// shows: what let others write it, that its content may have been changed
// and that narrowing its mode now does not make that content trustworthy,
// that nothing was changed, then `advice` (what the user can do: check it
// or discard it, and what discarding loses).
std::string not_private_words(const std::filesystem::path& shown, std::string_view reason, std::string_view advice);

// Opens the program's own folder (its configuration, data or cache folder),
// following a link to it as given, and checks it. Nothing when it is not
// there. Refusals are not_private_words with `advice`.
std::expected<std::optional<RecordFolder>, std::string> open_own_folder(const std::filesystem::path& own_folder,
                                                                        std::string_view advice);

// Opens the folder `relative` (one or more plain names) below an open record
// folder, one step at a time without following links, each step checked.
// Nothing when a step is not there; anything but a folder on the way is
// refused.
std::expected<std::optional<RecordFolder>, std::string> open_record_folder(const RecordFolder& from,
                                                                           const std::filesystem::path& relative,
                                                                           std::string_view advice);

// Opens the regular file `name` in an open record folder without following a
// link, for reading, and checks it. Nothing when it is not there; a link, a
// folder or anything else at that name is refused.
std::expected<std::optional<RecordFile>, std::string> open_record_file(const RecordFolder& folder,
                                                                       std::string_view name,
                                                                       std::string_view advice);

// The same from the program's own folder: `record` lies below `own_folder`.
std::expected<std::optional<RecordFolder>, std::string> open_own_record_folder(
    const std::filesystem::path& own_folder, const std::filesystem::path& record, std::string_view advice);
std::expected<std::optional<RecordFile>, std::string> open_own_record_file(const std::filesystem::path& own_folder,
                                                                           const std::filesystem::path& record,
                                                                           std::string_view advice);

// Makes the folder `relative` below an open record folder and the missing
// ones on the way, each private as it is made (synced into its parent with
// `sync`), and opens it as open_record_folder does: one already there is
// checked, never changed.
std::expected<RecordFolder, std::string> make_record_folder(const RecordFolder& from,
                                                            const std::filesystem::path& relative,
                                                            std::string_view advice, bool sync = false);

// Replaces the record `name` in an open record folder: a private temporary
// file made there, written, synced, renamed over the name, and the folder
// synced. A link at the name is replaced, never followed.
std::expected<void, std::error_code> replace_record_at(const RecordFolder& folder, std::string_view name,
                                                       std::string_view bytes);

// A path that reaches the open folder through its descriptor
// ("/proc/self/fd/<n>"): for calls that take paths, it names the checked
// folder whatever is renamed meanwhile. Good in this process only, while the
// folder stays open.
std::filesystem::path path_through(const RecordFolder& folder);

#ifdef STRANDEL_TEST_SEAMS
// Runs after each file or folder passed its check, with where it was found:
// a test exchanges a folder there to prove the check's descriptor is the
// one read.
void set_record_checked_hook(std::function<void(const std::filesystem::path&)> hook);
#endif

}  // namespace strandel
