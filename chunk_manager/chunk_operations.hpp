#pragma once
// Chunk resets and their way back. Every touched world file is first copied
// into an operations package (a folder under the configuration folder with a
// manifest of SHA-256 digests), the copies are verified, and only then are
// region headers cleared, a few files at a time, with a journal of how far
// it got. A restore puts the copies back whole. Each world write goes
// through a synced candidate that is renamed over its target inside the
// real folder, so a kill at any moment leaves every file old or new, never
// missing or half written; candidates a kill leaves behind are removed by
// the next reset, restore or listing of the world.

#include <chrono>
#include <cstdint>
#include <expected>
#include <filesystem>
#include <functional>
#include <map>
#include <memory>
#include <optional>
#include <span>
#include <string>
#include <string_view>
#include <utility>
#include <vector>

#include "chunk_manager/chunk_manager.hpp"
#include "platform/files.hpp"
#include "platform/own_records.hpp"
#include "world_observatory/region_file.hpp"

namespace strandel {

inline constexpr std::string_view kOperationsPackageSchema = "orven-strandel.chunk-operations-package.v1";
inline constexpr std::string_view kResetJournalSchema = "orven-strandel.chunk-reset-journal.v1";

// Asked at each file boundary of a reset or restore: true when it is to
// stop there (the program is quitting); once true, it stays true. An empty
// one never stops it.
using StopRequested = std::function<bool()>;
inline bool stop_requested(const StopRequested& stop) { return stop && stop(); }
// Why a reset or restore stopped when the program was closed.
inline constexpr std::string_view kClosedWhileRunning = "the program was closed";

// Resets and restores running in this process, so that a quit stops them
// cleanly: the window asks the page first while one runs, and the exit has
// each stop at its next file boundary, record where, and end.
class ChunkOperationRun {
 public:
  explicit ChunkOperationRun(std::string kind);  // "reset" or "restore"
  ~ChunkOperationRun();
  ChunkOperationRun(const ChunkOperationRun&) = delete;
  ChunkOperationRun& operator=(const ChunkOperationRun&) = delete;
  // True once the program is quitting.
  static bool stopping();

 private:
  std::uint64_t run_ = 0;
};
// The oldest reset or restore still running: its kind, and a number no
// other run of this process has.
struct RunningChunkOperation {
  std::string kind;
  std::uint64_t run = 0;
};
std::optional<RunningChunkOperation> running_chunk_operation();
// Has every running reset and restore stop at its next file boundary (and
// refuses new ones), then waits up to `wait` for them to record it and end.
void stop_chunk_operations(std::chrono::milliseconds wait);

// The staging names of a target: its extension replaced.
std::filesystem::path candidate_path(const std::filesystem::path& target);
std::filesystem::path previous_path(const std::filesystem::path& target);

// A new, empty candidate for `name` in an open folder, never through a link:
// at <stem>.mca.orven-candidate, where a stale file of a killed run is
// removed first; where a folder or a link holds that name it is left alone
// and the candidate gets a fresh name <stem>.<pid>-<n>.mca.orven-candidate.
// A world file's candidate is made owner-only (0600), whatever the folder's
// default ACL would grant, until it is given the replaced file's mode and
// attributes.
struct CandidateFile {
  UniqueFd fd;
  std::string name;
};
std::expected<CandidateFile, std::error_code> create_candidate_at(int folder, std::string_view name, mode_t mode);

// Syncs the candidate written beside `name` in an open world folder and
// renames it over the name, removing a stale <stem>.mca.orven-previous file
// first ("could not activate Anvil file: ..." when the
// rename fails, or replace_refused's words naming `shown`). The caller syncs
// the folder once its renames are done.
std::expected<void, std::string> activate_candidate_at(int folder, int candidate_fd, std::string_view candidate,
                                                       std::string_view name, std::string_view shown);

// Why a file could not be replaced where the system refused it (an immutable
// or append-only file, or a folder that allows no change): the page's words
// naming `shown`, the system's text on a line of its own. Any other error is
// `otherwise` followed by the system's text.
std::string replace_refused(std::string_view shown, std::string_view otherwise, std::error_code error);

// Why a reset or a restore (`operation`) cannot go ahead where a file it
// would replace, or the folder holding it, is marked immutable or
// append-only: the page's words naming it.
std::string marked_unchangeable_message(const std::filesystem::path& shown, bool folder, std::string_view operation);

// Removes the candidates a killed reset or restore left in the dimension's
// folders: only this user's regular files named exactly as
// create_candidate_at names them (folders, links, other users' files and
// other names stay). Only under the world's session.lock: a candidate found
// then belongs to a reset or restore that was killed.
std::expected<void, std::string> remove_stale_candidates(const DimensionFolders& folders);

// 1 to 96 ASCII letters, digits, "-" or "_".
bool is_path_safe_operation_id(std::string_view id);

// The configuration folder's "chunk-operations/<profile id>".
std::filesystem::path operations_root(const std::filesystem::path& config_folder, std::string_view profile_id);

// A package decides what a restore writes where, and with which owner, mode
// and attributes: it is obeyed only while no one else could have written it
// or a folder holding it. Its folders are opened once, from the
// configuration folder down, each checked on its open descriptor
// (platform/own_records.hpp); its manifest, journal and copies are then
// reached only through them, so a tree swapped in after the check is never
// read. The copies keep their world files' owners and modes: their digests
// in the manifest vouch for them.
struct PackageFolder {
  RecordFolder root;  // chunk-operations/<profile id>/<operation id>
  std::array<std::optional<RecordFolder>, kAnvilKinds.size()> kinds;  // where there
};

// The configuration folder's chunk-operations/<profile id>, opened and
// checked from the configuration folder; nothing when it is not there.
// Refusals are not_private_words with `advice`.
std::expected<std::optional<RecordFolder>, std::string> open_operations_folder(
    const std::filesystem::path& config_folder, std::string_view profile_id, std::string_view advice);
// A package in that folder with its kind folders, each checked; null when
// it is not there. A package another user could have written is refused in
// words that say its content may have been changed, with what to do.
std::expected<std::shared_ptr<const PackageFolder>, std::string> open_package_folder(const RecordFolder& operations,
                                                                                     std::string_view operation_id);
// The same from the configuration folder.
std::expected<std::shared_ptr<const PackageFolder>, std::string> open_package_folder(
    const std::filesystem::path& config_folder, std::string_view profile_id, std::string_view operation_id);
// What a refusal of the package advises: check it or discard it, and what
// discarding it loses.
std::string package_refusal_advice(std::string_view operation_id);

struct OperationsPackage {
  std::string schema{kOperationsPackageSchema};
  std::string operation_id;
  std::vector<ChunkCoordinate> chunks;  // sorted, distinct
  std::vector<std::string> files;       // "region/r.0.0.mca", in copy order
  std::map<std::string, std::string> sha256;
  std::filesystem::path package_root;
  std::optional<std::string> profile_id;
  std::optional<std::string> dimension_id;
  std::optional<std::string> world_fingerprint;
  std::vector<std::string> protection_override_ids;
  // The mode, owner and group of each copied file, and its extended
  // attributes, which a restore gives back; packages of older versions have
  // none of them, or no attributes.
  std::map<std::string, FileOwnership> ownership;
  std::map<std::string, FileAttributes> attributes;
  // The folder it lies in, opened and checked: everything in the package is
  // read and written through it (package_root only names it).
  std::shared_ptr<const PackageFolder> folder;
  // Not in the manifest: the files a reset replaced under this process's
  // user and group, which could not keep their own (and so lost their set-id
  // bits), for its answer.
  std::vector<std::string> owner_not_kept;
};

// The manifest's members in their order; the reset's result is its compact
// form, with owner_not_kept after them when a file could not keep its owner.
// Attribute names and values are written in base64 (file_attribute_list), so
// that every byte string a file system holds comes back; manifests of the
// last version named them as text (file_attributes) and still read.
ordered_json operations_package_json(const OperationsPackage& package);

// The most a manifest may take: a restore reads no more, so a reset whose
// manifest would be larger is refused before it writes anything.
inline constexpr std::size_t kManifestMaxBytes = 64u << 20;

// A region file name's coordinates, or "invalid region filename", "invalid
// region x" or "invalid region z".
std::expected<std::pair<std::int32_t, std::int32_t>, std::string> parse_region_name(std::string_view name);

// The header indices of the chunks that lie in the region.
std::vector<std::size_t> region_chunk_indices(std::span<const ChunkCoordinate> chunks,
                                              std::pair<std::int32_t, std::int32_t> region);
// Zeroes the location and the timestamp of each index: the game then
// generates those chunks anew.
void clear_header_entries(std::span<std::uint8_t, kRegionHeaderBytes> header, std::span<const std::size_t> indices);

// One read of an open file: its digest, with its bytes written on the way
// to `backup` and to `candidate` (either may be -1). With `cleared` the
// candidate is a reset candidate: its header has those entries zeroed; an
// empty file (no chunks) gives an empty one, and a file too short for a
// header leaves it empty without a candidate digest. Without, the candidate
// is a plain copy. Writeback of each output starts block by
// block; the caller syncs.
struct OnePassDigests {
  std::string source_sha256;
  std::optional<std::string> candidate_sha256;
};
enum class OnePassStep { read, backup, candidate };
struct OnePassError {
  OnePassStep step;
  std::error_code error;
};
std::expected<OnePassDigests, OnePassError> copy_in_one_pass(int source, int backup, int candidate,
                                                           std::optional<std::span<const std::size_t>> cleared);

// The name of a file's candidate in its own folder.
std::string candidate_name(std::string_view name);

// Runs work(0) .. work(count - 1) on up to four threads, so that the reads,
// writes and hashing of several files overlap. Once `stop` asks, no further
// item is begun (the caller asks it again before using the results).
void for_each_on_threads(std::size_t count, const std::function<void(std::size_t)>& work,
                         const StopRequested& stop = {});

// A package entry split into its kind (an index of kAnvilKinds) and file
// name, when it has the form "<kind>/<name>" with a name of one component.
struct PackageEntry {
  std::size_t kind = 0;
  std::string name;
};
std::optional<PackageEntry> split_package_entry(std::string_view entry);

// Space a backup of these bytes needs: twice them plus 16 MiB, saturating.
std::uint64_t backup_space_needed(std::uint64_t total_bytes);

// The most distinct chunks one reset takes (128 x 128), as the page marks them.
inline constexpr std::size_t kMaxResetChunks = 16384;
// Refuses more distinct chunks than that, in the page's words.
std::expected<void, std::string> ensure_reset_chunk_count(std::size_t distinct_chunks);

// Why a region, entities or poi file of `size` bytes (more than none, less
// than a header) cannot be reset, with what to do.
std::string short_region_file_message(const std::filesystem::path& shown, std::uint64_t size);

// What a backup of these chunks copies: the existing region, entities and poi
// files of their regions and their oversized chunks, in copy order, and their
// bytes. The reset's confirmation shows it before anything is written. More
// than kMaxResetChunks chunks, or a region file that is shorter than its
// header but not empty (an empty one holds no chunks), are refused here, so
// a reset refuses them before it writes anything. Files whose owner or group,
// or some of whose extended attributes, this process may not give their
// replacement are named, so the user is told before any of them changes.
// A file or a folder marked immutable or append-only, which no reset can
// change, is refused too, naming it.
struct AttributesNotKept {
  std::string file;
  std::vector<std::string> attributes;  // the names, as text
};
struct BackupPlan {
  std::vector<ChunkCoordinate> chunks;  // sorted, distinct
  std::vector<std::string> files;
  std::uint64_t total_bytes = 0;
  std::vector<std::string> owner_not_kept;
  std::vector<AttributesNotKept> attributes_not_kept;
  // What the manifest will record of each file, to size it before the copies.
  std::map<std::string, FileOwnership> ownership;
  std::map<std::string, FileAttributes> attributes;
};
std::expected<BackupPlan, std::string> plan_operations_backup(const DimensionFolders& folders,
                                                              std::span<const ChunkCoordinate> chunks);

// Who the package belongs to, written into its manifest with the copies.
struct PackageIdentity {
  std::optional<std::string> profile_id;
  std::optional<std::string> dimension_id;
  std::optional<std::string> world_fingerprint;
  std::vector<std::string> protection_override_ids;
};

// Refuses a plan whose manifest, written into `package_root` for that
// identity, would be larger than a restore reads, naming what makes it so
// (the files' extended attributes). The digests are of one length, so the
// size is known before anything is copied.
std::expected<void, std::string> ensure_manifest_fits(const BackupPlan& plan, const PackageIdentity& identity,
                                                      const std::filesystem::path& package_root);
// The longest package folder an operation id can give, for a plan made
// before the id is known.
std::filesystem::path longest_package_root(const std::filesystem::path& operations_root);

// What a backup refuses before it reads a world file: an operation id that
// is not path-safe, a dimension folder that does not exist, no chunks or
// more than one reset takes, a package of that id already there. A reset
// asks it before it takes the world's session.lock.
std::expected<void, std::string> ensure_backup_can_start(const std::filesystem::path& dimension_root,
                                                         const std::filesystem::path& operations_root,
                                                         std::string_view operation_id,
                                                         std::span<const ChunkCoordinate> chunks);

// Copies the region, entities and poi files of the chunks' regions into a
// new package folder (made exclusively in chunk-operations/<profile id>,
// reached from the checked configuration folder), hashing them as they are
// read, syncs every copy and folder, then writes the manifest. What the plan refuses,
// and a manifest larger than a restore reads, is refused before the folder
// is made. `once_copied` is given the
// package as soon as the last copies are written and runs on its own thread
// while they reach the disk; it has finished when this returns. Stopped, it
// leaves the package without a manifest: interrupted, the world untouched.
std::expected<OperationsPackage, std::string> create_operations_backup(
    const DimensionFolders& folders, const std::filesystem::path& config_folder, std::string_view profile_id,
    std::string_view operation_id, std::span<const ChunkCoordinate> chunks, const PackageIdentity& identity = {},
    const std::function<void(const OperationsPackage&)>& once_copied = {}, const StopRequested& stop = {});
// Writes the manifest into the package's folder. Refuses (and writes
// nothing) where it would be larger than a restore reads.
std::expected<void, std::string> write_operations_manifest(const OperationsPackage& package);
// The manifest read through the package's folder (a manifest that is not
// there: "could not read operations manifest: ..."), validated.
std::expected<OperationsPackage, std::string> load_operations_package(std::shared_ptr<const PackageFolder> folder);
// The same for the package of that id, opened from the configuration folder.
std::expected<OperationsPackage, std::string> load_operations_package(const std::filesystem::path& config_folder,
                                                                      std::string_view profile_id,
                                                                      std::string_view operation_id);
// The schema, the operation id, and every file entry: only the region,
// entities and poi files (r.<x>.<z>.mca) of the package's regions and the
// oversized chunks (c.<x>.<z>.mcc) of its chunks, each once. Touches no file.
std::expected<void, std::string> validate_package(const OperationsPackage& package);
// A copy in the package, opened without following a link in its kind folder.
std::expected<UniqueFd, std::string> open_package_copy(const OperationsPackage& package, std::string_view entry);
// Reads every copy (never through a link) against its digest.
std::expected<void, std::string> verify_backup(const OperationsPackage& package, const StopRequested& stop = {});

// What a file a restore put back could not be given of what it had: its
// owner and group or some attributes where this process may not set them,
// or whatever the file system there does not take (one without extended
// attributes, for a world moved since its reset). Its bytes went back all
// the same.
struct KeptLess {
  std::string file;  // the package entry
  bool owner = false;  // owner and group
  bool mode = false;
  std::vector<std::string> attributes;  // the names, as text
  // It lacks attributes a journal too large to name them did not name.
  bool attributes_unnamed = false;
  // It has other names (hard links), so a restore left it as it was: a
  // change would reach those names too.
  bool other_names = false;
};
// The restore's answer and the journal's record of it: {ownerNotKept,
// modeNotKept, attributesNotKept: [{file, attributes}]}, as the plan names
// what a reset cannot keep, and hardLinkedLeft: the files left as they were
// for their other names, only when there are some.
ordered_json kept_less_json(const std::vector<KeptLess>& kept_less);

// The journal: how far a reset got, and the digest each file's candidate
// has; a digest is on disk before its candidate is renamed over the file, so
// that a restore tells a reset file from one changed since. A reset that
// ends early leaves it "stopped" with the file it stopped at and why, and
// the file that changed after its backup when that was the reason. A
// restore records the files that came back with less than they had.
struct ResetJournal {
  std::string state;  // "resetting", "completed", "stopped" or, after a restore, "restored"
  std::vector<std::string> completed;
  std::map<std::string, std::string> reset_sha256;
  std::optional<std::string> changed_file;
  std::optional<std::string> stopped_at;
  std::optional<std::string> stop_message;
  std::vector<KeptLess> kept_less;
};
std::expected<void, std::string> write_journal(const OperationsPackage& package, const ResetJournal& journal);
// The package's journal, read through its folder; nothing when it has none.
// A journal that is not one the program wrote reads as state "unreadable",
// recording nothing; the error is the refusal of one another user could
// have written.
std::expected<std::optional<ResetJournal>, std::string> read_journal(const PackageFolder& folder);

// Clears the package's chunks in every region file it lists, after verifying
// the copies. A file that no longer matches its copy stops the reset before
// it is changed, and so does one that cannot be read or written, or a stop
// request: the journal names it ("stopped"). Each file's replacement keeps
// its mode and extended attributes, and its owner and group, where this
// process may set them.
std::expected<void, std::string> reset_chunks(const DimensionFolders& folders, const OperationsPackage& package,
                                              const StopRequested& stop = {});
// Puts every listed copy back, after verifying them all, with the mode, owner,
// group and extended attributes the package recorded (those of the file it
// replaces for a package without them); a file whose bytes are back already
// is given in place only what an earlier restore recorded it could not keep,
// never changing or taking off anything else, and a file with other names
// is left as it is. A live file that is neither its copy
// nor its reset result (changed since the reset) is only overwritten with
// overwrite_changed; otherwise nothing is written, and nothing either when a
// file to replace, or its folder, is marked immutable or append-only. A
// stop request ends it at a file boundary, and the journal says where
// ("stopped"). The answer names the files that still have less than the
// package recorded.
std::expected<std::vector<KeptLess>, std::string> restore_operations_backup(DimensionFolders& folders,
                                                                           const OperationsPackage& package,
                                                                           bool overwrite_changed,
                                                                           const StopRequested& stop = {});

// The whole reset and restore, as the page's commands run them.
struct ResetRequest {
  std::string profile_id;
  std::string dimension_id;
  std::string operation_id;
  std::vector<ChunkCoordinate> chunks;
  std::vector<std::string> protection_override_ids;
};
std::expected<OperationsPackage, std::string> reset_managed_world_chunks(const std::filesystem::path& config_folder,
                                                                        const ResetRequest& request,
                                                                        const StopRequested& stop = {});
std::expected<std::vector<KeptLess>, std::string> restore_managed_world_chunks(
    const std::filesystem::path& config_folder, std::string_view profile_id, std::string_view dimension_id,
    std::string_view operation_id, bool overwrite_changed = false, const StopRequested& stop = {});

// A package folder with neither manifest nor journal: its reset stopped
// while copying, before any world file changed. A manifest or journal
// another user could have written is refused.
std::expected<bool, std::string> is_interrupted_package(const PackageFolder& folder);

// Removes a package that never got its manifest: its reset was stopped
// while copying, before any world file changed; its entries go through its
// folder's descriptor, then the folder from its parent's. Anything else is
// refused, and so is a package another user could have written.
std::expected<void, std::string> discard_interrupted_package(const std::filesystem::path& config_folder,
                                                             std::string_view profile_id,
                                                             std::string_view operation_id);

// One package of a profile as the page lists it.
struct PackageSummary {
  std::string operation_id;
  std::optional<std::string> dimension_id;
  std::size_t chunk_count = 0;
  std::vector<std::string> files;
  // "none", "resetting", "completed", "stopped", "restored", "unreadable",
  // or "interrupted" for a package without manifest or journal.
  std::string journal_state;
  std::size_t completed_files = 0;
  std::optional<std::string> changed_file;  // what stopped a "stopped" reset
  std::optional<std::string> stopped_at;    // the file a "stopped" reset stopped at
  std::optional<std::string> stop_message;  // and why
  std::int64_t modified_unix = 0;  // the manifest's modification time
  // Why the package cannot be used: its manifest could not be loaded, or
  // another user could have written it (then journal_state is "unreadable").
  std::optional<std::string> error;
};
// Lists the profile's packages, each read through its checked folder. Stale
// candidates in the world's dimensions go first, when the world's
// session.lock is there and can be taken; the listing makes none. A world
// root holding a control character is refused as every chunk command
// refuses it, and a folder above the packages that another user could have
// written fails the listing with its refusal.
std::expected<std::vector<PackageSummary>, std::string> list_operations_packages(
    const std::filesystem::path& config_folder, std::string_view profile_id);
ordered_json package_summary_json(const PackageSummary& summary);

}  // namespace strandel
