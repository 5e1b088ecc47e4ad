#include <dirent.h>
#include <fcntl.h>
#include <sys/stat.h>
#include <sys/statvfs.h>
#include <unistd.h>

#include <algorithm>
#include <atomic>
#include <cerrno>
#include <limits>
#include <memory>
#include <thread>

#include "chunk_manager/chunk_operations.hpp"
#include "common/hash.hpp"
#include "common/record_json.hpp"
#include "platform/file_digest.hpp"
#include "platform/system_error.hpp"
#include "managed_world/pregen_control_store.hpp"

namespace strandel {

namespace {

namespace fs = std::filesystem;

constexpr std::array<std::string_view, 3> kKinds{"region", "entities", "poi"};
constexpr std::size_t kManifestMaxBytes = 64u << 20;

std::uint64_t saturating_add(std::uint64_t a, std::uint64_t b) {
  return a > std::numeric_limits<std::uint64_t>::max() - b ? std::numeric_limits<std::uint64_t>::max() : a + b;
}

bool is_regular(const fs::path& path, struct stat& st) { return ::stat(path.c_str(), &st) == 0 && S_ISREG(st.st_mode); }

std::expected<std::uint64_t, std::string> available_space(const fs::path& root) {
  fs::path at = root;
  for (fs::path walk = root; !walk.empty(); walk = walk.parent_path()) {
    struct stat st{};
    if (::stat(walk.c_str(), &st) == 0) {
      at = walk;
      break;
    }
    if (walk == walk.parent_path()) break;
  }
  struct statvfs vfs{};
  if (::statvfs(at.c_str(), &vfs) != 0) {
    return std::unexpected("could not determine backup disk capacity: " + system_error_text(errno));
  }
  return static_cast<std::uint64_t>(vfs.f_bavail) * static_cast<std::uint64_t>(vfs.f_frsize);
}

// Copies the source and hashes the bytes as they are written, in one pass.
// Writeback starts at once; the caller syncs the returned descriptor later,
// so the copies reach the disk side by side instead of one after another.
std::expected<std::pair<UniqueFd, std::string>, std::string> copy_and_hash(const fs::path& source,
                                                                           const fs::path& destination,
                                                                           std::string_view relative) {
  auto fail = [&](int error) { return std::unexpected("could not back up " + std::string(relative) + ": " +
                                                      system_error_text(error)); };
  auto in = open_regular_file(source);
  if (!in) return fail(in.error().value());
  struct stat st{};
  if (::fstat(in->get(), &st) != 0) return fail(errno);
  auto out = create_new_file(destination, 0600);
  if (!out) return fail(out.error().value());
  static constexpr std::size_t kBlock = 1u << 20;
  std::vector<std::uint8_t> buffer(kBlock);
  Sha256Stream digest;
  for (;;) {
    ssize_t n = ::read(in->get(), buffer.data(), buffer.size());
    if (n < 0) {
      if (errno == EINTR) continue;
      return fail(errno);
    }
    if (n == 0) break;
    const std::span<const std::uint8_t> block(buffer.data(), static_cast<std::size_t>(n));
    digest.update(block);
    if (auto w = write_all(out->get(), std::string_view(reinterpret_cast<const char*>(block.data()), block.size()));
        !w) {
      return fail(w.error().value());
    }
  }
  if (::fchmod(out->get(), st.st_mode & 07777) != 0) return fail(errno);
  ::sync_file_range(out->get(), 0, 0, SYNC_FILE_RANGE_WRITE);  // only a head start; the fsync decides
  return std::pair{std::move(*out), to_hex(digest.finish())};
}

// The selection's oversized chunks of one kind, found by listing the folder
// once rather than probing a name per chunk.
std::expected<std::vector<ChunkCoordinate>, std::string> oversized_chunks_in(
    const fs::path& folder, const std::vector<ChunkCoordinate>& selection) {
  std::vector<ChunkCoordinate> found;
  std::unique_ptr<DIR, int (*)(DIR*)> dir(::opendir(folder.c_str()), &::closedir);
  if (!dir) {
    if (errno == ENOENT || errno == ENOTDIR) return found;
    return std::unexpected(system_error_text(errno));
  }
  for (errno = 0; const dirent* entry = ::readdir(dir.get()); errno = 0) {
    auto chunk = parse_oversized_chunk_name(entry->d_name);
    if (chunk && std::ranges::binary_search(selection, *chunk)) found.push_back(*chunk);
  }
  if (errno != 0) return std::unexpected(system_error_text(errno));
  std::ranges::sort(found);
  return found;
}

std::expected<ChunkCoordinate, std::string> read_chunk(const RecordValue& value) {
  auto fields = record_fields<2>(value, "struct ChunkCoordinate", {"x", "z"});
  if (!fields) return std::unexpected(std::move(fields.error()));
  ChunkCoordinate out;
  for (int i = 0; i < 2; ++i) {
    auto n = record_i64(*(*fields)[i]);
    if (!n) return std::unexpected(std::move(n.error()));
    if (*n < std::numeric_limits<std::int32_t>::min() || *n > std::numeric_limits<std::int32_t>::max()) {
      return std::unexpected("invalid value: integer `" + std::to_string(*n) + "`, expected i32" +
                             record_position(*(*fields)[i]));
    }
    (i == 0 ? out.x : out.z) = static_cast<std::int32_t>(*n);
  }
  return out;
}

std::expected<std::optional<std::string>, std::string> read_optional_text(const RecordValue& value) {
  if (value.kind == RecordValue::Kind::null) return std::optional<std::string>();
  auto text = record_string(value);
  if (!text) return std::unexpected(std::move(text.error()));
  return std::optional<std::string>(std::move(*text));
}

std::expected<OperationsPackage, std::string> decode_manifest(const std::string& text) {
  auto parsed = parse_record_json(text);
  if (!parsed) return std::unexpected(std::move(parsed.error()));
  auto fields = record_fields<10>(*parsed, "struct OperationsPackage",
                                  {"schema", "operation_id", "chunks", "files", "sha256", "package_root",
                                   "profile_id", "dimension_id", "world_fingerprint", "protection_override_ids"},
                                  0b1111000000);
  if (!fields) return std::unexpected(std::move(fields.error()));
  const auto& f = *fields;
  OperationsPackage package;
  std::string error;
  std::string root;
  std::optional<std::string> profile, dimension, fingerprint;
  if (!(record_read(*f[0], record_string, package.schema, error) &&
        record_read(*f[1], record_string, package.operation_id, error) &&
        record_read(*f[2], [](const RecordValue& v) { return record_list(v, read_chunk); }, package.chunks, error) &&
        record_read(*f[3], record_string_list, package.files, error) &&
        record_read(*f[4], record_string_map, package.sha256, error) &&
        record_read(*f[5], record_string, root, error) &&
        (!f[6] || record_read(*f[6], read_optional_text, package.profile_id, error)) &&
        (!f[7] || record_read(*f[7], read_optional_text, package.dimension_id, error)) &&
        (!f[8] || record_read(*f[8], read_optional_text, package.world_fingerprint, error)) &&
        (!f[9] || f[9]->kind == RecordValue::Kind::null ||
         record_read(*f[9], record_string_list, package.protection_override_ids, error)))) {
    return std::unexpected(std::move(error));
  }
  package.package_root = root;
  return package;
}

}  // namespace

// Operation ids follow the rule of the controller documents' ids.
bool is_path_safe_operation_id(std::string_view id) { return pregen::is_pregen_document_id(id); }

fs::path operations_root(const fs::path& config_folder, std::string_view profile_id) {
  return config_folder / "chunk-operations" / std::string(profile_id);
}

std::string region_name_of(ChunkCoordinate chunk) {
  return "r." + std::to_string(chunk.x >> 5) + "." + std::to_string(chunk.z >> 5) + ".mca";
}

std::string oversized_chunk_name(ChunkCoordinate chunk) {
  return "c." + std::to_string(chunk.x) + "." + std::to_string(chunk.z) + ".mcc";
}

std::uint64_t backup_space_needed(std::uint64_t total_bytes) {
  return saturating_add(saturating_add(total_bytes, total_bytes), 16u << 20);
}

ordered_json operations_package_json(const OperationsPackage& package) {
  ordered_json chunks = ordered_json::array();
  for (auto chunk : package.chunks) chunks.push_back(chunk_coordinate_json(chunk));
  ordered_json digests = ordered_json::object();
  for (const auto& [key, value] : package.sha256) digests[key] = value;  // std::map: byte-wise order
  auto optional = [](const std::optional<std::string>& v) { return v ? ordered_json(*v) : ordered_json(); };
  return ordered_json{{"schema", package.schema},
                      {"operation_id", package.operation_id},
                      {"chunks", std::move(chunks)},
                      {"files", package.files},
                      {"sha256", std::move(digests)},
                      {"package_root", package.package_root.string()},
                      {"profile_id", optional(package.profile_id)},
                      {"dimension_id", optional(package.dimension_id)},
                      {"world_fingerprint", optional(package.world_fingerprint)},
                      {"protection_override_ids", package.protection_override_ids}};
}

std::expected<BackupPlan, std::string> plan_operations_backup(const fs::path& dimension_root,
                                                              std::span<const ChunkCoordinate> chunks) {
  BackupPlan plan;
  plan.chunks.assign(chunks.begin(), chunks.end());
  std::ranges::sort(plan.chunks);
  plan.chunks.erase(std::unique(plan.chunks.begin(), plan.chunks.end()), plan.chunks.end());
  std::vector<std::string> names;
  for (auto chunk : plan.chunks) names.push_back(region_name_of(chunk));
  std::ranges::sort(names);
  names.erase(std::unique(names.begin(), names.end()), names.end());
  // Region files first, kind by kind; then the selection's oversized chunks,
  // which the game keeps beside them in c.<x>.<z>.mcc.
  std::vector<std::string> candidates;
  for (auto kind : kKinds) {
    for (const auto& name : names) candidates.push_back(std::string(kind) + "/" + name);
  }
  for (auto kind : kKinds) {
    auto oversized = oversized_chunks_in(dimension_root / kind, plan.chunks);
    if (!oversized) return std::unexpected(std::move(oversized.error()));
    for (auto chunk : *oversized) candidates.push_back(std::string(kind) + "/" + oversized_chunk_name(chunk));
  }
  for (auto& relative : candidates) {
    struct stat st{};
    if (::stat((dimension_root / relative).c_str(), &st) != 0) {
      if (errno == ENOENT || errno == ENOTDIR) continue;
      return std::unexpected(system_error_text(errno));
    }
    if (!S_ISREG(st.st_mode)) continue;
    plan.total_bytes = saturating_add(plan.total_bytes, static_cast<std::uint64_t>(st.st_size));
    plan.files.push_back(std::move(relative));
  }
  return plan;
}

std::expected<OperationsPackage, std::string> create_operations_backup(const fs::path& dimension_root,
                                                                       const fs::path& operations_root,
                                                                       std::string_view operation_id,
                                                                       std::span<const ChunkCoordinate> chunks) {
  if (!is_path_safe_operation_id(operation_id)) return std::unexpected(std::string("operation id must be path-safe"));
  struct stat st{};
  if (::stat(dimension_root.c_str(), &st) != 0 || !S_ISDIR(st.st_mode)) {
    return std::unexpected(std::string("managed world root does not exist"));
  }
  if (chunks.empty()) return std::unexpected(std::string("chunk reset selection is empty"));
  const fs::path package_folder = operations_root / std::string(operation_id);
  if (::lstat(package_folder.c_str(), &st) == 0) return std::unexpected(std::string("operations package already exists"));

  auto plan = plan_operations_backup(dimension_root, chunks);
  if (!plan) return std::unexpected(std::move(plan.error()));
  const std::uint64_t needed = backup_space_needed(plan->total_bytes);
  auto available = available_space(operations_root);
  if (!available) return std::unexpected(std::move(available.error()));
  if (*available < needed) {
    return std::unexpected("insufficient disk space for transactional backup: need " + std::to_string(needed) +
                           ", available " + std::to_string(*available));
  }

  // The folder is made exclusively: two resets racing for one id cannot share it.
  std::error_code ec;
  fs::create_directories(operations_root, ec);
  if (ec) return std::unexpected("could not create operations package: " + system_error_text(ec));
  if (::mkdir(package_folder.c_str(), 0777) != 0) {
    if (errno == EEXIST) return std::unexpected(std::string("operations package already exists"));
    return std::unexpected("could not create operations package: " + system_error_text(errno));
  }
  OperationsPackage package;
  package.operation_id = operation_id;
  package.chunks = std::move(plan->chunks);
  package.package_root = package_folder;

  // Copies are synced in batches: enough in flight for the disk to overlap
  // them, few enough descriptors for any selection.
  static constexpr std::size_t kInFlight = 64;
  std::vector<UniqueFd> unsynced;
  auto sync_copies = [&]() -> std::expected<void, std::string> {
    for (auto& fd : unsynced) {
      if (auto s = sync_fd(fd.get()); !s) return std::unexpected(system_error_text(s.error()));
    }
    unsynced.clear();
    return {};
  };
  std::vector<fs::path> folders;
  for (const auto& relative : plan->files) {
    const fs::path source = dimension_root / relative;
    if (!is_regular(source, st)) continue;
    const fs::path destination = package_folder / relative;
    if (::mkdir(destination.parent_path().c_str(), 0777) == 0) {
      folders.push_back(destination.parent_path());
    } else if (errno != EEXIST) {
      return std::unexpected(system_error_text(errno));
    }
    auto copied = copy_and_hash(source, destination, relative);
    if (!copied) return std::unexpected(std::move(copied.error()));
    unsynced.push_back(std::move(copied->first));
    package.sha256[relative] = std::move(copied->second);
    package.files.push_back(relative);
    if (unsynced.size() == kInFlight) {
      if (auto s = sync_copies(); !s) return std::unexpected(std::move(s.error()));
    }
  }
  if (auto s = sync_copies(); !s) return std::unexpected(std::move(s.error()));
  // Every copy and the folders naming them are on disk before the manifest
  // claims them, and the manifest before any world file changes.
  folders.push_back(package_folder);
  folders.push_back(operations_root);
  for (const auto& folder : folders) {
    if (auto s = sync_directory(folder); !s) return std::unexpected(system_error_text(s.error()));
  }
  if (auto written = write_operations_manifest(package); !written) return std::unexpected(std::move(written.error()));
  return package;
}

std::expected<void, std::string> write_operations_manifest(const OperationsPackage& package) {
  std::string text;
  try {
    text = operations_package_json(package).dump(2);
  } catch (const std::exception& e) {
    return std::unexpected(std::string(e.what()));
  }
  return write_synced(package.package_root / "manifest.json", text);
}

std::expected<OperationsPackage, std::string> load_operations_package(const fs::path& package_folder) {
  auto bytes = read_file_bytes(package_folder / "manifest.json", kManifestMaxBytes);
  if (!bytes) return std::unexpected("could not read operations manifest: " + system_error_text(bytes.error()));
  auto package = decode_manifest(*bytes);
  if (!package) return std::unexpected("invalid operations manifest: " + package.error());
  package->package_root = package_folder;
  if (auto valid = validate_package(*package); !valid) return std::unexpected(std::move(valid.error()));
  return package;
}

std::expected<void, std::string> validate_package(const OperationsPackage& package) {
  if (package.schema != kOperationsPackageSchema) return std::unexpected(std::string("unsupported operations package"));
  if (!is_path_safe_operation_id(package.operation_id)) {
    return std::unexpected(std::string("operation id must be path-safe"));
  }
  return {};
}

std::expected<void, std::string> verify_backup(const OperationsPackage& package) {
  // The copies are hashed on a few threads at once; the first failure in
  // list order is the one reported, as a one-by-one check would.
  std::vector<std::expected<std::string, std::string>> digests(package.files.size(), std::string());
  std::atomic<std::size_t> next{0};
  auto work = [&] {
    for (std::size_t i; (i = next.fetch_add(1)) < package.files.size();) {
      auto path = safe_relative(package.package_root, package.files[i]);
      digests[i] = path ? hash_file(*path) : std::unexpected(std::move(path.error()));
    }
  };
  {
    std::vector<std::jthread> threads;
    const std::size_t count = std::min<std::size_t>(4, package.files.size());
    for (std::size_t t = 1; t < count; ++t) threads.emplace_back(work);
    work();
  }
  for (std::size_t i = 0; i < package.files.size(); ++i) {
    const auto& entry = package.files[i];
    auto stored = package.sha256.find(entry);
    if (stored == package.sha256.end()) return std::unexpected(std::string("operations package checksum missing"));
    if (!digests[i]) return std::unexpected(std::move(digests[i].error()));
    if (*digests[i] != stored->second) return std::unexpected("operations package checksum mismatch: " + entry);
  }
  return {};
}

}  // namespace strandel
