/*
 * Builds the coverage snapshot of one dimension, writes it as JSON, and finds world folders at or
 * near a chosen path. scan_coverage resolves the world root, has read_family collect headers,
 * damage and warnings for each family, and merges the headers by region coordinate before hashing
 * and counting. A family's index, 0 to 2, ties the name, folder, mask and header arrays together,
 * so their orders must stay equal. Trouble with a single region file becomes a record in the
 * snapshot, while trouble with a folder ends the scan. Revisions depend on the exact sequence of
 * hash_part and hash_i32 calls.
 */
#include "world_observatory/coverage.hpp"
#include "world_observatory/coverage_record.hpp"

#include <fcntl.h>
#include <sys/stat.h>
#include <unistd.h>

#include <algorithm>
#include <bit>
#include <cerrno>
#include <map>
#include <optional>

#include "common/text.hpp"
#include "platform/file_digest.hpp"
#include "platform/files.hpp"
#include "platform/game_folder.hpp"
#include "platform/system_error.hpp"
#include "world_observatory/region_file.hpp"
#include "world_observatory/region_names.hpp"

namespace strandel {

namespace {

namespace fs = std::filesystem;
using Header = std::array<std::uint8_t, kRegionHeaderBytes>;

// An index here is the family index used by RegionBuilder and scan_coverage. The names are hashed
// too, so changing one changes the revisions.
constexpr std::array<const char*, 3> kFamilyNames = {"region", "entities", "poi"};

// Gathers the families' data for one region coordinate. A missing header is kept apart from a
// header full of zeros: both leave the mask empty, but they hash differently.
struct RegionBuilder {
  std::array<std::optional<Header>, 3> headers;
  std::array<ChunkMask, 3> masks{};
};

struct RegionHeader {
  std::int32_t x = 0;
  std::int32_t z = 0;
  Header bytes{};
};

// Reads the header; false when the file ends first or cannot be read, with
// the bytes that were there in `got`.
bool read_header(int fd, Header& out, std::size_t& got) {
  got = 0;
  while (got < out.size()) {
    // pread may return fewer bytes than asked, so each turn asks for the rest: after 4096 bytes,
    // the next call asks for 4096 more at offset 4096. A return of 0 is the end of the file and a
    // failure here, because the header is not yet full.
    ssize_t n = ::pread(fd, out.data() + got, out.size() - got, static_cast<off_t>(got));
    if (n < 0 && errno == EINTR) continue;
    if (n <= 0) return false;
    got += static_cast<std::size_t>(n);
  }
  return true;
}

std::string message_with(std::string prefix, const fs::path& path, std::error_code ec) {
  return prefix + path_text(path) + ": " + system_error_text(ec);
}

// Call it directly after the failing system call, since a later call may overwrite errno.
std::error_code errno_code() { return {errno, std::system_category()}; }

// A ".mca" entry of a family folder, and its type when it is a FIFO, socket
// or device (from the listing itself for all but links, so a folder of
// region files costs no extra call per file).
struct Listed {
  fs::path path;
  std::optional<fs::file_type> special;
  bool operator<(const Listed& other) const { return path < other.path; }
};

// A region file that could not be read, with what of it was there.
struct DamagedFile {
  // Moves into the snapshot, while `bytes` serves the revision alone: a short file whose content
  // changes gives a new revision.
  DizarUzivadivozeDamagedRegion record;
  std::string bytes;  // the start of a short file; nothing for one that cannot be opened
};

// One family's region files: the headers read, ordered by region z, then x;
// the files that are damaged; the names skipped.
struct Family {
  std::vector<RegionHeader> headers;
  std::vector<DamagedFile> damaged;
  std::vector<DizarUzivadivozeCoverageWarning> warnings;
};

// Sorts the folder's entries into headers, damaged files and warnings. An error is returned only
// for the folder itself, when it cannot be resolved or listed, leads out of the world or is no
// folder. `canonical_root` must already be resolved, since it is compared with resolved paths;
// `relative_folder` serves for the paths in the records.
std::expected<Family, std::string> read_family(const fs::path& canonical_root, const fs::path& folder,
                                               std::string_view family_name, const fs::path& relative_folder) {
  Family family;
  struct stat st{};
  // A family whose folder is not there is empty, not an error. `st` is used again below for each
  // opened file.
  if (::stat(folder.c_str(), &st) != 0) return family;
  std::error_code ec;
  fs::path canonical = fs::canonical(folder, ec);
  if (ec) return std::unexpected(message_with("Could not resolve Anvil family folder ", folder, ec));
  // Checked after links are resolved. A family folder that leads out of the world stops the scan,
  // while a single file that does so is just a warning.
  if (!path_is_inside(canonical, canonical_root)) {
    return std::unexpected("Anvil family path escapes the selected world: " + path_text(folder));
  }
  if (!fs::is_directory(canonical, ec)) {
    return std::unexpected("Anvil family path is not a folder: " + path_text(folder));
  }
  fs::directory_iterator it(canonical, ec);
  if (ec) return std::unexpected(message_with("Could not read Anvil folder ", folder, ec));
  std::vector<Listed> paths;
  // When increment fails, the iterator becomes the end iterator and `ec` is set. The check after
  // the loop then returns an error instead of a partial list.
  for (; it != fs::directory_iterator(); it.increment(ec)) {
    if (ec) break;
    // The match is exact, so other endings, `.MCA` among them, are passed over without a warning.
    if (it->path().extension() != ".mca") continue;
    std::error_code type_error;  // a link that cannot be followed is judged below
    std::optional<fs::file_type> special;
    // Both calls follow links, so a link to a device gets a type here too. The separate
    // `type_error` keeps a broken link from ending the listing through `ec`.
    if (it->is_other(type_error)) special = it->status(type_error).type();
    paths.push_back({it->path(), special});
  }
  if (ec) return std::unexpected(message_with("Could not read Anvil folder ", folder, ec));
  // Listing order is up to the file system; sorting by path gives the warnings the same order in
  // each scan.
  std::sort(paths.begin(), paths.end());

  family.headers.reserve(paths.size());  // 8 KiB each: never moved while growing
  for (const auto& [path, listed_special] : paths) {
    const std::string name = path.filename().native();
    // Only a file that is listed needs its name from the world folder.
    auto relative = [&] { return path_to_forward_slashes(relative_folder / path.filename()); };
    // Starts as a fault, so a name that is not valid UTF-8 is refused without being parsed.
    std::expected<std::pair<std::int32_t, std::int32_t>, RegionNameFault> coords =
        std::unexpected(RegionNameFault::shape);
    if (is_valid_utf8(name)) coords = parse_region_file_name(name);
    if (!coords) {
      family.warnings.push_back({relative(), "Skipped " + lossy_utf8(name) +
                                               ": it is not a region file name as the game writes one (r.<x>.<z>.mca "
                                               "with whole numbers, no plus sign or leading zero)."});
      continue;
    }
    auto damaged = [&](std::string message, std::string bytes = {}) {
      family.damaged.push_back(
          {{coords->first, coords->second, std::string(family_name), relative(), std::move(message)}, std::move(bytes)});
    };
    // Follows links down to the real file. A link whose target is gone fails here and is recorded
    // as damaged.
    fs::path resolved = fs::canonical(path, ec);
    if (ec) {
      damaged(message_with("Could not resolve Anvil region ", path, ec));
      continue;
    }
    // A link out of the world is never followed: what it leads to is none
    // of the world's files (it may be a device such as /dev/zero).
    if (!path_is_inside(resolved, canonical_root)) {
      family.warnings.push_back({relative(), "Skipped " + lossy_utf8(name) + ": it is a link that leads outside the "
                                                 "world folder, to " + lossy_utf8(resolved.native()) + "."});
      continue;
    }
    // A FIFO, socket or device under a region's name is never opened (a
    // device may act on an open) and holds no chunks.
    const auto special = [&](fs::file_type type) {
      family.warnings.push_back({relative(), "Skipped " + lossy_utf8(name) + ": it is " + special_file_kind(type) +
                                                 ", not a region file."});
    };
    // Comes after the check for links out of the world, so a link to a device outside is reported
    // as a link and not as a device.
    if (listed_special) {
      special(*listed_special);
      continue;
    }
    UniqueFd fd(::open(resolved.c_str(), O_RDONLY | O_CLOEXEC | O_NONBLOCK));  // a FIFO swapped in never blocks
    if (!fd) {
      damaged(message_with("Could not open Anvil region ", path, errno_code()));
      continue;
    }
    // Asks about the file that was really opened, through its descriptor, so a change since the
    // listing is noticed before any byte is read.
    if (::fstat(fd.get(), &st) != 0) {
      damaged(message_with("Could not inspect Anvil region ", path, errno_code()));
      continue;
    }
    if (S_ISDIR(st.st_mode)) {
      damaged("Anvil region " + path_text(path) + " is a folder, not a region file.");
      continue;
    }
    if (!S_ISREG(st.st_mode)) {  // put there since the listing
      special(file_type_of(st.st_mode));
      continue;
    }
    // An empty file has no header and no chunks. It gives no region, warning or damage, and the
    // revision is the same as if it were absent.
    if (st.st_size == 0) continue;
    RegionHeader header{coords->first, coords->second, {}};
    std::size_t got = 0;
    // For a 5000-byte file, `got` ends at 5000 and those 5000 bytes are kept for the revision.
    if (!read_header(fd.get(), header.bytes, got)) {
      damaged("Anvil region is missing its 8192-byte header: " + path_text(path),
              std::string(reinterpret_cast<const char*>(header.bytes.data()), got));
      continue;
    }
    family.headers.push_back(header);
  }
  // The order so far was by name, where `r.10.0.mca` comes before `r.2.0.mca`; this one is by
  // number.
  std::stable_sort(family.headers.begin(), family.headers.end(), [](const RegionHeader& a, const RegionHeader& b) {
    return std::pair(a.z, a.x) < std::pair(b.z, b.x);
  });
  return family;
}

std::uint64_t popcount(const ChunkMask& mask) {
  std::uint64_t n = 0;
  // One set bit per chunk, so a full mask of 128 bytes counts 1024.
  for (auto b : mask) n += static_cast<std::uint64_t>(std::popcount(b));
  return n;
}

}  // namespace

// The length in front keeps neighbouring parts apart: `ab` then `c` would otherwise feed the same
// bytes as `a` then `bc`.
void hash_part(Sha256Stream& hash, std::span<const std::uint8_t> bytes) {
  const std::uint64_t n = bytes.size();
  std::uint8_t length[8];
  // Highest byte first: for n = 8192 (0x2000), i = 6 shifts by 8 and gives 0x20, and i = 7 shifts
  // by 0 and gives 0x00.
  for (int i = 0; i < 8; ++i) length[i] = std::uint8_t(n >> (56 - 8 * i));
  hash.update(length);
  hash.update(bytes);
}

void hash_part(Sha256Stream& hash, std::string_view text) {
  hash_part(hash, std::span(reinterpret_cast<const std::uint8_t*>(text.data()), text.size()));
}

void hash_i32(Sha256Stream& hash, std::int32_t v) {
  // Shifting the unsigned form gives the two's complement bytes: -2 becomes FF FF FF FE. The width
  // is fixed, so no length goes in front.
  const auto u = static_cast<std::uint32_t>(v);
  const std::uint8_t bytes[4] = {std::uint8_t(u >> 24), std::uint8_t(u >> 16), std::uint8_t(u >> 8), std::uint8_t(u)};
  hash.update(bytes);
}

std::string mask_hex(const ChunkMask& mask) { return to_hex(mask); }

std::vector<std::string> world_folders_in(const std::filesystem::path& folder) {
  std::vector<std::string> names;
  std::error_code ec;
  for (std::filesystem::directory_iterator it(folder, ec), end; !ec && it != end; it.increment(ec)) {
    struct stat st{};
    // stat follows links, so a level.dat that links to a regular file counts, while a folder of
    // that name does not.
    if (!it->is_directory(ec) || ::stat((it->path() / "level.dat").c_str(), &st) != 0 || !S_ISREG(st.st_mode)) continue;
    names.push_back(path_text(it->path().filename()));
  }
  std::sort(names.begin(), names.end());
  // Cut after sorting, so the names kept are the first in order, however the folder was listed.
  if (names.size() > kMaxWorldFolders) names.resize(kMaxWorldFolders);
  return names;
}

WorldFolders find_world_folders(const fs::path& folder) {
  std::error_code ec;
  WorldFolders out{std::filesystem::exists(folder, ec), false, false, folder, world_folders_in(folder)};
  // Must be read before is_directory below overwrites `ec`, which still holds the result of
  // exists().
  out.link_loop = ec.value() == ELOOP;
  out.file = out.exists && !std::filesystem::is_directory(folder, ec);
  if (!out.exists || !out.worlds.empty()) return out;
  fs::path saves = find_game_folder(folder).game / "saves";
  // `folder` and `worlds` change together, and only when saves/ holds a world; otherwise the
  // chosen folder stays, with an empty list.
  if (auto worlds = world_folders_in(saves); !worlds.empty()) {
    out.folder = std::move(saves);
    out.worlds = std::move(worlds);
  }
  return out;
}

// Checks the input and the world, reads the families, then builds the regions and the revision in
// one pass over the ordered map. The first failed check or family folder returns its error text,
// with no partial snapshot.
std::expected<DizarUzivadivozeCoverageSnapshot, std::string> scan_coverage(const fs::path& world_root,
                                                                         std::string_view dimension_id,
                                                                         std::string_view region_root) {
  // Trimmed for this test alone: the snapshot and the hash take the id as given.
  if (trim_white_space(dimension_id).empty()) return std::unexpected(std::string(kDimensionEmptyText));
  auto relative = validate_region_root(region_root);
  if (!relative) return std::unexpected(std::move(relative.error()));
  struct stat st{};
  if (::stat((world_root / "level.dat").c_str(), &st) != 0 || !S_ISREG(st.st_mode)) {
    return std::unexpected(std::string("managed world identity level.dat is missing"));
  }
  std::error_code ec;
  // Resolved once here, so the containment checks in read_family compare link-free paths on both
  // sides.
  fs::path root = fs::canonical(world_root, ec);
  if (ec) return std::unexpected(message_with("Could not resolve world folder ", world_root, ec));
  if (!fs::is_directory(root, ec)) return std::unexpected("World folder does not exist: " + path_text(world_root));

  DizarUzivadivozeCoverageSnapshot snapshot;
  // The fingerprint is hashed into the world revision, so a change to level.dat alone gives a new
  // one.
  auto fingerprint = hash_file(root / "level.dat");
  if (!fingerprint) return std::unexpected(std::move(fingerprint.error()));
  snapshot.world_fingerprint = std::move(*fingerprint);
  snapshot.dimension_id = std::string(dimension_id);
  snapshot.region_root = path_to_forward_slashes(*relative);

  const fs::path region_folder = root / *relative;
  // "DIM-1/region/" names the same folder as "DIM-1/region".
  const fs::path dimension_folder =
      (region_folder.has_filename() ? region_folder : region_folder.parent_path()).parent_path();
  // The other two families lie beside the region folder: `DIM-1/region` leads to `DIM-1/entities`
  // and `DIM-1/poi`, and a plain `region` to folders directly in the world root.
  const std::array<fs::path, 3> folders = {region_folder, dimension_folder / "entities", dimension_folder / "poi"};

  const fs::path relative_dimension =
      (relative->has_filename() ? *relative : relative->parent_path()).parent_path();
  // The same folders without the root, for the records. Damaged files are hashed with these paths,
  // so that part of the revision does not depend on where the world lies.
  const std::array<fs::path, 3> relative_folders = {*relative, relative_dimension / "entities",
                                                    relative_dimension / "poi"};
  // The map's order is the order of both the regions list and the hashing, whichever family a
  // region was found in first. A header from one family is enough for an entry.
  std::map<std::pair<std::int32_t, std::int32_t>, RegionBuilder> builders;  // keyed (z, x)
  std::vector<DamagedFile> damaged;
  for (std::size_t family = 0; family < folders.size(); ++family) {
    auto read = read_family(root, folders[family], kFamilyNames[family], relative_folders[family]);
    if (!read) return std::unexpected(std::move(read.error()));
    for (auto& warning : read->warnings) snapshot.warnings.push_back(std::move(warning));
    for (auto& file : read->damaged) damaged.push_back(std::move(file));
    for (const auto& header : read->headers) {
      RegionBuilder& builder = builders[{header.z, header.x}];
      ChunkMask& mask = builder.masks[family];
      // The 1024 entries of 4 bytes fill the first half of the header, and an entry of four zero
      // bytes means no chunk. Entry 33 sets bit 1 of mask[4]. The second half of the header
      // affects the revision but no mask.
      for (std::size_t i = 0; i < 1024; ++i) {
        const std::uint8_t* entry = header.bytes.data() + 4 * i;
        if (entry[0] | entry[1] | entry[2] | entry[3]) mask[i / 8] |= std::uint8_t(1u << (i % 8));
      }
      builder.headers[family] = header.bytes;
    }
  }

  Sha256Stream world;
  hash_part(world, snapshot.schema);
  hash_part(world, snapshot.world_fingerprint);
  hash_part(world, snapshot.dimension_id);
  hash_part(world, snapshot.region_root);
  for (const auto& [key, builder] : builders) {
    DizarUzivadivozeRegionCoverage region;
    region.region_z = key.first;
    region.region_x = key.second;
    Sha256Stream header_hash;
    hash_i32(header_hash, region.region_x);
    hash_i32(header_hash, region.region_z);
    // A family without a header is still fed, as its name and a part of length 0, so each region
    // hashes the same sequence of parts.
    for (std::size_t family = 0; family < 3; ++family) {
      hash_part(header_hash, kFamilyNames[family]);
      const auto& header = builder.headers[family];
      hash_part(header_hash, header ? std::span<const std::uint8_t>(*header) : std::span<const std::uint8_t>());
    }
    region.header_revision = to_hex(header_hash.finish());
    hash_i32(world, region.region_x);
    hash_i32(world, region.region_z);
    hash_part(world, region.header_revision);

    const auto& [terrain, entities, poi] = builder.masks;
    ChunkMask partial{};
    // With terrain 0001, entities 0011 and poi 0100, the result is 0111 & 1110 = 0110: two partial
    // chunks. The cast brings the widened result of ~ back to 8 bits.
    for (std::size_t i = 0; i < partial.size(); ++i) partial[i] = (entities[i] | poi[i]) & std::uint8_t(~terrain[i]);
    region.terrain_chunk_count = popcount(terrain);
    region.entity_chunk_count = popcount(entities);
    region.poi_chunk_count = popcount(poi);
    region.partial_chunk_count = popcount(partial);
    region.terrain_mask_hex = mask_hex(terrain);
    region.entity_mask_hex = mask_hex(entities);
    region.poi_mask_hex = mask_hex(poi);
    snapshot.terrain_chunk_count += region.terrain_chunk_count;
    snapshot.entity_chunk_count += region.entity_chunk_count;
    snapshot.poi_chunk_count += region.poi_chunk_count;
    snapshot.partial_chunk_count += region.partial_chunk_count;
    snapshot.regions.push_back(std::move(region));
  }
  // Damaged files count in the revision only when there are any, so a world
  // without them keeps the revision it always had.
  std::stable_sort(damaged.begin(), damaged.end(), [](const DamagedFile& a, const DamagedFile& b) {
    // Files were gathered family by family, so a stable sort keeps the family order among files of
    // the same region.
    return std::pair(a.record.region_z, a.record.region_x) < std::pair(b.record.region_z, b.record.region_x);
  });
  // The path and the bytes read are hashed, but the message and the warnings are not: a different
  // error text or another skipped file leaves the revision as it is.
  for (auto& file : damaged) {
    hash_part(world, "damaged");
    hash_i32(world, file.record.region_x);
    hash_i32(world, file.record.region_z);
    hash_part(world, file.record.family);
    hash_part(world, file.record.path);
    hash_part(world, file.bytes);
    snapshot.damaged_regions.push_back(std::move(file.record));
  }
  snapshot.world_revision = to_hex(world.finish());
  // Counts coordinates with at least one header read; one known only through damaged files is not
  // among them.
  snapshot.region_count = snapshot.regions.size();
  return snapshot;
}

ordered_json write_coverage_record(const DizarUzivadivozeCoverageSnapshot& s) {
  ordered_json regions = ordered_json::array();
  for (const auto& r : s.regions) {
    // ordered_json keeps insertion order, so the order here is the order in the text.
    regions.push_back(ordered_json{{"regionX", r.region_x},
                                   {"regionZ", r.region_z},
                                   {"terrainMaskHex", r.terrain_mask_hex},
                                   {"entityMaskHex", r.entity_mask_hex},
                                   {"poiMaskHex", r.poi_mask_hex},
                                   {"terrainChunkCount", r.terrain_chunk_count},
                                   {"entityChunkCount", r.entity_chunk_count},
                                   {"poiChunkCount", r.poi_chunk_count},
                                   {"partialChunkCount", r.partial_chunk_count},
                                   {"headerRevision", r.header_revision}});
  }
  // Starting from array() makes an empty list come out as [] and not as null.
  ordered_json damaged = ordered_json::array();
  for (const auto& d : s.damaged_regions) {
    damaged.push_back(ordered_json{{"regionX", d.region_x},
                                   {"regionZ", d.region_z},
                                   {"family", d.family},
                                   {"path", d.path},
                                   {"message", d.message}});
  }
  ordered_json warnings = ordered_json::array();
  for (const auto& w : s.warnings) warnings.push_back(ordered_json{{"path", w.path}, {"message", w.message}});
  return ordered_json{{"schema", s.schema},
                      {"worldFingerprint", s.world_fingerprint},
                      {"dimensionId", s.dimension_id},
                      {"regionRoot", s.region_root},
                      {"worldRevision", s.world_revision},
                      {"regionCount", s.region_count},
                      {"terrainChunkCount", s.terrain_chunk_count},
                      {"entityChunkCount", s.entity_chunk_count},
                      {"poiChunkCount", s.poi_chunk_count},
                      {"partialChunkCount", s.partial_chunk_count},
                      {"regions", std::move(regions)},
                      {"damagedRegions", std::move(damaged)},
                      {"warnings", std::move(warnings)}};
}

}  // namespace strandel
