/*
 * Reads ZIP archives through libzip, with size caps on entries, and keeps opened files in a shared
 * cache. Opening runs from a path to a descriptor, then to a libzip source, then to the archive,
 * and each step hands ownership to the next or releases it on failure. SharedZipArchive looks up a
 * file's fingerprint among the open archives before parsing it again; one global lock guards that
 * cache, while each shared archive has its own lock for use. A separate quick scan searches the
 * raw central directory for names without involving libzip.
 */
#include "platform/archives/zip_archive.hpp"

#include <zip.h>

#include <sys/stat.h>
#include <unistd.h>

#include <algorithm>
#include <cerrno>
#include <cstdio>
#include <deque>
#include <map>

#include <fmt/format.h>

#include "platform/system_error.hpp"
#include "common/text.hpp"

namespace strandel {

namespace {

constexpr std::size_t kEndRecordSize = 22;
// The comment length is a 16-bit field, so the end record starts at most 65557 bytes (22 + 65535)
// before the end of the file.
constexpr std::size_t kMaxCommentSize = 65535;
constexpr std::uint64_t kMaxCentralDirectoryBytes = 64u << 20;

// Starts from the highest byte, so the bytes 34 12 (hex) give 0x1234. At most 4 bytes fit the
// result.
std::uint32_t little_endian(const unsigned char* p, int bytes) {
  std::uint32_t v = 0;
  for (int i = bytes - 1; i >= 0; --i) v = (v << 8) | p[i];
  return v;
}

// Fills the whole buffer or fails: short reads are continued, and reaching the end of the file
// early counts as failure. pread leaves the descriptor's own position alone, so whoever reads from
// it next is not disturbed.
bool read_at(int fd, unsigned char* out, std::size_t size, off_t offset) {
  while (size > 0) {
    ssize_t got = ::pread(fd, out, size, offset);
    if (got < 0 && errno == EINTR) continue;
    if (got <= 0) return false;
    out += got;
    size -= static_cast<std::size_t>(got);
    offset += got;
  }
  return true;
}

}  // namespace

// Finds the end record in the file's tail, takes the directory's size from it, then searches the
// directory's bytes for each name. A true is only a hint, since "a.json" also matches inside
// "data.json" or in an entry's comment.
std::optional<std::vector<bool>> central_directory_mentions(int fd, std::span<const std::string_view> names) {
  struct stat st;
  if (::fstat(fd, &st) != 0 || !S_ISREG(st.st_mode)) return std::nullopt;
  const std::vector<bool> none(names.size(), false);
  const auto size = static_cast<std::uint64_t>(st.st_size);
  if (size < kEndRecordSize) return none;  // too short for any ZIP
  const std::size_t tail_size = static_cast<std::size_t>(std::min<std::uint64_t>(size, kEndRecordSize + kMaxCommentSize));
  std::vector<unsigned char> tail(tail_size);
  if (!read_at(fd, tail.data(), tail.size(), static_cast<off_t>(size - tail_size))) return std::nullopt;

  // The end record whose comment runs exactly to the end of the file.
  std::optional<std::size_t> end;
  // Walks backwards from the last position where a record fits, down to 0. The test comes before
  // the decrement, so the unsigned index never wraps inside the body: a tail of 22 bytes starts at
  // 1 and checks only 0.
  for (std::size_t p = tail_size - kEndRecordSize + 1; p-- > 0;) {
    const unsigned char* r = tail.data() + p;
    if (r[0] == 'P' && r[1] == 'K' && r[2] == 5 && r[3] == 6 &&
        little_endian(r + 20, 2) == tail_size - p - kEndRecordSize) {
      end = p;
      break;
    }
  }
  if (!end) return std::nullopt;
  const unsigned char* record = tail.data() + *end;
  const std::uint32_t directory_size = little_endian(record + 12, 4);
  const std::uint64_t end_offset = size - tail_size + *end;
  // ZIP64 shows itself by fields filled with their highest value or by a locator 20 bytes ahead of
  // the end record. The check on *end keeps that look back inside the tail buffer.
  const bool zip64 = little_endian(record + 10, 2) == 0xFFFF || directory_size == 0xFFFFFFFF ||
                     little_endian(record + 16, 4) == 0xFFFFFFFF ||
                     (*end >= 20 && little_endian(record - 20, 4) == 0x07064b50);
  // A directory larger than what precedes the end record would make the offset below wrap: size
  // 600 with the record at 500 is refused. The cap bounds the allocation.
  if (zip64 || directory_size > end_offset || directory_size > kMaxCentralDirectoryBytes) return std::nullopt;

  // The directory lies right before its end record, whatever came first.
  std::string directory(directory_size, '\0');
  if (!read_at(fd, reinterpret_cast<unsigned char*>(directory.data()), directory.size(),
               static_cast<off_t>(end_offset - directory_size)))
    return std::nullopt;
  std::vector<bool> found;
  for (auto name : names) found.push_back(directory.find(name) != std::string::npos);
  return found;
}

// Discarding closes the archive without trying to write anything back.
void ZipArchive::Close::operator()(zip* archive) const { zip_discard(archive); }

namespace {

// The text belongs to the error object, so it is copied before the object is released. The error
// must not be used afterwards.
std::string take_message(zip_error_t& error) {
  std::string message = zip_error_strerror(&error);
  zip_error_fini(&error);
  return message;
}

}  // namespace

std::expected<ZipArchive, std::string> ZipArchive::from_source(zip_source_t* source) {
  zip_error_t error;
  zip_error_init(&error);
  zip_t* archive = zip_open_from_source(source, ZIP_RDONLY, &error);
  if (!archive) {
    // libzip takes the source over only when opening succeeds, so on failure it is still ours to
    // free.
    zip_source_free(source);  // also closes a file source
    return std::unexpected(take_message(error));
  }
  zip_error_fini(&error);
  return ZipArchive(archive);
}

std::expected<ZipArchive, std::string> ZipArchive::open_bytes(std::span<const unsigned char> bytes) {
  zip_error_t error;
  zip_error_init(&error);
  // libzip takes zero bytes for an empty archive; no ZIP is empty.
  if (bytes.empty()) zip_error_set(&error, ZIP_ER_NOZIP, 0);
  zip_source_t* source = bytes.empty() ? nullptr : zip_source_buffer_create(bytes.data(), bytes.size(), 0, &error);
  if (!source) return std::unexpected(take_message(error));
  zip_error_fini(&error);
  return from_source(source);
}

std::expected<ZipArchive, ZipOpenError> ZipArchive::open_file(const std::filesystem::path& path) {
  auto fd = open_read_only(path);
  if (!fd) return std::unexpected(ZipOpenError{false, system_error_text(fd.error())});
  auto archive = open_descriptor(std::move(*fd));
  if (!archive) return std::unexpected(ZipOpenError{true, std::move(archive.error())});
  return std::move(*archive);
}

std::expected<ZipArchive, std::string> ZipArchive::open_descriptor(UniqueFd fd) {
  // Through our own descriptor (close-on-exec), not libzip's dup of it.
  FILE* file = ::fdopen(fd.get(), "rb");
  if (!file) return std::unexpected(system_error_text(errno));
  // The descriptor now belongs to the FILE. Releasing it earlier would leak it if fdopen failed,
  // and keeping it would close it twice.
  fd.release();
  zip_error_t error;
  zip_error_init(&error);
  zip_source_t* source = zip_source_filep_create(file, 0, -1, &error);
  if (!source) {
    // No source exists yet to own the FILE, so it is closed here; once created, the source closes
    // it.
    std::fclose(file);
    return std::unexpected(take_message(error));
  }
  zip_error_fini(&error);
  return from_source(source);
}

std::uint64_t ZipArchive::entry_count() const {
  const zip_int64_t count = zip_get_num_entries(archive_.get(), 0);
  return count < 0 ? 0 : static_cast<std::uint64_t>(count);
}

std::optional<std::string> ZipArchive::entry_name(std::uint64_t index) const {
  const char* name = zip_get_name(archive_.get(), index, ZIP_FL_ENC_GUESS);
  if (!name) return std::nullopt;
  return std::string(name);
}

std::optional<std::uint64_t> ZipArchive::find_entry(std::string_view name) const {
  const zip_int64_t index = zip_name_locate(archive_.get(), std::string(name).c_str(), ZIP_FL_ENC_GUESS);
  if (index < 0) return std::nullopt;
  return static_cast<std::uint64_t>(index);
}

std::optional<std::uint64_t> ZipArchive::declared_size(std::uint64_t index) const {
  zip_stat_t stat;
  zip_stat_init(&stat);
  // The size field has a meaning only when its valid bit is set.
  if (zip_stat_index(archive_.get(), index, 0, &stat) != 0 || !(stat.valid & ZIP_STAT_SIZE)) return std::nullopt;
  return stat.size;
}

// Opening without reading already reveals an entry that libzip cannot decode, such as one with an
// unsupported compression method.
bool ZipArchive::can_open(std::uint64_t index) const {
  zip_file_t* file = zip_fopen_index(archive_.get(), index, 0);
  if (!file) return false;
  zip_fclose(file);
  return true;
}

std::expected<std::string, ZipEntryError> ZipArchive::read_bytes(std::uint64_t index, std::size_t max_bytes) const {
  zip_stat_t stat;
  zip_stat_init(&stat);
  if (zip_stat_index(archive_.get(), index, 0, &stat) != 0)
    return std::unexpected(ZipEntryError{false, zip_strerror(archive_.get())});
  std::unique_ptr<zip_file_t, int (*)(zip_file_t*)> file(zip_fopen_index(archive_.get(), index, 0), &zip_fclose);
  if (!file) return std::unexpected(ZipEntryError{false, zip_strerror(archive_.get())});

  const bool size_known = (stat.valid & ZIP_STAT_SIZE) != 0;
  // Without a declared size the cap stands in for it, so the same buffer and loop serve both
  // cases.
  const std::uint64_t declared = size_known ? stat.size : max_bytes;
  if (declared > max_bytes)
    return std::unexpected(ZipEntryError{true, fmt::format("entry is larger than {} bytes", max_bytes), true});

  // One byte past the declared size shows an entry that is longer than it says.
  std::string bytes(static_cast<std::size_t>(declared) + 1, '\0');
  std::size_t filled = 0;
  while (filled < bytes.size()) {
    const zip_int64_t got = zip_fread(file.get(), bytes.data() + filled, bytes.size() - filled);
    if (got < 0) return std::unexpected(ZipEntryError{true, zip_file_strerror(file.get())});
    if (got == 0) break;
    filled += static_cast<std::size_t>(got);
  }
  if (filled > declared && !size_known)
    return std::unexpected(ZipEntryError{true, fmt::format("entry is larger than {} bytes", max_bytes), true});
  if (filled > declared)
    return std::unexpected(ZipEntryError{true, fmt::format("entry is longer than its declared {} bytes", declared), true});
  // Drops the spare byte. An entry that ends before its declared size is returned at the length
  // actually read.
  bytes.resize(filled);
  return bytes;
}

namespace {

// The values follow the field order of FileFingerprint. Times become whole nanoseconds: 2 s and 5
// ns give 2000000005. The change time also catches an edit after which the modification time was
// set back.
FileFingerprint fingerprint_of(const struct stat& st) {
  return {static_cast<std::uint64_t>(st.st_dev), static_cast<std::uint64_t>(st.st_ino),
          static_cast<std::uint64_t>(st.st_size), std::int64_t{st.st_mtim.tv_sec} * 1000000000 + st.st_mtim.tv_nsec,
          std::int64_t{st.st_ctim.tv_sec} * 1000000000 + st.st_ctim.tv_nsec};
}

// Archives by fingerprint: every one still in use, and the last few used
// kept open. An open archive holds its file, so its inode is not reused.
constexpr std::size_t kRecentArchives = 8;
// Guards both containers below. It is not held while an archive is parsed, so a slow file does not
// hold up other callers.
std::mutex open_archives_lock;
std::map<FileFingerprint, std::weak_ptr<const SharedZipArchive>> open_archives;
std::deque<std::shared_ptr<const SharedZipArchive>> recent_archives;

// Moves the archive to the front, without duplicates. The caller must hold open_archives_lock. A
// ninth archive pushes out the one unused longest, which closes only if nobody else still holds
// it.
void keep_recent(const std::shared_ptr<const SharedZipArchive>& archive) {
  auto same = std::find(recent_archives.begin(), recent_archives.end(), archive);
  if (same != recent_archives.end()) recent_archives.erase(same);
  recent_archives.push_front(archive);
  if (recent_archives.size() > kRecentArchives) recent_archives.pop_back();
}

}  // namespace

std::optional<FileFingerprint> file_fingerprint(const std::filesystem::path& path) {
  struct stat st;
  if (::stat(path.c_str(), &st) != 0) return std::nullopt;
  return fingerprint_of(st);
}

std::expected<std::shared_ptr<const SharedZipArchive>, ZipOpenError> SharedZipArchive::open(
    const std::filesystem::path& path) {
  auto fd = open_read_only(path);
  if (!fd) return std::unexpected(ZipOpenError{false, system_error_text(fd.error())});
  struct stat st;
  // Taken from the open descriptor, not the path, so the fingerprint describes the very file that
  // is parsed even if the path is replaced meanwhile.
  if (::fstat(fd->get(), &st) != 0) return std::unexpected(ZipOpenError{false, system_error_text(errno)});
  const FileFingerprint fingerprint = fingerprint_of(st);
  {
    std::lock_guard lock(open_archives_lock);
    if (auto found = open_archives.find(fingerprint); found != open_archives.end()) {
      // The entry may outlive its archive, in which case the lock yields nothing and the file is
      // read again.
      if (auto archive = found->second.lock()) {
        keep_recent(archive);
        return archive;
      }
    }
  }
  // Read without the lock: another caller may read the same file meanwhile,
  // and the later one is kept.
  auto archive = ZipArchive::open_descriptor(std::move(*fd));
  if (!archive) return std::unexpected(ZipOpenError{true, std::move(archive.error())});
  auto shared = std::make_shared<const SharedZipArchive>(std::move(*archive), fingerprint);
  std::lock_guard lock(open_archives_lock);
  // Expired entries are swept out only here, which keeps the map from growing with every file ever
  // opened.
  std::erase_if(open_archives, [](const auto& entry) { return entry.second.expired(); });
  open_archives.insert_or_assign(fingerprint, shared);
  keep_recent(shared);
  return shared;
}

std::expected<std::string, ZipEntryError> ZipArchive::read_text(std::uint64_t index, std::size_t max_bytes) const {
  auto bytes = read_bytes(index, max_bytes);
  // Read failures pass through unchanged. Bad UTF-8 leaves over_cap false, so callers can tell it
  // from an oversized entry.
  if (bytes && !is_valid_utf8(*bytes))
    return std::unexpected(ZipEntryError{true, "stream did not contain valid UTF-8"});
  return bytes;
}

}  // namespace strandel
