#include <fcntl.h>
#include <sys/stat.h>
#include <unistd.h>

#include <algorithm>
#include <cerrno>
#include <charconv>
#include <cstring>

#include "chunk_manager/chunk_operations.hpp"
#include "platform/system_error.hpp"

namespace strandel {

namespace {

namespace fs = std::filesystem;

constexpr std::size_t kHeaderBytes = 8192;
// The largest region file the game writes is about 1 GiB.
constexpr std::size_t kRegionMaxBytes = std::size_t{2} << 30;

std::optional<std::int32_t> parse_i32(std::string_view text) {
  if (text.starts_with('+')) {
    text.remove_prefix(1);
    if (text.starts_with('-')) return std::nullopt;
  }
  std::int32_t value = 0;
  auto [end, ec] = std::from_chars(text.data(), text.data() + text.size(), value);
  if (ec != std::errc() || end != text.data() + text.size()) return std::nullopt;
  return value;
}

std::string path_text(const fs::path& path) { return path.string(); }

bool is_oversized_chunk_entry(std::string_view entry) { return entry.ends_with(".mcc"); }

// Calls `each(index)` for every chunk of the package inside the region.
template <class Each>
void for_region_chunks(const OperationsPackage& package, std::pair<std::int32_t, std::int32_t> region, Each each) {
  for (auto chunk : package.chunks) {
    if ((chunk.x >> 5) != region.first || (chunk.z >> 5) != region.second) continue;
    each(static_cast<std::size_t>((chunk.x & 31) + 32 * (chunk.z & 31)));
  }
}

// Writes the target's candidate with the package's chunks cleared.
std::expected<void, std::string> stage_reset(const fs::path& target, const OperationsPackage& package) {
  auto content = read_file_bytes(target, kRegionMaxBytes);
  if (!content) {
    return std::unexpected("could not read " + path_text(target) + ": " + system_error_text(content.error()));
  }
  if (content->size() < kHeaderBytes) return std::unexpected("invalid Anvil header: " + path_text(target));
  auto region = parse_region_name(target.filename().string());
  if (!region) return std::unexpected(std::move(region.error()));
  for_region_chunks(package, *region, [&](std::size_t index) {
    std::memset(content->data() + 4 * index, 0, 4);
    std::memset(content->data() + 4096 + 4 * index, 0, 4);
  });
  return stage_candidate(target, *content);
}

// Puts the staged candidate in place and reads the whole file back.
std::expected<void, std::string> activate_reset(const fs::path& target, const OperationsPackage& package) {
  if (auto activated = activate_candidate(target); !activated) return activated;
  auto again = read_file_bytes(target, kRegionMaxBytes);
  if (!again) return std::unexpected(system_error_text(again.error()));
  auto region = parse_region_name(target.filename().string());
  bool cleared = region && again->size() >= kHeaderBytes;
  if (cleared) {
    for_region_chunks(package, *region, [&](std::size_t index) {
      for (std::size_t at : {4 * index, 4096 + 4 * index}) {
        if (std::memcmp(again->data() + at, "\0\0\0\0", 4) != 0) cleared = false;
      }
    });
  }
  if (!cleared) return std::unexpected("post-reset verification failed: " + path_text(target));
  return {};
}

}  // namespace

std::expected<std::pair<std::int32_t, std::int32_t>, std::string> parse_region_name(std::string_view name) {
  std::vector<std::string_view> parts;
  for (std::size_t start = 0;;) {
    auto dot = name.find('.', start);
    parts.push_back(name.substr(start, dot == std::string_view::npos ? std::string_view::npos : dot - start));
    if (dot == std::string_view::npos) break;
    start = dot + 1;
  }
  if (parts.size() != 4 || parts[0] != "r" || parts[3] != "mca") {
    return std::unexpected(std::string("invalid region filename"));
  }
  auto x = parse_i32(parts[1]);
  if (!x) return std::unexpected(std::string("invalid region x"));
  auto z = parse_i32(parts[2]);
  if (!z) return std::unexpected(std::string("invalid region z"));
  return std::pair{*x, *z};
}

std::optional<ChunkCoordinate> parse_oversized_chunk_name(std::string_view name) {
  if (name.size() < 9 || !name.starts_with("c.") || !name.ends_with(".mcc")) return std::nullopt;
  const std::string_view middle = name.substr(2, name.size() - 6);
  const auto dot = middle.find('.');
  if (dot == std::string_view::npos) return std::nullopt;
  auto x = parse_i32(middle.substr(0, dot));
  auto z = parse_i32(middle.substr(dot + 1));
  if (!x || !z) return std::nullopt;
  const ChunkCoordinate chunk{*x, *z};
  if (oversized_chunk_name(chunk) != name) return std::nullopt;
  return chunk;
}

std::expected<void, std::string> write_journal(const OperationsPackage& package, std::string_view state,
                                               std::span<const std::string> completed) {
  ordered_json journal{{"completedFiles", ordered_json(std::vector<std::string>(completed.begin(), completed.end()))},
                       {"operationId", package.operation_id},
                       {"schema", kResetJournalSchema},
                       {"state", state}};
  std::string text;
  try {
    text = journal.dump(2);
  } catch (const std::exception& e) {
    return std::unexpected(std::string(e.what()));
  }
  return replace_synced(package.package_root / "journal.json", text);
}

std::expected<void, std::string> reset_chunks(const fs::path& dimension_root, const OperationsPackage& package) {
  if (auto valid = validate_package(package); !valid) return valid;
  if (auto verified = verify_backup(package); !verified) return verified;
  std::vector<std::string> completed;
  if (auto j = write_journal(package, "resetting", completed); !j) return j;
  // Oversized chunks are only kept for a restore; their header entry is what the reset clears.
  std::vector<fs::path> targets;
  for (const auto& entry : package.files) {
    if (is_oversized_chunk_entry(entry)) continue;
    auto target = safe_relative(dimension_root, entry);
    if (!target) return std::unexpected(std::move(target.error()));
    targets.push_back(std::move(*target));
  }
  // Candidates are written a few files ahead so the disk writes them back
  // side by side (the world's disk holds at most that many extra files);
  // then, one file at a time, each is synced, put in place, read back and
  // entered in the journal. A file that cannot be staged fails the reset once
  // the files before it are done, as a file-by-file loop would.
  static constexpr std::size_t kAhead = 4;
  std::size_t staged = 0;
  std::expected<void, std::string> staging;
  std::size_t done = 0;
  for (const auto& entry : package.files) {
    if (is_oversized_chunk_entry(entry)) continue;
    while (staging && staged < std::min(done + kAhead, targets.size())) {
      staging = stage_reset(targets[staged], package);
      if (staging) ++staged;
    }
    if (done == staged) return staging;
    if (auto activated = activate_reset(targets[done], package); !activated) return activated;
    ++done;
    completed.push_back(entry);
    if (auto j = write_journal(package, "resetting", completed); !j) return j;
  }
  return write_journal(package, "completed", completed);
}

std::expected<void, std::string> restore_operations_backup(const fs::path& dimension_root,
                                                           const OperationsPackage& package) {
  if (auto valid = validate_package(package); !valid) return valid;
  if (auto verified = verify_backup(package); !verified) return verified;
  for (const auto& entry : package.files) {
    auto backup = safe_relative(package.package_root, entry);
    if (!backup) return std::unexpected(std::move(backup.error()));
    auto target = safe_relative(dimension_root, entry);
    if (!target) return std::unexpected(std::move(target.error()));
    auto bytes = read_file_bytes(*backup, kRegionMaxBytes);
    if (!bytes) {
      return std::unexpected("could not read backup " + path_text(*backup) + ": " + system_error_text(bytes.error()));
    }
    if (auto replaced = replace_synced(*target, *bytes); !replaced) return replaced;
  }
  return {};
}

std::expected<UniqueFd, std::string> hold_session_lock(const fs::path& world_root) {
  const fs::path lock = world_root / "session.lock";
  UniqueFd fd(::open(lock.c_str(), O_RDWR | O_CREAT | O_NOFOLLOW | O_CLOEXEC | O_NONBLOCK, 0666));
  if (!fd) return std::unexpected("could not open session.lock: " + system_error_text(errno));
  struct flock whole{};
  whole.l_type = F_WRLCK;
  whole.l_whence = SEEK_SET;
  if (::fcntl(fd.get(), F_OFD_SETLK, &whole) != 0) {
    if (errno == EAGAIN || errno == EACCES) {
      return std::unexpected(std::string("managed world appears to be running; session.lock is held"));
    }
    return std::unexpected("could not lock session.lock: " + system_error_text(errno));
  }
  return fd;
}

std::expected<OperationsPackage, std::string> reset_managed_world_chunks(const fs::path& config_folder,
                                                                        const ResetRequest& request) {
  auto dimension = resolve_managed_dimension(config_folder, request.profile_id, request.dimension_id);
  if (!dimension) return std::unexpected(std::move(dimension.error()));
  if (auto allowed = ensure_protection_allows(dimension->profile, request.dimension_id, request.chunks,
                                              request.protection_override_ids);
      !allowed) {
    return std::unexpected(std::move(allowed.error()));
  }
  if (auto offline = prove_world_offline(dimension->world_root); !offline) {
    return std::unexpected(std::move(offline.error()));
  }
  // Held to the end: a server started now, or a second reset, is kept out.
  auto lock = hold_session_lock(dimension->world_root);
  if (!lock) return std::unexpected(std::move(lock.error()));
  if (auto same = ensure_world_fingerprint(dimension->profile, dimension->world_root); !same) {
    return std::unexpected(std::move(same.error()));
  }
  auto package = create_operations_backup(dimension->dimension_root,
                                          operations_root(config_folder, request.profile_id), request.operation_id,
                                          request.chunks);
  if (!package) return package;
  package->profile_id = request.profile_id;
  package->dimension_id = request.dimension_id;
  auto fingerprint = hash_file(dimension->world_root / "level.dat");
  if (!fingerprint) return std::unexpected(std::move(fingerprint.error()));
  package->world_fingerprint = std::move(*fingerprint);
  package->protection_override_ids = request.protection_override_ids;
  if (auto written = write_operations_manifest(*package); !written) return std::unexpected(std::move(written.error()));
  if (auto reset = reset_chunks(dimension->dimension_root, *package); !reset) {
    return std::unexpected(std::move(reset.error()));
  }
  return package;
}

std::expected<void, std::string> restore_managed_world_chunks(const fs::path& config_folder,
                                                              std::string_view profile_id,
                                                              std::string_view dimension_id,
                                                              std::string_view operation_id) {
  auto dimension = resolve_managed_dimension(config_folder, profile_id, dimension_id);
  if (!dimension) return std::unexpected(std::move(dimension.error()));
  if (auto offline = prove_world_offline(dimension->world_root); !offline) return offline;
  auto lock = hold_session_lock(dimension->world_root);
  if (!lock) return std::unexpected(std::move(lock.error()));
  if (auto same = ensure_world_fingerprint(dimension->profile, dimension->world_root); !same) return same;
  if (!is_path_safe_operation_id(operation_id)) return std::unexpected(std::string("operation id must be path-safe"));
  auto package = load_operations_package(operations_root(config_folder, profile_id) / std::string(operation_id));
  if (!package) return std::unexpected(std::move(package.error()));
  std::string fingerprint;
  if (auto it = dimension->profile.find("fingerprint"); it != dimension->profile.end() && it->is_string()) {
    fingerprint = it->get<std::string>();
  }
  if ((package->profile_id && *package->profile_id != profile_id) ||
      (package->dimension_id && *package->dimension_id != dimension_id) ||
      (package->world_fingerprint && *package->world_fingerprint != fingerprint)) {
    return std::unexpected(std::string("operations package identity does not match managed world"));
  }
  if (auto restored = restore_operations_backup(dimension->dimension_root, *package); !restored) return restored;
  // The package's journal says so, for the list of packages; the copies stay
  // as they were, so the restore can be repeated.
  std::vector<std::string> put_back;
  for (const auto& entry : package->files) {
    if (!is_oversized_chunk_entry(entry)) put_back.push_back(entry);
  }
  return write_journal(*package, "restored", put_back);
}

}  // namespace strandel
