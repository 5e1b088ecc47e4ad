/*
 * Unpacks a downloaded update archive into the staging folder, checking it in stages. Every entry
 * name is checked first, then the package manifest, and only then are files written, each compared
 * with the size and SHA-256 the manifest gives for it. The signature is not looked at here: the
 * install step verifies it before calling. A failure during extraction leaves the files written so
 * far in place, and the caller removes the staging folder.
 */
#include <fcntl.h>
#include <unistd.h>
#include <zip.h>

#include <algorithm>
#include <array>
#include <cerrno>
#include <memory>
#include <set>
#include <vector>

#include "common/text.hpp"
#include "platform/files.hpp"
#include "platform/os_helpers.hpp"
#include "platform/system_error.hpp"
#include "update/security.hpp"
#include "update/service.hpp"

namespace strandel {

namespace {

// The manifest is read into memory whole, so this bounds the buffer; the reader gets no bytes
// beyond it.
constexpr std::size_t kPackageManifestCap = 1048576;
// Compared after backslashes have become slashes. One entry outside this list, other than the
// "payload/" folder, refuses the whole archive.
constexpr std::array<std::string_view, 5> kAcceptedEntries = {
    "package.json", "payload/orven_strandel_next", "payload/strandel_updater", "payload/Strandel.exe",
    "payload/Strandel Updater.exe"};
constexpr std::uint32_t kFileTypeMask = 0170000;
constexpr std::uint32_t kSymbolicLink = 0120000;

// The archive is only read, so it is discarded rather than closed, which would be the call that
// writes changes back.
struct ZipClose {
  void operator()(zip_t* z) const { zip_discard(z); }
};
struct ZipFileClose {
  void operator()(zip_file_t* f) const { zip_fclose(f); }
};
using ZipFile = std::unique_ptr<zip_file_t, ZipFileClose>;

// When opening fails there is no archive handle to ask for a message, so the text is built from
// the bare code. It is copied into the string before zip_error_fini releases the error.
std::string zip_code_text(int code) {
  zip_error_t error;
  zip_error_init_with_code(&error, code);
  std::string text = zip_error_strerror(&error);
  zip_error_fini(&error);
  return text;
}

bool is_symbolic_link(zip_t* z, zip_uint64_t index) {
  zip_uint8_t system = 0;
  zip_uint32_t attributes = 0;
  if (zip_file_get_external_attributes(z, index, 0, &system, &attributes) != 0) return false;
  if (attributes == 0 || system != ZIP_OPSYS_UNIX) return false;
  // Unix archivers keep the file mode in the upper 16 bits: a link with mode 0120777 leaves
  // 0120000 after the shift and mask.
  return ((attributes >> 16) & kFileTypeMask) == kSymbolicLink;
}

// Copies at most `limit` bytes of the entry into the descriptor; answers the
// count copied.
std::expected<std::uint64_t, std::string> copy_entry(zip_file_t* entry, int fd, std::uint64_t limit) {
  std::vector<char> buffer(1u << 16);
  std::uint64_t copied = 0;
  while (copied < limit) {
    // With a limit of 65537 the first pass asks for 65536 bytes and the second for 1, so the limit
    // is never overrun.
    auto want = static_cast<zip_uint64_t>(std::min<std::uint64_t>(buffer.size(), limit - copied));
    zip_int64_t n = zip_fread(entry, buffer.data(), want);
    if (n < 0) return std::unexpected(std::string(zip_file_strerror(entry)));
    if (n == 0) break;
    if (auto written = write_all(fd, std::string_view(buffer.data(), static_cast<std::size_t>(n))); !written)
      return std::unexpected(system_error_text(written.error()));
    copied += static_cast<std::uint64_t>(n);
  }
  return copied;
}

}  // namespace

std::expected<void, std::string> extract_verified_package(const std::filesystem::path& archive,
                                                          const std::filesystem::path& staging,
                                                          std::string_view version) {
  UniqueFd fd(::open(archive.c_str(), O_RDONLY | O_CLOEXEC));
  if (!fd) return std::unexpected("Cannot open update package: " + system_error_text(errno));
  int code = 0;
  std::unique_ptr<zip_t, ZipClose> z(zip_fdopen(fd.get(), ZIP_RDONLY, &code));
  if (!z) return std::unexpected("Invalid update archive: " + zip_code_text(code));
  // zip_fdopen takes the descriptor over only on success. Releasing it earlier would leak it when
  // opening fails, and keeping it would close it twice.
  fd.release();  // the archive owns it now

  const zip_int64_t count = zip_get_num_entries(z.get(), 0);
  std::vector<std::string> names;  // normalised, in central-directory order
  std::set<std::string> seen;
  for (zip_int64_t i = 0; i < count; ++i) {
    const auto index = static_cast<zip_uint64_t>(i);
    zip_stat_t stat;
    zip_stat_init(&stat);
    if (zip_stat_index(z.get(), index, 0, &stat) != 0 || !(stat.valid & ZIP_STAT_NAME))
      return std::unexpected("Cannot inspect update archive: " + std::string(zip_strerror(z.get())));
    std::string name = stat.name;
    std::replace(name.begin(), name.end(), '\\', '/');
    // Stored before any entry is skipped, so a position in names equals the entry's index in the
    // archive; the extraction loop below relies on this.
    names.push_back(name);
    const bool directory = name.ends_with('/');
    if (name == "payload/" && directory) continue;
    if (auto valid = validate_archive_path(name); !valid) return std::unexpected(valid.error());
    const bool accepted = std::find(kAcceptedEntries.begin(), kAcceptedEntries.end(), name) != kAcceptedEntries.end();
    // insert reports a repeated name, so each accepted name stands for one entry. Names that
    // differ only in slash direction count as repeated.
    if (!seen.insert(name).second || !accepted || directory || is_symbolic_link(z.get(), index))
      return std::unexpected("Update archive contains an unsupported entry: " + name);
  }

  const zip_int64_t manifest_index = zip_name_locate(z.get(), "package.json", 0);
  ZipFile manifest_entry(manifest_index < 0 ? nullptr
                                            : zip_fopen_index(z.get(), static_cast<zip_uint64_t>(manifest_index), 0));
  if (!manifest_entry) return std::unexpected(std::string("Update archive is missing package.json"));
  std::string manifest_bytes(kPackageManifestCap, '\0');
  std::size_t filled = 0;
  // zip_fread may return less than was asked for, so reading goes on until the entry ends or the
  // buffer is full.
  while (filled < manifest_bytes.size()) {
    zip_int64_t n = zip_fread(manifest_entry.get(), manifest_bytes.data() + filled, manifest_bytes.size() - filled);
    if (n < 0) return std::unexpected("Cannot read package manifest: " + std::string(zip_file_strerror(manifest_entry.get())));
    if (n == 0) break;
    filled += static_cast<std::size_t>(n);
  }
  // Cuts off the unused zero bytes, which would otherwise reach the JSON reader as trailing
  // content.
  manifest_bytes.resize(filled);
  auto manifest = read_update_package_manifest(manifest_bytes);
  if (!manifest) return std::unexpected("Invalid package manifest: " + manifest.error());
  // Nothing has been written up to this point, so an archive refused by now leaves no unpacked
  // files behind.
  if (auto valid = manifest->validate(version); !valid) return std::unexpected(valid.error());

  if (auto made = create_private_folders(staging / "payload"); !made)
    return std::unexpected("Cannot prepare update payload: " + system_error_text(made.error()));
  // The staged copy is written from the parsed manifest, not from the archive's bytes, so its
  // layout can differ from the packed one.
  auto pretty = write_update_package_manifest(*manifest);
  if (!pretty) return std::unexpected(pretty.error());
  if (auto written = write_new_file(staging / "package.json", *pretty); !written)
    return std::unexpected(written.error());

  // The manifest decides what is unpacked: an accepted entry it does not list stays in the
  // archive.
  for (const UpdatePackageFile& file : manifest->files) {
    const std::filesystem::path target = staging / file.path;
    auto found = std::find(names.begin(), names.end(), file.path);
    ZipFile entry(found == names.end()
                      ? nullptr
                      : zip_fopen_index(z.get(), static_cast<zip_uint64_t>(found - names.begin()), 0));
    if (!entry) return std::unexpected("Missing " + file.path);
    // O_EXCL makes an existing target an error, so nothing already in staging is overwritten or
    // followed as a link.
    UniqueFd out(::open(target.c_str(), O_WRONLY | O_CREAT | O_EXCL | O_NOFOLLOW | O_CLOEXEC, 0666));
    if (!out) return std::unexpected("Cannot create " + path_text(target) + ": " + system_error_text(errno));
    // The one extra byte exposes an entry that is too long. For a size of 1000, a longer entry
    // stops at 1001 and fails the comparison below, without being unpacked in full.
    auto copied = copy_entry(entry.get(), out.get(), file.size + 1);
    if (!copied) return std::unexpected("Cannot extract " + file.path + ": " + copied.error());
    if (*copied != file.size) return std::unexpected("Extracted payload size is invalid: " + file.path);
    // The hash is taken from the file on disk, so it covers what was stored rather than what was
    // read from the archive.
    auto digest = sha256_file(target);
    if (!digest) return std::unexpected(digest.error());
    if (digest->size != file.size || !same_sha256_hex(digest->sha256, file.sha256))
      return std::unexpected("Extracted payload verification failed: " + file.path);
    // Done last, so a payload that fails its size or hash check is not made executable.
    if (file.path.starts_with("payload/")) {
      if (auto marked = mark_executable(target); !marked)
        return std::unexpected("Cannot mark " + file.path + " executable: " + system_error_text(marked.error()));
    }
  }
  return {};
}

}  // namespace strandel
