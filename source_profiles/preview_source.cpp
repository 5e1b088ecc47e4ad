/*
 * Builds, writes and reads back the record that describes one archive. Building combines an
 * inventory the caller has gathered, the archive's metadata and a hash of its bytes, and a failed
 * hash ends in a warning and a placeholder, not in a lost record. The writer and the reader are
 * two halves of one format: the member names set in preview_source_json must match the name table
 * in read_preview_source, whose order also fixes the indexes used there.
 */
#include "source_profiles/preview_source.hpp"

#include <openssl/evp.h>
#include <unistd.h>

#include <cerrno>
#include <memory>

#include "common/hash.hpp"
#include "source_profiles/archive_metadata.hpp"
#include "vanilla_data/file_access.hpp"
#include "vanilla_data/path_text.hpp"
#include "source_profiles/profile_paths.hpp"

namespace strandel {

namespace fs = std::filesystem;

namespace {

// MD5 of the file as stored, streamed through one 64 KiB buffer.
std::expected<std::string, int> file_md5(const fs::path& path) {
  // The error is an errno number, which the caller turns into text; a digest context that cannot
  // be set up is reported as ENOMEM. The descriptor and the context belong to local owners, so the
  // early returns release them too.
  auto fd = open_read_only(path);
  if (!fd) return std::unexpected(fd.error());
  std::unique_ptr<EVP_MD_CTX, void (*)(EVP_MD_CTX*)> ctx(EVP_MD_CTX_new(), &EVP_MD_CTX_free);
  if (!ctx || EVP_DigestInit_ex(ctx.get(), EVP_md5(), nullptr) != 1) return std::unexpected(ENOMEM);
  std::vector<unsigned char> buffer(65536);
  while (true) {
    ssize_t got = ::read(fd->get(), buffer.data(), buffer.size());
    if (got < 0) {
      // A signal interrupted the read before any data came, so the same read is tried again. Short
      // reads need no such care, because just the bytes received are hashed.
      if (errno == EINTR) continue;
      return std::unexpected(errno);
    }
    if (got == 0) break;
    EVP_DigestUpdate(ctx.get(), buffer.data(), static_cast<std::size_t>(got));
  }
  // An empty file reaches this point without an update and still gets a proper digest, that of
  // zero bytes.
  Md5 digest{};
  unsigned int len = 0;
  EVP_DigestFinal_ex(ctx.get(), digest.data(), &len);
  return "md5:" + to_hex(digest);
}

// A std::set iterates in ascending order, so the lists come out sorted and free of duplicates,
// whatever order the archive had.
std::vector<std::string> as_list(const std::set<std::string>& set) { return {set.begin(), set.end()}; }

}  // namespace

// Reads the metadata itself and leaves the rest to the overload below, which a caller already
// holding the metadata can use directly.
NativeSourceProfilePreviewSource build_preview_source(const fs::path& base_folder, const fs::path& archive,
                                                      std::string_view kind, WorldgenInventorySets inventory,
                                                      std::vector<std::string>& warnings) {
  return build_preview_source(base_folder, archive, kind, read_archive_metadata(archive), std::move(inventory),
                              warnings);
}

NativeSourceProfilePreviewSource build_preview_source(const fs::path& base_folder, const fs::path& archive,
                                                      std::string_view kind, const ArchiveMetadata& metadata,
                                                      WorldgenInventorySets inventory,
                                                      std::vector<std::string>& warnings) {
  NativeSourceProfilePreviewSource out;
  out.relative_path = normalize_relative_path(base_folder, archive);
  // Structures, structure sets and template pools count in both totals. With 2 dimensions, 3
  // structures and 1 template pool, worldgen_entries is 6 and structure_entries is 4.
  out.worldgen_entries = inventory.dimensions.size() + inventory.structures.size() + inventory.structure_sets.size() +
                         inventory.density_functions.size() + inventory.noises.size() + inventory.biomes.size() +
                         inventory.template_pools.size();
  out.structure_entries =
      inventory.structures.size() + inventory.structure_sets.size() + inventory.template_pools.size();
  out.dimensions = as_list(inventory.dimensions);
  // Filters the sorted list, so the custom dimensions stay in ascending order as well. The
  // comparison is on the full identifier: "example:overworld" counts as custom.
  for (const auto& id : out.dimensions)
    if (id != "minecraft:overworld" && id != "minecraft:the_nether" && id != "minecraft:the_end")
      out.custom_dimensions.push_back(id);

  auto stem = file_stem_of(archive);
  // A declared version is taken as it stands, even when empty, since value_or tests presence
  // alone. The stem, by contrast, must be non-empty to be used.
  out.version = metadata.version.value_or(stem && !stem->empty() ? lossy_utf8(*stem) : "unknown");

  if (auto digest = file_md5(archive)) {
    out.content_fingerprint = std::move(*digest);
  } else {
    warnings.push_back("Could not hash " + path_text(archive) + ": " + system_error_text(digest.error()));
    // The placeholder keeps the "md5:" prefix but is no digest, so equal values here do not show
    // that two archives have the same bytes.
    out.content_fingerprint = "md5:unavailable";
  }

  // Needs relative_path, which is set at the top. Kind "mod_jar" and path "mods/a.jar" give
  // "mod_jar:mods/a.jar", so the same path under another kind has another key.
  out.key = std::string(kind) + ":" + out.relative_path;
  auto name = file_name_of(archive);
  out.name = name ? lossy_utf8(*name) : out.relative_path;
  out.kind = std::string(kind);
  out.namespaces = as_list(inventory.namespaces);
  return out;
}

// An ordered object keeps its members as first inserted, so the order of these statements is the
// order in the written JSON.
ordered_json preview_source_json(const NativeSourceProfilePreviewSource& source) {
  ordered_json out = ordered_json::object();
  out["key"] = source.key;
  out["name"] = source.name;
  out["kind"] = source.kind;
  out["relativePath"] = source.relative_path;
  out["namespaces"] = ordered_json(source.namespaces);
  out["dimensions"] = ordered_json(source.dimensions);
  out["worldgenEntries"] = source.worldgen_entries;
  out["structureEntries"] = source.structure_entries;
  out["customDimensions"] = ordered_json(source.custom_dimensions);
  out["version"] = source.version;
  out["contentFingerprint"] = source.content_fingerprint;
  return out;
}

std::expected<NativeSourceProfilePreviewSource, std::string> read_preview_source(const RecordValue& value) {
  // A name's position is its index in the reads below: "relativePath" is fourth and is read from
  // f[3]. Inserting or moving a name shifts the indexes after it, and the array form of the record
  // changes with them.
  static constexpr std::array<std::string_view, 11> names{
      "key",        "name",           "kind",           "relativePath",     "namespaces",        "dimensions",
      "worldgenEntries", "structureEntries", "customDimensions", "version", "contentFingerprint"};
  auto fields = record_fields(value, "struct NativeSourceProfilePreviewSource", names, 0, true);
  if (!fields) return std::unexpected(fields.error());
  const auto& f = *fields;
  NativeSourceProfilePreviewSource out;
  std::string error;
  // The chain stops at the first field that cannot be read, so error speaks of that one, and the
  // half-filled record is dropped.
  const bool read = record_read(*f[0], record_string, out.key, error) &&
                    record_read(*f[1], record_string, out.name, error) &&
                    record_read(*f[2], record_string, out.kind, error) &&
                    record_read(*f[3], record_string, out.relative_path, error) &&
                    record_read(*f[4], record_string_list, out.namespaces, error) &&
                    record_read(*f[5], record_string_list, out.dimensions, error) &&
                    record_read(*f[6], record_u64, out.worldgen_entries, error) &&
                    record_read(*f[7], record_u64, out.structure_entries, error) &&
                    record_read(*f[8], record_string_list, out.custom_dimensions, error) &&
                    record_read(*f[9], record_string, out.version, error) &&
                    record_read(*f[10], record_string, out.content_fingerprint, error);
  if (!read) return std::unexpected(error);
  return out;
}

}  // namespace strandel
