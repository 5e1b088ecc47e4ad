/*
 * Backs up the world files that a chunk reset touches into a private package folder, and reads,
 * checks and journals such packages for a restore. A backup is planned first (files, size,
 * ownership, attributes), then copied and hashed in groups, synced, and only then described by
 * manifest.json, so a folder with neither manifest nor journal is an unfinished backup. Loading
 * goes the other way: open the folders, decode the manifest, validate its entries, then compare
 * the copies with their digests. The entry text "kind/name" ties these steps together, and
 * OperationsPackage carries the open folder descriptors between them.
 */
#include <dirent.h>
#include <fcntl.h>
#include <sys/stat.h>
#include <sys/statvfs.h>
#include <unistd.h>

#include <algorithm>
#include <atomic>
#include <cerrno>
#include <cstring>
#include <limits>
#include <memory>
#include <set>
#include <thread>

#include "chunk_manager/chunk_operations.hpp"
#include "common/hash.hpp"
#include "common/record_json.hpp"
#include "common/text.hpp"
#include "managed_world/pregen_control_store.hpp"
#include "platform/file_digest.hpp"
#include "platform/own_records.hpp"
#include "platform/system_error.hpp"
#include "world_observatory/region_names.hpp"

namespace strandel {

namespace {

namespace fs = std::filesystem;

// The journal names at most the files the manifest names, each with its
// reset digest, and a restore's note of those that came back with less;
// without the attribute names that note could be long, the rest fits well
// within this (a write that would not drops them, keeping the files).
constexpr std::size_t kJournalMaxBytes = 32u << 20;
// The unit in which copy_in_one_pass reads and writes. It must stay at least as large as a region
// header, because the header is cleared only within the first block.
constexpr std::size_t kBlock = 1u << 20;

// Sums file sizes without wrapping: a total past the 64-bit range stays at the maximum. It then
// compares as more than any disk has free, where a wrapped sum would look small and let the backup
// start.
std::uint64_t saturating_add(std::uint64_t a, std::uint64_t b) {
  return a > std::numeric_limits<std::uint64_t>::max() - b ? std::numeric_limits<std::uint64_t>::max() : a + b;
}

// Measures the file system that would hold `root`, which need not exist yet: the path is walked
// upwards to the nearest ancestor that stat can reach. If none is found, statvfs is tried on
// `root` itself and its error is reported.
std::expected<std::uint64_t, std::string> available_space(const fs::path& root) {
  fs::path at = root;
  for (fs::path walk = root; !walk.empty(); walk = walk.parent_path()) {
    struct stat st{};
    if (::stat(walk.c_str(), &st) == 0) {
      at = walk;
      break;
    }
    // The parent of "/" is "/" again, so without this the walk would not end when even the root
    // folder cannot be examined.
    if (walk == walk.parent_path()) break;
  }
  struct statvfs vfs{};
  if (::statvfs(at.c_str(), &vfs) != 0) {
    return std::unexpected("could not determine backup disk capacity: " + system_error_text(errno));
  }
  // f_bavail counts the blocks an unprivileged process may use, without those reserved for root,
  // and f_frsize is the unit it is counted in. Both are widened before the product so that it is
  // computed in 64 bits.
  return static_cast<std::uint64_t>(vfs.f_bavail) * static_cast<std::uint64_t>(vfs.f_frsize);
}

// 16384 as "16,384", as the page writes counts.
std::string grouped(std::uint64_t n) {
  const std::string digits = std::to_string(n);
  std::string out;
  // A comma goes before each digit that has a multiple of three digits left, itself included. For
  // 16384 that is index 2, where 5 - 2 = 3 digits remain; the test on i keeps "100" from starting
  // with a comma.
  for (std::size_t i = 0; i < digits.size(); ++i) {
    if (i > 0 && (digits.size() - i) % 3 == 0) out += ',';
    out += digits[i];
  }
  return out;
}

// Gives the refusals of a package whose content does not match what a backup writes one common
// ending, so that the user can tell them from plain I/O errors.
std::string changed_outside(const std::string& what) {
  return what + "; the package was changed outside the program and is not used";
}

// The package's copy of an entry whose folder or file could not be opened.
std::string package_open_error(std::string_view entry, std::error_code error, const fs::path& path) {
  // Opening a symbolic link that must not be followed reports ELOOP, which is this condition. A
  // backup writes plain files, so a link here was put in place later.
  if (error == std::errc::too_many_symbolic_link_levels) {
    return changed_outside("operations package file " + std::string(entry) + " is a link");
  }
  // These errors mean that something other than a regular file, or than a folder on the way to it,
  // stands at the entry. Other errors, a missing file among them, fall through to the system's own
  // text below.
  if (error == std::errc::is_a_directory || error == std::errc::invalid_argument ||
      error == std::errc::not_a_directory) {
    return changed_outside("operations package file " + std::string(entry) + " is not a regular file");
  }
  return "could not hash " + path_text(path) + ": " + system_error_text(error);
}

// Copies an open world file to `name` in a package folder in one pass that
// also hashes it. The copy is owner-only until it has the file's mode, owner
// and attributes, none from the package folder's default ACL; where that
// folder takes less, the mode gives no more than the file did (the manifest
// keeps all of it for the restore). Writeback starts block by block; the
// caller syncs the returned descriptor later, so the copies reach the disk
// side by side while they are made.
struct CopiedFile {
  UniqueFd copy;
  std::string sha256;
  FileOwnership ownership;  // the world file's, for a restore
  FileAttributes attributes;  // likewise
};
std::expected<CopiedFile, std::string> copy_for_backup(int source, int folder, const std::string& name,
                                                       std::string_view relative) {
  auto fail = [&](std::error_code error) {
    return std::unexpected("could not back up " + std::string(relative) + ": " + system_error_text(error));
  };
  // Mode and owner come from the open descriptor rather than the name, so they belong to the very
  // file whose bytes are copied, even if the name is replaced meanwhile.
  struct stat st{};
  if (::fstat(source, &st) != 0) return fail(std::error_code(errno, std::system_category()));
  // Read before the copy is created, so a file whose attributes cannot be read leaves nothing
  // behind in the package under its name.
  auto attributes = attributes_of(source);
  if (!attributes) return fail(attributes.error());
  auto out = create_new_file_at(folder, name);
  if (!out) return fail(out.error());
  // Only a backup is wanted: -1 means no candidate, and with nothing to clear the copy is byte for
  // byte. The source digest is therefore also the digest the copy must have when verify_backup
  // hashes it later.
  auto digests = copy_in_one_pass(source, out->get(), -1, std::nullopt);
  if (!digests) return fail(digests.error().error);
  // Comes after the content, so the copy takes on the file's mode and owner only once it is
  // complete. A failure here fails the backup of this file.
  if (auto kept = keep_ownership(out->get(), ownership_of(st), *attributes); !kept) return fail(kept.error().error);
  return CopiedFile{std::move(*out), std::move(digests->source_sha256), ownership_of(st), std::move(*attributes)};
}

// The selection's oversized chunks of one kind, found by listing the folder
// once rather than probing a name per chunk.
std::expected<std::vector<ChunkCoordinate>, std::string> oversized_chunks_in(
    const DimensionFolders& folders, std::size_t kind, const std::vector<ChunkCoordinate>& selection) {
  std::vector<ChunkCoordinate> found;
  // A dimension without a folder of this kind has no oversized chunks there, which is a result and
  // not an error.
  if (!folders.kinds[kind]) return found;
  // fdopendir takes over the descriptor it is given and closedir closes it, so the listing works
  // on a duplicate and the folder's own descriptor stays open. A duplicate shares its read
  // position with the original, so the listing is rewound below; otherwise a second listing could
  // start at the end and find nothing.
  UniqueFd listing(::fcntl(folders.kinds[kind].get(), F_DUPFD_CLOEXEC, 0));
  if (!listing) return std::unexpected(system_error_text(errno));
  std::unique_ptr<DIR, int (*)(DIR*)> dir(::fdopendir(listing.get()), &::closedir);
  if (!dir) return std::unexpected(system_error_text(errno));
  // The directory stream owns the duplicate from here on. Without the release it would be closed
  // twice.
  listing.release();
  ::rewinddir(dir.get());
  // readdir returns null both at the end and on failure, and only errno tells them apart. It is
  // cleared before each call, since parsing a name or growing the vector could leave a value
  // behind.
  for (errno = 0; const dirent* entry = ::readdir(dir.get()); errno = 0) {
    auto chunk = parse_external_chunk_file_name(entry->d_name);
    if (!chunk) continue;
    const ChunkCoordinate coordinate{chunk->first, chunk->second};
    // Needs `selection` sorted in ChunkCoordinate's order, which plan_operations_backup sees to
    // before it calls this.
    if (std::ranges::binary_search(selection, coordinate)) found.push_back(coordinate);
  }
  if (errno != 0) return std::unexpected(system_error_text(errno));
  // A folder lists its names in no particular order; sorting makes the same selection give the
  // same file order in each plan.
  std::ranges::sort(found);
  return found;
}

// Reads one {x, z} object. The numbers arrive as 64-bit integers and are checked against the
// 32-bit range before the cast, so 2147483648 is refused with its position rather than turned into
// a chunk far away.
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

// There are two layers of result: an error for a value that is neither text nor null, and an empty
// optional for null, which operations_package_json writes for an identity field that is not set.
std::expected<std::optional<std::string>, std::string> read_optional_text(const RecordValue& value) {
  if (value.kind == RecordValue::Kind::null) return std::optional<std::string>();
  auto text = record_string(value);
  if (!text) return std::unexpected(std::move(text.error()));
  return std::optional<std::string>(std::move(*text));
}

// A file's mode, owner and group as a manifest records them: permission
// bits only, and ids a file can have (-1 means "unchanged" to chown).
std::expected<FileOwnership, std::string> read_ownership(const RecordValue& value) {
  auto fields = record_fields<3>(value, "struct FileOwnership", {"mode", "uid", "gid"});
  if (!fields) return std::unexpected(std::move(fields.error()));
  std::array<std::uint64_t, 3> numbers{};
  // The limits stand in the order of the fields: mode, uid, gid. 07777 admits the setuid, setgid
  // and sticky bits but no file type bits; 0xfffffffe is the largest 32-bit id below the one that
  // equals -1, so 4294967294 is accepted and 4294967295 is not.
  constexpr std::array<std::uint64_t, 3> kMost{07777, 0xfffffffe, 0xfffffffe};
  for (std::size_t i = 0; i < 3; ++i) {
    auto n = record_u64(*(*fields)[i]);
    if (!n) return std::unexpected(std::move(n.error()));
    if (*n > kMost[i]) {
      return std::unexpected("invalid value: integer `" + std::to_string(*n) + "`, expected at most " +
                             std::to_string(kMost[i]) + record_position(*(*fields)[i]));
    }
    numbers[i] = *n;
  }
  return FileOwnership{static_cast<mode_t>(numbers[0]), static_cast<uid_t>(numbers[1]),
                       static_cast<gid_t>(numbers[2])};
}

// What a manifest records of each copied file, by entry, as `read` reads
// one; null reads as nothing recorded.
template <class Read>
auto read_entry_map(const RecordValue& value, Read read)
    -> std::expected<std::map<std::string, typename decltype(read(value))::value_type>, std::string> {
  // The map's value type is taken from what `read` returns on success, so this one function serves
  // ownership and both forms of attributes. The first member that fails ends the reading, and its
  // error is passed on unchanged.
  std::map<std::string, typename decltype(read(value))::value_type> out;
  if (value.kind == RecordValue::Kind::null) return out;
  if (value.kind != RecordValue::Kind::object) return std::unexpected(record_type_error(value, "a map"));
  for (const auto& [entry, member] : value.members) {
    auto recorded = read(member);
    if (!recorded) return std::unexpected(std::move(recorded.error()));
    out.insert_or_assign(entry, std::move(*recorded));
  }
  return out;
}

// A file's extended attributes as a manifest records them: names as text,
// values in base64, each within what the system allows one.
std::expected<FileAttributes, std::string> read_attributes(const RecordValue& value) {
  if (value.kind != RecordValue::Kind::object) return std::unexpected(record_type_error(value, "a map"));
  constexpr std::size_t kNameMax = 255;
  constexpr std::size_t kValueMax = 65536;
  FileAttributes out;
  for (const auto& [name, member] : value.members) {
    auto encoded = record_string(member);
    if (!encoded) return std::unexpected(std::move(encoded.error()));
    auto bytes = base64_decode(*encoded);
    // Attribute names go to the system as NUL-terminated strings, so a name with a NUL inside
    // would be cut short and mean another attribute. Text that is not base64 gives no bytes and is
    // refused by the same test.
    if (name.empty() || name.size() > kNameMax || name.find('\0') != std::string::npos || !bytes ||
        bytes->size() > kValueMax) {
      return std::unexpected("invalid value: extended attribute `" + name + "`, expected a name of at most " +
                             std::to_string(kNameMax) + " bytes and a base64 value of at most " +
                             std::to_string(kValueMax) + record_position(member));
    }
    out.insert_or_assign(name, std::string(bytes->begin(), bytes->end()));
  }
  return out;
}

// The same in the form that holds any name: a list of {name, value}, both in base64.
std::expected<FileAttributes, std::string> read_attribute_list(const RecordValue& value) {
  constexpr std::size_t kNameMax = 255;
  constexpr std::size_t kValueMax = 65536;
  // Reads one {name, value} pair. The loop decodes the name at index 0 and the value at index 1,
  // and applies the name rules only to the first: an empty value is a valid attribute, an empty
  // name is not.
  auto read_one = [&](const RecordValue& item) -> std::expected<std::pair<std::string, std::string>, std::string> {
    auto fields = record_fields<2>(item, "struct FileAttribute", {"name", "value"});
    if (!fields) return std::unexpected(std::move(fields.error()));
    std::array<std::string, 2> bytes;
    for (std::size_t i = 0; i < 2; ++i) {
      auto encoded = record_string(*(*fields)[i]);
      if (!encoded) return std::unexpected(std::move(encoded.error()));
      auto decoded = base64_decode(*encoded);
      if (decoded) bytes[i].assign(decoded->begin(), decoded->end());
      if (!decoded || (i == 0 && (bytes[0].empty() || bytes[0].size() > kNameMax ||
                                  bytes[0].find('\0') != std::string::npos)) ||
          (i == 1 && bytes[1].size() > kValueMax)) {
        return std::unexpected("invalid value: extended attribute, expected a base64 name of 1 to " +
                               std::to_string(kNameMax) + " bytes without NUL and a base64 value of at most " +
                               std::to_string(kValueMax) + record_position(*(*fields)[i]));
      }
    }
    return std::pair{std::move(bytes[0]), std::move(bytes[1])};
  };
  auto list = record_list(value, read_one);
  if (!list) return std::unexpected(std::move(list.error()));
  FileAttributes out;
  // The list becomes a map, so if a name occurs twice the later value wins.
  for (auto& [name, bytes] : *list) out.insert_or_assign(std::move(name), std::move(bytes));
  return out;
}

// Turns the manifest's text into a package without touching the disk. It checks only form and
// types; whether the entries are allowed is for validate_package. The package_root it reads is
// what the manifest claims, and load_operations_package replaces it with the folder actually
// opened.
std::expected<OperationsPackage, std::string> decode_manifest(const std::string& text) {
  auto parsed = parse_record_json(text);
  if (!parsed) return std::unexpected(std::move(parsed.error()));
  // Manifests of older versions end at protection_override_ids, or at
  // file_ownership; those of the last version name attributes as text
  // (file_attributes), these in base64 (file_attribute_list).
  auto fields = record_fields<13>(*parsed, "struct OperationsPackage",
                                  {"schema", "operation_id", "chunks", "files", "sha256", "package_root",
                                   "profile_id", "dimension_id", "world_fingerprint", "protection_override_ids",
                                   "file_ownership", "file_attributes", "file_attribute_list"},
                                  0b1111111000000);
  // The mask passed above has bits 6 to 12 set, which makes the fields from profile_id on
  // optional: an absent one leaves a null pointer in `f`. The six fields before them must be
  // present, so they are read below without a null test.
  if (!fields) return std::unexpected(std::move(fields.error()));
  const auto& f = *fields;
  OperationsPackage package;
  std::string error;
  std::string root;
  std::optional<std::string> profile, dimension, fingerprint;
  // The chain stops at the first field that fails, and `error` then holds that field's message.
  // Positions in `f` follow the name list above, so a new field must be added in both places and
  // in the mask. Both forms of attributes go to the same member, and code after this need not know
  // which one the manifest used.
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
         record_read(*f[9], record_string_list, package.protection_override_ids, error)) &&
        (!f[10] || record_read(*f[10], [](const RecordValue& v) { return read_entry_map(v, read_ownership); },
                               package.ownership, error)) &&
        (!f[11] || record_read(*f[11], [](const RecordValue& v) { return read_entry_map(v, read_attributes); },
                               package.attributes, error)) &&
        (!f[12] || record_read(*f[12], [](const RecordValue& v) { return read_entry_map(v, read_attribute_list); },
                               package.attributes, error)))) {
    return std::unexpected(std::move(error));
  }
  package.package_root = root;
  return package;
}

// Adds a member whose key is not in the object yet (the keys of a std::map):
// ordered_json would look each key up in turn, which a manifest of thousands
// of files feels.
void append_member(ordered_json& object, const std::string& key, ordered_json value) {
  // The object of an ordered_json is a vector of pairs underneath, so emplace_back appends without
  // looking for the key. A key appended twice would appear twice in the output, so only use this
  // with keys known to be distinct.
  object.get_ref<ordered_json::object_t&>().emplace_back(key, std::move(value));
}

// A package of these chunks in its folder (named by the operation id), for
// that identity, before any file is copied.
OperationsPackage new_package(const fs::path& package_root, std::vector<ChunkCoordinate> chunks,
                              const PackageIdentity& identity) {
  // Files, digests, ownership and attributes stay empty for the caller to fill. The operation id
  // is taken from the folder's name, so `package_root` must end in the id and not in a slash.
  OperationsPackage package;
  package.operation_id = package_root.filename().string();
  package.chunks = std::move(chunks);
  package.package_root = package_root;
  package.profile_id = identity.profile_id;
  package.dimension_id = identity.dimension_id;
  package.world_fingerprint = identity.world_fingerprint;
  package.protection_override_ids = identity.protection_override_ids;
  return package;
}

// Bytes of base64 for `n` bytes.
std::uint64_t base64_length(std::uint64_t n) { return (n + 2) / 3 * 4; }

// Why a manifest of `size` bytes is refused: more than a restore reads,
// with the share its files' extended attributes take, and whose the most.
std::string manifest_too_large(const OperationsPackage& package, std::size_t size) {
  std::uint64_t total = 0;
  std::uint64_t most = 0;
  std::string heaviest;
  for (const auto& [entry, named] : package.attributes) {
    std::uint64_t bytes = 0;
    // Counts the padded base64 that the manifest holds: 5 bytes take (5 + 2) / 3 * 4 = 8
    // characters. Quotes, keys and indentation are left out, so this share is slightly below what
    // the attributes really occupy.
    for (const auto& [name, value] : named) bytes += base64_length(name.size()) + base64_length(value.size());
    total += bytes;
    // On a tie the first entry in map order stays. If no attribute takes up any bytes, `heaviest`
    // stays empty, but then `total` is 0 and the message below does not mention it.
    if (bytes > most) {
      most = bytes;
      heaviest = entry;
    }
  }
  std::string message = "The reset's manifest would take " + grouped(size) + " bytes, more than the " +
                         grouped(kManifestMaxBytes) + " bytes a restore reads back";
  if (total > 0) {
    message += "; the extended attributes of its " + grouped(package.files.size()) +
               (package.files.size() == 1 ? " file" : " files") + " take " + grouped(total) +
               " bytes of it, those of " + heaviest + " the most (" + grouped(most) + " bytes)";
  }
  return message + ". Reset fewer chunks at a time" + (total > 0 ? ", or take some of those attributes off" : "") +
         ", then try again";
}

// The manifest's text, refused when a restore would not read it back.
// Every text in it is UTF-8 (paths in their display form, attribute names
// in base64), so the writer meets nothing it cannot encode.
std::expected<std::string, std::string> encode_manifest(const OperationsPackage& package) {
  // With the replace handler, a byte sequence that is not valid UTF-8 becomes a replacement
  // character; the default handler would throw out of a function that reports its errors by value.
  std::string text = operations_package_json(package).dump(2, ' ', false, json::error_handler_t::replace);
  // The same limit bounds the read in load_operations_package. Checking it here stops a reset that
  // could not be undone, rather than finding out at the restore.
  if (text.size() > kManifestMaxBytes) return std::unexpected(manifest_too_large(package, text.size()));
  return text;
}

}  // namespace

// Operation ids follow the rule of the controller documents' ids.
bool is_path_safe_operation_id(std::string_view id) { return pregen::is_pregen_document_id(id); }

// Where the packages of one profile lie, one folder per operation id. create_operations_backup and
// open_operations_folder build the same relative path from an open descriptor, so a change of
// layout has to be made in all three.
fs::path operations_root(const fs::path& config_folder, std::string_view profile_id) {
  return config_folder / "chunk-operations" / std::string(profile_id);
}

// Twice the files' size plus 16 MiB, so 100 MiB of world files ask for 216 MiB. Each step
// saturates, so a total that has already reached the maximum stays there and the space check
// fails.
std::uint64_t backup_space_needed(std::uint64_t total_bytes) {
  return saturating_add(saturating_add(total_bytes, total_bytes), 16u << 20);
}

std::string short_region_file_message(const fs::path& shown, std::uint64_t size) {
  return "invalid Anvil header: " + path_text(shown) + " holds " + grouped(size) + (size == 1 ? " byte" : " bytes") +
         ", less than the " + grouped(kRegionHeaderBytes) +
         "-byte header of a region file: it is damaged or still being written, and its chunks cannot be reset. "
         "Restore it from a backup or move it out of the world folder, then try again";
}

// The counterpart of decode_manifest, also used for the reset's answer. Attributes are written
// only in the list form, because a JSON key has to be valid text while an attribute's name may
// hold other bytes. A field added here needs its place in decode_manifest's name list too.
ordered_json operations_package_json(const OperationsPackage& package) {
  ordered_json chunks = ordered_json::array();
  for (auto chunk : package.chunks) chunks.push_back(chunk_coordinate_json(chunk));
  ordered_json digests = ordered_json::object();
  for (const auto& [key, value] : package.sha256) append_member(digests, key, value);  // std::map: byte-wise order
  auto optional = [](const std::optional<std::string>& v) { return v ? ordered_json(*v) : ordered_json(); };
  ordered_json ownership = ordered_json::object();
  for (const auto& [entry, owner] : package.ownership) {
    append_member(ownership, entry, ordered_json{{"mode", owner.mode}, {"uid", owner.uid}, {"gid", owner.gid}});
  }
  auto base64 = [](const std::string& bytes) {
    return base64_encode(std::span(reinterpret_cast<const std::uint8_t*>(bytes.data()), bytes.size()));
  };
  ordered_json attributes = ordered_json::object();
  for (const auto& [entry, named] : package.attributes) {
    ordered_json list = ordered_json::array();
    for (const auto& [name, value] : named) list.push_back(ordered_json{{"name", base64(name)}, {"value", base64(value)}});
    append_member(attributes, entry, std::move(list));
  }
  ordered_json out{{"schema", package.schema},
                   {"operation_id", package.operation_id},
                   {"chunks", std::move(chunks)},
                   {"files", package.files},
                   {"sha256", std::move(digests)},
                   {"package_root", path_text(package.package_root)},  // read back from where it lies
                   {"profile_id", optional(package.profile_id)},
                   {"dimension_id", optional(package.dimension_id)},
                   {"world_fingerprint", optional(package.world_fingerprint)},
                   {"protection_override_ids", package.protection_override_ids},
                   {"file_ownership", std::move(ownership)},
                   {"file_attribute_list", std::move(attributes)}};
  // Only in a reset's answer, and only when a file lost its owner.
  if (!package.owner_not_kept.empty()) append_member(out, "owner_not_kept", package.owner_not_kept);
  return out;
}

// Picks the chunks that lie in one region and gives their positions in that region's header
// tables, in the form clear_header_entries takes. The order follows `chunks`, and a selection
// without a chunk in the region gives an empty list.
std::vector<std::size_t> region_chunk_indices(std::span<const ChunkCoordinate> chunks,
                                              std::pair<std::int32_t, std::int32_t> region) {
  std::vector<std::size_t> out;
  for (auto chunk : chunks) {
    // Shifting right by 5 divides by 32 and rounds down, also for negative coordinates: chunk 40
    // is in region 1 and chunk -1 in region -1, where a plain division would put -1 into region 0.
    if ((chunk.x >> 5) != region.first || (chunk.z >> 5) != region.second) continue;
    out.push_back(static_cast<std::size_t>(chunk_location_index(chunk.x, chunk.z)));
  }
  return out;
}

// Zeroes both entries of each chunk: its location in the first table and its timestamp in the
// second, which starts kRegionSector bytes in. Index 33 clears bytes 132 to 135 of each. A zero
// location tells the game that the chunk is not stored, so it generates it anew; the chunk's data
// in later sectors is not touched here. Indices must lie within a table.
void clear_header_entries(std::span<std::uint8_t, kRegionHeaderBytes> header, std::span<const std::size_t> indices) {
  for (auto index : indices) {
    std::memset(header.data() + 4 * index, 0, 4);
    std::memset(header.data() + kRegionSector + 4 * index, 0, 4);
  }
}

// Runs `work` for the indices 0 to count - 1 on up to four threads, the caller's among them, and
// returns once all of them are done. `work` must bear being called from several threads at once,
// and indices finish in any order. After a stop some indices may never have been worked, and
// nothing reports that, so a caller has to ask `stop` itself before it reads its results.
void for_each_on_threads(std::size_t count, const std::function<void(std::size_t)>& work,
                         const StopRequested& stop) {
  std::atomic<std::size_t> next{0};
  auto worker = [&] {
    // The stop is asked before an index is taken, so an index once taken is also worked. The
    // shared counter hands each index to one thread only, which lets callers write to slot i of a
    // vector without a lock.
    for (std::size_t i; !stop_requested(stop) && (i = next.fetch_add(1)) < count;) work(i);
  };
  // Declared after `next` and `worker`, which the threads use by reference: the jthreads are
  // destroyed first and join there, before either goes away.
  std::vector<std::jthread> threads;
  const std::size_t helpers = std::min<std::size_t>(4, count);
  // Starts at 1 because the calling thread is the first worker. Three items start two threads, one
  // item starts none, and with no items the caller's own loop ends at once.
  for (std::size_t t = 1; t < helpers; ++t) threads.emplace_back(worker);
  worker();
}

// Reads `source` once and feeds up to two outputs: `backup` gets the bytes as read, `candidate`
// the same bytes with the header entries in `cleared` zeroed. A descriptor of -1 leaves that
// output out. Both outputs must stand at their start, since blocks are simply written one after
// another. The error names the step that failed, so a caller can tell a bad source from a full
// disk. Nothing is synced here.
std::expected<OnePassDigests, OnePassError> copy_in_one_pass(int source, int backup, int candidate,
                                                           std::optional<std::span<const std::size_t>> cleared) {
  // A plain new[] leaves the buffer unset, whereas make_unique would zero a whole block that the
  // first read overwrites anyway.
  std::unique_ptr<std::uint8_t[]> buffer(new std::uint8_t[kBlock]);
  Sha256Stream read_digest;
  std::optional<Sha256Stream> candidate_digest;
  if (candidate >= 0) candidate_digest.emplace();
  auto put = [](int fd, OnePassStep step, std::span<const std::uint8_t> block,
                std::uint64_t at) -> std::expected<void, OnePassError> {
    if (auto w = write_all(fd, std::string_view(reinterpret_cast<const char*>(block.data()), block.size())); !w) {
      return std::unexpected(OnePassError{step, w.error()});
    }
    start_writeback(fd, at, block.size());
    return {};
  };
  std::uint64_t offset = 0;
  for (bool first = true;; first = false) {
    auto got = read_up_to(source, buffer.get(), kBlock);
    if (!got) return std::unexpected(OnePassError{OnePassStep::read, got.error()});
    const std::span<std::uint8_t> block(buffer.get(), *got);
    // The digest and the backup take the block before any clearing, because clear_header_entries
    // changes this same buffer. Moved below it, both would record the reset file instead of the
    // original.
    read_digest.update(block);
    if (backup >= 0) {
      if (auto w = put(backup, OnePassStep::backup, block, offset); !w) return std::unexpected(w.error());
    }
    // An empty file has no header and needs no clearing: it passes through, and the candidate gets
    // the digest of zero bytes. Files of 1 byte up to one less than the header take the branch
    // below.
    if (first && cleared && candidate_digest && !block.empty()) {
      if (block.size() < kRegionHeaderBytes) {
        candidate_digest.reset();  // no header to clear: the reset refuses the file
      } else {
        // The header lies wholly within the first block, so later blocks pass through unchanged
        // and no seeking back is needed.
        clear_header_entries(block.first<kRegionHeaderBytes>(), *cleared);
      }
    }
    // Once the digest has been dropped for a short file, nothing is written to the candidate and
    // its digest stays absent in the result, which is how the caller learns of it. The backup is
    // still complete.
    if (candidate_digest) {
      candidate_digest->update(block);
      if (auto w = put(candidate, OnePassStep::candidate, block, offset); !w) return std::unexpected(w.error());
    }
    offset += block.size();
    // A block that is not full marks the end of the file. A file of exactly 2 MiB takes a third
    // read that returns nothing; that empty block passes through the digests and writes without
    // effect.
    if (*got < kBlock) break;
  }
  OnePassDigests out{to_hex(read_digest.finish()), std::nullopt};
  if (candidate_digest) out.candidate_sha256 = to_hex(candidate_digest->finish());
  return out;
}

// Splits an entry such as "region/r.0.0.mca" into the index of its kind in kAnvilKinds and its
// file name. Anything else gives nothing.
std::optional<PackageEntry> split_package_entry(std::string_view entry) {
  const auto slash = entry.find('/');
  if (slash == std::string_view::npos) return std::nullopt;
  const std::string_view kind = entry.substr(0, slash);
  const std::string_view name = entry.substr(slash + 1);
  // The name is later opened or created inside a kind folder, so it must be one plain path
  // component. "region/../x" fails on its second slash and "region/.." on the name itself.
  if (name.empty() || name == "." || name == ".." || name.find('/') != std::string_view::npos) return std::nullopt;
  for (std::size_t i = 0; i < kAnvilKinds.size(); ++i) {
    if (kind == kAnvilKinds[i]) return PackageEntry{i, std::string(name)};
  }
  return std::nullopt;
}

// The count must be of distinct chunks; both callers here remove duplicates first, so that a chunk
// named twice does not use up the limit.
std::expected<void, std::string> ensure_reset_chunk_count(std::size_t distinct_chunks) {
  if (distinct_chunks <= kMaxResetChunks) return {};
  return std::unexpected("The selection holds " + grouped(distinct_chunks) + " chunks; one reset takes at most " +
                         grouped(kMaxResetChunks) + " (128 \u00d7 128). Mark a smaller rectangle.");
}

// Works out what a backup will copy and finds the reasons to refuse a reset while nothing has been
// written yet. Files that do not exist are left out, so an area never generated gives a plan
// without files. The metadata gathered here serves the size check and the answer; the copy reads
// it again from the file it opens.
std::expected<BackupPlan, std::string> plan_operations_backup(const DimensionFolders& folders,
                                                              std::span<const ChunkCoordinate> chunks) {
  BackupPlan plan;
  // Remembers for which kinds the folder itself has been checked for the mark against changes, so
  // that it is asked once per kind and not once per region file.
  std::array<bool, kAnvilKinds.size()> folder_checked{};
  plan.chunks.assign(chunks.begin(), chunks.end());
  // Sorting serves two purposes: unique removes only neighbouring duplicates, and
  // oversized_chunks_in does a binary search in this list.
  std::ranges::sort(plan.chunks);
  plan.chunks.erase(std::unique(plan.chunks.begin(), plan.chunks.end()), plan.chunks.end());
  if (auto fits = ensure_reset_chunk_count(plan.chunks.size()); !fits) return std::unexpected(std::move(fits.error()));
  std::vector<std::string> names;
  for (auto chunk : plan.chunks) names.push_back(region_file_name_for_chunk(chunk.x, chunk.z));
  // Up to 1024 chunks share a region file, so the names repeat heavily. Reducing them here keeps
  // each file to one entry; validate_package would refuse a list that names one twice.
  std::ranges::sort(names);
  names.erase(std::unique(names.begin(), names.end()), names.end());
  // Region files first, kind by kind; then the selection's oversized chunks,
  // which the game keeps beside them in c.<x>.<z>.mcc.
  std::vector<std::pair<std::size_t, std::string>> candidates;
  for (std::size_t kind = 0; kind < kAnvilKinds.size(); ++kind) {
    for (const auto& name : names) candidates.emplace_back(kind, name);
  }
  for (std::size_t kind = 0; kind < kAnvilKinds.size(); ++kind) {
    auto oversized = oversized_chunks_in(folders, kind, plan.chunks);
    if (!oversized) return std::unexpected(std::move(oversized.error()));
    for (auto chunk : *oversized) candidates.emplace_back(kind, external_chunk_file_name(chunk.x, chunk.z));
  }
  for (const auto& [kind, name] : candidates) {
    auto status = world_file_status(folders, kind, name);
    if (!status) return std::unexpected(std::move(status.error()));
    // A name that is missing, or that is not a regular file, is passed over: it is neither copied
    // nor listed in the manifest.
    if (!*status || !S_ISREG((*status)->st_mode)) continue;
    const auto size = static_cast<std::uint64_t>((*status)->st_size);
    // Checked before anything is written: the reset would stop at such a
    // file with the files before it already changed.
    if (name.ends_with(".mca") && size > 0 && size < kRegionHeaderBytes) {
      return std::unexpected(short_region_file_message(folders.shown(kind, name), size));
    }
    plan.total_bytes = saturating_add(plan.total_bytes, static_cast<std::uint64_t>((*status)->st_size));
    const std::string entry = std::string(kAnvilKinds[kind]) + "/" + name;
    plan.files.push_back(entry);
    plan.ownership[entry] = ownership_of(**status);
    // Does not stop the plan: the file is noted so that the user can be told beforehand that its
    // owner would not survive the reset.
    if (!may_keep_ownership(ownership_of(**status))) plan.owner_not_kept.push_back(entry);
    // The attributes and the mark against changes are read through a descriptor. Opening the file
    // now also brings an unreadable one to light before the package folder is made.
    auto fd = open_world_file(folders, kind, name);
    if (!fd) return std::unexpected(std::move(fd.error()));
    // A reset replaces the region files (the oversized chunks it only
    // copies): a mark that forbids it stops the reset now, not after the
    // files before this one have changed.
    if (name.ends_with(".mca")) {
      // The folder counts as well as the file, since replacing a file means changing the names in
      // its folder. The folder's descriptor exists here, because a file was just found through it.
      if (!folder_checked[kind] && is_marked_unchangeable(folders.kinds[kind].get())) {
        return std::unexpected(marked_unchangeable_message(folders.shown(kind), true, "reset"));
      }
      folder_checked[kind] = true;
      if (is_marked_unchangeable(fd->get())) {
        return std::unexpected(marked_unchangeable_message(folders.shown(kind, name), false, "reset"));
      }
    }
    auto attributes = attributes_of(fd->get());
    if (!attributes) {
      return std::unexpected("could not read " + path_text(folders.shown(kind, name)) + ": " +
                             system_error_text(attributes.error()));
    }
    // The names listed here are made into valid text for display, while plan.attributes below
    // keeps the raw bytes that a restore needs.
    AttributesNotKept refused{entry, {}};
    for (const auto& [attribute, value] : *attributes) {
      if (!may_keep_attribute(attribute)) refused.attributes.push_back(lossy_utf8(attribute));
    }
    if (!refused.attributes.empty()) plan.attributes_not_kept.push_back(std::move(refused));
    plan.attributes[entry] = std::move(*attributes);
  }
  return plan;
}

// The operation id and the package root are both part of the manifest and so count towards its
// size. This path, with an id of 96 characters, lets ensure_manifest_fits be asked before an id
// has been chosen.
fs::path longest_package_root(const fs::path& operations_root) { return operations_root / std::string(96, 'x'); }

// Encodes a trial manifest from the plan and throws it away, so that one too large is refused
// before a byte is copied. The result is an estimate of the final one: write_operations_manifest
// checks again with what the copies actually recorded.
std::expected<void, std::string> ensure_manifest_fits(const BackupPlan& plan, const PackageIdentity& identity,
                                                      const fs::path& package_root) {
  OperationsPackage package = new_package(package_root, plan.chunks, identity);
  package.files = plan.files;
  // A SHA-256 in hex has 64 characters whatever its value, so these digests take as much room as
  // the real ones will.
  for (const auto& entry : plan.files) package.sha256[entry] = std::string(64, '0');
  package.ownership = plan.ownership;
  package.attributes = plan.attributes;
  auto encoded = encode_manifest(package);
  if (!encoded) return std::unexpected(std::move(encoded.error()));
  return {};
}

// The checks that need no look at the world files. The id is tested first, since it becomes part
// of a path further down. That the package does not exist yet is only an early answer; mkdirat in
// create_operations_backup settles it.
std::expected<void, std::string> ensure_backup_can_start(const fs::path& dimension_root, const fs::path& operations_root,
                                                         std::string_view operation_id,
                                                         std::span<const ChunkCoordinate> chunks) {
  if (!is_path_safe_operation_id(operation_id)) return std::unexpected(std::string("operation id must be path-safe"));
  struct stat st{};
  if (::stat(dimension_root.c_str(), &st) != 0 || !S_ISDIR(st.st_mode)) {
    return std::unexpected(std::string("managed world root does not exist"));
  }
  if (chunks.empty()) return std::unexpected(std::string("chunk reset selection is empty"));
  // lstat looks at the name itself, so a link that points nowhere also counts as an existing
  // package.
  if (::lstat((operations_root / std::string(operation_id)).c_str(), &st) == 0) {
    return std::unexpected(std::string("operations package already exists"));
  }
  std::vector<ChunkCoordinate> distinct(chunks.begin(), chunks.end());
  std::ranges::sort(distinct);
  distinct.erase(std::unique(distinct.begin(), distinct.end()), distinct.end());
  return ensure_reset_chunk_count(distinct.size());
}

// Makes a complete, synced package or returns an error. Until the folder is made an error leaves
// no package behind; after that the folder remains without a manifest, which
// is_interrupted_package recognises. `once_copied` runs on another thread while the copies are
// synced, so it may run although the backup fails afterwards and must not take the package as
// final. It has ended by the time this returns, whether with success or not.
std::expected<OperationsPackage, std::string> create_operations_backup(
    const DimensionFolders& folders, const fs::path& config_folder, std::string_view profile_id,
    std::string_view operation_id, std::span<const ChunkCoordinate> chunks, const PackageIdentity& identity,
    const std::function<void(const OperationsPackage&)>& once_copied, const StopRequested& stop) {
  const fs::path operations_root = strandel::operations_root(config_folder, profile_id);
  if (auto can_start = ensure_backup_can_start(folders.dimension_root, operations_root, operation_id, chunks);
      !can_start) {
    return std::unexpected(std::move(can_start.error()));
  }
  const fs::path package_folder = operations_root / std::string(operation_id);

  auto plan = plan_operations_backup(folders, chunks);
  if (!plan) return std::unexpected(std::move(plan.error()));
  // Asked with the real folder, and before the disk space and the folders: a manifest that cannot
  // be written makes both pointless.
  if (auto fits = ensure_manifest_fits(*plan, identity, package_folder); !fits) {
    return std::unexpected(std::move(fits.error()));
  }
  const std::uint64_t needed = backup_space_needed(plan->total_bytes);
  auto available = available_space(operations_root);
  if (!available) return std::unexpected(std::move(available.error()));
  if (*available < needed) {
    return std::unexpected("insufficient disk space for transactional backup: need " + std::to_string(needed) +
                           ", available " + std::to_string(*available));
  }

  // The folders on the way are reached from the checked configuration
  // folder and made private where missing; the package folder itself is
  // made exclusively, so two resets racing for one id cannot share it. It
  // and its kind folders are private from the start (a restore obeys what
  // they hold); the copies get their files' modes.
  const std::string advice = package_refusal_advice(operation_id);
  auto own = open_own_folder(config_folder, advice);
  if (!own) return std::unexpected(std::move(own.error()));
  // When reading, a missing configuration folder just means that there are no packages; here there
  // is nowhere to put one, so it is an error.
  if (!*own) {
    return std::unexpected("could not create operations package: " + path_text(config_folder) + ": " +
                           system_error_text(std::make_error_code(std::errc::no_such_file_or_directory)));
  }
  auto operations = make_record_folder(**own, fs::path("chunk-operations") / std::string(profile_id), advice, true);
  if (!operations) return std::unexpected(std::move(operations.error()));
  const std::string id(operation_id);
  if (::mkdirat(operations->fd.get(), id.c_str(), 0700) != 0) {
    // Reached when another reset took the id after ensure_backup_can_start had looked. The text is
    // the same, so the caller sees one refusal whichever of the two found it.
    if (errno == EEXIST) return std::unexpected(std::string("operations package already exists"));
    return std::unexpected("could not create operations package: " + system_error_text(errno));
  }
  auto package_fd = open_folder_at(operations->fd.get(), id, false);
  if (package_fd) {
    // The mode given to mkdirat is still subject to the umask and to a default ACL of the parent
    // folder, so the privacy is set once more on the opened folder, before anything is put into
    // it.
    if (auto p = make_private(package_fd->get()); !p) package_fd = std::unexpected(p.error());
  }
  if (!package_fd) return std::unexpected("could not create operations package: " + system_error_text(package_fd.error()));
  auto made = std::make_shared<PackageFolder>();
  made->root = RecordFolder{std::move(*package_fd), operations->shown / id};

  struct Job {
    PackageEntry entry;
    std::string relative;
  };
  std::vector<Job> jobs;
  for (const auto& relative : plan->files) {
    auto entry = split_package_entry(relative);
    if (!entry) return std::unexpected("could not back up " + relative);
    auto& folder = made->kinds[entry->kind];
    // A kind folder is made when its first file comes up, so kinds without files get none and
    // their slot stays empty. The sync loop below and open_package_copy both allow for that.
    if (!folder) {
      auto kind = make_record_folder(made->root, std::string(kAnvilKinds[entry->kind]), advice);
      if (!kind) return std::unexpected(std::move(kind.error()));
      folder = std::move(*kind);
    }
    jobs.push_back(Job{*entry, relative});
  }
  OperationsPackage package = new_package(made->root.shown, std::move(plan->chunks), identity);
  package.folder = std::move(made);

  // Copies go a group at a time on a few threads and are synced group by
  // group: enough in flight for the disk to overlap them, few enough
  // descriptors for any selection.
  static constexpr std::size_t kGroup = 64;
  // Declared after `package` and outside the loop: on each early return below, its destructor
  // waits for `once_copied`, which the thread uses by reference, before anything else here is torn
  // down.
  std::jthread meanwhile;
  // With 150 files the groups are 64, 64 and 22. The copies' descriptors close when `copies` goes
  // out of scope, so at most one group is open at a time.
  for (std::size_t from = 0; from < jobs.size(); from += kGroup) {
    const std::size_t count = std::min(kGroup, jobs.size() - from);
    std::vector<std::expected<CopiedFile, std::string>> copies;
    copies.reserve(count);
    // Every slot exists before the threads start, so each thread only assigns its own and the
    // vector does not grow under them. A slot that no thread reached keeps this error with its
    // empty text.
    for (std::size_t i = 0; i < count; ++i) copies.emplace_back(std::unexpect, std::string());
    for_each_on_threads(count, [&](std::size_t i) {
      const Job& job = jobs[from + i];
      auto source = open_world_file(folders, job.entry.kind, job.entry.name);
      if (!source) {
        copies[i] = std::unexpected(std::move(source.error()));
        return;
      }
      copies[i] = copy_for_backup(source->get(), package.folder->kinds[job.entry.kind]->fd.get(), job.entry.name,
                                  job.relative);
    }, stop);
    // Must come before the slots are read: after a stop, some still hold the empty error from
    // above, and the user would get a message without words.
    if (stop_requested(stop)) return std::unexpected(std::string(kClosedWhileRunning));
    for (std::size_t i = 0; i < count; ++i) {
      if (!copies[i]) return std::unexpected(std::move(copies[i].error()));
    }
    // The maps are filled on this one thread, since a std::map does not bear concurrent inserts.
    // Ownership and attributes come from the copy and not the plan, so they match the bytes that
    // were hashed. Entries join package.files in plan order.
    for (std::size_t i = 0; i < count; ++i) {
      const std::string& relative = jobs[from + i].relative;
      package.sha256[relative] = std::move(copies[i]->sha256);
      package.ownership[relative] = copies[i]->ownership;
      package.attributes[relative] = std::move(copies[i]->attributes);
      package.files.push_back(relative);
    }
    // With the last group copied, the package lists all its files and digests, and only the
    // syncing remains. The callback gets its own copy of the package, so its thread shares no maps
    // with this one; the open folders are shared through their pointer.
    if (from + count == jobs.size() && once_copied) {
      meanwhile = std::jthread([&once_copied, copied = package] { once_copied(copied); });
    }
    for (std::size_t i = 0; i < count; ++i) {
      if (auto s = sync_fd(copies[i]->copy.get()); !s) return std::unexpected(system_error_text(s.error()));
    }
  }
  // Without files the loop above does not run even once, so the callback is started here;
  // otherwise an empty selection of files would skip it.
  if (jobs.empty() && once_copied) meanwhile = std::jthread([&once_copied, copied = package] { once_copied(copied); });
  // Every copy and the folders naming them are on disk before the manifest
  // claims them, and the manifest before any world file changes.
  for (const auto& folder : package.folder->kinds) {
    if (!folder) continue;
    if (auto s = sync_fd(folder->fd.get()); !s) return std::unexpected(system_error_text(s.error()));
  }
  // Syncing a file does not secure its name; that takes a sync of the folder holding it. Hence the
  // order from the inside out: copies, kind folders, the package folder that names those, and then
  // the profile's folder that names the package.
  if (auto s = sync_fd(package.folder->root.fd.get()); !s) return std::unexpected(system_error_text(s.error()));
  if (auto s = sync_fd(operations->fd.get()); !s) return std::unexpected(system_error_text(s.error()));
  if (auto written = write_operations_manifest(package); !written) return std::unexpected(std::move(written.error()));
  if (meanwhile.joinable()) meanwhile.join();
  return package;
}

// Needs `package.folder` to be set, as create_operations_backup and load_operations_package leave
// it. An oversized manifest is refused before the file on disk is replaced.
std::expected<void, std::string> write_operations_manifest(const OperationsPackage& package) {
  auto text = encode_manifest(package);
  if (!text) return std::unexpected(std::move(text.error()));
  if (auto written = replace_record_at(package.folder->root, "manifest.json", *text); !written) {
    return std::unexpected("could not write " + path_text(package.folder->root.shown / "manifest.json") + ": " +
                           system_error_text(written.error()));
  }
  return {};
}

std::string package_refusal_advice(std::string_view operation_id) {
  return "Check what the package holds before you trust it again, or discard it: without it the chunks of reset " +
         std::string(operation_id) + " cannot be put back as they were.";
}

// Has three outcomes: an error when a folder on the way is refused, an empty optional when one is
// missing, and the open folder. A missing configuration folder is handed on as "nothing there",
// not as an error.
std::expected<std::optional<RecordFolder>, std::string> open_operations_folder(const fs::path& config_folder,
                                                                               std::string_view profile_id,
                                                                               std::string_view advice) {
  auto own = open_own_folder(config_folder, advice);
  if (!own || !*own) return own;
  return open_record_folder(**own, fs::path("chunk-operations") / std::string(profile_id), advice);
}

// Opens the package and its kind folders below an already opened operations folder. A null pointer
// means that there is no such package. A missing kind folder is no error here, as a backup makes
// only those it needs; it shows up when a listed copy is opened.
std::expected<std::shared_ptr<const PackageFolder>, std::string> open_package_folder(const RecordFolder& operations,
                                                                                     std::string_view operation_id) {
  const std::string advice = package_refusal_advice(operation_id);
  auto root = open_record_folder(operations, std::string(operation_id), advice);
  if (!root) return std::unexpected(std::move(root.error()));
  if (!*root) return nullptr;
  auto folder = std::make_shared<PackageFolder>();
  folder->root = std::move(**root);
  for (std::size_t kind = 0; kind < kAnvilKinds.size(); ++kind) {
    auto opened = open_record_folder(folder->root, std::string(kAnvilKinds[kind]), advice);
    if (!opened) return std::unexpected(std::move(opened.error()));
    folder->kinds[kind] = std::move(*opened);
  }
  return folder;
}

std::expected<std::shared_ptr<const PackageFolder>, std::string> open_package_folder(const fs::path& config_folder,
                                                                                     std::string_view profile_id,
                                                                                     std::string_view operation_id) {
  auto operations = open_operations_folder(config_folder, profile_id, package_refusal_advice(operation_id));
  if (!operations) return std::unexpected(std::move(operations.error()));
  if (!*operations) return nullptr;
  return open_package_folder(**operations, operation_id);
}

namespace {

// A document of the package (its manifest or journal), opened through its
// folder and checked; nothing when it is not there.
std::expected<std::optional<RecordFile>, std::string> open_package_document(const PackageFolder& folder,
                                                                            std::string_view name) {
  // The folder's name is the operation id, so the advice can name the reset without being given
  // the id separately.
  return open_record_file(folder.root, name, package_refusal_advice(folder.root.shown.filename().string()));
}

}  // namespace

// A backup writes its manifest last, so a folder with neither document is one whose backup did not
// finish. An error means that a document was refused, not that it was missing.
std::expected<bool, std::string> is_interrupted_package(const PackageFolder& folder) {
  // Both are looked at: either one another user could have written refuses the package.
  bool found = false;
  for (const char* document : {"manifest.json", "journal.json"}) {
    auto opened = open_package_document(folder, document);
    if (!opened) return std::unexpected(std::move(opened.error()));
    found = found || opened->has_value();
  }
  return !found;
}

// Opens, decodes and validates the manifest; the copies themselves are neither opened nor hashed,
// which is verify_backup's part. A null folder, as open_package_folder gives for an absent
// package, is reported like a missing manifest. The package keeps the folder, so later reads go
// through the same descriptors.
std::expected<OperationsPackage, std::string> load_operations_package(std::shared_ptr<const PackageFolder> folder) {
  auto unreadable = [](std::error_code error) {
    return std::unexpected("could not read operations manifest: " + system_error_text(error));
  };
  if (!folder) return unreadable(std::make_error_code(std::errc::no_such_file_or_directory));
  auto manifest = open_package_document(*folder, "manifest.json");
  if (!manifest) return std::unexpected(std::move(manifest.error()));
  if (!*manifest) return unreadable(std::make_error_code(std::errc::no_such_file_or_directory));
  auto bytes = read_open_file((*manifest)->fd.get(), kManifestMaxBytes);
  if (!bytes) return unreadable(bytes.error());
  auto package = decode_manifest(*bytes);
  if (!package) return std::unexpected("invalid operations manifest: " + package.error());
  package->package_root = folder->root.shown;
  package->folder = std::move(folder);
  // By now package_root names the folder that was opened, whatever the manifest said, so a package
  // that has been moved along with its configuration folder still loads.
  if (auto valid = validate_package(*package); !valid) return std::unexpected(std::move(valid.error()));
  return package;
}

std::expected<OperationsPackage, std::string> load_operations_package(const fs::path& config_folder,
                                                                      std::string_view profile_id,
                                                                      std::string_view operation_id) {
  auto folder = open_package_folder(config_folder, profile_id, operation_id);
  if (!folder) return std::unexpected(std::move(folder.error()));
  return load_operations_package(std::move(*folder));
}

// Checks the manifest against itself and looks at nothing on disk: schema, id, and that each entry
// is a file that a reset of the listed chunks could have copied.
std::expected<void, std::string> validate_package(const OperationsPackage& package) {
  if (package.schema != kOperationsPackageSchema) return std::unexpected(std::string("unsupported operations package"));
  if (!is_path_safe_operation_id(package.operation_id)) {
    return std::unexpected(std::string("operation id must be path-safe"));
  }
  // A restore writes every entry into the world: only files a reset of these
  // chunks copies may be named, so a changed package cannot write elsewhere.
  const std::set<ChunkCoordinate> chunks(package.chunks.begin(), package.chunks.end());
  std::set<std::string> regions;
  for (auto chunk : chunks) regions.insert(region_file_name_for_chunk(chunk.x, chunk.z));
  // Views into package.files, which stays unchanged while they are in use.
  std::set<std::string_view> seen;
  for (const auto& entry : package.files) {
    auto parts = split_package_entry(entry);
    const bool region_file = parts && regions.contains(parts->name);
    const auto oversized = parts ? parse_external_chunk_file_name(parts->name) : std::nullopt;
    // With the single chunk 0,0, "region/r.0.0.mca" and "poi/c.0.0.mcc" pass, while
    // "region/c.1.0.mcc" is refused although it lies in the same region: region files are matched
    // by region, oversized chunks by their exact coordinates.
    if (!region_file && !(oversized && chunks.contains(ChunkCoordinate{oversized->first, oversized->second}))) {
      return std::unexpected(changed_outside("operations package lists " + entry +
                                             ", which is not a region, entities or poi file of its chunks"));
    }
    if (!seen.insert(entry).second) return std::unexpected(changed_outside("operations package lists " + entry + " twice"));
  }
  return {};
}

// Opens one copy for reading, by its name inside the kind folder's descriptor; `path` only serves
// the messages. Needs `package.folder` to be set.
std::expected<UniqueFd, std::string> open_package_copy(const OperationsPackage& package, std::string_view entry) {
  const fs::path path = package.package_root / std::string(entry);
  auto parts = split_package_entry(entry);
  if (!parts) return std::unexpected(changed_outside("operations package lists " + std::string(entry)));
  const auto& folder = package.folder->kinds[parts->kind];
  if (!folder) return std::unexpected(package_open_error(entry, std::make_error_code(std::errc::no_such_file_or_directory), path));
  auto fd = open_regular_file_at(folder->fd.get(), parts->name, false);
  if (!fd) return std::unexpected(package_open_error(entry, fd.error(), path));
  return std::move(*fd);
}

// Hashes each listed copy and compares it with the manifest, without changing anything. The
// threads only fill slots; all judging happens afterwards in list order, so the same damage gives
// the same message on each run.
std::expected<void, std::string> verify_backup(const OperationsPackage& package, const StopRequested& stop) {
  // The copies are hashed on a few threads at once; the first failure in
  // list order is the one reported, as a one-by-one check would.
  std::vector<std::expected<std::string, std::string>> digests(package.files.size(), std::string());
  for_each_on_threads(package.files.size(), [&](std::size_t i) {
    // An entry without a stored digest cannot be compared, so its file is not even opened. The
    // slot keeps its empty text, and the loop below reports the missing checksum before it looks
    // at the slot.
    if (!package.sha256.contains(package.files[i])) return;
    auto fd = open_package_copy(package, package.files[i]);
    if (!fd) {
      digests[i] = std::unexpected(std::move(fd.error()));
      return;
    }
    auto digest = sha256_of_fd(fd->get());
    if (!digest) {
      digests[i] = std::unexpected("could not hash " + path_text(package.package_root / package.files[i]) + ": " +
                                   system_error_text(digest.error()));
      return;
    }
    digests[i] = to_hex(digest->sha256);
  }, stop);
  // After a stop, the slots not reached still hold empty text, which the loop below would report
  // as checksum mismatches of intact copies.
  if (stop_requested(stop)) return std::unexpected(std::string(kClosedWhileRunning));
  for (std::size_t i = 0; i < package.files.size(); ++i) {
    const auto& entry = package.files[i];
    auto stored = package.sha256.find(entry);
    if (stored == package.sha256.end()) return std::unexpected(std::string("operations package checksum missing"));
    if (!digests[i]) return std::unexpected(std::move(digests[i].error()));
    if (*digests[i] != stored->second) return std::unexpected("operations package checksum mismatch: " + entry);
  }
  return {};
}

namespace {

// The three lists of what files kept less, as the answer and the journal
// write them; without `names`, the files that lack attributes are listed
// without naming them (an empty list), as is one whose names a journal
// did not keep.
template <class Json>
Json kept_less_lists(const std::vector<KeptLess>& kept_less, bool names) {
  // A file can appear in several lists, or in none when all it lost is covered by no flag. The
  // template serves two JSON types: one keeps the members as written here, for the answer, the
  // other sorts them by key, for the journal.
  Json owners = Json::array(), modes = Json::array(), attributes = Json::array(), linked = Json::array();
  for (const auto& file : kept_less) {
    if (file.owner) owners.push_back(file.file);
    if (file.mode) modes.push_back(file.file);
    if (!file.attributes.empty() || file.attributes_unnamed) {
      attributes.push_back(Json{{"file", file.file}, {"attributes", names ? Json(file.attributes) : Json::array()}});
    }
    if (file.other_names) linked.push_back(file.file);
  }
  Json out{{"ownerNotKept", std::move(owners)}, {"modeNotKept", std::move(modes)},
           {"attributesNotKept", std::move(attributes)}};
  // Unlike the other three lists, this one is present only when it has something in it.
  if (!linked.empty()) out["hardLinkedLeft"] = std::move(linked);
  return out;
}

}  // namespace

ordered_json kept_less_json(const std::vector<KeptLess>& kept_less) {
  return kept_less_lists<ordered_json>(kept_less, true);
}

// Writes the whole journal anew each time, replacing the previous one, so `journal` must hold the
// full state and not just what changed. Optional fields are left out when unset, and read_journal
// takes their absence the same way.
std::expected<void, std::string> write_journal(const OperationsPackage& package, const ResetJournal& journal) {
  // A generic value: members in byte order of their keys.
  json out = json::object();
  if (journal.changed_file) out["changedFile"] = *journal.changed_file;
  out["completedFiles"] = journal.completed;
  out["operationId"] = package.operation_id;
  out["resetSha256"] = json::object();
  for (const auto& [entry, digest] : journal.reset_sha256) out["resetSha256"][entry] = digest;
  out["schema"] = kResetJournalSchema;
  out["state"] = journal.state;
  if (journal.stop_message) out["stopMessage"] = *journal.stop_message;
  if (journal.stopped_at) out["stoppedAt"] = *journal.stopped_at;
  // Only once a restore put files back with less than they had.
  auto note_kept_less = [&](bool names) {
    const json lists = kept_less_lists<json>(journal.kept_less, names);
    // Runs a second time when the text turned out too long, so a list is replaced by key rather
    // than added. Empty lists are removed, which keeps the journal of a reset free of these
    // members.
    for (const auto& [key, list] : lists.items()) {
      if (list.empty()) out.erase(key);
      else out[key] = list;
    }
  };
  note_kept_less(true);
  std::string text = out.dump(2, ' ', false, json::error_handler_t::replace);
  if (text.size() > kJournalMaxBytes) {
    // Files whose attributes are named by the thousand: the journal keeps
    // which files lack some, the restore's answer named them all.
    note_kept_less(false);
    text = out.dump(2, ' ', false, json::error_handler_t::replace);
  }
  if (auto written = replace_record_at(package.folder->root, "journal.json", text); !written) {
    return std::unexpected("could not write the reset journal " + path_text(package.folder->root.shown / "journal.json") +
                           ": " + system_error_text(written.error()));
  }
  return {};
}

// Tells three cases apart: an error when the folder's checks refuse the document, an empty
// optional when there is no journal, and a journal with the state "unreadable" when its content
// cannot be used. In the last case nothing read up to then is kept, so a caller never sees half a
// journal.
std::expected<std::optional<ResetJournal>, std::string> read_journal(const PackageFolder& folder) {
  auto fd = open_package_document(folder, "journal.json");
  if (!fd) return std::unexpected(std::move(fd.error()));
  if (!*fd) return std::optional<ResetJournal>();
  // What the program cannot read records nothing: the restore goes on as
  // without it, and the listing says so.
  auto invalid = [] { return std::optional<ResetJournal>(ResetJournal{.state = "unreadable"}); };
  auto bytes = read_open_file((*fd)->fd.get(), kJournalMaxBytes);
  // Covers a failed read as well as a journal larger than write_journal lets one become without
  // shortening it.
  if (!bytes) return invalid();
  auto parsed = parse_json(*bytes);
  if (!parsed || !parsed->is_object()) return invalid();
  const json& value = *parsed;
  ResetJournal journal;
  auto state = value.find("state");
  auto completed = value.find("completedFiles");
  // Only these two members are required. The others may be absent, but when present with the wrong
  // type they make the whole journal unreadable.
  if (state == value.end() || !state->is_string() || completed == value.end() || !completed->is_array()) {
    return invalid();
  }
  journal.state = state->get<std::string>();
  for (const auto& entry : *completed) {
    if (!entry.is_string()) return invalid();
    journal.completed.push_back(entry.get<std::string>());
  }
  if (auto digests = value.find("resetSha256"); digests != value.end()) {
    if (!digests->is_object()) return invalid();
    for (const auto& [entry, digest] : digests->items()) {
      if (!digest.is_string()) return invalid();
      journal.reset_sha256[entry] = digest.get<std::string>();
    }
  }
  // Journals of older versions have none of these.
  for (auto [key, field] : {std::pair{"changedFile", &journal.changed_file}, std::pair{"stoppedAt", &journal.stopped_at},
                            std::pair{"stopMessage", &journal.stop_message}}) {
    auto it = value.find(key);
    if (it == value.end()) continue;
    if (!it->is_string()) return invalid();
    *field = it->get<std::string>();
  }
  // What a restore could not give back, by file.
  std::map<std::string, KeptLess> kept_less;
  // The lists are arranged by what was lost, KeptLess by file. Looking each name up here merges
  // them, so a file that lost both owner and mode becomes one record with both flags set.
  auto file_of = [&](const std::string& file) -> KeptLess& {
    auto& entry = kept_less[file];
    entry.file = file;
    return entry;
  };
  for (auto [key, flag] : {std::pair{"ownerNotKept", &KeptLess::owner}, std::pair{"modeNotKept", &KeptLess::mode}}) {
    auto it = value.find(key);
    if (it == value.end()) continue;
    if (!it->is_array()) return invalid();
    for (const auto& file : *it) {
      if (!file.is_string()) return invalid();
      file_of(file.get<std::string>()).*flag = true;
    }
  }
  if (auto it = value.find("attributesNotKept"); it != value.end()) {
    if (!it->is_array()) return invalid();
    for (const auto& item : *it) {
      // For an item that is not an object both iterators are set to its end, so the single test
      // below refuses it along with objects that lack a member.
      auto file = item.is_object() ? item.find("file") : item.end();
      auto names = item.is_object() ? item.find("attributes") : item.end();
      if (file == item.end() || !file->is_string() || names == item.end() || !names->is_array()) return invalid();
      auto& entry = file_of(file->get<std::string>());
      // Listed without names: the journal had no room for them.
      if (names->empty()) entry.attributes_unnamed = true;
      for (const auto& name : *names) {
        if (!name.is_string()) return invalid();
        entry.attributes.push_back(name.get<std::string>());
      }
    }
  }
  // The records come out in byte order of the file names, as the map holds them, and not in the
  // order in which the journal listed them.
  for (auto& [file, entry] : kept_less) journal.kept_less.push_back(std::move(entry));
  return std::optional<ResetJournal>(std::move(journal));
}

}  // namespace strandel
