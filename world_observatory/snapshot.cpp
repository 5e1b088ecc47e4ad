/*
 * Copies the part of a world that a viewport touches into a new folder, proves the copy against a
 * coverage scan, and lists the copies made earlier. freeze_surface_snapshot takes a baseline
 * coverage, fills a hidden staging folder through copy_viewport and copy_snapshot_file, then scans
 * both the world and the copy again. Only when both agree with the baseline is the tree synced and
 * renamed to its public id. Until that rename a failure removes the whole staging folder, so the
 * copying helpers leave their partial output to the caller. list_surface_snapshots relies on the
 * id format that snapshot_id builds, both to recognise folders and to sort them.
 */
#include "world_observatory/snapshot.hpp"
#include "world_observatory/snapshot_record.hpp"

#include <fcntl.h>
#include <sys/stat.h>
#include <time.h>
#include <unistd.h>

#include <algorithm>
#include <cerrno>
#include <vector>

#include "common/text.hpp"
#include "platform/files.hpp"
#include "platform/system_error.hpp"
#include "world_observatory/coverage_record.hpp"
#include "world_observatory/region_file.hpp"

namespace strandel {

namespace {

namespace fs = std::filesystem;

#ifdef STRANDEL_TEST_SEAMS
// Shared by set_snapshot_copy_hook and copy_viewport through one static object.
std::function<void()>& copy_hook() {
  static std::function<void()> hook;
  return hook;
}
#endif

std::string with_error(std::string prefix, const fs::path& path, std::error_code ec) {
  return std::move(prefix) + path_text(path) + ": " + system_error_text(ec);
}

// Call it straight after the failing system call, before errno can change.
std::error_code errno_code() { return {errno, std::system_category()}; }

// Takes the lowest four bits each round and puts their digit in front, without leading zeros: 255
// gives "ff". The do-while makes zero come out as "0" and not as an empty string.
std::string hex128(unsigned __int128 v) {
  std::string out;
  do {
    out.insert(out.begin(), "0123456789abcdef"[static_cast<unsigned>(v & 15)]);
    v >>= 4;
  } while (v != 0);
  return out;
}

// Builds the id from the start of the revision and the current time in nanoseconds. A revision
// "0123456789abcdef" at nanosecond 255 would give "surface-0123456789ab-ff".
std::expected<std::string, std::string> snapshot_id(std::string_view revision) {
  timespec now{};
  ::clock_gettime(CLOCK_REALTIME, &now);
  if (now.tv_sec < 0) return std::unexpected(std::string("System clock is before the Unix epoch."));
  // The product is computed in 128 bits, so no 64-bit count of seconds can overflow it.
  const unsigned __int128 nanos =
      static_cast<unsigned __int128>(now.tv_sec) * 1'000'000'000u + static_cast<unsigned>(now.tv_nsec);
  std::string_view prefix = revision;
  // Cuts at 12 bytes only if byte 12 does not continue a UTF-8 character. Otherwise the whole
  // revision is used, so the id never holds half a character.
  if (revision.size() > 12 && (static_cast<unsigned char>(revision[12]) & 0xC0) != 0x80) {
    prefix = revision.substr(0, 12);
  }
  return "surface-" + std::string(prefix) + "-" + hex128(nanos);
}

// Does not follow links, so a dangling link also blocks the name.
bool exists_no_follow(const fs::path& path) {
  struct stat st{};
  return ::lstat(path.c_str(), &st) == 0;
}

// level.dat adds to bytes but not to files.
struct CopyTotals {
  std::uint64_t files = 0;
  std::uint64_t bytes = 0;
};

// Copies level.dat first, then for each of three folder families the region files and the chunk
// files stored separately. The first failure ends the copy and leaves what is already in staging
// for the caller to remove.
std::expected<CopyTotals, std::string> copy_viewport(const fs::path& world, const fs::path& staging,
                                                     const fs::path& region_root, const fs::path& dimension,
                                                     const SurfaceViewport& v) {
  CopyTotals totals;
  auto level = copy_snapshot_file(world / "level.dat", staging / "level.dat", world);
  if (!level) return std::unexpected(std::move(level.error()));
  totals.bytes = *level;
#ifdef STRANDEL_TEST_SEAMS
  if (copy_hook()) copy_hook()();
#endif
  // Regions are 32 chunks wide, and the shift rounds down for negative numbers too: chunks -33 to
  // 40 touch regions -2 to 1, which is four columns. A plain division by 32 would put chunk -1
  // into region 0.
  const std::int64_t rx0 = v.min_chunk_x >> 5, rx1 = v.max_chunk_x >> 5;
  const std::int64_t rz0 = v.min_chunk_z >> 5, rz1 = v.max_chunk_z >> 5;
  const std::uint64_t regions = static_cast<std::uint64_t>((rx1 - rx0 + 1) * (rz1 - rz0 + 1));
  // Each region may have one file in each of the three families, so 384 files allow 128 regions.
  // The test runs before any region file is copied.
  if (regions * 3 > kMaxSnapshotFiles) {
    return std::unexpected("Snapshot viewport may touch " + std::to_string(regions * 3) +
                           " Anvil files; maximum is " + std::to_string(kMaxSnapshotFiles) + ".");
  }
  // The entity and point-of-interest folders are siblings of the region folder, so a region root
  // "DIM-1/region" leads to "DIM-1/entities" and "DIM-1/poi".
  const fs::path families[3] = {region_root, dimension / "entities", dimension / "poi"};
  auto copy_if_present = [&](const fs::path& family, const std::string& name) -> std::expected<void, std::string> {
    const fs::path source = world / family / name;
    struct stat st{};
    // Missing files are normal, as not every region in the viewport has been generated. A link to
    // an existing target gets past this test and is then refused by copy_snapshot_file, which
    // fails the freeze.
    if (::stat(source.c_str(), &st) != 0) return {};  // absent, or a dangling link
    auto copied = copy_snapshot_file(source, staging / family / name, world);
    if (!copied) return std::unexpected(std::move(copied.error()));
    ++totals.files;
    totals.bytes += *copied;
    return {};
  };
  for (const auto& family : families) {
    for (std::int64_t z = rz0; z <= rz1; ++z) {
      for (std::int64_t x = rx0; x <= rx1; ++x) {
        auto copied = copy_if_present(family, region_file_name(std::int32_t(x), std::int32_t(z)));
        if (!copied) return std::unexpected(std::move(copied.error()));
      }
    }
    // Chunks too large for their region file lie beside it.
    for (std::int64_t z = v.min_chunk_z; z <= v.max_chunk_z; ++z) {
      for (std::int64_t x = v.min_chunk_x; x <= v.max_chunk_x; ++x) {
        auto copied = copy_if_present(family, external_chunk_file_name(std::int32_t(x), std::int32_t(z)));
        if (!copied) return std::unexpected(std::move(copied.error()));
      }
    }
  }
  return totals;
}

// Every folder at or under staging, deepest first, so each entry is durable
// before the rename makes the whole visible.
std::expected<void, std::string> sync_tree(const fs::path& staging) {
  // The walk meets a folder before its subfolders, so going through this list backwards syncs
  // children before their parents. File contents are not synced here, because copy_snapshot_file
  // has done that for each file.
  std::vector<fs::path> folders{staging};
  std::error_code ec;
  for (fs::recursive_directory_iterator it(staging, ec), end; !ec && it != end; it.increment(ec)) {
    if (it->is_directory(ec) && !it->is_symlink(ec)) folders.push_back(it->path());
  }
  if (ec) return std::unexpected(with_error("Could not sync snapshot folder ", staging, ec));
  for (auto it = folders.rbegin(); it != folders.rend(); ++it) {
    if (auto synced = sync_directory(*it); !synced) {
      return std::unexpected(with_error("Could not sync snapshot folder ", *it, synced.error()));
    }
  }
  return {};
}

}  // namespace

fs::path snapshots_folder(const fs::path& data_folder) { return data_folder / "world-observatory" / "snapshots"; }

// Looks at the direct children of the folder and measures each snapshot by walking its tree. The
// totals come from the files on disk, not from a stored record.
std::expected<std::vector<StoredSurfaceSnapshot>, std::string> list_surface_snapshots(const fs::path& snapshots) {
  std::vector<StoredSurfaceSnapshot> found;
  std::error_code ec;
  // Before the first freeze there is no folder, and that is an empty list, not an error.
  if (!fs::is_directory(snapshots, ec)) return found;
  const fs::path canonical = fs::canonical(snapshots, ec);
  if (ec) return std::unexpected("Could not resolve World Observatory snapshot folder " + path_text(snapshots) + ": " +
                                 system_error_text(ec));
  fs::directory_iterator it(canonical, ec), end;
  if (ec) return std::unexpected("Could not read World Observatory snapshot folder " + path_text(snapshots) + ": " +
                                 system_error_text(ec));
  for (; it != end; it.increment(ec)) {
    if (ec) break;
    const std::string name = it->path().filename().string();
    // Published folders only: a freeze names them "surface-..." and never links them.
    if (!name.starts_with("surface-") || !it->is_directory(ec) || it->is_symlink(ec)) continue;
    StoredSurfaceSnapshot snapshot{name, path_text(it->path()), 0, 0};
    // Each snapshot has its own error code, so trouble inside one does not end the outer listing.
    std::error_code walk_error;
    for (fs::recursive_directory_iterator file(it->path(), walk_error), last; !walk_error && file != last;
         file.increment(walk_error)) {
      if (!file->is_regular_file(walk_error) || file->is_symlink(walk_error)) continue;
      const auto size = file->file_size(walk_error);
      if (walk_error) break;
      // Every regular file counts towards the bytes, while only names ending in ".mca" count as
      // region files.
      snapshot.byte_count += size;
      if (file->path().extension() == ".mca") ++snapshot.region_file_count;
    }
    found.push_back(std::move(snapshot));
  }
  // The id ends in the freeze time in hexadecimal: longer is later, then by text.
  auto stamp = [](const std::string& id) { return id.substr(id.rfind('-') + 1); };
  // Without leading zeros, a longer hexadecimal number is the larger one: "100" is later than
  // "ff", though plain text order would say the opposite. At equal length text order is numeric
  // order, as digits sort before lowercase letters.
  std::sort(found.begin(), found.end(), [&](const auto& a, const auto& b) {
    const auto x = stamp(a.snapshot_id), y = stamp(b.snapshot_id);
    return x.size() != y.size() ? x.size() > y.size() : x > y;
  });
  // Cut after sorting, so the oldest snapshots are the ones dropped.
  if (found.size() > kMaxListedSnapshots) found.resize(kMaxListedSnapshots);
  return found;
}

// canonical_world must already be resolved, since the resolved source path is compared with it.
// Messages name the path as the caller gave it, while the file opened is the resolved one.
std::expected<std::uint64_t, std::string> copy_snapshot_file(const fs::path& source, const fs::path& destination,
                                                            const fs::path& canonical_world) {
  struct stat st{};
  // lstat sees the last path component itself, so a link is refused here even when it points to a
  // regular file inside the world.
  if (::lstat(source.c_str(), &st) != 0) {
    return std::unexpected(with_error("Could not inspect snapshot source ", source, errno_code()));
  }
  if (!S_ISREG(st.st_mode)) return std::unexpected("Snapshot source is not a regular file: " + path_text(source));
  std::error_code ec;
  // The check above covers only the last component. Resolving the path also exposes linked parent
  // folders, which are accepted as long as they end inside the world.
  const fs::path canonical = fs::canonical(source, ec);
  if (ec) return std::unexpected(with_error("Could not resolve snapshot source ", source, ec));
  if (!path_is_inside(canonical, canonical_world)) {
    return std::unexpected("Snapshot source escapes the selected world: " + path_text(source));
  }
  const fs::path parent = destination.parent_path();
  if (auto made = create_private_folders(parent); !made) {
    return std::unexpected(with_error("Could not create snapshot folder ", parent, made.error()));
  }

  // The descriptor is what gets copied: a link or another file swapped in
  // after the checks above is refused by the open itself.
  auto in = open_regular_file(canonical, /*follow_final_link=*/false);
  if (!in) {
    // These codes get the same message as the file type check above, so a source swapped in
    // between reads the same to the user.
    if (in.error().value() == ELOOP || in.error().value() == EINVAL || in.error().value() == EISDIR) {
      return std::unexpected("Snapshot source is not a regular file: " + path_text(source));
    }
    return std::unexpected(with_error("Could not copy snapshot source ", source, in.error()));
  }
  // A snapshot is one of the program's own records: private, as less access
  // than the world's file gives is all a copy of it may have.
  auto out = open_own_record(destination.c_str(), O_WRONLY | O_EXCL);
  if (!out) return std::unexpected(with_error("Could not copy snapshot source ", source, out.error()));
  std::uint64_t total = 0;
  std::vector<char> buffer(1 << 20);
  for (;;) {
    // A read may return less than the buffer holds, so only zero ends the loop. A read interrupted
    // by a signal is simply repeated.
    ssize_t got = ::read(in->get(), buffer.data(), buffer.size());
    if (got < 0 && errno == EINTR) continue;
    if (got < 0) return std::unexpected(with_error("Could not copy snapshot source ", source, errno_code()));
    if (got == 0) break;
    if (auto w = write_all(out->get(), std::string_view(buffer.data(), static_cast<std::size_t>(got))); !w) {
      return std::unexpected(with_error("Could not copy snapshot source ", source, w.error()));
    }
    total += static_cast<std::uint64_t>(got);
  }
  // Synced before success is reported, because sync_tree later covers only the folders.
  if (auto synced = sync_fd(out->get()); !synced) {
    return std::unexpected(with_error("Could not copy snapshot source ", source, synced.error()));
  }
  return total;
}

// The order matters: baseline scan, copy, second scan of the world, scan of the copy, sync,
// rename. Each check must come before the rename, since a published snapshot is not touched again.
std::expected<DizarUzivadivozeFrozenSnapshot, std::string> freeze_surface_snapshot(
    const fs::path& world_root, const fs::path& snapshots, std::string_view dimension_id,
    std::string_view region_root, std::string_view expected_world_fingerprint,
    std::string_view expected_coverage_revision, const SurfaceViewport& v) {
  // This is the baseline for both later comparisons, taken before any folder is created.
  auto source = expected_viewport_coverage(world_root, dimension_id, region_root, expected_world_fingerprint,
                                           expected_coverage_revision, v);
  if (!source) return std::unexpected(std::move(source.error()));
  std::error_code ec;
  // Resolved once here, as copy_snapshot_file checks every source against this path.
  const fs::path world = fs::canonical(world_root, ec);
  if (ec) return std::unexpected(with_error("Could not resolve world folder ", world_root, ec));
  // Created before it is resolved, since canonical fails on a path that does not exist.
  if (auto made = create_private_folders(snapshots); !made) {
    return std::unexpected(with_error("Could not create World Observatory snapshot folder ", snapshots, made.error()));
  }
  const fs::path folder = fs::canonical(snapshots, ec);
  if (ec) return std::unexpected(with_error("Could not resolve World Observatory snapshot folder ", snapshots, ec));
  // Both paths are resolved by now, so a link cannot hide that the snapshot folder lies within the
  // world.
  if (path_is_inside(folder, world)) {
    return std::unexpected(std::string("World Observatory snapshots must be stored outside the source world."));
  }
  auto relative = validate_region_root(region_root);
  if (!relative) return std::unexpected(std::move(relative.error()));
  // A trailing slash leaves the path without a file name: "DIM-1/region/" is reduced to
  // "DIM-1/region", so that parent_path below gives "DIM-1" and not the region folder again.
  const fs::path region = relative->has_filename() ? *relative : relative->parent_path();
  const fs::path dimension = region.parent_path();
  auto id = snapshot_id(expected_coverage_revision);
  if (!id) return std::unexpected(std::move(id.error()));
  // The leading dot keeps unfinished work out of list_surface_snapshots, which accepts only names
  // starting with "surface-". Staging lies beside the final folder so that one rename can publish
  // it.
  const fs::path staging = folder / ("." + *id + ".partial");
  const fs::path published = folder / *id;
  if (exists_no_follow(staging) || exists_no_follow(published)) {
    return std::unexpected(std::string("World Observatory snapshot destination already exists."));
  }
  if (auto made = create_private_folders(staging); !made) {
    return std::unexpected(
        with_error("Could not create World Observatory snapshot staging folder ", staging, made.error()));
  }
  // An error during the removal is ignored so that the caller still gets the message that explains
  // the failure.
  auto discard = [&](std::string message) {
    std::error_code ignored;
    fs::remove_all(staging, ignored);
    return std::unexpected(std::move(message));
  };

  auto totals = copy_viewport(world, staging, region, dimension, v);
  if (!totals) return discard(std::move(totals.error()));
  auto again = scan_coverage(world_root, dimension_id, region_root);
  if (!again) return discard(std::move(again.error()));
  // Any difference from the baseline means the world changed during the copy, which could have
  // mixed old and new files, so the snapshot is given up.
  if (again->world_fingerprint != source->world_fingerprint || again->world_revision != source->world_revision) {
    return discard("Generated Coverage changed while the immutable snapshot was being copied; retry.");
  }
  // Scanned with the same dimension and region root as the world, because staging keeps the
  // world's relative paths.
  auto copy = scan_coverage(staging, dimension_id, region_root);
  if (!copy) return discard(std::move(copy.error()));
  // Compared from the copy to the baseline only: the world may have many regions outside the
  // viewport, and their absence from the copy is expected.
  for (const auto& r : copy->regions) {
    auto match = std::find_if(source->regions.begin(), source->regions.end(), [&](const auto& s) {
      return s.region_x == r.region_x && s.region_z == r.region_z;
    });
    if (match == source->regions.end()) {
      return discard("Frozen snapshot contains a region absent from the source revision.");
    }
    // This ties each copied region to the baseline itself, which the second scan of the world
    // cannot do, as it never reads the copy.
    if (match->header_revision != r.header_revision) {
      return discard("Region " + std::to_string(r.region_x) + "," + std::to_string(r.region_z) +
                     " changed while the immutable snapshot was being copied; retry.");
    }
  }
  if (auto synced = sync_tree(staging); !synced) return discard(std::move(synced.error()));
  // Never over a folder that appeared meanwhile, even an empty one.
  if (auto moved = publish_without_replacing(staging, published); !moved) {
    return discard(with_error("Could not publish immutable World Observatory snapshot ", published, moved.error()));
  }
  // The staging name is gone after the rename, so a failure here returns directly and does not go
  // through discard.
  if (auto synced = sync_directory(folder); !synced) {
    return std::unexpected(with_error("Could not sync World Observatory snapshot folder ", folder, synced.error()));
  }

  DizarUzivadivozeFrozenSnapshot out;
  out.snapshot_id = *id;
  out.world_root = path_text(published);
  out.source_world_fingerprint = source->world_fingerprint;
  out.source_coverage_revision = source->world_revision;
  // Counts the region, entity, point-of-interest and separate chunk files copied. The byte total
  // also includes level.dat.
  out.region_file_count = totals->files;
  out.byte_count = totals->bytes;
  out.coverage = std::move(*copy);
  return out;
}

#ifdef STRANDEL_TEST_SEAMS
void set_snapshot_copy_hook(std::function<void()> hook) { copy_hook() = std::move(hook); }
#endif

// An ordered_json keeps its members in the order written here, so the schema comes first in the
// record.
ordered_json write_frozen_snapshot_record(const DizarUzivadivozeFrozenSnapshot& s) {
  return ordered_json{{"schema", s.schema},
                      {"snapshotId", s.snapshot_id},
                      {"worldRoot", s.world_root},
                      {"sourceWorldFingerprint", s.source_world_fingerprint},
                      {"sourceCoverageRevision", s.source_coverage_revision},
                      {"regionFileCount", s.region_file_count},
                      {"byteCount", s.byte_count},
                      {"coverage", write_coverage_record(s.coverage)}};
}

}  // namespace strandel
