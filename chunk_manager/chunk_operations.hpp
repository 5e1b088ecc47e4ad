#pragma once
// Chunk resets and their way back. Every touched world file is first copied
// into an operations package (a folder under the configuration folder with a
// manifest of SHA-256 digests), the copies are verified, and only then are
// region headers cleared, one file at a time, with a journal of how far it
// got. A restore puts the copies back whole. Each write goes through a synced
// candidate that is renamed over its target, so a kill at any moment leaves
// every file old or new, never missing or half written.

#include <cstdint>
#include <expected>
#include <filesystem>
#include <map>
#include <optional>
#include <span>
#include <string>
#include <string_view>
#include <utility>
#include <vector>

#include "chunk_manager/chunk_manager.hpp"
#include "platform/files.hpp"

namespace strandel {

inline constexpr std::string_view kOperationsPackageSchema = "orven-strandel.chunk-operations-package.v1";
inline constexpr std::string_view kResetJournalSchema = "orven-strandel.chunk-reset-journal.v1";

// Writes the whole file through a fresh temporary sibling: synced, renamed
// over the path, the folder synced. Never truncates the file in place.
std::expected<void, std::string> write_synced(const std::filesystem::path& path, std::string_view bytes);

// The same with the fixed staging names <stem>.mca.orven-candidate (a link
// there is replaced, not followed) and <stem>.mca.orven-previous (a stale one
// is removed first). Missing folders are created and synced into their
// parents. A failed rename leaves the target untouched: "could not activate
// Anvil file: ...".
std::expected<void, std::string> replace_synced(const std::filesystem::path& target, std::string_view bytes);

// replace_synced in two halves, so that several candidates can be written
// back side by side: the candidate is written and its writeback started; the
// activation syncs it and renames it over the target, then syncs the folder.
std::expected<void, std::string> stage_candidate(const std::filesystem::path& target, std::string_view bytes);
std::expected<void, std::string> activate_candidate(const std::filesystem::path& target);

// The staging names of a target: its extension replaced.
std::filesystem::path candidate_path(const std::filesystem::path& target);
std::filesystem::path previous_path(const std::filesystem::path& target);

// 1 to 96 ASCII letters, digits, "-" or "_".
bool is_path_safe_operation_id(std::string_view id);

// The configuration folder's "chunk-operations/<profile id>".
std::filesystem::path operations_root(const std::filesystem::path& config_folder, std::string_view profile_id);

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
};

// The manifest's members in their order; the reset's result is its compact form.
ordered_json operations_package_json(const OperationsPackage& package);

// "r.<x>.<z>.mca" of the region holding the chunk.
std::string region_name_of(ChunkCoordinate chunk);
// "c.<x>.<z>.mcc": a chunk too large for its region file, kept beside it.
std::string oversized_chunk_name(ChunkCoordinate chunk);
std::expected<std::pair<std::int32_t, std::int32_t>, std::string> parse_region_name(std::string_view name);
// The chunk of an oversized-chunk file name, only in the form the game writes.
std::optional<ChunkCoordinate> parse_oversized_chunk_name(std::string_view name);

// Space a backup of these bytes needs: twice them plus 16 MiB, saturating.
std::uint64_t backup_space_needed(std::uint64_t total_bytes);

// What a backup of these chunks copies: the existing region, entities and poi
// files of their regions and their oversized chunks, in copy order, and their
// bytes. The reset's confirmation shows it before anything is written.
struct BackupPlan {
  std::vector<ChunkCoordinate> chunks;  // sorted, distinct
  std::vector<std::string> files;
  std::uint64_t total_bytes = 0;
};
std::expected<BackupPlan, std::string> plan_operations_backup(const std::filesystem::path& dimension_root,
                                                              std::span<const ChunkCoordinate> chunks);

// Copies the region, entities and poi files of the chunks' regions into a
// new package folder (made exclusively), syncs every copy and folder, then
// writes the first manifest.
std::expected<OperationsPackage, std::string> create_operations_backup(const std::filesystem::path& dimension_root,
                                                                       const std::filesystem::path& operations_root,
                                                                       std::string_view operation_id,
                                                                       std::span<const ChunkCoordinate> chunks);
std::expected<void, std::string> write_operations_manifest(const OperationsPackage& package);
std::expected<OperationsPackage, std::string> load_operations_package(const std::filesystem::path& package_folder);
std::expected<void, std::string> validate_package(const OperationsPackage& package);
std::expected<void, std::string> verify_backup(const OperationsPackage& package);

std::expected<void, std::string> write_journal(const OperationsPackage& package, std::string_view state,
                                               std::span<const std::string> completed);
// Clears the package's chunks in every file it lists, after verifying the copies.
std::expected<void, std::string> reset_chunks(const std::filesystem::path& dimension_root,
                                              const OperationsPackage& package);
// Puts every listed copy back, after verifying them all.
std::expected<void, std::string> restore_operations_backup(const std::filesystem::path& dimension_root,
                                                           const OperationsPackage& package);

// Takes the world's session.lock (created if absent, never through a link)
// with an open-file-description write lock, held while the descriptor lives.
// A game or server holding it, or another reset, is refused.
std::expected<UniqueFd, std::string> hold_session_lock(const std::filesystem::path& world_root);

// The whole reset and restore, as the page's commands run them.
struct ResetRequest {
  std::string profile_id;
  std::string dimension_id;
  std::string operation_id;
  std::vector<ChunkCoordinate> chunks;
  std::vector<std::string> protection_override_ids;
};
std::expected<OperationsPackage, std::string> reset_managed_world_chunks(const std::filesystem::path& config_folder,
                                                                        const ResetRequest& request);
std::expected<void, std::string> restore_managed_world_chunks(const std::filesystem::path& config_folder,
                                                              std::string_view profile_id,
                                                              std::string_view dimension_id,
                                                              std::string_view operation_id);

// One package of a profile as the page lists it.
struct PackageSummary {
  std::string operation_id;
  std::optional<std::string> dimension_id;
  std::size_t chunk_count = 0;
  std::vector<std::string> files;
  std::string journal_state;  // "none", "resetting", "completed", "restored" or "unreadable"
  std::size_t completed_files = 0;
  std::int64_t modified_unix = 0;  // the manifest's modification time
  std::optional<std::string> error;  // why the manifest could not be loaded
};
std::expected<std::vector<PackageSummary>, std::string> list_operations_packages(
    const std::filesystem::path& config_folder, std::string_view profile_id);
ordered_json package_summary_json(const PackageSummary& summary);

}  // namespace strandel
